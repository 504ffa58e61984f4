// The fixed values behind the configuration seal, kept together so that a change of
// any of them is made in one place.
#pragma once

#include <string_view>

namespace varto {

// Data description handed to DPAPI when the machine-bound key is protected. It is
// stored inside the protected blob and shown by tools that list such blobs; it is not
// secret and takes no part in the protection. 21 characters.
inline constexpr std::string_view DPAPI_KEY_DESCRIPTION = "Varto Firewall config";
static_assert(DPAPI_KEY_DESCRIPTION.size() == 21);

// Appended to "COMPUTERNAME:USERNAME:USERDOMAIN" before hashing, when DPAPI cannot
// be used, so that the stand-in key is not the plain hash of well-known names.
// It is weak by nature (anyone who knows those names can compute it); it only keeps
// the store working for the run. 20 bytes.
inline constexpr std::string_view FALLBACK_KEY_SUFFIX = "|varto-fallback-key|";
static_assert(FALLBACK_KEY_SUFFIX.size() == 20);

// No legacy seal key is built in. No earlier version of this program ever sealed a
// file with a shared key, so accepting one would only let anyone who can write the
// file seal what they like; ConfigOptions::legacy_seal_key stays as a setting for an
// installation that really has such files.

}  // namespace varto
