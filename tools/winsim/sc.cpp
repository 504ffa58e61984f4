// sc.exe stand-in: query, config start=, start and stop of the simulated services.
#include <string>
#include <vector>

#include "common/firewall_state.h"
#include "common/services.h"
#include "common/state.h"
#include "common/text.h"

namespace {

using winsim::Json;

// sc's answer to arguments it cannot use.
constexpr int ERROR_INVALID_COMMAND_LINE_CODE = 1639;

// The name is printed as the caller typed it, while the running flag comes from the state entry
// found for it. A running service gets one line more than a stopped one, the controls it accepts,
// and exit code 0 in place of 1077 (0x435).
std::string status_block(const std::string& name, bool running) {
    std::string text = "\r\nSERVICE_NAME: " + name + " \r\n";
    text += "        TYPE               : 20  WIN32_SHARE_PROCESS  \r\n";
    if (running) {
        text += "        STATE              : 4  RUNNING \r\n";
        text += "                                (STOPPABLE, NOT_PAUSABLE, ACCEPTS_SHUTDOWN)\r\n";
        text += "        WIN32_EXIT_CODE    : 0  (0x0)\r\n";
    } else {
        text += "        STATE              : 1  STOPPED \r\n";
        text += "        WIN32_EXIT_CODE    : 1077  (0x435)\r\n";
    }
    text += "        SERVICE_EXIT_CODE  : 0  (0x0)\r\n";
    text += "        CHECKPOINT         : 0x0\r\n";
    text += "        WAIT_HINT          : 0x0\r\n";
    return text;
}

// Prints the failure to call.out and hands the same code back, so a caller can report and leave in
// one return statement and the printed number always equals the returned one.
int failed(winsim::Invocation& call, const std::string& operation, int code, const std::string& message) {
    call.out += "[SC] " + operation + " FAILED " + std::to_string(code) + ":\r\n\r\n" + message + "\r\n\r\n";
    return code;
}

// The operation text differs by command: query names EnumQueryServicesStatus, start names
// StartService, and config and stop name only OpenService.
int no_such_service(winsim::Invocation& call, const std::string& operation) {
    return failed(call, operation, winsim::ERROR_SERVICE_DOES_NOT_EXIST_CODE,
                  "The specified service does not exist as an installed service.");
}

// Opening a service to change, start or stop it takes administrator rights; a query
// does not.
constexpr int ERROR_ACCESS_DENIED_CODE = 5;

int access_denied(winsim::Invocation& call, const std::string& operation) {
    return failed(call, operation, ERROR_ACCESS_DENIED_CODE, "Access is denied.");
}

int refuse(winsim::Invocation& call, const std::string& why) {
    call.out += "sc stand-in: " + why + "\r\n";
    return ERROR_INVALID_COMMAND_LINE_CODE;
}

// sc's option syntax: the option word ends in '=' and its value is the next argument.
int config(winsim::Invocation& call, const std::string& key) {
    const auto& args = call.args;
    // Catches the option and value written as one word: "start=auto" has 10 characters and is
    // refused here with a hint, while a correct "start=" has exactly 6 and passes on. The count is
    // tested first because args[2] may not exist.
    if (args.size() >= 3 && args[2].size() > 6 && winsim::iequals(args[2].substr(0, 6), "start=")) {
        return refuse(call, "invalid option '" + args[2] + "': write the option as 'start=' and its value as the next argument");
    }
    if (args.size() != 4 || !winsim::iequals(args[2], "start=")) {
        return refuse(call, "only 'config <service> start= <type>' is simulated");
    }
    const std::string type = args[3];
    // The listed spelling is stored, not the typed one, so "AUTO" is saved as "auto". Only the
    // start type changes; a running service stays running even when set to disabled.
    for (const char* known : {"auto", "demand", "disabled", "delayed-auto"}) {
        if (winsim::iequals(type, known)) {
            call.state["start_types"][key] = known;
            call.out += "[SC] ChangeServiceConfig SUCCESS\r\n";
            return 0;
        }
    }
    return refuse(call, "start type '" + type + "' is not simulated (auto, demand, disabled, delayed-auto)");
}

// Checks run in a fixed order that decides which error wins: argument count, existence of the
// service, administrator rights, then its current state. For config the full argument check comes
// last, so a malformed config without rights answers "Access is denied."
int sc(winsim::Invocation& call) {
    const auto& args = call.args;
    if (args.size() < 2) return refuse(call, "expected query|config|start|stop <service>");
    const std::string& command = args[0];
    const std::string& name = args[1];
    // The lookup may find nothing, so each command must test key before dereferencing it.
    const auto key = winsim::find_service(call.state, name);

    if (winsim::iequals(command, "query")) {
        if (args.size() != 2) return refuse(call, "only 'query <service>' is simulated");
        if (!key) return no_such_service(call, "EnumQueryServicesStatus:OpenService");
        call.out += status_block(name, winsim::is_running(call.state, *key));
        return 0;
    }
    if (winsim::iequals(command, "config")) {
        if (!key) return no_such_service(call, "OpenService");
        if (!winsim::elevated(call.state)) return access_denied(call, "OpenService");
        return config(call, *key);
    }
    if (winsim::iequals(command, "start")) {
        if (args.size() != 2) return refuse(call, "only 'start <service>' is simulated");
        if (!key) return no_such_service(call, "StartService: OpenService");
        if (!winsim::elevated(call.state)) return access_denied(call, "StartService: OpenService");
        // Tested before the start type, so a service that is both running and disabled reports
        // that it is already running.
        if (winsim::is_running(call.state, *key)) {
            return failed(call, "StartService", winsim::ERROR_SERVICE_ALREADY_RUNNING_CODE,
                          "An instance of the service is already running.");
        }
        if (winsim::is_disabled(call.state, *key)) {
            return failed(call, "StartService", winsim::ERROR_SERVICE_DISABLED_CODE,
                          "The service cannot be started, either because it is disabled or because it has no enabled "
                          "devices associated with it.");
        }
        winsim::set_running(call.state, *key, true);
        call.out += status_block(name, true);
        return 0;
    }
    if (winsim::iequals(command, "stop")) {
        if (args.size() != 2) return refuse(call, "only 'stop <service>' is simulated");
        if (!key) return no_such_service(call, "OpenService");
        if (!winsim::elevated(call.state)) return access_denied(call, "OpenService");
        // The start type plays no part here: a disabled service that is still running can be
        // stopped.
        if (!winsim::is_running(call.state, *key)) {
            return failed(call, "ControlService", winsim::ERROR_SERVICE_NOT_ACTIVE_CODE, "The service has not been started.");
        }
        winsim::set_running(call.state, *key, false);
        call.out += status_block(name, false);
        return 0;
    }
    // Reached without testing key, so an unknown command gets this answer whether or not the
    // service exists.
    return refuse(call, "command '" + command + "' is not simulated");
}

}  // namespace

int wmain(int argc, wchar_t** argv) { return winsim::run_tool("sc", argc, argv, sc); }
