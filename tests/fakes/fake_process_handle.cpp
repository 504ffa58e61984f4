/*
 * Acts on the shared process record without ever blocking.
 */
#include "fakes/fake_process_handle.h"

namespace varto::testing {

std::optional<std::uint32_t> FakeProcessHandle::wait_for_exit(std::optional<std::chrono::milliseconds> limit) {
    ++process_->waits;
    // A wait with a limit leaves a running process running and returns nullopt, as a timeout; an
    // exit code already set is kept.
    if (!process_->exit_code && !limit) process_->exit_code = process_->ends_with;
    return process_->exit_code;
}

bool FakeProcessHandle::terminate(std::uint32_t exit_code) {
    if (process_->exit_code) return false;
    if (process_->may_terminate && !process_->may_terminate()) return false;
    process_->exit_code = exit_code;
    return true;
}

}  // namespace varto::testing
