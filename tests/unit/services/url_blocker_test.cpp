#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>

#include "core/services/url_blocker/url_blocker.h"
#include "fakes/fake_process_runner.h"
#include "fakes/fake_system_info.h"
#include "unit/own_temp_folder.h"

namespace varto {
namespace {

using testing::FakeProcessRunner;
using testing::FakeSystemInfo;

const std::string HOSTS = "C:\\Windows\\System32\\drivers\\etc\\hosts";
const std::string HOSTS_TMP = "C:\\Windows\\System32\\drivers\\etc\\hosts.tmp_varto";
const std::string IPCONFIG = "C:\\Windows\\System32\\ipconfig.exe";

const std::string START = "# ===== VARTO FIREWALL BLOCKED SITES START =====";
const std::string END = "# ===== VARTO FIREWALL BLOCKED SITES END =====";
const std::string COMMENT = "# Do not edit this block manually :  managed by Varto Firewall";

// The block text in line-feed form, from its name lines and optional keyword line.
std::string block(const std::vector<std::string>& names, const std::string& keywords = {}) {
    std::string out = START + "\n" + COMMENT + "\n";
    for (const auto& name : names) out += "127.0.0.1  " + name + "\n";
    if (!keywords.empty()) {
        out += "# Keyword-blocked domains (auto-generated)\n# Keywords active: " + keywords +
               "\n# Note: keyword blocking requires DNS re-query after adding new entries.\n";
    }
    return out + END;
}

std::string crlf(const std::string& lf) { return UrlBlocker::to_crlf(lf); }

// Files held in memory, with switches for the failures the blocker must survive.
class HostsFileMemory : public files::FileSystem {
public:
    std::optional<std::string> read_all(const std::string& path) override {
        std::lock_guard lock(mutex_);
        if (throw_on_read) throw std::runtime_error("read failed in an unforeseen way");
        if (unreadable.count(path)) return std::nullopt;
        const auto found = contents.find(path);
        if (found == contents.end()) return std::nullopt;
        return found->second;
    }
    std::optional<std::string> atomic_replace(const std::string& path, const std::string& temp_path,
                                              const std::string& bytes) override {
        std::lock_guard lock(mutex_);
        temp_paths.push_back(temp_path);
        if (throw_on_replace) throw std::bad_alloc();
        if (fail_replace) return std::string("MoveFileExW: Access is denied.");
        contents[path] = bytes;
        ++writes;
        return std::nullopt;
    }
    bool exists(const std::string& path) override {
        std::lock_guard lock(mutex_);
        return contents.count(path) > 0 || unreadable.count(path) > 0;
    }
    bool is_directory(const std::string&) override { return false; }
    std::optional<std::vector<std::string>> list_dir(const std::string&) override { return std::nullopt; }
    bool is_link(const std::string&) override { return false; }

    std::mutex mutex_;
    std::map<std::string, std::string> contents;
    std::set<std::string> unreadable;  // exist, but reading fails
    bool fail_replace = false;
    bool throw_on_read = false;
    bool throw_on_replace = false;
    int writes = 0;
    std::vector<std::string> temp_paths;
};

class UrlBlockerTest : public ::testing::Test {
protected:
    std::string hosts() { return fs.contents.at(HOSTS); }
    std::size_t flushes() { return runner.calls().size(); }

