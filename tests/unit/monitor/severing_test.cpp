#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <set>

#include "core/monitor/connection_severer.h"
#include "fakes/fake_net_table.h"
#include "fakes/fake_process_table.h"
#include "fakes/fake_system_info.h"

namespace varto {
namespace {

using testing::FakeNetTable;
using testing::FakeProcessTable;
using testing::FakeSystemInfo;
using Strings = std::vector<std::string>;

std::array<unsigned char, 4> memory_bytes(std::uint32_t field) {
    std::array<unsigned char, 4> bytes{};
    std::memcpy(bytes.data(), &field, sizeof field);
    return bytes;
}

TEST(TcpRow, WorkedExampleLaysOutAddressAndPortInNetworkOrder) {
    const auto row = delete_tcb_row("192.168.1.10", 443, "93.184.216.34", 51000);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->state, 12u);
    EXPECT_EQ(memory_bytes(row->local_addr), (std::array<unsigned char, 4>{0xC0, 0xA8, 0x01, 0x0A}));
    EXPECT_EQ(memory_bytes(row->local_port), (std::array<unsigned char, 4>{0x01, 0xBB, 0x00, 0x00}));
    EXPECT_EQ(memory_bytes(row->remote_addr), (std::array<unsigned char, 4>{93, 184, 216, 34}));
    EXPECT_EQ(memory_bytes(row->remote_port), (std::array<unsigned char, 4>{0xC7, 0x38, 0x00, 0x00}));
    if constexpr (std::endian::native == std::endian::little) {
        EXPECT_EQ(row->local_addr, 0x0A01A8C0u);
        EXPECT_EQ(row->local_port, 0xBB01u);
    }
    // The row is the five fields of MIB_TCPROW and nothing else.
    static_assert(sizeof(TcpRow) == 20);
}

TEST(TcpRow, RefusesTextThatIsNotDottedIpv4OrAPortOutOfRange) {
    struct Case {
        const char* local;
        int local_port;
        const char* remote;
        int remote_port;
    };
    const Case cases[] = {
        {"192.168.1", 1, "10.0.0.1", 1},      {"192.168.1.256", 1, "10.0.0.1", 1}, {"10.0.0.1", 1, "10.0.0.1.5", 1},
        {"10.0.0.01", 1, "10.0.0.1", 1},      {" 10.0.0.1", 1, "10.0.0.1", 1},    {"10.0.0.1", 1, "host", 1},
        {"10.0.0.1", -1, "10.0.0.1", 1},      {"10.0.0.1", 1, "10.0.0.1", 65536}, {"10..0.1", 1, "10.0.0.1", 1},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(delete_tcb_row(c.local, c.local_port, c.remote, c.remote_port))
            << c.local << ":" << c.local_port << " " << c.remote << ":" << c.remote_port;
    }
    EXPECT_TRUE(delete_tcb_row("0.0.0.0", 0, "255.255.255.255", 65535));
}

class SeveringTest : public ::testing::Test {
protected:
    SeveringTest() {
        system.folders[KnownFolder::LocalAppData] = "C:\\Users\\Alice\\AppData\\Local";
        // Set by the user before the elevated start: it must not name whose connections stay.
        system.env["LOCALAPPDATA"] = "C:\\Temp";
    }

