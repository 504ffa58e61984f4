// The main window under Wine: found by its title, driven through its sidebar.
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "ui/model/shell_model.h"
#include "ui/win32/shell/main_window.h"
#include "ui/win32/views/programs_checklist_views.h"
#include "window_test_support.h"

namespace varto::window_test {
namespace {

using namespace std::chrono_literals;
using e2e::w;
using ui::PelmorFirewallApp;

const wchar_t TITLE[] = L"Varto Firewall - Enterprise Defense";


// A file that can't be opened gives an empty string, the same as an empty file, so a caller that
// must tell them apart has to check for existence separately.
std::string read_file(const std::string& path) {
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds a real application object for each test, with its outside effects replaced by recorders:
// `calls` keeps the order of service calls, `gate_reasons` the reasons given to the password gate.
// Nothing is on screen until a test calls show().
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::AppServices services;
        services.stop_monitor = [this] {
            calls.push_back("stop_monitor");
            // The flag file is read at the moment the monitor is told to stop, not after the test,
            // so its content here proves it was written earlier in the shutdown.
            flag_when_stopped = read_file(sandbox.data_dir() + "\\clean_exit.flag");
        };
        services.emergency_cleanup = [this] { calls.push_back("emergency_cleanup"); };
        services.apply_mode = [this](const std::string& mode) { calls.push_back("apply_mode " + mode); };
        services.require_app_password = [this](const std::string& reason) {
            gate_reasons.push_back(reason);
            // Read at call time, so a test can refuse one request and grant the next by changing
            // `gate_answer` in between.
            return gate_answer;
        };
        app = std::make_unique<PelmorFirewallApp>(sandbox.config(), services, built_assets_dir());
    }
    void TearDown() override {
        // The window goes first, then what is still queued on this thread is drained, so that no
        // leftover message reaches the next test.
        app.reset();
        pump_pending();
    }

    // Searches by title alone and never consults `app`, which is what makes comparing its result
    // with app->hwnd() a real check.
    HWND main() { return FindWindowW(nullptr, TITLE); }
    HWND sidebar() { return GetDlgItem(app->hwnd(), ui::ID_SIDEBAR); }
    HWND content() { return GetDlgItem(app->hwnd(), ui::ID_CONTENT); }
    HWND header() { return GetDlgItem(app->hwnd(), ui::ID_HEADER); }
    void show() {
        app->show_window_with_auth();
        // A fatal assertion in a helper leaves only the helper: if the window never appears, the
        // failure is recorded but the calling test runs on.
        ASSERT_TRUE(pump_until([&] { return IsWindowVisible(app->hwnd()) != FALSE; }, 5s));
    }
    // The sub-items drawn bold now, by text.
    std::vector<std::wstring> bold_sub_items() {
        std::vector<std::wstring> bold;
        for (const char* text : {" > Main", " > Programs", " > Active Rules"}) {
            HWND item = find_by_text(sidebar(), w(text));
            // A missing item fails the test here but doesn't end the loop. The result keeps the
            // fixed order of the list above, so callers can compare it with a literal vector.
            EXPECT_NE(item, nullptr) << text;
            if (item && font_is_bold(item)) bold.push_back(w(text));
        }
        return bold;
    }

