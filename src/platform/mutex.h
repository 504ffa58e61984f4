// Named system-wide mutexes, the link between the program and its watchdog.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace varto {

enum class WaitResult { Signaled, Abandoned, TimedOut, Failed };

class NamedMutex {
public:
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;
    ~NamedMutex();

    // CreateMutexW with initial ownership. `already_existed` reports ERROR_ALREADY_EXISTS
    // (then this process does not own it).
    static std::unique_ptr<NamedMutex> create_owned(const std::string& name, bool& already_existed);
    // OpenMutexW with SYNCHRONIZE; null when no such mutex exists.
    static std::unique_ptr<NamedMutex> open_for_wait(const std::string& name);

    // INFINITE when `timeout_ms` is UINT32_MAX.
    WaitResult wait(std::uint32_t timeout_ms = UINT32_MAX);
    bool release();

private:
    explicit NamedMutex(void* handle);
    void* handle_ = nullptr;
};

}  // namespace varto
