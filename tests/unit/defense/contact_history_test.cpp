// The fan-out history against the plainest reading of its rule: the newest 40
// contacts, and the distinct addresses among those less than the window old.
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <set>
#include <string>
#include <utility>

#include "core/defense/contact_history.h"

namespace varto::testing {
namespace {

constexpr std::size_t CAPACITY = 40;
constexpr double WINDOW = 12.0;

std::size_t plain_count(std::deque<std::pair<double, std::string>>& contacts, const std::string& address, double now) {
    if (contacts.size() == CAPACITY) contacts.pop_front();
    contacts.emplace_back(now, address);
    std::set<std::string> distinct;
    for (const auto& [time, text] : contacts)
        if (now - time < WINDOW) distinct.insert(text);
    return distinct.size();
}

// Long runs that go round the ring many times, with addresses coming back after
// they left it and times jumping past the window, for a few mixes of addresses.
TEST(ContactHistory, CountsAsThePlainRuleDoes) {
    const struct {
        const char* label;
        int addresses;
        double most_seconds_between;
    } cases[] = {
        {"a few addresses, often", 3, 0.5},
        {"around the fan-out threshold", 10, 1.0},
        {"more addresses than contacts kept", 90, 0.4},
        {"slow, so contacts age out", 12, 6.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::mt19937 random(17);
        std::uniform_int_distribution<int> pick(0, c.addresses - 1);
        std::uniform_real_distribution<double> step(0.0, c.most_seconds_between);
        ContactHistory<CAPACITY> history;
        std::deque<std::pair<double, std::string>> plain;
        double now = 1000.0;
        for (int i = 0; i < 2000; ++i) {
            now += step(random);
            const std::string address = "203.0.113." + std::to_string(pick(random));
            ASSERT_EQ(history.add_and_count(address, now, WINDOW), plain_count(plain, address, now)) << "contact " << i;
            ASSERT_EQ(history.newest_time(), now);
        }
    }
}

}  // namespace
}  // namespace varto::testing
