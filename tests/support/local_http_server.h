// A small HTTP server on 127.0.0.1 for tests under Wine (plain HTTP: Wine cannot be
// made to trust a certificate of the test's own). One connection at a time, one
// request per connection; each path answers with the raw bytes given for it.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace varto::test {

// What the server does for one path.
struct Route {
    std::string response;  // raw bytes sent back, then the connection is closed
    // The connection is then held open, silent, until `release_stalled` or the end.
    bool stall_after_response = false;
};

// "HTTP/1.1 <status>" with a Content-Length for `body`.
std::string reply(const std::string& status, const std::string& body, const std::string& extra_headers = {});

// Stops by itself after `max_connections` connections, or when destroyed.
class LocalHttpServer {
public:
    explicit LocalHttpServer(int max_connections);
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    bool listening() const { return port_ != 0; }
    unsigned short port() const { return port_; }
    std::string url(const std::string& scheme, const std::string& path) const {
        return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
    }
    void route(const std::string& path, Route route);
    // Ends the connections held open by a stalling route.
    void release_stalled();
    // The head of every request received (up to the blank line), or the first bytes
    // of anything else that arrived.
    std::vector<std::string> received() const;

private:
    void serve();
    void handle(SOCKET client);

    const int max_connections_;
    bool started_ = false;
    SOCKET listener_ = INVALID_SOCKET;
    unsigned short port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    int releases_ = 0;
    std::map<std::string, Route> routes_;
    std::vector<std::string> received_;
};

}  // namespace varto::test