    FakeProcessRunner runner;
    FakeSystemInfo system;
    HostsFileMemory fs;
    UrlBlocker blocker{runner, system, fs};
};

// ---- The block's text ------------------------------------------------------

struct BlockCase {
    const char* what;
    std::vector<std::string> domains;
    std::vector<std::string> keywords;
    std::string expected;
};

TEST(UrlBlockerBlock, BuildsTheManagedBlock) {
    const std::vector<BlockCase> cases = {
        {"scheme, case, path and port are dropped; the bare name comes first",
         {"HTTPS://Example.COM:8080/some/path?q=1"}, {}, block({"example.com", "www.example.com"})},
        {"plain http prefix", {"http://news.example.org/"}, {}, block({"news.example.org", "www.news.example.org"})},
        {"blanks around the entry", {"  Shop.Example.NET  "}, {}, block({"shop.example.net", "www.shop.example.net"})},
        {"the www form given puts www first", {"www.example.com"}, {}, block({"www.example.com", "example.com"})},
        {"both forms of one domain are written once each",
         {"example.com", "www.example.com", "EXAMPLE.com"}, {}, block({"example.com", "www.example.com"})},
        {"names keep the order of the list", {"b.com", "a.com"}, {}, block({"b.com", "www.b.com", "a.com", "www.a.com"})},
        {"IPv4, IPv6 and single words are skipped",
         {"192.168.1.1", "::1", "[2001:db8::1]", "2001:db8::1", "localhost", "", "   "}, {}, block({})},
        {"keywords in list order, not lower-cased here", {"a.com"}, {"gambling", "Torrent", "x y"},
         block({"a.com", "www.a.com"}, "gambling, Torrent, x y")},
        {"keywords make no name lines", {}, {"casino"}, block({}, "casino")},
    };
    for (const auto& c : cases) EXPECT_EQ(UrlBlocker::_build_block(c.domains, c.keywords), c.expected) << c.what;
}

TEST(UrlBlockerBlock, DomainValidity) {
    const std::string label63(63, 'a');
    const std::string long_name = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');  // 253
    const std::vector<std::pair<std::string, bool>> cases = {
        {"example.com", true},
        {"a-b.example.co.uk", true},
        {"xn--bcher-kva.example", true},
        {"example.com.", true},  // a trailing dot makes an empty part, which is not tested
        {label63 + ".com", true},
        {label63 + "a.com", false},
        {long_name, true},
        {long_name + "b", false},
        {"", false},
        {"localhost", false},
        {"-a.com", false},
        {"a-.com", false},
        {"a_b.com", false},
        {"exa mple.com", false},
        {"b\xC3\xBC" "cher.de", false},
        {"127.0.0.1", false},
        {"255.255.255.255", false},
        {"::1", false},
        {"fe80::1%eth0", false},
        {"256.1.1.1", true},  // not an address, and every label is digits
        {"1.2.3", true},
    };
    for (const auto& [domain, valid] : cases) EXPECT_EQ(UrlBlocker::_is_valid_domain(domain), valid) << domain;
}

// What is stored ends up in the hosts file: an entry that could start a line of its
// own is refused before it is stored, and left out if it was stored anyway.
TEST(UrlBlockerBlock, EntriesWithControlCharactersAreRefused) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"example.com", true},
        {"casino", true},
        {"two words, one comma", true},
        {"caf\xC3\xA9 \xE4\xB8\xAD", true},
        {"", true},  // empty is not dangerous; the block skips it as a domain
        {"a.com\n127.0.0.1  bank.example", false},
        {"casino\r", false},
        {"tab\there", false},
        {std::string("nul\0byte", 8), false},
        {"del\x7F", false},
        {"next line \xC2\x85", false},         // U+0085
        {"line separator \xE2\x80\xA8", false},  // U+2028
        {"paragraph separator \xE2\x80\xA9", false},
        {"not UTF-8 \xFF", false},
        {"\xC3", false},
        // A marker line's text would end the block early on the next rewrite.
        {START, false},
        {"casino " + END, false},
        {"# ===== VARTO FIREWALL", true},
    };
    for (const auto& [entry, acceptable] : cases) EXPECT_EQ(UrlBlocker::is_acceptable_entry(entry), acceptable) << entry;
}

TEST(UrlBlockerBlock, TheBlockGainsNoLineItDidNotCompose) {
    const std::vector<std::string> domains = {"a.com\n127.0.0.1  bank.example", "b.com\r", "\tc.com", "d.com"};
    const std::vector<std::string> keywords = {"casino\r\n127.0.0.1  bank.example", "poker\xE2\x80\xA8x", "dice"};
    EXPECT_EQ(UrlBlocker::_build_block(domains, keywords), block({"d.com", "www.d.com"}, "dice"));
    // Only refused keywords: no keyword lines at all.
    EXPECT_EQ(UrlBlocker::_build_block({"d.com"}, {"x\ny"}), block({"d.com", "www.d.com"}));
}

TEST(UrlBlockerBlock, TwinOfADomain) {
    EXPECT_EQ(UrlBlocker::_domain_variants("example.com"), (std::vector<std::string>{"example.com", "www.example.com"}));
    EXPECT_EQ(UrlBlocker::_domain_variants("www.example.com"), (std::vector<std::string>{"www.example.com", "example.com"}));
}

