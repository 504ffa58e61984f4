// Cost of the firewall watcher: one comparison of the stored firewall with 1,000 rules
// of ours (goal: under 5 ms CPU), and its wake-ups while nothing changes for a minute
// (goal: none; counted on the store the watcher sleeps on).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/defense/clock.h"
#include "core/firewall/firewall_comparison.h"
#include "core/firewall/firewall_watcher.h"
#include "fakes/fake_firewall_store.h"

namespace {

constexpr int OUR_RULES = 1000;
constexpr int FOREIGN_RULES = 200;

std::string program(int i) { return "C:\\Program Files\\Vendor " + std::to_string(i) + "\\App" + std::to_string(i) + ".exe"; }

varto::FirewallExpectation thousand_rules() {
    varto::FirewallExpectation expected;
    for (int i = 0; i < OUR_RULES; ++i) {
        const bool block = i % 3 == 0;
        expected.rules.push_back({"PelmorFirewall_Rule_" + std::to_string(i), varto::RuleDirection::Outbound,
                                  block ? varto::RuleAction::Block : varto::RuleAction::Allow, program(i), "add"});
    }
    expected.profiles = varto::ProfileSettings{true, true, true};
    return expected;
}

varto::FirewallStoreContents stored_as_expected() {
    varto::FirewallStoreContents contents;
    for (int i = 0; i < OUR_RULES; ++i) {
        contents.rule_texts.push_back(std::string("v2.30|Action=") + (i % 3 == 0 ? "Block" : "Allow") +
                                      "|Active=TRUE|Dir=Out|Profile=Public|App=" + program(i) +
                                      "|Name=PelmorFirewall_Rule_" + std::to_string(i) + "|");
    }
    // Windows' own rules and other programs' rules sit beside ours.
    for (int i = 0; i < FOREIGN_RULES; ++i) {
        contents.rule_texts.push_back("v2.30|Action=Allow|Active=TRUE|Dir=In|Protocol=6|LPort=" + std::to_string(1000 + i) +
                                      "|App=%SystemRoot%\\system32\\svchost.exe|Name=@FirewallAPI.dll,-" +
                                      std::to_string(i) + "|");
    }
    for (auto& profile : contents.profiles) profile = {1u, 1u, 1u};
    return contents;
}

void BM_CompareThousandRules(benchmark::State& state) {
    const varto::FirewallExpectation expected = thousand_rules();
    const varto::FirewallStoreContents contents = stored_as_expected();
    std::size_t findings = 0;
    for (auto _ : state) {
        const auto found = varto::compare_firewall(expected, varto::read_stored_firewall(contents));
        findings += found.size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["findings"] = static_cast<double>(findings);
}
BENCHMARK(BM_CompareThousandRules)->Unit(benchmark::kMillisecond);

class QuietFirewall : public varto::WatchedFirewall {
public:
    varto::FirewallExpectation expectation() override { return {}; }
    varto::OwnChangeStamp own_change_stamp() override { return {}; }
    bool restore(const varto::Finding&, std::uint64_t) override { return true; }
};

// The watcher started and left alone for a minute: every return of the store's wait is
// a wake-up of the watcher's thread.
void BM_IdleWakeUpsPerQuietMinute(benchmark::State& state) {
    for (auto _ : state) {
        varto::testing::FakeFirewallStore store;
        QuietFirewall firewall;
        varto::SystemClock clock;
        varto::FirewallWatcher watcher(store, firewall, clock, {});
        watcher.start();
        std::this_thread::sleep_for(std::chrono::minutes(1));
        const int reads = store.reads();
        const int wake_ups = store.wake_ups();
        watcher.stop();
        state.counters["wake_ups"] = wake_ups;
        state.counters["reads"] = reads;
    }
}
BENCHMARK(BM_IdleWakeUpsPerQuietMinute)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
