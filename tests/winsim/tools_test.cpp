// The shared state file, and the ipconfig and MpCmdRun stand-ins.
#include <windows.h>

#include <thread>

#include "common/handle.h"
#include "common/text.h"
#include "sim_machine.h"

namespace winsim_test {
namespace {

// Assembled at run time so that this source is not itself reported by a scanner.
const std::string EICAR = std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-") + "STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

constexpr int STATE_FAILURE_EXIT = 99;

TEST_F(SimMachine, MissingStateFileIsAFreshWindowsAndEveryRunIsLogged) {
    ASSERT_FALSE(file_exists(state_path_));
    const auto result = run("ipconfig", {"/flushdns"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(state(), (Json{{"policy",
                              {{"domain", "blockinbound,allowoutbound"},
                               {"private", "blockinbound,allowoutbound"},
                               {"public", "blockinbound,allowoutbound"}}},
                             {"rules", Json::array()},
                             {"flushdns", 1},
                             {"services", {{"MpsSvc", "running"}}},
                             {"start_types", {{"MpsSvc", "auto"}}},
                             {"log", Json::array({{{"tool", "ipconfig"}, {"args", {"/flushdns"}}, {"exit", 0}}})}}));
}

TEST_F(SimMachine, IpconfigCountsFlushesAndRefusesAnythingElse) {
    for (int i = 0; i < 3; ++i) {
        const auto result = run("ipconfig", {"/flushdns"});
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, "\r\nWindows IP Configuration\r\n\r\nSuccessfully flushed the DNS Resolver Cache.\r\n");
    }
    const auto refused = run("ipconfig", {"/renew"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.out, "ipconfig stand-in: only /flushdns is simulated; got: /renew\r\n");

    const Json after = state();
    EXPECT_EQ(after["flushdns"], 3);
    EXPECT_EQ(after["log"].back(), (Json{{"tool", "ipconfig"}, {"args", {"/renew"}}, {"exit", 1}}));
}

TEST_F(SimMachine, UnreadableStateFailsLoudlyAndIsLeftAsItWas) {
    write_file(state_path_, "{ not json");
    const auto result = run("ipconfig", {"/flushdns"});
    EXPECT_EQ(result.exit_code, STATE_FAILURE_EXIT);
    EXPECT_EQ(result.err.rfind("[ERROR] ipconfig stand-in: state file " + state_path_ + ": ", 0), 0u) << result.err;
    EXPECT_EQ(read_file(state_path_), "{ not json");
}

TEST_F(SimMachine, ToolWaitsForTheStateLockAndGivesUpAtItsDeadline) {
    // Another tool's read-change-write in progress: its lock on the side file is held.
    winsim::Handle lock_file(::CreateFileW(winsim::wide(state_path_ + ".lock").c_str(), GENERIC_READ | GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(lock_file.valid());
    OVERLAPPED at{};
    ASSERT_TRUE(::LockFileEx(lock_file.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at));

    const auto blocked = run("ipconfig", {"/flushdns"}, {{"WINSIM_LOCK_TIMEOUT_MS", "300"}});
    EXPECT_EQ(blocked.exit_code, STATE_FAILURE_EXIT);
    EXPECT_EQ(blocked.err, "[ERROR] ipconfig stand-in: timed out waiting for the lock " + state_path_ + ".lock\r\n");
    EXPECT_FALSE(file_exists(state_path_));

    ASSERT_TRUE(::UnlockFileEx(lock_file.get(), 0, 1, 0, &at));
    const auto after = run("ipconfig", {"/flushdns"}, {{"WINSIM_LOCK_TIMEOUT_MS", "300"}});
    EXPECT_EQ(after.exit_code, 0);
    EXPECT_EQ(state()["flushdns"], 1);
}

TEST_F(SimMachine, AReaderHoldingTheStateOpenDelaysTheChangeButDoesNotLoseIt) {
    ASSERT_EQ(run("ipconfig", {"/flushdns"}).exit_code, 0);
    // A test reading the state the moment a tool replaces it: the file is open (with
    // every share mode) for a while, then let go.
    winsim::Handle reader(::CreateFileW(winsim::wide(state_path_).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(reader.valid());
    std::thread let_go([&reader] {
        ::Sleep(500);
        reader.reset();
    });
    const auto result = run("ipconfig", {"/flushdns"});
    let_go.join();
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(state()["flushdns"], 2);
}

class Defender : public SimMachine {
protected:
    ToolResult scan(const std::string& path) {
        return run("MpCmdRun", {"-Scan", "-ScanType", "3", "-File", path, "-DisableRemediation"});
    }
};

TEST_F(Defender, EicarFileIsAThreatAndACleanFileIsNot) {
    const std::string infected = dir_ + "\\My Downloads eicar.com";
    const std::string clean = dir_ + "\\clean.exe";
    write_file(infected, EICAR + "\r\n");
    write_file(clean, "MZ just a program");

    const auto threat = scan(infected);
    EXPECT_EQ(threat.exit_code, 2);
    EXPECT_EQ(threat.out,
              "Scan starting...\r\nScan finished.\r\nScanning " + infected +
                  " found 1 threats.\r\n\r\n"
                  "<===========================LIST OF DETECTED THREATS==========================>\r\n"
                  "----------------------------- Threat information ------------------------------\r\n"
                  "Threat                  : Virus:DOS/EICAR_Test_File\r\n"
                  "Resources               : 1 total\r\n"
                  "    file                : " +
                  infected +
                  "\r\n-------------------------------------------------------------------------------\r\n");

    const auto no_threat = scan(clean);
    EXPECT_EQ(no_threat.exit_code, 0);
    EXPECT_EQ(no_threat.out, "Scan starting...\r\nScan finished.\r\nScanning " + clean + " found no threats.\r\n");
}

TEST_F(Defender, RefusesOtherScans) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"-Scan", "-ScanType", "2"},
         "MpCmdRun stand-in: only '-Scan -ScanType 3 -File <path> [-DisableRemediation]' is simulated\r\n"},
        {{"-RemoveDefinitions", "-All"}, "MpCmdRun stand-in: option '-RemoveDefinitions' is not simulated\r\n"},
        {{"-Scan", "-ScanType", "3", "-File", dir_ + "\\absent.exe"},
         "MpCmdRun stand-in: cannot read '" + dir_ + "\\absent.exe'\r\n"},
    };
    for (const auto& [args, out] : cases) {
        const auto result = run("MpCmdRun", args);
        EXPECT_EQ(result.exit_code, 1) << args[0];
        EXPECT_EQ(result.out, out) << args[0];
    }
}

}  // namespace
}  // namespace winsim_test
