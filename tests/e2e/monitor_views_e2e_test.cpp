// The monitor views of the real main program under Wine, built with the simulated
// machine's socket table (VartoFirewallSimNet.exe) and driven from outside as a user
// would: the sidebar and the buttons are clicked, the live table's rows are read and
// selected in the program's own memory, message boxes are answered by their OK button.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "other_process_windows.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_text.h"
#include "remote_list_view.h"
#include "ui/model/live_table.h"
#include "window_test_support.h"

namespace varto::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using window_test::descendants;
using window_test::find_by_text;
using window_test::post_click;
using window_test::save_window_bmp;

constexpr int PID_COLUMN = static_cast<int>(ui::LIVE_COL_PID);
const std::string EICAR = std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-") + "STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";


json tcp_socket(DWORD pid, int local_port, const std::string& remote_address, int remote_port) {
    return {{"protocol", "tcp"},         {"local_address", "10.0.0.5"}, {"local_port", local_port},
            {"remote_address", remote_address}, {"remote_port", remote_port}, {"state", "ESTABLISHED"},
            {"pid", pid}};
}

json cut_record(const json& socket) {
    json cut = socket;
    cut.erase("protocol");
    cut.erase("state");
    return cut;
}

class MonitorViewsE2E : public ::testing::Test {
protected:
    SimNetRuns sim_;
    void SetUp() override {
        const std::string problem = sim_.prepare(FirewallCom::Off);
        ASSERT_TRUE(problem.empty()) << problem;
        Win32Platform platform;
        ConfigManager config(platform.get());
        // Every connection is allowed by the mode: only the user's buttons and the
        // threat analysis block or cut anything here.
        ASSERT_TRUE(config.modify([](ConfigMap& data) {
            data["mode"] = "allow_all";
            data["minimize_to_tray"] = false;
            data["widget_position"] = {{"visible", false}};
        }));
    }
    void TearDown() override {
        EXPECT_TRUE(sim_.end_all()) << "the test build was left running";
        // The helpers ended with the test body; their files go once the system lets go.
        EXPECT_TRUE(wait_until(
            [&] {
                std::error_code error;
                std::filesystem::remove_all(path_from_utf8(programs_dir_), error);
                return !error;
            },
            30s));
    }

    static std::string helper_exe() { return build_root() + "\\tests\\e2e\\waiting_program.exe"; }
    // Kept in the build folder. The window belongs to the program: it is made to paint
    // what it shows now before the picture is taken.
    static void shoot(HWND window, const std::string& name) {
        RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
        EXPECT_TRUE(save_window_bmp(window, build_root() + "\\" + name)) << name;
    }

    // A live process under `name`, started from a copy of the waiting program with
    // `extra` appended to its file (a program's loader ignores what follows the image).
    // `in_temp`: in the sandbox under %TEMP%. Elsewhere the program is not a new
    // unsigned file in a temporary folder, which the threat analysis would block and cut.
    std::unique_ptr<Program> start_helper(const std::string& name, const std::string& extra = "", bool in_temp = false) {
        if (!in_temp) CreateDirectoryW(w(programs_dir_).c_str(), nullptr);
        const std::string path = in_temp ? sandbox_.at(name) : programs_dir_ + "\\" + name;
        std::string bytes = read_text(helper_exe());
        if (bytes.empty() || !write_text(path, bytes + extra)) return nullptr;
        auto program = std::make_unique<Program>(path, "");
        return program->started() ? std::move(program) : nullptr;
    }
    void set_sockets(const json& sockets) { ASSERT_TRUE(sandbox_.write_state(json{{"sockets", sockets}})); }

    void open_view(HWND main, const std::wstring& entry) {
        HWND button = find_by_text(main, entry);
        ASSERT_NE(button, nullptr) << win32::narrow(entry);
        post_click(button);
    }
    // Waits for the message box titled "Varto Firewall", gives its text and presses OK.
    std::string answer_message_box(DWORD pid) {
        HWND box = nullptr;
        if (!wait_until([&] { return (box = top_window(pid, L"Varto Firewall")) != nullptr; }, 30s)) return "<none>";
        std::string text;
        for (HWND child : descendants(box))
            if (window_test::class_of(child) == L"Static" && !window_test::text_of(child).empty())
                text = win32::narrow(window_test::text_of(child));
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        wait_until([&] { return !IsWindow(box); }, 10s);
        return text;
    }

