// Hosts files mutated from real ones (Windows' own, one with an old block between the
// user's lines, other line-end styles, bytes that are not UTF-8), rewritten with lists
// of domains and keywords that include hostile ones: every byte outside the blocks is
// kept, the file is CR LF throughout, and the rewrite is stable: doing it again, or
// removing the block afterwards, gives what it gives on the original file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <unistd.h>

#include "core/services/url_blocker/url_blocker.h"
#include "fakes/fake_process_runner.h"
#include "fuzz_support.h"
#include "platform/files.h"

namespace varto {
namespace {

namespace fs = std::filesystem;
using fuzz::Mutator;

const std::string START(VARTO_MARKER_START);
const std::string END(VARTO_MARKER_END);

const std::string WINDOWS_HOSTS =
    "# Sample hosts file of a fresh Windows installation.\r\n#\r\n#      102.54.94.97     rhino.acme.com          # source server\r\n#       38.25.63.10     "
    "x.acme.com              # x client host\r\n\r\n# localhost name resolution is handled within DNS itself.\r\n#\t"
    "127.0.0.1       localhost\r\n#\t::1             localhost\r\n";

std::vector<std::string> real_hosts_files() {
    const std::string old_block = START + "\r\n# Do not edit this block manually :  managed by Varto Firewall\r\n"
                                          "127.0.0.1  old.example\r\n127.0.0.1  www.old.example\r\n" + END;
    return {
        WINDOWS_HOSTS,
        WINDOWS_HOSTS + "\r\n\r\n" + old_block + "\r\n",
        "10.0.0.5 nas.local\r\n\r\n" + old_block + "\r\n192.168.1.1 router # mine\r\n",
        "10.0.0.5 nas.local\n127.0.0.1 dev.test\n",
        "\xEF\xBB\xBF# caf\xE9 \xFF\xFE\r10.1.1.1 mac.style\r",
        "",
        "a\n" + old_block + "\nb\n" + old_block + "\nc",
    };
}

std::vector<std::string> entry_pool(Mutator& m) {
    return {"example.com",      "WWW.Example.org", "https://Ads.Example.net:8080/path", "www.example.com",
            "192.168.0.1",      "::1",             "localhost",                         "a..b.com.",
            "x.com\r\n127.0.0.1 evil.example",     START,                               END,
            "casino " + END,    m.hostile_text(),  m.utf8_text()};
}

// The text outside the blocks: the stretches from a start marker to the nearest end
// marker after it are left out.
std::vector<std::string> outside_blocks(const std::string& text) {
    std::vector<std::string> pieces;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t start = text.find(START, pos);
        if (start == std::string::npos) break;
        const std::size_t end = text.find(END, start + START.size());
        if (end == std::string::npos) break;
        pieces.push_back(text.substr(pos, start - pos));
        pos = end + END.size();
    }
    pieces.push_back(text.substr(pos));
    return pieces;
}

std::string trim_line_feeds(const std::string& text) {
    const std::size_t first = text.find_first_not_of('\n');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of('\n') - first + 1);
}

// `kept` holds every piece of the user's text in order, each byte for byte, with only
// line feeds between them (at least one, so that no two lines are joined) and around them.
void expect_pieces_kept(const std::vector<std::string>& pieces, const std::string& kept) {
    std::size_t at = 0;
    bool first = true;
    for (const std::string& raw : pieces) {
        const std::string piece = trim_line_feeds(raw);
        if (piece.empty()) continue;
        const std::size_t from = at;
        while (at < kept.size() && kept[at] == '\n') ++at;
        ASSERT_TRUE(first || at > from) << "two pieces of the user's text were joined into one line";
        ASSERT_EQ(kept.compare(at, piece.size(), piece), 0)
            << "the user's text changed; expected next:\n" << piece << "\nfound:\n" << kept.substr(at, piece.size());
        at += piece.size();
        first = false;
    }
    EXPECT_EQ(kept.find_first_not_of('\n', at), std::string::npos) << "text was added: " << kept.substr(at);
}

