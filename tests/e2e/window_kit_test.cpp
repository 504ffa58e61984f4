// The widget kit, post_to_ui and the tray icon under Wine.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ui/model/tray_menu.h"
#include "ui/win32/kit/controls.h"
#include "ui/win32/shell/tray_manager.h"
#include "ui/win32/kit/ui_thread.h"
#include "window_test_support.h"

namespace varto::window_test {
namespace {

using namespace std::chrono_literals;

// A plain top-level parent for controls under test.
class KitTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A null parent makes this a top-level window. Each test gets a new one, so a test may
        // destroy it.
        ASSERT_TRUE(parent.create({.parent = nullptr}));
    }
    // A top-level Panel: the same reflecting parent every view uses.
    class Host : public ui::Panel {
    public:
        bool create(const CreateArgs& args) {
            return create_window(args.parent, L"VartoKitTestHost", "kit", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN);
        }
    };
    Host parent;
};

TEST_F(KitTest, ParentReflectsClicksToTheButtonThatOwnsThem) {
    ui::FlatButton first, second;
    ASSERT_TRUE(first.create({.parent = parent.hwnd(), .text = "First"}));
    ASSERT_TRUE(second.create({.parent = parent.hwnd(), .text = "Second"}));
    // A click lands only inside the button, so each needs a size.
    first.set_bounds(0, 0, 80, 24);
    second.set_bounds(0, 30, 80, 24);
    std::vector<std::string> clicks;
    first.on_click = [&] { clicks.push_back("first"); };
    second.on_click = [&] { clicks.push_back("second"); };
    // Clicked in the reverse of creation order, so a parent that passed notifications to the wrong
    // button, or just to the first one, would be caught.
    SendMessageW(second.hwnd(), BM_CLICK, 0, 0);
    SendMessageW(first.hwnd(), BM_CLICK, 0, 0);
    EXPECT_EQ(clicks, (std::vector<std::string>{"second", "first"}));
}

