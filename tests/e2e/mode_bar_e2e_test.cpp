// The desktop mode bar of the real VartoFirewall.exe under Wine against the stand-in
// tools, driven from outside as a user would: its buttons are clicked, the PIN
// question answered, the bar dragged by posted pointer messages, and the program
// restarted to see what it remembers.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>

#include "core/config/config_manager.h"
#include "core/firewall/rule_names.h"
#include "e2e_support.h"
#include "fail_safe_support.h"
#include "other_process_windows.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_text.h"
#include "ui/model/mode_bar_model.h"
#include "ui/model/pin_lock.h"
#include "window_test_support.h"

namespace varto::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using window_test::find_by_text;
using window_test::post_click;

const std::wstring BAR_TITLE = win32::wide(ui::MODE_BAR_TITLE);
const std::wstring PIN_TITLE = win32::wide(ui::PIN_DIALOG_TITLE);
// Mode buttons: at rest, and highlighted in the windows and sandbox themes.
constexpr COLORREF REST_FILL = RGB(0x13, 0x1C, 0x2E);
constexpr COLORREF WINDOWS_FILL = RGB(0x1E, 0x3A, 0x8A);
constexpr COLORREF KILL_FILL = RGB(0x7F, 0x1D, 0x1D);
// The main window makes the bar this long after it was built.
constexpr auto BAR_DELAY = 300ms;

RECT window_rect(HWND hwnd) {
    RECT rect{};
    GetWindowRect(hwnd, &rect);
    return rect;
}

class ModeBarE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(process_ids(MAIN_EXE).empty()) << "a main program of an earlier run still runs";
        ASSERT_TRUE(process_ids(WATCHDOG_EXE).empty()) << "a watchdog of an earlier run still runs";
        ASSERT_TRUE(sandbox_.write_state(state_with(WINDOWS_DEFAULT_POLICY, {})));
    }
    void TearDown() override {
        EXPECT_TRUE(end_main_programs()) << "programs left running after the test";
    }

    static std::string main_exe() { return build_root() + "\\src\\" + MAIN_EXE; }

    // Through the program's own store, so that its seal verifies when the program loads
    // it. The close button quits, so that a restart can begin from the window.
    template <typename Fn>
    void configure(Fn&& change) {
        Win32Platform platform;
        ConfigManager config(platform.get());
        ASSERT_TRUE(config.modify([&](ConfigMap& data) {
            data["mode"] = "windows";
            data["minimize_to_tray"] = false;
            change(data);
        }));
    }
    // True once the window's thread has finished the handler whose effect the test saw:
    // a sent message is handled at the thread's next look at its queue, so the second of
    // two sent one after the other is handled after the handler under way has ended.
    static bool handled_so_far(HWND window) {
        for (int i = 0; i < 2; ++i)
            if (!SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 30000, nullptr)) return false;
        return true;
    }
    // Read from the file alone, and only while the program is idle: a store opened here
    // could write the file itself, and a file held open here makes the program's
    // replacement of it fail.
    ConfigMap stored(const char* key) const {
        try {
            const ConfigMap file = ConfigMap::parse(read_text(sandbox_.data_dir() + "\\" + std::string(CONFIG_FILE_NAME)));
            return file.at("payload").value(key, ConfigMap());
        } catch (const std::exception& failure) {
            return std::string("<unreadable: ") + failure.what() + ">";
        }
    }

    static std::unique_ptr<Program> start() {
        auto program = std::make_unique<Program>(main_exe(), "");
        return program->started() ? std::move(program) : nullptr;
    }
    static HWND wait_for_window(const Program& program, const std::wstring& title) {
        HWND hwnd = nullptr;
        wait_until([&] { return (hwnd = top_window(program.id(), title)) != nullptr; }, 60s);
        return hwnd;
    }
    // The close button with no PIN set: the orderly quit.
    static bool quit(Program& program, HWND main) {
        PostMessageW(main, WM_CLOSE, 0, 0);
        return program.wait(60s) == std::optional<DWORD>(0);
    }
    static void shoot(HWND window, const std::string& name) {
        RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        EXPECT_TRUE(window_test::save_window_bmp(window, build_root() + "\\" + name)) << name;
    }
    // The mode button's own colour just inside its frame, once the bar has painted it.
    static ::testing::AssertionResult fills(HWND bar, const wchar_t* label, COLORREF expected) {
        COLORREF seen = CLR_INVALID;
        if (wait_until([&] { return (seen = window_test::screen_pixel(find_by_text(bar, label), 2, 2)) == expected; },
                       10s))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << win32::narrow(label) << " is filled with " << std::hex << seen;
    }

    bool sandbox_reached() const {
        const json state = sandbox_.state();
        const auto names = sorted_rule_names(state);
        auto has = [&](std::string_view name) { return std::find(names.begin(), names.end(), name) != names.end(); };
        return policy_everywhere(state, BLOCK_BOTH_POLICY) && has(KILLSWITCH_IN_RULE) && has(KILLSWITCH_OUT_RULE);
    }

    Sandbox sandbox_;
};

