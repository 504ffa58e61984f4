// Hosts files mutated from real ones (Windows' own, one with an old block between the
// user's lines, other line-end styles, bytes that are not UTF-8), rewritten with lists
// of domains and keywords that include hostile ones: every byte outside the blocks is
// kept, the file is CR LF throughout, and the rewrite is stable: doing it again, or
// removing the block afterwards, gives what it gives on the original file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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
        const std::string block = UrlBlocker::_build_block(domains, keywords);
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
        const bool with_block = apply && !domains.empty() &&
                                (block.find("\n127.0.0.1  ") != std::string::npos ||
                                 block.find("\n# Keywords active: ") != std::string::npos);
        if (with_block) {
            const std::string tail = "\n\n" + block + "\n";
            ASSERT_TRUE(lf.size() >= tail.size() && lf.compare(lf.size() - tail.size(), tail.size(), tail) == 0)
                << "the new block is not at the end after one blank line:\n" << lf;
            lf.erase(lf.size() - tail.size());
        } else {
            EXPECT_TRUE(lf.ends_with("\n") && !lf.ends_with("\n\n")) << "not one line end at the end";
        }
        expect_pieces_kept(pieces, lf);
        EXPECT_EQ(after_again, after) << "a second rewrite with the same lists changed the file";
        EXPECT_TRUE(removed && reference_removed);
        EXPECT_EQ(after_removal, read(reference)) << "removing the block afterwards lost or kept more than on the original";
    }
}

}  // namespace
}  // namespace varto
