/*
 * Feeds socket events to the defense object and checks which threat rule answers, with its exact
 * wording, severity and advised action. Events come from two small builders; files, signatures,
 * command lines and time come from fakes that the fixture shares with the defense. Some rules
 * depend on earlier calls, because contacts and blocked retries are kept per process id and aged
 * by the fake clock, so the order of calls and clock steps inside a test matters. The last tests
 * follow a reported threat into the bounded recent list and the sealed log file, including under a
 * second thread.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/defense/defense_constants.h"
#include "core/defense/defense_text.h"
#include "defense_test_support.h"
#include "platform/crypto.h"
#include "platform/process_table.h"
#include "platform/text.h"

namespace varto::testing {
namespace {

constexpr std::uint32_t PID = 4242;
const std::string TOOL = "C:\\Tools\\tool.exe";

// Builds an event that matches no rule by itself. The start time stays unset, so the command line
// is read anew for every such event; a test that needs the kept one sets process_started.
SocketEvent outbound(std::string remote_ip, std::uint32_t pid = PID, std::string name = "tool.exe",
                     std::string path = TOOL) {
    SocketEvent event;
    event.pid = pid;
    event.process_name = std::move(name);
    event.exe_path = std::move(path);
    event.local_ip = "10.0.0.5";
    event.local_port = 50000;
    event.remote_ip = std::move(remote_ip);
    event.remote_port = 443;
    event.direction = Direction::Outbound;
    return event;
}

// Reuses the outbound event for the process identity and changes only the socket side. With "*" as
// remote address and port 0, the recorded remote end reads "*:0".
SocketEvent listening(std::uint16_t port, std::uint32_t pid = PID) {
    SocketEvent event = outbound("*", pid);
    event.local_ip = "0.0.0.0";
    event.local_port = port;
    event.remote_port = 0;
    event.direction = Direction::Inbound;
    return event;
}

// Gives a different external address for each n, so the number of distinct n is the number of
// servers the fan-out rule sees. Values above 255 would not be valid addresses.
std::string address(int n) { return "93.184.216." + std::to_string(n); }

using ThreatRules = DefenseTestBase;

TEST_F(ThreatRules, NoRuleGivesTheCleanReportWithMetadataAndRecordsNothing) {
    files_.add(TOOL, "abc", clock_.now(), 1e6);
    files_.sign(TOOL, {FileSignature::Status::Valid, "Tool Maker"});
    const ThreatReport report = defense().analyze_event(outbound(address(1)));
    EXPECT_FALSE(report.is_threat);
    EXPECT_EQ(report.severity, "NORMAL");
    EXPECT_EQ(report.reason, std::nullopt);
    EXPECT_EQ(report.behavioral_explanation, std::nullopt);
    EXPECT_EQ(report.action_recommended, "ALLOW");
    // The publisher and signature are filled in even when no rule matches.
    EXPECT_EQ(report.metadata.publisher, "Tool Maker");
    EXPECT_TRUE(report.metadata.signature_valid);
    EXPECT_TRUE(defense().get_recent_threats().empty());
    // A clean event must not so much as create the log file.
    EXPECT_FALSE(std::filesystem::exists(defense().audit_log_file()));
}

TEST_F(ThreatRules, InboundOnEveryHighRiskPort) {
    const std::pair<std::uint16_t, const char*> table[] = {
        {445, "Windows File Sharing (SMB / EternalBlue Target)"},
        {135, "RPC Endpoint Mapper (Exploit Target)"},
        {137, "NetBIOS Name Service"},
        {138, "NetBIOS Datagram Service"},
        {139, "NetBIOS Session Service"},
        {3389, "Remote Desktop Services (RDP Brute-Force Target)"},
        {23, "Telnet (Unencrypted Remote Shell)"},
        {5900, "VNC Remote Desktop Protocol"},
        {4444, "Metasploit Default C2 Listener"},
        {5555, "Android ADB / Trojan Backdoor"},
        {6667, "IRC Botnet Communication"},
    };
    for (const auto& [port, description] : table) {
        SCOPED_TRACE(port);
        const ThreatReport report = defense().analyze_event(listening(port));
        const std::string p = std::to_string(port);
        EXPECT_TRUE(report.is_threat);
        EXPECT_EQ(report.severity, "CRITICAL");
        EXPECT_EQ(report.action_recommended, "BLOCK");
        EXPECT_EQ(report.reason, "Unsolicited Inbound Probe on " + p + " (" + description + ")");
        EXPECT_EQ(report.behavioral_explanation,
                  "Suspicious inbound remote connection detected targeting critical service port " + p +
                      ". Blocked to prevent unauthorized network exploitation or remote desktop compromise.");
    }
    // Neighbours: the same port outbound, a port next to one in the table.
    SocketEvent out_445 = outbound(address(1));
    // Same port number, but the direction is outbound, so the inbound rule must not match on the
    // port alone.
    out_445.local_port = 445;
    EXPECT_FALSE(defense().analyze_event(out_445).is_threat);
    EXPECT_FALSE(defense().analyze_event(listening(446)).is_threat);
    // A listener is reported on every poll, pid 4 included.
    EXPECT_TRUE(defense().analyze_event(listening(445, 4)).is_threat);
    // Eleven ports from the table plus the pid 4 listener make 12. The two neighbours left no
    // record.
    EXPECT_EQ(defense().get_recent_threats().size(), 12u);
}

TEST_F(ThreatRules, MasqueradingCoreBinaries) {
    struct Case {
        std::string name;
        std::string path;
        bool fires;
    };
    // Names and folders are compared without regard to letter case, and the whole name must match,
    // so svchost.exe.bak is left alone. Lying somewhere below C:\Windows is not enough:
    // services.exe directly in that folder still fires.
    const Case cases[] = {
        {"svchost.exe", "C:\\Users\\me\\AppData\\svchost.exe", true},
        {"SvcHost.EXE", "c:\\users\\me\\svchost.exe", true},
        {"lsass.exe", "D:\\lsass.exe", true},
        {"services.exe", "C:\\Windows\\services.exe", true},
        {"smss.exe", "C:\\Temp\\smss.exe", true},
        {"csrss.exe", "C:\\x\\csrss.exe", true},
        {"winlogon.exe", "C:\\x\\winlogon.exe", true},
        {"svchost.exe", "C:\\Windows\\System32\\svchost.exe", false},
        {"SVCHOST.EXE", "c:\\windows\\system32\\SVCHOST.exe", false},
        {"svchost.exe", "", false},  // no path, nothing to judge
        {"notepad.exe", "C:\\Users\\me\\notepad.exe", false},
        {"svchost.exe.bak", "C:\\Users\\me\\svchost.exe.bak", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " at " + c.path);
        // The remote "*" is no external contact, so repeated cases cannot build up a fan-out and
        // only name and path decide.
        const ThreatReport report = defense().analyze_event(outbound("*", 0, c.name, c.path));
        EXPECT_EQ(report.is_threat, c.fires);
        if (!c.fires) continue;
        EXPECT_EQ(report.severity, "CRITICAL");
        EXPECT_EQ(report.action_recommended, "BLOCK_AND_TERMINATE");
        // The name is quoted as the event spelled it, so "SvcHost.EXE" keeps its capitals although
        // it was matched in any case.
        EXPECT_EQ(report.reason, "Process Masquerading: Fake '" + c.name + "' located outside System32 (" + c.path + ")");
        EXPECT_EQ(report.behavioral_explanation, "Severe threat: Executable is impersonating core Windows component '" +
                                                     c.name + "' but running from unauthorized user directory: " +
                                                     c.path + ".");
    }
}

TEST_F(ThreatRules, EveryEncodedCommandIndicator) {
    const std::string host = defense_text::from_hex(PAYLOAD_HOST_INDICATOR_HEX);
    // Stops the test here if decoding gives nothing, since the host case below would then prove
    // nothing.
    ASSERT_FALSE(host.empty());
    struct Case {
        // Set in the fake as the raw command line; the indicator is searched for in its joined,
        // lower-cased form.
        std::string command_line;
        std::optional<std::string> indicator;
        std::string explained;  // the arguments joined with single blanks, lower-cased
    };
    // Indicators are plain substrings tried in a fixed order, and the first hit is reported.
    // "certutil -decodehex" therefore yields "certutil -decode", while "certutil.exe -decode"
    // needs its own entry because the extension breaks the shorter text. "-encode x" matches
    // nothing: "-enc " wants a blank after the c and "-encodedcommand" wants the full word.
    const Case cases[] = {
        {"powershell.exe -enc SQBFAFgA", "-enc ", "powershell.exe -enc sqbfafga"},
        {"powershell.exe -NoP -ENC SQBFAFgA", "-enc ", "powershell.exe -nop -enc sqbfafga"},  // any letter case
        {"powershell.exe -EncodedCommand SQBFAFgA", "-encodedcommand", "powershell.exe -encodedcommand sqbfafga"},
        {"powershell [Convert]::FromBase64String('aGk=')", "frombase64string", "powershell [convert]::frombase64string('agk=')"},
        {"certutil -decode in.txt out.exe", "certutil -decode", "certutil -decode in.txt out.exe"},
        {"CertUtil.exe -decode in.txt out.exe", "certutil.exe -decode", "certutil.exe -decode in.txt out.exe"},
        {"certutil -decodehex in.txt out.exe", "certutil -decode", "certutil -decodehex in.txt out.exe"},  // the earlier indicator wins
        {"tool.exe -DecodeHex blob", "-decodehex", "tool.exe -decodehex blob"},
        {"mshta javascript:alert(1)", "mshta javascript:", "mshta javascript:alert(1)"},
        {"MSHTA VBScript:Execute(x)", "mshta vbscript:", "mshta vbscript:execute(x)"},
        {"curl.exe https://" + host + "/x", host, "curl.exe https://" + host + "/x"},
        {"loader.exe start.msx", "start.msx", "loader.exe start.msx"},
        {"loader.exe msx:decode", "msx:decode", "loader.exe msx:decode"},
        {"tool.exe -decode -enc x frombase64string", "-enc ", "tool.exe -decode -enc x frombase64string"},  // list order, not position
        {"powershell.exe -File run.ps1 -enc", std::nullopt, ""},    // no blank after the switch at the very end
        {"powershell.exe -encode x", std::nullopt, ""},
        {"notepad.exe readme.txt", std::nullopt, ""},
    };
    std::uint32_t pid = 1000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command_line);
        // Each case gets its own process id, so none can see the command line or the history of
        // another.
        command_lines_.set(++pid, c.command_line);
        const ThreatReport report = defense().analyze_event(outbound(address(1), pid, "loader.exe", TOOL));
        EXPECT_EQ(report.is_threat, c.indicator.has_value());
        if (!c.indicator) continue;
        EXPECT_EQ(report.severity, "CRITICAL");
        EXPECT_EQ(report.action_recommended, "BLOCK_AND_TERMINATE");
        // The program named here comes from the event, not from the command line, which is why it
        // is loader.exe in all cases.
        EXPECT_EQ(report.reason, "MSX Decoding / Obfuscated Exploit Prevented: '" + *c.indicator + "' in loader.exe");
        EXPECT_EQ(report.behavioral_explanation,
                  "Pro-Level Security Defense intercepted an unauthorized encoded payload or MSX decoding operation in "
                  "'loader.exe'. Command line attempted to decode and execute obfuscated instructions: " +
                      c.explained + "...");
    }
}

TEST_F(ThreatRules, CommandLineIsJoinedArgumentsCutAt120Characters) {
    const std::string tail(200, 'A');
    // Quotes around the program and the double blank after it must vanish when the arguments are
    // split and joined again.
    command_lines_.set(PID, "\"C:\\Program Files\\X\\x.exe\"  -EncodedCommand " + tail);
    const ThreatReport report = defense().analyze_event(outbound(address(1)));
    // The part before the run of letters is 41 characters long, so a cut at 120 keeps 79 of the
    // 200 letters, followed by the three dots.
    const std::string joined = "c:\\program files\\x\\x.exe -encodedcommand " + std::string(200, 'a');
    EXPECT_EQ(report.behavioral_explanation,
              "Pro-Level Security Defense intercepted an unauthorized encoded payload or MSX decoding operation in "
              "'tool.exe'. Command line attempted to decode and execute obfuscated instructions: " +
                  joined.substr(0, 120) + "...");
}

TEST_F(ThreatRules, CommandLineIsNotReadForSystemProcessesAndAnUnreadableOneIsSkipped) {
    // This line would match "-enc " if it were read, so a clean report for pid 4 shows that the
    // rule was skipped.
    command_lines_.set(4, "x -enc y");
    EXPECT_FALSE(defense().analyze_event(outbound(address(1), 4)).is_threat);
    EXPECT_EQ(command_lines_.reads, 0);
    // PID has no readable command line: the rule is skipped, the next one still runs.
    EXPECT_FALSE(defense().analyze_event(outbound(address(1))).is_threat);
    // The failed attempt counts as a read too, which tells this case apart from pid 4, where
    // nothing was tried.
    EXPECT_EQ(command_lines_.reads, 1);
}

TEST_F(ThreatRules, CommandLineIsKeptPerProcessWhenItsStartIsKnown) {
    command_lines_.set(PID, "tool.exe --quiet");
    SocketEvent event = outbound(address(1));
    event.process_started = 111;
    // Three events with the same id and start time share a single read.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(defense().analyze_event(event).is_threat);
    EXPECT_EQ(command_lines_.reads, 1);

    // The same id now names a new process: read again.
    command_lines_.set(PID, "tool.exe -enc x");
    event.process_started = 222;
    EXPECT_TRUE(defense().analyze_event(event).is_threat);
    EXPECT_TRUE(defense().analyze_event(event).is_threat);
    // The new start time forced one read; the second event with 222 used the line kept from the
    // first.
    EXPECT_EQ(command_lines_.reads, 2);

    // Without a start time every call reads.
    event.process_started.reset();
    defense().analyze_event(event);
    defense().analyze_event(event);
    EXPECT_EQ(command_lines_.reads, 4);
}

// The program is never added to the file fake, so it counts as unsigned. Distinct addresses are
// counted, not events: the loop sends 14 events but reaches only seven addresses, one short of the
// limit.
TEST_F(ThreatRules, FanOutFiresOnTheEighthAddressOfAnUnsignedProgram) {
    for (int n = 1; n <= 7; ++n) {
        EXPECT_FALSE(defense().analyze_event(outbound(address(n))).is_threat) << n;
        EXPECT_FALSE(defense().analyze_event(outbound(address(n))).is_threat) << n;  // repeats add nothing
    }
    // The contact being judged is counted itself, so the report comes with the eighth address and
    // not one event later.
    const ThreatReport report = defense().analyze_event(outbound(address(8)));
    EXPECT_TRUE(report.is_threat);
    EXPECT_EQ(report.severity, "HIGH");
    EXPECT_EQ(report.action_recommended, "PROMPT_USER");
    EXPECT_EQ(report.reason, "Multi-IP Fanout: Contacted 8 external servers in 12s");
    EXPECT_EQ(report.behavioral_explanation,
              "Suspicious network behavior detected: Unsigned application 'tool.exe' is rapidly contacting a wide "
              "fanout of 8 unique external IP addresses in seconds (consistent with port scanning or C2 botnet "
              "polling).");
}

TEST_F(ThreatRules, FanOutIgnoresSignedProgramsLocalAddressesOldContactsAndSystemProcesses) {
    files_.add(TOOL, "abc", clock_.now(), 1e6);
    files_.sign(TOOL, {FileSignature::Status::Valid, "Tool Maker"});
    for (int n = 1; n <= 20; ++n) EXPECT_FALSE(defense().analyze_event(outbound(address(n))).is_threat);

    // A different program and process id, because the first one is signed now and can no longer
    // trigger the rule.
    const std::string unsigned_tool = "C:\\Tools\\other.exe";
    for (const char* local : {"*", "127.0.0.1", "0.0.0.0", "::1", ""}) defense().analyze_event(outbound(local, 77, "o.exe", unsigned_tool));
    for (int n = 1; n <= 7; ++n) defense().analyze_event(outbound(address(n), 77, "o.exe", unsigned_tool));
    // The first seven are now exactly 12 s old: outside the window.
    clock_.time = clock_.time + 12.0;
    // Seven contacts and this one would reach eight, but the seven have left the window and only
    // one remains.
    EXPECT_FALSE(defense().analyze_event(outbound(address(8), 77, "o.exe", unsigned_tool)).is_threat);

    for (int n = 1; n <= 10; ++n) EXPECT_FALSE(defense().analyze_event(outbound(address(n), 4)).is_threat);
}

TEST_F(ThreatRules, FanOutSeesOnlyTheLast40Contacts) {
    for (int n = 1; n <= 7; ++n) defense().analyze_event(outbound(address(n)));
    // One long-lived connection seen 33 more times fills the queue and pushes out six.
    for (int i = 0; i < 33; ++i) defense().analyze_event(outbound(address(7)));
    // The 7 and 33 contacts make 40, so this one is the 41st. The oldest, address(1), drops out
    // and addresses 2 to 8 remain, which is seven where eight are needed.
    EXPECT_FALSE(defense().analyze_event(outbound(address(8))).is_threat);
}

TEST_F(ThreatRules, LaterRulesKeepNoHistoryWhenAnEarlierOneMatched) {
    for (int n = 1; n <= 7; ++n) {
        SocketEvent probe = listening(445);
        // The remote "*" set by listening() would not count as a contact in any case, so real
        // addresses are needed for the test to mean something.
        probe.remote_ip = address(n);
        EXPECT_TRUE(defense().analyze_event(probe).is_threat);
    }
    // Had the probes been counted, this would be the eighth address.
    EXPECT_FALSE(defense().analyze_event(outbound(address(8))).is_threat);
}

TEST_F(ThreatRules, RecentUnsignedProgramInASuspiciousFolder) {
    struct Case {
        std::string path;
        // Age of the file in seconds: 3600 is an hour, 2 * 86400 two days.
        double age;
        FileSignature signature;
        bool fires;
    };
    const FileSignature not_signed{FileSignature::Status::NotSigned, ""};
    // Each clean case differs from the first in a single trait, in turn the signature, the age and
    // the folder, so all three conditions are shown to be required.
    const Case cases[] = {
        {"C:\\Users\\me\\Downloads\\new.exe", 3600, not_signed, true},
        {"C:\\Users\\me\\Downloads\\signed.exe", 3600, {FileSignature::Status::Valid, "Maker"}, false},
        {"C:\\Users\\me\\Downloads\\old.exe", 2 * 86400, not_signed, false},
        {"C:\\Tools\\new.exe", 3600, not_signed, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        files_.add(c.path, "x", clock_.now(), c.age);
        files_.sign(c.path, c.signature);
        // Any direction and any remote end, pid 0 included.
        const ThreatReport report = defense().analyze_event(outbound("*", 0, "new.exe", c.path));
        EXPECT_EQ(report.is_threat, c.fires);
        if (!c.fires) continue;
        EXPECT_EQ(report.severity, "HIGH");
        EXPECT_EQ(report.action_recommended, "PROMPT_USER");
        EXPECT_EQ(report.reason, "Recent Unsigned Binary in Temp/Downloads folder communicating with remote server");
        EXPECT_EQ(report.behavioral_explanation,
                  "Suspicious network behavior detected: Executable 'new.exe' was recently created or modified in a "
                  "temporary or download path (" +
                      c.path +
                      ") and immediately initiated external internet communication without a valid digital "
                      "signature.");
    }
}

TEST_F(ThreatRules, ReconnectionLoopFiresOnTheSixthRetryWithin5Seconds) {
    // Adds retries at 0, 0.5, 1.0, 1.5 and 2.0 s and leaves the clock at 2.5 s.
    for (int i = 0; i < 5; ++i) {
        defense().append_blocked_retry(PID);
        clock_.time = clock_.time + 0.5;
    }
    // Analyzing an event adds no retry; only append_blocked_retry does. The count is therefore
    // still five here, one below the limit.
    EXPECT_FALSE(defense().analyze_event(outbound("1.2.3.4")).is_threat);
    defense().append_blocked_retry(PID);
    const ThreatReport report = defense().analyze_event(outbound("1.2.3.4"));
    EXPECT_TRUE(report.is_threat);
    EXPECT_EQ(report.severity, "MEDIUM");
    EXPECT_EQ(report.action_recommended, "BLOCK");
    EXPECT_EQ(report.reason, "Aggressive Reconnection Loop: 6 attempts in 5s");
    EXPECT_EQ(report.behavioral_explanation,
              "Process 'tool.exe' is continuously generating rapid reconnection attempts to destination 1.2.3.4:443.");

    // Another process, and the same one once the first retry is 5 s old.
    EXPECT_FALSE(defense().analyze_event(outbound("1.2.3.4", PID + 1)).is_threat);
    // The clock is now at 5.0 s. The retry from 0 s is exactly 5 s old and no longer counts, which
    // leaves five.
    clock_.time = clock_.time + 2.5;
    EXPECT_FALSE(defense().analyze_event(outbound("1.2.3.4")).is_threat);
}

TEST_F(ThreatRules, ReconnectionLoopIgnoresSystemProcessesAndAnEmptyRemote) {
    for (int i = 0; i < 10; ++i) {
        defense().append_blocked_retry(4);
        defense().append_blocked_retry(PID);
    }
    EXPECT_FALSE(defense().analyze_event(outbound("1.2.3.4", 4)).is_threat);
    EXPECT_FALSE(defense().analyze_event(outbound("")).is_threat);
    // Unlike the fan-out rule, this one accepts "*" as a remote end; only an empty address is
    // skipped. The ten retries were still there, as the two calls before consumed nothing.
    EXPECT_EQ(defense().analyze_event(outbound("*")).reason, "Aggressive Reconnection Loop: 10 attempts in 5s");
}

TEST_F(ThreatRules, RetryHistoryKeeps30Times) {
    // The clock stands still, so all 40 retries lie inside the 5 s window and only the cap on the
    // history can bring the count down to 30.
    for (int i = 0; i < 40; ++i) defense().append_blocked_retry(PID);
    EXPECT_EQ(defense().analyze_event(outbound("1.2.3.4")).reason, "Aggressive Reconnection Loop: 30 attempts in 5s");
}

// Processes that end leave their ids behind; their histories go once they can count
// nothing any more, within a minute, not only after thousands have piled up. Those of
// a process still in touch stay.
TEST_F(ThreatRules, HistoriesOfQuietProcessesAreForgottenWithinAMinute) {
    constexpr std::uint32_t ACTIVE = 7000;
    // Fifty processes each leave a contact history and a retry history, 100 in all, and are not
    // heard of again.
    for (std::uint32_t pid = 100; pid < 150; ++pid) {
        defense().analyze_event(outbound(address(1), pid));
        defense().append_blocked_retry(pid);
    }
    for (int step = 0; step <= 7; ++step) {  // in touch every 9 s; the last time 63 s on
        // Only the activity of this process gives the defense an occasion to tidy up. Its contacts
        // are 9 s apart, so no more than two fall into the 12 s window and the fan-out rule stays
        // quiet.
        defense().analyze_event(outbound(address(step + 1), ACTIVE));
        defense().append_blocked_retry(ACTIVE);
        clock_.time = clock_.time + 9.0;
    }
    // What is left is the contact history and the retry history of ACTIVE, counted separately.
    EXPECT_EQ(defense().kept_histories(), 2u);
}

using ThreatRecords = DefenseTestBase;

TEST_F(ThreatRecords, KeepsTheLast100NewestFirst) {
    for (int i = 0; i < 150; ++i) {
        // The seconds run from 10 to 59 and then repeat, so the order of the list cannot be
        // derived from the stamps. The last event, i = 149, gets 10 + 49 = 59.
        clock_.set_stamp("2024-03-05 14:07:" + std::to_string(10 + i % 50));
        defense().analyze_event(listening(3389, 1000 + i));
    }
    const auto threats = defense().get_recent_threats();
    ASSERT_EQ(threats.size(), 100u);
    // The ids run from 1000 to 1149, so the last hundred are 1050 to 1149, with the highest in
    // front.
    EXPECT_EQ(threats.front().pid, 1149u);
    EXPECT_EQ(threats.back().pid, 1050u);

    const ThreatEvent expected{"2024-03-05 14:07:59",
                               1149,
                               "tool.exe",
                               TOOL,
                               "*:0",
                               "CRITICAL",
                               "Unsolicited Inbound Probe on 3389 (Remote Desktop Services (RDP Brute-Force Target))",
                               "Suspicious inbound remote connection detected targeting critical service port 3389. "
                               "Blocked to prevent unauthorized network exploitation or remote desktop compromise."};
    EXPECT_EQ(threats.front(), expected);

    defense().clear_detected_threats();
    EXPECT_TRUE(defense().get_recent_threats().empty());
}

TEST_F(ThreatRecords, EveryLogLineCarriesASealThatRecomputes) {
    defense().analyze_event(listening(445));
    // Only the second event gets this stamp; the first line keeps the time the fake clock started
    // with.
    clock_.set_stamp("2024-03-05 23:59:58");
    command_lines_.set(PID, "x -enc y");
    defense().analyze_event(outbound("2001:db8::1"));

    // Binary mode keeps the "\r\n" line ends as written; text mode on Windows would turn them into
    // "\n" and the comparison would fail.
    std::ifstream in(defense().audit_log_file(), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    const std::string text = content.str();

    const std::string first = "[2024-03-05 14:07:09] [CRITICAL] PID=4242 APP=tool.exe REM=*:0 REASON=Unsolicited "
                              "Inbound Probe on 445 (Windows File Sharing (SMB / EternalBlue Target))";
    // An IPv6 address is written without brackets, directly followed by the port.
    const std::string second = "[2024-03-05 23:59:58] [CRITICAL] PID=4242 APP=tool.exe REM=2001:db8::1:443 "
                               "REASON=MSX Decoding / Obfuscated Exploit Prevented: '-enc ' in tool.exe";
    // The log key: SHA-256 of the machine-bound key kept beside the log, then the suffix.
    const std::string machine_key = get_machine_bound_key(system_.data, protected_files_, protector_, system_);
    const std::string key = crypto::sha256(machine_key + "|threat-log");
    EXPECT_EQ(defense().log_key(), key);
    // The seal covers the line up to, but not including, " | HMAC_SEAL:". It is cut to 32 hex
    // digits, the first 16 bytes of the HMAC, so a change to the stamp, the reason or anything
    // between them gives another seal.
    const auto seal = [&](const std::string& line) { return to_hex(crypto::hmac_sha256(key, line)).substr(0, 32); };
    EXPECT_EQ(text, first + " | HMAC_SEAL:" + seal(first) + "\r\n" + second + " | HMAC_SEAL:" + seal(second) + "\r\n");
}

TEST_F(ThreatRecords, LogFollowsTheStoreWhenOneIsGiven) {
    // Moves the data folder before the store is built, so the store settles there. The defense
    // must take its folder and key from the store it is given.
    system_.data = (folder_ / "store").string();
    ConfigManager store(system_, registry_, protector_, protected_files_);
    // Holds a plain pointer to the store. Declared after it, the defense is destroyed first and
    // the pointer stays valid for its whole life.
    AdvancedTamperDefense with_store(services_, &store);
    EXPECT_EQ(with_store.log_dir(), store.config_dir());
    EXPECT_EQ(with_store.log_key(), crypto::sha256(store.machine_key() + std::string(LOG_KEY_SUFFIX)));
    EXPECT_EQ(with_store.audit_log_file(),
              path_to_utf8(path_from_utf8(store.config_dir()) / "security_events.log"));
}

TEST_F(ThreatRecords, AnUnwritableLogKeepsTheEvent) {
    defense();
    std::filesystem::remove_all(system_.data);
    // A folder in the log file's place makes every append fail.
    std::filesystem::create_directories(path_from_utf8(defense().audit_log_file()));
    EXPECT_TRUE(defense().analyze_event(listening(23)).is_threat);
    // The event reaches the in-memory list although its log line could not be written, and the
    // caller still gets the threat report.
    EXPECT_EQ(defense().get_recent_threats().size(), 1u);
}

TEST_F(ThreatRecords, ListingAndClearingWhileThePollThreadAppends) {
    // Called once before the thread starts, so the two threads cannot both be making the first
    // call.
    defense();
    std::atomic<bool> done{false};
    std::thread poll([&] {
        // Port 445 makes every event a recorded threat, and the rising ids let the reader check
        // the order.
        for (int i = 0; i < 600; ++i) defense().analyze_event(listening(445, 100 + i));
        done = true;
    });
    std::size_t largest = 0;
    bool ordered = true;
    while (!done) {
        const auto threats = defense().get_recent_threats();
        largest = std::max(largest, threats.size());
        // Newest first means strictly falling ids. A list copied in the middle of an append, or
        // with an entry twice, would break this.
        for (std::size_t i = 1; i < threats.size(); ++i) ordered = ordered && threats[i - 1].pid > threats[i].pid;
        // Clearing at more than 50 entries makes clears compete with appends, while the list can
        // still grow between two looks.
        if (threats.size() > 50) defense().clear_detected_threats();
    }
    // The thread uses done and the fixture by reference, so it has to end before either goes away;
    // the final read below then has no rival.
    poll.join();
    EXPECT_LE(largest, 100u);
    EXPECT_TRUE(ordered);
    EXPECT_LE(defense().get_recent_threats().size(), 100u);
}

}  // namespace
}  // namespace varto::testing