    Sandbox sandbox_;
    const std::string programs_dir_ = build_root() + "\\e2e_programs_" + std::to_string(GetCurrentProcessId());
};

TEST_F(MonitorViewsE2E, LiveViewKeepsTheSelectionBlocksAndInspects) {
    auto talker = start_helper("talker.exe");
    auto sample = start_helper("sample.exe", EICAR);
    ASSERT_TRUE(talker && sample);
    const std::string talker_path = image_path(talker->handle());
    const json talker_socket = tcp_socket(talker->id(), 50100, "93.184.216.34", 443);
    const json sample_socket = tcp_socket(sample->id(), 50101, "1.1.1.1", 443);
    json sockets = {talker_socket, sample_socket};
    set_sockets(sockets);

    Program program(sim_exe(), "");
    ASSERT_TRUE(program.started()) << program.error();
    HWND main = nullptr;
    ASSERT_TRUE(wait_until([&] { return (main = top_window(program.id(), MAIN_TITLE)) != nullptr; }, 60s));
    open_view(main, L"Firewall");
    HWND list = nullptr;
    ASSERT_TRUE(wait_until([&] { return (list = window_test::first_of_class(main, L"SysListView32")) != nullptr; }, 30s));
    RemoteListView table(list, program.handle());

    // Rows appear after a poll.
    ASSERT_TRUE(wait_until([&] { return table.row_where(PID_COLUMN, std::to_string(talker->id())).has_value(); }, 60s)) << table.rows();
    const int talker_row = *table.row_where(PID_COLUMN, std::to_string(talker->id()));
    EXPECT_EQ(table.cell(talker_row, 1), "talker.exe");
    EXPECT_EQ(table.cell(talker_row, 6), "93.184.216.34:443");
    EXPECT_EQ(table.cell(talker_row, 8), "ALLOWED");
    shoot(main, "live_view.bmp");

    // The selection follows its connection through two rebuilds that move it down.
    ASSERT_TRUE(table.select(talker_row));
    for (int port : {50200, 50201}) {
        sockets.insert(sockets.begin(), tcp_socket(7, port, "8.8.8.8", 53));
        set_sockets(sockets);
        const int expected_rows = static_cast<int>(sockets.size());
        ASSERT_TRUE(wait_until([&] { return table.rows() == expected_rows; }, 30s)) << table.rows();
        const int selected = table.selected();
        ASSERT_GE(selected, 0) << "selection lost after the rebuild with " << expected_rows << " rows";
        EXPECT_EQ(table.cell(selected, static_cast<int>(ui::LIVE_COL_PID)), std::to_string(talker->id()));
        EXPECT_EQ(table.cell(selected, static_cast<int>(ui::LIVE_COL_LOCAL)), "10.0.0.5:50100");
    }

    // Inspect the program whose file holds the test virus string, and scan it.
    ASSERT_TRUE(table.select(*table.row_where(PID_COLUMN, std::to_string(sample->id()))));
    post_click(find_by_text(main, L"Inspect / Scan"));
    HWND dialog = nullptr;
    ASSERT_TRUE(wait_until([&] { return (dialog = top_window(program.id(), L"Security Inspection - sample.exe")); },
                           30s));
    EXPECT_NE(find_by_text(dialog, L"Allow App"), nullptr);
    EXPECT_FALSE(IsWindowEnabled(main)) << "the dialog holds the input";
    const std::wstring report = edit_text(window_test::first_of_class(dialog, L"Edit"));
    EXPECT_NE(report.find(w("Binary Path: " + image_path(sample->handle()))), std::wstring::npos) << win32::narrow(report);
    EXPECT_NE(report.find(L"[*] Security Location Check:"), std::wstring::npos) << win32::narrow(report);
    post_click(find_by_text(dialog, L"Run Defender Scan"));
    EXPECT_TRUE(wait_until([&] { return find_by_text(dialog, L"Defender Status: THREAT DETECTED!") != nullptr; }, 60s));
    EXPECT_NE(edit_text(window_test::first_of_class(dialog, L"Edit")).find(L"[Windows Defender Scan Result]"), std::wstring::npos);
    shoot(dialog, "program_report_dialog.bmp");
    // Esc in the report closes the dialog, as its Close button does.
    const HWND report_box = window_test::first_of_class(dialog, L"Edit");
    PostMessageW(report_box, WM_KEYDOWN, VK_ESCAPE, 1);
    PostMessageW(report_box, WM_KEYUP, VK_ESCAPE, 0xC0000001);
    ASSERT_TRUE(wait_until([&] { return !IsWindow(dialog) && IsWindowEnabled(main); }, 10s)) << "Esc left it open";

    // Block Selected: the rule, the cut of that program only, and the message.
    const auto row = table.row_where(PID_COLUMN, std::to_string(talker->id()));
    ASSERT_TRUE(row);
    ASSERT_TRUE(table.select(*row));
    post_click(find_by_text(main, L"Block Selected"));
    EXPECT_EQ(answer_message_box(program.id()), "Rule Added: Blocked talker.exe");
    const json state = sandbox_.state();
    bool block_rule = false;
    for (const json& rule : state.value("rules", json::array()))
        block_rule |= rule.value("program", "") == talker_path && rule.value("action", "") == "block";
    EXPECT_TRUE(block_rule) << state.dump(1);
    EXPECT_EQ(state.value("severed", json::array()), json::array({cut_record(talker_socket)})) << state.dump(1);

    // The overview, drawn with the service check.
    open_view(main, L"Overview");
    EXPECT_TRUE(wait_until([&] { return find_by_text(main, L"Running & Verified") != nullptr; }, 30s));
    EXPECT_NE(find_by_text(main, L"ALLOW_ALL MODE"), nullptr);
    shoot(main, "overview.bmp");
}

