// The mode selector and the PIN lock under Wine: the real main window with a real
// firewall manager against the stand-in tools, driven as a user would. Questions (PIN
// dialog, masked prompts, message boxes) run their own event loops on the window
// thread, so a second thread answers them while the window thread waits in them.
#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/firewall/firewall_manager.h"
#include "core/firewall/rule_names.h"
#include "e2e_support.h"
#include "platform/files.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_text.h"
#include "ui/model/pin_lock.h"
#include "ui/win32/shell/main_window.h"
#include "window_test_support.h"

namespace varto::window_test {
namespace {

using namespace std::chrono_literals;
using e2e::w;
using ui::PelmorFirewallApp;

std::string u8(const std::wstring& text) { return win32::narrow(text); }

const std::wstring PIN_TITLE = w(ui::PIN_DIALOG_TITLE);

// A visible top-level window with this title, waited for.
HWND wait_for_window(const std::wstring& title, std::chrono::milliseconds deadline = 10s) {
    HWND found = nullptr;
    e2e::wait_until(
        [&] {
            found = FindWindowW(nullptr, title.c_str());
            return found && IsWindowVisible(found);
        },
        deadline);
    return found && IsWindowVisible(found) ? found : nullptr;
}

HWND first_edit(HWND root) {
    for (HWND child : descendants(root))
        if (class_of(child) == L"Edit") return child;
    return nullptr;
}

void click(HWND button) { SendMessageW(button, BM_CLICK, 0, 0); }
void click_text(HWND root, const std::wstring& text) {
    if (HWND button = find_by_text(root, text)) click(button);
}
void type_chars(HWND edit, const std::wstring& text) {
    for (wchar_t ch : text) SendMessageW(edit, WM_CHAR, ch, 0);
}
// Message boxes answer WM_COMMAND with their button's identifier.
void press_ok(HWND message_box) { SendMessageW(message_box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); }

// Answers the questions a window-thread action raises, from a second thread. What it
// saw is kept as text for the test thread to check; on a missing window it closes
// whatever question is left open so the action ends.
class Answerer {
public:
    using Script = std::function<void(Answerer&)>;

    explicit Answerer(Script script) : thread_([this, script] { run(script); }) {}
    ~Answerer() { finish(); }
    void finish() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }

    HWND window(const std::wstring& title) {
        HWND hwnd = wait_for_window(title);
        if (!hwnd) throw std::runtime_error("no window titled " + u8(title));
        return hwnd;
    }
    // The PIN dialog: type `pin`, press Verify (or Return), and tell what the error line
    // and the entry show afterwards.
    std::string enter_pin(const std::wstring& pin, bool with_return = false) {
        HWND dialog = window(PIN_TITLE);
        HWND edit = first_edit(dialog);
        SetWindowTextW(edit, pin.c_str());
        if (with_return)
            SendMessageW(edit, WM_CHAR, L'\r', 0);
        else
            click_text(dialog, w(ui::VERIFY_BUTTON_TEXT));
        // The check runs beside the window thread and takes a moment: a right PIN
        // closes the dialog, a wrong one empties the entry, a malformed one is refused
        // at once with the entry kept.
        e2e::wait_until(
            [&] {
                // While the dialog is torn down its entry goes first: not an empty entry.
                return !IsWindow(edit) || text_of(edit).empty() ||
                       error_line(dialog) == L"PIN must be exactly 6 numeric digits.";
            },
            30s);
        if (!IsWindow(edit)) return e2e::wait_until([&] { return !IsWindow(dialog); }, 10s) ? "closed" : "half closed";
        return "error=" + u8(error_line(dialog)) + " entry=" + u8(text_of(edit));
    }
    void cancel_pin() { click_text(window(PIN_TITLE), L"Cancel"); }
    void answer_prompt(const std::wstring& title, const std::optional<std::wstring>& answer) {
        HWND prompt = window(title);
        if (!answer) {
            click_text(prompt, L"Cancel");
            return;
        }
        SetWindowTextW(first_edit(prompt), answer->c_str());
        click_text(prompt, L"OK");
    }
    void confirm_message(const std::wstring& title) { press_ok(window(title)); }
    void note(const std::string& observation) { observations.push_back(observation); }

