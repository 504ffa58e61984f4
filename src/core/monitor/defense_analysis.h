// The threat analyser as the monitor sees it.
#pragma once

#include "core/defense/tamper_defense.h"
#include "core/monitor/traffic_monitor.h"

namespace varto {

// Forwards each call unchanged, so the monitor depends only on the ThreatAnalysis interface.
class DefenseAnalysis final : public ThreatAnalysis {
public:
    explicit DefenseAnalysis(AdvancedTamperDefense& defense) : defense_(defense) {}
    ThreatReport analyze_event(const SocketEvent& event) override { return defense_.analyze_event(event); }
    void append_blocked_retry(std::uint32_t pid) override { defense_.append_blocked_retry(pid); }
    // Called once per process in a poll, before analyze_socket receives the findings for each
    // socket. On nullopt the monitor uses analyze_event for that process's sockets instead.
    std::optional<ProcessFindings> examine_process(const SocketEvent& event) override {
        return defense_.examine_process(event);
    }
    std::optional<ThreatReport> analyze_socket(const SocketEvent& event, ProcessFindings& findings) override {
        return defense_.analyze_socket(event, findings);
    }

private:
    // Not owned; must outlive this adapter.
    AdvancedTamperDefense& defense_;
};

}  // namespace varto
