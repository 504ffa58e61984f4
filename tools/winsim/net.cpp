// net.exe stand-in: `net start` and `net stop` of the simulated services.
#include <string>

#include "common/firewall_state.h"
#include "common/services.h"
#include "common/state.h"
#include "common/text.h"

namespace {

// net.exe ends with 2 whenever a command fails, whatever the reason.
constexpr int NET_FAILURE_EXIT = 2;

int fail(winsim::Invocation& call, const std::string& message) {
    call.err += message + "\r\n\r\n";
    return NET_FAILURE_EXIT;
}

int helpmsg(winsim::Invocation& call, const std::string& message, int number) {
    return fail(call, message + "\r\n\r\nMore help is available by typing NET HELPMSG " + std::to_string(number) + ".");
}

// Starting or stopping a service takes administrator rights.
int access_denied(winsim::Invocation& call) { return fail(call, "System error 5 has occurred.\r\n\r\nAccess is denied."); }

int net(winsim::Invocation& call) {
    const auto& args = call.args;
    const bool start = args.size() == 2 && winsim::iequals(args[0], "start");
    const bool stop = args.size() == 2 && winsim::iequals(args[0], "stop");
    if (!start && !stop) return fail(call, "net stand-in: only 'net start <service>' and 'net stop <service>' are simulated.");

    const auto key = winsim::find_service(call.state, args[1]);
    if (!key) return helpmsg(call, "The service name is invalid.", 2185);
    if (!winsim::elevated(call.state)) return access_denied(call);
    const std::string shown = winsim::display_name(*key);
    const bool running = winsim::is_running(call.state, *key);
    if (start) {
        if (running) return helpmsg(call, "The requested service has already been started.", 2182);
        if (winsim::is_disabled(call.state, *key)) {
            return fail(call, "System error 1058 has occurred.\r\n\r\nThe service cannot be started, either because it is "
                              "disabled or because it has no enabled devices associated with it.");
        }
        winsim::set_running(call.state, *key, true);
        call.out += "The " + shown + " service is starting.\r\nThe " + shown + " service was started successfully.\r\n\r\n";
        return 0;
    }
    if (!running) return helpmsg(call, "The " + shown + " service is not started.", 3521);
    winsim::set_running(call.state, *key, false);
    call.out += "The " + shown + " service is stopping.\r\nThe " + shown + " service was stopped successfully.\r\n\r\n";
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) { return winsim::run_tool("net", argc, argv, net); }
