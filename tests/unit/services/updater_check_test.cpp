// Version parsing, the order in which the update sources are asked, and which
// installer a release offers.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/services/updater/updater.h"
#include "fakes/fake_http.h"

namespace varto {
namespace {

using nlohmann::json;
using testing::FakeHttpClient;
using testing::FakeReply;

// Local addresses, so that nothing here could ever reach a real host.
const UpdateSources SOURCES{
    "https://127.0.0.1:1/primary/releases/latest", "https://127.0.0.1:1/fallback/releases/latest",
    "https://127.0.0.1:1/web/version.json",        "https://127.0.0.1:1/primary/releases",
    "https://127.0.0.1:1/primary",                 {"127.0.0.1:1"},
};

// Reading drops outer blanks and one leading "v" of either case, then takes up to three parts
// separated by "." or "-". The first part that is not made of digits ends it, and the numbers not
// reached stay 0. So "1.2a.3" loses the whole part "2a" and gives 1.0.0, while "1.2+build.5" gives
// 1.2.0, because a "+" ends the text without spoiling the part before it.
TEST(UpdaterVersion, ParsesTheLeadingNumbersOfAVersionText) {
    // A number too large for 64 bits stays at this value instead of wrapping round to a small one,
    // which would make a huge version look old.
    constexpr auto MAX = std::numeric_limits<std::uint64_t>::max();
    const struct {
        const char* text;
        Version expected;
    } cases[] = {
        {"2.4.0-Enterprise", {2, 4, 0}},
        {"v2.5", {2, 5, 0}},
        {"2.4.0.9", {2, 4, 0}},
        {"", {0, 0, 0}},
        {"beta", {0, 0, 0}},
        {"  V3.1.2 \t", {3, 1, 2}},
        {"vv1.2", {0, 0, 0}},           // only one "v" is removed
        {"1..2", {1, 0, 0}},            // an empty part stops the reading
        {"1.2+build.5", {1, 2, 0}},
        {"1.2-3", {1, 2, 3}},           // "-" separates like "."
        {"2.x.1", {2, 0, 0}},
        {"1.2a.3", {1, 0, 0}},
        {"+1.2", {0, 0, 0}},
        {"007.08.9", {7, 8, 9}},
        {"10.20.30", {10, 20, 30}},
        {"1 .2", {0, 0, 0}},            // a blank inside a part is not a digit
        {"99999999999999999999999.1", {MAX, 1, 0}},
        {"\xd9\xa1.2", {0, 0, 0}},      // only the digits 0 to 9 count
    };
    for (const auto& c : cases) {
        // The quotes in the message make an empty text and outer blanks visible when a case fails.
        EXPECT_EQ(parse_version(c.text), c.expected) << '"' << c.text << '"';
    }
}

// The parts compare as numbers, not as text: 2.10.0 is below 10.0.0, although the character "2"
// sorts after "1". A missing part counts as 0, so "2.5" is 2.5.0 and beats 2.4.9. An edition text
// after the third number has no effect.
TEST(UpdaterVersion, ComparesMajorThenMinorThenPatch) {
    EXPECT_GT(parse_version("2.4.1"), parse_version("2.4.0-Enterprise"));
    EXPECT_GT(parse_version("2.5"), parse_version("2.4.9"));
    EXPECT_GT(parse_version("3"), parse_version("2.99.99"));
    EXPECT_EQ(parse_version("v2.4.0"), parse_version("2.4.0-Enterprise"));
    EXPECT_LT(parse_version("2.10.0"), parse_version("10.0.0"));
}

// Builds the reply of a release source with one asset. The tag goes into the download address, the
// page and the notes, so a result shows which release it was made from. The page lies on the host
// that SOURCES lists and so passes the host check.
std::string release(const std::string& tag, const std::string& asset = "VartoFirewall_Setup.exe") {
    return json{{"tag_name", tag},
                {"assets", json::array({{{"name", asset},
                                         {"browser_download_url", "https://127.0.0.1:1/dl/" + tag + "/" + asset},
                                         {"size", 1234}}})},
                {"html_url", "https://127.0.0.1:1/page/" + tag},
                {"body", "notes " + tag},
                {"published_at", "2024-05-01T10:00:00Z"}}
        .dump();
}

// The web document has another shape than a release: its fields sit under "windows" and have other
// names. It gives no asset name, size or date, so those come from defaults.
std::string web_version(const std::string& latest) {
    return json{{"windows",
                 {{"latestVersion", latest},
                  {"setupDownloadUrl", "https://127.0.0.1:1/web/setup.exe"},
                  {"changelog", "web notes"},
                  {"repository", "https://127.0.0.1:1/web/repo"}}}}
        .dump();
}

// A source is passed over when it cannot be reached, answers with a status such as 204, 404 or
// 500, sends something that is not a usable document, or offers nothing newer. The first newer
// version ends the search even if a later source has a higher one: in the first case v2.5.0 wins
// over 9.0. Replies with a bad status carry a newer version on purpose, so that taking their body
// would change the winner.
TEST(UpdaterCheck, AsksTheSourcesInOrderAndTheFirstNewerOneWins) {
    const std::optional<FakeReply> none;  // no reply: the server cannot be reached
    const struct {
        const char* name;
        const char* current;
        // An empty reply is not registered with the client, which then treats that address as
        // unreachable.
        std::optional<FakeReply> primary, fallback, web;
        std::optional<std::string> winner;  // latest_version of the result
        std::size_t asked;                  // how many sources were asked
    } cases[] = {
        {"primary newer", "2.4.0", FakeReply::json(release("v2.5.0")), FakeReply::json(release("v9.0")),
         FakeReply::json(web_version("9.0")), "v2.5.0", 1},
        {"same version as an edition text", "2.4.0-Enterprise", FakeReply::json(release("v2.4.0")),
         FakeReply::json(release("2.4.0")), FakeReply::json(web_version("v2.4.0")), std::nullopt, 3},
        {"patch release", "2.4.0-Enterprise", FakeReply::json(release("v2.4.1")), none, none, "v2.4.1", 1},
        {"primary older, fallback newer", "2.4.0", FakeReply::json(release("v2.3.9")),
         FakeReply::json(release("2.5")), none, "2.5", 2},
        {"primary unreachable", "2.4.0", none, FakeReply::json(release("2.5")), none, "2.5", 2},
        {"primary answers 404", "2.4.0", FakeReply::json(release("v3.0"), 404), FakeReply::json(release("2.5")), none,
         "2.5", 2},
        {"primary answers 204", "2.4.0", FakeReply::json(release("v3.0"), 204), FakeReply::json(release("2.5")), none,
         "2.5", 2},
        {"primary not JSON", "2.4.0", FakeReply::json("<html>rate limited</html>"), FakeReply::json(release("2.5")),
         none, "2.5", 2},
        {"primary not UTF-8", "2.4.0", FakeReply::json("{\"tag_name\": \"v3.0\", \"body\": \"\xff\"}"),
         FakeReply::json(release("2.5")), none, "2.5", 2},
        {"primary a JSON list", "2.4.0", FakeReply::json("[1, 2]"), FakeReply::json(release("2.5")), none, "2.5", 2},
        {"primary without tag", "2.4.0", FakeReply::json(R"({"assets": []})"), FakeReply::json(release("2.5")), none,
         "2.5", 2},
        {"release sources current, web newer", "2.4.0", FakeReply::json(release("2.4.0")),
         FakeReply::json(release("v2.4")), FakeReply::json(web_version("2.6.0")), "2.6.0", 3},
        {"web newer but answers 500", "2.4.0", none, none, FakeReply::json(web_version("2.6.0"), 500), std::nullopt,
         3},
        {"web not JSON", "2.4.0", none, none, FakeReply::json("2.6.0"), std::nullopt, 3},
        {"web without windows member", "2.4.0", none, none, FakeReply::json(R"({"latestVersion": "9.0"})"),
         std::nullopt, 3},
        {"web older", "2.4.0", none, none, FakeReply::json(web_version("2.3")), std::nullopt, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHttpClient http;
        if (c.primary) http.reply(SOURCES.primary_release, *c.primary);
        if (c.fallback) http.reply(SOURCES.fallback_release, *c.fallback);
        if (c.web) http.reply(SOURCES.web_version, *c.web);

        const auto info = check_for_updates(http, c.current, SOURCES);

        // Has to stop the test on a mismatch, since the lines below read the winner whenever there
        // is a result.
        ASSERT_EQ(info.has_value(), c.winner.has_value());
        if (info) {
            // The version stays as the source wrote it, with its "v"; only the comparison uses the
            // parsed numbers.
            EXPECT_EQ(info->latest_version, *c.winner);
            EXPECT_EQ(info->current_version, c.current);
            EXPECT_TRUE(info->has_update);
        }
        const std::vector<std::string> all = {SOURCES.primary_release, SOURCES.fallback_release, SOURCES.web_version};
        // Compares with the first so many addresses of the full list. With 2 asked, that is the
        // primary and then the fallback, so this checks the order and also that no source is asked
        // after the winner.
        EXPECT_EQ(http.requested_urls(), std::vector<std::string>(all.begin(), all.begin() + c.asked));
    }
}

// The JSON document ends long before the point of failure, and the rest is blanks. What arrives
// before the break would thus already parse as v3.0, and the result shows that an incomplete body
// is not used even then.
TEST(UpdaterCheck, ABodyThatBreaksOffCountsAsNoAnswer) {
    FakeHttpClient http;
    FakeReply broken = FakeReply::json(release("v3.0"));
    broken.fail_after = 70000;
    broken.body += std::string(200000, ' ');  // JSON allows trailing blanks; several blocks
    http.reply(SOURCES.primary_release, broken);
    http.reply(SOURCES.fallback_release, FakeReply::json(release("2.5")));

    const auto info = check_for_updates(http, "2.4.0", SOURCES);

    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->latest_version, "2.5");
}

// The limit is 1048576 bytes, and a body of exactly that size is still accepted. It holds for what
// is announced as well as for what arrives: 1048577 bytes are refused even when only 4096 were
// announced, and a short document is refused when 2^40 bytes were announced.
TEST(UpdaterCheck, AReplyOverTheSizeLimitCountsAsNoAnswer) {
    const std::string document = release("v3.0");
    // Trailing blanks keep the JSON valid, so size is the only thing that differs between cases.
    // The size must not be below the document's own length, because the unsigned subtraction would
    // wrap.
    const auto padded = [&](std::size_t size) { return document + std::string(size - document.size(), ' '); };
    // Sets whether a length is announced at all and, if a number is given, which one is announced
    // in place of the real length.
    const auto reply = [](std::string body, bool announce, std::optional<std::uint64_t> announced = std::nullopt) {
        FakeReply r = FakeReply::json(std::move(body));
        r.announce_length = announce;
        r.length_override = announced;
        return r;
    };
    const struct {
        const char* name;
        FakeReply primary;
        const char* winner;  // the fallback answers "2.5"
    } cases[] = {
        {"exactly at the limit", reply(padded(1048576), true), "v3.0"},
        {"one byte over, announced", reply(padded(1048577), true), "2.5"},
        {"one byte over, not announced", reply(padded(1048577), false), "2.5"},
        {"small announced, large sent", reply(padded(1048577), true, 4096), "2.5"},
        {"large announced", reply(document, true, std::uint64_t{1} << 40), "2.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHttpClient http;
        http.reply(SOURCES.primary_release, c.primary);
        http.reply(SOURCES.fallback_release, FakeReply::json(release("2.5")));
        const auto info = check_for_updates(http, "2.4.0", SOURCES);
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->latest_version, c.winner);
    }
}

// An exception from the client must not leave the check. With one throwing source the next one is
// asked; with three, each is still asked and the result is empty.
TEST(UpdaterCheck, AClientThatThrowsIsASourceThatDidNotAnswer) {
    FakeReply throwing;
    throwing.open_throws = "out of handles";
    {
        FakeHttpClient http;
        http.reply(SOURCES.primary_release, throwing);
        http.reply(SOURCES.fallback_release, FakeReply::json(release("2.5")));
        const auto info = check_for_updates(http, "2.4.0", SOURCES);
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->latest_version, "2.5");
    }
    FakeHttpClient http;
    for (const std::string* url : {&SOURCES.primary_release, &SOURCES.fallback_release, &SOURCES.web_version})
        http.reply(*url, throwing);
    std::optional<UpdateInfo> info;
    // The result is assigned inside the macro, so that the same call can be examined afterwards.
    EXPECT_NO_THROW(info = check_for_updates(http, "2.4.0", SOURCES));
    EXPECT_FALSE(info.has_value());
    EXPECT_EQ(http.requested_urls().size(), 3u);
}

// No reply is registered, so the check goes through all three sources and leaves one request for
// each.
TEST(UpdaterCheck, EveryRequestCarriesTheFixedAgentAndItsSourcesTimeOut) {
    FakeHttpClient http;
    check_for_updates(http, "2.4.0", SOURCES);

    const auto requests = http.requests();
    // Must hold before the loop, which indexes an array of three time-outs by the number of the
    // request.
    ASSERT_EQ(requests.size(), 3u);
    // In the order of asking: 7 seconds for each of the two release sources, 5 for the web
    // document.
    const std::chrono::milliseconds timeouts[] = {std::chrono::seconds(7), std::chrono::seconds(7),
                                                  std::chrono::seconds(5)};
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].user_agent, "VartoFirewall-Updater/2.4.0");
        EXPECT_EQ(requests[i].timeout, timeouts[i]);
    }
}

