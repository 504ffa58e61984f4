#include "ui/model/tray_menu.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace varto::ui {
namespace {

std::vector<std::string> texts(const std::vector<TrayMenuEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.action == TrayAction::Separator ? "---" : e.text);
    return out;
}

TEST(TrayMenu, EntriesInOrderWithTheFirstAsDefault) {
    const auto entries = tray_menu_entries(true);
    EXPECT_EQ(texts(entries), (std::vector<std::string>{
                                  "Show Varto Firewall", "Toggle Desktop Widget", "---",
                                  "Mode: Allow All (Unrestricted)", "Mode: Windows Essential",
                                  "Mode: Preset Rules (Silent Whitelist)", "Mode: Strict (Zero Trust)",
                                  "Mode: Sandbox (Killswitch)", "---", "Killswitch (Block All)", "Exit"}));
    for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].is_default, i == 0) << entries[i].text;
}

TEST(TrayMenu, WithoutToggleCallbackShowIsFollowedBySeparator) {
    const auto entries = tray_menu_entries(false);
    ASSERT_EQ(entries.size(), 10u);
    EXPECT_EQ(entries[0].text, "Show Varto Firewall");
    EXPECT_EQ(entries[1].action, TrayAction::Separator);
}

TEST(TrayMenu, EachEntryCallsItsCallback) {
    std::vector<std::string> calls;
    TrayCallbacks callbacks{
        .on_show_window = [&] { calls.push_back("show"); },
        .on_change_mode = [&](const std::string& mode) { calls.push_back("mode " + mode); },
        .on_exit_app = [&] { calls.push_back("exit"); },
        .on_toggle_widget = [&] { calls.push_back("toggle"); },
        .on_export_decisions = nullptr,
        .on_import_decisions = nullptr,
    };
    for (const auto& entry : tray_menu_entries(true)) run_tray_entry(entry, callbacks);
    // The kill switch is the sandbox mode under another name; there is no `user` entry.
    EXPECT_EQ(calls, (std::vector<std::string>{"show", "toggle", "mode allow_all", "mode windows", "mode preset",
                                               "mode strict", "mode sandbox", "mode sandbox", "exit"}));
}

TEST(TrayMenu, AbsentCallbacksAreSkippedAndTheOthersStillRun) {
    std::vector<std::string> calls;
    const TrayCallbacks without_toggle{
        .on_show_window = [&] { calls.push_back("show"); },
        .on_change_mode = [&](const std::string& mode) { calls.push_back("mode " + mode); },
        .on_exit_app = [&] { calls.push_back("exit"); },
        .on_toggle_widget = nullptr,
        .on_export_decisions = nullptr,
        .on_import_decisions = nullptr,
    };
    for (const auto& entry : tray_menu_entries(true)) run_tray_entry(entry, without_toggle);
    EXPECT_EQ(calls, (std::vector<std::string>{"show", "mode allow_all", "mode windows", "mode preset", "mode strict",
                                               "mode sandbox", "mode sandbox", "exit"}));

    const TrayCallbacks none;
    for (const auto& entry : tray_menu_entries(true)) EXPECT_NO_THROW(run_tray_entry(entry, none)) << entry.text;
}

TEST(TrayMenu, IdentityAndFallbackIcon) {
    EXPECT_EQ(TRAY_ICON_NAME, "VartoFirewall");
    EXPECT_EQ(TRAY_TOOLTIP, "Varto Firewall - Enterprise Defense");
    EXPECT_EQ(TRAY_FALLBACK_SIZE, 64);
    EXPECT_EQ(TRAY_FALLBACK_COLOR, (Rgba{0, 230, 118, 255}));
}

}  // namespace
}  // namespace varto::ui

namespace varto::ui {
namespace {

TEST(TrayMenu, DecisionFilesFollowTheWidgetEntryAndCallTheirCallbacks) {
    const auto entries = tray_menu_entries(true, true);
    ASSERT_GE(entries.size(), 4u);
    EXPECT_EQ(entries[2].text, "Export Decisions\u2026");
    EXPECT_EQ(entries[3].text, "Import Decisions\u2026");
    std::vector<std::string> calls;
    TrayCallbacks callbacks;
    callbacks.on_export_decisions = [&] { calls.push_back("export"); };
    callbacks.on_import_decisions = [&] { calls.push_back("import"); };
    for (const auto& entry : entries) run_tray_entry(entry, callbacks);
    EXPECT_EQ(calls, (std::vector<std::string>{"export", "import"}));
}

}  // namespace
}  // namespace varto::ui