TEST(UrlBlockerBlock, StripsEveryFinishedBlock) {
    const std::string b = block({"a.com", "www.a.com"});
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "\n"},
        {"\n\n\n", "\n"},
        {"127.0.0.1 localhost", "127.0.0.1 localhost\n"},
        {"mine\n\n" + b + "\n", "mine\n"},  // the blank line before the block goes too
        {"mine\n" + b, "mine\n"},
        {"top\n\n" + b + "\n\nbottom", "top\n\n\nbottom\n"},  // one line feed stands in for the block
        {b + "\nafter\n", "\nafter\n"},
        {"before\n" + b + "\nafter\n", "before\nafter\n"},
        {"one\n" + b + "\ntwo\n" + b + "\nthree", "one\ntwo\nthree\n"},
        {"x " + START + " y\nz " + END + " w\n", "x \n w\n"},  // markers count anywhere in a line
        {"keep\n" + START + "\nno end here\n", "keep\n" + START + "\nno end here\n"},
        {"keep\n" + END + "\n" + START + "\n", "keep\n" + END + "\n" + START + "\n"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(UrlBlocker::_strip_varto_block(input), expected) << input;
}

TEST(UrlBlockerBlock, LineEnds) {
    EXPECT_EQ(UrlBlocker::to_line_feeds("a\r\nb\rc\nd\r\r\ne\n\r"), "a\nb\nc\nd\n\ne\n\n");
    EXPECT_EQ(UrlBlocker::to_crlf("a\nb\n\n"), "a\r\nb\r\n\r\n");
}

// ---- Rewriting the hosts file -----------------------------------------------

TEST_F(UrlBlockerTest, PathsComeFromSystem32) {
    EXPECT_EQ(blocker.locations().hosts_file, HOSTS);
    EXPECT_EQ(blocker.locations().ipconfig_exe, IPCONFIG);
    EXPECT_EQ(blocker.temp_path(), HOSTS_TMP);
}

TEST_F(UrlBlockerTest, UserEntriesAroundAnOldBlockSurviveAndTheBlockMovesToTheEnd) {
    fs.contents[HOSTS] = crlf("# hosts\n127.0.0.1 localhost\n\n" + block({"old.com", "www.old.com"}) +
                              "\n10.0.0.5 nas.lan\n\n\n");
    ASSERT_TRUE(blocker.apply_blocks({"new.org"}, {}));
    EXPECT_EQ(hosts(), crlf("# hosts\n127.0.0.1 localhost\n\n10.0.0.5 nas.lan\n\n" +
                            block({"new.org", "www.new.org"}) + "\n"));
    EXPECT_EQ(fs.temp_paths, std::vector<std::string>{HOSTS_TMP});
}

TEST_F(UrlBlockerTest, EveryLineEndStyleGivesTheSameCrlfFile) {
    const std::string user = "# hosts\n127.0.0.1 localhost\n10.0.0.5 nas.lan\n";
    const std::string expected = crlf(user + "\n" + block({"a.com", "www.a.com"}) + "\n");
    for (const std::string& style : {std::string("\r\n"), std::string("\r"), std::string("\n")}) {
        std::string input;
        for (char c : user) input += c == '\n' ? style : std::string(1, c);
        fs.contents[HOSTS] = input;
        ASSERT_TRUE(blocker.apply_blocks({"a.com"}, {}));
        EXPECT_EQ(hosts(), expected) << "line end of " << style.size() << " byte(s)";
    }
}

TEST_F(UrlBlockerTest, ApplyingTwiceGivesTheSameBytes) {
    fs.contents[HOSTS] = "127.0.0.1 localhost\r\n";
    ASSERT_TRUE(blocker.apply_blocks({"a.com", "www.b.com"}, {"casino"}));
    const std::string first = hosts();
    ASSERT_TRUE(blocker.apply_blocks({"a.com", "www.b.com"}, {"casino"}));
    EXPECT_EQ(hosts(), first);
    EXPECT_EQ(first, crlf("127.0.0.1 localhost\n\n" +
                          block({"a.com", "www.a.com", "www.b.com", "b.com"}, "casino") + "\n"));
    EXPECT_EQ(fs.writes, 2);
}

