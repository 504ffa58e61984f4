// The WinHTTP facility against a small server on 127.0.0.1 inside this test (plain
// HTTP: the test cannot make Wine trust a certificate of its own), and the updater
// over that real transport. Nothing here talks to any other address.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "core/services/updater/updater.h"
#include "platform/win32/win32_code_signature.h"
#include "platform/win32/win32_held_download.h"
#include "platform/win32/win32_http.h"
#include "local_http_server.h"
#include "win_test_support.h"

namespace varto {
namespace {

using test::LocalHttpServer;
using test::reply;
using test::Route;

using namespace std::chrono_literals;

std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 65536) & 0xff);
    return bytes;
}

struct Fetched {
    std::string error;
    int status = 0;
    std::optional<std::uint64_t> length;
    std::string body;
    std::string read_error;
    std::vector<std::size_t> block_sizes;
};

Fetched fetch(const std::string& url, std::chrono::milliseconds timeout = 10s) {
    Win32HttpClient client(ProxyUse::Direct);
    HttpOpenResult opened = client.get(HttpRequest{url, std::string(UPDATER_USER_AGENT), timeout});
    Fetched result;
    result.error = opened.error;
    if (!opened.response) return result;
    result.status = opened.response->status();
    result.length = opened.response->content_length();
    std::string block(65536, '\0');
    for (;;) {
        const HttpRead read = opened.response->read(block.data(), block.size());
        if (read.failed()) {
            result.read_error = read.error;
            break;
        }
        if (read.count == 0) break;
        result.block_sizes.push_back(read.count);
        result.body.append(block.data(), read.count);
    }
    return result;
}

TEST(WinHttpTransport, FetchesStatusLengthAndBodyWithTheFixedAgent) {
    LocalHttpServer server(1);
    ASSERT_TRUE(server.listening());
    const std::string body = pattern(200000);
    server.route("/big?x=1", Route{reply("200 OK", body)});

    const Fetched got = fetch(server.url("http", "/big?x=1"));

    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.length, 200000u);
    EXPECT_EQ(got.read_error, "");
    EXPECT_TRUE(got.body == body);
    for (std::size_t size : got.block_sizes) EXPECT_LE(size, 65536u);
    const auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].substr(0, received[0].find("\r\n")), "GET /big?x=1 HTTP/1.1");
    EXPECT_NE(received[0].find("\r\nUser-Agent: VartoFirewall-Updater/2.4.0\r\n"), std::string::npos) << received[0];
}

TEST(WinHttpTransport, FollowsARedirect) {
    LocalHttpServer server(2);
    ASSERT_TRUE(server.listening());
    server.route("/old", Route{reply("302 Found", "", "Location: " + server.url("http", "/new") + "\r\n")});
    server.route("/new", Route{reply("200 OK", "moved here")});

    const Fetched got = fetch(server.url("http", "/old"));

    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, "moved here");
    EXPECT_EQ(server.received().size(), 2u);
}

TEST(WinHttpTransport, AnErrorStatusIsAReplyAndAMissingLengthIsNotAnnounced) {
    LocalHttpServer server(1);
    ASSERT_TRUE(server.listening());
    server.route("/gone", Route{"HTTP/1.1 410 Gone\r\nConnection: close\r\n\r\nno longer here"});

    const Fetched got = fetch(server.url("http", "/gone"));

    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.status, 410);
    EXPECT_EQ(got.length, std::nullopt);
    EXPECT_EQ(got.body, "no longer here");
}

TEST(WinHttpTransport, TheTimeOutAppliesToWaitingForTheReply) {
    LocalHttpServer server(1);
    ASSERT_TRUE(server.listening());
    server.route("/silent", Route{"", true});

    const Fetched got = fetch(server.url("http", "/silent"), 500ms);

    // Windows says 12002; Wine passes on the socket's 10060.
    EXPECT_EQ(got.error.rfind("WinHttpReceiveResponse: the operation timed out (", 0), 0u) << got.error;
}

