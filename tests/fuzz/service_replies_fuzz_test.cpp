// Replies of the update service and values of the Windows uninstall keys, mutated from
// real ones: no crash, no exception escaping, and what comes back still keeps the
// promises its callers rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <set>

#include "core/services/app_scanner/app_scanner.h"
#include "core/services/updater/updater.h"
#include "fakes/fake_http.h"
#include "fakes/fake_registry.h"
#include "fuzz_support.h"
#include "platform/text.h"

namespace varto {
namespace {

using fuzz::Json;
using fuzz::Mutator;
using testing::FakeHttpClient;
using testing::FakeRegistry;
using testing::FakeReply;

// The update test sets replies for primary_release, fallback_release and web_version. The last
// entry is the same host and port that the download links in the real replies below use.
const UpdateSources SOURCES{
    "https://127.0.0.1:1/primary/releases/latest", "https://127.0.0.1:1/fallback/releases/latest",
    "https://127.0.0.1:1/web/version.json", "https://127.0.0.1:1/primary/releases", "https://127.0.0.1:1/primary",
    {"127.0.0.1:1"},
};

// Names from both kinds of reply, so mutate_json can also put a member of one kind into the other.
// A member added to the real replies should be added here to be aimed at by name.
const std::vector<std::string> REPLY_KEYS = {
    "tag_name", "assets", "name", "browser_download_url", "size", "body", "published_at", "html_url",
    "windows", "latestVersion", "setupDownloadUrl", "changelog", "repository",
};

// Version 2.5.1 is above the 2.4.0 the test usually runs as, so an undamaged reply describes an
// update. In the raw string, \r\n is left for the JSON parser to decode.
Json real_release() {
    return Json::parse(R"({
        "tag_name": "v2.5.1", "name": "Varto Firewall 2.5.1", "html_url": "https://127.0.0.1:1/primary/releases/tag/v2.5.1",
        "published_at": "2026-11-02T10:00:00Z", "body": "Fixes.\r\n- faster polls",
        "assets": [
            {"name": "VartoFirewallWatchdog.exe", "size": 120000, "browser_download_url": "https://127.0.0.1:1/w.exe"},
            {"name": "VartoFirewall_Setup.exe", "size": 35500000, "browser_download_url": "https://127.0.0.1:1/s.exe"}
        ]})");
}

Json real_web_version() {
    return Json::parse(R"({"windows": {"latestVersion": "2.6.0", "setupDownloadUrl": "https://127.0.0.1:1/s.exe",
                           "changelog": "New views", "repository": "https://127.0.0.1:1/repo"}})");
}

// Three draws in eight damage the bytes, one sends only open brackets, and four change members
// while the JSON stays well formed. The status, length and failure draws after that are
// independent and can combine.
FakeReply hostile_reply(Mutator& m, const Json& real) {
    FakeReply reply;
    switch (m.below(8)) {
        case 0:
        case 1:
        case 2: reply.body = m.mutate_bytes(real.dump(), {real_release().dump(), real_web_version().dump()}); break;
        // 1000 to 20999 arrays opened and never closed, far deeper than the 159 levels
        // hostile_value asks of nested() at most.
        case 3: reply.body = std::string(1000 + m.below(20000), '['); break;
        default: {
            Json changed = real;
            m.mutate_json(changed, REPLY_KEYS);
            // Does not throw on the texts put in, because mutate_json takes its new texts from
            // utf8_text.
            reply.body = changed.dump();
            break;
        }
    }
    if (m.one_in(8)) reply.status = m.one_in(2) ? 404 : 500;
    if (m.one_in(8)) reply.announce_length = false;
    // One byte over 1 MiB, or far too short; the announced length need not match the body.
    if (m.one_in(10)) reply.length_override = m.one_in(2) ? 1048577 : 3;
    // JSON allows trailing blanks: a reply that would be read whole, were it not too long.
    if (m.one_in(12) && reply.body.size() < 1048577) reply.body.append(1048577 - reply.body.size(), ' ');
    // Drawn after the padding above, so the break can fall anywhere in the final body, from before
    // its first byte to after its last.
    if (m.one_in(10)) reply.fail_after = m.below(reply.body.size() + 1);
    if (m.one_in(20)) reply.open_throws = "client failure";
    if (m.one_in(20)) reply.open_error = "unreachable";
    return reply;
}

// More than 1 MiB sent or announced.
bool over_the_limit(const FakeReply& reply) {
    // Exactly 1048576 bytes is still within the limit. Without an override the value is 0, and the
    // body's own size decides.
    return reply.body.size() > 1048576 || (reply.announce_length && reply.length_override.value_or(0) > 1048576);
}

