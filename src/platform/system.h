// Facts about the running system and the current user.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace varto {

class SystemInfo {
public:
    virtual ~SystemInfo() = default;
    virtual bool is_user_an_admin() = 0;
    // Restarts `exe` elevated through the "runas" verb; true when the shell accepted it.
    virtual bool restart_elevated(const std::string& exe, const std::string& parameters) = 0;
    // GetWindowsDirectoryW + "System32", else %SystemRoot% (default "C:\Windows") + "System32".
    virtual std::string system32_dir() = 0;
    virtual std::optional<std::string> get_env(const std::string& name) = 0;
    virtual std::string own_exe_path() = 0;
    virtual std::string temp_dir() = 0;
    // %LOCALAPPDATA%\VartoFirewall, else <home>\VartoFirewall. Not created here.
    virtual std::string data_dir() = 0;
};

// The rule used by every SystemInfo for the System32 folder, kept portable for tests:
// `windows_dir` is what GetWindowsDirectoryW returned (empty when it failed).
std::string system32_from(const std::string& windows_dir, const std::optional<std::string>& system_root);
// The data folder rule: LOCALAPPDATA when set and not empty, else the home folder.
std::string data_dir_from(const std::optional<std::string>& local_app_data, const std::string& home);

}  // namespace varto
