#include "common/state.h"

#include <windows.h>
#include <objbase.h>

#include <chrono>
#include <cwchar>
#include <filesystem>
#include <optional>

#include "common/firewall_registry.h"
#include "common/handle.h"
#include "common/state_pointer.h"
#include "common/text.h"

namespace winsim {
namespace {

// Long enough for a burst of concurrent tools under a slow Wine, short enough that
// a stuck holder makes the waiting tool fail visibly rather than hang a test.
// WINSIM_LOCK_TIMEOUT_MS shortens it for the test that holds the lock on purpose.
constexpr DWORD DEFAULT_LOCK_DEADLINE_MS = 15000;
constexpr DWORD RETRY_PAUSE_MS = 5;

struct Failure {
    std::string text;
};

std::string system_message(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = length > 0 ? narrow(std::wstring_view(buffer, length)) : std::string();
    if (buffer != nullptr) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    if (text.empty()) text = "Windows error";
    return text + " (" + std::to_string(code) + ")";
}

Failure last_failure(const std::string& what) { return Failure{what + ": " + system_message(::GetLastError())}; }

DWORD lock_deadline_ms() {
    wchar_t value[16] = {};
    const DWORD length = ::GetEnvironmentVariableW(L"WINSIM_LOCK_TIMEOUT_MS", value, 16);
    if (length == 0 || length >= 16) return DEFAULT_LOCK_DEADLINE_MS;
    wchar_t* end = nullptr;
    const unsigned long parsed = std::wcstoul(value, &end, 10);
    return (end != value && *end == L'\0') ? static_cast<DWORD>(parsed) : DEFAULT_LOCK_DEADLINE_MS;
}

// Held for the whole read-change-write: an exclusive byte-range lock on a side file,
// so the state file itself can be replaced by rename while the lock is held.
class StateLock {
public:
    static std::optional<StateLock> acquire(const std::wstring& lock_path, std::string& error) {
        Handle file(::CreateFileW(lock_path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) {
            error = last_failure("cannot open lock file " + narrow(lock_path)).text;
            return std::nullopt;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(lock_deadline_ms());
        for (;;) {
            OVERLAPPED at{};
            if (::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
                return StateLock(std::move(file));
            }
            const DWORD code = ::GetLastError();
            if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING) {
                error = "cannot lock " + narrow(lock_path) + ": " + system_message(code);
                return std::nullopt;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                error = "timed out waiting for the lock " + narrow(lock_path);
                return std::nullopt;
            }
            ::Sleep(RETRY_PAUSE_MS);
        }
    }
    StateLock(StateLock&&) = default;
    ~StateLock() {
        if (file_.valid()) {
            OVERLAPPED at{};
            ::UnlockFileEx(file_.get(), 0, 1, 0, &at);
        }
    }

private:
    explicit StateLock(Handle file) : file_(std::move(file)) {}
    Handle file_;
};

// nullopt: the file does not exist.
std::optional<std::string> read_file(const std::wstring& path) {
    Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::nullopt;
        throw Failure{"cannot open " + narrow(path) + ": " + system_message(code)};
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) throw last_failure("cannot read " + narrow(path));
        if (got == 0) break;
        bytes.append(buffer, got);
    }
    return bytes;
}

void write_atomically(const std::wstring& path, const std::string& bytes) {
    const std::wstring temp = path + L"." + std::to_wstring(::GetCurrentProcessId()) + L".tmp";
    {
        Handle file(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) throw last_failure("cannot create " + narrow(temp));
        DWORD written = 0;
        const bool ok = ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                        written == bytes.size() && ::FlushFileBuffers(file.get());
        if (!ok) {
            Failure failure = last_failure("cannot write " + narrow(temp));
            file.reset();
            ::DeleteFileW(temp.c_str());
            throw failure;
        }
    }
    // A file that someone has open cannot be replaced, and tests read the state while
    // the tools run: such a reader lets go within moments, so the rename is retried.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = ::GetLastError();
        const bool held_open = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
        if (!held_open || std::chrono::steady_clock::now() >= deadline) {
            Failure failure{"cannot replace " + narrow(path) + ": " + system_message(code)};
            ::DeleteFileW(temp.c_str());
            throw failure;
        }
        ::Sleep(RETRY_PAUSE_MS);
    }
}

void write_std(DWORD which, const std::string& text) {
    if (text.empty()) return;
    HANDLE handle = ::GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
    DWORD mode = 0;
    if (::GetConsoleMode(handle, &mode)) {
        const std::wstring wide_text = wide(text);
        DWORD written = 0;
        ::WriteConsoleW(handle, wide_text.data(), static_cast<DWORD>(wide_text.size()), &written, nullptr);
        return;
    }
    // Redirected: UTF-8 bytes, which is what this system reads the tools' output as.
    DWORD written = 0;
    ::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void require_type(const char* key, bool ok) {
    if (!ok) throw Failure{std::string("state field \"") + key + "\" has the wrong type"};
}

}  // namespace

