// One table of hostile texts pushed through every place that builds a command line, a
// netsh command, a line of the hosts file or a file of ours from text it does not
// control. Each text is either refused, with a message where a person asked for it, or
// arrives whole, quoted where it stands in a command, and never becomes a second
// argument, command or line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/defense/file_reputation.h"
#include "core/services/url_blocker/url_blocker.h"
#include "core/startup/startup_options.h"
#include "fakes/fake_process_runner.h"
#include "firewall/firewall_test_support.h"
#include "platform/process.h"
#include "platform/process_table.h"
#include "platform/text.h"
#include "unit/defense/defense_fakes.h"
#include "unit/own_temp_folder.h"

namespace varto::testing {
namespace {

namespace fs = std::filesystem;

struct Hostile {
    const char* what;
    std::string text;
};

const std::vector<Hostile>& hostile_texts() {
    static const std::vector<Hostile> table = {
        {"double quote", "a\"b"},
        {"quote at the end", "name\""},
        {"CR LF and a command", "a\r\nadvfirewall set allprofiles state off"},
        {"line feed", "a\nb"},
        {"carriage return", "a\rb"},
        {"NUL", std::string("a\0b", 3)},
        {"percent", "%SystemRoot%"},
        {"ampersand", "a & calc.exe"},
        {"caret", "a^&b"},
        {"exclamation marks", "!x!"},
        {"pipe and redirects", "a|b>c<d"},
        {"PowerShell", "$(calc); `x`"},
        {"single quote", "it's"},
        {"tab", "a\tb"},
        {"blanks", "  two  words  "},
        {"non-ASCII", "\xC3\xA9l\xC3\xA8ve \xE4\xB8\xAD"},
        {"four-byte UTF-8", "\xF0\x9F\x94\xA5"},
        {"line separator", "a\xE2\x80\xA8" "b"},
        {"not UTF-8", "\xFF\xFE"},
        {"very long", std::string(5000, 'x')},
        {"trailing dot", "app."},
        {"trailing blank", "app "},
        {"device name", "CON"},
        {"device name with extension", "NUL.exe"},
        {"long-path form", "\\\\?\\C:\\Apps\\x"},
        {"UNC form", "\\\\server\\share\\x"},
        {"trailing backslash", "dir\\"},
        {"backslashes before a quote", "a\\\\\"b"},
        {"block start line", std::string(VARTO_MARKER_START)},
        {"block end line", std::string(VARTO_MARKER_END)},
        {"a hosts line", "127.0.0.1  evil.example"},
    };
    return table;
}

bool has_any(const std::string& text, std::string_view characters) {
    return text.find_first_of(characters) != std::string::npos;
}
const std::string_view QUOTE_OR_BREAK("\"\r\n\0", 4);

// Program paths made of a text: as a folder, and as the end of the path (where
// trailing dots and blanks matter); the long-path and UNC forms start the path.
std::vector<std::string> paths_of(const std::string& text) {
    if (text.rfind("\\\\", 0) == 0) return {text + "\\tool.exe", text + "-end"};
    return {"C:\\Apps\\" + text + "\\tool.exe", "C:\\Ends\\" + text};
}

// --- command lines of programs we start (CreateProcess) --------------------------------

// How a started program reads its command line back, written here from the Windows
// rules rather than taken from our own reader: the program name runs to its closing
// quote; in the arguments, backslashes count only before a double quote, where each
// pair gives one and an odd one escapes the quote.
std::vector<std::string> arguments_as_read(const std::string& line) {
    std::vector<std::string> out;
    const std::size_t close = line.find('"', 1);
    out.push_back(line.substr(1, close - 1));
    std::size_t i = close + 1;
    const auto blank = [&](std::size_t at) { return line[at] == ' ' || line[at] == '\t'; };
    for (;;) {
        while (i < line.size() && blank(i)) ++i;
        if (i >= line.size()) return out;
        std::string arg;
        bool quoted = false;
        while (i < line.size() && (quoted || !blank(i))) {
            if (line[i] == '\\') {
                std::size_t run = 0;
                for (; i < line.size() && line[i] == '\\'; ++i) ++run;
                const bool before_quote = i < line.size() && line[i] == '"';
                arg.append(before_quote ? run / 2 : run, '\\');
                if (before_quote && run % 2 == 1) arg += line[i++];
            } else if (line[i] == '"') {
                quoted = !quoted;
                ++i;
            } else {
                arg += line[i++];
            }
        }
        out.push_back(arg);
    }
}

TEST(HostileText, CommandLinesGiveBackEveryArgumentWhole) {
    for (const auto& [what, text] : hostile_texts()) {
        SCOPED_TRACE(what);
        for (const std::string& path : paths_of(text)) {
            // As an argument (the Defender scan's file, the PowerShell target) ...
            const std::string exe = "C:\\Program Files\\Windows Defender\\MpCmdRun.exe";
            const std::vector<std::string> args = {"-Scan", "-File", path, "-DisableRemediation"};
            if (text.find('\0') != std::string::npos) {
                EXPECT_TRUE(command_line_refusal(exe, args).has_value());
            } else {
                EXPECT_FALSE(command_line_refusal(exe, args).has_value());
                std::vector<std::string> expected = {exe};
                expected.insert(expected.end(), args.begin(), args.end());
                EXPECT_EQ(arguments_as_read(build_command_line(exe, args)), expected);
            }
            // ... and as the program itself (the installer, our own programs).
            if (has_any(text, std::string_view("\"\0", 2))) {
                EXPECT_TRUE(command_line_refusal(path, {"/SILENT"}).has_value());
            } else {
                EXPECT_FALSE(command_line_refusal(path, {"/SILENT"}).has_value());
                EXPECT_EQ(arguments_as_read(build_command_line(path, {"/SILENT"})),
                          (std::vector<std::string>{path, "/SILENT"}));
            }
        }
    }
}

// A program's path reaches the Defender scanner as one argument of its own; the
// signature check starts no program at all.
TEST(HostileText, ScannerCarriesThePathAsOneArgumentAndTheSignatureCheckStartsNothing) {
    for (const auto& [what, text] : hostile_texts()) {
        SCOPED_TRACE(what);
        for (const std::string& path : paths_of(text)) {
            FakeProcessRunner runner;
            FakeSystemInfo system;
            FakeFileSource files;
            FakeClock clock;
            FileReputationEngine engine(runner, system, files, clock);
            files.add(path, "x", clock.now(), 10);
            files.add(engine.scanner_path(), "x", clock.now(), 10);
            (void)engine.scan_file_with_defender(path);
            (void)engine._check_authenticode(path);
            const auto calls = runner.calls();
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].args, (std::vector<std::string>{"-Scan", "-ScanType", "3", "-File", path, "-DisableRemediation"}));
            EXPECT_EQ(files.signature_checks, std::vector<std::string>{path});
        }
    }
}

