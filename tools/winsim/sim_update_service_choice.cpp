// Test equipment, linked only into VartoFirewallSimNet.exe: the update checker and the
// installer download speak to a server on this machine named by WINSIM_UPDATE_SERVER
// ("127.0.0.1:<port>"). Wine cannot be made to trust a certificate of the test's own,
// so the https addresses of that one server are fetched over plain http; every other
// address is refused, and without the variable nothing is reachable. Installers must be
// signed by the test key the build made (cmake/TestSigner.cmake), not the release key.
#include <windows.h>

#include <string>

#include "app/update_service_choice.h"
#include "platform/win32/win32_http.h"
#include "platform/win32/win32_text.h"

namespace varto::app {
namespace {

std::string server_from_environment() {
    wchar_t value[64] = L"";
    const DWORD length = GetEnvironmentVariableW(L"WINSIM_UPDATE_SERVER", value, 64);
    if (length == 0 || length >= 64) return {};
    const std::string server = win32::narrow(value);
    return server.rfind("127.0.0.1:", 0) == 0 ? server : std::string();
}

class LocalUpdateServerClient final : public HttpClient {
public:
    explicit LocalUpdateServerClient(std::string server) : secure_prefix_("https://" + server + "/"), server_(server) {}

    HttpOpenResult get(const HttpRequest& request) override {
        if (server_.empty() || request.url.rfind(secure_prefix_, 0) != 0)
            return {nullptr, "the test build speaks only to its local update server"};
        HttpRequest plain = request;
        plain.url = "http://" + request.url.substr(std::string("https://").size());
        return transport_.get(plain);
    }

private:
    std::string secure_prefix_;
    std::string server_;
    Win32HttpClient transport_{ProxyUse::Direct};
};

}  // namespace

UpdateEndpoint make_update_endpoint() {
    const std::string server = server_from_environment();
    const std::string base = "https://" + (server.empty() ? std::string("127.0.0.1:0") : server);
    UpdateSources sources{base + "/main/releases/latest", base + "/releases-only/releases/latest",
                          base + "/version.json", base + "/releases", base + "/",
                          {server.empty() ? std::string("127.0.0.1:0") : server}};
    return {std::make_shared<LocalUpdateServerClient>(server), std::move(sources), VARTO_TEST_SIGNER_KEY_SHA256};
}

}  // namespace varto::app
