/*
 * Runs the save chooser, then the write, one after the other; nothing is returned, so the caller
 * cannot tell a saved table from a cancelled or failed one.
 */
#include "ui/win32/dialogs/csv_save.h"

#include "core/config/decisions_transfer.h"
#include "ui/model/shell_model.h"
#include "ui/win32/dialogs/file_chooser.h"
#include "ui/win32/kit/win32_text.h"

namespace varto::ui {

void save_csv(HWND owner, const std::string& default_name, const std::string& csv_text) {
    const std::optional<std::string> path =
        choose_file_to_save(owner, "Export CSV", default_name, "csv", {{"CSV Files (*.csv)", "*.csv"}, {"All Files", "*.*"}});
    if (!path) return;
    // A value here is the failure's text; none means the file was written.
    if (const auto error = transfer::write_user_file(*path, csv_text)) {
        MessageBoxW(owner, wide("The table could not be saved: " + *error).c_str(), wide(MESSAGE_BOX_TITLE).c_str(),
                    MB_OK | MB_ICONWARNING);
    }
}

}  // namespace varto::ui
