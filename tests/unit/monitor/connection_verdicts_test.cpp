#include <gtest/gtest.h>

#include "core/monitor/connection_verdicts.h"

namespace varto {
namespace {

ConfigMap decisions_fixture() {
    return ConfigMap::parse(R"({
        "windows_mode_rules": {"C:\\Apps\\Win.exe": "block", "D:\\Games\\Game.exe": "ALLOW"},
        "user_mode_rules": {"C:\\Apps\\UserOnly.exe": "allow", "C:\\Apps\\Both.exe": "allow"},
        "preset_rules": {"C:\\Apps\\PresetOnly.exe": "allow", "C:\\apps\\both.exe": "block", "C:\\Apps\\Both.exe": "block"},
        "strict_mode_rules": {"C:\\Windows\\System32\\tool.exe": "block", "C:\\Apps\\S.exe": "odd"},
        "user_mode_allowed_apps": {
            "a": {"name": "Chat", "path": "C:\\A\\app.exe", "allowed": false},
            "b": {"name": "Browser", "path": "C:\\B\\browser.exe", "allowed": true},
            "c": {"allowed": true}
        }
    })");
}

TEST(ConnectionVerdicts, DecisionTable) {
    const DecisionSnapshot decisions = DecisionSnapshot::from(decisions_fixture());
    struct Case {
        const char* path;
        const char* name;
        const char* mode;
        const char* verdict;
        const char* prompt;  // nullptr: no prompt step
    };
    const Case cases[] = {
        {"C:\\Users\\me\\AppData\\Local\\Programs\\Antigravity\\Antigravity.exe", "x.exe", "sandbox", "ALLOWED", nullptr},
        {"C:\\Users\\me\\.gemini\\bin\\tool.exe", "tool.exe", "sandbox", "ALLOWED", nullptr},
        {"C:\\Windows\\System32\\svchost.exe", "svchost.exe", "sandbox", "ALLOWED", nullptr},
        {"C:\\Users\\Public\\svchost.exe", "svchost.exe", "sandbox", "BLOCKED", nullptr},
        {"", "svchost.exe", "allow_all", "ALLOWED", nullptr},
        {"D:\\Anywhere\\explorer.exe", "EXPLORER.EXE", "sandbox", "ALLOWED", nullptr},
        {"C:\\Apps\\x.exe", "x.exe", "allow_all", "ALLOWED", nullptr},
        {"C:\\Apps\\x.exe", "x.exe", "no_such_mode", "ALLOWED", nullptr},
        // windows mode
        {"C:\\Windows\\SystemApps\\shell.exe", "shell.exe", "windows", "ALLOWED", nullptr},
        {"c:\\apps\\win.exe", "win.exe", "windows", "BLOCKED", nullptr},
        {"D:\\Games\\Game.exe", "Game.exe", "windows", "ALLOWED", nullptr},
        {"C:\\Apps\\New.exe", "New.exe", "windows", "BLOCKED", "windows"},
        // preset mode: system folders, user rules with preset laid over, then the checklist, never a prompt
        {"C:\\Windows\\System32\\printui.exe", "printui.exe", "preset", "ALLOWED", nullptr},
        {"C:\\Windows\\SystemApps\\shell.exe", "shell.exe", "preset", "ALLOWED", nullptr},
        {"C:\\Apps\\UserOnly.exe", "u.exe", "preset", "ALLOWED", nullptr},
        {"C:\\Apps\\Both.exe", "b.exe", "preset", "BLOCKED", nullptr},
        {"D:\\B\\app.exe", "other.exe", "preset", "BLOCKED", nullptr},
        {"E:\\x\\y.exe", "chat", "preset", "BLOCKED", nullptr},
        {"E:\\Portable\\Browser.exe", "b.exe", "preset", "ALLOWED", nullptr},
        {"C:\\Apps\\Unknown.exe", "u.exe", "preset", "BLOCKED", nullptr},
        // user mode: only user_mode_rules, then the checklist, then a prompt
        {"C:\\Apps\\PresetOnly.exe", "p.exe", "user", "BLOCKED", "user"},
        {"C:\\Apps\\UserOnly.exe", "u.exe", "user", "ALLOWED", nullptr},
        {"C:\\B\\browser.exe", "b.exe", "user", "ALLOWED", nullptr},
        {"C:\\Windows\\System32\\cmd.exe", "cmd.exe", "user", "ALLOWED", nullptr},
        // strict mode: no system-folder pass; anything but "allow" blocks
        {"C:\\Windows\\System32\\other.exe", "other.exe", "strict", "PENDING_APPROVAL", "strict"},
        {"C:\\Windows\\System32\\tool.exe", "tool.exe", "strict", "BLOCKED", nullptr},
        {"C:\\Apps\\S.exe", "s.exe", "strict", "BLOCKED", nullptr},
        {"", "nameless.exe", "strict", "PENDING_APPROVAL", "strict"},
    };
    for (const auto& c : cases) {
        const VerdictStep step = decide_verdict(c.path, c.name, c.mode, decisions, "C:\\Windows");
        SCOPED_TRACE(std::string(c.mode) + " " + c.path + " " + c.name);
        EXPECT_EQ(step.verdict, c.verdict);
        EXPECT_EQ(step.prompt_kind.has_value(), c.prompt != nullptr);
        if (c.prompt) {
            EXPECT_EQ(*step.prompt_kind, c.prompt);
        }
    }
}

TEST(ConnectionVerdicts, OfKeysDifferingOnlyInCaseTheFirstInTheMapDecides) {
    const struct {
        const char* rules;
        const char* verdict;
    } cases[] = {
        {R"({"C:\\Apps\\Twice.exe": "allow", "c:\\apps\\TWICE.exe": "block"})", "ALLOWED"},
        {R"({"c:\\apps\\TWICE.exe": "block", "C:\\Apps\\Twice.exe": "allow"})", "BLOCKED"},
    };
    for (const auto& c : cases) {
        ConfigMap data = ConfigMap::object();
        data["windows_mode_rules"] = ConfigMap::parse(c.rules);
        const DecisionSnapshot decisions = DecisionSnapshot::from(data);
        EXPECT_EQ(decide_verdict("C:\\APPS\\twice.exe", "twice.exe", "windows", decisions, "C:\\Windows").verdict,
                  c.verdict)
            << c.rules;
    }
}

TEST(ConnectionVerdicts, PromptIntervalsPerMode) {
    const DecisionSnapshot none = DecisionSnapshot::from(ConfigMap::object());
    EXPECT_EQ(decide_verdict("C:\\n.exe", "n.exe", "windows", none, "C:\\Windows").prompt_interval, 45);
    EXPECT_EQ(decide_verdict("C:\\n.exe", "n.exe", "user", none, "C:\\Windows").prompt_interval, 60);
    EXPECT_EQ(decide_verdict("C:\\n.exe", "n.exe", "strict", none, "C:\\Windows").prompt_interval, 30);
    EXPECT_FALSE(decide_verdict("C:\\n.exe", "n.exe", "strict", none, "C:\\Windows").prompt_needs_path);
}

}  // namespace
}  // namespace varto