TEST_F(MonitorViewsE2E, AllowAndSeverSelectedQuickActionsOfTheReportAndThePrivacyView) {
    auto talker = start_helper("chatty.exe");
    auto other = start_helper("quiet.exe");
    ASSERT_TRUE(talker && other);
    const std::string talker_path = image_path(talker->handle());
    const std::string other_path = image_path(other->handle());
    const json talker_socket = tcp_socket(talker->id(), 50110, "93.184.216.34", 443);
    set_sockets({talker_socket, tcp_socket(other->id(), 50111, "1.1.1.1", 443)});

    Program program(sim_exe(), "");
    ASSERT_TRUE(program.started()) << program.error();
    HWND main = nullptr;
    ASSERT_TRUE(wait_until([&] { return (main = top_window(program.id(), MAIN_TITLE)) != nullptr; }, 60s));
    open_view(main, L"Firewall");
    HWND list = nullptr;
    ASSERT_TRUE(wait_until([&] { return (list = window_test::first_of_class(main, L"SysListView32")) != nullptr; }, 30s));
    RemoteListView table(list, program.handle());
    const auto row_of = [&](const Program& p) { return table.row_where(PID_COLUMN, std::to_string(p.id())); };
    ASSERT_TRUE(wait_until([&] { return row_of(*talker) && row_of(*other); }, 60s)) << table.rows();
    const auto rule_for = [&](const std::string& path, const std::string& action) {
        for (const json& rule : sandbox_.state().value("rules", json::array()))
            if (rule.value("program", "") == path && rule.value("action", "") == action) return true;
        return false;
    };

    // Allow Selected: the allow rule and its message; nothing is cut.
    ASSERT_TRUE(table.select(*row_of(*talker)));
    post_click(find_by_text(main, L"Allow Selected"));
    EXPECT_EQ(answer_message_box(program.id()), "Rule Added: Allowed chatty.exe");
    EXPECT_TRUE(rule_for(talker_path, "allow")) << sandbox_.state().dump(1);
    EXPECT_EQ(sandbox_.state().value("severed", json::array()), json::array());

    // Sever Socket: that one connection.
    const auto row = row_of(*talker);
    ASSERT_TRUE(row);
    ASSERT_TRUE(table.select(*row));
    post_click(find_by_text(main, L"Sever Socket"));
    EXPECT_EQ(answer_message_box(program.id()), "Socket severed.");
    EXPECT_EQ(sandbox_.state().value("severed", json::array()), json::array({cut_record(talker_socket)}));

    // Block App from the other program's report closes it and blocks that program.
    const auto other_row = row_of(*other);
    ASSERT_TRUE(other_row);
    ASSERT_TRUE(table.select(*other_row));
    post_click(find_by_text(main, L"Inspect / Scan"));
    HWND dialog = nullptr;
    ASSERT_TRUE(wait_until([&] { return (dialog = top_window(program.id(), L"Security Inspection - quiet.exe")); }, 30s));
    post_click(find_by_text(dialog, L"Block App"));
    EXPECT_EQ(answer_message_box(program.id()), "Blocked: quiet.exe");
    EXPECT_TRUE(wait_until([&] { return !IsWindow(dialog); }, 10s)) << "the report stayed open";
    EXPECT_TRUE(rule_for(other_path, "block")) << sandbox_.state().dump(1);

    // The privacy statement, as written.
    open_view(main, L"Privacy & Policy");
    EXPECT_TRUE(wait_until(
        [&] {
            HWND text = window_test::first_of_class(main, L"Edit");
            return text && edit_text(text).find(L"protected by an SHA-256 HMAC integrity check") != std::wstring::npos;
        },
        30s));
}

