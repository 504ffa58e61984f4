#include "common/services.h"

#include "common/text.h"

namespace winsim {

std::optional<std::string> find_service(const Json& state, const std::string& name) {
    for (const auto& [key, value] : state["services"].items()) {
        if (iequals(key, name)) return key;
    }
    return std::nullopt;
}

bool is_running(const Json& state, const std::string& key) {
    return state["services"].value(key, std::string()) == "running";
}

bool is_disabled(const Json& state, const std::string& key) {
    return state["start_types"].value(key, std::string()) == "disabled";
}

void set_running(Json& state, const std::string& key, bool running) {
    state["services"][key] = running ? "running" : "stopped";
}

std::string display_name(const std::string& key) {
    if (iequals(key, "MpsSvc")) return "Windows Defender Firewall";
    return key;
}

}  // namespace winsim
