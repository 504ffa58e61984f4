// Facts about the running system and the current user.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace varto {

// Folders that decide which programs get a rule or a verdict: always as the system
// reports them, never from an environment variable, which the user who started the
// elevated program may have set.
enum class KnownFolder { Windows, ProgramFiles, ProgramFilesX86, LocalAppData, Profile };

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
    // GetWindowsDirectoryW for Windows (else "C:\\Windows"), the known folders for the
    // others; empty when the system has no such folder.
    virtual std::string known_folder(KnownFolder folder) = 0;
    virtual std::optional<std::string> get_env(const std::string& name) = 0;
    virtual std::string own_exe_path() = 0;
    virtual std::string temp_dir() = 0;
    // %LOCALAPPDATA%\VartoFirewall, else <home>\VartoFirewall. Not created here.
    virtual std::string data_dir() = 0;
};

inline constexpr const char* DEFAULT_WINDOWS_DIR = "C:\\Windows";
inline constexpr const char* DEFAULT_PROGRAM_FILES = "C:\\Program Files";

// The Windows folder as `system` reports it (KnownFolder::Windows), else DEFAULT_WINDOWS_DIR.
std::string windows_folder(SystemInfo& system);
// `reported` is what GetWindowsDirectoryW returned (empty when it failed).
std::string windows_dir_or_default(const std::string& reported);
// The data folder rule: LOCALAPPDATA when set and not empty, else the home folder.
std::string data_dir_from(const std::optional<std::string>& local_app_data, const std::string& home);

}  // namespace varto