// The text the elevated restart hands on: the options after a hostile argument still
// arrive, as themselves. (Arguments come from Windows' own reading of our command
// line, which never holds a NUL.)
TEST(HostileText, ElevatedRestartKeepsEveryArgumentApart) {
    for (const auto& [what, text] : hostile_texts()) {
        if (text.find('\0') != std::string::npos) continue;
        SCOPED_TRACE(what);
        const std::vector<std::string> args = {text, "--startup", text + "\" \"--prompt-uninstall-pin"};
        const std::vector<std::string> parsed =
            arguments_as_read("\"C:\\Varto\\VartoFirewall.exe\" " + startup::elevation_parameters(args));
        EXPECT_EQ(std::vector<std::string>(parsed.begin() + 1, parsed.end()), args);
        const auto options = startup::parse_options(args);
        EXPECT_TRUE(options.startup);
        EXPECT_FALSE(options.prompt_uninstall_pin);
    }
}

// --- netsh commands, the rule registry and the mode batches --------------------------------

class HostileNetsh : public FirewallTestBase {
protected:
    // Every netsh command sent, as the words netsh reads: script lines split as netsh
    // splits them (the quotes go), and the arguments of a command run alone.
    std::vector<std::vector<std::string>> netsh_commands() {
        std::vector<std::vector<std::string>> commands;
        for (const auto& batch : batches()) {
            for (const auto& line : batch) commands.push_back(split_like_netsh(line));
        }
        for (const auto& run : runs()) {
            if (run.exe == NETSH && !run.args.empty() && run.args[0] == "advfirewall") commands.push_back(run.args);
        }
        return commands;
    }
    static std::string joined(const std::vector<std::string>& words) {
        std::string line;
        for (const auto& word : words) line += (line.empty() ? "" : " | ") + word;
        return line;
    }

