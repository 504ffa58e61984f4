#include "watchdog/remove_data_folder.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/diagnostics.h"
#include "platform/folder_removal.h"
#include "platform/win32/win32_text.h"

namespace varto::watchdog {

bool asked_to_remove_data_folder() {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!argv) return false;
    const bool asked = count > 1 && win32::narrow(argv[1]) == REMOVE_DATA_FOLDER_OPTION;
    LocalFree(argv);
    return asked;
}

int remove_data_folder(const std::string& data_dir) {
    if (data_dir.empty()) return 1;
    // Nothing is logged on success: the log lives in the folder that is gone.
    if (auto failure = files::remove_folder_tree(data_dir)) {
        diagnostics::line() << "[WARN] Settings not removed: " << *failure;
        return 1;
    }
    return 0;
}

}  // namespace varto::watchdog