// A null counts as a field left out. Release sources and the web document have different defaults:
// the release list page against the main page, a size of 0 against 35500000, and different notes.
// A missing download address stays empty and gets no default, and the update is still reported.
TEST(UpdaterCheck, EachSourceGivesItsFieldsAndDefaultsForThoseItLeavesOut) {
    // Builds an expected result by position. It leaves has_update at the default of UpdateInfo.
    const auto info = [](const char* current, const char* latest, std::optional<std::string> download_url,
                         const char* asset_name, std::int64_t asset_size, const char* notes, const char* published,
                         const char* page) {
        UpdateInfo i;
        i.current_version = current;
        i.latest_version = latest;
        i.download_url = std::move(download_url);
        i.asset_name = asset_name;
        i.asset_size = asset_size;
        i.release_notes = notes;
        i.published_at = published;
        i.release_page = page;
        return i;
    };
    const struct {
        const char* name;
        // A reference is enough, as it is bound to members of SOURCES, which lives as long as the
        // program.
        const std::string& source;
        std::string reply;
        const char* current;
        UpdateInfo expected;
    } cases[] = {
        {"a full release", SOURCES.primary_release, release("v2.5.0", "VartoFirewall_Setup_2.5.exe"),
         "2.4.0-Enterprise",
         info("2.4.0-Enterprise", "v2.5.0", "https://127.0.0.1:1/dl/v2.5.0/VartoFirewall_Setup_2.5.exe",
              "VartoFirewall_Setup_2.5.exe", 1234, "notes v2.5.0", "2024-05-01T10:00:00Z",
              "https://127.0.0.1:1/page/v2.5.0")},
        // The release service sends null for an empty release text; the asset names no address.
        {"a release without optional fields", SOURCES.primary_release,
         R"({"tag_name": "v2.5.0", "body": null, "assets": [{"name": "VartoFirewall.exe"}]})", "2.4.0",
         info("2.4.0", "v2.5.0", std::nullopt, "VartoFirewall.exe", 0, "Bug fixes and security enhancements.", "",
              "https://127.0.0.1:1/primary/releases")},
        {"a full web version document", SOURCES.web_version, web_version("v2.6.0"), "2.4.0",
         info("2.4.0", "v2.6.0", "https://127.0.0.1:1/web/setup.exe", "VartoFirewall_Setup.exe", 35500000, "web notes",
              "", "https://127.0.0.1:1/web/repo")},
        {"a web version without addresses", SOURCES.web_version, R"({"windows": {"latestVersion": "2.6"}})", "2.4.0",
         info("2.4.0", "2.6", std::nullopt, "VartoFirewall_Setup.exe", 35500000, "Security updates and enhancements.",
              "", "https://127.0.0.1:1/primary")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHttpClient http;
        // The sources of a case that get no reply are unreachable, so the web cases pass two
        // failed sources before theirs is asked.
        http.reply(c.source, FakeReply::json(c.reply));
        // An empty result is unequal to any expected value, so a check that finds nothing fails
        // here without a test of its own.
        EXPECT_EQ(check_for_updates(http, c.current, SOURCES), c.expected);
    }
}

// Scheme and host match in any letter case, but the host must match as a whole: neither a longer
// name that begins with ours nor our name in the path is enough. Forms on which readers of
// addresses may disagree about the host are refused as well, such as an "@", a backslash, a
// percent sign, an empty port or a "?" straight after the host.
TEST(UpdaterHosts, OnlyAnHttpsAddressOnOneOfTheServiceHostsIsOurs) {
    // One entry without a port and one with. The first admits no port or 443, the default of
    // https, but not 8443. The second demands its 8443, so the same address without a port is not
    // ours.
    const std::vector<std::string> hosts = {"releases.varto.example", "127.0.0.1:8443"};
    const struct {
        const char* url;
        bool ours;
    } cases[] = {
        {"https://releases.varto.example/varto/releases/tag/v2.5", true},
        {"HTTPS://Releases.Varto.Example/page", true},
        {"https://releases.varto.example", true},
        {"https://releases.varto.example:443/page", true},
        {"https://127.0.0.1:8443/page", true},
        {"http://releases.varto.example/page", false},
        {"https://releases.varto.example:8443/page", false},
        {"https://127.0.0.1/page", false},
        {"https://releases.varto.example.attacker.example/page", false},
        {"https://attacker.example/releases.varto.example/page", false},
        {"https://releases.varto.example@attacker.example/page", false},
        {"https://releases.varto.example\\@attacker.example/page", false},
        {"https://releases.varto.example%2eattacker.example/page", false},
        {"https://releases.varto.example?x=/page", false},
        {"https://releases.varto.example:/page", false},
        {"https:///releases.varto.example/page", false},
        {"file://releases.varto.example/page", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_own_https_address(c.url, hosts), c.ours) << c.url;
    }
}

// A foreign page does not cost the user the update; only the page is swapped. Release sources fall
// back to the release list page and the web document to the main page, which is why both kinds are
// tried.
TEST(UpdaterCheck, AReleasePageOffTheServiceHostsIsReplacedByTheDefaultPage) {
    FakeHttpClient http;
    // Starts from a complete release and changes the page alone, so nothing else can cause the
    // replacement.
    json document = json::parse(release("v2.5.0"));
    document["html_url"] = "https://attacker.example/page";
    http.reply(SOURCES.primary_release, FakeReply::json(document.dump()));
    // Has no release sources that answer, so the check gets as far as the web document.
    FakeHttpClient web;
    web.reply(SOURCES.web_version, FakeReply::json(R"({"windows": {"latestVersion": "2.6",
                                                        "repository": "file:///C:/Windows/System32/cmd.exe"}})"));

    // Both documents name a version above 2.4.0, so there is a result to read the page from.
    EXPECT_EQ(check_for_updates(http, "2.4.0", SOURCES)->release_page, "https://127.0.0.1:1/primary/releases");
    EXPECT_EQ(check_for_updates(web, "2.4.0", SOURCES)->release_page, "https://127.0.0.1:1/primary");
}