    std::vector<std::string> observations;
    std::string failure;

private:
    static std::wstring error_line(HWND dialog) {
        for (const wchar_t* text : {L"Incorrect PIN. Please try again.", L"PIN must be exactly 6 numeric digits."})
            if (find_by_text(dialog, text)) return text;
        return L"";
    }
    void run(const Script& script) {
        try {
            script(*this);
        } catch (const std::exception& e) {
            failure = e.what();
            close_questions();
        }
    }
    // Leaves no question open, so the window thread's action can end.
    void close_questions() {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!done_ && std::chrono::steady_clock::now() < end) {
            for (HWND hwnd = GetTopWindow(nullptr); hwnd; hwnd = GetWindow(hwnd, GW_HWNDNEXT)) {
                DWORD pid = 0;
                GetWindowThreadProcessId(hwnd, &pid);
                if (pid != GetCurrentProcessId() || !IsWindowVisible(hwnd) || !IsWindowEnabled(hwnd)) continue;
                if (text_of(hwnd) == L"Varto Firewall - Enterprise Defense") continue;
                PostMessageW(hwnd, WM_CLOSE, 0, 0);
            }
            Sleep(100);
        }
    }

    std::atomic<bool> done_{false};
    std::thread thread_;
};

class ModeAndPinWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        state_path_ = sandbox_.data_dir() + "-state.json";
        state_scope_ = std::make_unique<winsim::ScopedStatePath>(state_path_);
        firewall_ = std::make_unique<FirewallManager>(
            sandbox_.config(), FirewallFacilities{platform_.get().processes, platform_.get().system, file_system_,
                                                  platform_.get().process_table, platform_.get().firewall_policy,
                                                  platform_.get().protected_files});
        ui::AppServices services;
        services.apply_mode = [this](const std::string& mode) {
            applied.push_back(mode);
            firewall_->apply_mode(mode);
        };
        services.show_tray_tooltip = [this](const std::string& text) { tooltips.push_back(text); };
        app = std::make_unique<PelmorFirewallApp>(sandbox_.config(), services, built_assets_dir());
        // As the program's entry wires it: the workers' news reaches the window thread.
        firewall_->set_mode_listener([window = app.get()](const ModeApplication& outcome) {
            ui::post_to_ui([window, outcome] {
                window->mode_application_ended({outcome.mode, outcome.applied, outcome.reason});
            });
        });
        app->show_window_with_auth();
        ASSERT_TRUE(pump_until([&] { return IsWindowVisible(app->hwnd()) != FALSE; }, 5s));
    }
    void TearDown() override {
        app.reset();
        pump_pending();
        firewall_.reset();
        state_scope_.reset();
    }

    HWND content() { return GetDlgItem(app->hwnd(), ui::ID_CONTENT); }
    HWND slider_button(const std::string& mode) {
        auto it = app->mode_selector_view().slider_buttons().find(mode);
        return it == app->mode_selector_view().slider_buttons().end() ? nullptr : it->second->hwnd();
    }
    // Runs `action` on this (the window) thread while `script` answers its questions.
    void with_answers(const std::function<void()>& action, Answerer::Script script) {
        Answerer answerer(std::move(script));
        action();
        answerer.finish();
        EXPECT_EQ(answerer.failure, "");
        answers = answerer.observations;
    }
    void set_pin(const std::string& pin) {
        sandbox_.config().modify([&](ConfigMap& data) {
            data["app_password_enabled"] = true;
            data["app_password_hash"] = *ui::new_pin_record(pin);
        });
    }

    // The simulated firewall shows `mode`'s profile policy and its telling rules.
    bool firewall_in(const std::string& mode) {
        const nlohmann::json state = e2e::read_state(state_path_);
        std::vector<std::string> names;
        for (const auto& rule : state.value("rules", nlohmann::json::array())) names.push_back(rule.value("name", ""));
        const auto has = [&](std::string_view name) {
            return std::find(names.begin(), names.end(), std::string(name)) != names.end();
        };
        const bool ours = std::any_of(names.begin(), names.end(),
                                      [](const std::string& n) { return n.rfind(std::string(RULE_PREFIX), 0) == 0; });
        const bool blocks_out = mode == "sandbox" || mode == "preset";
        const std::string policy = blocks_out ? "blockinbound,blockoutbound" : "blockinbound,allowoutbound";
        if (!state.contains("policy") || state["policy"].value("public", "") != policy) return false;
        if (has(KILLSWITCH_OUT_RULE) != (mode == "sandbox")) return false;
        if (mode == "allow_all") return !ours;
        if (mode == "windows" || mode == "preset") return has(WIN_DNS_RULE);
        return !has(WIN_DNS_RULE);
    }
    bool wait_for_firewall(const std::string& mode) {
        return pump_until([&] { return firewall_in(mode); }, 60s);
    }
    void save_shot(const std::string& name) {
        pump_pending();
        UpdateWindow(app->hwnd());
        EXPECT_TRUE(save_window_bmp(app->hwnd(), built_assets_dir() + "\\..\\..\\" + name));
    }

    WindowSandbox sandbox_;
    Win32Platform platform_;
    files::NativeFileSystem file_system_;
    std::string state_path_;
    std::unique_ptr<winsim::ScopedStatePath> state_scope_;
    std::unique_ptr<FirewallManager> firewall_;
    std::unique_ptr<PelmorFirewallApp> app;
    // Turns the simulated firewall service off or on; netsh fails while it is off.
    void set_firewall_service(bool running) {
        firewall_->wait_for_workers();
        nlohmann::json state = e2e::read_state(state_path_);
        if (!state.is_object()) state = nlohmann::json::object();
        state["services"]["MpsSvc"] = running ? "running" : "stopped";
        ASSERT_TRUE(e2e::write_text(state_path_, state.dump()));
    }
    // The mode view's status badge shows `text`, waited for while the window works.
    bool badge_shows(const std::string& text) {
        return pump_until([&] { return find_by_text(content(), w(text)) != nullptr; }, 60s);
    }

    std::vector<std::string> applied;
    std::vector<std::string> answers;
    std::vector<std::string> tooltips;
};

