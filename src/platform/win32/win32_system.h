// SystemInfo from the Win32 API and the process environment.
#pragma once

#include <string>
#include <vector>

#include "platform/system.h"

namespace varto {

// GetWindowsDirectoryW, or "C:\\Windows" when it fails: never an environment variable,
// which the user who started this program may have set.
std::string windows_directory();

// This process's arguments after the program name, as CommandLineToArgvW splits them.
std::vector<std::string> command_line_arguments();

class Win32SystemInfo final : public SystemInfo {
public:
    bool is_user_an_admin() override;
    bool restart_elevated(const std::string& exe, const std::string& parameters) override;
    std::string system32_dir() override;
    std::string program_files_dir() override;
    std::string known_folder(KnownFolder folder) override;
    std::optional<std::string> get_env(const std::string& name) override;
    std::string own_exe_path() override;
    std::string temp_dir() override;
    std::string data_dir() override;
};

}  // namespace varto