TEST(WinHttpTransport, TheTimeOutAppliesToEachRead) {
    LocalHttpServer server(1);
    ASSERT_TRUE(server.listening());
    server.route("/slow", Route{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nfirst ten.", true});

    const Fetched got = fetch(server.url("http", "/slow"), 500ms);

    EXPECT_EQ(got.status, 200);
    // Wine waits to fill the whole block and drops the ten bytes with the time-out.
    EXPECT_EQ(std::string("first ten.").rfind(got.body, 0), 0u) << got.body;
    EXPECT_EQ(got.read_error.rfind("WinHttpReadData: the operation timed out (", 0), 0u) << got.read_error;
}

TEST(WinHttpTransport, NoServerListening) {
    unsigned short port = 0;
    {
        LocalHttpServer closed(0);  // takes a free port and gives it back
        ASSERT_TRUE(closed.listening());
        port = closed.port();
    }
    const Fetched got = fetch("http://127.0.0.1:" + std::to_string(port) + "/", 5s);

    EXPECT_EQ(got.error, "WinHttpSendRequest: could not connect to the server (12029)");
}

TEST(WinHttpTransport, AnHttpsAddressSpeaksTlsAndRefusesAPlainServer) {
    LocalHttpServer server(1);
    ASSERT_TRUE(server.listening());
    server.route("/secret", Route{reply("200 OK", "plain text")});

    const Fetched got = fetch(server.url("https", "/secret"), 5s);

    EXPECT_EQ(got.status, 0);
    EXPECT_NE(got.error, "");
    const auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(static_cast<unsigned char>(received[0].at(0)), 0x16) << "no TLS handshake";
}

TEST(WinHttpUpdater, ChecksForUpdatesOverTheRealTransport) {
    LocalHttpServer server(2);
    ASSERT_TRUE(server.listening());
    server.route("/primary/releases/latest", Route{reply("200 OK", R"({"tag_name": "v2.4.0"})")});
    server.route("/fallback/releases/latest",
                 Route{reply("200 OK", R"({"tag_name": "v2.5.1", "html_url": "https://127.0.0.1/page",
                          "assets": [{"name": "VartoFirewall_Setup.exe", "size": 77,
                                      "browser_download_url": "https://127.0.0.1/VartoFirewall_Setup.exe"}]})")});
    const UpdateSources sources{server.url("http", "/primary/releases/latest"),
                                server.url("http", "/fallback/releases/latest"), server.url("http", "/version.json"),
                                "https://127.0.0.1/releases", "https://127.0.0.1/", {"127.0.0.1"}};
    Win32HttpClient client(ProxyUse::Direct);

    const auto info = check_for_updates(client, "2.4.0-Enterprise", sources);

    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->latest_version, "v2.5.1");
    EXPECT_EQ(info->download_url, "https://127.0.0.1/VartoFirewall_Setup.exe");
    EXPECT_EQ(info->asset_size, 77);
    EXPECT_EQ(info->release_page, "https://127.0.0.1/page");
    EXPECT_EQ(server.received().size(), 2u);
}

TEST(WinHttpUpdater, TheDownloadRefusesPlainHttpBeforeAnyRequest) {
    LocalHttpServer server(1);
    ASSERT_TRUE(server.listening());
    server.route("/VartoFirewall_Setup.exe", Route{reply("200 OK", "MZ installer")});
    Win32HttpClient client(ProxyUse::Direct);
    test::TempFolder folder;
    const std::string dest = folder.at("VartoFirewall_Update\\VartoFirewall_Setup.exe");
    Win32HeldDownloads downloads;
    Win32CodeSignatureVerifier signatures;
    const std::string host = server.url("http", "/").substr(std::string("http://").size());

    ::testing::internal::CaptureStdout();
    const auto held = download_installer({client, downloads, signatures, "", {host.substr(0, host.size() - 1)}},
                                         server.url("http", "/VartoFirewall_Setup.exe"), dest);
    const std::string printed = ::testing::internal::GetCapturedStdout();

    EXPECT_FALSE(held);
    EXPECT_EQ(printed, "[ERROR] Rejecting unencrypted download URL.\n");
    EXPECT_TRUE(server.received().empty());
    EXPECT_FALSE(test::directory_exists(folder.at("VartoFirewall_Update")));
}

}  // namespace
}  // namespace varto
