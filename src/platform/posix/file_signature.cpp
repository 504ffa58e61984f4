// Native builds run the core's tests against fakes; there is no signature store here.
#include "platform/file_signature.h"

namespace varto {

FileSignature check_file_signature(const std::string&) { return {}; }

}  // namespace varto
