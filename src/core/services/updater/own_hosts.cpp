// Whether an address belongs to the update service. Parsed strictly and narrowly: the
// authority must be a plain host name (letters, digits, '.', '-') with at most a port,
// so that no spelling ("user@host", "host\evil", percent escapes) can make one text
// name two hosts.
#include <algorithm>

#include "core/services/updater/updater.h"
#include "platform/text.h"

namespace varto {
namespace {

bool plain_authority(std::string_view authority) {
    const std::size_t colon = authority.find(':');
    const std::string_view host = authority.substr(0, colon);
    if (host.empty()) return false;
    const bool host_ok = std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    });
    if (!host_ok) return false;
    if (colon == std::string_view::npos) return true;
    const std::string_view port = authority.substr(colon + 1);
    return !port.empty() && port.size() <= 5 &&
           std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool is_own_https_address(std::string_view url, const std::vector<std::string>& hosts) {
    constexpr std::string_view SCHEME = "https://";
    if (!starts_with_icase(url, SCHEME)) return false;
    const std::string_view rest = url.substr(SCHEME.size());
    const std::size_t end = rest.find('/');
    std::string authority = ascii_lower(rest.substr(0, end));
    if (!plain_authority(authority)) return false;
    if (authority.ends_with(":443")) authority.resize(authority.size() - 4);
    return std::find(hosts.begin(), hosts.end(), authority) != hosts.end();
}

}  // namespace varto
