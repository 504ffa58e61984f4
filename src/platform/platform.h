// The bundle of OS facilities handed to core objects. Production code builds it
// from the Win32 implementations (make_win32_platform); tests build it from fakes.
#pragma once

#include "platform/dpapi.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/system.h"

namespace varto {

struct Platform {
    ProcessRunner& processes;
    SystemInfo& system;
    Registry& registry;
    DataProtector& protector;
};

}  // namespace varto
