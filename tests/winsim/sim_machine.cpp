#include "sim_machine.h"

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "common/handle.h"
#include "common/text.h"
#include "platform/process.h"
#include "platform/text.h"

namespace winsim_test {
namespace {

using winsim::Handle;
using winsim::narrow;
using winsim::wide;

// Far beyond any tool's run time under Wine; reaching it means the tool hung.
constexpr DWORD CHILD_DEADLINE_MS = 60000;

// Inheritable pipe ends must exist only between their creation and CreateProcessW,
// or a child started by another thread inherits them and holds our pipes open.
std::mutex g_spawn_lock;

std::wstring tools_dir() {
    std::wstring module(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size()));
        if (length < module.size()) {
            module.resize(length);
            break;
        }
        module.resize(module.size() * 2);
    }
    // <build>\tests\winsim\winsim_tests.exe -> <build>\winsim
    return std::filesystem::path(module).parent_path().parent_path().parent_path().append(L"winsim").wstring();
}

std::wstring environment_block(const EnvList& changes) {
    std::vector<std::wstring> entries;
    wchar_t* current = ::GetEnvironmentStringsW();
    for (const wchar_t* p = current; p != nullptr && *p != L'\0'; p += wcslen(p) + 1) {
        const std::string entry = narrow(p);
        const auto eq = entry.find('=', 1);  // "=C:=C:\..." entries start with '='
        const std::string name = varto::ascii_lower(entry.substr(0, eq));
        bool replaced = false;
        for (const auto& [key, value] : changes) replaced = replaced || varto::ascii_lower(key) == name;
        if (!replaced) entries.push_back(p);
    }
    if (current != nullptr) ::FreeEnvironmentStringsW(current);
    for (const auto& [key, value] : changes) {
        if (!value.empty()) entries.push_back(wide(key + "=" + value));
    }
    std::wstring block;
    for (const auto& entry : entries) {
        block += entry;
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

std::string drain(HANDLE pipe) {
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    return text;
}

}  // namespace

ToolResult run_tool(const std::string& tool, const std::vector<std::string>& args, const std::string& state_path,
                    const EnvList& extra_env) {
    const std::string exe = narrow(tools_dir()) + "\\" + tool + ".exe";
    std::wstring command_line = wide(varto::build_command_line(exe, args));
    EnvList env = extra_env;
    env.emplace_back("WINSIM_STATE", state_path);
    std::wstring block = environment_block(env);

    Handle out_read, err_read, process;
    {
        std::lock_guard<std::mutex> guard(g_spawn_lock);
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE out_r = nullptr, out_w = nullptr, err_r = nullptr, err_w = nullptr;
        if (!::CreatePipe(&out_r, &out_w, &inherit, 0)) return {};
        out_read.reset(out_r);
        Handle out_write(out_w);
        if (!::CreatePipe(&err_r, &err_w, &inherit, 0)) return {};
        err_read.reset(err_r);
        Handle err_write(err_w);
        ::SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
        ::SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0);
        Handle null_in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                     nullptr));

        // Exactly these three are inherited: not this test program's own output, which
        // Wine would otherwise hand on to a tool that hangs.
        HANDLE inherited[] = {null_in.get(), out_write.get(), err_write.get()};
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        std::vector<unsigned char> storage(size);
        auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
        if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return {};
        const bool listed = ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                        sizeof inherited, nullptr, nullptr);
        STARTUPINFOEXW startup{};
        startup.StartupInfo.cb = sizeof startup;
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = null_in.get();
        startup.StartupInfo.hStdOutput = out_write.get();
        startup.StartupInfo.hStdError = err_write.get();
        startup.lpAttributeList = attributes;
        PROCESS_INFORMATION info{};
        const std::wstring wide_exe = wide(exe);
        const bool created =
            listed && ::CreateProcessW(wide_exe.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                       CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                                       block.data(), nullptr, &startup.StartupInfo, &info);
        const DWORD error = ::GetLastError();
        ::DeleteProcThreadAttributeList(attributes);
        if (!created) {
            ToolResult failed;
            failed.err = "CreateProcessW failed for " + exe + ": " + std::to_string(error);
            return failed;
        }
        ::CloseHandle(info.hThread);
        process.reset(info.hProcess);
    }  // our copies of the write ends close here, so the reads below end with the child

    ToolResult result;
    result.started = true;
    std::thread err_reader([&] { result.err = drain(err_read.get()); });
    result.out = drain(out_read.get());
    err_reader.join();
    if (::WaitForSingleObject(process.get(), CHILD_DEADLINE_MS) != WAIT_OBJECT_0) {
        ::TerminateProcess(process.get(), 1);
        ADD_FAILURE() << tool << " did not end within " << CHILD_DEADLINE_MS << " ms";
        return result;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(process.get(), &code);
    result.exit_code = static_cast<int>(code);
    return result;
}

void write_file(const std::string& path, const std::string& bytes) {
    Handle file(::CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file.valid()) << "cannot create " << path;
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    ASSERT_EQ(written, bytes.size());
}

std::string read_file(const std::string& path) {
    Handle file(::CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        ADD_FAILURE() << "cannot open " << path;
        return {};
    }
    return drain(file.get());
}

bool file_exists(const std::string& path) {
    return ::GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void SimMachine::SetUp() {
    static std::atomic<int> counter{0};
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
    ASSERT_GT(length, 0u);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = narrow(std::wstring_view(temp, length)) + "winsim_" + std::to_string(::GetCurrentProcessId()) + "_" +
           std::to_string(counter++) + "_" + info->name();
    for (char& c : dir_) {
        if (c == '/') c = '_';  // parameterised test names hold a slash
    }
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(wide(dir_)), error);
    ASSERT_FALSE(error) << error.message();
    state_path_ = dir_ + "\\state.json";
}

void SimMachine::TearDown() {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(wide(dir_)), ignored);
}

Json SimMachine::state() const { return Json::parse(read_file(state_path_)); }

void SimMachine::write_state(const Json& state) const { write_file(state_path_, state.dump(2)); }

std::vector<std::string> SimMachine::rule_names() const {
    std::vector<std::string> names;
    const Json current = state();
    for (const auto& rule : current["rules"]) names.push_back(rule["name"].get<std::string>());
    return names;
}

}  // namespace winsim_test