// The first .exe with "setup" in its name wins wherever it stands, and needs no name of ours, as
// Tool-Setup.exe shows. Without one, the last .exe with "varto" in its name is taken. A watchdog
// is passed over although it carries that name, and other programs are not offered. Letter case
// does not matter in these matches.
TEST(UpdaterCheck, ChoosesTheInstallerAmongTheAssets) {
    const struct {
        const char* name;
        std::vector<std::string> assets;
        std::optional<std::string> chosen;  // none: no download address
    } cases[] = {
        {"setup wins from behind", {"VartoFirewall.exe", "VartoFirewall_SETUP.EXE"}, "VartoFirewall_SETUP.EXE"},
        {"setup wins from the front", {"Tool-Setup.exe", "VartoFirewall.exe"}, "Tool-Setup.exe"},
        {"first setup of two", {"a-setup.exe", "b-setup.exe"}, "a-setup.exe"},
        {"setup must be a program", {"VartoFirewall_Setup.zip", "VartoFirewall.exe"}, "VartoFirewall.exe"},
        {"watchdog never", {"VartoFirewallWatchdog.exe"}, std::nullopt},
        {"watchdog skipped", {"VartoFirewall.exe", "VARTOFIREWALL-WATCHDOG.exe"}, "VartoFirewall.exe"},
        {"a later program of ours replaces an earlier one", {"varto-a.exe", "VARTO-b.EXE", "other.exe"}, "VARTO-b.EXE"},
        {"someone else's program", {"other.exe"}, std::nullopt},
        {"no programs", {"VartoFirewall.msi", "varto.exe.sig", "notes.txt"}, std::nullopt},
        {"no assets", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made an array explicitly, because a plain json value is null and the case without assets
        // is meant to send an empty list.
        json assets = json::array();
        // The size grows with the position, so it identifies the chosen asset: the second one in a
        // list has 1001.
        for (std::size_t i = 0; i < c.assets.size(); ++i) {
            assets.push_back({{"name", c.assets[i]},
                              {"browser_download_url", "https://127.0.0.1:1/dl/" + c.assets[i]},
                              {"size", 1000 + i}});
        }
        FakeHttpClient http;
        http.reply(SOURCES.primary_release, FakeReply::json(json{{"tag_name", "v2.5"}, {"assets", assets}}.dump()));

        const auto info = check_for_updates(http, "2.4.0", SOURCES);

        // The update is reported even when no asset suits; only the download address is then
        // missing.
        ASSERT_TRUE(info.has_value());
        if (c.chosen) {
            const auto index = std::find(c.assets.begin(), c.assets.end(), *c.chosen) - c.assets.begin();
            EXPECT_EQ(info->download_url, "https://127.0.0.1:1/dl/" + *c.chosen);
            EXPECT_EQ(info->asset_name, *c.chosen);
            EXPECT_EQ(info->asset_size, 1000 + index);
        } else {
            // Without a suitable asset the name still gets its default, while the size is 0 and
            // not the web document's default.
            EXPECT_EQ(info->download_url, std::nullopt);
            EXPECT_EQ(info->asset_name, "VartoFirewall_Setup.exe");
            EXPECT_EQ(info->asset_size, 0);
        }
    }
}

// Looks at the built-in addresses without sending a request. The two release sources must differ,
// or the fallback would only repeat the question that the primary has just failed to answer.
TEST(UpdaterCheck, DefaultSourcesAreHttpsAddressesOfTheProjectsOwnHost) {
    const UpdateSources& sources = default_update_sources();
    EXPECT_TRUE(sources.primary_release.ends_with("/releases/latest"));
    EXPECT_TRUE(sources.fallback_release.ends_with("/releases/latest"));
    EXPECT_NE(sources.primary_release, sources.fallback_release);
    EXPECT_TRUE(sources.web_version.ends_with("/version.json"));
    for (const std::string* url : {&sources.primary_release, &sources.fallback_release, &sources.web_version,
                                   &sources.release_list_page, &sources.main_page}) {
        EXPECT_TRUE(url->starts_with("https://")) << *url;
        EXPECT_NE(url->find("vartofirewall.example/"), std::string::npos) << *url;
        // The default pages stand in for pages off the service's hosts: they are on them.
        EXPECT_TRUE(is_own_https_address(*url, sources.hosts)) << *url;
    }
}

}  // namespace
}  // namespace varto
