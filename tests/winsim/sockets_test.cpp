// The simulated socket table: rows read from the state, the control-block deletion
// that cuts one, and the NetTable the test build of the main program reads it through.
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "common/sockets.h"
#include "common/text.h"
#include "sim_machine.h"

namespace winsim_test {
namespace {

using varto::IpFamily;
using varto::TcpConnection;
using varto::UdpEndpoint;

Json tcp(const std::string& local, int local_port, const std::string& remote, int remote_port, const std::string& state,
         std::uint32_t pid) {
    Json row = {{"protocol", "tcp"}, {"local_address", local}, {"local_port", local_port}, {"state", state}, {"pid", pid}};
    if (!remote.empty()) {
        row["remote_address"] = remote;
        row["remote_port"] = remote_port;
    }
    return row;
}

Json udp(const std::string& local, int local_port, std::uint32_t pid) {
    return {{"protocol", "udp"}, {"local_address", local}, {"local_port", local_port}, {"pid", pid}};
}

// Rows as text, so that whole tables compare in one assertion and print readably.
std::string text(const TcpConnection& c) {
    return std::string(c.family == IpFamily::V4 ? "v4 " : "v6 ") + c.local_address + ":" + std::to_string(c.local_port) +
           " -> " + c.remote_address + ":" + std::to_string(c.remote_port) + " " + c.status + " pid " +
           std::to_string(c.pid);
}
std::string text(const UdpEndpoint& u) {
    return std::string(u.family == IpFamily::V4 ? "v4 " : "v6 ") + u.local_address + ":" + std::to_string(u.local_port) +
           " pid " + std::to_string(u.pid);
}
template <typename Row>
std::vector<std::string> texts(const std::vector<Row>& rows) {
    std::vector<std::string> out;
    for (const Row& row : rows) out.push_back(text(row));
    return out;
}
template <typename Row>
std::optional<std::vector<std::string>> texts(const std::optional<std::vector<Row>>& rows) {
    if (!rows) return std::nullopt;
    return texts(*rows);
}
using Texts = std::vector<std::string>;

varto::TcpRow cut(const std::string& local, int local_port, const std::string& remote, int remote_port) {
    return *varto::delete_tcb_row(local, local_port, remote, remote_port);
}

// The socket rows of the sandbox below, mixed as a test would write them.
Json sample_state() {
    return {{"sockets",
             {tcp("::1", 8080, "", 0, "LISTEN", 30), tcp("10.0.0.5", 50000, "93.184.216.34", 443, "ESTABLISHED", 10),
              udp("fe80::1", 5353, 31), udp("0.0.0.0", 53, 11), tcp("0.0.0.0", 445, "", 0, "LISTEN", 12)}}};
}

TEST(SimulatedSocketRows, AreReadIPv4FirstInFileOrder) {
    const Json state = sample_state();
    EXPECT_EQ(texts(winsim::tcp_rows(state)), (Texts{"v4 10.0.0.5:50000 -> 93.184.216.34:443 ESTABLISHED pid 10",
                                                     "v4 0.0.0.0:445 -> :0 LISTEN pid 12",
                                                     "v6 ::1:8080 -> :0 LISTEN pid 30"}));
    EXPECT_EQ(texts(winsim::udp_rows(state)), (Texts{"v4 0.0.0.0:53 pid 11", "v6 fe80::1:5353 pid 31"}));
    // No socket table at all is an empty machine.
    EXPECT_TRUE(winsim::tcp_rows(Json::object()).empty());
    EXPECT_TRUE(winsim::udp_rows(Json::object()).empty());
}

TEST(SimulatedSocketRows, MalformedRowsAreRefusedByName) {
    const struct {
        Json sockets;
        std::string error;
    } cases[] = {
        {Json::object(), "state field \"sockets\" is not an array"},
        {Json::array({42}), "socket row 0 is not an object"},
        {Json::array({{{"protocol", "icmp"}}}), "socket row 0: field \"protocol\" is neither tcp nor udp"},
        {Json::array({udp("0.0.0.0", 53, 1), {{"protocol", "tcp"}, {"local_port", 1}, {"state", "LISTEN"}, {"pid", 1}}}),
         "socket row 1: field \"local_address\" is missing"},
        {Json::array({tcp("10.0.0.5", 70000, "", 0, "LISTEN", 1)}),
         "socket row 0: field \"local_port\" is not a number from 0 to 65535"},
        {Json::array({tcp("10.0.0.5", 80, "", 0, "LISTENING", 1)}),
         "socket row 0: field \"state\" is no TCP state name: LISTENING"},
        {Json::array({{{"protocol", "tcp"}, {"local_address", "10.0.0.5"}, {"local_port", 80}, {"state", "LISTEN"},
                       {"pid", "12"}}}),
         "socket row 0: field \"pid\" is not a number from 0 to 4294967295"},
    };
    for (const auto& c : cases) {
        try {
            (void)winsim::tcp_rows(Json{{"sockets", c.sockets}});
            ADD_FAILURE() << "accepted: " << c.sockets.dump();
        } catch (const winsim::SocketTableError& e) {
            EXPECT_EQ(std::string(e.what()), c.error) << c.sockets.dump();
        }
    }
}

TEST(SimulatedSocketRows, DeletingAControlBlockCutsOnlyThatConnection) {
    Json state = {{"sockets",
                   {tcp("10.0.0.5", 50000, "93.184.216.34", 443, "ESTABLISHED", 10),
                    tcp("10.0.0.5", 50001, "93.184.216.34", 443, "ESTABLISHED", 10), udp("10.0.0.5", 50000, 10)}}};
    EXPECT_EQ(winsim::delete_tcb(state, cut("10.0.0.5", 50001, "93.184.216.34", 443)), 0u);
    EXPECT_EQ(state["sockets"], Json::array({tcp("10.0.0.5", 50000, "93.184.216.34", 443, "ESTABLISHED", 10),
                                             udp("10.0.0.5", 50000, 10)}));
    EXPECT_EQ(state["severed"], Json::array({{{"local_address", "10.0.0.5"},
                                              {"local_port", 50001},
                                              {"remote_address", "93.184.216.34"},
                                              {"remote_port", 443},
                                              {"pid", 10}}}));

    // Gone already, a port that differs, and a row that asks for another state: the
    // table stays as it was.
    const Json before = state;
    EXPECT_EQ(winsim::delete_tcb(state, cut("10.0.0.5", 50001, "93.184.216.34", 443)), winsim::SET_TCP_ENTRY_NOT_FOUND);
    EXPECT_EQ(winsim::delete_tcb(state, cut("10.0.0.5", 50000, "93.184.216.34", 444)), winsim::SET_TCP_ENTRY_NOT_FOUND);
    varto::TcpRow not_a_delete = cut("10.0.0.5", 50000, "93.184.216.34", 443);
    not_a_delete.state = 5;
    EXPECT_EQ(winsim::delete_tcb(state, not_a_delete), winsim::SET_TCP_ENTRY_INVALID_PARAMETER);
    EXPECT_EQ(state, before);
}

TEST(SimulatedSocketRows, WithoutAdministratorRightsACutIsAccessDenied) {
    Json state = {{"elevated", false}, {"sockets", {tcp("10.0.0.5", 50000, "93.184.216.34", 443, "ESTABLISHED", 10)}}};
    const Json before = state;
    EXPECT_EQ(winsim::delete_tcb(state, cut("10.0.0.5", 50000, "93.184.216.34", 443)), 5u);  // ERROR_ACCESS_DENIED
    EXPECT_EQ(state, before);
}

// The NetTable reads the file WINSIM_STATE names, as the test build of the program does.
class SimNetTableTest : public SimMachine {
protected:
    void SetUp() override {
        SimMachine::SetUp();
        const DWORD needed = ::GetEnvironmentVariableW(L"WINSIM_STATE", nullptr, 0);
        if (needed > 0) {
            std::wstring value(needed, L'\0');
            value.resize(::GetEnvironmentVariableW(L"WINSIM_STATE", value.data(), needed));
            saved_ = value;
        }
        ::SetEnvironmentVariableW(L"WINSIM_STATE", winsim::wide(state_path_).c_str());
    }
    void TearDown() override {
        ::SetEnvironmentVariableW(L"WINSIM_STATE", saved_ ? saved_->c_str() : nullptr);
        SimMachine::TearDown();
    }
    std::optional<std::wstring> saved_;
    winsim::SimNetTable table_;
};

TEST_F(SimNetTableTest, ReadsTheStateFileAndRecordsACutThere) {
    // No file yet: a fresh machine without sockets.
    EXPECT_EQ(texts(table_.tcp_connections()), Texts{});
    EXPECT_EQ(texts(table_.udp_endpoints()), Texts{});

    write_state(sample_state());
    ASSERT_EQ(texts(table_.tcp_connections()), texts(winsim::tcp_rows(sample_state())));
    ASSERT_EQ(texts(table_.udp_endpoints()), texts(winsim::udp_rows(sample_state())));

    EXPECT_EQ(table_.set_tcp_entry(cut("10.0.0.5", 50000, "93.184.216.34", 443)), 0u);
    EXPECT_EQ(texts(table_.tcp_connections()),
              (Texts{"v4 0.0.0.0:445 -> :0 LISTEN pid 12", "v6 ::1:8080 -> :0 LISTEN pid 30"}));
    const Json after = state();
    EXPECT_EQ(after["severed"].size(), 1u);
    // The rest of the machine is kept, and a cut is no tool run: nothing is logged.
    EXPECT_EQ(after["policy"]["public"], "blockinbound,allowoutbound");
    EXPECT_EQ(after["log"], Json::array());
}

TEST_F(SimNetTableTest, AnUnreadableStateGivesNoTableAndCutsNothing) {
    write_file(state_path_, "{ not json");
    EXPECT_FALSE(table_.tcp_connections().has_value());
    EXPECT_FALSE(table_.udp_endpoints().has_value());
    EXPECT_NE(table_.set_tcp_entry(cut("10.0.0.5", 50000, "93.184.216.34", 443)), 0u);
    EXPECT_EQ(read_file(state_path_), "{ not json");

    write_state({{"sockets", {{{"protocol", "tcp"}}}}});
    EXPECT_FALSE(table_.tcp_connections().has_value());
}

}  // namespace
}  // namespace winsim_test