TEST_F(UrlBlockerTest, AnEmptyDomainListRemovesTheBlock) {
    fs.contents[HOSTS] = crlf("mine\n\n" + block({"a.com", "www.a.com"}) + "\n");
    ASSERT_TRUE(blocker.apply_blocks({}, {}));
    EXPECT_EQ(hosts(), "mine\r\n");
}

TEST_F(UrlBlockerTest, KeywordsAloneOrOnlyRejectedDomainsLeaveNoBlock) {
    fs.contents[HOSTS] = crlf("mine\n\n" + block({"a.com", "www.a.com"}) + "\n");
    ASSERT_TRUE(blocker.apply_blocks({}, {"casino", "torrent"}));
    EXPECT_EQ(hosts(), "mine\r\n");
    ASSERT_TRUE(blocker.apply_blocks({"10.0.0.1", "intranet"}, {}));
    EXPECT_EQ(hosts(), "mine\r\n");
}

TEST_F(UrlBlockerTest, KeywordsBesideAValidDomainAreListedInOrder) {
    fs.contents[HOSTS] = "mine\n";
    ASSERT_TRUE(blocker.apply_blocks({"a.com"}, {"torrent", "casino"}));
    EXPECT_NE(hosts().find("\r\n# Keywords active: torrent, casino\r\n"), std::string::npos);
}

TEST_F(UrlBlockerTest, BytesOutsideTheBlockSurviveIncludingInvalidUtf8AndAByteOrderMark) {
    const std::string user = "\xEF\xBB\xBF# caf\xE9 \xFF\xFE bad bytes\r\n10.0.0.5 \xC3\xA9t\xC3\xA9.lan\r\n";
    fs.contents[HOSTS] = user;
    ASSERT_TRUE(blocker.apply_blocks({"a.com"}, {}));
    EXPECT_EQ(hosts(), user + crlf("\n" + block({"a.com", "www.a.com"}) + "\n"));
    ASSERT_TRUE(blocker.remove_all_blocks());
    EXPECT_EQ(hosts(), user);
}

TEST_F(UrlBlockerTest, AMissingHostsFileIsCreatedWithTheBlockAlone) {
    ASSERT_TRUE(blocker.apply_blocks({"a.com"}, {}));
    EXPECT_EQ(hosts(), crlf("\n\n" + block({"a.com", "www.a.com"}) + "\n"));
}

TEST_F(UrlBlockerTest, RemoveAllBlocksKeepsTheRest) {
    fs.contents[HOSTS] = crlf("top\n\n" + block({"a.com", "www.a.com"}, "x") + "\nbottom");
    ASSERT_TRUE(blocker.remove_all_blocks());
    EXPECT_EQ(hosts(), "top\r\n\r\nbottom\r\n");
    EXPECT_EQ(flushes(), 1u);
}

TEST_F(UrlBlockerTest, AWrittenFileIsFlushedOnceByFullPathWithoutAShell) {
    ASSERT_TRUE(blocker.apply_blocks({"a.com"}, {}));
    const auto calls = runner.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].exe, IPCONFIG);
    EXPECT_EQ(calls[0].args, std::vector<std::string>{"/flushdns"});
    EXPECT_FALSE(calls[0].detached);
    EXPECT_FALSE(calls[0].options.time_limit.has_value());
}

TEST_F(UrlBlockerTest, AFailingFlushIsIgnored) {
    runner.on_run([](const std::string&, const std::vector<std::string>&, const RunOptions&) {
        RunResult result;
        result.error_text = "The system cannot find the file specified.";
        return result;
    });
    EXPECT_TRUE(blocker.apply_blocks({"a.com"}, {}));
    blocker.flush_dns();
    EXPECT_EQ(flushes(), 2u);
}

// Before this was handled, an unreadable hosts file was read as empty and the
// rewrite replaced the user's entries with the block alone.
TEST_F(UrlBlockerTest, AHostsFileThatCannotBeReadIsLeftAlone) {
    fs.contents[HOSTS] = "127.0.0.1 localhost\r\n";
    fs.unreadable.insert(HOSTS);
    EXPECT_FALSE(blocker.apply_blocks({"a.com"}, {}));
    EXPECT_FALSE(blocker.remove_all_blocks());
    EXPECT_EQ(fs.writes, 0);
    EXPECT_TRUE(fs.temp_paths.empty());
    EXPECT_EQ(flushes(), 0u);
    EXPECT_EQ(hosts(), "127.0.0.1 localhost\r\n");
}

