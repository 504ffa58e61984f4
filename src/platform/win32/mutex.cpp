#include "platform/mutex.h"

#include <windows.h>

#include "platform/win32/win32_text.h"

namespace varto {

NamedMutex::NamedMutex(void* handle) : handle_(handle) {}

NamedMutex::~NamedMutex() {
    if (handle_ != nullptr) ::CloseHandle(static_cast<HANDLE>(handle_));
}

std::unique_ptr<NamedMutex> NamedMutex::create(const std::string& name, MutexOwnership ownership,
                                               bool& already_existed) {
    const std::wstring wide_name = win32::wide(name);
    HANDLE handle = ::CreateMutexW(nullptr, ownership == MutexOwnership::Owned, wide_name.c_str());
    const DWORD error = ::GetLastError();
    // Access denied means the mutex exists but belongs to someone we may not open it
    // as (another user, or an elevated copy seen from an unelevated one).
    already_existed = error == ERROR_ALREADY_EXISTS || (handle == nullptr && error == ERROR_ACCESS_DENIED);
    if (handle == nullptr) return nullptr;
    return std::unique_ptr<NamedMutex>(new NamedMutex(handle));
}

std::unique_ptr<NamedMutex> NamedMutex::open_for_wait(const std::string& name) {
    const std::wstring wide_name = win32::wide(name);
    HANDLE handle = ::OpenMutexW(SYNCHRONIZE, FALSE, wide_name.c_str());
    if (handle == nullptr) return nullptr;
    return std::unique_ptr<NamedMutex>(new NamedMutex(handle));
}

WaitResult NamedMutex::wait(std::uint32_t timeout_ms) {
    const DWORD timeout = timeout_ms == UINT32_MAX ? INFINITE : static_cast<DWORD>(timeout_ms);
    switch (::WaitForSingleObject(static_cast<HANDLE>(handle_), timeout)) {
        case WAIT_OBJECT_0: return WaitResult::Signaled;
        case WAIT_ABANDONED: return WaitResult::Abandoned;
        case WAIT_TIMEOUT: return WaitResult::TimedOut;
        default: return WaitResult::Failed;
    }
}

bool NamedMutex::release() { return ::ReleaseMutex(static_cast<HANDLE>(handle_)) != FALSE; }

}  // namespace varto
