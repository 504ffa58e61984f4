// HttpClient for tests: replies are set per address; every request and every read
// size is recorded. An address without a reply fails as an unreachable server would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/http.h"

namespace varto::testing {

struct FakeReply {
    int status = 200;
    std::string body;
    // Announced as "Content-Length": the body's size unless set; `announce_length`
    // false sends none.
    bool announce_length = true;
    std::optional<std::uint64_t> length_override;
    // After this many body bytes the next read fails with `read_error`.
    std::optional<std::size_t> fail_after;
    std::string read_error = "WinHttpReadData: the connection was broken (12030)";
    // Set: the request itself fails with this text.
    std::optional<std::string> open_error;
    // Set: the request throws std::runtime_error with this text, as a faulty client might.
    std::optional<std::string> open_throws;

    static FakeReply json(std::string body, int status = 200) {
        FakeReply reply;
        reply.status = status;
        reply.body = std::move(body);
        return reply;
    }
    static FakeReply unreachable(std::string error) {
        FakeReply reply;
        reply.open_error = std::move(error);
        return reply;
    }
};

inline constexpr const char* FAKE_UNREACHABLE_ERROR = "WinHttpSendRequest: could not connect to the server (12029)";

class FakeHttpClient : public HttpClient {
public:
    HttpOpenResult get(const HttpRequest& request) override;

    void reply(const std::string& url, FakeReply reply);

    std::vector<HttpRequest> requests() const;
    std::vector<std::string> requested_urls() const;
    // The capacity asked for by each read, in order, over all replies.
    std::vector<std::size_t> read_capacities() const;

private:
    friend class FakeHttpResponse;
    mutable std::mutex mutex_;
    std::map<std::string, FakeReply> replies_;
    std::vector<HttpRequest> requests_;
    std::vector<std::size_t> capacities_;
};

}  // namespace varto::testing
