// Named system-wide mutexes, the link between the program and its watchdog.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace varto {

enum class WaitResult { Signaled, Abandoned, TimedOut, Failed };
enum class MutexOwnership { Owned, NotOwned };

class NamedMutex {
public:
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;
    ~NamedMutex();

    // CreateMutexW, initially owned or not. `already_existed` reports ERROR_ALREADY_EXISTS
    // (then this process does not own it). Null only when no handle was returned.
    static std::unique_ptr<NamedMutex> create(const std::string& name, MutexOwnership ownership,
                                              bool& already_existed);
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
