/*
 * Builds the tray menu as a plain list of entries and carries out a chosen entry by calling the
 * callback for its action. A mode entry carries its mode identifier with it, so one action and one
 * callback serve every mode.
 */
#include "ui/model/tray_menu.h"

namespace varto::ui {

// Entries for absent features are left out, so positions shift: the list has 10 entries with both
// flags false and 13 with both true. An entry is therefore recognised by its action, not its
// index.
std::vector<TrayMenuEntry> tray_menu_entries(bool has_toggle_widget, bool has_decision_files) {
    std::vector<TrayMenuEntry> entries;
    entries.push_back({"Show Varto Firewall", TrayAction::ShowWindow, "", true});
    if (has_toggle_widget) entries.push_back({"Toggle Desktop Widget", TrayAction::ToggleWidget, ""});
    if (has_decision_files) {
        entries.push_back({"Export Decisions\u2026", TrayAction::ExportDecisions, ""});
        entries.push_back({"Import Decisions\u2026", TrayAction::ImportDecisions, ""});
    }
    entries.push_back({"", TrayAction::Separator, ""});
    entries.push_back({"Mode: Allow All (Unrestricted)", TrayAction::ChangeMode, "allow_all"});
    entries.push_back({"Mode: Windows Essential", TrayAction::ChangeMode, "windows"});
    entries.push_back({"Mode: Preset Rules (Silent Whitelist)", TrayAction::ChangeMode, "preset"});
    entries.push_back({"Mode: Strict (Zero Trust)", TrayAction::ChangeMode, "strict"});
    entries.push_back({"Mode: Sandbox (Killswitch)", TrayAction::ChangeMode, "sandbox"});
    entries.push_back({"", TrayAction::Separator, ""});
    // Same action and mode as the Sandbox entry above, so both reach on_change_mode with
    // "sandbox".
    entries.push_back({"Killswitch (Block All)", TrayAction::ChangeMode, "sandbox"});
    entries.push_back({"Exit", TrayAction::Exit, ""});
    return entries;
}

void run_tray_entry(const TrayMenuEntry& entry, const TrayCallbacks& callbacks) {
    // An entry whose callback is not set does nothing. There is no default case, which lets a
    // compiler warn when a TrayAction value is not handled.
    switch (entry.action) {
        case TrayAction::ShowWindow:
            if (callbacks.on_show_window) callbacks.on_show_window();
            break;
        case TrayAction::ToggleWidget:
            if (callbacks.on_toggle_widget) callbacks.on_toggle_widget();
            break;
        case TrayAction::ExportDecisions:
            if (callbacks.on_export_decisions) callbacks.on_export_decisions();
            break;
        case TrayAction::ImportDecisions:
            if (callbacks.on_import_decisions) callbacks.on_import_decisions();
            break;
        case TrayAction::ChangeMode:
            if (callbacks.on_change_mode) callbacks.on_change_mode(entry.mode);
            break;
        case TrayAction::Exit:
            if (callbacks.on_exit_app) callbacks.on_exit_app();
            break;
        case TrayAction::Separator:
            break;
    }
}

}  // namespace varto::ui
