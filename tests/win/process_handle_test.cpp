// Processes held by their handles under Wine: what is read through the handle, ending
// a process through it, and telling our processes from others by their image.
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/our_processes.h"
#include "platform/win32/win32_text.h"
#include "platform/win32/win32_process_table.h"
#include "platform/winpath.h"
#include "started_program.h"
#include "win_test_support.h"

namespace varto {
namespace {

using namespace std::chrono_literals;

std::uint64_t creation_ticks(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return (std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

TEST(ProcessHandle, ReadsTheProcessAndEndsItThroughTheHandle) {
    test::StartedProgram child(test::helper_path("hang_forever.exe"), "\"" + test::helper_path("hang_forever.exe") + "\"");
    ASSERT_TRUE(child.started()) << child.error();
    Win32ProcessTable table;
    const auto held = table.open(child.id());
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->id(), child.id());
    EXPECT_EQ(held->creation_time(), std::optional<std::uint64_t>(creation_ticks(child.handle())));
    EXPECT_EQ(winpath::lower(held->image_path()), winpath::lower(test::helper_path("hang_forever.exe")));
    EXPECT_EQ(held->wait_for_exit(0ms), std::nullopt) << "it still runs";
    // Wine runs every program with the full administrator token, as an elevated start does.
    EXPECT_TRUE(held->elevated());

    ASSERT_TRUE(held->terminate(5));
    EXPECT_EQ(held->wait_for_exit(30s), std::optional<std::uint32_t>(5));
    EXPECT_EQ(WaitForSingleObject(child.handle(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
    // Process ids are multiples of 4, so this one never exists.
    EXPECT_EQ(table.open(0xFFFFFFFD), nullptr);
}

TEST(OurProcesses, OnlyProcessesRunningOurImageAreHeld) {
    test::TempFolder folder;
    const std::string ours = folder.at("VartoFirewallWatchdog.exe");
    ASSERT_TRUE(CopyFileW(win32::wide(test::helper_path("hang_forever.exe")).c_str(), win32::wide(ours).c_str(), TRUE));
    // The same file name elsewhere, and our image under another name.
    test::TempFolder elsewhere;
    const std::string impostor = elsewhere.at("VartoFirewallWatchdog.exe");
    ASSERT_TRUE(CopyFileW(win32::wide(test::helper_path("hang_forever.exe")).c_str(), win32::wide(impostor).c_str(), TRUE));
    test::StartedProgram our_run(ours, "\"" + ours + "\"");
    test::StartedProgram impostor_run(impostor, "\"" + impostor + "\"");
    ASSERT_TRUE(our_run.started() && impostor_run.started());

    Win32ProcessTable table;
    OurProcessQuery query;
    query.images = {winpath::join(winpath::parent(ours), "VARTOFIREWALLWATCHDOG.EXE")};  // letter case ignored
    query.elevated_only = true;
    // Listed processes are looked for until the new ones show (Wine lists them at once,
    // but a loaded machine may still be starting them).
    std::vector<std::unique_ptr<ProcessHandle>> held;
    for (int attempt = 0; attempt < 100 && held.empty(); ++attempt, Sleep(100)) held = hold_our_processes(table, query);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held.front()->id(), our_run.id());

    query.except_pid = our_run.id();
    EXPECT_TRUE(hold_our_processes(table, query).empty());
}

}  // namespace
}  // namespace varto
