#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "config_test_support.h"

namespace varto::testing {
namespace {

using ConfigConcurrency = ConfigTestBase;

// Writers change two keys together and save; readers must never see them apart,
// neither in a copy nor in the file (a torn copy or a torn save would show).
TEST_F(ConfigConcurrency, ReadersSeeWholeChangesAndSavesNeverTear) {
    write_key_file();
    construct();
    constexpr int WRITERS = 3;
    constexpr int ROUNDS = 40;
    std::atomic<int> writers_left{WRITERS};
    std::atomic<int> torn_copies{0}, torn_files{0}, failed_saves{0}, reads{0};

    std::vector<std::thread> threads;
    for (int w = 0; w < WRITERS; ++w) {
        threads.emplace_back([&, w] {
            for (int n = 0; n < ROUNDS; ++n) {
                const std::string path = "C:\\w" + std::to_string(w) + "\\" + std::to_string(n) + ".exe";
                const bool saved = n % 3 == 0 ? store_->update_rule_action("strict", path, "allow")
                                              : store_->modify([&](ConfigMap& d) {
                                                    d["strict_mode_rules"][path] = "allow";
                                                });
                if (!store_->modify([&](ConfigMap& d) {
                        const int v = w * 1000 + n;
                        d["pair_a"] = v;
                        d["pair_b"] = v;
                    }) ||
                    !saved) {
                    ++failed_saves;
                }
                if (n % 10 == 0) store_->set_mode(n % 20 == 0 ? "strict" : "user");
            }
            --writers_left;
        });
    }
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&] {
            while (writers_left > 0) {
                const ConfigMap copy = store_->snapshot();
                if (copy.value("pair_a", -1) != copy.value("pair_b", -1)) ++torn_copies;
                (void)store_->get_all_user_decisions();
                (void)store_->get_mode();
                ++reads;
            }
        });
    }
    threads.emplace_back([&] {
        while (writers_left > 0) {
            const auto text = files::read_all(config_path().string());
            try {
                const ConfigMap top = ConfigMap::parse(text.value_or(""));
                const ConfigMap& payload = top.at("payload");
                if (top.at("signature") != hmac_hex(TEST_KEY, config_json::canonical_text(payload)) ||
                    payload.value("pair_a", -1) != payload.value("pair_b", -1)) {
                    ++torn_files;
                }
            } catch (const std::exception&) {
                ++torn_files;
            }
        }
    });
    for (auto& t : threads) t.join();

    EXPECT_EQ(torn_copies.load(), 0);
    EXPECT_EQ(torn_files.load(), 0);
    EXPECT_EQ(failed_saves.load(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(store_->snapshot()["strict_mode_rules"].size(), static_cast<std::size_t>(WRITERS * ROUNDS));
    EXPECT_EQ(file_payload(), store_->snapshot());
    EXPECT_FALSE(fs::exists(dir() / "firewall_config.tmp_cfg"));
}

}  // namespace
}  // namespace varto::testing
