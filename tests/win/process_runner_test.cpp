/*
 * Starts small helper programs through Win32ProcessRunner and checks both what the child received
 * and what came back to the parent. A test passes arguments and RunOptions to run() and compares
 * the RunResult; for echo_args.exe the first argument picks what the helper does. Lists come back
 * as NUL-ended items, which split_nul and environment_of turn into values that can be compared
 * whole. Where a result cannot show the outcome, the tests look at process snapshots, wait on
 * handles or read a file the child wrote. The process checks go by program name, so a helper left
 * running by one test can disturb another.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>

#include <map>

#include "platform/files.h"
#include "platform/win32/win32_error.h"
#include "platform/win32/win32_handle.h"
#include "platform/win32/win32_process.h"
#include "platform/win32/win32_text.h"
#include "platform/winpath.h"
#include "started_program.h"
#include "win_test_support.h"

namespace varto {
namespace {

using test::helper_path;

// Each item must end in a NUL, and text after the last NUL is dropped. Empty items are kept: "a",
// NUL, NUL, "b", NUL gives "a", "" and "b", which is what lets empty arguments be checked.
std::vector<std::string> split_nul(const std::string& text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        items.push_back(text.substr(start, end - start));
    return items;
}

// Collecting output has to be asked for: a default RunOptions leaves both output and errors empty,
// as DiscardedOutputIsNotCollected checks.
RunOptions capture() {
    RunOptions options;
    options.output = OutputMode::Capture;
    return options;
}

// GoogleTest builds a new fixture object for each test, so no test sees a runner another one has
// used.
class ProcessRunnerTest : public ::testing::Test {
protected:
    Win32ProcessRunner runner;
    const std::string echo = helper_path("echo_args.exe");
};

// `what` becomes the end of the test's name, so it must be unique within the suite and hold only
// letters, digits and underscores.
struct ArgumentCase {
    const char* what;
    std::vector<std::string> args;
};

class ArgumentRoundTrip : public ProcessRunnerTest, public ::testing::WithParamInterface<ArgumentCase> {};

// Both parsers a child may use (CommandLineToArgvW and the C runtime's) must give back
// exactly what was passed, program path first.
TEST_P(ArgumentRoundTrip, ChildSeesExactlyTheArgumentsPassed) {
    // The leading "args" tells the helper what to do, but it is also an ordinary argument that the
    // child reports back, so it belongs in the expected list too.
    std::vector<std::string> args = {"args"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const RunResult result = runner.run(echo, args, capture());
    ASSERT_TRUE(result.started) << result.error_text;
    EXPECT_EQ(result.exit_code, 0);
    // The first 0x01 byte parts the two parsers' lists. No argument in the cases below may contain
    // that byte, or the split would fall inside the first list.
    const auto separator = result.output.find('\x01');
    ASSERT_NE(separator, std::string::npos) << result.output;
    // For the "plain" case this is the helper's path, then "args", "add", "rule" and "name=x".
    std::vector<std::string> expected = {echo};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(split_nul(result.output.substr(0, separator)), expected) << "CommandLineToArgvW";
    EXPECT_EQ(split_nul(result.output.substr(separator + 1)), expected) << "C runtime";
}

INSTANTIATE_TEST_SUITE_P(
    Quoting, ArgumentRoundTrip,
    ::testing::Values(ArgumentCase{"plain", {"add", "rule", "name=x"}},
                      ArgumentCase{"blanks", {"two words", " lead", "trail ", "tab\there"}},
                      ArgumentCase{"quotes", {"say \"hi\"", "\"", "\"\"", "name=\"Varto Rule\""}},
                      ArgumentCase{"backslashes", {"C:\\dir\\", "C:\\with space\\", "a\\\\b", "\\\"", "x\\\\\"y"}},
                      ArgumentCase{"empty", {"", "between", "", ""}},
                      ArgumentCase{"non_ascii", {"C:\\Programme\\Überwachung\\tool.exe", "日本語 テキスト", "emoji \xF0\x9F\x94\x92"}},
                      ArgumentCase{"netsh_style", {"advfirewall", "firewall", "add", "rule",
                                                   "program=C:\\Program Files\\App\\app.exe", "dir=out"}}),
    [](const auto& info) { return std::string(info.param.what); });

// A child that ran and returned 7 is not a runner error: error_text stays empty, and only the exit
// code makes succeeded() false.
TEST_F(ProcessRunnerTest, CapturesBothStreamsAndTheExitCode) {
    const RunResult result = runner.run(echo, {"streams", "to stdout\r\n", "to stderr", "7"}, capture());
    ASSERT_TRUE(result.started) << result.error_text;
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 7);
    EXPECT_EQ(result.output, "to stdout\r\n");
    EXPECT_EQ(result.errors, "to stderr");
    EXPECT_EQ(result.error_text, "");
    EXPECT_FALSE(result.succeeded());
}

TEST_F(ProcessRunnerTest, DiscardedOutputIsNotCollected) {
    const RunResult result = runner.run(echo, {"streams", "out", "err", "0"}, RunOptions{});
    ASSERT_TRUE(result.started) << result.error_text;
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, "");
}

// A child that fills the standard error pipe while the parent waits on standard output
// (or for the exit) would hang forever; 256 KiB on each is far beyond the pipe buffers.
TEST_F(ProcessRunnerTest, ReadsLargeOutputOnBothStreamsWithoutDeadlock) {
    const RunResult result = runner.run(echo, {"flood", "262144"}, capture());
    ASSERT_TRUE(result.started) << result.error_text;
    EXPECT_EQ(result.exit_code, 0);
    // The streams carry different letters, so bytes lost, added or put in the wrong stream all
    // break the comparison.
    EXPECT_EQ(result.output, std::string(262144, 'o'));
    EXPECT_EQ(result.errors, std::string(262144, 'e'));
}

// What the tools' environment holds on this machine, besides any extras.
std::map<std::string, std::string> system_tool_variables() {
    wchar_t buffer[MAX_PATH];
    // The folder is asked of Windows, not read from the windir variable, because a test sets that
    // to a wrong folder before calling this. The returned length leaves out the closing NUL, so it
    // fits the view exactly.
    const std::string windows = win32::narrow(std::wstring_view(buffer, ::GetWindowsDirectoryW(buffer, MAX_PATH)));
    return {
        {"SystemDrive", windows.substr(0, 2)},
        {"SystemRoot", windows},
        {"windir", windows},
        {"TEMP", windows + "\\Temp"},
        {"TMP", windows + "\\Temp"},
        {"PATH", windows + "\\System32;" + windows + ";" + windows + "\\System32\\Wbem;" + windows +
                     "\\System32\\WindowsPowerShell\\v1.0"},
        {"PSModulePath", windows + "\\System32\\WindowsPowerShell\\v1.0\\Modules"},
    };
}

// Names keep their letter case, so "TMP" and "tmp" would be two entries. An entry without '=' gets
// an empty value, and a repeated name keeps the last value.
std::map<std::string, std::string> environment_of(const std::string& output) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : split_nul(output)) {
        // In "=C:=C:\dir" the search starts at index 1 and finds the '=' at index 3, giving the
        // name "=C:" and the value "C:\dir". From index 0 the name would come out empty.
        const auto eq = entry.find('=', 1);  // "=C:=C:\dir" entries keep their leading '='
        entries[entry.substr(0, eq)] = eq == std::string::npos ? std::string() : entry.substr(eq + 1);
    }
    return entries;
}

// The system tools run elevated: a variable the user set (a profiler for .NET, their
// own PowerShell module folder, a PATH or Windows folder of theirs) must never reach them.
TEST_F(ProcessRunnerTest, ChildGetsOnlyTheSystemEnvironmentAndTheExtras) {
    // VARTO_TEST_KEPT is harmless, yet it is missing from the expected map as well: the child's
    // environment is built from a fixed set, not by removing known bad names.
    const test::ScopedEnv hostile[] = {
        {"COR_ENABLE_PROFILING", "1"},
        {"COR_PROFILER_PATH", "C:\\Users\\alice\\evil.dll"},
        {"COMPlus_ETWEnabled", "0"},
        {"PSModulePath", "C:\\Users\\alice\\Modules"},
        {"PATH", "C:\\Users\\alice\\bin"},
        {"SystemRoot", "C:\\Users\\alice\\Windows"},
        {"windir", "C:\\Users\\alice\\Windows"},
        {"TEMP", "C:\\Users\\alice\\Temp"},
        {"VARTO_TEST_KEPT", "parent value"},
    };
    RunOptions options = capture();
    // "tmp" must take the place of the system's "TMP", while TEMP keeps its own value. The ü
    // checks that a value outside ASCII arrives unchanged.
    options.extra_env = {{"_PF_AUTH_TARGET", "C:\\Tools\\\u00fcber tool.exe"}, {"tmp", "D:\\Replaced"}};
    const RunResult result = runner.run(test::helper_path("print_env.exe"), {}, options);
    ASSERT_TRUE(result.started) << result.error_text;

    wchar_t buffer[MAX_PATH];
    const std::string windows = win32::narrow(std::wstring_view(buffer, ::GetWindowsDirectoryW(buffer, MAX_PATH)));
    const std::map<std::string, std::string> expected = {
        {"SystemDrive", windows.substr(0, 2)},
        {"SystemRoot", windows},
        {"windir", windows},
        {"TEMP", windows + "\\Temp"},
        {"tmp", "D:\\Replaced"},  // an extra replaces a variable whatever its letter case
        {"PATH", windows + "\\System32;" + windows + ";" + windows + "\\System32\\Wbem;" + windows +
                     "\\System32\\WindowsPowerShell\\v1.0"},
        {"PSModulePath", windows + "\\System32\\WindowsPowerShell\\v1.0\\Modules"},
        {"_PF_AUTH_TARGET", "C:\\Tools\\\u00fcber tool.exe"},
    };
    std::map<std::string, std::string> seen = environment_of(result.output);
    // Wine's loader adds its own variables to every process it starts.
    std::erase_if(seen, [](const auto& entry) { return entry.first.rfind("WINE", 0) == 0; });
    // Whole maps are compared, so an unexpected variable fails the test just as a missing or
    // changed one does.
    EXPECT_EQ(seen, expected);
}

// Entries in an environment block are written as name=value. This pair would become
// "PATH=C:\evil;=x", which the child would read as a PATH of its own, so the run is refused before
// any child starts.
TEST_F(ProcessRunnerTest, EnvironmentNameWithEqualsSignIsRefused) {
    RunOptions options = capture();
    options.extra_env = {{"PATH=C:\\evil;", "x"}};
    const RunResult result = runner.run(echo, {"env", "PATH"}, options);
    EXPECT_FALSE(result.started);
    EXPECT_EQ(result.error_text, "invalid environment variable: PATH=C:\\evil;");
}

// succeeded() is false for a run that timed out, so this shows that a limit which is set but not
// reached leaves the result alone.
TEST_F(ProcessRunnerTest, FastChildEndsWellInsideItsTimeLimit) {
    RunOptions options = capture();
    options.time_limit = std::chrono::minutes(2);
    const RunResult result = runner.run(echo, {"streams", "done", "", "0"}, options);
    EXPECT_TRUE(result.succeeded()) << result.error_text;
    EXPECT_EQ(result.output, "done");
}

// Matches the file name alone, ignoring letter case, across all processes in the snapshot. A
// helper of the same name started by someone else therefore counts too.
bool process_running(const wchar_t* exe_name) {
    win32::UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless dwSize is set first, and the loop would then end without
    // looking at anything.
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
        if (::lstrcmpiW(entry.szExeFile, exe_name) == 0) return true;
    }
    return false;
}

// `started` stays true after a timeout: the child did run, and timed_out with error_text tells why
// it ended.
TEST_F(ProcessRunnerTest, TimeLimitKillsAHangingChild) {
    RunOptions options = capture();
    options.time_limit = std::chrono::milliseconds(300);
    const RunResult result = runner.run(helper_path("hang_forever.exe"), {}, options);
    EXPECT_TRUE(result.started);
    EXPECT_TRUE(result.timed_out);
    EXPECT_FALSE(result.succeeded());
    EXPECT_EQ(result.error_text, "timed out after 300 ms");
    // run() waits for the killed child, so it is gone now, not merely asked to go.
    EXPECT_FALSE(process_running(L"hang_forever.exe"));
}

// The id of a running `exe_name` that `parent_id` started; 0 when there is none.
DWORD child_of(DWORD parent_id, const wchar_t* exe_name) {
    // The snapshot is a picture of one moment, so a caller waiting for a child must call again to
    // see it. The parent id is compared as well, so that another run's helper of the same name is
    // not picked.
    win32::UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ParentProcessID == parent_id && ::lstrcmpiW(entry.szExeFile, exe_name) == 0)
            return entry.th32ProcessID;
    }
    return 0;
}

struct LifetimeCase {
    const char* lifetime;  // as run_tool.exe takes it
    bool tool_outlives_its_runner;
};

// GoogleTest finds this by the argument's namespace, so it must stay in the same one as
// LifetimeCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const LifetimeCase& c, std::ostream* out) { *out << c.lifetime; }

class ToolLifetimeTest : public ::testing::TestWithParam<LifetimeCase> {};

// A runner killed while its tool runs, as a crash would end it: the main program's
// tools must die with it, the watchdog's must run to their end.
TEST_P(ToolLifetimeTest, AToolOutlivesItsKilledRunnerOnlyWhenIndependent) {
    const std::string run_tool = helper_path("run_tool.exe");
    // Both paths are quoted because the helpers' folder may contain blanks.
    test::StartedProgram runner(run_tool, "\"" + run_tool + "\" " + GetParam().lifetime + " \"" +
                                                   helper_path("hang_forever.exe") + "\"");
    ASSERT_TRUE(runner.started()) << runner.error();
    DWORD tool_id = 0;
    // Up to 600 tries 50 ms apart allow about 30 seconds for the runner to start its tool. If it
    // never does, tool_id stays 0 and the next check stops the test.
    for (int tries = 0; tries < 600 && !(tool_id = child_of(runner.id(), L"hang_forever.exe")); ++tries) ::Sleep(50);
    ASSERT_NE(tool_id, 0u) << "the tool never started";
    // Opened while the runner still lives: the handle keeps referring to this very process after
    // it ends, whereas its id could be given to a new one. SYNCHRONIZE is the right that waiting
    // needs.
    win32::UniqueHandle tool(::OpenProcess(SYNCHRONIZE, FALSE, tool_id));
    ASSERT_TRUE(tool.valid()) << last_error_text();

    runner.kill(9);
    // With "ends" the wait returns as soon as the tool is gone. With "independent" it has to run
    // out, so that case takes the full 3 seconds.
    const bool tool_ended = ::WaitForSingleObject(tool.get(), 3000) == WAIT_OBJECT_0;
    EXPECT_EQ(tool_ended, !GetParam().tool_outlives_its_runner);
    runner.end_all();
}

INSTANTIATE_TEST_SUITE_P(Lifetimes, ToolLifetimeTest,
                         ::testing::Values(LifetimeCase{"ends", false}, LifetimeCase{"independent", true}),
                         [](const auto& info) { return std::string(info.param.lifetime); });

// A failed start must be told apart from a timeout and carry the system's own text for the error.
// start_detached returns no text, only false.
TEST_F(ProcessRunnerTest, MissingProgramReportsWhyItDidNotStart) {
    const std::string missing = helper_path("no_such_program.exe");
    const RunResult result = runner.run(missing, {"x"}, capture());
    EXPECT_FALSE(result.started);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.error_text, error_text(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(runner.start_detached(missing, {}, 0));
}

// Handles the parent made inheritable for its own purposes must not leak into children
// (a leaked pipe end keeps another run's pipe open after its child has ended).
TEST_F(ProcessRunnerTest, ChildInheritsOnlyItsStandardHandles) {
    SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
    // The event stands for any inheritable handle the parent happens to hold while it starts a
    // child.
    win32::UniqueHandle event(::CreateEventW(&inheritable, TRUE, TRUE, nullptr));
    ASSERT_TRUE(event.valid());
    // An inherited handle has the same value in the child as in the parent, so the number passed
    // as text is enough for the helper to look for it.
    const std::string value = std::to_string(reinterpret_cast<ULONG_PTR>(event.get()));
    const RunResult result = runner.run(echo, {"handle", value}, capture());
    ASSERT_TRUE(result.started) << result.error_text;
    EXPECT_EQ(result.output, "closed");
}

TEST_F(ProcessRunnerTest, StartDetachedStartsTheChildAndReturnsAtOnce) {
    test::TempFolder folder;
    const std::string marker = folder.at("detached ü.txt");
    // The test gets no handle or output from a detached child, so the file it makes is the proof
    // that it ran. The blank and the ü in the name also put the argument's quoting and encoding to
    // the test.
    ASSERT_TRUE(runner.start_detached(echo, {"touch", marker}, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP));
    EXPECT_TRUE(test::wait_for_file(marker));
}

// The child writes nothing and returns 7. Its image path is read after it has ended, so the
// returned object must still answer then; letter case is ignored, as in Windows paths.
TEST_F(ProcessRunnerTest, StartWatchedHoldsTheChildUntilItsExitCode) {
    const auto child = runner.start_watched(echo, {"streams", "", "", "7"}, CREATE_NO_WINDOW);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->wait_for_exit(std::chrono::seconds(30)), std::optional<std::uint32_t>(7));
    EXPECT_EQ(winpath::lower(child->image_path()), winpath::lower(echo));
    EXPECT_EQ(runner.start_watched(helper_path("no such program.exe"), {}, CREATE_NO_WINDOW), nullptr);
}

// Our own programs the elevated one starts (the watchdog, the main program started
// again, the installer) get the tools' environment and, of the user's, only the
// variables that name the user and the user's folders.
TEST_F(ProcessRunnerTest, StartedProgramsGetTheToolsEnvironmentAndOnlyTheUsersPlaces) {
    // HOMEDRIVE and HOMEPATH have no value here and are not expected in the child, so this
    // machine's own values cannot upset the exact comparison.
    const test::ScopedEnv set[] = {
        {"COR_ENABLE_PROFILING", "1"},
        {"COR_PROFILER_PATH", "C:\\Users\\alice\\evil.dll"},
        {"__COMPAT_LAYER", "RunAsInvoker"},
        {"PATH", "C:\\Users\\alice\\bin"},
        {"SystemRoot", "C:\\Users\\alice\\Windows"},
        {"windir", "C:\\Users\\alice\\Windows"},
        {"VARTO_TEST_KEPT", "parent value"},
        {"LOCALAPPDATA", "C:\\Users\\alice\\AppData\\Local \u00fc"},
        {"USERPROFILE", "C:\\Users\\alice"},
        {"HOMEDRIVE", std::nullopt},
        {"HOMEPATH", std::nullopt},
        {"USERNAME", "alice"},
        {"USERDOMAIN", "HOME"},
        {"COMPUTERNAME", "DESK"},
    };
    test::TempFolder folder;
    const std::string file = folder.at("environment.bin");
    // start_watched hands back no output, so the child writes its environment to a file. The exit
    // code is awaited before reading, or the file could be missing or half written.
    const auto child = runner.start_watched(echo, {"envfile", file}, CREATE_NO_WINDOW);
    ASSERT_NE(child, nullptr);
    ASSERT_EQ(child->wait_for_exit(std::chrono::seconds(30)), std::optional<std::uint32_t>(0));

    // The user's five variables are added to the system set. SystemRoot, windir and PATH must
    // still have the system's values, although the parent's were changed above.
    std::map<std::string, std::string> expected = system_tool_variables();
    expected.insert({{"LOCALAPPDATA", "C:\\Users\\alice\\AppData\\Local \u00fc"},
                     {"USERPROFILE", "C:\\Users\\alice"},
                     {"USERNAME", "alice"},
                     {"USERDOMAIN", "HOME"},
                     {"COMPUTERNAME", "DESK"}});
    // An unreadable file counts as an empty environment, so the comparison below fails and shows
    // what was expected.
    std::map<std::string, std::string> seen = environment_of(files::read_all(file).value_or(""));
    std::erase_if(seen, [](const auto& entry) { return entry.first.rfind("WINE", 0) == 0; });
    EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace varto