    // Declared before `app` because the application works on this sandbox's configuration: members
    // are destroyed in reverse order, so the sandbox outlives it.
    WindowSandbox sandbox;
    std::unique_ptr<PelmorFirewallApp> app;
    std::vector<std::string> calls;
    std::vector<std::string> gate_reasons;
    std::string flag_when_stopped;
    bool gate_answer = true;
};

TEST_F(MainWindowTest, FoundByTitleWithHeaderSidebarAndSize) {
    show();
    ASSERT_EQ(main(), app->hwnd());
    for (const char* text : {"VARTO FIREWALL", "ENTERPRISE KERNEL DEFENSE & THREAT SHIELD", "Desktop Widget"}) {
        EXPECT_NE(find_by_text(header(), w(text)), nullptr) << text;
    }
    // The logo came from the assets folder beside the program.
    const auto header_children = children(header());
    EXPECT_EQ(std::count_if(header_children.begin(), header_children.end(),
                            [](HWND h) { return class_of(h) == L"VartoImage"; }),
              1);

    // Untitled children are skipped, and the rest are compared in the sibling order children()
    // returns, so an entry that is added, renamed or moved fails the test.
    std::vector<std::wstring> sidebar_texts;
    for (HWND h : children(sidebar())) {
        if (!text_of(h).empty()) sidebar_texts.push_back(text_of(h));
    }
    EXPECT_EQ(sidebar_texts,
              (std::vector<std::wstring>{L"Overview", L"Firewall", L"Program Control", L" > Main", L" > Programs",
                                         L" > Active Rules", L"Alerts & Logs", L"Pending Decisions",
                                         L"Privacy & Policy", L"URL Blocker", L"Settings", L"Quick Tasks",
                                         L"Toggle Desktop Widget", L"Check for Updates",
                                         L"Reset Firewall Rules", L"Clear Local Logs", L"Toggle Windows Startup",
                                         L"Help & About"}));

    RECT client;
    GetClientRect(app->hwnd(), &client);
    // Sizes are given for 96 dpi and scaled with rounding to the nearest pixel. At 120 dpi 860 x
    // 600 becomes 1075 x 750, and the sidebar's 175 becomes 219 (from 218.75). A client rectangle
    // starts at 0,0, so right and bottom are the width and height.
    const unsigned dpi = app->dpi();
    EXPECT_EQ(client.right, MulDiv(860, dpi, 96));
    EXPECT_EQ(client.bottom, MulDiv(600, dpi, 96));
    RECT side;
    GetClientRect(sidebar(), &side);
    EXPECT_EQ(side.right, MulDiv(175, dpi, 96));

    // The first view is Program Control > Main.
    EXPECT_EQ(app->active_nav(), "program_control_main");
    EXPECT_EQ(bold_sub_items(), std::vector<std::wstring>{L" > Main"});
}

TEST_F(MainWindowTest, EachSidebarEntryShowsOnlyItsOwnViewAndAtMostOneBoldSubItem) {
    // Stand-in views, each leaving recognisable controls behind.
    for (std::string_view view : ui::VIEW_NAMES) {
        std::string name(view);
        // The renderer owns a copy of the name because it runs after this loop's variables are
        // gone.
        ASSERT_TRUE(app->set_view_renderer(name, [name](ui::ContentArea& area) {
            ui::GroupBox* group = area.add_group("group " + name);
            ASSERT_NE(group, nullptr);
            auto& label = area.add<ui::Label>();
            ASSERT_TRUE(label.create({.parent = group->hwnd(), .text = "label " + name}));
            auto& stray = area.add<ui::FlatButton>();
            // The button hangs directly on the area's parent while the label sits inside the
            // group, so a view change has to clear both kinds of child to pass.
            ASSERT_TRUE(stray.create({.parent = area.parent(), .text = "button " + name}));
        }));
    }
    show();

    struct Case {
        std::wstring entry;
        std::string view;
        std::vector<std::wstring> bold;
    };
    // program_control_main and program_control_rules are each reached twice, with other views
    // between, so coming back to a view is checked as well. The bare "Program Control" entry has
    // no view of its own and leads to Main.
    const std::vector<Case> cases = {
        {L"Overview", "overview", {}},
        {L"Firewall", "firewall", {}},
        {L"Program Control", "program_control_main", {L" > Main"}},
        {L" > Programs", "program_control_programs", {L" > Programs"}},
        {L" > Active Rules", "program_control_rules", {L" > Active Rules"}},
        {L" > Main", "program_control_main", {L" > Main"}},
        {L"Alerts & Logs", "alerts_logs", {}},
        {L"Privacy & Policy", "privacy", {}},
        {L"URL Blocker", "url_blocker", {}},
        {L"Settings", "settings_ext", {}},
        {L" > Active Rules", "program_control_rules", {L" > Active Rules"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.view);
        HWND entry = find_by_text(sidebar(), c.entry);
        ASSERT_NE(entry, nullptr);
        SendMessageW(entry, BM_CLICK, 0, 0);
        // The click itself is handled before SendMessageW returns; this takes care of anything the
        // handler posted for later.
        pump_pending();
        EXPECT_EQ(app->active_nav(), c.view);
        EXPECT_EQ(bold_sub_items(), c.bold);

        std::vector<std::wstring> shown;
        for (HWND h : descendants(content())) shown.push_back(text_of(h));
        // Sorting makes the comparison independent of window order. It is an exact match, so one
        // control left over from the previous view is enough to fail.
        std::sort(shown.begin(), shown.end());
        const std::wstring name = w(c.view);
        EXPECT_EQ(shown, (std::vector<std::wstring>{L"button " + name, L"group " + name, L"label " + name}));
    }
}

TEST_F(MainWindowTest, UnknownViewLeavesTheContentEmpty) {
    show();
    app->show_view("no_such_view");
    // An unknown name is still recorded as the active entry, but draws nothing and marks no
    // sub-item. Registering a renderer for such a name is refused with false.
    EXPECT_EQ(app->active_nav(), "no_such_view");
    EXPECT_TRUE(descendants(content()).empty());
    EXPECT_TRUE(bold_sub_items().empty());
    EXPECT_FALSE(app->set_view_renderer("no_such_view", [](ui::ContentArea&) {}));
}

TEST_F(MainWindowTest, ScreenshotShowsThePaletteAndIsKept) {
    show();
    // Pixels are read from the screen and not from the window, so the window must be in front and
    // inside the screen, or the colours of something else are sampled. SWP_NOSIZE makes the two
    // zero sizes ignored.
    SetWindowPos(app->hwnd(), HWND_TOP, 20, 20, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
    RedrawWindow(app->hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    const int header_y = app->px(4);
    const int sidebar_x = app->px(100);
    const int below_header = app->px(ui::HEADER_HEIGHT) + app->px(40);
    // The samples are chosen to miss text and controls: x lies 200 logical pixels right of the
    // sidebar, and y = 570 is 30 above the bottom of the 600 high client area.
    const int content_x = app->px(ui::SIDEBAR_WIDTH) + app->px(200);
    const int content_y = app->px(570);  // below the first view's boxes
    // The screen can lag behind the paint calls, so both colours are polled for up to 10 s. The
    // sidebar samples after it are read once, relying on this wait.
    auto painted = [&] {
        return screen_pixel(app->hwnd(), app->px(300), header_y) == RGB(0x19, 0x54, 0x94) &&
               screen_pixel(app->hwnd(), content_x, content_y) == RGB(0xF0, 0xF0, 0xF0);
    };
    ASSERT_TRUE(pump_until(painted, 10s)) << "header or content area never showed its colour";
    EXPECT_EQ(screen_pixel(app->hwnd(), sidebar_x, below_header + app->px(300)), RGB(0xFF, 0xFF, 0xFF));
    EXPECT_EQ(screen_pixel(app->hwnd(), 0, below_header), RGB(0xB0, 0xB8, 0xC0)) << "sidebar frame";

    // Two levels up from <build>/src/assets is <build>, so the picture stays there after the
    // sandbox folder has been deleted.
    const std::string shot = built_assets_dir() + "\\..\\..\\main_window.bmp";
    ASSERT_TRUE(save_window_bmp(app->hwnd(), shot));
    std::cout << "[ INFO ] screenshot kept at " << shot << std::endl;
}

TEST_F(MainWindowTest, CloseButtonHidesWhileMinimizeToTrayIsOn) {
    show();
    // The setting is left as a fresh configuration has it: hiding must be on by default for this
    // test to pass. Closing then neither asks for the password nor calls a service.
    SendMessageW(app->hwnd(), WM_CLOSE, 0, 0);
    pump_pending();
    EXPECT_TRUE(IsWindow(app->hwnd()));
    EXPECT_FALSE(IsWindowVisible(app->hwnd()));
    EXPECT_TRUE(gate_reasons.empty());
    EXPECT_TRUE(calls.empty());
}

TEST_F(MainWindowTest, CloseButtonAsksTheGateWhenHidingIsOffAndRefusalKeepsTheWindow) {
    sandbox.config().modify([](ConfigMap& data) { data["minimize_to_tray"] = false; });
    show();
    gate_answer = false;
    SendMessageW(app->hwnd(), WM_CLOSE, 0, 0);
    pump_pending();
    EXPECT_EQ(gate_reasons, std::vector<std::string>{"Exit Varto Firewall"});
    EXPECT_TRUE(IsWindowVisible(app->hwnd()));
    EXPECT_TRUE(calls.empty());
    // The flag marks a completed decision to exit, so a refused exit must not leave one behind.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(sandbox.data_dir() + "\\clean_exit.flag")));
}

TEST_F(MainWindowTest, QuitWritesTheFlagFirstStopsCleansUpAndEndsTheLoopWithZero) {
    // Scheduled the way the tray's "Exit" arrives: from another thread, through the queue.
    std::thread tray([&] { ASSERT_TRUE(ui::post_to_ui([&] { app->quit_app_with_auth(); })); });
    // Joining first guarantees the task is queued before run() starts; the loop then meets it and
    // ends. The window is never shown, so quitting has to work from the hidden state too.
    tray.join();
    const int code = app->run();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(gate_reasons, std::vector<std::string>{"Exit Varto Firewall"});
    EXPECT_EQ(calls, (std::vector<std::string>{"stop_monitor", "emergency_cleanup"}));
    // Captured inside stop_monitor, so this match also proves the order: flag first, then the
    // stop.
    EXPECT_EQ(flag_when_stopped, "clean_exit");
    // FindWindowW gives null once the window is gone, and IsWindow(null) is false.
    EXPECT_FALSE(IsWindow(FindWindowW(nullptr, TITLE)));
}

TEST_F(MainWindowTest, SwitchModeAsksTheGateStoresAndAppliesTheMode) {
    ASSERT_EQ(app->current_mode(), "windows");
    gate_answer = false;
    app->switch_mode("sandbox");
    EXPECT_EQ(app->current_mode(), "windows");
    gate_answer = true;
    app->switch_mode("sandbox");
    EXPECT_EQ(app->current_mode(), "sandbox");
    EXPECT_TRUE(app->auto_lock_active());
    EXPECT_EQ(sandbox.config().get_mode(), "sandbox");
    // The refused and the granted attempt both reach the gate, with the mode in capitals in the
    // reason, while `calls` below holds one entry because only the granted one is applied.
    EXPECT_EQ(gate_reasons, (std::vector<std::string>{"Switch Mode to SANDBOX", "Switch Mode to SANDBOX"}));
    EXPECT_EQ(calls, std::vector<std::string>{"apply_mode sandbox"});
}

TEST_F(MainWindowTest, DesktopWidgetButtonWithoutTheBarDoesNothing) {
    show();
    HWND button = find_by_text(header(), L"Desktop Widget");
    ASSERT_NE(button, nullptr);
    SendMessageW(button, BM_CLICK, 0, 0);  // no message box: there is no bar to hide
    pump_pending();
    EXPECT_EQ(app->widget(), nullptr);
    // Titles are compared whole, so the main window, whose title merely begins with these words,
    // is not found here.
    EXPECT_EQ(FindWindowW(nullptr, L"Varto Firewall"), nullptr);
}

// The checklist's views hand their hooks (built while the members are being made) a
// weak reference to their liveness flag. Made in storage whose every word points at a
// block laid out like a shared pointer's counts, a read of the flag before it exists
// takes that block for its counts and changes them.
TEST_F(MainWindowTest, ProgramsChecklistViewsReadNoMemberBeforeItIsMade) {
    // Counts high enough that a stray release never frees the block.
    const std::array<std::uint64_t, 4> untouched{0, 0x0000010000000100ULL, 0, 0};
    std::array<std::uint64_t, 4> stale = untouched;
    const auto stale_address = reinterpret_cast<std::uintptr_t>(stale.data());
    // Raw bytes have no alignment of their own, and placement new needs storage aligned for the
    // type. The loop below writes whole pointers only, so a tail shorter than a pointer would be
    // left unset.
    alignas(ui::ProgramsChecklistViews) std::array<std::byte, sizeof(ui::ProgramsChecklistViews)> storage;
    for (std::size_t at = 0; at + sizeof(stale_address) <= storage.size(); at += sizeof(stale_address))
        std::memcpy(storage.data() + at, &stale_address, sizeof(stale_address));

    ui::AppServices services;
    auto* views = new (storage.data()) ui::ProgramsChecklistViews(*app, services, {});
    // The copy is taken before the destructor runs, so the comparison covers construction alone.
    // The object was made in local storage, so it is ended by a direct destructor call and never
    // deleted.
    const std::array<std::uint64_t, 4> after_construction = stale;
    views->~ProgramsChecklistViews();
    EXPECT_EQ(after_construction, untouched);
}

}  // namespace
}  // namespace varto::window_test
