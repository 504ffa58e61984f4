// ProcessHandle for tests: a process described by public fields, shared between the
// test and every handle on it, so the test can let it end or read what was done to it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/process_handle.h"

namespace varto::testing {

struct FakeProcess {
    std::uint32_t pid = 0;
    std::optional<std::uint64_t> started;
    std::string path;
    bool elevated = true;
    // Set once it has ended. A wait without a limit on a running one ends it with `ends_with`.
    std::optional<std::uint32_t> exit_code;
    std::uint32_t ends_with = 0;
    int waits = 0;
    // Decides whether terminate() is accepted; by default a running process is.
    std::function<bool()> may_terminate;
};

class FakeProcessHandle : public ProcessHandle {
public:
    explicit FakeProcessHandle(std::shared_ptr<FakeProcess> process) : process_(std::move(process)) {}
    std::uint32_t id() const override { return process_->pid; }
    std::optional<std::uint64_t> creation_time() override { return process_->started; }
    std::string image_path() override { return process_->path; }
    bool elevated() override { return process_->elevated; }
    std::optional<std::uint32_t> wait_for_exit(std::optional<std::chrono::milliseconds> limit) override;
    bool terminate(std::uint32_t exit_code) override;

private:
    std::shared_ptr<FakeProcess> process_;
};

}  // namespace varto::testing
