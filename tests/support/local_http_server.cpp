#include "local_http_server.h"

#include <ws2tcpip.h>

namespace varto::test {

std::string reply(const std::string& status, const std::string& body, const std::string& extra_headers) {
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra_headers +
           "Connection: close\r\n\r\n" + body;
}

LocalHttpServer::LocalHttpServer(int max_connections) : max_connections_(max_connections) {
    WSADATA data;
    started_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;  // any free port
    int size = sizeof(address);
    if (listener_ == INVALID_SOCKET || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 4) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

LocalHttpServer::~LocalHttpServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (listener_ != INVALID_SOCKET) ::closesocket(listener_);
    if (started_) ::WSACleanup();
}

void LocalHttpServer::route(const std::string& path, Route route) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(route);
}

void LocalHttpServer::release_stalled() {
    {
        std::lock_guard lock(mutex_);
        ++releases_;
    }
    changed_.notify_all();
}

std::vector<std::string> LocalHttpServer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

void LocalHttpServer::serve() {
    for (int served = 0; served < max_connections_;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        // A short wait, so that a stop request is seen without a connection coming in.
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(listener_, &readable);
        timeval wait{0, 50000};
        if (::select(0, &readable, nullptr, nullptr, &wait) != 1) continue;
        const SOCKET client = ::accept(listener_, nullptr, nullptr);
        if (client == INVALID_SOCKET) continue;
        ++served;
        handle(client);
        ::closesocket(client);
    }
}

void LocalHttpServer::handle(SOCKET client) {
    const DWORD receive_limit = 10000;
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&receive_limit), sizeof(receive_limit));
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        const int got = ::recv(client, buffer, sizeof(buffer), 0);
        if (got <= 0) break;
        head.append(buffer, got);
        // A TLS hello: answer in plain HTTP, which no TLS client accepts.
        if (static_cast<unsigned char>(head[0]) == 0x16) break;
    }
    head = head.substr(0, head.find("\r\n\r\n"));
    Route route{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"};
    int releases_seen = 0;
    {
        std::lock_guard lock(mutex_);
        received_.push_back(head);
        releases_seen = releases_;
        const std::size_t start = head.find(' ') + 1;
        const auto found = routes_.find(head.substr(start, head.find(' ', start) - start));
        if (found != routes_.end()) route = found->second;
    }
    std::size_t sent = 0;
    while (sent < route.response.size()) {
        const int n = ::send(client, route.response.data() + sent, static_cast<int>(route.response.size() - sent), 0);
        if (n <= 0) return;
        sent += n;
    }
    if (route.stall_after_response) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || releases_ != releases_seen; });
    }
    ::shutdown(client, SD_SEND);
}

}  // namespace varto::test
