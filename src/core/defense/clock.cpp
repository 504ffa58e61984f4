#include "core/defense/clock.h"

#include <chrono>
#include <ctime>
#include <mutex>

namespace varto {

double SystemClock::now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string SystemClock::local_timestamp() {
    // std::localtime shares one buffer per process; this lock makes the call and the
    // copy one step (localtime_r and localtime_s are each only on one of our platforms).
    static std::mutex localtime_lock;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    {
        std::lock_guard lock(localtime_lock);
        const std::tm* shared = std::localtime(&now);
        if (shared == nullptr) return "1970-01-01 00:00:00";
        local = *shared;
    }
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(text, length);
}

}  // namespace varto
