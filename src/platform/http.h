// HTTP GET with TLS, for the update checker and the installer download. The body is
// read in blocks the caller sizes, so a large download is never held in memory whole.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace varto {

struct HttpRequest {
    std::string url;  // "https://..." (or "http://..."); redirects are followed
    std::string user_agent;
    // Applied to resolving, connecting, sending and to each read on its own, never
    // to the whole exchange: a slow but steady download does not time out.
    std::chrono::milliseconds timeout{15000};
};

// One block read from a reply body: a count of 0 with no error is the end of the body.
struct HttpRead {
    std::size_t count = 0;
    std::string error;  // non-empty when the read failed (time-out, broken connection)

    bool failed() const { return !error.empty(); }
};

// An open reply whose headers have arrived. Destroying it closes the connection.
class HttpResponse {
public:
    virtual ~HttpResponse() = default;
    virtual int status() const = 0;
    // The "Content-Length" header, when the server sent a usable one.
    virtual std::optional<std::uint64_t> content_length() const = 0;
    // Reads at most `capacity` bytes of the body into `buffer`; blocks until some bytes,
    // the end of the body or the time-out.
    virtual HttpRead read(char* buffer, std::size_t capacity) = 0;
};

struct HttpOpenResult {
    std::unique_ptr<HttpResponse> response;  // null when the request failed
    std::string error;                       // why, when it failed
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // Sends a GET and waits for the reply's headers (after any redirects). Any status
    // counts as a reply; only a failure to get one is an error. Safe to call from
    // several threads at once.
    virtual HttpOpenResult get(const HttpRequest& request) = 0;
};

}  // namespace varto
