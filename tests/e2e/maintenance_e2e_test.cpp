// The maintenance Quick Tasks and the update flow of the real main program under Wine
// (the test build VartoFirewallSimNet.exe, which speaks to an update server inside this
// test named by WINSIM_UPDATE_SERVER), driven from outside as a user would: Quick Tasks
// and buttons are clicked, message boxes answered, the simulated firewall, the registry
// and the download folder read.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/text.h"
#include "e2e_support.h"
#include "other_process_windows.h"
#include "local_http_server.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_protected_files.h"
#include "platform/win32/win32_text.h"
#include "window_test_support.h"

namespace varto::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::LocalHttpServer;
using test::reply;
using test::Route;
using window_test::descendants;
using window_test::find_by_text;
using window_test::post_click;

const std::wstring RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// The version the test build reports, which the message box and the dialog show after a "v"; it
// has to change together with the program's version.
const std::string APP_VERSION_TEXT = "2.4.0-Enterprise";

// The first static text under `root` that begins with `prefix`.
std::string static_starting_with(HWND root, const std::wstring& prefix) {
    // Gives an empty string when no such text exists, so a caller can poll it until the text
    // appears or print it as a failure message.
    for (HWND child : descendants(root)) {
        const std::wstring text = window_test::text_of(child);
        if (window_test::class_of(child) == L"Static" && text.rfind(prefix, 0) == 0) return win32::narrow(text);
    }
    return {};
}

// The text length of an edit control in another process (WM_GETTEXTLENGTH is marshalled,
// GetWindowText across processes is not).
std::size_t edit_length(HWND edit) {
    DWORD_PTR length = 0;
    // The timeout keeps a hung program from blocking the test. A window that does not answer
    // within five seconds gives 0, the same as an empty control.
    if (!SendMessageTimeoutW(edit, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length)) return 0;
    return length;
}

