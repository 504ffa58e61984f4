// sc and net stand-ins: the firewall service's query, repair, start and stop.
#include "sim_machine.h"

namespace winsim_test {
namespace {

std::string status_block(const std::string& name, bool running) {
    std::string text = "\r\nSERVICE_NAME: " + name + " \r\n        TYPE               : 20  WIN32_SHARE_PROCESS  \r\n";
    if (running) {
        text += "        STATE              : 4  RUNNING \r\n"
                "                                (STOPPABLE, NOT_PAUSABLE, ACCEPTS_SHUTDOWN)\r\n"
                "        WIN32_EXIT_CODE    : 0  (0x0)\r\n";
    } else {
        text += "        STATE              : 1  STOPPED \r\n        WIN32_EXIT_CODE    : 1077  (0x435)\r\n";
    }
    return text + "        SERVICE_EXIT_CODE  : 0  (0x0)\r\n        CHECKPOINT         : 0x0\r\n"
                  "        WAIT_HINT          : 0x0\r\n";
}

const std::string NET_STARTED =
    "The Windows Defender Firewall service is starting.\r\n"
    "The Windows Defender Firewall service was started successfully.\r\n\r\n";
const std::string NET_STOPPED =
    "The Windows Defender Firewall service is stopping.\r\n"
    "The Windows Defender Firewall service was stopped successfully.\r\n\r\n";

struct Step {
    const char* tool;
    std::vector<std::string> args;
    int exit_code;
    std::string out;
    std::string err;
    const char* service_after;
};

// One table walks the service through its states; each row also checks where it ended.
TEST_F(SimMachine, ServiceLifecycleThroughScAndNet) {
    const std::vector<Step> steps = {
        {"sc", {"query", "MpsSvc"}, 0, status_block("MpsSvc", true), "", "running"},
        {"net", {"start", "MpsSvc"}, 2, "",
         "The requested service has already been started.\r\n\r\nMore help is available by typing NET HELPMSG 2182.\r\n\r\n",
         "running"},
        {"net", {"stop", "MpsSvc"}, 0, NET_STOPPED, "", "stopped"},
        {"sc", {"query", "MpsSvc"}, 0, status_block("MpsSvc", false), "", "stopped"},
        {"net", {"stop", "MpsSvc"}, 2, "",
         "The Windows Defender Firewall service is not started.\r\n\r\nMore help is available by typing NET HELPMSG "
         "3521.\r\n\r\n",
         "stopped"},
        {"sc", {"stop", "MpsSvc"}, 1062, "[SC] ControlService FAILED 1062:\r\n\r\nThe service has not been started.\r\n\r\n",
         "", "stopped"},
        // Service names are not case-sensitive.
        {"sc", {"start", "mpssvc"}, 0, status_block("mpssvc", true), "", "running"},
        {"sc", {"start", "MpsSvc"}, 1056,
         "[SC] StartService FAILED 1056:\r\n\r\nAn instance of the service is already running.\r\n\r\n", "", "running"},
        {"sc", {"stop", "MpsSvc"}, 0, status_block("MpsSvc", false), "", "stopped"},
        {"net", {"start", "MpsSvc"}, 0, NET_STARTED, "", "running"},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        const auto result = run(step.tool, step.args);
        EXPECT_EQ(result.exit_code, step.exit_code) << "step " << i;
        EXPECT_EQ(result.out, step.out) << "step " << i;
        EXPECT_EQ(result.err, step.err) << "step " << i;
        EXPECT_EQ(state()["services"]["MpsSvc"], step.service_after) << "step " << i;
    }
}

TEST_F(SimMachine, RepairOfADisabledStoppedFirewallService) {
    write_state({{"services", {{"MpsSvc", "stopped"}}}, {"start_types", {{"MpsSvc", "disabled"}}}});

    const auto refused = run("net", {"start", "MpsSvc"});
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_EQ(refused.err,
              "System error 1058 has occurred.\r\n\r\nThe service cannot be started, either because it is disabled or "
              "because it has no enabled devices associated with it.\r\n\r\n");
    EXPECT_EQ(state()["services"]["MpsSvc"], "stopped");

    // The repair sends "start=" and "auto" as two arguments, as sc requires.
    const auto config = run("sc", {"config", "MpsSvc", "start=", "auto"});
    EXPECT_EQ(config.exit_code, 0);
    EXPECT_EQ(config.out, "[SC] ChangeServiceConfig SUCCESS\r\n");
    const auto started = run("net", {"start", "MpsSvc"});
    EXPECT_EQ(started.exit_code, 0);
    EXPECT_EQ(started.out, NET_STARTED);

    const Json after = state();
    EXPECT_EQ(after["start_types"]["MpsSvc"], "auto");
    EXPECT_EQ(after["services"]["MpsSvc"], "running");
}

struct Refusal {
    const char* tool;
    std::vector<std::string> args;
    int exit_code;
    std::string out;
    std::string err;
};

TEST_F(SimMachine, ScAndNetRefuseWhatTheyCannotDo) {
    const std::vector<Refusal> cases = {
        {"sc", {"config", "MpsSvc", "start=auto"}, 1639,
         "sc stand-in: invalid option 'start=auto': write the option as 'start=' and its value as the next argument\r\n", ""},
        {"sc", {"query", "NoSuchSvc"}, 1060,
         "[SC] EnumQueryServicesStatus:OpenService FAILED 1060:\r\n\r\nThe specified service does not exist as an "
         "installed service.\r\n\r\n",
         ""},
        {"sc", {"delete", "MpsSvc"}, 1639, "sc stand-in: command 'delete' is not simulated\r\n", ""},
        {"net", {"start", "NoSuchSvc"}, 2, "",
         "The service name is invalid.\r\n\r\nMore help is available by typing NET HELPMSG 2185.\r\n\r\n"},
        {"net", {"user"}, 2, "",
         "net stand-in: only 'net start <service>' and 'net stop <service>' are simulated.\r\n\r\n"},
    };
    for (const auto& c : cases) {
        const auto result = run(c.tool, c.args);
        EXPECT_EQ(result.exit_code, c.exit_code) << c.tool << " " << c.args[0];
        EXPECT_EQ(result.out, c.out) << c.tool << " " << c.args[0];
        EXPECT_EQ(result.err, c.err) << c.tool << " " << c.args[0];
    }
    const Json after = state();
    EXPECT_EQ(after["services"], (Json{{"MpsSvc", "running"}}));
    EXPECT_EQ(after["start_types"], (Json{{"MpsSvc", "auto"}}));
}

// Without administrator rights a service can be queried but not changed, started or
// stopped: sc answers "Access is denied" (5), net "System error 5".
TEST_F(SimMachine, WithoutAdministratorRightsScAndNetOnlyQuery) {
    write_state({{"elevated", false}, {"services", {{"MpsSvc", "stopped"}}}});
    const std::vector<Refusal> cases = {
        {"sc", {"query", "MpsSvc"}, 0, status_block("MpsSvc", false), ""},
        {"sc", {"config", "MpsSvc", "start=", "auto"}, 5, "[SC] OpenService FAILED 5:\r\n\r\nAccess is denied.\r\n\r\n", ""},
        {"sc", {"start", "MpsSvc"}, 5, "[SC] StartService: OpenService FAILED 5:\r\n\r\nAccess is denied.\r\n\r\n", ""},
        {"net", {"start", "MpsSvc"}, 2, "", "System error 5 has occurred.\r\n\r\nAccess is denied.\r\n\r\n"},
    };
    for (const auto& c : cases) {
        const auto result = run(c.tool, c.args);
        EXPECT_EQ(result.exit_code, c.exit_code) << c.tool << " " << c.args[0];
        EXPECT_EQ(result.out, c.out) << c.tool << " " << c.args[0];
        EXPECT_EQ(result.err, c.err) << c.tool << " " << c.args[0];
    }
    EXPECT_EQ(state()["services"], (Json{{"MpsSvc", "stopped"}}));
}

}  // namespace
}  // namespace winsim_test
