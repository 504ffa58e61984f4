// ipconfig stand-in: only /flushdns, counted in the simulated state.
#include "common/state.h"
#include "common/text.h"

namespace {

int ipconfig(winsim::Invocation& call) {
    if (call.args.size() != 1 || !winsim::iequals(call.args[0], "/flushdns")) {
        call.out += "ipconfig stand-in: only /flushdns is simulated; got: " + winsim::join(call.args, " ") + "\r\n";
        return 1;
    }
    call.state["flushdns"] = call.state["flushdns"].get<long long>() + 1;
    call.out += "\r\nWindows IP Configuration\r\n\r\nSuccessfully flushed the DNS Resolver Cache.\r\n";
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) { return winsim::run_tool("ipconfig", argc, argv, ipconfig); }
