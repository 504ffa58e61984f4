// The text forms the socket and process tables hand to the monitor and the severer.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "platform/net_table.h"
#include "platform/process.h"
#include "platform/process_table.h"

namespace varto {
namespace {

TEST(SocketText, Ipv4FieldsRoundTrip) {
    for (const char* text : {"0.0.0.0", "127.0.0.1", "192.168.1.10", "255.255.255.255"}) {
        const auto field = ipv4_to_field(text);
        ASSERT_TRUE(field) << text;
        EXPECT_EQ(ipv4_text(*field), text);
    }
    for (const std::uint16_t port : {0, 1, 443, 8080, 65535}) EXPECT_EQ(port_from_field(port_to_field(port)), port);
}

TEST(SocketText, Ipv6InShortestForm) {
    struct Case {
        std::array<unsigned char, 16> bytes;
        const char* text;
    };
    const Case cases[] = {
        {{}, "::"},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
        {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x1a, 0x2b, 0xff, 0xfe, 0x3c, 0x4d, 0x5e}, "fe80::21a:2bff:fe3c:4d5e"},
        {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, "2001:db8:0:1::1"},  // one zero group stays
        {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}, "2001:db8::1:0:0:1"},  // first of equal runs
        {{0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "2001:db8:1::"},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 1}, "::ffff:10.0.0.1"},
    };
    for (const Case& c : cases) {
        unsigned char raw[16];
        std::copy(c.bytes.begin(), c.bytes.end(), raw);
        EXPECT_EQ(ipv6_text(raw), c.text);
    }
}

TEST(SocketText, TcpStateNames) {
    const std::pair<std::uint32_t, const char*> cases[] = {
        {1, "CLOSED"},     {2, "LISTEN"},    {3, "SYN_SENT"},  {4, "SYN_RECV"}, {5, "ESTABLISHED"},
        {6, "FIN_WAIT1"},  {7, "FIN_WAIT2"}, {8, "CLOSE_WAIT"}, {9, "CLOSING"},  {10, "LAST_ACK"},
        {11, "TIME_WAIT"}, {12, "DELETE_TCB"}, {0, ""},        {13, ""},
    };
    for (const auto& [state, name] : cases) EXPECT_EQ(tcp_state_name(state), name) << state;
}

TEST(CommandLine, SplitsLikeWindowsPrograms) {
    struct Case {
        const char* line;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"", {}},
        {"tool.exe", {"tool.exe"}},
        {"\"C:\\Program Files\\Tool\\tool.exe\" -enc  AAAA", {"C:\\Program Files\\Tool\\tool.exe", "-enc", "AAAA"}},
        // Backslashes in the program name are plain, even before its closing quote.
        {"\"C:\\dir\\\" x", {"C:\\dir\\", "x"}},
        {"p a\\\\\\\"b \"c d\" e\\\\\"f g\"", {"p", "a\\\"b", "c d", "e\\f g"}},
        {"p \"say \"\"hi\"\"\" \t x", {"p", "say \"hi\"", "x"}},
        {"p \"\"", {"p", ""}},
        {"p a\\\\b", {"p", "a\\\\b"}},
    };
    for (const Case& c : cases) EXPECT_EQ(split_command_line(c.line), c.args) << c.line;
}

TEST(CommandLine, SplitsWhatTheProcessRunnerBuilds) {
    const std::vector<std::string> args = {"plain", "with space", "quote\"inside", "trailing\\", "\\\\server\\share\\",
                                           "", "tab\there"};
    const std::string line = build_command_line("C:\\Program Files\\Tool\\tool.exe", args);
    std::vector<std::string> expected = {"C:\\Program Files\\Tool\\tool.exe"};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(split_command_line(line), expected) << line;
}

}  // namespace
}  // namespace varto
