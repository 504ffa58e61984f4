#include "win_test_support.h"

#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/win32/win32_text.h"

namespace varto::test {

std::string helper_path(const std::string& exe_name) {
    wchar_t buffer[32768];
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer, 32768);
    std::wstring self(buffer, length);
    return win32::narrow(self.substr(0, self.find_last_of(L'\\') + 1)) + exe_name;
}

std::string unique_name(const std::string& prefix) {
    static std::atomic<int> counter{0};
    return prefix + "-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(counter++);
}

TempFolder::TempFolder() {
    wchar_t buffer[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
    path_ = win32::narrow(std::wstring_view(buffer, length)) + unique_name("varto-wintest");
    std::filesystem::create_directories(std::filesystem::path(win32::wide(path_)));
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(win32::wide(path_)), ignored);
}

ScopedEnv::ScopedEnv(const std::string& name, const std::optional<std::string>& value) : name_(win32::wide(name)) {
    const DWORD size = ::GetEnvironmentVariableW(name_.c_str(), nullptr, 0);
    if (size > 0) {
        std::wstring old(size, L'\0');
        old.resize(::GetEnvironmentVariableW(name_.c_str(), old.data(), size));
        previous_ = old;
    }
    ::SetEnvironmentVariableW(name_.c_str(), value ? win32::wide(*value).c_str() : nullptr);
}

ScopedEnv::~ScopedEnv() { ::SetEnvironmentVariableW(name_.c_str(), previous_ ? previous_->c_str() : nullptr); }

bool file_exists(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(win32::wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool directory_exists(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(win32::wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool wait_for_file(const std::string& path, std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!file_exists(path)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace varto::test
