// The release setup under Wine, end to end: a silent install into Program Files, the
// installed program applying its mode against the stand-in tools, and the uninstaller
// asking for the PIN, ending the program and its watchdog in order and leaving the
// simulated firewall as Windows has it by default. The uninstaller runs the way NSIS
// runs it itself: a copy outside the install folder, told where that folder is.
#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/config/config_manager.h"
#include "core/firewall/rule_names.h"
#include "descriptor_facts.h"
#include "e2e_support.h"
#include "platform/files.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_text.h"
#include "ui/model/pin_lock.h"

namespace varto::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr char MAIN_EXE[] = "VartoFirewall.exe";
constexpr char WATCHDOG_EXE[] = "VartoFirewallWatchdog.exe";
constexpr wchar_t UNINSTALL_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VartoFirewall";
constexpr wchar_t RUN_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t RUN_VALUE[] = L"VartoFirewall";
constexpr char WINDOWS_DEFAULT_POLICY[] = "blockinbound,allowoutbound";
constexpr char BLOCK_BOTH_POLICY[] = "blockinbound,blockoutbound";
constexpr const char* PROFILES[] = {"domain", "private", "public"};
constexpr char PIN[] = "271828";
// The watchdog opens the running mutex this long after it starts; a program ended
// earlier is not watched. Slack on top for a loaded machine.
// What setup gives the install folder: Administrators own it; SYSTEM and Administrators
// have full control, Users read and run; nothing inherited from above.
constexpr char INSTALL_FOLDER_ACCESS[] = "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

// A folder every user may change, as one made under a user's own folder or on a
// second drive would be.
bool make_open_folder(const std::string& path) {
    std::error_code ignored;
    std::filesystem::create_directories(path_from_utf8(path).parent_path(), ignored);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;WD)", SDDL_REVISION_1, &descriptor,
                                                              nullptr))
        return false;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const bool made = CreateDirectoryW(win32::wide(path).c_str(), &attributes) != FALSE;
    LocalFree(descriptor);
    return made;
}

// Wine keeps a file's access list in an extended attribute of the Unix file; on a file
// system without them it keeps none and reports a default. Probed with a folder of
// known access.
bool access_lists_are_kept(const std::string& probe) {
    if (!make_open_folder(probe)) return false;
    const auto facts = test::descriptor_of(probe);
    return facts && std::any_of(facts->aces.begin(), facts->aces.end(),
                                [](const test::AceFacts& ace) { return ace.sid == "S-1-1-0" && ace.mask == 0x1f01ff; });
}

constexpr auto WATCHDOG_WATCHING_AFTER = 3000ms + 1500ms;

std::wstring w(std::string_view text) { return win32::wide(text); }

std::string install_dir() {
    wchar_t* folder = nullptr;
    std::string path = "C:\\Program Files";
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramFiles, 0, nullptr, &folder))) path = win32::narrow(folder);
    CoTaskMemFree(folder);
    return path + "\\Varto Firewall";
}

std::string shortcut_path() {
    wchar_t* folder = nullptr;
    std::string path;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_CommonPrograms, 0, nullptr, &folder))) path = win32::narrow(folder);
    CoTaskMemFree(folder);
    return path + "\\Varto Firewall.lnk";
}

