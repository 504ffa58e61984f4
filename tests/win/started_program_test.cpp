#include "started_program.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>

#include "platform/win32/win32_handle.h"
#include "platform/win32/win32_text.h"
#include "win_test_support.h"

namespace varto {
namespace {

using test::helper_path;
using test::StartedProgram;

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

bool running(const std::wstring& exe_name) {
    win32::UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
        if (::lstrcmpiW(entry.szExeFile, exe_name.c_str()) == 0) return true;
    }
    return false;
}

bool wait_until_running(const std::wstring& exe_name) {
    const ULONGLONG until = ::GetTickCount64() + 30000;
    while (!running(exe_name)) {
        if (::GetTickCount64() > until) return false;
        ::Sleep(20);
    }
    return true;
}

// This process's standard output and error replaced by one pipe for the life of the object.
class CapturedStdHandles {
public:
    CapturedStdHandles() : saved_out_(::GetStdHandle(STD_OUTPUT_HANDLE)), saved_err_(::GetStdHandle(STD_ERROR_HANDLE)) {
        SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
        HANDLE read = nullptr, write = nullptr;
        if (::CreatePipe(&read, &write, &inheritable, 0)) {
            read_.reset(read);
            write_.reset(write);
            ::SetStdHandle(STD_OUTPUT_HANDLE, write);
            ::SetStdHandle(STD_ERROR_HANDLE, write);
        }
    }
    ~CapturedStdHandles() {
        ::SetStdHandle(STD_OUTPUT_HANDLE, saved_out_);
        ::SetStdHandle(STD_ERROR_HANDLE, saved_err_);
    }
    bool valid() const { return read_.valid(); }
    DWORD bytes_waiting() const {
        DWORD available = 0;
        ::PeekNamedPipe(read_.get(), nullptr, 0, nullptr, &available, nullptr);
        return available;
    }

private:
    HANDLE saved_out_, saved_err_;
    win32::UniqueHandle read_, write_;
};

// What a started program writes must not reach the test's own output: under CTest that
// is the runner's pipe, and a program holding it keeps the whole run waiting. Without a
// console of its own a child would be handed this process's output.
class StartedProgramOutput : public ::testing::TestWithParam<DWORD> {};

TEST_P(StartedProgramOutput, WritesNothingToTheTestsOwnOutput) {
    CapturedStdHandles captured;
    ASSERT_TRUE(captured.valid());
    const std::string echo = helper_path("echo_args.exe");
    {
        StartedProgram program(echo, quoted(echo) + " streams to-stdout to-stderr 0", GetParam());
        ASSERT_TRUE(program.started()) << program.error();
        ASSERT_EQ(::WaitForSingleObject(program.handle(), 30000), WAIT_OBJECT_0);
        DWORD code = 1;
        ::GetExitCodeProcess(program.handle(), &code);
        EXPECT_EQ(code, 0u);
    }
    EXPECT_EQ(captured.bytes_waiting(), 0u);
}

INSTANTIATE_TEST_SUITE_P(CreationFlags, StartedProgramOutput, ::testing::Values(DWORD{CREATE_NO_WINDOW}, DWORD{0}),
                         [](const auto& info) { return info.param == 0 ? "no_flags" : "no_window"; });

// A program that started another and was then ended (or ended by itself) must not leave
// that other one running past the test.
TEST(StartedProgram, EndingItEndsWhatItLeftRunning) {
    test::TempFolder folder;
    const std::wstring leftover_name = win32::wide(test::unique_name("leftover") + ".exe");
    const std::string leftover = folder.at(win32::narrow(leftover_name));
    ASSERT_TRUE(::CopyFileW(win32::wide(helper_path("hang_forever.exe")).c_str(), win32::wide(leftover).c_str(), FALSE));
    const std::string starter = helper_path("start_and_leave.exe");
    {
        StartedProgram program(starter, quoted(starter) + " " + quoted(leftover));
        ASSERT_TRUE(program.started()) << program.error();
        ASSERT_EQ(::WaitForSingleObject(program.handle(), 30000), WAIT_OBJECT_0);
        ASSERT_TRUE(wait_until_running(leftover_name));
    }
    EXPECT_FALSE(running(leftover_name));
}

}  // namespace
}  // namespace varto
