// The simulated machine: one JSON state file shared by every stand-in tool, changed
// under a file lock, replaced atomically, with a log line for every invocation.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace winsim {

using Json = nlohmann::json;

// Exit code of a stand-in that could not read or write the simulated state; chosen
// outside the codes the real tools use so that a test sees the equipment failed.
constexpr int STATE_FAILURE_EXIT = 99;

// WINSIM_STATE, else the registry value of state_pointer.h, else the machine-wide default.
std::wstring state_path();

// A fresh Windows: standard profile policies, no rules, the firewall service running.
Json fresh_state();

// A rule's two names. netsh's name= is what Windows keeps as the rule's display name;
// the rule's own name (PowerShell's `Name`, its identifier) is generated for a rule
// netsh adds, e.g. "{7C1A0B52-93E4-4F0A-8D61-2B5E9A3C4D10}", and kept in the rule's
// "id". A rule without an "id" (written into the state by a test) has its display
// name as its name too.
std::string new_rule_id();
std::string rule_display_name(const Json& rule);
std::string rule_id(const Json& rule);

struct Invocation {
    std::vector<std::string> args;  // argv without the program, UTF-8
    Json& state;                    // changed in place; saved when the body returns
    Json& log_entry;                // {"tool","args"}; the body may add fields, "exit" follows
    std::string out;                // written to standard output after the state is saved
    std::string err;                // written to standard error after the state is saved
};

using ToolBody = std::function<int(Invocation&)>;

// The whole life of one stand-in process: lock, load, run `body`, log, save, print.
// Returns the process exit code.
int run_tool(const std::string& tool, int argc, wchar_t** argv, const ToolBody& body);

// One locked read-change-write of the state for test equipment that is not a tool
// (nothing is logged): lock, load (a missing file is a fresh Windows), run `change`,
// and save when it returns true. False, with `error` set, when the state cannot be
// locked, read or written.
bool update_state(const std::function<bool(Json&)>& change, std::string& error);

}  // namespace winsim