std::optional<std::wstring> registry_text(HKEY root, const wchar_t* key, const wchar_t* value) {
    wchar_t buffer[1024];
    DWORD size = sizeof(buffer);
    if (RegGetValueW(root, key, value, RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, buffer, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(buffer);
}

std::optional<DWORD> registry_dword(HKEY root, const wchar_t* key, const wchar_t* value) {
    DWORD data = 0;
    DWORD size = sizeof(data);
    if (RegGetValueW(root, key, value, RRF_RT_REG_DWORD | RRF_SUBKEY_WOW6464KEY, nullptr, &data, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return data;
}

bool key_exists(HKEY root, const wchar_t* key) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(root, key, 0, KEY_READ | KEY_WOW64_64KEY, &handle) != ERROR_SUCCESS) return false;
    RegCloseKey(handle);
    return true;
}


bool policy_everywhere(const json& state, const std::string& policy) {
    if (!state.contains("policy") || !state["policy"].is_object()) return false;
    return std::all_of(std::begin(PROFILES), std::end(PROFILES),
                       [&](const char* profile) { return state["policy"].value(profile, "") == policy; });
}

// The file's COFF header still counts symbols: not stripped. (A stripped file may still
// point at a string table, for section names longer than eight characters.)
bool has_symbol_table(const std::string& exe) {
    const std::string bytes = read_text(exe);
    if (bytes.size() < 0x40) return true;
    const auto pe = *reinterpret_cast<const std::uint32_t*>(bytes.data() + 0x3C);
    if (bytes.size() < pe + 4 + sizeof(IMAGE_FILE_HEADER)) return true;
    const auto* header = reinterpret_cast<const IMAGE_FILE_HEADER*>(bytes.data() + pe + 4);
    return header->NumberOfSymbols != 0;
}

// Every file of a folder with its bytes.
std::map<std::string, std::string> folder_bytes(const std::string& folder) {
    std::map<std::string, std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(path_from_utf8(folder), error))
        if (entry.is_regular_file()) files[win32::narrow(entry.path().filename().wstring())] =
                                         read_text(win32::narrow(entry.path().wstring()));
    return files;
}

// A visible PIN window of any of our processes; null when none shows.
HWND visible_pin_window() {
    HWND hwnd = FindWindowW(nullptr, w(ui::PIN_DIALOG_TITLE).c_str());
    return hwnd && IsWindowVisible(hwnd) ? hwnd : nullptr;
}

HWND child_with_text(HWND root, const std::wstring& text) {
    struct Search {
        const std::wstring* text;
        HWND found;
    } search{&text, nullptr};
    EnumChildWindows(
        root,
        [](HWND child, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            wchar_t buffer[256] = L"";
            GetWindowTextW(child, buffer, 256);
            if (*s->text != buffer) return TRUE;
            s->found = child;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND first_edit(HWND root) {
    HWND found = nullptr;
    EnumChildWindows(
        root,
        [](HWND child, LPARAM data) -> BOOL {
            wchar_t name[32] = L"";
            GetClassNameW(child, name, 32);
            if (std::wstring(name) != L"Edit") return TRUE;
            *reinterpret_cast<HWND*>(data) = child;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// The wizard's window: its caption may end in a blank.
HWND visible_window_titled(const std::wstring& title) {
    struct Search {
        const std::wstring* title;
        HWND found;
    } search{&title, nullptr};
    EnumWindows(
        [](HWND hwnd, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            wchar_t text[256] = L"";
            GetWindowTextW(hwnd, text, 256);
            std::wstring shown = text;
            while (!shown.empty() && shown.back() == L' ') shown.pop_back();
            if (!IsWindowVisible(hwnd) || shown != *s->title) return TRUE;
            s->found = hwnd;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// For a failure message: what shows instead of the window looked for.
std::string visible_window_titles() {
    std::string titles;
    EnumWindows(
        [](HWND hwnd, LPARAM data) -> BOOL {
            wchar_t title[256] = L"";
            if (IsWindowVisible(hwnd) && GetWindowTextW(hwnd, title, 256) > 0)
                *reinterpret_cast<std::string*>(data) += "[" + win32::narrow(title) + "] ";
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&titles));
    return titles;
}

// A control of the wizard's current page, once it shows and can be used; null when
// none does within a minute.
HWND usable_now(HWND window, const std::wstring& text) {
    HWND found = child_with_text(window, text);
    return found && IsWindowVisible(found) && IsWindowEnabled(found) ? found : nullptr;
}

// A button of the setup's pages can be enabled for a moment and disabled again while a
// page is built: what was seen usable is returned, not looked at a second time.
HWND usable_control(HWND window, const std::wstring& text) {
    HWND found = nullptr;
    wait_until([&] { return (found = usable_now(window, text)) != nullptr; }, 60s);
    return found;
}

// Presses the button whenever it is usable until `done` holds: a press that lands while
// the page is still being built is lost.
bool press_until(HWND window, const std::wstring& text, const std::function<bool()>& done) {
    return wait_until(
        [&] {
            if (done()) return true;
            if (HWND button = usable_now(window, text)) SendMessageW(button, BM_CLICK, 0, 0);
            return false;
        },
        60s, 200ms);
}

// The reason line a PIN window shows ("Action: ..."); empty when it has none.
std::wstring pin_reason(HWND dialog) {
    for (const wchar_t* reason : {L"Action: Uninstall Varto Firewall", L"Action: Exit Varto Firewall"})
        if (child_with_text(dialog, reason)) return reason;
    return L"";
}

class InstallerE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(file_exists(setup_exe())) << setup_exe() << " is missing: run scripts/build-installer";
        end_our_programs();
        remove_installation();
        ASSERT_FALSE(file_exists(installed(MAIN_EXE))) << "an earlier installation could not be removed";
    }
    void TearDown() override {
        EXPECT_TRUE(end_our_programs()) << "programs left running after the test";
        remove_installation();
    }

    static std::string setup_exe() { return build_root() + "\\VartoFirewall_Setup.exe"; }
    static std::string installed(const std::string& name) { return install_dir() + "\\" + name; }
    std::string config_file() const { return sandbox_.data_dir() + "\\" + std::string(CONFIG_FILE_NAME); }

    // Watchdogs first, so that none of them restarts a program killed here.
    static bool end_our_programs() {
        return wait_until(
            [] {
                for (const char* exe : {WATCHDOG_EXE, MAIN_EXE})
                    for (DWORD id : process_ids(exe))
                        if (auto process = Program::attach(id)) process->kill();
                return process_ids(WATCHDOG_EXE).empty() && process_ids(MAIN_EXE).empty();
            },
            30s);
    }

    // What a failed run may have left; none of it belongs to other tests.
    static void remove_installation() {
        std::error_code ignored;
        std::filesystem::remove_all(path_from_utf8(install_dir()), ignored);
        std::filesystem::remove(path_from_utf8(shortcut_path()), ignored);
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, UNINSTALL_KEY, KEY_WOW64_64KEY, 0);
        RegDeleteKeyValueW(HKEY_CURRENT_USER, RUN_KEY, RUN_VALUE);
    }

    static std::optional<DWORD> run_setup(const std::string& arguments) {
        Program setup(setup_exe(), arguments);
        if (!setup.started()) return std::nullopt;
        return setup.wait(240s);
    }

    // The uninstaller copied out of the install folder, as it copies itself.
    std::unique_ptr<Program> start_uninstaller() {
        const std::string copy = sandbox_.at("uninstall-copy.exe");
        if (!copy_file(installed("uninstall.exe"), copy)) return nullptr;
        return std::make_unique<Program>(copy, "/S _?=" + install_dir());
    }

    // Written through the program's own store, so its seal verifies when it loads.
    void configure(const std::string& mode, bool locked) {
        Win32Platform platform;
        ConfigManager config(platform.get());
        ASSERT_TRUE(config.modify([&](ConfigMap& data) {
            data["mode"] = mode;
            if (!locked) return;
            data["app_password_enabled"] = true;
            data["app_password_hash"] = *ui::new_pin_record(PIN);
        }));
    }

    // The installed program, started once the leftovers of an earlier sandbox run are in
    // place; returns when its mode is applied and its watchdog watches.
    std::unique_ptr<Program> start_installed_program_in_sandbox_mode(bool locked) {
        seed_leftovers();
        configure("sandbox", locked);
        auto program = std::make_unique<Program>(installed(MAIN_EXE), "");
        EXPECT_TRUE(program->started()) << program->error();
        EXPECT_TRUE(wait_until([&] { return sandbox_mode_applied(); }, 90s)) << sandbox_.state().dump(1);
        // Kept for the whole test: an attached program is killed when let go.
        EXPECT_TRUE(wait_until(
            [&] {
                const auto ids = process_ids(WATCHDOG_EXE);
                if (ids.size() == 1 && !watchdog_) watchdog_ = Program::attach(ids.front());
                return watchdog_ && watchdog_->age() >= WATCHDOG_WATCHING_AFTER;
            },
            60s))
            << "the installed program started no watchdog";
        return program;
    }

    // Kill switch on and a rule of each of our prefixes from an earlier run, beside a
    // rule of somebody else that must survive everything.
    void seed_leftovers() {
        ASSERT_TRUE(sandbox_.write_state(state_with(BLOCK_BOTH_POLICY,
                                                    {rule(std::string(KILLSWITCH_OUT_RULE), "out", "block"),
                                                     rule("VartoFirewall_Block_old_1234", "out", "block"),
                                                     rule("PelmorFirewall_Block_older_99", "in", "block"),
                                                     rule("Keep me", "out", "block")})));
    }

    // Both directions blocked and both kill-switch rules in place.
    bool sandbox_mode_applied() const {
        const json state = sandbox_.state();
        const auto names = sorted_rule_names(state);
        const auto has = [&](std::string_view name) {
            return std::find(names.begin(), names.end(), std::string(name)) != names.end();
        };
        return policy_everywhere(state, BLOCK_BOTH_POLICY) && has(KILLSWITCH_IN_RULE) && has(KILLSWITCH_OUT_RULE);
    }

    bool windows_defaults_without_our_rules() const {
        const json state = sandbox_.state();
        return policy_everywhere(state, WINDOWS_DEFAULT_POLICY) &&
               sorted_rule_names(state) == std::vector<std::string>{"Keep me"};
    }

    void expect_installed() const {
        for (const char* file : {MAIN_EXE, WATCHDOG_EXE, "uninstall.exe", "assets\\logo.png", "assets\\app_icon.ico",
                                 "assets\\widget_logo.png"})
            EXPECT_TRUE(file_exists(installed(file))) << file;
        EXPECT_TRUE(file_exists(shortcut_path())) << shortcut_path();
        EXPECT_TRUE(key_exists(HKEY_LOCAL_MACHINE, UNINSTALL_KEY));
    }

    void expect_removed() {
        EXPECT_FALSE(std::filesystem::exists(path_from_utf8(install_dir()))) << install_dir();
        EXPECT_FALSE(file_exists(shortcut_path()));
        EXPECT_FALSE(key_exists(HKEY_LOCAL_MACHINE, UNINSTALL_KEY));
        EXPECT_EQ(registry_text(HKEY_CURRENT_USER, RUN_KEY, RUN_VALUE), std::nullopt);
        EXPECT_EQ(process_ids(MAIN_EXE), std::vector<DWORD>{});
        EXPECT_EQ(process_ids(WATCHDOG_EXE), std::vector<DWORD>{});
        if (watchdog_) {
            EXPECT_EQ(watchdog_->wait(1s), std::optional<DWORD>(0)) << "the watchdog must end by itself";
        }
        EXPECT_TRUE(windows_defaults_without_our_rules()) << sandbox_.state().dump(1);
        EXPECT_TRUE(file_exists(config_file())) << "a silent uninstall keeps the settings";
    }

    Sandbox sandbox_;
    std::unique_ptr<Program> watchdog_;
};

TEST_F(InstallerE2E, SilentInstallPlacesFilesShortcutEntryAndStartUpValue) {
    ASSERT_EQ(run_setup("/S"), std::optional<DWORD>(0));
    expect_installed();

    const std::wstring main_exe = w(installed(MAIN_EXE));
    EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, UNINSTALL_KEY, L"DisplayName"), L"Varto Firewall");
    EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, UNINSTALL_KEY, L"Publisher"), L"Varto Firewall");
    EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, UNINSTALL_KEY, L"DisplayVersion"), w(APP_VERSION));
    EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, UNINSTALL_KEY, L"DisplayIcon"), main_exe + L",0");
    EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, UNINSTALL_KEY, L"UninstallString"),
              L"\"" + w(installed("uninstall.exe")) + L"\"");
    EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, UNINSTALL_KEY, L"InstallLocation"), w(install_dir()));
    // In KiB: both programs and the assets, more than the main program alone.
    const auto size = registry_dword(HKEY_LOCAL_MACHINE, UNINSTALL_KEY, L"EstimatedSize");
    ASSERT_TRUE(size.has_value());
    EXPECT_GT(*size * 1024ull, read_text(installed(MAIN_EXE)).size());
    // The program's own start-up command line.
    EXPECT_EQ(registry_text(HKEY_CURRENT_USER, RUN_KEY, RUN_VALUE), L"\"" + main_exe + L"\" --startup");

    for (const char* exe : {MAIN_EXE, WATCHDOG_EXE}) EXPECT_FALSE(has_symbol_table(installed(exe))) << exe;
    EXPECT_TRUE(has_symbol_table(build_root() + "\\src\\" + MAIN_EXE)) << "the check itself must see symbols";

    // The elevated program starts its watchdog and reads its assets from here: only
    // administrators may change the folder (Wine stores the access list, it does not
    // enforce it, so what was set is read back).
    if (!access_lists_are_kept(sandbox_.at("acl-probe")))
        GTEST_SKIP() << "this file system keeps no access lists under Wine";
    const auto folder_access = test::descriptor_of(install_dir());
    ASSERT_TRUE(folder_access);
    EXPECT_EQ(*folder_access, *test::descriptor_from_sddl(INSTALL_FOLDER_ACCESS));
}

