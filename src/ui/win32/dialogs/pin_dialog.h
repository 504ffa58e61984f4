// The PIN dialog: "SECURITY VERIFICATION REQUIRED", the action it guards, a six-digit
// masked entry and Verify / Cancel. The same window serves the dashboard's gate
// (owned by the main window, taking the input grab) and the uninstaller's stand-alone
// question (no main window).
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "core/config/config_manager.h"
#include "ui/win32/kit/controls.h"
#include "ui/win32/kit/fonts.h"
#include "ui/win32/kit/modal_window.h"

namespace varto::ui {

struct PinDialogOptions {
    HWND owner = nullptr;
    // Centre over the owner when it is visible and wide enough; else on the screen.
    bool centre_over_owner = true;
    bool grab_input = true;
    std::string reason{};
    std::string verify_text{};
    int verify_chars = 0;
};

// Shows the dialog and waits, handling events, until it closes. `verify` is the slow
// PIN check; it runs beside the window thread. True only after a correct PIN.
bool run_pin_dialog(FontCache& fonts, const PinDialogOptions& options,
                    const std::function<bool(const std::string& pin)>& verify);

// The stand-alone PIN window against `config`'s PIN record, with no main window (the
// uninstall question). True only after the right PIN; Cancel or closing gives false.
bool prompt_standalone_pin(ConfigManager& config_manager, const std::string& reason = "Authorize Uninstall");

}  // namespace varto::ui
