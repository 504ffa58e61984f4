// The hand-over to the installer: the installer held and checked again, then the
// clean-exit flag, the elevated start, the direct start when elevation is refused, and
// the exit request.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <unistd.h>

#include "platform/files.h"
#include "core/services/updater/updater.h"
#include "fakes/fake_process_runner.h"
#include "fakes/fake_protected_files.h"
#include "fakes/fake_system_info.h"

namespace varto {
namespace {

namespace fs = std::filesystem;
using testing::FakeProcessRunner;
using testing::FakeProtectedFiles;
using testing::FakeSystemInfo;

const std::string INSTALLER = "C:\\Users\\alice\\AppData\\Local\\Temp\\VartoFirewall_Update\\VartoFirewall_Setup.exe";
const std::vector<std::string> SWITCHES = {"/SP-", "/SILENT", "/CLOSEAPPLICATIONS", "/RESTARTAPPLICATIONS"};

// Notes whether the flag was already on disk when the installer was started: the
// watchdog must find it as soon as the program ends.
// Notes too what was held when the installer was started.
class FlagWatchingSystem : public FakeSystemInfo {
public:
    explicit FlagWatchingSystem(FakeProtectedFiles& files) : files_(files) {}
    bool restart_elevated(const std::string& exe, const std::string& parameters) override {
        flag_at_start = files::read_all((fs::path(data) / "clean_exit.flag").string());
        held_at_start = files_.held();
        return FakeSystemInfo::restart_elevated(exe, parameters);
    }
    std::optional<std::string> flag_at_start;
    std::set<std::string> held_at_start;

private:
    FakeProtectedFiles& files_;
};

class InstallerLaunch : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("varto_launch_test_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
        system.data = (root / "VartoFirewall").string();  // not there yet: the hand-over creates it
    }
    void TearDown() override { fs::remove_all(root); }

    bool launch(InstallerRun run) { return launch_with(processes, run); }
    bool launch_with(ProcessRunner& runner, InstallerRun run) {
        ::testing::internal::CaptureStdout();
        const bool ok = launch_installer_and_exit({system, runner, protected_files, signature,
                                                   [this](int code) { exit_codes.push_back(code); }},
                                                  INSTALLER, run);
        printed = ::testing::internal::GetCapturedStdout();
        return ok;
    }

    fs::path root;
    FakeProtectedFiles protected_files;
    FlagWatchingSystem system{protected_files};
    bool signature_answer = true;
    std::vector<std::set<std::string>> held_at_checks;
    SignatureCheck signature = [this](const std::string&) {
        held_at_checks.push_back(protected_files.held());
        return signature_answer;
    };
    FakeProcessRunner processes;
    std::vector<int> exit_codes;
    std::string printed;
};

TEST_F(InstallerLaunch, StartsTheInstallerAndRequestsAnOrderlyEnd) {
    const struct {
        const char* name;
        InstallerRun run;
        bool elevation_accepted;
        bool direct_start_works;
        std::string parameters;                       // given to the elevated start
        std::optional<std::vector<std::string>> direct_args;  // none: no direct start tried
        bool started;
        std::string printed;
    } cases[] = {
        {"elevated", InstallerRun::Interactive, true, true, "", std::nullopt, true, ""},
        {"elevated and silent", InstallerRun::Silent, true, true, "/SP- /SILENT /CLOSEAPPLICATIONS /RESTARTAPPLICATIONS",
         std::nullopt, true, ""},
        {"elevation declined", InstallerRun::Interactive, false, true, "", std::vector<std::string>{}, true, ""},
        {"elevation declined, silent", InstallerRun::Silent, false, true,
         "/SP- /SILENT /CLOSEAPPLICATIONS /RESTARTAPPLICATIONS", SWITCHES, true, ""},
        {"nothing starts", InstallerRun::Interactive, false, false, "", std::vector<std::string>{}, false,
         "[ERROR] Failed to spawn installer: the system could not start " + INSTALLER + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(system.data);
        system.elevation_requests.clear();
        system.elevation_accepted = c.elevation_accepted;
        FakeProcessRunner runner;
        runner.detached_start_succeeds = c.direct_start_works;
        exit_codes.clear();

        EXPECT_EQ(launch_with(runner, c.run), c.started);

        EXPECT_EQ(system.flag_at_start, "clean_exit");
        EXPECT_EQ(files::read_all((fs::path(system.data) / "clean_exit.flag").string()), "clean_exit");  // also kept on failure
        EXPECT_EQ(system.elevation_requests, (std::vector<std::pair<std::string, std::string>>{{INSTALLER, c.parameters}}));
        const auto calls = runner.calls();
        if (c.direct_args) {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].exe, INSTALLER);
            EXPECT_EQ(calls[0].args, *c.direct_args);
            EXPECT_TRUE(calls[0].detached);
            EXPECT_EQ(calls[0].creation_flags, 0x00000008ul);  // DETACHED_PROCESS
        } else {
            EXPECT_TRUE(calls.empty());
        }
        EXPECT_EQ(exit_codes, c.started ? std::vector<int>{0} : std::vector<int>{});
        EXPECT_EQ(printed, c.printed);
        // Checked and started while held; let go once the start call has returned.
        EXPECT_EQ(held_at_checks, std::vector<std::set<std::string>>{{INSTALLER}});
        EXPECT_EQ(system.held_at_start, std::set<std::string>{INSTALLER});
        EXPECT_TRUE(protected_files.held().empty());
        held_at_checks.clear();
    }
}