TEST_F(ModeAndPinWindowTest, SliderSwitchesThroughTheModesAndTheFirewallFollows) {
    ASSERT_EQ(app->active_nav(), "program_control_main");
    struct Case {
        std::string mode, button, title, badge;
    };
    const Case cases[] = {
        {"sandbox", "Sandbox", "Sandbox (Killswitch)", "[ACTIVE: SANDBOX MODE]"},
        {"strict", "Strict", "Strict (Zero-Trust)", "[ACTIVE: STRICT MODE]"},
        {"preset", "Preset", "Preset Mode (Silent Whitelist)", "[ACTIVE: PRESET MODE]"},
        {"allow_all", "Allow All", "Allow All Mode (Unrestricted Access)", "[ACTIVE: ALLOW ALL MODE]"},
        {"windows", "Windows", "Windows Mode (OS Essentials Only)", "[ACTIVE: WINDOWS MODE]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_NE(slider_button(c.mode), nullptr);
        click(slider_button(c.mode));
        EXPECT_EQ(app->current_mode(), c.mode);
        EXPECT_EQ(sandbox_.config().get_mode(), c.mode);
        EXPECT_EQ(text_of(slider_button(c.mode)), w("[x]  " + c.button));
        EXPECT_TRUE(font_is_bold(slider_button(c.mode)));
        EXPECT_NE(find_by_text(content(), w(c.title)), nullptr);
        EXPECT_NE(find_by_text(content(), w(c.badge)), nullptr);
        int marked = 0;
        for (const auto& [mode, button] : app->mode_selector_view().slider_buttons())
            marked += text_of(button->hwnd()).rfind(L"[x]", 0) == 0;
        EXPECT_EQ(marked, 1);
        // The lock radios follow every selection; the lock's texts stay as drawn.
        HWND lock_on = find_by_text(content(), L"On");
        ASSERT_NE(lock_on, nullptr);
        EXPECT_EQ(SendMessageW(lock_on, BM_GETCHECK, 0, 0) == BST_CHECKED, c.mode == "sandbox");
        EXPECT_NE(find_by_text(content(), L"Automatic Internet lock is disabled."), nullptr);
        EXPECT_TRUE(wait_for_firewall(c.mode));
        if (c.mode == "sandbox") save_shot("mode_view_sandbox.bmp");
        if (c.mode == "windows") save_shot("mode_view_windows.bmp");
    }
    EXPECT_EQ(applied, (std::vector<std::string>{"sandbox", "strict", "preset", "allow_all", "windows"}));
}

// A mode the firewall did not take is not shown as active: the badge and the tray say
// so until an application succeeds, and the choice itself stays stored.
TEST_F(ModeAndPinWindowTest, AModeTheFirewallDidNotTakeIsReportedUntilOneIsTaken) {
    set_firewall_service(false);
    click(slider_button("sandbox"));
    // The service is stopped, so the first script, which switches the profiles on, fails.
    const std::string failure =
        "Mode SANDBOX not applied: Windows Firewall refused to switch its profiles on (no administrator rights, or "
        "its service is not running)";
    EXPECT_TRUE(badge_shows(failure));
    EXPECT_EQ(find_by_text(content(), L"[ACTIVE: SANDBOX MODE]"), nullptr);
    EXPECT_EQ(app->current_mode(), "sandbox");
    EXPECT_EQ(sandbox_.config().get_mode(), "sandbox");
    EXPECT_EQ(tooltips, std::vector<std::string>{"Varto Firewall - " + failure});
    save_shot("mode_view_not_applied.bmp");

    // Drawn anew, the view still tells.
    app->show_view("settings_ext");
    app->show_view("program_control_main");
    EXPECT_NE(find_by_text(content(), w(failure)), nullptr);

    set_firewall_service(true);
    click(slider_button("strict"));
    EXPECT_TRUE(badge_shows("[ACTIVE: STRICT MODE]"));
    EXPECT_TRUE(wait_for_firewall("strict"));
    EXPECT_EQ(find_by_text(content(), w(failure)), nullptr);
    EXPECT_EQ(tooltips, (std::vector<std::string>{"Varto Firewall - " + failure, "Varto Firewall - Enterprise Defense"}));
}

TEST_F(ModeAndPinWindowTest, LockRadiosEngageAndReleaseTheKillSwitch) {
    HWND on = find_by_text(content(), L"On");
    HWND off = find_by_text(content(), L"Off");
    ASSERT_TRUE(on && off);
    click(on);
    EXPECT_EQ(app->current_mode(), "sandbox");
    EXPECT_TRUE(app->auto_lock_active());
    EXPECT_TRUE(wait_for_firewall("sandbox"));
    // The lock texts stay as drawn; the radios follow at once.
    EXPECT_NE(find_by_text(content(), L"Automatic Internet lock is disabled."), nullptr);
    EXPECT_EQ(SendMessageW(on, BM_GETCHECK, 0, 0), BST_CHECKED);

    click(off);
    EXPECT_EQ(app->current_mode(), "windows");
    EXPECT_FALSE(app->auto_lock_active());
    EXPECT_EQ(SendMessageW(off, BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_TRUE(wait_for_firewall("windows"));
}

TEST_F(ModeAndPinWindowTest, SettingAPinInSettingsLocksTheWindow) {
    app->show_view("settings_ext");
    HWND status = find_by_text(content(), w(ui::pin_status(false).text));
    ASSERT_NE(status, nullptr);
    with_answers([&] { click_text(content(), L"Set / Change 6-Digit PIN"); },
                 [](Answerer& a) {
                     a.answer_prompt(L"Set 6-Digit PIN", L"482910");
                     a.answer_prompt(L"Confirm Password", L"482910");
                     a.confirm_message(L"PIN Configured");
                 });
    EXPECT_EQ(text_of(status), w(ui::pin_status(true).text));
    save_shot("settings_view.bmp");
    const ConfigMap data = sandbox_.config().snapshot();
    EXPECT_TRUE(ui::pin_lock_on(data));
    EXPECT_TRUE(ui::verify_pin_record(ui::stored_pin_record(data), "482910"));

    // Changing it now asks for the current PIN first; a wrong one changes nothing.
    const std::string record = ui::stored_pin_record(data);
    with_answers([&] { click_text(content(), L"Set / Change 6-Digit PIN"); },
                 [](Answerer& a) {
                     a.answer_prompt(L"Current Password", L"111111");
                     a.confirm_message(L"Wrong Password");
                 });
    EXPECT_EQ(ui::stored_pin_record(sandbox_.config().snapshot()), record);

    with_answers([&] { click_text(content(), L"Disable PIN Lock"); },
                 [](Answerer& a) {
                     a.answer_prompt(L"Password Required", L"482910");
                     a.confirm_message(L"Disabled");
                 });
    EXPECT_FALSE(ui::pin_lock_on(sandbox_.config().snapshot()));
    EXPECT_EQ(text_of(status), w(ui::pin_status(false).text));
}

TEST_F(ModeAndPinWindowTest, TraySwitchWithThePinLockOn) {
    set_pin("246802");
    app->hide_window();  // a switch from the tray usually finds the window hidden
    const std::string before = app->current_mode();

    // Cancel: nothing changes.
    with_answers([&] { app->switch_mode("allow_all"); },
                 [](Answerer& a) {
                     HWND dialog = a.window(PIN_TITLE);
                     a.note(find_by_text(dialog, L"Action: Switch Mode to ALLOW_ALL") ? "action shown" : "no action");
                     a.note(GetWindowLongW(dialog, GWL_EXSTYLE) & WS_EX_TOPMOST ? "on top" : "not on top");
                     a.cancel_pin();
                 });
    EXPECT_EQ(answers, (std::vector<std::string>{"action shown", "on top"}));
    EXPECT_EQ(app->current_mode(), before);
    EXPECT_TRUE(applied.empty());

    // Closing from the title bar is a cancel too.
    with_answers([&] { app->switch_mode("allow_all"); },
                 [](Answerer& a) { PostMessageW(a.window(PIN_TITLE), WM_CLOSE, 0, 0); });
    EXPECT_EQ(app->current_mode(), before);

    // Bad form, wrong PIN, then the right one.
    with_answers([&] { app->switch_mode("sandbox"); },
                 [](Answerer& a) {
                     HWND edit = first_edit(a.window(PIN_TITLE));
                     type_chars(edit, L"1234567a");
                     a.note("typed=" + u8(text_of(edit)));
                     a.note(a.enter_pin(L"12345", true));
                     a.note(a.enter_pin(L"999999"));
                     a.note(a.enter_pin(L"246802"));
                 });
    EXPECT_EQ(answers, (std::vector<std::string>{
                           "typed=123456",
                           "error=PIN must be exactly 6 numeric digits. entry=12345",
                           "error=Incorrect PIN. Please try again. entry=",
                           "closed",
                       }));
    EXPECT_EQ(app->current_mode(), "sandbox");
    EXPECT_EQ(applied, std::vector<std::string>{"sandbox"});
    EXPECT_TRUE(wait_for_firewall("sandbox"));

    // The mode in force asks for nothing.
    app->switch_mode("sandbox");
    EXPECT_EQ(applied, (std::vector<std::string>{"sandbox", "sandbox"}));
}

TEST_F(ModeAndPinWindowTest, PinDialogScreenshotOverTheMainWindow) {
    set_pin("135791");
    with_answers([&] { app->switch_mode("strict"); },
                 [this](Answerer& a) {
                     HWND dialog = a.window(PIN_TITLE);
                     RECT main_rect{}, dialog_rect{};
                     GetWindowRect(app->hwnd(), &main_rect);
                     GetWindowRect(dialog, &dialog_rect);
                     const int expected_left = std::max<int>(
                         0, main_rect.left + (main_rect.right - main_rect.left) / 2 - MulDiv(210, app->dpi(), 96));
                     a.note(dialog_rect.left == expected_left ? "centred" : "left at " + std::to_string(dialog_rect.left));
                     a.note(IsWindowEnabled(app->hwnd()) ? "main enabled" : "main disabled");
                     save_window_bmp(dialog, built_assets_dir() + "\\..\\..\\pin_dialog.bmp");
                     a.enter_pin(L"135791");
                 });
    EXPECT_EQ(answers, (std::vector<std::string>{"centred", "main disabled"}));
    EXPECT_TRUE(IsWindowEnabled(app->hwnd()));
    EXPECT_EQ(app->current_mode(), "strict");
}

// A minimised main window is parked off the screen: the dialog goes to the screen's
// centre, as for a hidden one, not to the corner where the clamp would put it.
TEST_F(ModeAndPinWindowTest, PinDialogOverAMinimisedOrHiddenWindowIsCentredOnTheScreen) {
    set_pin("135791");
    struct Case {
        const char* what;
        int show;
        const char* target;
    };
    for (const Case& c : {Case{"minimised", SW_MINIMIZE, "strict"}, Case{"hidden", SW_HIDE, "windows"}}) {
        SCOPED_TRACE(c.what);
        ShowWindow(app->hwnd(), c.show);
        ASSERT_TRUE(pump_until([&] { return c.show == SW_HIDE ? !IsWindowVisible(app->hwnd()) : IsIconic(app->hwnd()) != 0; },
                               5s));
        with_answers([&] { app->switch_mode(c.target); },
                     [this](Answerer& a) {
                         HWND dialog = a.window(PIN_TITLE);
                         RECT rect{};
                         GetWindowRect(dialog, &rect);
                         const int expected_left =
                             std::max(0, GetSystemMetrics(SM_CXSCREEN) / 2 - MulDiv(210, app->dpi(), 96));
                         const int expected_top =
                             std::max(0, GetSystemMetrics(SM_CYSCREEN) / 2 - MulDiv(125, app->dpi(), 96));
                         a.note(rect.left == expected_left && rect.top == expected_top
                                    ? "screen centre"
                                    : "at " + std::to_string(rect.left) + "," + std::to_string(rect.top));
                         a.enter_pin(L"135791");
                     });
        EXPECT_EQ(answers, std::vector<std::string>{"screen centre"});
        EXPECT_EQ(app->current_mode(), c.target);
        app->show_window_with_auth();
    }
}

// The uninstaller's question, answered by the real program.
class UninstallPinTest : public ::testing::Test {
protected:
    std::string exe() const { return e2e::build_root() + "\\src\\VartoFirewall.exe"; }
    void lock_with(const std::string& pin) {
        Win32Platform platform;
        ConfigManager config(platform.get());
        config.modify([&](ConfigMap& data) {
            data["app_password_enabled"] = true;
            data["app_password_hash"] = *ui::new_pin_record(pin);
        });
    }
    e2e::Sandbox sandbox_;
};

TEST_F(UninstallPinTest, ExitCodeFollowsTheAnswer) {
    {
        e2e::Program program(exe(), "--prompt-uninstall-pin");
        ASSERT_TRUE(program.started()) << program.error();
        EXPECT_EQ(program.wait(30s), std::optional<DWORD>(0)) << "no PIN set: yes at once";
        EXPECT_EQ(FindWindowW(nullptr, PIN_TITLE.c_str()), nullptr);
    }
    lock_with("314159");
    struct Case {
        std::vector<std::wstring> pins;  // tried in order; none left means Cancel
        bool cancel;
        DWORD code;
    };
    const Case cases[] = {
        {{L"314159"}, false, 0},
        {{L"000000", L"314159"}, false, 0},
        {{}, true, 1},
    };
    for (const Case& c : cases) {
        e2e::Program program(exe(), "--prompt-uninstall-pin");
        ASSERT_TRUE(program.started()) << program.error();
        HWND dialog = wait_for_window(PIN_TITLE, 30s);
        ASSERT_NE(dialog, nullptr);
        EXPECT_NE(find_by_text(dialog, L"Action: Uninstall Varto Firewall"), nullptr);
        EXPECT_NE(find_by_text(dialog, L"Verify & Authorize"), nullptr);
        for (const std::wstring& pin : c.pins) {
            SetWindowTextW(first_edit(dialog), pin.c_str());
            click_text(dialog, L"Verify & Authorize");
        }
        if (c.cancel) click_text(dialog, L"Cancel");
        EXPECT_EQ(program.wait(30s), std::optional<DWORD>(c.code));
    }
    // Nothing of the firewall was touched, and no watchdog was started.
    EXPECT_EQ(sandbox_.state().value("log", nlohmann::json::array()).size(), 0u);
}

}  // namespace
}  // namespace varto::window_test