// A folder chosen with /D= that every user could change is taken over: the files the
// elevated program starts are never left writable to ordinary programs.
TEST_F(InstallerE2E, AnInstallFolderOrdinaryUsersCouldWriteIsRestrictedToAdministrators) {
    if (!access_lists_are_kept(sandbox_.at("acl-probe")))
        GTEST_SKIP() << "this file system keeps no access lists under Wine";
    const std::string chosen = sandbox_.at("Open Tools\\Varto");
    ASSERT_TRUE(make_open_folder(chosen));
    ASSERT_TRUE(make_open_folder(chosen + "\\assets"));
    ASSERT_NE(test::descriptor_of(chosen), test::descriptor_from_sddl(INSTALL_FOLDER_ACCESS));

    ASSERT_EQ(run_setup("/S /D=" + chosen), std::optional<DWORD>(0));

    ASSERT_TRUE(file_exists(chosen + "\\" + WATCHDOG_EXE));
    EXPECT_EQ(test::descriptor_of(chosen), test::descriptor_from_sddl(INSTALL_FOLDER_ACCESS));
    // What was inside already takes the folder's access too, nothing of its own.
    const auto inner = test::descriptor_of(chosen + "\\assets");
    ASSERT_TRUE(inner);
    ASSERT_FALSE(inner->aces.empty());
    for (const auto& ace : inner->aces) {
        const bool administrative = ace.sid == "S-1-5-18" || ace.sid == "S-1-5-32-544";
        const bool users_read_and_run = ace.sid == "S-1-5-32-545" && ace.mask == 0x1200a9;
        EXPECT_TRUE(administrative || users_read_and_run) << *inner;
    }
}

