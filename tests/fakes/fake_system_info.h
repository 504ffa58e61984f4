// SystemInfo for tests: every answer is a public field the test sets.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/system.h"

namespace varto::testing {

class FakeSystemInfo : public SystemInfo {
public:
    bool is_user_an_admin() override { return admin; }
    bool restart_elevated(const std::string& exe, const std::string& parameters) override;
    std::string system32_dir() override { return system32; }
    std::string program_files_dir() override { return program_files; }
    std::string known_folder(KnownFolder which) override;
    std::optional<std::string> get_env(const std::string& name) override;
    std::string own_exe_path() override { return own_exe; }
    std::string temp_dir() override { return temp; }
    std::string data_dir() override { return data; }

    bool admin = true;
    bool elevation_accepted = true;
    std::string system32 = "C:\\Windows\\System32";
    std::string program_files = "C:\\Program Files";
    std::string own_exe = "C:\\Program Files\\Varto Firewall\\VartoFirewall.exe";
    std::string temp = "C:\\Users\\alice\\AppData\\Local\\Temp";
    // Tests of files point this at a real temporary folder.
    std::string data = "C:\\Users\\alice\\AppData\\Local\\VartoFirewall";
    // What the system reports for each folder; a folder not listed has none.
    std::map<KnownFolder, std::string> folders = {{KnownFolder::Windows, "C:\\Windows"},
                                                  {KnownFolder::ProgramFiles, "C:\\Program Files"},
                                                  {KnownFolder::ProgramFilesX86, "C:\\Program Files (x86)"},
                                                  {KnownFolder::LocalAppData, "C:\\Users\\alice\\AppData\\Local"},
                                                  {KnownFolder::Profile, "C:\\Users\\alice"}};
    // Unset variables are simply absent. Looked up by exact name.
    std::map<std::string, std::string> env;

    // (exe, parameters) of each restart_elevated call.
    std::vector<std::pair<std::string, std::string>> elevation_requests;

private:
    std::mutex mutex_;
};

}  // namespace varto::testing
