// The connection prompts of the real main program under Wine, built with the simulated
// machine's socket table (VartoFirewallSimNet.exe): live test processes hold simulated
// connections, the monitor asks about them, and the test answers in the prompt windows
// as a user would (found by title, buttons clicked). The answers must reach the
// configuration, the simulated firewall and the socket table.
//
// Per-program rules go through Wine's COM firewall policy unless it is switched off,
// and that policy keeps no rules: the test build runs with it off (a per-program DLL
// choice in the prefix's registry), so the rules take the netsh path to the stand-in.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/config/config_manager.h"
#include "core/firewall/rule_names.h"
#include "e2e_support.h"
#include "other_process_windows.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_text.h"
#include "remote_list_view.h"
#include "ui/model/live_table.h"
#include "ui/model/connection_prompts.h"
#include "ui/model/mode_selector.h"
#include "ui/model/shell_model.h"
#include "window_test_support.h"

namespace varto::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using window_test::click_by_text;
using window_test::find_by_text;
using window_test::visible_window;





bool shows(HWND root, std::string_view text) { return IsWindow(root) && find_by_text(root, w(text)) != nullptr; }

// Dated years back: a program just written into a temporary folder is taken for a
// threat, and a threat is cut without asking anybody.
bool make_old(const std::string& path) {
    HANDLE file = CreateFileW(w(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    SYSTEMTIME when{2020, 1, 3, 1, 12, 0, 0, 0};
    FILETIME old{};
    const bool ok = SystemTimeToFileTime(&when, &old) && SetFileTime(file, &old, &old, &old);
    CloseHandle(file);
    return ok;
}

// A live test process under a name of the test's choosing, with one simulated
// outbound connection.
struct TestProgram {
    TestProgram(const Sandbox& sandbox, const std::string& name, const std::string& helper, int local_port)
        : exe(sandbox.at(name)) {
        if (!copy_file(helper, exe) || !make_old(exe)) {
            problem = "cannot copy or date " + exe + ": error " + std::to_string(GetLastError());
            return;
        }
        process = std::make_unique<Program>(exe, "");
        if (!process->started()) {
            problem = "cannot start " + exe + ": " + process->error();
            return;
        }
        path = image_path(process->handle());
        if (path.empty()) problem = "no image path for " + exe + ": error " + std::to_string(GetLastError());
        connection = {{"local_address", "10.0.0.5"},       {"local_port", local_port},
                      {"remote_address", "93.184.216.34"}, {"remote_port", 443},
                      {"pid", process->id()}};
    }
    json socket() const {
        json s = connection;
        s["protocol"] = "tcp";
        s["state"] = "ESTABLISHED";
        return s;
    }
    bool ready() const { return process && process->started() && !path.empty(); }

    std::string exe;
    std::unique_ptr<Program> process;
    std::string path;
    json connection;
    std::string problem;  // why it is not ready
};

class PromptsE2E : public ::testing::Test {
protected:
    SimNetRuns sim_;
    void SetUp() override {
        const std::string problem = sim_.prepare(FirewallCom::Off);
        ASSERT_TRUE(problem.empty()) << problem;
    }

    void TearDown() override {
        EXPECT_TRUE(sim_.end_all()) << "the test build was left running";
    }

    static std::string helper_exe() { return build_root() + "\\tests\\e2e\\waiting_program.exe"; }
    static std::string screenshot(const std::string& name) { return build_root() + "\\" + name; }

    std::unique_ptr<TestProgram> program(const std::string& name) {
        auto p = std::make_unique<TestProgram>(sandbox_, name, helper_exe(), 50100 + next_port_++);
        if (p->ready()) return p;
        program_problem_ += p->problem + "; ";
        return nullptr;
    }

    void start(const std::string& mode, const std::vector<const TestProgram*>& programs) {
        json sockets = json::array();
        for (const TestProgram* p : programs) sockets.push_back(p->socket());
        ASSERT_TRUE(sandbox_.write_state(json{{"sockets", sockets}}));
        {
            Win32Platform platform;
            ConfigManager config(platform.get());
            ASSERT_TRUE(config.modify([&](ConfigMap& data) {
                data["mode"] = mode;
                data["minimize_to_tray"] = false;
            }));
        }
        main_run_ = std::make_unique<Program>(sim_exe(), "");
        ASSERT_TRUE(main_run_->started()) << main_run_->error();
    }

    static ConfigMap stored() {
        Win32Platform platform;
        ConfigManager config(platform.get());
        return config.snapshot();
    }

    // The simulated firewall's rule of this name, or null.
    json rule_named(const std::string& name) const {
        for (const json& r : sandbox_.state().value("rules", json::array()))
            if (r.value("name", "") == name) return r;
        return nullptr;
    }

    static std::string alert_title() { return std::string(ui::prompt_look(ui::PromptStyle::ClassicAlert).window_title); }

    // Strict mode with `programs` connected, and the alert once its header shows
    // `header`; null (the test failed, with the state) when it does not come.
    HWND strict_alert(const std::vector<const TestProgram*>& programs, std::string_view header) {
        start("strict", programs);
        if (HasFatalFailure()) return nullptr;
        HWND alert = wait_for_prompt(alert_title(), header, 90s);
        if (!alert) ADD_FAILURE() << "no alert showing " << header << "; state " << sandbox_.state().dump(1);
        return alert;
    }

    // Waits for a visible prompt window whose header shows `title`.
    HWND wait_for_prompt(std::string_view window_title, std::string_view header, std::chrono::milliseconds deadline) {
        HWND found = nullptr;
        wait_until([&] { return (found = visible_window(window_title)) && shows(found, header); }, deadline);
        return found && shows(found, header) ? found : nullptr;
    }

    Sandbox sandbox_;
    std::vector<std::unique_ptr<TestProgram>> late_;  // started while the main program runs
    std::unique_ptr<Program> main_run_;
    int next_port_ = 0;
    std::string program_problem_;  // why the test programs asked for were not ready
};

TEST_F(PromptsE2E, StrictAlertOverTheMainWindowDenyCutsThatProgramAllowCutsNothing) {
    auto denied = program("fetcher.exe");
    auto allowed = program("updater.exe");
    ASSERT_TRUE(denied && allowed) << program_problem_;
    start("strict", {denied.get(), allowed.get()});

    const std::string alert_title(ui::prompt_look(ui::PromptStyle::ClassicAlert).window_title);
    HWND alert = wait_for_prompt(alert_title, "SECURITY ALERT - STRICT (2 pending)", 90s);
    ASSERT_NE(alert, nullptr) << "no alert with both programs; state " << sandbox_.state().dump(1);

    // Centred over the main window.
    HWND main_window = FindWindowW(nullptr, w(ui::WINDOW_TITLE).c_str());
    ASSERT_NE(main_window, nullptr);
    RECT main_rect, alert_rect;
    GetWindowRect(main_window, &main_rect);
    GetWindowRect(alert, &alert_rect);
    const ui::ScreenPoint expected =
        ui::alert_position({main_rect.left, main_rect.top, main_rect.right - main_rect.left,
                            main_rect.bottom - main_rect.top},
                           490, 290);
    EXPECT_EQ((ui::ScreenPoint{alert_rect.left, alert_rect.top}), expected);
    EXPECT_TRUE(GetWindowLongW(alert, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_TRUE(GetWindowLongW(alert, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
    EXPECT_TRUE(window_test::save_window_bmp(alert, screenshot("classic_alert.bmp")));

    // Whichever program is shown first, each gets its own answer and its texts.
    for (int answered = 0; answered < 2; ++answered) {
        const bool fetcher = shows(alert, "Do you want to allow fetcher.exe to access the Internet?");
        const TestProgram& shown = fetcher ? *denied : *allowed;
        const std::string name = fetcher ? "fetcher.exe" : "updater.exe";
        SCOPED_TRACE(name);
        EXPECT_TRUE(shows(alert, "Do you want to allow " + name + " to access the Internet?"));
        EXPECT_TRUE(shows(alert, name)) << "Application:";
        EXPECT_TRUE(shows(alert, "93.184.216.34:443 (TCP OUTBOUND)"));
        EXPECT_TRUE(shows(alert, ui::shorten_path(shown.path, ui::ALERT_UNKNOWN_LOCATION)));
        EXPECT_TRUE(shows(alert, answered == 0 ? "SECURITY ALERT - STRICT (2 pending)" : "SECURITY ALERT - STRICT MODE"));
        click_by_text(alert, fetcher ? "Deny" : "Allow");
        ASSERT_TRUE(wait_until([&] { return !IsWindow(alert) || !shows(alert, name); }, 30s)) << "no step after the answer";
    }
    EXPECT_TRUE(wait_until([&] { return !IsWindow(alert); }, 10s)) << "the alert stayed after the last answer";

    // Stored, ruled, cut: the denied program alone.
    json strict_rules;
    ASSERT_TRUE(wait_until(
        [&] {
            strict_rules = stored().value("strict_mode_rules", json::object());
            return strict_rules.size() == 2;
        },
        30s))
        << strict_rules.dump(1);
    EXPECT_EQ(strict_rules, (json{{denied->path, "block"}, {allowed->path, "allow"}}));
    const std::string block_rule = program_rule_name(denied->path, RuleAction::Block);
    const std::string allow_rule = program_rule_name(allowed->path, RuleAction::Allow);
    ASSERT_TRUE(wait_until([&] { return !rule_named(allow_rule).is_null() && !rule_named(block_rule).is_null(); }, 30s))
        << sandbox_.state().dump(1);
    EXPECT_EQ(rule_named(block_rule).value("action", ""), "block");
    EXPECT_EQ(rule_named(block_rule + std::string(INBOUND_SUFFIX)).value("dir", ""), "in");
    EXPECT_EQ(rule_named(allow_rule).value("action", ""), "allow");
    EXPECT_TRUE(rule_named(program_rule_name(allowed->path, RuleAction::Block)).is_null());
    ASSERT_TRUE(wait_until([&] { return !sandbox_.state().value("severed", json::array()).empty(); }, 30s));
    const json state = sandbox_.state();
    EXPECT_EQ(state["severed"], json::array({denied->connection}));
    EXPECT_EQ(state["sockets"], json::array({allowed->socket()}));
}

TEST_F(PromptsE2E, UserPopupAtBottomRightQueuesThreeAndAllowAllAnswersThem) {
    std::vector<std::unique_ptr<TestProgram>> programs;
    for (const char* name : {"alpha.exe", "bravo.exe", "charlie.exe"}) {
        programs.push_back(program(name));
        ASSERT_NE(programs.back(), nullptr) << program_problem_;
    }
    start("user", {programs[0].get(), programs[1].get(), programs[2].get()});

    // Entering user mode cuts every connection once; a poll after that cut must still
    // see the three, so they are put back until the popup counts them.
    const json sockets = {programs[0]->socket(), programs[1]->socket(), programs[2]->socket()};
    const ui::PromptLook& look = ui::prompt_look(ui::PromptStyle::UserPopup);
    const std::string three = "NEW APP DETECTED (3 pending)";
    HWND popup = nullptr;
    wait_until(
        [&] {
            sandbox_.change_state([&](json& state) {
                if (state.value("sockets", json::array()).size() < sockets.size()) state["sockets"] = sockets;
            });
            return (popup = visible_window(look.window_title)) && shows(popup, three);
        },
        90s);
    ASSERT_TRUE(popup && shows(popup, three)) << "no popup with three programs; state " << sandbox_.state().dump(1);
    RECT rect;
    GetWindowRect(popup, &rect);
    EXPECT_EQ((ui::ScreenPoint{rect.left, rect.top}),
              ui::popup_position(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), look.width, look.height));
    EXPECT_TRUE(shows(popup, "93.184.216.34:443 (TCP)"));
    EXPECT_TRUE(shows(popup, "Location:"));
    EXPECT_TRUE(window_test::save_window_bmp(popup, screenshot("user_popup.bmp")));

    click_by_text(popup, "Allow All");
    EXPECT_TRUE(wait_until([&] { return !IsWindow(popup); }, 30s)) << "the popup stayed after Allow All";
    json user_rules;
    ASSERT_TRUE(wait_until(
        [&] {
            user_rules = stored().value("user_mode_rules", json::object());
            return user_rules.size() == 3;
        },
        30s))
        << user_rules.dump(1);
    for (const auto& p : programs) {
        SCOPED_TRACE(p->path);
        EXPECT_EQ(user_rules.value(p->path, ""), "allow");
        EXPECT_TRUE(wait_until([&] { return !rule_named(program_rule_name(p->path, RuleAction::Allow)).is_null(); }, 30s));
    }
}

// The answer's rule goes through a slow netsh; two clicks on Allow reach the alert
// while it runs. The second was made while the first request was on screen, so it
// must not answer the request shown after it: only a click made later does.
TEST_F(PromptsE2E, ClicksMadeWhileAnAnswerRunsDoNotAnswerTheNextRequest) {
    auto first = program("fetcher.exe");
    auto second = program("updater.exe");
    ASSERT_TRUE(first && second) << program_problem_;
    HWND alert = strict_alert({first.get(), second.get()}, "SECURITY ALERT - STRICT (2 pending)");
    ASSERT_NE(alert, nullptr);
    const bool fetcher_first = shows(alert, "Do you want to allow fetcher.exe to access the Internet?");
    const TestProgram& shown_first = fetcher_first ? *first : *second;
    const TestProgram& shown_next = fetcher_first ? *second : *first;

    // Long enough for both clicks to arrive while the first netsh run waits; the answer
    // makes about eight runs, each slower still on a busy machine.
    ASSERT_TRUE(sandbox_.change_state([](json& state) { state["netsh_delay_ms"] = 1500; }));
    HWND allow = find_by_text(alert, L"Allow");
    ASSERT_NE(allow, nullptr);
    window_test::post_click(allow);
    window_test::post_click(allow);

    json strict_rules;
    ASSERT_TRUE(wait_until(
        [&] {
            strict_rules = stored().value("strict_mode_rules", json::object());
            return !strict_rules.empty() && IsWindow(alert) && shows(alert, "SECURITY ALERT - STRICT MODE");
        },
        180s))
        << "the first answer did not step on to the next request; stored " << strict_rules.dump(1) << "; calls "
        << sandbox_.state().value("log", json::array()).dump(1);
    EXPECT_EQ(strict_rules, (json{{shown_first.path, "allow"}}));
    ASSERT_TRUE(sandbox_.change_state([](json& state) { state["netsh_delay_ms"] = 0; }));

    // Posted after the late click, so handled after it.
    ASSERT_TRUE(window_test::post_click_by_text(alert, "Deny"));
    ASSERT_TRUE(wait_until(
        [&] {
            strict_rules = stored().value("strict_mode_rules", json::object());
            return strict_rules.size() == 2;
        },
        60s))
        << strict_rules.dump(1);
    EXPECT_EQ(strict_rules, (json{{shown_first.path, "allow"}, {shown_next.path, "block"}}))
        << "a click made for the first request answered the second";
    EXPECT_TRUE(wait_until([&] { return !IsWindow(alert); }, 30s));
}

// An answer the firewall refuses is stored, and the user is told that the firewall
// does not follow it rather than left to believe it does.
TEST_F(PromptsE2E, AnAnswerTheFirewallRefusesSaysSo) {
    auto asking = program("fetcher.exe");
    ASSERT_NE(asking, nullptr) << program_problem_;
    HWND alert = strict_alert({asking.get()}, "SECURITY ALERT - STRICT MODE");
    ASSERT_NE(alert, nullptr);

    // Every netsh command fails while the firewall service is stopped.
    ASSERT_TRUE(sandbox_.change_state([](json& state) { state["services"]["MpsSvc"] = "stopped"; }));
    ASSERT_TRUE(window_test::post_click_by_text(alert, "Deny"));
    const std::string refused = "\u26A0 The firewall did not accept the rule for fetcher.exe.";
    HWND box = nullptr;
    ASSERT_TRUE(wait_until([&] { return (box = visible_window(ui::MESSAGE_BOX_TITLE)) && shows(box, refused); }, 60s))
        << "no failure text; state " << sandbox_.state().dump(1);
    EXPECT_TRUE(window_test::save_window_bmp(box, screenshot("rule_refused.bmp")));
    EXPECT_EQ(stored().value("strict_mode_rules", json::object()), (json{{asking->path, "block"}}));
    PostMessageW(box, WM_COMMAND, IDOK, 0);
}

// The prompts are windows of their own: a dashboard minimised with a question open
// hides neither that question nor the next one.
TEST_F(PromptsE2E, AMinimisedDashboardHidesNoPrompt) {
    auto first = program("fetcher.exe");
    auto later = program("updater.exe");
    ASSERT_TRUE(first && later) << program_problem_;
    HWND alert = strict_alert({first.get()}, "SECURITY ALERT - STRICT MODE");
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(GetWindow(alert, GW_OWNER), nullptr);

    HWND main_window = FindWindowW(nullptr, w(ui::WINDOW_TITLE).c_str());
    ASSERT_NE(main_window, nullptr);
    PostMessageW(main_window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    ASSERT_TRUE(wait_until([&] { return IsIconic(main_window) != FALSE; }, 30s));
    EXPECT_TRUE(IsWindowVisible(alert)) << "minimising the dashboard hid the open prompt";

    ASSERT_TRUE(sandbox_.change_state([&](json& state) { state["sockets"].push_back(later->socket()); }));
    EXPECT_NE(wait_for_prompt(alert_title(), "SECURITY ALERT - STRICT (2 pending)", 60s), nullptr)
        << "no visible prompt for a request made while the dashboard is minimised";
    EXPECT_TRUE(IsIconic(main_window));
}

TEST_F(PromptsE2E, ChoosingSandboxClosesAnOpenAlert) {
    auto asking = program("fetcher.exe");
    ASSERT_NE(asking, nullptr) << program_problem_;
    start("strict", {asking.get()});
    const std::string alert_title(ui::prompt_look(ui::PromptStyle::ClassicAlert).window_title);
    HWND alert = wait_for_prompt(alert_title, "SECURITY ALERT - STRICT MODE", 90s);
    ASSERT_NE(alert, nullptr);

    HWND main_window = FindWindowW(nullptr, w(ui::WINDOW_TITLE).c_str());
    ASSERT_NE(main_window, nullptr);
    click_by_text(main_window, ui::slider_button_look("sandbox", "strict").text);
    EXPECT_TRUE(wait_until([&] { return !IsWindow(alert); }, 30s)) << "the alert stayed open in sandbox mode";
    EXPECT_TRUE(wait_until([&] { return stored().value("mode", "") == "sandbox"; }, 30s));
    EXPECT_EQ(stored().value("strict_mode_rules", json::object()), json::object()) << "closing answers nothing";

    // Programs that connect from now on are blocked by the sandbox and never asked about.
    // Their UDP endpoints cannot be cut, so each stays in the live table once a poll has
    // judged it; two polls apart, whatever the first one asked has reached the window by
    // the time the second one's row is listed.
    click_by_text(main_window, "Firewall");
    HWND list = nullptr;
    ASSERT_TRUE(wait_until([&] { return (list = window_test::first_of_class(main_window, L"SysListView32")) != nullptr; }, 30s));
    RemoteListView table(list, main_run_->handle());
    for (const char* name : {"latecomer.exe", "straggler.exe"}) {
        SCOPED_TRACE(name);
        late_.push_back(program(name));
        ASSERT_NE(late_.back(), nullptr) << program_problem_;
        const json socket = {{"protocol", "udp"},
                             {"local_address", "0.0.0.0"},
                             {"local_port", late_.back()->connection["local_port"]},
                             {"pid", late_.back()->process->id()}};
        ASSERT_TRUE(sandbox_.change_state([&](json& state) { state["sockets"].push_back(socket); }));
        const std::string pid = std::to_string(late_.back()->process->id());
        const int pid_column = static_cast<int>(ui::LIVE_COL_PID);
        std::optional<int> row;
        ASSERT_TRUE(wait_until([&] { return (row = table.row_where(pid_column, pid)).has_value(); }, 60s))
            << sandbox_.state().dump(1);
        EXPECT_EQ(table.cell(*row, static_cast<int>(ui::LIVE_COLUMNS.size()) - 1), "BLOCKED");
    }
    const ui::PromptLook& popup_look = ui::prompt_look(ui::PromptStyle::UserPopup);
    EXPECT_EQ(visible_window(alert_title), nullptr) << "an alert opened in sandbox mode";
    EXPECT_EQ(visible_window(popup_look.window_title), nullptr) << "a popup opened in sandbox mode";
}

TEST_F(PromptsE2E, TitleBarCloseDropsTheWholeQueueUnanswered) {
    auto first = program("fetcher.exe");
    auto second = program("updater.exe");
    ASSERT_TRUE(first && second) << program_problem_;
    HWND alert = strict_alert({first.get(), second.get()}, "SECURITY ALERT - STRICT (2 pending)");
    ASSERT_NE(alert, nullptr);

    PostMessageW(alert, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(wait_until([&] { return !IsWindow(alert); }, 30s)) << "the alert stepped on instead of closing";
    EXPECT_EQ(stored().value("strict_mode_rules", json::object()), json::object()) << "closing answers nothing";
    EXPECT_TRUE(rule_named(program_rule_name(first->path, RuleAction::Block)).is_null());
    EXPECT_TRUE(rule_named(program_rule_name(second->path, RuleAction::Block)).is_null());
}

TEST_F(PromptsE2E, EscSetsTheShownRequestAsideUnanswered) {
    auto first = program("fetcher.exe");
    auto second = program("updater.exe");
    ASSERT_TRUE(first && second) << program_problem_;
    HWND alert = strict_alert({first.get(), second.get()}, "SECURITY ALERT - STRICT (2 pending)");
    ASSERT_NE(alert, nullptr);

    // The key as the keyboard delivers it to the alert.
    PostMessageW(alert, WM_KEYDOWN, VK_ESCAPE, 1);
    PostMessageW(alert, WM_KEYUP, VK_ESCAPE, 0xC0000001);
    EXPECT_TRUE(wait_until([&] { return shows(alert, "SECURITY ALERT - STRICT MODE"); }, 30s))
        << "Esc did not step on to the next request";
    EXPECT_EQ(stored().value("strict_mode_rules", json::object()), json::object()) << "Esc answered the request";
    EXPECT_TRUE(IsWindow(alert)) << "Esc dropped the whole queue";
}

// "Remember" unticked in the popup: the answer's rule holds while the program runs and
// goes with its last process; nothing is stored, and the program started again is
// asked again.
TEST_F(PromptsE2E, AnAnswerNotRememberedEndsWithTheProgram) {
    auto once = program("once.exe");
    ASSERT_NE(once, nullptr) << program_problem_;
    start("user", {once.get()});
    const ui::PromptLook& look = ui::prompt_look(ui::PromptStyle::UserPopup);
    const std::string asked = "NEW APP DETECTED - USER MODE";
    // Entering user mode cuts every connection once: the socket is put back until asked.
    const auto asked_about = [&](const TestProgram& p) {
        HWND popup = nullptr;
        wait_until(
            [&] {
                sandbox_.change_state([&](json& state) {
                    if (state.value("sockets", json::array()).empty()) state["sockets"] = json::array({p.socket()});
                });
                return (popup = visible_window(look.window_title)) && shows(popup, asked) &&
                       shows(popup, "once.exe is requesting network access.");
            },
            120s);
        return popup && shows(popup, asked) ? popup : nullptr;
    };
    HWND popup = asked_about(*once);
    ASSERT_NE(popup, nullptr) << "no popup; state " << sandbox_.state().dump(1);
    HWND remember = find_by_text(popup, L"Remember");
    ASSERT_NE(remember, nullptr) << "the popup has no remember box";
    EXPECT_EQ(SendMessageW(remember, BM_GETCHECK, 0, 0), BST_CHECKED) << "ticked when the popup opens";
    SendMessageW(remember, BM_CLICK, 0, 0);
    ASSERT_EQ(SendMessageW(remember, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_TRUE(window_test::save_window_bmp(popup, screenshot("user_popup_remember.bmp")));
    click_by_text(popup, "Allow");
    EXPECT_TRUE(wait_until([&] { return !IsWindow(popup); }, 30s)) << "the popup stayed after Allow";

    const std::string allow_rule = program_rule_name(once->path, RuleAction::Allow);
    ASSERT_TRUE(wait_until([&] { return !rule_named(allow_rule).is_null(); }, 30s))
        << "no rule for this run; state " << sandbox_.state().dump(1);
    const auto nothing_stored = [&] {
        const ConfigMap config = stored();
        for (const char* key : {"user_mode_rules", "preset_rules", "user_mode_allowed_apps"})
            if (!config.value(key, json::object()).empty()) return false;
        return true;
    };
    EXPECT_TRUE(nothing_stored()) << stored().dump(1);

    // The program ends: its socket goes with it, and so does its rule.
    once->process->kill();
    ASSERT_TRUE(once->process->wait(30s).has_value());
    ASSERT_TRUE(sandbox_.change_state([](json& state) { state["sockets"] = json::array(); }));
    EXPECT_TRUE(wait_until([&] { return rule_named(allow_rule).is_null(); }, 60s))
        << "the rule outlived the program; state " << sandbox_.state().dump(1);
    EXPECT_TRUE(nothing_stored()) << stored().dump(1);

    // Started again: a new question (after the popup's interval).
    once->process = std::make_unique<Program>(once->exe, "");
    ASSERT_TRUE(once->process->started()) << once->process->error();
    once->connection["pid"] = once->process->id();
    EXPECT_NE(asked_about(*once), nullptr) << "not asked again; state " << sandbox_.state().dump(1);
}


// Dismissed, the question waits under "Pending Decisions" (counted in the sidebar) and
// survives nothing but its answer: Allow there stores the decision like the popup's
// and the entry goes.
TEST_F(PromptsE2E, ADismissedQuestionWaitsInPendingDecisionsUntilAnswered) {
    auto later = program("later.exe");
    ASSERT_NE(later, nullptr) << program_problem_;
    start("user", {later.get()});
    const ui::PromptLook& look = ui::prompt_look(ui::PromptStyle::UserPopup);
    HWND popup = nullptr;
    wait_until(
        [&] {
            sandbox_.change_state([&](json& state) {
                if (state.value("sockets", json::array()).empty()) state["sockets"] = json::array({later->socket()});
            });
            return (popup = visible_window(look.window_title)) && shows(popup, "later.exe is requesting network access.");
        },
        120s);
    ASSERT_TRUE(popup && shows(popup, "Unsigned")) << "no popup with its signer; state " << sandbox_.state().dump(1);
    click_by_text(popup, "Dismiss");
    EXPECT_TRUE(wait_until([&] { return !IsWindow(popup); }, 30s));

    HWND main_window = FindWindowW(nullptr, w(ui::WINDOW_TITLE).c_str());
    ASSERT_NE(main_window, nullptr);
    ASSERT_TRUE(wait_until([&] { return shows(main_window, "Pending Decisions (1)"); }, 30s)) << "no count in the sidebar";
    EXPECT_EQ(stored().value("pending_decisions", json::array()).size(), 1u) << stored().dump(1);
    click_by_text(main_window, "Pending Decisions (1)");
    HWND list = nullptr;
    ASSERT_TRUE(wait_until([&] { return (list = window_test::first_of_class(main_window, L"SysListView32")) != nullptr; }, 30s));
    RemoteListView table(list, main_run_->handle());
    std::optional<int> row;
    ASSERT_TRUE(wait_until([&] { return (row = table.row_where(1, later->path)).has_value(); }, 30s));
    EXPECT_EQ(table.cell(*row, 0), "later.exe");
    EXPECT_EQ(table.cell(*row, 2), "Unsigned");
    EXPECT_EQ(table.cell(*row, 5), "Yes");
    EXPECT_TRUE(window_test::save_window_bmp(main_window, screenshot("pending_decisions.bmp")));

    ASSERT_TRUE(table.select(*row));
    click_by_text(main_window, "Allow Selected");
    json user_rules;
    ASSERT_TRUE(wait_until(
        [&] {
            user_rules = stored().value("user_mode_rules", json::object());
            return !user_rules.empty();
        },
        30s));
    EXPECT_EQ(user_rules, (json{{later->path, "allow"}}));
    EXPECT_TRUE(wait_until([&] { return stored().value("pending_decisions", json::array()).empty(); }, 30s));
    EXPECT_TRUE(wait_until([&] { return shows(main_window, "Pending Decisions"); }, 30s)) << "the count stayed";
    EXPECT_TRUE(wait_until([&] { return !rule_named(program_rule_name(later->path, RuleAction::Allow)).is_null(); }, 30s));
}

}  // namespace
}  // namespace varto::e2e