// With the program running, the uninstaller ends it and its watchdog; with it not
// running, the firewall still holds what an earlier run left, and only the
// uninstaller's own restore can clear it.
TEST_F(InstallerE2E, SilentUninstallLeavesWindowsDefaultsNoRuleOfOursAndKeepsTheSettings) {
    for (const bool running : {true, false}) {
        SCOPED_TRACE(running ? "program running" : "program not running");
        ASSERT_EQ(run_setup("/S"), std::optional<DWORD>(0));
        watchdog_.reset();
        std::unique_ptr<Program> program;
        if (running) {
            program = start_installed_program_in_sandbox_mode(false);
        } else {
            configure("sandbox", false);
            seed_leftovers();
        }
        ASSERT_FALSE(windows_defaults_without_our_rules());

        const auto uninstaller = start_uninstaller();
        ASSERT_TRUE(uninstaller && uninstaller->started()) << (uninstaller ? uninstaller->error() : std::string());
        EXPECT_EQ(uninstaller->wait(240s), std::optional<DWORD>(0));
        expect_removed();
        if (program) {
            EXPECT_EQ(program->wait(1s), std::optional<DWORD>(0)) << "ended in order, not killed";
        }
    }
}

TEST_F(InstallerE2E, UninstallAsksForThePinCancelRemovesNothingTheRightPinRemovesAll) {
    ASSERT_EQ(run_setup("/S"), std::optional<DWORD>(0));
    const auto program = start_installed_program_in_sandbox_mode(true);

    {
        const auto uninstaller = start_uninstaller();
        ASSERT_TRUE(uninstaller && uninstaller->started()) << (uninstaller ? uninstaller->error() : std::string());
        HWND dialog = nullptr;
        ASSERT_TRUE(wait_until([&] { return (dialog = visible_pin_window()) != nullptr; }, 60s))
            << "a silent uninstall must still ask for the PIN";
        EXPECT_EQ(pin_reason(dialog), L"Action: Uninstall Varto Firewall");
        SendMessageW(child_with_text(dialog, L"Cancel"), BM_CLICK, 0, 0);
        EXPECT_NE(uninstaller->wait(60s).value_or(0), 0u) << "a cancelled PIN must stop the uninstall";
    }
    expect_installed();
    EXPECT_NE(registry_text(HKEY_CURRENT_USER, RUN_KEY, RUN_VALUE), std::nullopt);
    EXPECT_EQ(WaitForSingleObject(program->handle(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the program must run on";
    EXPECT_TRUE(sandbox_mode_applied()) << sandbox_.state().dump(1);

    // The right PIN for the uninstaller, then again for the program's own Exit gate.
    const auto uninstaller = start_uninstaller();
    ASSERT_TRUE(uninstaller && uninstaller->started()) << (uninstaller ? uninstaller->error() : std::string());
    std::vector<std::wstring> answered;
    const bool ended = wait_until(
        [&] {
            if (HWND dialog = visible_pin_window()) {
                const std::wstring reason = pin_reason(dialog);
                if (answered.empty() || answered.back() != reason) answered.push_back(reason);
                SetWindowTextW(first_edit(dialog), w(PIN).c_str());
                for (const auto button : {ui::STANDALONE_VERIFY_BUTTON_TEXT, ui::VERIFY_BUTTON_TEXT})
                    if (HWND verify = child_with_text(dialog, w(button))) SendMessageW(verify, BM_CLICK, 0, 0);
            }
            return WaitForSingleObject(uninstaller->handle(), 0) == WAIT_OBJECT_0;
        },
        240s, 200ms);
    ASSERT_TRUE(ended);
    EXPECT_EQ(uninstaller->wait(0s), std::optional<DWORD>(0));
    EXPECT_EQ(answered, (std::vector<std::wstring>{L"Action: Uninstall Varto Firewall", L"Action: Exit Varto Firewall"}));
    expect_removed();
    EXPECT_EQ(program->wait(1s), std::optional<DWORD>(0)) << "ended in order, not killed";
}

// The setup's own pages, driven as a user would: the start-up question is asked, ticked
// by default, and a "no" leaves no start-up value behind.
TEST_F(InstallerE2E, InteractiveInstallAsksAboutStartingWithWindowsAndHonoursNo) {
    Program setup(setup_exe(), "");
    ASSERT_TRUE(setup.started()) << setup.error();
    HWND window = nullptr;
    ASSERT_TRUE(wait_until([&] { return (window = visible_window_titled(L"Varto Firewall Setup")) != nullptr; }, 60s))
        << "windows shown: " << visible_window_titles();
    const auto control = [&](const std::wstring& text) { return usable_control(window, text); };

    HWND next = control(L"&Next >");
    ASSERT_NE(next, nullptr);
    SendMessageW(next, BM_CLICK, 0, 0);
    HWND start_with_windows = control(L"&Start Varto Firewall with Windows");
    ASSERT_NE(start_with_windows, nullptr) << "no start-up question";
    EXPECT_EQ(SendMessageW(start_with_windows, BM_GETCHECK, 0, 0), BST_CHECKED);
    SendMessageW(start_with_windows, BM_CLICK, 0, 0);
    HWND install = control(L"&Install");
    ASSERT_NE(install, nullptr);
    SendMessageW(install, BM_CLICK, 0, 0);
    ASSERT_TRUE(press_until(window, L"&Finish", [&] { return setup.wait(0s).has_value(); }))
        << "the setup did not end on \"&Finish\"";
    EXPECT_EQ(setup.wait(0s), std::optional<DWORD>(0));

    expect_installed();
    EXPECT_EQ(registry_text(HKEY_CURRENT_USER, RUN_KEY, RUN_VALUE), std::nullopt);
}

// Asked, the uninstaller removes the settings too; only a "no" to keeping them does.
TEST_F(InstallerE2E, InteractiveUninstallRemovesTheSettingsWhenTheUserSaysSo) {
    ASSERT_EQ(run_setup("/S"), std::optional<DWORD>(0));
    configure("windows", false);
    ASSERT_TRUE(file_exists(config_file()));
    const std::string copy = sandbox_.at("uninstall-copy.exe");
    ASSERT_TRUE(copy_file(installed("uninstall.exe"), copy));
    Program uninstaller(copy, "_?=" + install_dir());
    ASSERT_TRUE(uninstaller.started()) << uninstaller.error();
    HWND window = nullptr;
    ASSERT_TRUE(wait_until([&] { return (window = visible_window_titled(L"Varto Firewall Uninstall")) != nullptr; }, 60s))
        << "windows shown: " << visible_window_titles();

    HWND uninstall = usable_control(window, L"&Uninstall");
    ASSERT_NE(uninstall, nullptr);
    SendMessageW(uninstall, BM_CLICK, 0, 0);
    // The keep-settings question: a message box of its own, answered "No".
    HWND question = nullptr;
    ASSERT_TRUE(wait_until(
        [&] {
            for (HWND box = FindWindowExW(nullptr, nullptr, L"#32770", nullptr); box;
                 box = FindWindowExW(nullptr, box, L"#32770", nullptr))
                if (box != window && IsWindowVisible(box) && child_with_text(box, L"&No")) question = box;
            return question != nullptr;
        },
        120s))
        << "the uninstaller did not ask whether to keep the settings";
    SendMessageW(question, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED), 0);
    HWND close = usable_control(window, L"&Close");
    ASSERT_NE(close, nullptr);
    SendMessageW(close, BM_CLICK, 0, 0);
    EXPECT_EQ(uninstaller.wait(60s), std::optional<DWORD>(0));

    EXPECT_FALSE(std::filesystem::exists(path_from_utf8(install_dir())));
    EXPECT_FALSE(std::filesystem::exists(path_from_utf8(sandbox_.data_dir()))) << "asked to, the settings go too";
}

TEST_F(InstallerE2E, InstallOverARunningInstallationEndsItAndKeepsTheDataByteForByte) {
    ASSERT_EQ(run_setup("/S"), std::optional<DWORD>(0));
    const auto program = start_installed_program_in_sandbox_mode(false);
    // The user turned start-up off in the program since; an upgrade must not ask again
    // or turn it back on. An old asset must be replaced.
    ASSERT_EQ(RegDeleteKeyValueW(HKEY_CURRENT_USER, RUN_KEY, RUN_VALUE), ERROR_SUCCESS);
    const std::string shipped_logo = read_text(installed("assets\\logo.png"));
    ASSERT_TRUE(write_text(installed("assets\\logo.png"), "old"));
    const auto data_before = folder_bytes(sandbox_.data_dir());
    ASSERT_TRUE(data_before.count(std::string(CONFIG_FILE_NAME))) << "the program wrote no configuration";

    ASSERT_EQ(run_setup("/S"), std::optional<DWORD>(0));
    EXPECT_EQ(program->wait(1s), std::optional<DWORD>(0)) << "the running program must have ended in order first";
    EXPECT_TRUE(wait_until([] { return process_ids(WATCHDOG_EXE).empty(); }, 30s));
    EXPECT_EQ(process_ids(MAIN_EXE), std::vector<DWORD>{}) << "an orderly end must not be restarted";
    EXPECT_TRUE(windows_defaults_without_our_rules()) << sandbox_.state().dump(1);

    expect_installed();
    EXPECT_EQ(read_text(installed("assets\\logo.png")), shipped_logo);
    EXPECT_EQ(registry_text(HKEY_CURRENT_USER, RUN_KEY, RUN_VALUE), std::nullopt);
    // Every file stays; all but the diagnostics logs, which the orderly end may extend,
    // byte for byte.
    const auto data_after = folder_bytes(sandbox_.data_dir());
    for (const auto& [name, bytes] : data_before) {
        ASSERT_EQ(data_after.count(name), 1u) << name << " is gone after the upgrade";
        if (!name.ends_with(".log")) {
            EXPECT_EQ(data_after.at(name), bytes) << name;
        }
    }
}

}  // namespace
}  // namespace varto::e2e