// Between download and launch the file may have been changed: whatever cannot be held,
// or no longer passes the signature check, is not started and the program runs on.
TEST_F(InstallerLaunch, AnInstallerThatCannotBeHeldOrFailsItsCheckIsNeverStarted) {
    const struct {
        const char* name;
        std::string hold_error;
        bool signature_valid;
        std::string printed;
    } cases[] = {
        {"cannot be held", "cannot hold it: it is open for writing", true,
         "[ERROR] Failed to spawn installer: cannot hold it: it is open for writing\n"},
        {"changed since its download", "", false,
         "[ERROR] Failed to spawn installer: " + INSTALLER + " no longer has a valid signature\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        protected_files.hold_error = c.hold_error;
        signature_answer = c.signature_valid;

        EXPECT_FALSE(launch(InstallerRun::Interactive));

        EXPECT_EQ(printed, c.printed);
        EXPECT_TRUE(system.elevation_requests.empty());
        EXPECT_TRUE(processes.calls().empty());
        EXPECT_TRUE(exit_codes.empty());
        EXPECT_FALSE(fs::exists(fs::path(system.data) / "clean_exit.flag"));
    }
}

TEST(InstallerDestination, IsInTheProtectedUpdateFolderOrNowhere) {
    FakeProtectedFiles protected_files;
    protected_files.base = (fs::temp_directory_path() / ("varto_destination_" + std::to_string(::getpid()))).string();
    EXPECT_EQ(installer_destination(protected_files),
              (fs::path(protected_files.base) / "Update" / "VartoFirewall_Setup.exe").string());
    fs::remove_all(protected_files.base);

    protected_files.folder_error = "C:\\ProgramData\\VartoFirewall is a link";
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(installer_destination(protected_files), std::nullopt);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[ERROR] download_installer: no folder for the download: C:\\ProgramData\\VartoFirewall is a link\n");
}

TEST_F(InstallerLaunch, AFlagThatCannotBeWrittenDoesNotStopTheHandOver) {
    std::ofstream(root / "VartoFirewall") << "a file where the data folder should be";

    EXPECT_TRUE(launch(InstallerRun::Interactive));

    EXPECT_EQ(system.flag_at_start, std::nullopt);
    EXPECT_EQ(system.elevation_requests.size(), 1u);
    EXPECT_EQ(exit_codes, std::vector<int>{0});
}

}  // namespace
}  // namespace varto
