// Jobs that end the processes they hold.
#pragma once

#include "platform/win32/win32_handle.h"

namespace varto::win32 {

// A job that ends every process in it when its last handle closes, which the system
// does when the owner dies; invalid when the system refused to make one.
UniqueHandle kill_on_close_job();

}  // namespace varto::win32
