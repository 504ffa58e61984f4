#include "platform/win32/win32_http.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <memory>

#include "platform/win32/win32_error.h"
#include "platform/win32/win32_text.h"

namespace varto {
namespace {

// Wine reports a time-out with the socket's code rather than WinHTTP's.
constexpr DWORD WSAETIMEDOUT_CODE = 10060;

struct InternetCloser {
    void operator()(void* handle) const {
        if (handle != nullptr) ::WinHttpCloseHandle(handle);
    }
};
using InternetHandle = std::unique_ptr<void, InternetCloser>;

// WinHTTP's own codes have no text in the system message table; the common ones get
// a plain sentence here, the rest the system's text.
std::string failure_text(const char* step, DWORD code) {
    const char* known = nullptr;
    switch (code) {
        case ERROR_WINHTTP_TIMEOUT:
        case WSAETIMEDOUT_CODE: known = "the operation timed out"; break;
        case ERROR_WINHTTP_NAME_NOT_RESOLVED: known = "the server name could not be resolved"; break;
        case ERROR_WINHTTP_CANNOT_CONNECT: known = "could not connect to the server"; break;
        case ERROR_WINHTTP_CONNECTION_ERROR: known = "the connection was broken"; break;
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: known = "the server's reply could not be understood"; break;
        case ERROR_WINHTTP_SECURE_FAILURE: known = "the secure connection could not be established"; break;
        case ERROR_WINHTTP_INVALID_URL:
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: known = "not an http or https address"; break;
        case ERROR_WINHTTP_REDIRECT_FAILED: known = "a redirect could not be followed"; break;
        default: break;
    }
    std::string text = std::string(step) + ": ";
    if (known != nullptr) return text + known + " (" + std::to_string(code) + ")";
    return text + error_text(code);
}

std::string last_failure(const char* step) { return failure_text(step, ::GetLastError()); }

class WinHttpResponse final : public HttpResponse {
public:
    WinHttpResponse(InternetHandle session, InternetHandle connection, InternetHandle request, int status,
                    std::optional<std::uint64_t> length)
        : session_(std::move(session)),
          connection_(std::move(connection)),
          request_(std::move(request)),
          status_(status),
          length_(length) {}

    int status() const override { return status_; }
    std::optional<std::uint64_t> content_length() const override { return length_; }

    HttpRead read(char* buffer, std::size_t capacity) override {
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(capacity, 1u << 30));
        DWORD got = 0;
        if (!::WinHttpReadData(request_.get(), buffer, wanted, &got)) return HttpRead{0, last_failure("WinHttpReadData")};
        return HttpRead{got, {}};
    }

private:
    // Declared in the order they were opened, so they close request first.
    InternetHandle session_;
    InternetHandle connection_;
    InternetHandle request_;
    int status_;
    std::optional<std::uint64_t> length_;
};

// Only a plain run of digits counts; anything else is treated as not announced.
std::optional<std::uint64_t> query_content_length(HINTERNET request) {
    wchar_t value[64] = {};
    DWORD size = sizeof(value);
    if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, value, &size,
                               WINHTTP_NO_HEADER_INDEX))
        return std::nullopt;
    const std::string text = win32::narrow(std::wstring_view(value, size / sizeof(wchar_t)));
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t length = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return length;
}

}  // namespace

HttpOpenResult Win32HttpClient::get(const HttpRequest& request) {
    const std::wstring url = win32::wide(request.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!::WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts))
        return {nullptr, last_failure("WinHttpCrackUrl")};
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
        return {nullptr, failure_text("WinHttpCrackUrl", ERROR_WINHTTP_UNRECOGNIZED_SCHEME)};
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo != nullptr) path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    const std::wstring agent = win32::wide(request.user_agent);
    InternetHandle session(::WinHttpOpen(
        agent.c_str(), proxy_ == ProxyUse::System ? WINHTTP_ACCESS_TYPE_DEFAULT_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
        WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return {nullptr, last_failure("WinHttpOpen")};

    // Every stage gets the whole time-out afresh: WinHTTP applies the receive time-out
    // to each read, not to the body as a whole.
    const int timeout_ms = static_cast<int>(std::clamp<long long>(request.timeout.count(), 1, INT_MAX));
    if (!::WinHttpSetTimeouts(session.get(), timeout_ms, timeout_ms, timeout_ms, timeout_ms))
        return {nullptr, last_failure("WinHttpSetTimeouts")};

    InternetHandle connection(::WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection) return {nullptr, last_failure("WinHttpConnect")};

    const DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    InternetHandle handle(::WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                               WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (!handle) return {nullptr, last_failure("WinHttpOpenRequest")};

    // Waiting for the reply's headers is a read too; without this the wait for them
    // has its own, much longer limit.
    DWORD response_timeout = static_cast<DWORD>(timeout_ms);
    ::WinHttpSetOption(handle.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_timeout,
                       sizeof(response_timeout));

    // Redirects are followed, but an https address never hands over to plain http.
    // This is WinHTTP's default; it is set here so that nothing else can change it.
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
    ::WinHttpSetOption(handle.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof(policy));

    if (!::WinHttpSendRequest(handle.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
        return {nullptr, last_failure("WinHttpSendRequest")};
    if (!::WinHttpReceiveResponse(handle.get(), nullptr)) return {nullptr, last_failure("WinHttpReceiveResponse")};

    DWORD status = 0;
    DWORD size = sizeof(status);
    if (!::WinHttpQueryHeaders(handle.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return {nullptr, last_failure("WinHttpQueryHeaders")};
    const auto length = query_content_length(handle.get());

    return {std::make_unique<WinHttpResponse>(std::move(session), std::move(connection), std::move(handle),
                                              static_cast<int>(status), length),
            {}};
}

}  // namespace varto