    // Each command is one whole netsh command; the path stands, whole and quoted, in
    // the program= word of every add.
    void expect_whole_commands(const std::string& path) {
        const auto commands = netsh_commands();
        ASSERT_FALSE(commands.empty());
        int adds = 0;
        for (const auto& words : commands) {
            const std::string line = joined(words);
            ASSERT_GE(words.size(), 5u) << line;
            ASSERT_EQ(words[0], "advfirewall") << line;
            if (words[2] != "add" || line.find(path) == std::string::npos) continue;
            ++adds;
            ASSERT_EQ(words.size(), 10u) << "the path split the command:\n" << line;
            EXPECT_EQ(words[7], "program=" + path);
            EXPECT_EQ(words[4].substr(0, 5 + RULE_PREFIX.size()), "name=" + std::string(RULE_PREFIX));
        }
        EXPECT_GT(adds, 0) << "no rule names the path";
    }
    void expect_absent(const std::string& path) {
        for (const auto& words : netsh_commands()) {
            const std::string line = joined(words);
            EXPECT_EQ(line.find(path), std::string::npos) << line;
        }
        for (const auto& name : manager().active_created_rules()) EXPECT_TRUE(safe_in_quotes(name)) << name;
    }
};

TEST_F(HostileNetsh, ARuleForOneProgramIsRefusedWithAMessageOrNamesThePathWhole) {
    for (const auto& [what, text] : hostile_texts()) {
        SCOPED_TRACE(what);
        for (const std::string& path : paths_of(text)) {
            for (const bool allow : {true, false}) {
                forget_runs();
                files_.add_file(path);
                ::testing::internal::CaptureStdout();
                const bool set = manager().set_app_rule(path, allow, "preset");
                const std::string printed = ::testing::internal::GetCapturedStdout();
                if (has_any(text, QUOTE_OR_BREAK)) {
                    EXPECT_FALSE(set);
                    EXPECT_NE(printed.find("[ERROR] set_app_rule: the program path holds"), std::string::npos);
                    expect_absent(path);
                    EXPECT_TRUE(runs().empty());
                    continue;
                }
                EXPECT_TRUE(set) << printed;
                expect_whole_commands(path);
                // The rule registry file follows every change and reads back the names
                // it was given (bytes that are not UTF-8 as U+FFFD).
                const auto loaded = manager()._load_rules();
                const auto active = manager().active_created_rules();
                EXPECT_EQ(loaded.size(), active.size());
                for (const auto& name : active) {
                    if (utf16_to_utf8(utf8_to_utf16(name)) == name) {
                        EXPECT_EQ(loaded.count(name), 1u) << name;
                    }
                }
            }
        }
    }
}

TEST_F(HostileNetsh, AStoredDecisionReachesTheModeBatchWholeOrIsLeftOut) {
    for (const auto& [what, text] : hostile_texts()) {
        SCOPED_TRACE(what);
        for (const std::string& path : paths_of(text)) {
            forget_runs();
            files_.add_file(path);
            config_->modify([&](ConfigMap& data) { data["preset_rules"] = {{path, "allow"}}; });
            ::testing::internal::CaptureStdout();
            EXPECT_TRUE(manager()._apply_mode_worker("preset", {}, {}));
            ::testing::internal::GetCapturedStdout();
            if (has_any(text, QUOTE_OR_BREAK)) {
                expect_absent(path);
            } else {
                expect_whole_commands(path);
            }
        }
    }
}

// --- the hosts file --------------------------------------------------------------------------

