// Entry of VartoFirewallWatchdog.exe: the Win32 host of the watchdog run. No window,
// no console, no output; arguments are ignored.
#include <windows.h>

#include <thread>

#include "platform/win32/win32_text.h"
#include "platform/win32/win32_platform.h"
#include "platform/winpath.h"
#include "watchdog/watchdog.h"

namespace varto::watchdog {
namespace {

class MutexWaitHandle : public WaitHandle {
public:
    explicit MutexWaitHandle(std::unique_ptr<NamedMutex> mutex) : mutex_(std::move(mutex)) {}
    WaitResult wait_forever() override { return mutex_->wait(); }

private:
    std::unique_ptr<NamedMutex> mutex_;
};

class Win32Host : public Host {
public:
    std::unique_ptr<WaitHandle> create_own_mutex() override {
        bool existed = false;
        auto mutex = NamedMutex::create(WATCHDOG_MUTEX_NAME, MutexOwnership::NotOwned, existed);
        if (!mutex || existed) return nullptr;  // the returned handle closes with `mutex`
        return std::make_unique<MutexWaitHandle>(std::move(mutex));
    }
    std::unique_ptr<WaitHandle> open_running_mutex() override {
        auto mutex = NamedMutex::open_for_wait(MAIN_MUTEX_NAME);
        if (!mutex) return nullptr;
        return std::make_unique<MutexWaitHandle>(std::move(mutex));
    }
    void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
    bool file_exists(const std::string& path) override {
        return GetFileAttributesW(win32::wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    void delete_file(const std::string& path) override {
        DeleteFileW(win32::wide(path).c_str());
    }
    ProcessRunner& processes() override { return platform_.get().processes; }
    std::string system32_dir() override { return platform_.get().system.system32_dir(); }
    std::string data_dir() override { return platform_.get().system.data_dir(); }
    std::string own_folder() override { return winpath::parent(platform_.get().system.own_exe_path()); }

private:
    Win32Platform platform_;
};

}  // namespace
}  // namespace varto::watchdog

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    varto::watchdog::Win32Host host;
    return varto::watchdog::run(host);
}