std::wstring state_path() {
    DWORD needed = ::GetEnvironmentVariableW(L"WINSIM_STATE", nullptr, 0);
    if (needed > 1) {
        std::wstring value(needed, L'\0');
        const DWORD length = ::GetEnvironmentVariableW(L"WINSIM_STATE", value.data(), needed);
        value.resize(length);
        if (!value.empty()) return value;
    }
    if (auto pointed = state_pointer()) return *pointed;
    return L"C:\\ProgramData\\winsim\\state.json";
}

std::string new_rule_id() {
    GUID guid{};
    wchar_t text[40] = {};
    if (FAILED(::CoCreateGuid(&guid)) || ::StringFromGUID2(guid, text, 40) == 0) {
        throw Failure{"cannot make a rule identifier"};
    }
    return narrow(text);
}

std::string rule_display_name(const Json& rule) { return rule.value("name", std::string()); }

std::string rule_id(const Json& rule) {
    const auto id = rule.find("id");
    return id != rule.end() && id->is_string() ? id->get<std::string>() : rule_display_name(rule);
}

Json fresh_state() {
    return Json{{"policy",
                 {{"domain", "blockinbound,allowoutbound"},
                  {"private", "blockinbound,allowoutbound"},
                  {"public", "blockinbound,allowoutbound"}}},
                {"rules", Json::array()},
                {"flushdns", 0},
                {"services", {{"MpsSvc", "running"}}},
                {"start_types", {{"MpsSvc", "auto"}}},
                {"log", Json::array()}};
}

namespace {

// Fills in every top-level field a partial state file leaves out: tests write only
// what they care about.
void complete_state(Json& state) {
    if (!state.is_object()) throw Failure{"state file does not hold a JSON object"};
    const Json fresh = fresh_state();
    for (const auto& [key, value] : fresh.items()) {
        if (!state.contains(key)) state[key] = value;
    }
    require_type("policy", state["policy"].is_object());
    for (const auto& [profile, policy] : fresh["policy"].items()) {
        if (!state["policy"].contains(profile)) state["policy"][profile] = policy;
    }
    require_type("rules", state["rules"].is_array());
    require_type("flushdns", state["flushdns"].is_number_integer());
    require_type("services", state["services"].is_object());
    require_type("start_types", state["start_types"].is_object());
    require_type("log", state["log"].is_array());
}

}  // namespace

int run_tool(const std::string& tool, int argc, wchar_t** argv, const ToolBody& body) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(narrow(argv[i]));

    const std::wstring path = state_path();
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);

    std::string error;
    std::optional<StateLock> lock = StateLock::acquire(path + L".lock", error);
    if (!lock) {
        write_std(STD_ERROR_HANDLE, "[ERROR] " + tool + " stand-in: " + error + "\r\n");
        return STATE_FAILURE_EXIT;
    }

    try {
        const std::optional<std::string> bytes = read_file(path);
        Json state = bytes ? Json::parse(*bytes) : fresh_state();
        complete_state(state);

        Json log_entry = {{"tool", tool}, {"args", args}};
        Invocation call{args, state, log_entry, {}, {}};
        const int exit_code = body(call);
        log_entry["exit"] = exit_code;
        state["log"].push_back(std::move(log_entry));

        // Invalid UTF-8 (a script file in another code page) must not stop the save.
        write_atomically(path, state.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
        std::string mirror_error;
        if (!mirror_to_registry(state, mirror_error)) throw Failure{"registry copy: " + mirror_error};
        write_std(STD_OUTPUT_HANDLE, call.out);
        write_std(STD_ERROR_HANDLE, call.err);
        return exit_code;
    } catch (const Failure& failure) {
        write_std(STD_ERROR_HANDLE, "[ERROR] " + tool + " stand-in: " + failure.text + "\r\n");
    } catch (const Json::exception& e) {
        write_std(STD_ERROR_HANDLE, "[ERROR] " + tool + " stand-in: state file " + narrow(path) + ": " + e.what() + "\r\n");
    }
    return STATE_FAILURE_EXIT;
}

bool update_state(const std::function<bool(Json&)>& change, std::string& error) {
    const std::wstring path = state_path();
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    std::optional<StateLock> lock = StateLock::acquire(path + L".lock", error);
    if (!lock) return false;
    try {
        const std::optional<std::string> bytes = read_file(path);
        Json state = bytes ? Json::parse(*bytes) : fresh_state();
        complete_state(state);
        if (!change(state)) return true;
        write_atomically(path, state.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
        if (!mirror_to_registry(state, error)) {
            error = "registry copy: " + error;
            return false;
        }
        return true;
    } catch (const Failure& failure) {
        error = failure.text;
    } catch (const Json::exception& e) {
        error = "state file " + narrow(path) + ": " + e.what();
    } catch (const std::exception& e) {
        error = "state file " + narrow(path) + ": " + e.what();
    }
    return false;
}

}  // namespace winsim
