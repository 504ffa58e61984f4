// The real VartoFirewall.exe under Wine used from the keyboard and read through the
// accessibility interface, as a user of a screen reader or of no mouse would: Tab and
// Shift+Tab walk the window's controls, a column header click sorts the rules table and
// the selection follows its rule, Delete asks the PIN for the selected rule, Esc cancels
// that question, Enter answers it, and every button the program draws has a name.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
#include <oleacc.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/config/config_manager.h"
#include "e2e_support.h"
#include "fail_safe_support.h"
#include "other_process_windows.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_text.h"
#include "remote_list_view.h"
#include "ui/model/mode_bar_model.h"
#include "ui/model/pin_lock.h"
#include "ui/model/shell_model.h"
#include "window_test_support.h"

namespace varto::e2e {
namespace {

using namespace std::chrono_literals;
using window_test::class_of;
using window_test::descendants;
using window_test::find_by_text;
using window_test::of_class;
using window_test::text_of;

const std::wstring BAR_TITLE = win32::wide(ui::MODE_BAR_TITLE);
const std::wstring PIN_TITLE = win32::wide(ui::PIN_DIALOG_TITLE);
constexpr char PIN[] = "246802";
constexpr char ALPHA[] = "C:\\Tools\\alpha.exe";
constexpr char BETA[] = "C:\\Tools\\beta.exe";

// A key pressed and released through the system's input, as a keyboard would.
void press(WORD key, bool shift = false) {
    std::vector<INPUT> inputs;
    const auto add = [&](WORD vk, bool up) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = vk;
        input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        inputs.push_back(input);
    };
    if (shift) add(VK_SHIFT, false);
    add(key, false);
    add(key, true);
    if (shift) add(VK_SHIFT, true);
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

// The control of `window`'s thread that has the keyboard.
HWND focus_of(HWND window) {
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) return nullptr;
    return info.hwndFocus;
}

// What the system's accessibility proxy of the window reads out as its name.
std::wstring accessible_name(HWND hwnd) {
    IAccessible* object = nullptr;
    if (FAILED(AccessibleObjectFromWindow(hwnd, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                          reinterpret_cast<void**>(&object))) ||
        !object)
        return L"<no object>";
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR name = nullptr;
    std::wstring result;
    if (object->get_accName(self, &name) == S_OK && name) result.assign(name, SysStringLen(name));
    SysFreeString(name);
    object->Release();
    return result;
}


class KeyboardAccessE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(process_ids(MAIN_EXE).empty()) << "a main program of an earlier run still runs";
        ASSERT_TRUE(sandbox_.write_state(state_with(WINDOWS_DEFAULT_POLICY, {})));
    }
    void TearDown() override {
        EXPECT_TRUE(end_main_programs()) << "programs left running after the test";
    }

    void start(bool with_bar) {
        {
            Win32Platform platform;
            ConfigManager config(platform.get());
            ASSERT_TRUE(config.modify([&](ConfigMap& data) {
                data["mode"] = "strict";
                data["minimize_to_tray"] = false;
                data["app_password_enabled"] = true;
                data["app_password_hash"] = *ui::new_pin_record(PIN);
                data["strict_mode_rules"] = {{BETA, "block"}, {ALPHA, "allow"}};
                if (!with_bar) data["widget_position"] = {{"visible", false}};
            }));
        }
        program_ = std::make_unique<Program>(build_root() + "\\src\\" + MAIN_EXE, "");
        ASSERT_TRUE(program_->started()) << program_->error();
        ASSERT_TRUE(wait_until([&] { return (main_ = top_window(program_->id(), MAIN_TITLE)) != nullptr; }, 60s));
    }
    HWND wait_for_window(const std::wstring& title) const {
        HWND hwnd = nullptr;
        wait_until([&] { return (hwnd = top_window(program_->id(), title)) != nullptr; }, 60s);
        return hwnd;
    }
    ConfigMap stored_strict_rules() const {
        Win32Platform platform;
        ConfigManager config(platform.get());
        return config.snapshot().value("strict_mode_rules", ConfigMap::object());
    }
    // Presses `key` and waits for the focus to move off `from`.
    HWND focus_after(WORD key, bool shift, HWND from) const {
        press(key, shift);
        HWND now = from;
        wait_until([&] { return (now = focus_of(main_)) != from; }, 10s);
        return now;
    }

    Sandbox sandbox_;
    std::unique_ptr<Program> program_;
    HWND main_ = nullptr;
};

