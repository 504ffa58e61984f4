/*
 * Serves canned replies by exact URL and streams their bodies in pieces, with failures the test
 * can place at the request or partway through the body. The client owns the lock and the records;
 * each response holds its own position and reports its read sizes back to the client.
 */
#include "fakes/fake_http.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace varto::testing {

class FakeHttpResponse final : public HttpResponse {
public:
    FakeHttpResponse(FakeHttpClient& client, FakeReply reply) : client_(client), reply_(std::move(reply)) {}

    int status() const override { return reply_.status; }
    std::optional<std::uint64_t> content_length() const override {
        if (!reply_.announce_length) return std::nullopt;
        return reply_.length_override.value_or(reply_.body.size());
    }
    HttpRead read(char* buffer, std::size_t capacity) override {
        {
            // The list is shared by all responses of the client, which must therefore outlive
            // them.
            std::lock_guard lock(client_.mutex_);
            client_.capacities_.push_back(capacity);
        }
        // With `fail_after` 5, a longer body and a 4-byte buffer, reads give 4 bytes, then 1, then
        // the error.
        if (reply_.fail_after && position_ >= *reply_.fail_after) return HttpRead{0, reply_.read_error};
        std::size_t count = std::min(capacity, reply_.body.size() - position_);
        if (reply_.fail_after) count = std::min(count, *reply_.fail_after - position_);
        std::memcpy(buffer, reply_.body.data() + position_, count);
        position_ += count;
        // Once the body is used up this gives a count of 0 with an empty error.
        return HttpRead{count, {}};
    }

private:
    FakeHttpClient& client_;
    FakeReply reply_;
    std::size_t position_ = 0;
};

HttpOpenResult FakeHttpClient::get(const HttpRequest& request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    const auto found = replies_.find(request.url);
    if (found == replies_.end()) return {nullptr, FAKE_UNREACHABLE_ERROR};
    if (found->second.open_error) return {nullptr, *found->second.open_error};
    if (found->second.open_throws) throw std::runtime_error(*found->second.open_throws);
    // The response gets a copy of the reply, so a later reply() for the same URL leaves it
    // unchanged.
    return {std::make_unique<FakeHttpResponse>(*this, found->second), {}};
}

void FakeHttpClient::reply(const std::string& url, FakeReply reply) {
    std::lock_guard lock(mutex_);
    replies_[url] = std::move(reply);
}

std::vector<HttpRequest> FakeHttpClient::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<std::string> FakeHttpClient::requested_urls() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> urls;
    for (const auto& request : requests_) urls.push_back(request.url);
    return urls;
}

std::vector<std::size_t> FakeHttpClient::read_capacities() const {
    std::lock_guard lock(mutex_);
    return capacities_;
}

}  // namespace varto::testing