// Versions as the update check must read them, written apart from its own reading:
// trimmed, one leading "v" or "V" removed, numbers taken from the left between "-",
// "+" and "." while each part is all digits 0 to 9; too large a number stays at the
// largest.
std::array<std::uint64_t, 3> version_model(std::string_view text) {
    constexpr std::string_view BLANKS = " \t\r\n\v\f";
    constexpr std::uint64_t LARGEST = std::numeric_limits<std::uint64_t>::max();
    const std::size_t first = text.find_first_not_of(BLANKS);
    // Text of blanks alone becomes empty here, since substr would throw if it were given npos as
    // its start.
    text = first == std::string_view::npos ? std::string_view() : text.substr(first, text.find_last_not_of(BLANKS) - first + 1);
    if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
    std::array<std::uint64_t, 3> numbers{};
    // Parts that are missing or come after a bad one stay 0: "v2.5" gives 2, 5, 0, "2.x.7" gives
    // 2, 0, 0, and "2.4.0-Enterprise" gives 2, 4, 0.
    for (std::uint64_t& number : numbers) {
        const std::size_t end = text.find_first_of("-+.");
        const std::string_view part = text.substr(0, end);
        if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) break;
        for (const char digit : part) {
            const auto d = static_cast<std::uint64_t>(digit - '0');
            // Tests for overflow before multiplying. For 18446744073709551616 the last step has
            // 1844674407370955161 and digit 6; the bound is 1844674407370955160, so the number
            // becomes LARGEST, and further digits leave it there.
            number = number > (LARGEST - d) / 10 ? LARGEST : number * 10 + d;
        }
        // Without this, npos + 1 would wrap to 0 and the same part would be read again, turning
        // "7" into 7, 7, 7.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return numbers;
}

// A case in which no update is offered passes; the checks on the result apply only to an offer.
TEST(UpdateReplyFuzz, HostileRepliesNeverThrowAndOnlyANewerVersionIsOffered) {
    const std::uint64_t seed = fuzz::run_seed();
    const int cases = fuzz::case_count(300);
    for (int n = 0; n < cases; ++n) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", case " + std::to_string(n));
        Mutator m(seed, n);
        FakeHttpClient http;
        // A braced list is evaluated from left to right, so the three replies take their draws in
        // a fixed order. The map is kept so that the reply behind an offer can be looked up
        // afterwards.
        const std::map<std::string, FakeReply> replies = {
            {SOURCES.primary_release, hostile_reply(m, real_release())},
            {SOURCES.fallback_release, hostile_reply(m, real_release())},
            {SOURCES.web_version, hostile_reply(m, real_web_version())},
        };
        for (const auto& [url, reply] : replies) http.reply(url, reply);
        const std::string current = m.one_in(4) ? m.utf8_text() : "2.4.0-Enterprise";

        // Declared outside EXPECT_NO_THROW to outlive its statement. After an exception it stays
        // empty, and the checks below are skipped.
        std::optional<UpdateInfo> info;
        ::testing::internal::CaptureStdout();
        EXPECT_NO_THROW(info = check_for_updates(http, current, SOURCES));
        ::testing::internal::GetCapturedStdout();
        if (info) {
            // Arrays compare from the first number on, so 2.10.0 is above 2.9.9. An equal version
            // must not be offered.
            EXPECT_GT(version_model(info->latest_version), version_model(current))
                << info->latest_version << " offered over " << current;
            // The caller's text has to come back unchanged, even when it is no version at all.
            EXPECT_EQ(info->current_version, current);
            // The search ends at the source that offered it.
            const std::string winner = http.requested_urls().back();
            EXPECT_FALSE(over_the_limit(replies.at(winner))) << "an over-long reply from " << winner << " was read";
        }
        (void)parse_version(m.hostile_text());
    }
}

// Files and folders by exact path text, as the scanner asks for them.
class PathSet : public files::FileSystem {
public:
    std::set<std::string> files_present;
    // Maps a folder to the names list_dir returns for it. Nothing is derived from files_present:
    // the parent of a file there is no folder until it is entered here.
    std::map<std::string, std::vector<std::string>> folders;

