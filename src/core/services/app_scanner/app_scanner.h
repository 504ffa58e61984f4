// The installed-program scanner: the Windows "Uninstall" registry entries, each with
// the executable a firewall rule can name.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/registry.h"
#include "platform/registry_value_kind.h"

namespace varto {

// One installed program.
struct AppRecord {
    std::string name;              // DisplayName, trimmed; unique within one scan
    std::string publisher;         // Publisher, trimmed; "Unknown" when missing or empty
    std::string install_location;  // InstallLocation after path cleaning; empty when missing
    std::string executable;        // empty when none was found
    bool allowed = true;

    bool operator==(const AppRecord&) const = default;
};

struct UninstallRoot {
    RegRoot root;
    RegView view;
    std::string_view key;
};

// Read in this order. The two machine-wide roots are read in the 64-bit view, so the
// second one (the 32-bit programs' entries) is never redirected onto itself.
inline constexpr std::array<UninstallRoot, 3> UNINSTALL_ROOTS{{
    {RegRoot::LocalMachine, RegView::Bits64, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    {RegRoot::LocalMachine, RegView::Bits64, "Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    {RegRoot::CurrentUser, RegView::Default, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
}};

// An executable whose lower-cased name holds one of these is not taken as the main
// program of a folder while another one is there.
inline constexpr std::array<std::string_view, 5> UNWELCOME_EXE_WORDS{"unins", "update", "setup", "crash", "helper"};

class AppScanner {
public:
    using ScanCallback = std::function<void(std::vector<AppRecord>)>;

    // The facilities must outlive every scan, including one started by scan_async.
    // `kinds` tells an entry whose text value has another type, which is skipped.
    AppScanner(Registry& registry, files::FileSystem& file_system, RegistryValueKinds& kinds);

    // Sorted by name without regard to letter case; equal names keep the order found.
    // Blocking: it may take seconds.
    std::vector<AppRecord> get_installed_applications() const;
    // Strips blanks and quotes, and an icon index such as ",0" after the path.
    std::string _clean_path(const std::string& path_str) const;
    // The folder's main executable, or empty.
    std::string find_exe_in_dir(const std::string& directory) const;
    // Runs the scan on a worker thread; `callback` runs on a second thread once the
    // scan ends or `timeout` passes, whichever comes first. At the time-out it receives
    // an empty list and the late result is dropped.
    void scan_async(ScanCallback callback,
                    std::chrono::duration<double> timeout = std::chrono::duration<double>(30.0)) const;

    // Lower-cased for sorting: ASCII, Latin-1, Latin Extended-A, basic Greek and Cyrillic.
    static std::string sort_key(std::string_view name);

private:
    bool read_subkey(const UninstallRoot& root, const std::string& subkey, AppRecord& record) const;

    Registry& registry_;
    files::FileSystem& files_;
    RegistryValueKinds& kinds_;
};

}  // namespace varto