TEST_F(MonitorViewsE2E, AlertsViewListsAMasqueradingProgram) {
    set_sockets(json::array());
    Program program(sim_exe(), "");
    ASSERT_TRUE(program.started()) << program.error();
    HWND main = nullptr;
    ASSERT_TRUE(wait_until([&] { return (main = top_window(program.id(), MAIN_TITLE)) != nullptr; }, 60s));
    open_view(main, L"Alerts & Logs");
    HWND log = nullptr;
    ASSERT_TRUE(wait_until([&] { return (log = window_test::first_of_class(main, L"Edit")) != nullptr; }, 30s));
    EXPECT_EQ(edit_text(log).rfind(L"[SYSTEM] Pelmor Firewall Engine Initialized.\r\n", 0), 0u);

    // A program that calls itself svchost.exe outside System32 opens a connection.
    auto impostor = start_helper("svchost.exe", "", true);
    ASSERT_TRUE(impostor);
    const DWORD pid = impostor->id();
    set_sockets(json::array({tcp_socket(pid, 50300, "93.184.216.34", 443)}));
    const std::string reason =
        "CRITICAL: Process Masquerading: Fake 'svchost.exe' located outside System32 (" + image_path(impostor->handle()) + ")";
    // The live alert goes on top of the log while the view is shown ...
    ASSERT_TRUE(wait_until([&] { return edit_text(log).find(w(reason)) != std::wstring::npos; }, 60s))
        << win32::narrow(edit_text(log));
    const std::string live = win32::narrow(edit_text(log));
    EXPECT_EQ(live.substr(0, 1) + live.substr(9, live.find("\r\n") - 9),
              "[] " + reason + " - Process: svchost.exe (PID: " + std::to_string(pid) + ")");
    // ... and the recorded threat is listed when the view is drawn again.
    open_view(main, L"Overview");
    open_view(main, L"Alerts & Logs");
    ASSERT_TRUE(wait_until(
        [&] {
            log = window_test::first_of_class(main, L"Edit");
            const std::wstring text = log ? edit_text(log) : L"";
            return text.find(L"Protection Armed.\r\n[") != std::wstring::npos && text.find(w(reason)) != std::wstring::npos;
        },
        30s))
        << win32::narrow(edit_text(log));
}

}  // namespace
}  // namespace varto::e2e
