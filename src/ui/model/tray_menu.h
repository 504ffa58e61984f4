// The tray icon's fixed identity and its menu, as data. The Win32 tray builds its
// popup menu from `tray_menu_entries` and runs a chosen entry with `run_tray_entry`.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace varto::ui {

inline constexpr std::string_view TRAY_ICON_NAME = "VartoFirewall";
inline constexpr std::string_view TRAY_TOOLTIP = "Varto Firewall - Enterprise Defense";

// Shown when the icon image cannot be loaded: a plain square of one colour.
inline constexpr int TRAY_FALLBACK_SIZE = 64;
struct Rgba {
    std::uint8_t r, g, b, a;
    bool operator==(const Rgba&) const = default;
};
inline constexpr Rgba TRAY_FALLBACK_COLOR{0, 230, 118, 255};

enum class TrayAction { ShowWindow, ToggleWidget, ExportDecisions, ImportDecisions, ChangeMode, Exit, Separator };

struct TrayMenuEntry {
    std::string text;  // empty for a separator
    TrayAction action;
    std::string mode;  // for ChangeMode only
    bool is_default = false;

    bool operator==(const TrayMenuEntry&) const = default;
};

// The menu in order. "Toggle Desktop Widget" exists only when that callback exists, and
// "Export Decisions…" and "Import Decisions…" only when theirs do.
std::vector<TrayMenuEntry> tray_menu_entries(bool has_toggle_widget, bool has_decision_files = false);

struct TrayCallbacks {
    std::function<void()> on_show_window;
    std::function<void(const std::string& mode)> on_change_mode;
    std::function<void()> on_exit_app;
    std::function<void()> on_toggle_widget;  // may be empty
    std::function<void()> on_export_decisions;  // may be empty
    std::function<void()> on_import_decisions;  // may be empty
};

// Calls the callback an entry stands for; separators and absent callbacks do nothing.
void run_tray_entry(const TrayMenuEntry& entry, const TrayCallbacks& callbacks);

}  // namespace varto::ui
