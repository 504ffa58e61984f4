// FirewallPolicy over the COM objects "HNetCfg.FwPolicy2" and "HNetCfg.FWRule".
//
// All COM work happens on one private thread, started by the first open() and
// initialised for the multithreaded apartment; it creates the policy object, reads
// its Rules collection and then runs the operations handed to it one at a time. A
// caller on any thread, in any apartment or none, blocks until its operation is done.
// This keeps every interface pointer on the thread that made it (no marshalling),
// serialises the calls, and never asks a caller's thread to initialise COM. The
// thread ends, releasing the objects, once it has had no work for a while (the next
// operation starts it again) and when this object is destroyed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/firewall_com.h"

namespace varto {

class Win32FirewallPolicy final : public FirewallPolicy {
public:
    // Firewall changes come in bursts (a mode, a prompt's answer); between them a
    // thread kept waiting would cost its memory for nothing.
    static constexpr std::chrono::milliseconds IDLE_END{10000};

    explicit Win32FirewallPolicy(std::chrono::milliseconds idle_end = IDLE_END) : idle_end_(idle_end) {}
    ~Win32FirewallPolicy() override;
    Win32FirewallPolicy(const Win32FirewallPolicy&) = delete;
    Win32FirewallPolicy& operator=(const Win32FirewallPolicy&) = delete;

    bool open() override;
    PolicyResult set_default_inbound_action(long profile_type, long action) override;
    PolicyResult set_default_outbound_action(long profile_type, long action) override;
    PolicyResult add_rule(const std::vector<RuleSetting>& settings) override;
    PolicyResult remove_rule(const std::string& name) override;
    RuleNames rule_names() override;

    // Whether the COM thread runs now.
    bool com_thread_running();

    struct ComObjects;  // the policy and its rule collection, owned by the COM thread

private:
    // Runs `work` on the COM thread and waits for it; false when the thread does not
    // run (never opened, or opening failed).
    bool run_on_com_thread(const std::function<void(ComObjects&)>& work);
    // Starts the COM thread; the caller holds `mutex_`. True once the thread has made
    // the policy objects and waits for work.
    bool start_com_thread_locked();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void(ComObjects&)>> queue_;
    bool stopping_ = false;
    const std::chrono::milliseconds idle_end_;
    std::optional<bool> opened_;  // the answer of the first open()
    bool running_ = false;        // the COM thread waits for work or runs it
    std::thread thread_;
};

}  // namespace varto