    FakeNetTable net;
    FakeProcessTable processes;
    FakeSystemInfo system;
    ConnectionSeverer severer{net, processes, system};
};

TEST_F(SeveringTest, SeverTcpConnectionRefusesIpv6AndMissingEndsWithoutCallingTheSystem) {
    struct Case {
        std::string local;
        std::string remote;
    };
    const Case cases[] = {
        {"::1", "10.0.0.1"}, {"10.0.0.5", "::1"},  {"fe80::1", "fe80::2"}, {"::ffff:10.0.0.5", "10.0.0.1"},
        {"*", "10.0.0.1"},   {"10.0.0.5", "*"},    {"10.0.0.5", "-"},      {"", "10.0.0.1"},
        {"10.0.0.5", ""},    {"10.0.0.5", "nope"},
    };
    for (const Case& c : cases) EXPECT_FALSE(severer.sever_tcp_connection(c.local, 50000, c.remote, 443)) << c.local << " " << c.remote;
    EXPECT_TRUE(net.rows().empty());
}

TEST_F(SeveringTest, SeverTcpConnectionIsTrueOnlyWhenTheSystemReturnsZero) {
    EXPECT_TRUE(severer.sever_tcp_connection("192.168.1.10", 443, "10.0.0.1", 50000));
    net.set_result = 317;  // ERROR_MR_MID_NOT_FOUND, as when not elevated
    EXPECT_FALSE(severer.sever_tcp_connection("192.168.1.10", 443, "10.0.0.2", 50001));
    EXPECT_EQ(net.severed(), (Strings{"192.168.1.10:443->10.0.0.1:50000", "192.168.1.10:443->10.0.0.2:50001"}));
    EXPECT_EQ(net.rows()[0].state, MIB_TCP_STATE_DELETE_TCB);
}

TEST_F(SeveringTest, SeverProcessConnectionsCutsOnlyThatProcessesIpv4ConnectionsWithBothEnds) {
    net.add_established(700, "10.0.0.5", 50000, "93.184.216.34", 443);
    net.add_established(700, "fe80::5", 50001, "fe80::9", 443);        // IPv6: refused
    net.add_established(701, "10.0.0.5", 50002, "93.184.216.34", 443);  // another process
    TcpConnection listening;
    listening.local_address = "0.0.0.0";
    listening.local_port = 8080;
    listening.status = "LISTEN";
    listening.pid = 700;
    net.tcp.push_back(listening);
    TcpConnection closing = net.tcp[0];
    closing.local_port = 50003;
    closing.status = "CLOSE_WAIT";  // any state with both ends is cut
    net.tcp.push_back(closing);

    severer.sever_process_connections(700);

    EXPECT_EQ(net.severed(), (Strings{"10.0.0.5:50000->93.184.216.34:443", "10.0.0.5:50003->93.184.216.34:443"}));
}

TEST_F(SeveringTest, SeverProcessConnectionsLeavesSystemPidsAndUnreadableTablesAlone) {
    net.add_established(0, "10.0.0.5", 50000, "93.184.216.34", 443);
    net.add_established(4, "10.0.0.5", 445, "10.0.0.9", 50123);
    severer.sever_process_connections(0);
    severer.sever_process_connections(4);
    EXPECT_TRUE(net.rows().empty());

    net.add_established(900, "10.0.0.5", 50001, "93.184.216.34", 443);
    net.tcp_readable = false;
    severer.sever_process_connections(900);
    EXPECT_TRUE(net.rows().empty());
}

TEST_F(SeveringTest, SeverAppByPathMatchesThePathOrTheFileNameInAnyFolderAndCase) {
    processes.add(100, "Editor.exe", "C:\\Tools\\Editor\\Editor.exe");
    processes.add(101, "editor.exe", "D:\\Other\\editor.exe");
    processes.add(102, "EDITOR.EXE", "");                       // path unreadable, name matches
    processes.add(103, "", "c:\\tools\\editor\\EDITOR.exe");    // name missing, path matches
    processes.add(104, "editor2.exe", "C:\\Tools\\Editor\\editor2.exe");
    for (std::uint16_t pid = 100; pid <= 104; ++pid) {
        net.add_established(pid, "10.0.0.5", static_cast<std::uint16_t>(50000 + pid), "93.184.216.34", 443);
    }

    severer.sever_app_by_path("C:\\Tools\\Editor\\Editor.exe");

    EXPECT_EQ(net.severed(),
              (Strings{"10.0.0.5:50100->93.184.216.34:443", "10.0.0.5:50101->93.184.216.34:443",
                       "10.0.0.5:50102->93.184.216.34:443", "10.0.0.5:50103->93.184.216.34:443"}));
}

TEST_F(SeveringTest, SeverAppByPathWithEmptyPathDoesNothing) {
    processes.add(100, "", "");  // an empty name and path must not match an empty target
    net.add_established(100, "10.0.0.5", 50000, "93.184.216.34", 443);
    severer.sever_app_by_path("");
    EXPECT_EQ(processes.list_calls(), 0);
    EXPECT_TRUE(net.rows().empty());
}

// A machine with a developer editor, a tool under the developer root, a browser, a
// chat program and the kernel, each with one established connection.
class SeverAllTest : public SeveringTest {
protected:
    SeverAllTest() {
        add(4, "System", "", 445);
        add(200, "Code.exe", "C:\\Program Files\\Editor Suite\\Code.exe", 50200);
        add(201, "helper.exe", "C:\\Users\\Alice\\AppData\\Local\\Programs\\Antigravity\\bin\\helper.exe", 50201);
        add(202, "tool.exe", "C:\\Users\\Alice\\AppData\\Local\\Programs\\Antigravity IDE\\tool.exe", 50202);
        add(300, "browser.exe", "C:\\Apps\\Browser\\browser.exe", 50300);
        add(301, "chat.exe", "C:\\Apps\\Chat\\Chat.exe", 50301);
    }
    void add(std::uint32_t pid, const std::string& name, const std::string& path, std::uint16_t port) {
        processes.add(pid, name, path);
        net.add_established(pid, "10.0.0.5", port, "93.184.216.34", 443);
    }
    static std::string cut(std::uint16_t port) { return "10.0.0.5:" + std::to_string(port) + "->93.184.216.34:443"; }
};

TEST_F(SeverAllTest, LeavesDeveloperToolsAndExemptPathsAndCutsTheRest) {
    struct Case {
        std::string label;
        std::set<std::string> exempt;
        Strings severed;
    };
    const Case cases[] = {
        {"no exemptions", {}, {cut(50300), cut(50301)}},
        // Exempt paths are compared lower-cased on both sides.
        {"chat exempt", {"c:\\apps\\chat\\CHAT.EXE"}, {cut(50300)}},
    };
    for (const Case& c : cases) {
        FakeNetTable fresh_net;
        FakeProcessTable fresh_processes;
        fresh_net.tcp = net.tcp;
        fresh_processes.processes = processes.processes;
        ConnectionSeverer fresh(fresh_net, fresh_processes, system);
        fresh.sever_all_non_dev_connections(c.exempt);
        EXPECT_EQ(fresh_net.severed(), c.severed) << c.label;
    }
}

TEST_F(SeverAllTest, WithoutLocalAppDataOnlyTheNamesExemptDeveloperTools) {
    system.folders.erase(KnownFolder::LocalAppData);
    system.env["LOCALAPPDATA"] = "C:\\Users\\Alice\\AppData\\Local";  // the environment's word does not count
    severer.sever_all_non_dev_connections();
    EXPECT_EQ(net.severed(), (Strings{cut(50201), cut(50202), cut(50300), cut(50301)}));
}

TEST_F(SeverAllTest, EveryDeveloperToolNameIsExempt) {
    net.tcp.clear();
    processes.processes.clear();
    std::uint16_t port = 51000;
    std::uint32_t pid = 1000;
    for (const char* name : {"PYTHONW.EXE", "agy.exe", "code.exe", "Node.exe", "python.exe", "antigravity.exe",
                             "Antigravity IDE.exe", "language_server.exe"}) {
        add(pid++, name, std::string("D:\\anywhere\\") + name, port++);
    }
    add(pid, "nodes.exe", "D:\\anywhere\\nodes.exe", port);
    severer.sever_all_non_dev_connections();
    EXPECT_EQ(net.severed(), Strings{cut(port)});
}

TEST_F(SeverAllTest, FirstPassCutsEstablishedConnectionsOfUnknownOwnersButNotSystemOnes) {
    // A connection whose owner is not running any more and one whose owner the table
    // does not name (pid 0, as Wine reports): only the first is cut.
    net.add_established(555, "10.0.0.5", 50555, "93.184.216.34", 443);
    net.add_established(0, "10.0.0.5", 50000, "93.184.216.34", 443);
    // A listed process that vanished: the pass asks for it, finds nothing, cuts it.
    processes.add(556, "gone.exe", "C:\\gone.exe");
    net.add_established(556, "10.0.0.5", 50556, "93.184.216.34", 443);
    // Not established: left to the second pass, which cuts it since its owner runs.
    TcpConnection waiting = net.tcp.back();
    waiting.pid = 300;
    waiting.local_port = 50999;
    waiting.status = "SYN_SENT";
    net.tcp.push_back(waiting);

    severer.sever_all_non_dev_connections();

    EXPECT_EQ(net.severed(), (Strings{cut(50300), cut(50301), cut(50555), cut(50556), cut(50999)}));
}

TEST_F(SeverAllTest, UnreadableProcessListStillCutsByLookupAndKeepsExemptions) {
    processes.listable = false;
    severer.sever_all_non_dev_connections({"C:\\Apps\\Chat\\Chat.exe"});
    // Each owner was looked up on its own; the exemptions still held.
    EXPECT_EQ(net.severed(), Strings{cut(50300)});
    EXPECT_EQ(processes.info_calls(), 5);
}

TEST_F(SeveringTest, KillProcessEndsOnlyTheProcessThatWasAnalysed) {
    processes.add(4, "System", "", std::nullopt, 1);
    processes.add(800, "miner.exe", "C:\\Temp\\miner.exe", std::nullopt, 5000);
    processes.add(801, "csrss.exe", "C:\\Windows\\System32\\csrss.exe", std::nullopt, 100);
    // The analysed process ended and its id went to another program since.
    processes.add(802, "editor.exe", "C:\\Apps\\editor.exe", std::nullopt, 9000);
    processes.protected_pids = {801};

    struct Case {
        std::uint32_t pid;
        std::optional<std::uint64_t> started;  // as the analysis read it
        bool ended;
    };
    const Case cases[] = {{0, 1, false},   {4, 1, false},      {801, 100, false}, {999, 1, false},
                          {802, 7000, false}, {800, std::nullopt, false}, {800, 5000, true}};
    for (const Case& c : cases)
        EXPECT_EQ(severer.kill_process(c.pid, c.started), c.ended) << c.pid << " " << c.started.value_or(0);
    EXPECT_EQ(processes.terminated(), std::vector<std::uint32_t>{800});
}

}  // namespace
}  // namespace varto
