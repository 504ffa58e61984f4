// The two fixed values of the threat analysis that are ours to choose, kept together
// so that a change of either is made in one place.
#pragma once

#include <string_view>

namespace varto {

// Appended to the machine-bound key before hashing it into the key of the threat log's
// seal, so that the log and the configuration file never share a MAC key. Any value
// serves: nothing in the program verifies the log; the seal lets an examiner with the
// key recompute each line. 11 bytes of ASCII.
inline constexpr std::string_view LOG_KEY_SUFFIX = "|threat-log";
static_assert(LOG_KEY_SUFFIX.size() == 11);

// The host name of the payload server that the encoded-command indicators look for on
// a command line, as the hexadecimal form of its ASCII bytes like every indicator (so
// that the program's own file does not carry these texts in the clear for a scanner
// to flag). It must be replaced by the host our threat research names; the value here
// ("msx-payload.invalid") is a placeholder under a reserved top-level domain and
// matches no real server.
inline constexpr std::string_view PAYLOAD_HOST_INDICATOR_HEX = "6d73782d7061796c6f61642e696e76616c6964";

}  // namespace varto
