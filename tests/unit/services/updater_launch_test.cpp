// The hand-over to the installer the download checked and holds: the clean-exit flag,
// the elevated start, the direct start when elevation is refused, and the exit request;
// and how the held installer passes from the download to the launch.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <unistd.h>

#include "platform/files.h"
#include "core/services/updater/updater.h"
#include "fakes/fake_held_download.h"
#include "fakes/fake_process_runner.h"
#include "fakes/fake_protected_files.h"
#include "fakes/fake_system_info.h"

namespace varto {
namespace {

namespace fs = std::filesystem;
using testing::FakeHeldDownload;
using testing::FakeProcessRunner;
using testing::FakeProtectedFiles;
using testing::FakeSystemInfo;

// Serves only as text that the fakes record and the tests compare; the tests put no file there.
const std::string INSTALLER = "C:\\Users\\alice\\AppData\\Local\\Temp\\VartoFirewall_Update\\VartoFirewall_Setup.exe";
// The expected arguments of a silent run. A direct start receives them as a list, the shell as one
// string joined with spaces.
const std::vector<std::string> SWITCHES = {"/SP-", "/SILENT", "/CLOSEAPPLICATIONS", "/RESTARTAPPLICATIONS"};

// Notes whether the flag was already on disk when the installer was first started,
// through the shell or directly: the record of the orderly end comes before it.
class FlagWatchingSystem : public FakeSystemInfo {
public:
    bool restart_elevated(const std::string& exe, const std::string& parameters) override {
        note_flag();
        return FakeSystemInfo::restart_elevated(exe, parameters);
    }
    // Both ways of starting come through here. Once a content has been noted, a later start does
    // not overwrite it.
    void note_flag() {
        if (!flag_at_start) flag_at_start = files::read_all((fs::path(data) / "clean_exit.flag").string());
    }
    std::optional<std::string> flag_at_start;
};

// Passes direct starts on to the same FlagWatchingSystem that sees the shell starts, so one field
// covers both routes. The system is held by reference and must outlive the runner.
class FlagWatchingRunner : public FakeProcessRunner {
public:
    explicit FlagWatchingRunner(FlagWatchingSystem& system) : system_(system) {}
    bool start_detached(const std::string& exe, const std::vector<std::string>& args,
                        unsigned long creation_flags) override {
        // The flag is read before the start is handed on, so a flag written only after the start
        // would not be noted here.
        system_.note_flag();
        return FakeProcessRunner::start_detached(exe, args, creation_flags);
    }

private:
    FlagWatchingSystem& system_;
};

// Holds the fakes for one hand-over. The data folder path lies under a root of its own, so the
// flag file is really written and can be read back.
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

    // Uses the plain runner, which does not note the flag. Tests that look at the flag on a direct
    // start need launch_with and a FlagWatchingRunner.
    bool launch(InstallerRun run) { return launch_with(processes, run); }
    bool launch_with(ProcessRunner& runner, InstallerRun run) {
        ::testing::internal::CaptureStdout();
        // The exit callback stores the code instead of ending the process, so control returns here
        // and the test can see whether and how often an exit was requested.
        const bool ok =
            launch_installer_and_exit({system, runner, [this](int code) { exit_codes.push_back(code); }}, installer, run);
        printed = ::testing::internal::GetCapturedStdout();
        return ok;
    }

