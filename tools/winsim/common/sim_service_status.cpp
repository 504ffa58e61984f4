#include "common/sim_service_status.h"

#include "common/services.h"
#include "common/state.h"

namespace winsim {

std::optional<bool> SimServiceStatus::is_running(const std::string& service_name) {
    std::optional<bool> running;
    std::string error;
    const bool read = update_state(
        [&](Json& state) {
            if (const auto key = find_service(state, service_name)) running = winsim::is_running(state, *key);
            return false;
        },
        error);
    if (!read) return std::nullopt;
    return running;
}

}  // namespace winsim