std::optional<std::wstring> run_value() {
    wchar_t data[1024];
    DWORD size = sizeof(data);
    // The size is in bytes, not characters. RegGetValueW terminates the string itself; a missing
    // value, another type or a text too long for the buffer all give nullopt.
    if (RegGetValueW(HKEY_CURRENT_USER, RUN_KEY.c_str(), L"VartoFirewall", RRF_RT_REG_SZ, nullptr, data, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(data);
}

std::string release_json(const std::string& tag, const std::string& download_url) {
    // The asset's size of 1 is not the size of what the server sends: the total shown during a
    // download comes from the response's Content-Length.
    json release = {{"tag_name", tag}, {"html_url", "https://127.0.0.1/releases/" + tag}, {"body", "Faster rules."}};
    release["assets"] = json::array({{{"name", "VartoFirewall_Setup.exe"},
                                      {"browser_download_url", download_url},
                                      {"size", 1}}});
    return release.dump();
}

// Each test starts the test build itself, after SetUp has prepared what the program reads at its
// start: the server's address in the environment, the simulated firewall state and the stored
// configuration. TearDown undoes what would outlast the test, namely running programs, the
// environment variable and the Run value.
class MaintenanceE2E : public ::testing::Test {
protected:
    SimNetRuns sim_;
    void SetUp() override {
        ASSERT_TRUE(server_.listening());
        const std::string problem = sim_.prepare(FirewallCom::Off);
        ASSERT_TRUE(problem.empty()) << problem;
        // The startup test expects its first toggle to enable and its second to disable, which
        // holds only when no value is left from an earlier run.
        RegDeleteKeyValueW(HKEY_CURRENT_USER, RUN_KEY.c_str(), L"VartoFirewall");
        // Set in the test's own environment, which a program started later inherits. The port is
        // known only once the server listens, so the address cannot be a constant.
        SetEnvironmentVariableW(L"WINSIM_UPDATE_SERVER", win32::wide("127.0.0.1:" + std::to_string(server_.port())).c_str());
        ASSERT_TRUE(sandbox_.write_state(json{{"sockets", json::array()}}));
        Win32Platform platform;
        ConfigManager config(platform.get());
        ASSERT_TRUE(config.modify([](ConfigMap& data) {
            data["mode"] = "preset";
            // With this off, closing the window quits the program instead of hiding it.
            data["minimize_to_tray"] = false;
            data["widget_position"] = {{"visible", false}};
        }));
    }
    void TearDown() override {
        // A test that stopped halfway may leave a response held open; it is let go before the
        // programs are ended.
        server_.release_stalled();
        EXPECT_TRUE(sim_.end_all()) << "the test build was left running";
        SetEnvironmentVariableW(L"WINSIM_UPDATE_SERVER", nullptr);
        RegDeleteKeyValueW(HKEY_CURRENT_USER, RUN_KEY.c_str(), L"VartoFirewall");
    }


    HWND start_main(Program& program) {
        HWND main = nullptr;
        EXPECT_TRUE(program.started()) << program.error();
        // An EXPECT because the function returns a value, where ASSERT cannot be used. On a
        // timeout the result is null, and each test must check it before going on.
        EXPECT_TRUE(wait_until([&] { return (main = top_window(program.id(), MAIN_TITLE)) != nullptr; }, 60s));
        return main;
    }
    void click_text(HWND root, const std::wstring& text) {
        HWND button = find_by_text(root, text);
        // A failed ASSERT leaves only this helper, not the test; the missing click then shows up
        // again in whatever the test waits for next.
        ASSERT_NE(button, nullptr) << win32::narrow(text);
        post_click(button);
    }
    // Waits for the box titled "Varto Firewall", gives its text and presses `button`.
    std::string answer_box(DWORD pid, int button = IDOK) {
        HWND box = nullptr;
        if (!wait_until([&] { return (box = top_window(pid, L"Varto Firewall")) != nullptr; }, 30s)) return "<none>";
        std::string text;
        for (HWND child : descendants(box))
            if (window_test::class_of(child) == L"Static" && !window_test::text_of(child).empty())
                text = win32::narrow(window_test::text_of(child));
        // A message box ends on the command of one of its buttons. The text was read before this,
        // since the controls go with the box.
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
        // Without this wait the next call could find the box just answered and read its text a
        // second time.
        wait_until([&] { return !IsWindow(box); }, 10s);
        return text;
    }
    static std::string installer_path() {
        Win32ProtectedFiles files;
        const FolderResult folder = files.own_folder("Update");
        return folder.path ? *folder.path + "\\VartoFirewall_Setup.exe" : std::string("<no folder>");
    }

    Sandbox sandbox_;
    LocalHttpServer server_{100};
};

// Puts the three profiles into one string in a fixed order, so a single comparison covers them
// all. A profile that is missing or not a string becomes "?" instead of throwing: with only domain
// set to "blockinbound,allowoutbound" the result is "blockinbound,allowoutbound;?;?;".
std::string all_policies(const json& state) {
    std::string text;
    const json policy = state.contains("policy") ? state["policy"] : json();
    for (const char* profile : {"domain", "private", "public"}) {
        const bool known = policy.is_object() && policy.contains(profile) && policy[profile].is_string();
        text += (known ? policy[profile].get<std::string>() : std::string("?")) + ";";
    }
    return text;
}

TEST_F(MaintenanceE2E, ResetClearLogsAndStartupToggle) {
    Program program(sim_exe(), "");
    HWND main = start_main(program);
    ASSERT_NE(main, nullptr);
    // The stored mode blocks everything and adds its rules.
    ASSERT_TRUE(wait_until([&] { return all_policies(sandbox_.state()).find("blockoutbound") != std::string::npos; },
                           60s))
        << sandbox_.state().dump(1);

    // The wait above has seen a blocking policy, so the defaults found after the reset are the
    // reset's work and not the starting state.
    click_text(main, L"Reset Firewall Rules");
    EXPECT_EQ(answer_box(program.id(), IDYES), "Restore Windows Firewall to standard defaults and remove Pelmor Firewall rules?");
    EXPECT_EQ(answer_box(program.id()), "Windows Firewall restored to defaults.");
    // Read only after the closing box, which the program shows when the reset is done.
    const json state = sandbox_.state();
    EXPECT_EQ(all_policies(state), "blockinbound,allowoutbound;blockinbound,allowoutbound;blockinbound,allowoutbound;")
        << state.dump(1);
    for (const json& rule : state.value("rules", json::array()))
        EXPECT_NE(rule.value("name", "").rfind("PelmorFirewall", 0), 0u) << rule.dump();

    // With the alerts view shown, its text goes too.
    click_text(main, L"Alerts & Logs");
    HWND log = nullptr;
    // Waits for an edit control that already holds text; clearing an empty one would prove
    // nothing.
    ASSERT_TRUE(wait_until(
        [&] {
            for (HWND child : descendants(main))
                if (window_test::class_of(child) == L"Edit" && edit_length(child) > 0) log = child;
            return log != nullptr;
        },
        30s));
    click_text(main, L"Clear Local Logs");
    EXPECT_EQ(answer_box(program.id()), "Local logs purged.");
    EXPECT_EQ(edit_length(log), 0u);

    click_text(main, L"Toggle Windows Startup");
    EXPECT_EQ(answer_box(program.id()), "Windows Startup enabled.");
    const auto value = run_value();
    ASSERT_TRUE(value);
    // The registered command must carry the switch that tells the program it was started with
    // Windows.
    EXPECT_NE(value->find(L"--startup"), std::wstring::npos) << win32::narrow(*value);
    click_text(main, L"Toggle Windows Startup");
    EXPECT_EQ(answer_box(program.id()), "Windows Startup disabled.");
    EXPECT_FALSE(run_value());
}

TEST_F(MaintenanceE2E, UpdateChecksAndADownloadThatFailsTheSignatureCheck) {
    const std::string download = server_.url("https", "/download/VartoFirewall_Setup.exe");
    // Routed before the program starts, because its background check asks for the latest release
    // without being told to.
    server_.route("/main/releases/latest", Route{reply("200 OK", release_json("v9.9.9", download))});
    std::error_code ignored;
    // An installer left by an earlier run would make the later check that no file is kept fail. A
    // file that is not there is fine, so the error is ignored.
    std::filesystem::remove(path_from_utf8(installer_path()), ignored);

    Program program(sim_exe(), "");
    HWND main = start_main(program);
    ASSERT_NE(main, nullptr);
    // The background check lights the badge.
    HWND badge = nullptr;
    ASSERT_TRUE(wait_until([&] { return (badge = find_by_text(main, L"Update: v9.9.9")) != nullptr; }, 60s));

    // A manual check against a service with nothing newer answers with the box.
    server_.route("/main/releases/latest", Route{reply("200 OK", release_json("v2.4.0", download))});
    // The server now offers v2.4.0, which against the running 2.4.0 counts as nothing newer.
    click_text(main, L"Check for Updates");
    EXPECT_EQ(answer_box(program.id()), "You are running the latest version!\nVarto Firewall v" + APP_VERSION_TEXT +
                                             " is completely up to date.");

    // The badge opens the dialog for the release it was made for.
    const std::string installer(3 * 1048576, 'x');
    // Written by hand so that the header can promise the full 3145728 bytes while the first
    // response sends only 1572864 of them. That gives the dialog its 50% and 1.5 MB of 3.0 MB.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(installer.size()) +
                             "\r\nConnection: close\r\n\r\n";
    // Half the file, then silence: the dialog shows the progress so far.
    server_.route("/download/VartoFirewall_Setup.exe", Route{head + installer.substr(0, installer.size() / 2), true});
    post_click(badge);
    HWND dialog = nullptr;
    ASSERT_TRUE(wait_until([&] { return (dialog = top_window(program.id(), L"Varto Firewall Update - v9.9.9")); }, 30s));
    EXPECT_NE(find_by_text(dialog, L"NEW UPDATE AVAILABLE: V9.9.9"), nullptr);
    EXPECT_NE(find_by_text(dialog, win32::wide("Current: v" + APP_VERSION_TEXT + "  ->  New Release: v9.9.9")), nullptr);
    EXPECT_FALSE(IsWindowEnabled(main)) << "the dialog holds the input";
    // Both handles are kept for the whole test: the dialog disables and enables the same buttons
    // through the failed try and the retry.
    HWND install = find_by_text(dialog, L"Install Update Now");
    HWND cancel = find_by_text(dialog, L"Cancel");
    ASSERT_TRUE(install && cancel);
    post_click(install);
    HWND bar = nullptr;
    for (HWND child : descendants(dialog))
        if (window_test::class_of(child) == L"msctls_progress32") bar = child;
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(wait_until([&] { return static_starting_with(dialog, L"Downloading: 50% (1.5 MB / 3.0 MB)") != ""; },
                           30s))
        << static_starting_with(dialog, L"Download");
    // This message passes no pointers, so the position can be read straight from the other
    // process.
    EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 50);
    EXPECT_FALSE(IsWindowEnabled(install));
    EXPECT_FALSE(IsWindowEnabled(cancel));
    // Has the dialog and its children paint at once, so that the picture saved next shows the
    // progress just checked.
    RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    EXPECT_TRUE(window_test::save_window_bmp(dialog, build_root() + "\\update_dialog_progress.bmp"));

    // The connection ends early: failed, and both buttons are back for a retry.
    server_.release_stalled();
    // The button coming back marks the end of the failed try.
    ASSERT_TRUE(wait_until([&] { return IsWindowEnabled(install) != FALSE; }, 30s));
    EXPECT_NE(find_by_text(dialog, L"Download failed. Please check internet connection."), nullptr);
    EXPECT_TRUE(IsWindowEnabled(cancel));

    // The retry gets the whole file, which carries no valid signature.
    server_.route("/download/VartoFirewall_Setup.exe", Route{head + installer});
    // The click is only posted, and the button is still enabled from the first failure, so the
    // wait below also asks for a full bar; the first try got no further than 50.
    post_click(install);
    // The whole file arrived (the bar is full) and the check refused it.
    ASSERT_TRUE(wait_until(
        [&] { return SendMessageW(bar, PBM_GETPOS, 0, 0) == 100 && IsWindowEnabled(install) != FALSE; }, 60s))
        << static_starting_with(dialog, L"Download");
    // The same message as for a broken connection, so it is the full bar that shows the file was
    // refused after arriving whole.
    EXPECT_NE(find_by_text(dialog, L"Download failed. Please check internet connection."), nullptr);
    EXPECT_FALSE(file_exists(installer_path())) << "an unsigned download is not kept";
    EXPECT_TRUE(process_ids("VartoFirewall_Setup.exe").empty()) << "and never started";
    // A wait of zero only asks: it gives no exit code while the program is still running.
    EXPECT_FALSE(program.wait(0ms)) << "the program runs on";

    post_click(cancel);
    EXPECT_TRUE(wait_until([&] { return !IsWindow(dialog) && IsWindowEnabled(main); }, 10s));
}

TEST_F(MaintenanceE2E, AVerifiedDownloadIsHandedToTheInstallerAndTheProgramEnds) {
    const std::string download = server_.url("https", "/download/VartoFirewall_Setup.exe");
    server_.route("/main/releases/latest", Route{reply("200 OK", release_json("v9.9.9", download))});
    // The installer: a program that only waits, signed with the key the test build pins.
    const std::string installer = read_text(build_root() + "\\tests\\e2e\\signed_installers\\signed.exe");
    // A missing signed installer is reported here and not, misleadingly, as a refused download.
    ASSERT_FALSE(installer.empty());
    server_.route("/download/VartoFirewall_Setup.exe", Route{reply("200 OK", installer)});
    std::error_code ignored;
    std::filesystem::remove(path_from_utf8(installer_path()), ignored);

    Program program(sim_exe(), "");
    HWND main = start_main(program);
    ASSERT_NE(main, nullptr);
    // With a newer release on offer the manual check opens the update dialog itself, without the
    // badge.
    click_text(main, L"Check for Updates");
    HWND dialog = nullptr;
    ASSERT_TRUE(wait_until([&] { return (dialog = top_window(program.id(), L"Varto Firewall Update - v9.9.9")); }, 60s));
    click_text(dialog, L"Install Update Now");

    // The dialog goes, the installer starts and the program ends in order.
    std::vector<DWORD> started;
    // The ids are kept from within the wait, since they are needed to end the installer below.
    EXPECT_TRUE(wait_until([&] { return !(started = process_ids("VartoFirewall_Setup.exe")).empty(); }, 60s));
    // A timeout gives an empty optional, which differs from 0, so a program that hangs fails here
    // as well as one that ends with an error.
    EXPECT_EQ(program.wait(60s), std::optional<DWORD>(0));
    EXPECT_EQ(read_text(sandbox_.data_dir() + "\\clean_exit.flag"), "clean_exit");
    // The installer outlives the program that started it and does nothing but wait. Left running,
    // it would be found by the other update test, which expects no process of that name.
    for (DWORD id : started)
        if (auto process = Program::attach(id)) process->kill();
}

}  // namespace
}  // namespace varto::e2e
