// ServiceStatus for tests: each service's answer set by the test (unknown services
// cannot be read). Safe to call from several threads.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/service_status.h"

namespace varto::testing {

class FakeServiceStatus : public ServiceStatus {
public:
    std::optional<bool> is_running(const std::string& service_name) override {
        std::lock_guard lock(mutex_);
        ++queries_;
        const auto it = running_.find(service_name);
        if (it == running_.end()) return std::nullopt;
        return it->second;
    }
    void set(const std::string& service_name, bool running) {
        std::lock_guard lock(mutex_);
        running_[service_name] = running;
    }
    int queries() {
        std::lock_guard lock(mutex_);
        return queries_;
    }

private:
    std::mutex mutex_;
    std::map<std::string, bool> running_;
    int queries_ = 0;
};

}  // namespace varto::testing
