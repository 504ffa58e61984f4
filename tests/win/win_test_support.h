// Small helpers shared by the Win32 facility tests.
#pragma once

#include <windows.h>

#include <chrono>
#include <optional>
#include <string>

namespace varto::test {

// A program built beside win_tests.exe (the helper children).
std::string helper_path(const std::string& exe_name);

// A fresh folder under the temporary folder, removed with everything in it on destruction.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }
    std::string at(const std::string& name) const { return path_ + "\\" + name; }

private:
    std::string path_;
};

// Sets (or with nullopt removes) an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const std::string& name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::wstring name_;
    std::optional<std::wstring> previous_;
};

bool file_exists(const std::string& path);
bool directory_exists(const std::string& path);
// Polls until the file exists or the deadline passes.
bool wait_for_file(const std::string& path, std::chrono::milliseconds deadline = std::chrono::seconds(30));
// A name no other test run uses at the same time: "<prefix>-<pid>-<counter>".
std::string unique_name(const std::string& prefix);

}  // namespace varto::test