TEST(HostileText, TheHostsFileGainsOnlyTheBlockLinesAndStaysStable) {
    const fs::path root = own_temp_folder("varto_hostile_hosts");
    fs::remove_all(root);
    fs::create_directories(root);
    const fs::path hosts = root / "hosts";
    FakeProcessRunner runner;
    files::NativeFileSystem files;
    UrlBlocker blocker(runner, files, HostsLocations{hosts.string(), "C:\\Windows\\System32\\ipconfig.exe"});
    const std::string user = "127.0.0.1 localhost\r\n10.0.0.5 nas.lan\r\n";
    for (const auto& [what, text] : hostile_texts()) {
        SCOPED_TRACE(what);
        std::ofstream(hosts, std::ios::binary | std::ios::trunc) << user;
        const std::vector<std::string> domains = {text, "x." + text + ".com", "ok.example"};
        const std::vector<std::string> keywords = {text, "casino"};
        ::testing::internal::CaptureStdout();
        ASSERT_TRUE(blocker.apply_blocks(domains, keywords));
        const std::string first = files::read_all(hosts.string()).value();
        ASSERT_TRUE(blocker.apply_blocks(domains, keywords));
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(files::read_all(hosts.string()).value(), first) << "a second rewrite changed the file";

        const bool acceptable = UrlBlocker::is_acceptable_entry(text);
        if (!acceptable) {
            EXPECT_NE(printed.find("[WARN] site blocker: a keyword holding"), std::string::npos);
        }
        // Line by line: the user's lines, one blank line, then only lines of the block's shapes.
        const std::string lf = UrlBlocker::to_line_feeds(first);
        ASSERT_EQ(lf.rfind("127.0.0.1 localhost\n10.0.0.5 nas.lan\n\n", 0), 0u) << lf;
        std::vector<std::string> lines;
        for (std::size_t start = UrlBlocker::to_line_feeds(user).size(); start < lf.size();) {
            const std::size_t end = lf.find('\n', start);
            lines.push_back(lf.substr(start, end - start));
            start = end + 1;
        }
        std::vector<std::string> names;
        int starts = 0, ends = 0;
        for (const auto& line : lines) {
            if (line == VARTO_MARKER_START) {
                ++starts;
            } else if (line == VARTO_MARKER_END) {
                ++ends;
            } else if (line.rfind("127.0.0.1  ", 0) == 0) {
                names.push_back(line.substr(11));
                EXPECT_TRUE(UrlBlocker::_is_valid_domain(names.back())) << line;
            } else if (line.rfind("# Keywords active: ", 0) == 0) {
                EXPECT_EQ(line, "# Keywords active: " + (acceptable ? text + ", " : std::string()) + "casino");
            } else {
                EXPECT_TRUE(line.empty() || line == "# Do not edit this block manually :  managed by Varto Firewall" ||
                            line == "# Keyword-blocked domains (auto-generated)" ||
                            line == "# Note: keyword blocking requires DNS re-query after adding new entries.")
                    << "a line the block does not compose: " << line;
            }
        }
        EXPECT_EQ(starts, 1);
        EXPECT_EQ(ends, 1);
        EXPECT_TRUE(std::find(names.begin(), names.end(), "ok.example") != names.end());
    }
    fs::remove_all(root);
}

// --- the configuration file ---------------------------------------------------------------

class HostileConfig : public FirewallTestBase {};

TEST_F(HostileConfig, StoredTextsComeBackWholeFromTheSealedFile) {
    for (const auto& [what, text] : hostile_texts()) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(config_->modify([&](ConfigMap& data) {
            data["preset_rules"] = {{text, "allow"}};
            data["blocked_keywords"] = {text};
        }));
        config_ = std::make_unique<ConfigManager>(system_, registry_, protector_, protected_);
        // Text that is not UTF-8 cannot be JSON text: each bad sequence is kept as U+FFFD.
        const std::string expected = utf16_to_utf8(utf8_to_utf16(text));
        EXPECT_EQ(config_->get("blocked_keywords"), ConfigMap::array({expected}));
        EXPECT_EQ(config_->get("preset_rules"), ConfigMap::object({{expected, "allow"}}));
        // One member a line in the file: no raw control character inside a text.
        const std::string file = files::read_all(config_->config_file()).value();
        for (std::size_t i = 0; i < file.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(file[i]);
            if (c == '\r') {
                EXPECT_EQ(file[i + 1], '\n');
            } else if (c != '\n') {
                EXPECT_GE(c, 0x20) << "raw control character at " << i;
            }
        }
    }
}

// The start-with-Windows value: our own path quoted, then the option. (Windows file
// names hold no double quote, control character or other character it reserves, so
// only the rest of the table can be our own path.)
TEST_F(HostileConfig, TheStartupCommandLineNamesOurPathWhole) {
    for (const auto& [what, text] : hostile_texts()) {
        if (has_any(text, std::string_view("\"<>|?*\r\n\t\0", 10))) continue;
        SCOPED_TRACE(what);
        for (const std::string& path : paths_of(text)) {
            system_.own_exe = path;
            ::testing::internal::CaptureStdout();
            ASSERT_TRUE(config_->set_startup(true));
            ::testing::internal::GetCapturedStdout();
            const auto value = registry_.read_string(RegRoot::CurrentUser, RegView::Default,
                                                     std::string(REGISTRY_RUN_KEY), std::string(REGISTRY_APP_NAME));
            ASSERT_TRUE(value);
            EXPECT_EQ(arguments_as_read(*value), (std::vector<std::string>{path, "--startup"})) << *value;
        }
    }
}

}  // namespace
}  // namespace varto::testing
