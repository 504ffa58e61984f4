// Helpers for driving whole programs under Wine against the stand-in tools.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/state_pointer.h"
#include "platform/win32/win32_text.h"
#include "started_program.h"

namespace varto::e2e {

// The build folder's root (two levels above the test program).
std::string build_root();
// The simulated firewall state the stand-in tools keep at `path`; empty object when absent.
nlohmann::json read_state(const std::string& path);
// A rule as the stand-in netsh records one that names no protocol or port.
nlohmann::json rule(const std::string& name, const std::string& dir, const std::string& action,
                    const std::string& program = "");
// A simulated firewall with `policy` on all three profiles, these rules and the service running.
nlohmann::json state_with(const std::string& policy, const std::vector<nlohmann::json>& rules);
std::vector<std::string> sorted_rule_names(const nlohmann::json& state);
std::string read_text(const std::string& path);
// Replaces the file with `text`; false when it could not.
bool write_text(const std::string& path, const std::string& text);
bool copy_file(const std::string& from, const std::string& to);
bool file_exists(const std::string& path);

// Waits until `condition` holds or the deadline passes, looking every `poll`; returns
// the last result.
template <typename Fn>
bool wait_until(Fn condition, std::chrono::milliseconds deadline,
                std::chrono::milliseconds poll = std::chrono::milliseconds(100)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        Sleep(static_cast<DWORD>(poll.count()));
    }
    return true;
}

// How long ago the process was created; 0 when that cannot be read.
std::chrono::milliseconds process_age(HANDLE process);

// Ids of the running processes whose file name is `exe_name` (letter case ignored).
std::vector<DWORD> process_ids(const std::string& exe_name);

// A program this test runs. One the test started itself is ended at destruction with
// everything it started (see test::StartedProgram); one found by its id is killed.
class Program {
public:
    Program(const std::string& exe, const std::string& arguments);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    // A process this test did not start itself (found by its id); null when it cannot
    // be opened. Killed at destruction like the others.
    static std::unique_ptr<Program> attach(DWORD process_id);
    bool started() const { return process_ != nullptr; }
    // Why a program this test started did not start; empty otherwise.
    std::string error() const;
    HANDLE handle() const { return process_; }
    DWORD id() const { return process_ ? GetProcessId(process_) : 0; }
    // How long the process has existed; zero when unknown.
    std::chrono::milliseconds age() const;
    // Exit code, or nullopt when it still runs after `deadline`.
    std::optional<DWORD> wait(std::chrono::milliseconds deadline);
    // Ends this program alone, as a crash would.
    void kill();

private:
    explicit Program(HANDLE process) : attached_(process), process_(process) {}
    std::unique_ptr<test::StartedProgram> started_;
    win32::UniqueHandle attached_;
    HANDLE process_ = nullptr;
};

// Text for the wide Windows calls.
inline std::wstring w(std::string_view text) { return win32::wide(text); }

// The test build of the main program, which reads its sockets from the simulated
// machine (built into its own folder, "simnet").
inline constexpr char SIM_EXE[] = "VartoFirewallSimNet.exe";
std::string sim_exe();
// The main window's title.
inline const std::wstring MAIN_TITLE = L"Varto Firewall - Enterprise Defense";

// Runs of the test build for one test. Wine's firewall COM object keeps no rules; a
// test that judges rules switches it off for the test build (Wine reads a program's own
// DLL choices from the prefix's registry), which then takes the netsh path to the
// simulated firewall. The switch is removed at destruction.
enum class FirewallCom { Kept, Off };
class SimNetRuns {
public:
    SimNetRuns() = default;
    ~SimNetRuns();
    SimNetRuns(const SimNetRuns&) = delete;
    SimNetRuns& operator=(const SimNetRuns&) = delete;
    // Empty when ready: no test build of an earlier run still runs, the program is
    // there and, with FirewallCom::Off, the switch is set. Otherwise what stands in the way.
    std::string prepare(FirewallCom com = FirewallCom::Kept);
    // Ends every test build still running; false when one was still there after 30 s.
    bool end_all();
};

// A fresh folder under %TEMP%, removed at destruction, with LOCALAPPDATA and
// WINSIM_STATE pointed into it for every program this test starts.
class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;
    std::string at(const std::string& name) const { return root_ + "\\" + name; }
    std::string data_dir() const { return at("appdata\\VartoFirewall"); }
    std::string state_path() const { return at("state.json"); }
    nlohmann::json state() const { return read_state(state_path()); }
    // Changes the simulated machine under the lock its tools and the program's socket
    // table take: a tool or a cut that read the state just before cannot write back
    // over the change. False (with the reason on standard error) when it failed.
    bool change_state(const std::function<void(nlohmann::json&)>& change) const;
    // The whole state replaced by `state`, under the same lock.
    bool write_state(const nlohmann::json& state) const;

private:
    std::string root_;
    std::optional<std::wstring> saved_local_app_data_;
    std::unique_ptr<winsim::ScopedStatePath> state_scope_;
};

}  // namespace varto::e2e