    fs::path root;
    FlagWatchingSystem system;
    FakeHeldDownload installer{INSTALLER};
    FakeProcessRunner processes;
    std::vector<int> exit_codes;
    std::string printed;
};

TEST_F(InstallerLaunch, StartsTheInstallerAndRequestsAnOrderlyEnd) {
    // A named empty list is needed because {} in the table would give an empty optional, which
    // means that no direct start was tried, rather than a start without arguments.
    const std::vector<std::string> no_switches;
    // An elevated run tries the direct start first and turns to the shell if that fails; a run
    // that is not elevated asks the shell first and starts directly if that is declined. A failure
    // is reported only after both ways were tried.
    const struct {
        const char* name;
        bool elevated;  // this run of the program
        InstallerRun run;
        bool elevation_accepted;
        bool direct_start_works;
        // An empty string differs from no value: it means the shell was asked, with no parameters,
        // as in an interactive run.
        std::optional<std::string> shell_parameters;          // none: the shell is not asked
        std::optional<std::vector<std::string>> direct_args;  // none: no direct start tried
        bool started;
        std::string printed;
    } cases[] = {
        {"elevated: started directly", true, InstallerRun::Interactive, true, true, std::nullopt, no_switches, true, ""},
        {"elevated and silent", true, InstallerRun::Silent, true, true, std::nullopt, SWITCHES, true, ""},
        {"elevated, the direct start fails: the shell", true, InstallerRun::Silent, true, false,
         "/SP- /SILENT /CLOSEAPPLICATIONS /RESTARTAPPLICATIONS", SWITCHES, true, ""},
        {"not elevated: the shell asks", false, InstallerRun::Interactive, true, true, "", std::nullopt, true, ""},
        {"not elevated and silent", false, InstallerRun::Silent, true, true,
         "/SP- /SILENT /CLOSEAPPLICATIONS /RESTARTAPPLICATIONS", std::nullopt, true, ""},
        {"elevation declined", false, InstallerRun::Interactive, false, true, "", no_switches, true, ""},
        {"elevation declined, silent", false, InstallerRun::Silent, false, true,
         "/SP- /SILENT /CLOSEAPPLICATIONS /RESTARTAPPLICATIONS", SWITCHES, true, ""},
        {"nothing starts", false, InstallerRun::Interactive, false, false, "", no_switches, false,
         "[ERROR] Failed to spawn installer: the system could not start " + INSTALLER + "\n"},
        {"nothing starts, elevated", true, InstallerRun::Interactive, false, false, "", no_switches, false,
         "[ERROR] Failed to spawn installer: the system could not start " + INSTALLER + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The flag of the previous case would otherwise still be on disk and pass for one written
        // in this case. Removing the folder also makes every hand-over create it again.
        fs::remove_all(system.data);
        system.elevation_requests.clear();
        // Must be cleared by hand, because note_flag keeps a value that is already there.
        system.flag_at_start.reset();
        system.admin = c.elevated;
        system.elevation_accepted = c.elevation_accepted;
        // A new runner per case begins with an empty call list, so the count of one direct start
        // below refers to this case alone.
        FlagWatchingRunner runner(system);
        runner.detached_start_succeeds = c.direct_start_works;
        exit_codes.clear();

        EXPECT_EQ(launch_with(runner, c.run), c.started);

        EXPECT_EQ(system.flag_at_start, "clean_exit");
        EXPECT_EQ(files::read_all((fs::path(system.data) / "clean_exit.flag").string()), "clean_exit");  // also kept on failure
        std::vector<std::pair<std::string, std::string>> shell_requests;
        // The expected list stays empty when the shell must not be asked, so a single comparison
        // covers both an unwanted request and wrong parameters.
        if (c.shell_parameters) shell_requests.emplace_back(INSTALLER, *c.shell_parameters);
        EXPECT_EQ(system.elevation_requests, shell_requests);
        const auto calls = runner.calls();
        if (c.direct_args) {
            // Stops the test here if the count is wrong, since the lines below index the first
            // call.
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].exe, INSTALLER);
            EXPECT_EQ(calls[0].args, *c.direct_args);
            EXPECT_TRUE(calls[0].detached);
            EXPECT_EQ(calls[0].creation_flags, 0x00000008ul);  // DETACHED_PROCESS
        } else {
            EXPECT_TRUE(calls.empty());
        }
        // One exit request with code 0 follows a successful start. If nothing started there is
        // none, so the program keeps running.
        EXPECT_EQ(exit_codes, c.started ? std::vector<int>{0} : std::vector<int>{});
        EXPECT_EQ(printed, c.printed);
    }
}

// The launch starts only the installer the download kept, for the path it was kept
// under, and only once.
TEST(HeldInstallerSlot, GivesTheKeptInstallerOnceAndOnlyForItsPath) {
    HeldInstaller slot;
    EXPECT_EQ(slot.take(INSTALLER), nullptr);
    slot.keep(std::make_unique<FakeHeldDownload>(INSTALLER));

    // A wrong path gets nothing but must not empty the slot: the next call, with the right path,
    // still receives the installer.
    EXPECT_EQ(slot.take(INSTALLER + ".other"), nullptr);
    const auto taken = slot.take(INSTALLER);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->path(), INSTALLER);
    // Taking moves ownership to the caller, so a second launch finds the slot empty.
    EXPECT_EQ(slot.take(INSTALLER), nullptr);

    // A failed download in between leaves nothing to launch.
    slot.keep(std::make_unique<FakeHeldDownload>(INSTALLER));
    // Keeping null replaces the installer stored just before, so an older one can't be launched
    // after a later download failed.
    slot.keep(nullptr);
    EXPECT_EQ(slot.take(INSTALLER), nullptr);
}

TEST(InstallerDestination, IsInTheProtectedUpdateFolderOrNowhere) {
    FakeProtectedFiles protected_files;
    // This test has no fixture, so it builds its own folder name from the process id and removes
    // the folder itself.
    protected_files.base = (fs::temp_directory_path() / ("varto_destination_" + std::to_string(::getpid()))).string();
    EXPECT_EQ(installer_destination(protected_files),
              (fs::path(protected_files.base) / "Update" / "VartoFirewall_Setup.exe").string());
    fs::remove_all(protected_files.base);

    // Makes the fake refuse the folder. The destination must then be absent instead of falling
    // back to another place, and the refusal text must appear in the printed error.
    protected_files.folder_error = "C:\\ProgramData\\VartoFirewall is a link";
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(installer_destination(protected_files), std::nullopt);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[ERROR] download_installer: no folder for the download: C:\\ProgramData\\VartoFirewall is a link\n");
}

TEST_F(InstallerLaunch, AFlagThatCannotBeWrittenDoesNotStopTheHandOver) {
    // This is the path that SetUp put into system.data. With a regular file there, neither the
    // folder nor the flag inside it can be created.
    std::ofstream(root / "VartoFirewall") << "a file where the data folder should be";

    // Without elevation the shell is asked first, and that request is what notes the flag here, as
    // launch uses the plain runner.
    system.admin = false;
    EXPECT_TRUE(launch(InstallerRun::Interactive));

    // No flag could be read at the start, yet the shell was asked once and the exit requested with
    // 0: the flag is a record, not a condition for the update.
    EXPECT_EQ(system.flag_at_start, std::nullopt);
    EXPECT_EQ(system.elevation_requests.size(), 1u);
    EXPECT_EQ(exit_codes, std::vector<int>{0});
}

}  // namespace
}  // namespace varto