// A name as it may stand in a line of our block: 1 to 253 characters, at least two
// parts between dots, each non-empty part 1 to 63 lower-case letters, digits and
// hyphens that starts and ends with a letter or digit, and no IPv4 address.
bool valid_block_name(const std::string& name) {
    if (name.empty() || name.size() > 253) return false;
    std::vector<std::string> parts(1);
    for (const char c : name) {
        if (c == '.') {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    if (parts.size() < 2) return false;
    const auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    bool all_numbers = parts.size() == 4;
    for (const std::string& part : parts) {
        if (part.empty()) continue;
        if (part.size() > 63 || !alnum(part.front()) || !alnum(part.back())) return false;
        for (const char c : part)
            if (!alnum(c) && c != '-') return false;
        all_numbers = all_numbers && part.size() <= 3 && part.find_first_not_of("0123456789") == std::string::npos &&
                      std::stoi(part) <= 255;
    }
    return !all_numbers;
}

// The names some entries of the pool must block, and entries that never block anything.
const std::map<std::string, std::vector<std::string>> NAMES_OF_ENTRY = {
    {"example.com", {"example.com", "www.example.com"}},
    {"WWW.Example.org", {"www.example.org", "example.org"}},
    {"https://Ads.Example.net:8080/path", {"ads.example.net", "www.ads.example.net"}},
    {"www.example.com", {"www.example.com", "example.com"}},
};
const std::set<std::string> ENTRIES_BLOCKING_NOTHING = {"192.168.0.1", "::1", "localhost"};

// The lines of the block at the end of `lf`, from its start marker to its end marker;
// checked line by line: a marker, a comment, or the loopback address, two blanks and a
// valid name.
void expect_block_lines_well_formed(const std::string& block, std::set<std::string>& names) {
    std::size_t pos = 0;
    while (pos < block.size()) {
        const std::size_t end = block.find('\n', pos);
        const std::string line = block.substr(pos, end - pos);
        pos = end == std::string::npos ? block.size() : end + 1;
        if (line == START || line == END || line.starts_with("# ")) continue;
        const std::string prefix = "127.0.0.1  ";
        if (line.starts_with(prefix) && valid_block_name(line.substr(prefix.size()))) {
            EXPECT_TRUE(names.insert(line.substr(prefix.size())).second) << "written twice: " << line;
            continue;
        }
        ADD_FAILURE() << "a line of the block that is none of its kinds: " << line;
    }
}

std::string read(const fs::path& path) { return files::read_all(path.string()).value_or("<missing>"); }
void write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class HostsFuzz : public ::testing::Test {
protected:
    void SetUp() override {
        // A folder of this process's own: a soak run and a regular run may overlap.
        root_ = fs::temp_directory_path() / ("varto_hosts_fuzz_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    UrlBlocker blocker(const fs::path& hosts) {
        return UrlBlocker(runner_, files_, HostsLocations{hosts.string(), "C:\\Windows\\System32\\ipconfig.exe"});
    }

    fs::path root_;
    testing::FakeProcessRunner runner_;
    files::NativeFileSystem files_;
};

TEST_F(HostsFuzz, BytesOutsideTheBlockSurviveEveryRewriteAndTheRewriteIsStable) {
    const std::uint64_t seed = fuzz::run_seed();
    const int cases = fuzz::case_count(300);
    const auto real = real_hosts_files();
    const fs::path hosts = root_ / "hosts";
    const fs::path reference = root_ / "reference";
    for (int n = 0; n < cases; ++n) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", case " + std::to_string(n));
        Mutator m(seed, n);
        std::vector<std::string> donors = real;
        donors.push_back("\n" + START + "\n");
        donors.push_back("\n" + END + "\n");
        const std::string original = m.one_in(5) ? m.pick(real) : m.mutate_bytes(m.pick(real), donors);
        const auto pool = entry_pool(m);
        std::vector<std::string> domains, keywords;
        for (std::size_t i = m.below(5); i > 0; --i) domains.push_back(m.pick(pool));
        for (std::size_t i = m.below(4); i > 0; --i) keywords.push_back(m.pick(pool));
        const bool apply = !m.one_in(4);
        write(hosts, original);

        ::testing::internal::CaptureStdout();
        const auto rewrite = [&](const fs::path& file) {
            UrlBlocker b = blocker(file);
            return apply ? b.apply_blocks(domains, keywords) : b.remove_all_blocks();
        };
        const bool written = rewrite(hosts);
        const std::string after = read(hosts);
        const bool again = rewrite(hosts);
        const std::string after_again = read(hosts);
        (void)blocker(hosts).get_current_blocked_domains();
        const bool removed = blocker(hosts).remove_all_blocks();
        const std::string after_removal = read(hosts);
        write(reference, original);
        const bool reference_removed = blocker(reference).remove_all_blocks();
        ::testing::internal::GetCapturedStdout();

        const std::string user_text = UrlBlocker::to_line_feeds(original);
        const auto pieces = outside_blocks(user_text);
        if (!written) {
            // Refused: only a block start left without its end, which a block added
            // after it would later close, swallowing the lines between.
            EXPECT_EQ(after, original) << "a refused rewrite changed the file";
            std::string outside;
            for (const auto& piece : pieces) outside += piece;
            EXPECT_NE(outside.find(START), std::string::npos) << "a rewrite was refused without cause";
            EXPECT_TRUE(apply);
            continue;
        }
        EXPECT_TRUE(again);
        // CR LF throughout.
        for (std::size_t i = 0; i < after.size(); ++i) {
            if (after[i] == '\r') {
                ASSERT_TRUE(i + 1 < after.size() && after[i + 1] == '\n') << "lone CR at " << i;
            }
            if (after[i] == '\n') {
                ASSERT_TRUE(i > 0 && after[i - 1] == '\r') << "lone LF at " << i;
            }
        }
        std::string lf = UrlBlocker::to_line_feeds(after);
        // Removing adds no block, and a block added after a start marker of the user's
        // own would have been refused: otherwise a start marker found now opens ours.
        const bool user_start = std::any_of(pieces.begin(), pieces.end(),
                                            [](const std::string& piece) { return piece.find(START) != std::string::npos; });
        const std::size_t block_at = apply && !user_start ? lf.find(START) : std::string::npos;
        std::set<std::string> names;
        if (block_at != std::string::npos) {
            EXPECT_FALSE(domains.empty()) << "a block without a domain to block";
            ASSERT_TRUE(lf.ends_with("\n" + END + "\n")) << "the block is not at the end:\n" << lf;
            ASSERT_TRUE(block_at == 0 || (block_at >= 2 && lf.compare(block_at - 2, 2, "\n\n") == 0))
                << "no blank line before the block:\n" << lf;
            expect_block_lines_well_formed(lf.substr(block_at, lf.size() - 1 - block_at), names);
            lf.erase(block_at >= 2 ? block_at - 2 : 0);
        } else {
            EXPECT_TRUE(lf.ends_with("\n") && !lf.ends_with("\n\n")) << "not one line end at the end";
        }
        for (const std::string& entry : domains) {
            EXPECT_FALSE(apply && NAMES_OF_ENTRY.contains(entry) && block_at == std::string::npos)
                << entry << " blocked nothing";
            if (apply && NAMES_OF_ENTRY.contains(entry)) {
                for (const std::string& name : NAMES_OF_ENTRY.at(entry)) EXPECT_TRUE(names.contains(name)) << name;
            }
        }
        for (const std::string& entry : ENTRIES_BLOCKING_NOTHING) EXPECT_FALSE(names.contains(entry)) << entry;
        expect_pieces_kept(pieces, lf);
        EXPECT_EQ(after_again, after) << "a second rewrite with the same lists changed the file";
        EXPECT_TRUE(removed && reference_removed);
        EXPECT_EQ(after_removal, read(reference)) << "removing the block afterwards lost or kept more than on the original";
    }
}

}  // namespace
}  // namespace varto
