// The real socket and process tables, and severing with them, under Wine. Wine
// reports owning pid 0 for every socket and its SetTcpEntry cuts nothing, so the
// choices of the severer are tested natively; here only that the calls work.
#include <gtest/gtest.h>
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <functional>

#include "core/monitor/connection_severer.h"
#include "platform/win32/win32_handle.h"
#include "platform/win32/win32_net_table.h"
#include "platform/win32/win32_process_table.h"
#include "platform/win32/win32_system.h"
#include "platform/win32/win32_text.h"
#include "platform/winpath.h"
#include "started_program.h"
#include "win_test_support.h"

namespace varto {
namespace {

// A closed-on-destruction socket.
class Socket {
public:
    explicit Socket(SOCKET s = INVALID_SOCKET) : s_(s) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() {
        if (s_ != INVALID_SOCKET) closesocket(s_);
    }
    SOCKET get() const { return s_; }

private:
    SOCKET s_;
};

std::uint16_t local_port_of(SOCKET s) {
    sockaddr_in address{};
    int length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A listening socket on 127.0.0.1 and one connection to it, both ends accepted.
class LoopbackConnection : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    }
    static void TearDownTestSuite() { WSACleanup(); }

    void SetUp() override {
        const sockaddr_in any = loopback(0);
        ASSERT_EQ(bind(listener.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
        ASSERT_EQ(listen(listener.get(), 1), 0);
        listen_port = local_port_of(listener.get());
        const sockaddr_in target = loopback(listen_port);
        ASSERT_EQ(connect(client.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target), 0);
        client_port = local_port_of(client.get());
        server = std::make_unique<Socket>(accept(listener.get(), nullptr, nullptr));
        ASSERT_NE(server->get(), INVALID_SOCKET);
    }

    Socket listener{socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)};
    Socket client{socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)};
    std::unique_ptr<Socket> server;
    std::uint16_t listen_port = 0;
    std::uint16_t client_port = 0;
    Win32NetTable net;
};

const TcpConnection* find_tcp(const std::vector<TcpConnection>& table, std::uint16_t local_port,
                              const std::string& status) {
    const auto it = std::find_if(table.begin(), table.end(), [&](const TcpConnection& c) {
        return c.family == IpFamily::V4 && c.local_address == "127.0.0.1" && c.local_port == local_port &&
               c.status == status;
    });
    return it == table.end() ? nullptr : &*it;
}

TEST_F(LoopbackConnection, TcpTableShowsTheListenerAndBothEnds) {
    const auto table = net.tcp_connections();
    ASSERT_TRUE(table);
    const DWORD own_pid = GetCurrentProcessId();

    const TcpConnection* listening = find_tcp(*table, listen_port, "LISTEN");
    ASSERT_NE(listening, nullptr);
    EXPECT_EQ(listening->remote_address, "");
    EXPECT_EQ(listening->remote_port, 0);

    const TcpConnection* outgoing = find_tcp(*table, client_port, "ESTABLISHED");
    ASSERT_NE(outgoing, nullptr);
    EXPECT_EQ(outgoing->remote_address, "127.0.0.1");
    EXPECT_EQ(outgoing->remote_port, listen_port);
    // Wine names no owner (0); Windows names this process.
    EXPECT_TRUE(outgoing->pid == own_pid || outgoing->pid == 0) << outgoing->pid;

    const TcpConnection* incoming = find_tcp(*table, listen_port, "ESTABLISHED");
    ASSERT_NE(incoming, nullptr);
    EXPECT_EQ(incoming->remote_port, client_port);
}

TEST_F(LoopbackConnection, UdpTableShowsABoundEndpoint) {
    Socket udp(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    const sockaddr_in any = loopback(0);
    ASSERT_EQ(bind(udp.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
    const std::uint16_t port = local_port_of(udp.get());

    const auto table = net.udp_endpoints();
    ASSERT_TRUE(table);
    const bool found = std::any_of(table->begin(), table->end(), [&](const UdpEndpoint& e) {
        return e.family == IpFamily::V4 && e.local_address == "127.0.0.1" && e.local_port == port;
    });
    EXPECT_TRUE(found) << "udp 127.0.0.1:" << port;
}

// The system's tables, with every row the severer asks to reset noted on its way.
class NotingNetTable : public NetTable {
public:
    explicit NotingNetTable(NetTable& system) : system_(system) {}
    std::optional<std::vector<TcpConnection>> tcp_connections() override { return system_.tcp_connections(); }
    std::optional<std::vector<UdpEndpoint>> udp_endpoints() override { return system_.udp_endpoints(); }
    unsigned long set_tcp_entry(const TcpRow& row) override {
        rows.push_back(port_from_field(row.local_port));
        return system_.set_tcp_entry(row);
    }
    std::vector<std::uint16_t> rows;  // local ports, in order

private:
    NetTable& system_;
};

TEST_F(LoopbackConnection, SeveringCallsTheSystemWithoutFailing) {
    Win32ProcessTable processes;
    Win32SystemInfo system;
    NotingNetTable noted(net);
    ConnectionSeverer severer(noted, processes, system);
    // Wine's SetTcpEntry answers 0 and leaves the connection open; Windows without
    // elevation refuses. Either way the call is made and returns.
    const TcpRow row = *delete_tcb_row("127.0.0.1", client_port, "127.0.0.1", listen_port);
    const unsigned long code = net.set_tcp_entry(row);
    EXPECT_EQ(severer.sever_tcp_connection("127.0.0.1", client_port, "127.0.0.1", listen_port), code == 0);
    EXPECT_EQ(noted.rows, std::vector<std::uint16_t>{client_port});

    // Only this program's own connections with both ends are in reach of these two:
    // none under Wine, which names no owner, both of the loopback pair on Windows.
    const auto table = net.tcp_connections();
    ASSERT_TRUE(table);
    std::vector<std::uint16_t> own;
    for (const auto& c : *table)
        if (c.pid == GetCurrentProcessId() && c.status == "ESTABLISHED" && c.family == IpFamily::V4) own.push_back(c.local_port);
    std::sort(own.begin(), own.end());
    for (const auto& sever : std::vector<std::function<void()>>{
             [&] { severer.sever_process_connections(GetCurrentProcessId()); },
             [&] { severer.sever_app_by_path(system.own_exe_path()); }}) {
        noted.rows.clear();
        sever();
        std::sort(noted.rows.begin(), noted.rows.end());
        EXPECT_EQ(noted.rows, own);
    }
    noted.rows.clear();
    EXPECT_FALSE(severer.sever_tcp_connection("::1", client_port, "::1", listen_port));
    EXPECT_TRUE(noted.rows.empty());
}

// A child that waits forever, started with a command line the test chooses, and
// ended (and reaped) by the test if still running.
class ChildProcess {
public:
    explicit ChildProcess(const std::string& command_line)
        : program_(test::helper_path("hang_forever.exe"), command_line) {}
    std::uint32_t pid() const { return program_.id(); }
    HANDLE handle() const { return program_.handle(); }
    bool ended(std::chrono::milliseconds deadline) const {
        return WaitForSingleObject(program_.handle(), static_cast<DWORD>(deadline.count())) == WAIT_OBJECT_0;
    }

private:
    test::StartedProgram program_;
};

TEST(ProcessTable, ListsAndDescribesAChildWithItsCommandLine) {
    const std::string command_line = "\"" + test::helper_path("hang_forever.exe") + "\" -enc  \"two words\" tail";
    ChildProcess child(command_line);
    ASSERT_NE(child.pid(), 0u);
    Win32ProcessTable processes;

    const auto listed = processes.list(ProcessFields::NameAndPath);
    ASSERT_TRUE(listed);
    const auto it = std::find_if(listed->begin(), listed->end(), [&](const ProcessInfo& p) { return p.pid == child.pid(); });
    ASSERT_NE(it, listed->end());
    EXPECT_EQ(it->name, "hang_forever.exe");
    EXPECT_EQ(winpath::file_name(it->path), "hang_forever.exe");
    EXPECT_FALSE(it->command_line);

    // Wine has no command-line information class: this is read from the child's PEB.
    const auto info = processes.info(child.pid(), ProcessFields::WithCommandLine);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->name, "hang_forever.exe");
    EXPECT_EQ(info->path, it->path);
    EXPECT_EQ(info->command_line, command_line);
    EXPECT_EQ(split_command_line(*info->command_line),
              (std::vector<std::string>{test::helper_path("hang_forever.exe"), "-enc", "two words", "tail"}));
}

// The start time tells a process from a later one given the same id: it must be the
// system's own creation time, the same in the list and for one process.
TEST(ProcessTable, StartTimeIsTheCreationFileTime) {
    ChildProcess child("hang_forever.exe");
    ASSERT_NE(child.pid(), 0u);
    FILETIME created{}, exited{}, kernel{}, user{};
    ASSERT_TRUE(GetProcessTimes(child.handle(), &created, &exited, &kernel, &user));
    const std::uint64_t expected = (std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
    ASSERT_NE(expected, 0u);

    Win32ProcessTable processes;
    const auto info = processes.info(child.pid(), ProcessFields::NameAndPath);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->started, expected);
    const auto listed = processes.list(ProcessFields::NameAndPath);
    ASSERT_TRUE(listed);
    const auto it = std::find_if(listed->begin(), listed->end(), [&](const ProcessInfo& p) { return p.pid == child.pid(); });
    ASSERT_NE(it, listed->end());
    EXPECT_EQ(it->started, expected);
    // The cheap query the monitor makes on every lookup gives the same time.
    EXPECT_EQ(processes.creation_time(child.pid()), expected);
    // This test program started first.
    const auto own = processes.info(GetCurrentProcessId(), ProcessFields::NameAndPath);
    ASSERT_TRUE(own && own->started);
    EXPECT_LE(*own->started, expected);
}

TEST(ProcessTable, OwnProcessCommandLineAndPath) {
    Win32ProcessTable processes;
    Win32SystemInfo system;
    const auto own = processes.info(GetCurrentProcessId(), ProcessFields::WithCommandLine);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->command_line, win32::narrow(GetCommandLineW()));
    EXPECT_EQ(winpath::lower(own->path), winpath::lower(system.own_exe_path()));
}

TEST(ProcessTable, UnknownPidHasNoInfo) {
    Win32ProcessTable processes;
    // Process ids are multiples of 4, so this one never exists.
    EXPECT_FALSE(processes.info(0xFFFFFFFD, ProcessFields::WithCommandLine));
    EXPECT_EQ(processes.open(0xFFFFFFFD), nullptr);
}

TEST(ProcessTable, KillProcessEndsTheChild) {
    ChildProcess child("hang_forever.exe");
    ASSERT_NE(child.pid(), 0u);
    Win32NetTable net;
    Win32ProcessTable processes;
    Win32SystemInfo system;
    ConnectionSeverer severer(net, processes, system);

    const auto started = processes.creation_time(child.pid());
    ASSERT_TRUE(started);
    EXPECT_FALSE(severer.kill_process(4, 1));
    EXPECT_FALSE(severer.kill_process(child.pid(), *started + 1)) << "another process's creation time";
    EXPECT_FALSE(child.ended(std::chrono::milliseconds(0)));
    EXPECT_TRUE(severer.kill_process(child.pid(), started));
    EXPECT_TRUE(child.ended(std::chrono::seconds(30)));
}

}  // namespace
}  // namespace varto
