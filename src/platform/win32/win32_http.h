// HttpClient over WinHTTP: TLS with the system's certificate checks, redirects
// followed (never from https to http), synchronous reads.
#pragma once

#include "platform/http.h"

namespace varto {

enum class ProxyUse {
    // The machine's WinHTTP proxy settings, as for any other service program.
    System,
    // Straight to the host: for talking to a server on this machine.
    Direct,
};

class Win32HttpClient final : public HttpClient {
public:
    explicit Win32HttpClient(ProxyUse proxy = ProxyUse::System) : proxy_(proxy) {}
    HttpOpenResult get(const HttpRequest& request) override;

private:
    ProxyUse proxy_;
};

}  // namespace varto