TEST_F(ModeBarE2E, KillAsksThePinAndTheBarFollowsTheStoredMode) {
    configure([](ConfigMap& data) {
        data["app_password_enabled"] = true;
        data["app_password_hash"] = *ui::new_pin_record("246802");
    });
    auto program = start();
    ASSERT_TRUE(program);
    HWND bar = wait_for_window(*program, BAR_TITLE);
    ASSERT_NE(bar, nullptr) << "no mode bar after start";
    // First start: near the top right corner, on top, the stored mode shown.
    const RECT at = window_rect(bar);
    const ui::BarPosition expected = ui::default_mode_bar_position(GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(at.left, expected.x);
    EXPECT_EQ(at.top, expected.y);
    EXPECT_EQ(at.right - at.left, ui::WIDGET_WIDTH);
    EXPECT_EQ(at.bottom - at.top, ui::WIDGET_HEIGHT);
    EXPECT_TRUE(GetWindowLongW(bar, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_EQ(GetWindow(bar, GW_OWNER), top_window(program->id(), MAIN_TITLE));
    ASSERT_TRUE(wait_until([&] { return find_by_text(bar, L"WINDOWS OS") != nullptr; }, 10s));
    EXPECT_TRUE(fills(bar, L"Win", WINDOWS_FILL));
    EXPECT_TRUE(fills(bar, L"Kill", REST_FILL));
    shoot(bar, "mode_bar_windows.bmp");

    // A cancelled PIN leaves the bar, the stored mode and the firewall as they were.
    post_click(find_by_text(bar, L"Strict"));
    HWND dialog = wait_for_window(*program, PIN_TITLE);
    ASSERT_NE(dialog, nullptr);
    EXPECT_NE(find_by_text(dialog, L"Action: Switch Mode to STRICT"), nullptr);
    post_click(find_by_text(dialog, L"Cancel"));
    ASSERT_TRUE(wait_until([&] { return !IsWindow(dialog); }, 30s));
    EXPECT_NE(find_by_text(bar, L"WINDOWS OS"), nullptr);
    EXPECT_TRUE(fills(bar, L"Strict", REST_FILL));
    ASSERT_TRUE(handled_so_far(bar));
    EXPECT_EQ(stored("mode"), "windows");

    // Kill with the right PIN: the kill switch in the simulated firewall, the bar red.
    post_click(find_by_text(bar, L"Kill"));
    dialog = wait_for_window(*program, PIN_TITLE);
    ASSERT_NE(dialog, nullptr);
    EXPECT_NE(find_by_text(dialog, L"Action: Switch Mode to SANDBOX"), nullptr);
    HWND entry = nullptr;
    for (HWND child : window_test::descendants(dialog))
        if (window_test::class_of(child) == L"Edit") entry = child;
    ASSERT_NE(entry, nullptr);
    SendMessageW(entry, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"246802"));
    post_click(find_by_text(dialog, win32::wide(ui::VERIFY_BUTTON_TEXT)));
    ASSERT_TRUE(wait_until([&] { return !IsWindow(dialog); }, 60s)) << "the right PIN did not close the dialog";
    EXPECT_TRUE(wait_until([&] { return sandbox_reached(); }, 90s)) << sandbox_.state().dump(1);
    ASSERT_TRUE(wait_until([&] { return find_by_text(bar, L"AIR-GAP KILL") != nullptr; }, 10s));
    ASSERT_TRUE(handled_so_far(bar));
    EXPECT_EQ(stored("mode"), "sandbox");
    EXPECT_TRUE(fills(bar, L"Kill", KILL_FILL));
    EXPECT_TRUE(fills(bar, L"Win", REST_FILL));
    shoot(bar, "mode_bar_sandbox.bmp");

    // "[ ]" brings the minimised main window back without asking the PIN.
    HWND main = top_window(program->id(), MAIN_TITLE);
    ASSERT_NE(main, nullptr);
    PostMessageW(main, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    ASSERT_TRUE(wait_until([&] { return IsIconic(main) != FALSE; }, 30s));
    post_click(find_by_text(bar, win32::wide(ui::MODE_BAR_DASHBOARD_NAME)));
    EXPECT_TRUE(wait_until([&] { return !IsIconic(main) && IsWindowVisible(main); }, 30s));
    ASSERT_TRUE(handled_so_far(bar));
    EXPECT_EQ(top_window(program->id(), PIN_TITLE), nullptr);
}

TEST_F(ModeBarE2E, ComesBackWhereItWasLeftAndStaysHiddenAfterX) {
    configure([](ConfigMap&) {});
    auto program = start();
    ASSERT_TRUE(program);
    HWND main = wait_for_window(*program, MAIN_TITLE);
    HWND bar = wait_for_window(*program, BAR_TITLE);
    ASSERT_TRUE(main && bar);

    // Pressed on the bar, moved 200 left and 300 down, released.
    const RECT before = window_rect(bar);
    PostMessageW(bar, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 24));
    PostMessageW(bar, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(-190, 324));
    PostMessageW(bar, WM_LBUTTONUP, 0, MAKELPARAM(-190, 324));
    const ConfigMap left_at = {{"x", before.left - 200}, {"y", before.top + 300}, {"visible", true}};
    ASSERT_TRUE(wait_until([&] { return window_rect(bar).left == before.left - 200; }, 30s));
    ASSERT_TRUE(handled_so_far(bar));
    ASSERT_EQ(stored("widget_position"), left_at);
    ASSERT_TRUE(quit(*program, main));

    program = start();
    ASSERT_TRUE(program);
    main = wait_for_window(*program, MAIN_TITLE);
    bar = wait_for_window(*program, BAR_TITLE);
    ASSERT_TRUE(main && bar);
    EXPECT_EQ(window_rect(bar).left, before.left - 200);
    EXPECT_EQ(window_rect(bar).top, before.top + 300);

    // "X" hides it without a question, keeping its place.
    post_click(find_by_text(bar, win32::wide(ui::MODE_BAR_CLOSE_NAME)));
    ASSERT_TRUE(wait_until([&] { return !IsWindowVisible(bar); }, 30s));
    const ConfigMap hidden_at = {{"x", before.left - 200}, {"y", before.top + 300}, {"visible", false}};
    ASSERT_TRUE(handled_so_far(bar));
    EXPECT_EQ(stored("widget_position"), hidden_at);
    EXPECT_EQ(top_window(program->id(), L"Varto Firewall"), nullptr);
    ASSERT_TRUE(quit(*program, main));

    // Restarted, the program makes no bar, even once the moment for it has passed and
    // the window's queue has run dry.
    program = start();
    ASSERT_TRUE(program);
    main = wait_for_window(*program, MAIN_TITLE);
    ASSERT_NE(main, nullptr);
    const auto seen = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_until(
        [&] {
            return std::chrono::steady_clock::now() >= seen + BAR_DELAY && WaitForInputIdle(program->handle(), 0) == 0;
        },
        30s));
    ASSERT_TRUE(handled_so_far(main));
    EXPECT_EQ(top_window(program->id(), BAR_TITLE, false), nullptr) << "a hidden bar was made at start";

    // The header's button brings it back at once where it was, with no message.
    post_click(find_by_text(main, L"Desktop Widget"));
    ASSERT_TRUE(wait_until([&] { return (bar = top_window(program->id(), BAR_TITLE, false)) != nullptr; }, 30s));
    ASSERT_TRUE(handled_so_far(main));
    EXPECT_TRUE(IsWindowVisible(bar));
    EXPECT_EQ(window_rect(bar).left, before.left - 200);
    EXPECT_EQ(stored("widget_position").value("visible", false), true);
    EXPECT_EQ(top_window(program->id(), L"Varto Firewall"), nullptr);
}

}  // namespace
}  // namespace varto::e2e
