/*
 * Gives the end-to-end tests a private environment and control over real processes. A Sandbox
 * points LOCALAPPDATA and the simulated state file into its own temporary folder; programs started
 * afterwards inherit that, so it must exist before them. Tests then seed the state through
 * write_state or change_state, run a Program, and poll read_state until the expected picture
 * appears. SimNetRuns adds a per-program registry switch for the test build and clears it again at
 * destruction. Processes not started here are found by file name with process_ids and taken over
 * through Program::attach.
 */
#include "e2e_support.h"

#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>

#include "common/state.h"
#include "platform/files.h"
#include "platform/win32/win32_text.h"
#include "platform/winpath.h"

namespace varto::e2e {
namespace {

std::optional<std::wstring> get_env(const wchar_t* name) {
    wchar_t buffer[2048];
    const DWORD n = GetEnvironmentVariableW(name, buffer, 2048);
    if (n == 0 || n >= 2048) return std::nullopt;
    return std::wstring(buffer, n);
}

// An absent value passes null, which deletes the variable instead of leaving it set to an empty
// text.
void restore_env(const wchar_t* name, const std::optional<std::wstring>& value) {
    SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
}

}  // namespace

std::string build_root() {
    wchar_t buffer[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH * 4);
    // The first parent drops the file name, the next two drop two folders: root\tests\e2e\x.exe
    // gives root.
    return winpath::parent(winpath::parent(winpath::parent(win32::narrow(std::wstring_view(buffer, n)))));
}

std::string read_text(const std::string& path) { return files::read_all(path).value_or(""); }

bool write_text(const std::string& path, const std::string& text) {
    // atomic_replace returns a value only when it failed, hence the negation.
    return !files::atomic_replace(path, path + ".tmp_e2e", text).has_value();
}

nlohmann::json read_state(const std::string& path) {
    const auto text = files::read_all(path);
    if (!text) return nlohmann::json::object();
    // With exceptions off, text that does not parse comes back as a discarded value; it is turned
    // into an empty object, so a polling caller simply looks again.
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    return parsed.is_discarded() ? nlohmann::json::object() : parsed;
}

nlohmann::json rule(const std::string& name, const std::string& dir, const std::string& action,
                    const std::string& program) {
    return {{"name", name},      {"dir", dir},           {"action", action}, {"program", program},
            {"protocol", "any"}, {"remoteport", "any"}, {"enable", "yes"},  {"profile", "any"}};
}

nlohmann::json state_with(const std::string& policy, const std::vector<nlohmann::json>& rules) {
    return {{"policy", {{"domain", policy}, {"private", policy}, {"public", policy}}},
            {"rules", rules},
            {"flushdns", 0},
            {"services", {{"MpsSvc", "running"}}},
            {"log", nlohmann::json::array()}};
}

std::vector<std::string> sorted_rule_names(const nlohmann::json& state) {
    std::vector<std::string> names;
    for (const auto& r : state.value("rules", nlohmann::json::array())) names.push_back(r.value("name", ""));
    // Sorted so that callers can compare whole lists whatever order the rules were recorded in.
    // Duplicates stay, and a rule without a name counts as an empty one.
    std::sort(names.begin(), names.end());
    return names;
}

bool copy_file(const std::string& from, const std::string& to) {
    return CopyFileW(win32::wide(from).c_str(), win32::wide(to).c_str(), FALSE) != 0;
}

bool file_exists(const std::string& path) { return GetFileAttributesW(win32::wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

// The result is a snapshot: a listed process may have ended by the time its id is used, so callers
// must expect attach to return null.
std::vector<DWORD> process_ids(const std::string& exe_name) {
    std::vector<DWORD> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return ids;
    const std::wstring wanted = win32::wide(exe_name);
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the structure's size is filled in first.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (lstrcmpiW(entry.szExeFile, wanted.c_str()) == 0) ids.push_back(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    return ids;
}

std::unique_ptr<Program> Program::attach(DWORD process_id) {
    // Waiting needs SYNCHRONIZE, kill needs PROCESS_TERMINATE, and the creation time and exit code
    // need the query right.
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE,
                                 process_id);
    if (!process) return nullptr;
    // The constructor that takes a handle is private, so std::make_unique cannot reach it. The new
    // object owns the handle and closes it.
    return std::unique_ptr<Program>(new Program(process));
}

std::chrono::milliseconds Program::age() const { return process_ ? process_age(process_) : std::chrono::milliseconds(0); }

std::chrono::milliseconds process_age(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::chrono::milliseconds(0);
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const auto ticks = [](const FILETIME& t) {
        return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    const unsigned long long start = ticks(created), current = ticks(now);
    // FILETIME counts 100-ns ticks, so 10000 make a millisecond: a difference of 25000 gives 2 ms.
    // A start later than the present, as after the clock was set back, gives 0 instead of wrapping
    // round.
    return std::chrono::milliseconds(current > start ? (current - start) / 10000 : 0);
}

// The path is quoted so that one with spaces stays a single argument: C:\a b\x.exe with --window
// becomes "C:\a b\x.exe" --window. process_ only borrows the handle that started_ owns, while
// attached_ stays empty.
Program::Program(const std::string& exe, const std::string& arguments)
    : started_(std::make_unique<test::StartedProgram>(exe, "\"" + exe + "\"" + (arguments.empty() ? "" : " " + arguments))) {
    process_ = started_->handle();
}

std::string Program::error() const { return started_ ? started_->error() : std::string(); }

Program::~Program() {
    // Only an attached process is killed here; a started one is ended by its StartedProgram. This
    // body runs before the members are destroyed, so the handle is still open.
    if (!started_) kill();
}

std::optional<DWORD> Program::wait(std::chrono::milliseconds deadline) {
    if (!process_ || WaitForSingleObject(process_, static_cast<DWORD>(deadline.count())) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return code;
}

void Program::kill() {
    if (started_) {
        // Both branches end the program with exit code 9, which a watchdog holding it reads as its
        // exit code.
        started_->kill(9);
    } else if (process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
        // TerminateProcess returns before the process is gone, so up to 10 s are spent waiting for
        // the real end. Callers that list processes right afterwards then no longer find it.
        TerminateProcess(process_, 9);
        WaitForSingleObject(process_, 10000);
    }
}

Sandbox::Sandbox() {
    static std::atomic<int> counter{0};
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    // The process id separates test programs running at once, the counter separates sandboxes
    // within one: the first in process 1234 is varto-e2e-1234-0. GetTempPathW ends its path with a
    // backslash, so none is added.
    root_ = win32::narrow(std::wstring_view(temp, n)) + "varto-e2e-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(counter++);
    // at() and data_dir() build on root_, so this must come after it is set.
    std::filesystem::create_directories(std::filesystem::path(win32::wide(data_dir())));
    // Read before the next line overwrites it, because the destructor puts this value back.
    saved_local_app_data_ = get_env(L"LOCALAPPDATA");
    SetEnvironmentVariableW(L"LOCALAPPDATA", win32::wide(at("appdata")).c_str());
    state_scope_ = std::make_unique<winsim::ScopedStatePath>(state_path());
}

Sandbox::~Sandbox() {
    restore_env(L"LOCALAPPDATA", saved_local_app_data_);
    // Released by hand because members outlive the destructor's body: the state path is let go
    // before its folder is deleted.
    state_scope_.reset();
    std::error_code ignored;
    // The error_code overload keeps a file still held open from throwing out of the destructor;
    // the folder then stays behind.
    std::filesystem::remove_all(std::filesystem::path(win32::wide(root_)), ignored);
}

bool Sandbox::change_state(const std::function<void(nlohmann::json&)>& change) const {
    std::string error;
    const bool changed = winsim::update_state(
        [&](winsim::Json& state) {
            change(state);
            return true;
        },
        error);
    if (!changed) std::fprintf(stderr, "simulated state not changed: %s\n", error.c_str());
    return changed;
}

bool Sandbox::write_state(const nlohmann::json& state) const {
    return change_state([&](nlohmann::json& current) { current = state; });
}

std::string sim_exe() { return build_root() + "\\simnet\\" + SIM_EXE; }

namespace {
// The last part must equal SIM_EXE, since Wine looks up these settings by the program's file name.
const wchar_t SIM_APP_KEY[] = L"Software\\Wine\\AppDefaults\\VartoFirewallSimNet.exe";
}  // namespace

// Removes the key with its DllOverrides below it. The result is ignored, as the key need not exist
// after a run with FirewallCom::Kept.
SimNetRuns::~SimNetRuns() { RegDeleteTreeW(HKEY_CURRENT_USER, SIM_APP_KEY); }

// The checks come before the registry write, so a refused run leaves no switch behind.
std::string SimNetRuns::prepare(FirewallCom com) {
    if (!process_ids(SIM_EXE).empty()) return "a test build of an earlier run still runs";
    if (!file_exists(sim_exe())) return "missing: " + sim_exe();
    if (com == FirewallCom::Kept) return {};
    HKEY key = nullptr;
    const std::wstring overrides = std::wstring(SIM_APP_KEY) + L"\\DllOverrides";
    // Creates the missing parent keys too, and opens the key when it already exists.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, overrides.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return "the DLL switch could not be written";
    const wchar_t disabled[] = L"";  // no load order: the DLL is not loaded at all
    const LSTATUS set =
        RegSetValueExW(key, L"hnetcfg", 0, REG_SZ, reinterpret_cast<const BYTE*>(disabled), sizeof disabled);
    RegCloseKey(key);
    return set == ERROR_SUCCESS ? std::string() : "the DLL switch could not be written";
}

bool SimNetRuns::end_all() {
    return wait_until(
        [] {
            // Each pass lists the processes afresh, so one that appeared during the last pass is
            // caught by the next. The deadline is checked only between passes, and a kill may
            // itself wait 10 s, so the call can outlast 30 s.
            for (DWORD id : process_ids(SIM_EXE))
                if (auto process = Program::attach(id)) process->kill();
            return process_ids(SIM_EXE).empty();
        },
        std::chrono::seconds(30));
}

}  // namespace varto::e2e