    std::optional<std::string> read_all(const std::string&) override { return std::nullopt; }
    std::optional<std::string> atomic_replace(const std::string&, const std::string&, const std::string&) override {
        return std::string("read-only");
    }
    bool exists(const std::string& path) override { return files_present.count(path) || folders.count(path); }
    bool is_directory(const std::string& path) override { return folders.count(path) > 0; }
    std::optional<std::vector<std::string>> list_dir(const std::string& path) override {
        const auto found = folders.find(path);
        // An unknown folder gives nullopt, which differs from the empty list of a folder that has
        // no entries.
        if (found == folders.end()) return std::nullopt;
        return found->second;
    }
    bool is_link(const std::string&) override { return false; }
};

// Also the donors for splices. The literal with the accented capital is split because the escape
// \x89 would otherwise take in the following "d" as another hexadecimal digit.
const std::vector<std::string> REAL_VALUES = {
    "Mozilla Firefox (x64 en-US)", "C:\\Program Files\\Mozilla Firefox", "\"C:\\Program Files\\Mozilla Firefox\\firefox.exe\",0",
    "C:\\Program Files\\App\\", "'C:\\Tools\\tool.exe'", "Mozilla", "  Spaced Name  ", "\xC3\x89" "diteur \xD0\x96",
};

TEST(UninstallKeyFuzz, HostileValuesNeverThrowAndTheListStaysSortedAndUnique) {
    const std::uint64_t seed = fuzz::run_seed();
    const int cases = fuzz::case_count(300);
    for (int n = 0; n < cases; ++n) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", case " + std::to_string(n));
        Mutator m(seed, n);
        FakeRegistry registry;
        PathSet paths;
        // Draws anew on each call: one time in three a damaged real value, otherwise a hostile
        // text.
        const auto value = [&] { return m.one_in(3) ? m.mutate_bytes(m.pick(REAL_VALUES), REAL_VALUES) : m.hostile_text(); };
        // Zero to eleven keys. Counting down keeps the "App" names distinct, while hostile key
        // names may repeat, be empty or contain backslashes.
        for (std::size_t i = m.below(12); i > 0; --i) {
            const UninstallRoot& root = UNINSTALL_ROOTS[m.below(UNINSTALL_ROOTS.size())];
            const std::string key = std::string(root.key) + "\\" + (m.one_in(4) ? m.hostile_text() : "App" + std::to_string(i));
            registry.set(root.root, root.view, key);
            for (const char* name : {"DisplayName", "Publisher", "InstallLocation", "DisplayIcon"}) {
                if (!m.one_in(5)) registry.set(root.root, root.view, key, name, value());
            }
            // Draws 0, 1 or 2, so the value can also be present and zero.
            if (m.one_in(4)) registry.set_dword(root.root, root.view, key, "SystemComponent", static_cast<std::uint32_t>(m.below(3)));
            if (m.one_in(3)) {
                // Let some of the named paths exist, as folders or files.
                const auto location = registry.read_string(root.root, root.view, key, "InstallLocation");
                // PathSet compares paths exactly, so the folder is found only when asked for by
                // its trimmed path. The listing mixes arbitrary names with .exe names, one of them
                // with its extension in capitals.
                if (location) paths.folders[trim(*location)] = {value(), "setup.exe", value() + ".exe", "app.EXE"};
                // Stored as read, with any quotes and ",0" still on it, so it matches only a
                // request for that very text.
                if (const auto icon = registry.read_string(root.root, root.view, key, "DisplayIcon")) paths.files_present.insert(*icon);
            }
        }
        testing::FakeValueKinds kinds(registry);
        AppScanner scanner(registry, paths, kinds);
        std::vector<AppRecord> apps;
        EXPECT_NO_THROW(apps = scanner.get_installed_applications());
        std::set<std::string> names;
        for (std::size_t i = 0; i < apps.size(); ++i) {
            EXPECT_TRUE(names.insert(apps[i].name).second) << "listed twice: " << apps[i].name;
            EXPECT_EQ(apps[i].name, trim(apps[i].name));
            // Holds even for keys whose Publisher was left out or drawn empty.
            EXPECT_FALSE(apps[i].publisher.empty());
            if (i > 0) {
                // Not strictly less, so that two different names may share a sort key.
                EXPECT_LE(AppScanner::sort_key(apps[i - 1].name), AppScanner::sort_key(apps[i].name));
            }
        }
        const std::string text = value();
        // One more value goes straight to the helpers, whatever the scan above did with those from
        // the registry.
        EXPECT_NO_THROW((void)scanner._clean_path(text));
        EXPECT_NO_THROW((void)scanner.find_exe_in_dir(text));
        EXPECT_NO_THROW((void)AppScanner::sort_key(text));
    }
}

}  // namespace
}  // namespace varto