// A start line without its end line stays where it is; a new block after it would
// close it, and the next rewrite would cut every line between the two.
TEST_F(UrlBlockerTest, AStartLineWithoutItsEndIsNeverClosedByANewBlock) {
    const std::string original = crlf("mine\n" + START + "\nkept.example 10.0.0.7\nalso mine\n");
    fs.contents[HOSTS] = original;
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(blocker.apply_blocks({"a.com"}, {}));
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(hosts(), original);
    EXPECT_EQ(flushes(), 0u);
    EXPECT_NE(printed.find("without its end line; left unchanged"), std::string::npos) << printed;
    // Removing blocks adds none, so it still goes ahead and keeps the line.
    EXPECT_TRUE(blocker.remove_all_blocks());
    EXPECT_EQ(hosts(), original);
}

TEST_F(UrlBlockerTest, AFailedWriteReportsFalseAndDoesNotFlush) {
    fs.contents[HOSTS] = "127.0.0.1 localhost\r\n";
    fs.fail_replace = true;
    EXPECT_FALSE(blocker.apply_blocks({"a.com"}, {}));
    EXPECT_FALSE(blocker.remove_all_blocks());
    EXPECT_EQ(flushes(), 0u);
    EXPECT_EQ(hosts(), "127.0.0.1 localhost\r\n");
}

TEST_F(UrlBlockerTest, AHostsFileOverTheSizeLimitIsLeftAlone) {
    const std::string user = "127.0.0.1 localhost\r\n";
    const auto padded = [&](std::size_t size) { return user + std::string(size - user.size(), '#'); };

    fs.contents[HOSTS] = padded(16777216);
    EXPECT_TRUE(blocker.apply_blocks({"a.com"}, {}));
    EXPECT_EQ(flushes(), 1u);
    EXPECT_NE(hosts().find("\r\n127.0.0.1  a.com\r\n"), std::string::npos);

    fs.contents[HOSTS] = padded(16777217);
    fs.temp_paths.clear();
    EXPECT_FALSE(blocker.apply_blocks({"a.com"}, {}));
    EXPECT_FALSE(blocker.remove_all_blocks());
    EXPECT_TRUE(blocker.get_current_blocked_domains().empty());
    EXPECT_EQ(hosts(), padded(16777217));
    EXPECT_TRUE(fs.temp_paths.empty());
    EXPECT_EQ(flushes(), 1u);
}

TEST_F(UrlBlockerTest, FailuresThatThrowBecomeAFailedResult) {
    fs.contents[HOSTS] = "127.0.0.1 localhost\r\n";
    fs.throw_on_replace = true;
    EXPECT_FALSE(blocker.apply_blocks({"a.com"}, {}));
    EXPECT_FALSE(blocker.remove_all_blocks());
    fs.throw_on_replace = false;
    fs.throw_on_read = true;
    EXPECT_FALSE(blocker.apply_blocks({"a.com"}, {}));
    EXPECT_TRUE(blocker.get_current_blocked_domains().empty());
    EXPECT_EQ(flushes(), 0u);
    fs.throw_on_read = false;
    EXPECT_EQ(hosts(), "127.0.0.1 localhost\r\n");
    // The lock was released on the way out.
    EXPECT_TRUE(blocker.apply_blocks({"a.com"}, {}));
}

// ---- Reading the block back --------------------------------------------------

TEST_F(UrlBlockerTest, CurrentBlockedDomainsAreTheBareNames) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {crlf("mine\n\n" + block({"a.com", "www.a.com"}) + "\n"), {"a.com"}},
        {crlf(block({"www.b.com", "b.com", "c.org", "www.c.org"}, "casino")), {"b.com", "c.org"}},
        {"127.0.0.1 outside.com\r\n" + crlf(block({"in.com"})) + "\r\n127.0.0.1 after.com\r\n", {"in.com"}},
        {"127.0.0.1 a.com\r\n", {}},  // no block at all
        {END + "\r\n" + crlf(block({"late.com"})), {}},  // an end marker first ends the scan
        {START + "\r\n127.0.0.1\r\n127.0.0.1\t\ttabbed.com  # note\r\n 127.0.0.1 indented.com\r\n", {"tabbed.com"}},
    };
    for (const auto& [content, expected] : cases) {
        fs.contents[HOSTS] = content;
        EXPECT_EQ(blocker.get_current_blocked_domains(), expected) << content;
    }
    fs.contents.clear();
    EXPECT_TRUE(blocker.get_current_blocked_domains().empty());
}

