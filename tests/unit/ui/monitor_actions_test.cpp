/*
 * Checks what the actions on a monitor row and in the inspection dialog ask of the core, and what
 * they tell the user. FakeCore records gate questions and core calls in one list, so their order
 * can be compared, and keeps the messages in another. Changing a selected row goes from the gate
 * through a process lookup to the rule, and blocking also cuts the program's connections. The
 * inspection dialog already holds the path, so its change needs no lookup, and it returns whether
 * the dialog closes.
 */
#include "ui/model/monitor_actions.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace varto::ui {
namespace {

// The core as the actions reach it, writing down every call in order.
struct FakeCore {
    std::map<std::uint32_t, std::string> paths;  // pid -> executable path
    bool sever_succeeds = true;
    bool rule_taken = true;
    bool gate_allows = true;
    std::vector<std::string> calls;
    std::vector<std::string> messages;

    AppServices services() {
        AppServices s;
        s.get_process_info = [this](std::uint32_t pid) {
            calls.push_back("lookup " + std::to_string(pid));
            auto it = paths.find(pid);
            // A pid without an entry still gets a name but an empty path, which is how a process
            // with no readable path appears to the actions.
            return std::pair<std::string, std::string>{"name", it == paths.end() ? "" : it->second};
        };
        // The call is recorded before the answer is given, so a refused rule leaves the same trace
        // as an accepted one. The third argument is not recorded.
        s.set_app_rule = [this](const std::string& path, bool allow, const std::string&) {
            calls.push_back(std::string(allow ? "allow " : "block ") + path);
            return rule_taken;
        };
        s.sever_app_by_path = [this](const std::string& path) { calls.push_back("sever app " + path); };
        s.sever_tcp_connection = [this](const std::string& lip, int lport, const std::string& rip, int rport) {
            calls.push_back("sever " + lip + " " + std::to_string(lport) + " " + rip + " " + std::to_string(rport));
            return sever_succeeds;
        };
        return s;
    }
    ActionUi ui() {
        // The members are filled by position, the gate first and the message second, so this
        // depends on their order in ActionUi.
        return {[this](const std::string& reason) {
                    calls.push_back("gate " + reason);
                    return gate_allows;
                },
                [this](const std::string& text) { messages.push_back(text); }};
    }
};

// The pid is text, as in the table cell, so that tests can also pass "-". The default addresses
// are IPv4 with ports, which can be severed.
LiveRow row(std::string pid, std::string local = "10.0.0.5:50123", std::string remote = "1.1.1.1:443") {
    return {"12:00:00", "tool.exe", "Unknown [Unsigned]", std::move(pid), "OUTBOUND", std::move(local),
            std::move(remote), "TCP", "ALLOWED"};
}

const std::string TOOL = "C:\\Tools\\tool.exe";
const std::string GATE = "gate Change Application Permission";

TEST(SelectedRowActions, AllowAndBlockSelected) {
    struct Case {
        std::string name;
        std::optional<LiveRow> row;
        RuleChoice choice;
        bool gate;
        std::vector<std::string> calls, messages;
        // Comes last and has a default, so only the rows with a refused rule need to mention it.
        bool rule_taken = true;
    };
    // Allow ends after the rule, while block adds the cut, even if the rule was refused. Pid 43
    // has no path, so the action stops after the lookup without a message. "-" becomes 0, which
    // has no path here either and ends the same way.
    const Case cases[] = {
        {"allow never cuts", row("42"), RuleChoice::Allow, true, {GATE, "lookup 42", "allow " + TOOL},
         {"Rule Added: Allowed tool.exe"}},
        {"block cuts after the rule", row("42"), RuleChoice::Block, true,
         {GATE, "lookup 42", "block " + TOOL, "sever app " + TOOL}, {"Rule Added: Blocked tool.exe"}},
        {"a refused block still cuts, and says the rule failed", row("42"), RuleChoice::Block, true,
         {GATE, "lookup 42", "block " + TOOL, "sever app " + TOOL},
         {"\u26A0 The firewall did not accept the rule for tool.exe."}, false},
        {"a refused allow", row("42"), RuleChoice::Allow, true, {GATE, "lookup 42", "allow " + TOOL},
         {"\u26A0 The firewall did not accept the rule for tool.exe."}, false},
        {"no selection", std::nullopt, RuleChoice::Block, true, {}, {}},
        {"gate refused", row("42"), RuleChoice::Block, false, {GATE}, {}},
        {"no readable path", row("43"), RuleChoice::Block, true, {GATE, "lookup 43"}, {}},
        // A PID cell that is no number is looked up like an empty id.
        {"pid not a number", row("-"), RuleChoice::Allow, true, {GATE, "lookup 0"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCore core;
        core.paths[42] = TOOL;
        core.gate_allows = c.gate;
        core.rule_taken = c.rule_taken;
        // The selection is optional: with no row nothing happens at all, and not even the gate is
        // asked.
        change_selected_app(c.row, c.choice, core.services(), core.ui());
        EXPECT_EQ(core.calls, c.calls);
        EXPECT_EQ(core.messages, c.messages);
    }
}

TEST(SelectedRowActions, SeverSocket) {
    struct Case {
        std::string name;
        std::optional<LiveRow> row;
        bool succeeds;
        std::vector<std::string> calls, messages;
    };
    // Severing asks no password, since no gate entry is expected. A remote cell of "-" and the
    // IPv6 row lead to no call and no message. When the system refuses, the call was made but the
    // user is told nothing.
    const Case cases[] = {
        {"cut", row("42"), true, {"sever 10.0.0.5 50123 1.1.1.1 443"}, {"Socket severed."}},
        {"refused by the system", row("42"), false, {"sever 10.0.0.5 50123 1.1.1.1 443"}, {}},
        {"no remote port", row("42", "0.0.0.0:445", "-"), true, {}, {}},
        {"IPv6", row("42", "::1:5000", "::1:6000"), true, {}, {}},
        {"no selection", std::nullopt, true, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCore core;
        core.sever_succeeds = c.succeeds;
        sever_selected_socket(c.row, core.services(), core.ui());
        EXPECT_EQ(core.calls, c.calls);
        EXPECT_EQ(core.messages, c.messages);
    }
}

TEST(InspectionActions, SubjectTakesThePathOfANonZeroProcessOnly) {
    FakeCore core;
    core.paths[42] = TOOL;
    // Pid 0 gets a path on purpose. An empty result then shows that it was never looked up, and
    // not merely that nothing was found.
    core.paths[0] = "C:\\Windows\\System32\\ntoskrnl.exe";
    struct Case {
        std::string pid;
        std::optional<std::string> path;
    };
    // "-" counts as 0 and is skipped as well, while 43 is looked up but has no path. Both end
    // without a path, and only the recorded calls tell them apart.
    const Case cases[] = {{"42", TOOL}, {"0", std::nullopt}, {"-", std::nullopt}, {"43", std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pid);
        const InspectionSubject subject = inspection_subject(row(c.pid), core.services());
        EXPECT_EQ(subject.process_name, "tool.exe");
        EXPECT_EQ(subject.pid_cell, c.pid);
        EXPECT_EQ(subject.path, c.path);
    }
    // One core serves all four rows, so this list shows that just two of them caused a lookup.
    EXPECT_EQ(core.calls, (std::vector<std::string>{"lookup 42", "lookup 43"}));
}

TEST(InspectionActions, AllowAndBlockAppSetTheRuleWithoutCutting) {
    struct Case {
        std::string name;
        RuleChoice choice;
        bool gate;
        bool closes;
        std::vector<std::string> calls, messages;
        bool rule_taken = true;
    };
    // The dialog closes as soon as the gate agrees, even when the firewall refuses the rule. No
    // row expects a "sever app" entry, so blocking from here leaves open connections alone.
    const Case cases[] = {
        {"allow", RuleChoice::Allow, true, true, {GATE, "allow " + TOOL}, {"Allowed: tool.exe"}},
        {"block", RuleChoice::Block, true, true, {GATE, "block " + TOOL}, {"Blocked: tool.exe"}},
        {"refused", RuleChoice::Block, true, true, {GATE, "block " + TOOL},
         {"\u26A0 The firewall did not accept the rule for tool.exe."}, false},
        {"gate refused: the dialog stays", RuleChoice::Block, false, false, {GATE}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCore core;
        core.gate_allows = c.gate;
        core.rule_taken = c.rule_taken;
        // The path is given with the subject and core.paths is empty, so an unexpected lookup
        // would show up as an extra call.
        EXPECT_EQ(change_inspected_app({"tool.exe", "42", TOOL}, c.choice, core.services(), core.ui()), c.closes);
        EXPECT_EQ(core.calls, c.calls);
        EXPECT_EQ(core.messages, c.messages);
    }
}

}  // namespace
}  // namespace varto::ui
