// How the encoded-command rule reads a running process's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/process_table.h"

namespace varto {

class ProcessCommandLines {
public:
    virtual ~ProcessCommandLines() = default;
    // The command line as the process was given it; nullopt when the process cannot
    // be opened or its command line read.
    virtual std::optional<std::string> command_line(std::uint32_t pid) = 0;
};

// Through the shared process table.
class ProcessTableCommandLines final : public ProcessCommandLines {
public:
    explicit ProcessTableCommandLines(ProcessTable& table) : table_(table) {}
    std::optional<std::string> command_line(std::uint32_t pid) override {
        auto info = table_.info(pid, ProcessFields::WithCommandLine);
        if (!info) return std::nullopt;
        return std::move(info->command_line);
    }

private:
    ProcessTable& table_;
};

}  // namespace varto
