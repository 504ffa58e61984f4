// GetLastError()/HRESULT turned into text once, at the platform edge.
#pragma once

#include <string>

namespace varto {

// The system's message for `code` (GetLastError() when omitted), without the trailing
// line break, followed by the number: "Access is denied. (5)".
std::string last_error_text();
std::string error_text(unsigned long code);

}  // namespace varto
