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
    // The Windows folder as the system reports it (GetWindowsDirectoryW, else
    // "C:\Windows") + "System32". Never from an environment variable: this folder
    // decides which programs the elevated program starts.
    virtual std::string system32_dir() = 0;
    // The system's Program Files folder (known folder), else "C:\Program Files".
    virtual std::string program_files_dir() = 0;
    virtual std::optional<std::string> get_env(const std::string& name) = 0;
    virtual std::string own_exe_path() = 0;
    virtual std::string temp_dir() = 0;
    // %LOCALAPPDATA%\VartoFirewall, else <home>\VartoFirewall. Not created here.
    virtual std::string data_dir() = 0;
};

inline constexpr const char* DEFAULT_WINDOWS_DIR = "C:\\Windows";
inline constexpr const char* DEFAULT_PROGRAM_FILES = "C:\\Program Files";

// `reported` is what GetWindowsDirectoryW returned (empty when it failed).
std::string windows_dir_or_default(const std::string& reported);
// The data folder rule: LOCALAPPDATA when set and not empty, else the home folder.
std::string data_dir_from(const std::optional<std::string>& local_app_data, const std::string& home);

}  // namespace varto