TEST_F(KeyboardAccessE2E, TabSortDeleteEscAndEnterInTheRulesView) {
    start(false);
    ASSERT_TRUE(window_test::post_click_by_text(main_, " > Active Rules"));
    HWND list = nullptr;
    ASSERT_TRUE(wait_until(
        [&] {
            const auto lists = of_class(main_, L"SysListView32");
            return (list = lists.empty() ? nullptr : lists.front()) != nullptr;
        },
        30s));
    RemoteListView table(list, program_->handle());
    ASSERT_TRUE(wait_until([&] { return table.rows() == 2; }, 30s)) << table.rows();
    SetForegroundWindow(main_);
    ASSERT_TRUE(wait_until([&] { return GetForegroundWindow() == main_; }, 10s)) << "the window did not come forward";

    // Tab walks through the sidebar and the view's controls to the table; each stop is
    // a control of the window, never the same one twice before the table.
    std::vector<HWND> stops{focus_of(main_)};
    while (stops.back() != list && stops.size() < 40) {
        const HWND next = focus_after(VK_TAB, false, stops.back());
        ASSERT_NE(next, stops.back()) << "Tab did not move the focus after " << stops.size() << " stops";
        ASSERT_TRUE(IsChild(main_, next)) << "the focus left the window";
        ASSERT_EQ(std::count(stops.begin(), stops.end(), next), 0) << "Tab went round before the table";
        stops.push_back(next);
    }
    ASSERT_EQ(stops.back(), list) << "Tab never reached the rules table";
    EXPECT_NE(std::find(stops.begin(), stops.end(), find_by_text(main_, L" > Active Rules")), stops.end())
        << "the sidebar's buttons are not on the way";
    EXPECT_NE(std::find_if(stops.begin(), stops.end(), [](HWND h) { return class_of(h) == L"Edit"; }), stops.end())
        << "the search box is not on the way";
    // Shift+Tab goes back one stop, Tab forward again.
    EXPECT_EQ(focus_after(VK_TAB, true, list), stops[stops.size() - 2]);
    EXPECT_EQ(focus_after(VK_TAB, false, stops[stops.size() - 2]), list);

    // A click on the "Program" header sorts by it, a second click turns the order round.
    const HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
    ASSERT_NE(header, nullptr);
    const auto click_first_header = [&] {
        PostMessageW(header, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(8, 6));
        PostMessageW(header, WM_LBUTTONUP, 0, MAKELPARAM(8, 6));
    };
    click_first_header();
    EXPECT_TRUE(wait_until([&] { return table.cell(0, 0) == "alpha.exe" && table.cell(1, 0) == "beta.exe"; }, 10s))
        << table.cell(0, 0);
    // The selected rule stays selected when the table is filled again in another order.
    ASSERT_TRUE(table.select(0));
    click_first_header();
    EXPECT_TRUE(wait_until([&] { return table.cell(0, 0) == "beta.exe" && table.cell(1, 0) == "alpha.exe"; }, 10s))
        << table.cell(0, 0);
    EXPECT_EQ(table.selected(), 1) << "the selection did not follow alpha.exe";

    // Delete on the selected rule asks the PIN; Esc cancels and the rule stays.
    ASSERT_TRUE(table.select(0));
    ASSERT_EQ(table.cell(0, 3), BETA);
    SetForegroundWindow(main_);
    press(VK_DELETE);
    HWND dialog = wait_for_window(PIN_TITLE);
    ASSERT_NE(dialog, nullptr) << "Delete did not ask the PIN";
    EXPECT_NE(find_by_text(dialog, L"Action: Delete Firewall Rule"), nullptr);
    ASSERT_TRUE(wait_until([&] { return GetForegroundWindow() == dialog; }, 10s));
    press(VK_ESCAPE);
    ASSERT_TRUE(wait_until([&] { return !IsWindow(dialog); }, 30s)) << "Esc did not cancel the PIN question";
    EXPECT_TRUE(stored_strict_rules().contains(BETA));
    EXPECT_EQ(table.rows(), 2);

    // Delete again; the PIN typed and Enter pressed; the question that follows answered
    // Yes: the rule is gone, the other one stays.
    SetForegroundWindow(main_);
    ASSERT_TRUE(wait_until([&] { return GetForegroundWindow() == main_; }, 10s));
    ASSERT_TRUE(table.select(0));
    press(VK_DELETE);
    dialog = wait_for_window(PIN_TITLE);
    ASSERT_NE(dialog, nullptr);
    const std::vector<HWND> entries = of_class(dialog, L"Edit");
    ASSERT_EQ(entries.size(), 1u);
    SendMessageW(entries[0], WM_SETTEXT, 0, reinterpret_cast<LPARAM>(win32::wide(PIN).c_str()));
    ASSERT_TRUE(wait_until([&] { return GetForegroundWindow() == dialog; }, 10s));
    press(VK_RETURN);
    ASSERT_TRUE(wait_until([&] { return !IsWindow(dialog); }, 60s)) << "Enter did not verify the PIN";
    HWND box = wait_for_window(win32::wide(ui::MESSAGE_BOX_TITLE));
    ASSERT_NE(box, nullptr) << "no question after the PIN";
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDYES, BN_CLICKED), 0);
    EXPECT_TRUE(wait_until([&] { return table.rows() == 1; }, 30s)) << table.rows();
    EXPECT_FALSE(stored_strict_rules().contains(BETA));
    EXPECT_TRUE(stored_strict_rules().contains(ALPHA));
}

TEST_F(KeyboardAccessE2E, EveryDrawnButtonHasAnAccessibleName) {
    start(true);
    const HWND bar = wait_for_window(BAR_TITLE);
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(wait_until([&] { return of_class(bar, L"Button").size() >= 8; }, 30s));
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int named = 0;
    for (HWND root : {main_, bar}) {
        for (HWND button : of_class(root, L"Button")) {
            const std::wstring name = accessible_name(button);
            EXPECT_FALSE(name.empty()) << "a button without a name, showing \"" << win32::narrow(text_of(button)) << "\"";
            EXPECT_NE(name, L"<no object>");
            ++named;
        }
    }
    EXPECT_GE(named, 20) << "the sidebar and the bar were not read";
    // The bar's picture and signs are read out by what they do.
    for (std::string_view name : {ui::MODE_BAR_LOGO_NAME, ui::MODE_BAR_DASHBOARD_NAME, ui::MODE_BAR_CLOSE_NAME}) {
        const HWND button = find_by_text(bar, win32::wide(name));
        ASSERT_NE(button, nullptr) << name;
        EXPECT_EQ(accessible_name(button), win32::wide(name));
        EXPECT_TRUE(GetWindowLongW(button, GWL_STYLE) & WS_TABSTOP) << name;
    }
    if (SUCCEEDED(com)) CoUninitialize();
}

}  // namespace
}  // namespace varto::e2e