// ---- One lock for the whole process ---------------------------------------------

// Counts how many read-change-write-flush rounds are open at once: a round opens at
// the read of the hosts file and closes at the flush that follows its write.
class OverlapWatchingFileSystem : public HostsFileMemory {
public:
    std::optional<std::string> read_all(const std::string& path) override {
        if (++open_rounds > 1) overlapped = true;
        std::this_thread::yield();
        return HostsFileMemory::read_all(path);
    }
    std::atomic<int> open_rounds{0};
    std::atomic<bool> overlapped{false};
};

TEST(UrlBlockerLock, RoundsOfSeveralBlockersNeverOverlap) {
    OverlapWatchingFileSystem fs;
    FakeProcessRunner runner;
    runner.on_run([&](const std::string&, const std::vector<std::string>&, const RunOptions&) {
        --fs.open_rounds;
        return FakeProcessRunner::exited(0);
    });
    const HostsLocations where{HOSTS, IPCONFIG};
    std::vector<std::thread> workers;
    for (int t = 0; t < 6; ++t) {
        workers.emplace_back([&, t] {
            UrlBlocker blocker(runner, fs, where);  // each worker its own object, as the view's workers do
            for (int i = 0; i < 40; ++i) {
                if ((i + t) % 3 == 0) {
                    EXPECT_TRUE(blocker.remove_all_blocks());
                } else {
                    EXPECT_TRUE(blocker.apply_blocks({"w" + std::to_string(t) + ".com"}, {}));
                }
            }
        });
    }
    for (auto& worker : workers) worker.join();
    EXPECT_FALSE(fs.overlapped.load());
    EXPECT_EQ(fs.writes, 240);
    // Whoever came last decided the content, and it is one whole file of one round.
    std::set<std::string> outcomes = {"\r\n"};
    for (int t = 0; t < 6; ++t) {
        const std::string name = "w" + std::to_string(t) + ".com";
        outcomes.insert(crlf("\n\n" + block({name, "www." + name}) + "\n"));
    }
    EXPECT_EQ(outcomes.count(fs.contents.at(HOSTS)), 1u) << fs.contents.at(HOSTS);
}

// ---- The real file system ------------------------------------------------------

TEST(UrlBlockerFiles, RewritesARealFileInPlaceAndLeavesNoTemporary) {
    namespace stdfs = std::filesystem;
    const stdfs::path dir = varto::testing::own_temp_folder("varto_hosts");
    stdfs::remove_all(dir);
    stdfs::create_directories(dir);
    const std::string hosts = (dir / "hosts").string();
    { std::ofstream(hosts, std::ios::binary) << "127.0.0.1 localhost\n"; }

    FakeProcessRunner runner;
    files::NativeFileSystem native;
    UrlBlocker blocker(runner, native, {hosts, "/nonexistent/ipconfig.exe"});
    ASSERT_TRUE(blocker.apply_blocks({"a.com"}, {}));
    EXPECT_EQ(files::read_all(hosts), crlf("127.0.0.1 localhost\n\n" + block({"a.com", "www.a.com"}) + "\n"));
    EXPECT_FALSE(stdfs::exists(dir / "hosts.tmp_varto"));
    EXPECT_EQ(blocker.get_current_blocked_domains(), std::vector<std::string>{"a.com"});

    // A folder in the way of the temporary file makes the write fail: nothing changes.
    stdfs::create_directory(dir / "hosts.tmp_varto");
    EXPECT_FALSE(blocker.remove_all_blocks());
    EXPECT_EQ(blocker.get_current_blocked_domains(), std::vector<std::string>{"a.com"});
    EXPECT_EQ(runner.calls().size(), 1u);
    stdfs::remove_all(dir);
}

}  // namespace
}  // namespace varto