TEST_F(KitTest, ButtonThatDestroysItselfWhenClickedIsSafe) {
    auto button = std::make_unique<ui::FlatButton>();
    ASSERT_TRUE(button->create({.parent = parent.hwnd(), .text = "Go"}));
    button->set_bounds(0, 0, 80, 24);
    HWND hwnd = button->hwnd();
    // The handler destroys the button, and with it the very function object that is running, while
    // the click is still being processed. The window handle was copied beforehand because `button`
    // is null afterwards.
    button->on_click = [&] { button.reset(); };
    SendMessageW(hwnd, BM_CLICK, 0, 0);
    EXPECT_EQ(button, nullptr);
    EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(KitTest, WidgetsForgetTheirWindowWhenTheParentGoesFirst) {
    auto inner = std::make_unique<ui::Label>();
    ASSERT_TRUE(inner->create({.parent = parent.hwnd(), .text = "x"}));
    // Windows destroys the children along with their parent, so the label object outlives its
    // window and has to learn of that by itself.
    parent.destroy();
    EXPECT_FALSE(inner->alive());
    inner.reset();  // must not touch the dead window
}

TEST_F(KitTest, EntryRefusesKeystrokesItsFilterRejects) {
    ui::Entry pin;
    // The filter judges the whole text as it would be after the keystroke, not the single
    // character. Empty text passes, so the field can be cleared.
    auto six_digits = [](const std::string& text) {
        return text.size() <= 6 && text.find_first_not_of("0123456789") == std::string::npos;
    };
    ASSERT_TRUE(pin.create({.parent = parent.hwnd(), .masked = true, .validate = six_digits}));
    std::vector<std::string> changes;
    pin.on_change = [&](const std::string& text) { changes.push_back(text); };
    // Traced: 1 and 2 are taken, a is refused, 3 to 6 bring the text to 123456, and 7 is refused
    // because it would make seven characters.
    for (wchar_t ch : std::wstring(L"12a34567")) SendMessageW(pin.hwnd(), WM_CHAR, ch, 0);
    EXPECT_EQ(pin.text(), "123456");
    SendMessageW(pin.hwnd(), WM_CHAR, L'\b', 0);
    EXPECT_EQ(pin.text(), "12345");
    EXPECT_EQ(changes.back(), "12345");
}

TEST_F(KitTest, CheckBoxAndTableReportTheirState) {
    ui::CheckBox box;
    ASSERT_TRUE(box.create({.parent = parent.hwnd(), .text = "Enabled"}));
    box.set_bounds(0, 0, 120, 24);
    std::vector<bool> toggles;
    box.on_toggle = [&](bool checked) { toggles.push_back(checked); };
    SendMessageW(box.hwnd(), BM_CLICK, 0, 0);
    SendMessageW(box.hwnd(), BM_CLICK, 0, 0);
    // The handler receives the new state: the box starts unchecked, so two clicks report true and
    // then false.
    EXPECT_EQ(toggles, (std::vector<bool>{true, false}));

    ui::Table table;
    ASSERT_TRUE(table.create({.parent = parent.hwnd(), .columns = {{"Name", 80}, {"Action", 80}}}));
    table.add_row({"app.exe", "ALLOWED"});
    table.add_row({"tool.exe", "BLOCKED"});
    EXPECT_EQ(table.row_count(), 2);
    EXPECT_EQ(table.cell(1, 0), "tool.exe");
    EXPECT_EQ(table.cell(1, 1), "BLOCKED");
    std::vector<int> selected;
    table.on_select = [&](int row) { selected.push_back(row); };
    // Selecting from code notifies the parent just as a user's click does, and before the call
    // returns, so no pumping is needed. Rows count from 0, so 1 is tool.exe.
    ListView_SetItemState(table.hwnd(), 1, LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_EQ(selected, std::vector<int>{1});
    EXPECT_EQ(table.selected_row(), 1);
    table.clear();
    EXPECT_EQ(table.row_count(), 0);
}

TEST(PostToUi, TasksFromOtherThreadsRunOnTheWindowThreadInOrder) {
    // The thread that creates the dispatcher becomes the window thread for post_to_ui.
    ui::UiDispatcher dispatcher;
    const DWORD ui_thread = GetCurrentThreadId();
    std::vector<int> order;
    std::vector<DWORD> threads;
    std::thread worker([&] {
        for (int i = 0; i < 200; ++i) {
            // `i` is copied because the task runs after the loop has moved on. The two vectors
            // need no lock: they are touched on the window thread alone.
            ASSERT_TRUE(ui::post_to_ui([&, i] {
                order.push_back(i);
                threads.push_back(GetCurrentThreadId());
            }));
        }
    });
    // Nothing pumps messages during this join, so post_to_ui must queue and return; if it waited
    // for the task, both threads would hang here.
    worker.join();
    ASSERT_TRUE(pump_until([&] { return order.size() == 200; }, 10s));
    for (int i = 0; i < 200; ++i) ASSERT_EQ(order[i], i);
    EXPECT_TRUE(std::all_of(threads.begin(), threads.end(), [&](DWORD t) { return t == ui_thread; }));
    EXPECT_TRUE(ui::on_ui_thread());
}

TEST(PostToUi, WithoutAWindowThreadTasksAreRefusedAndFreed) {
    auto alive = std::make_shared<int>(0);
    bool ran = false;
    {
        ui::UiDispatcher dispatcher;
        ASSERT_TRUE(ui::post_to_ui([alive, &ran] { ran = true; }));
        // One reference is held by `alive` and one by the queued task's copy. Back at 1 after the
        // block, the count shows that the dispatcher destroyed the task without running it.
        EXPECT_EQ(alive.use_count(), 2);
    }  // gone before its wake-up was handled: the task is dropped, not leaked
    EXPECT_EQ(alive.use_count(), 1);
    EXPECT_FALSE(ui::post_to_ui([alive, &ran] { ran = true; }));
    EXPECT_EQ(alive.use_count(), 1);
    // Handles a wake-up message that may still be queued from the dead dispatcher; it must find
    // nothing to run.
    pump_pending();
    EXPECT_FALSE(ran);
    EXPECT_FALSE(ui::on_ui_thread());
}

TEST(PostToUi, OnlyOneDispatcherAtATime) {
    ui::UiDispatcher first;
    EXPECT_THROW(ui::UiDispatcher second, std::runtime_error);
    bool ran = false;
    // The failed second construction must leave the first dispatcher registered and working.
    ASSERT_TRUE(ui::post_to_ui([&] { ran = true; }));
    EXPECT_TRUE(pump_until([&] { return ran; }, 5s));
}

// Is the icon of `window` in the notification area? (A modify fails for a missing one.)
bool icon_present(HWND window) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window;
    // The shell identifies an icon by window and number together, so this must match the number
    // the tray manager registers with.
    data.uID = 1;
    data.uFlags = NIF_TIP;
    lstrcpyW(data.szTip, L"Varto Firewall - Enterprise Defense");
    return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

TEST(Tray, StartsWithoutItsImageAndRunsTheDefaultItemOnItsOwnThread) {
    // Atomic because the callback writes them on the tray's thread while this one polls.
    std::atomic<int> shown{0};
    std::atomic<DWORD> callback_thread{0};
    ui::TrayManager tray(
        "C:\\no\\such\\folder\\logo.png",
        [&] {
            // Stored before the count goes up, so whoever sees `shown` at 1 also sees the thread
            // number.
            callback_thread = GetCurrentThreadId();
            ++shown;
        },
        [](const std::string&) {}, [] {});
    tray.start();
    // Read straight after start() with no waiting, so start() may return only once the tray thread
    // has made its window.
    auto window = static_cast<HWND>(tray.window());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(text_of(window), L"VartoFirewall");
    EXPECT_TRUE(icon_present(window)) << "the green square stands in for the missing image";

    // A left click on the icon: the shell sends the callback message.
    PostMessageW(window, WM_APP + 1, 1, WM_LBUTTONUP);
    ASSERT_TRUE(pump_until([&] { return shown.load() == 1; }, 5s));
    EXPECT_NE(callback_thread.load(), GetCurrentThreadId());

    tray.stop();
    // Under Wine without a real taskbar removing an icon takes about 2 s, longer than
    // stop() waits; the thread then finishes on its own.
    EXPECT_TRUE(pump_until([&] { return tray.window() == nullptr && !IsWindow(window); }, 15s));
    // A second stop, after the thread has finished, must do nothing.
    tray.stop();
}

TEST(Tray, IconComesBackWhenTheTaskbarIsCreatedAgain) {
    ui::TrayManager tray("C:\\no\\such\\folder\\logo.png", [] {}, [](const std::string&) {}, [] {});
    tray.start();
    auto window = static_cast<HWND>(tray.window());
    ASSERT_NE(window, nullptr);
    // Explorer restarting forgets every icon and then broadcasts this message.
    const UINT taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
    NOTIFYICONDATAW gone{};
    gone.cbSize = sizeof(gone);
    gone.hWnd = window;
    gone.uID = 1;
    // Removes the icon without the manager knowing, as a restarted taskbar would. The assertion
    // after it matters: were the icon still there, the last check would prove nothing.
    Shell_NotifyIconW(NIM_DELETE, &gone);
    ASSERT_FALSE(icon_present(window));
    // Sent across threads, so it returns only when the tray thread has handled it and the icon can
    // be checked at once.
    SendMessageW(window, taskbar_created, 0, 0);
    EXPECT_TRUE(icon_present(window));

    tray.stop();
    EXPECT_TRUE(pump_until([&] { return tray.window() == nullptr && !IsWindow(window); }, 15s));
}

TEST(Tray, StopBeforeStartIsHarmless) {
    ui::TrayManager tray("", [] {}, [](const std::string&) {}, [] {});
    tray.stop();
    EXPECT_EQ(tray.window(), nullptr);
}

}  // namespace
}  // namespace varto::window_test
