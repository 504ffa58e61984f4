#include "core/config/pending_decisions.h"

#include "platform/winpath.h"

namespace varto {
namespace {

const std::string PENDING_KEY(PENDING_DECISIONS_KEY);

ConfigMap& pending_list(ConfigMap& data) {
    ConfigMap& list = data[PENDING_KEY];
    if (!list.is_array()) list = ConfigMap::array();
    return list;
}

std::string text_of(const ConfigMap& item, const char* field) {
    const auto found = item.find(field);
    return found != item.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool same_path(const ConfigMap& item, const std::string& path_lower) {
    return item.is_object() && winpath::lower(text_of(item, "path")) == path_lower;
}

}  // namespace

std::vector<PendingDecision> pending_decisions(const ConfigMap& data) {
    std::vector<PendingDecision> entries;
    const auto list = data.find(PENDING_KEY);
    if (list == data.end() || !list->is_array()) return entries;
    for (const ConfigMap& item : *list) {
        if (!item.is_object() || text_of(item, "path").empty()) continue;
        entries.push_back({text_of(item, "path"), text_of(item, "process"), text_of(item, "signer"),
                           text_of(item, "mode"), text_of(item, "first_seen"), text_of(item, "last_seen")});
    }
    return entries;
}

void add_pending_decision(ConfigMap& data, const PendingDecision& entry) {
    if (entry.path.empty()) return;
    ConfigMap& list = pending_list(data);
    const std::string lowered = winpath::lower(entry.path);
    for (ConfigMap& item : list) {
        if (!same_path(item, lowered)) continue;
        item["last_seen"] = entry.last_seen;
        item["mode"] = entry.mode;
        return;
    }
    list.push_back(ConfigMap{{"path", entry.path},
                             {"process", entry.process},
                             {"signer", entry.signer},
                             {"mode", entry.mode},
                             {"first_seen", entry.first_seen},
                             {"last_seen", entry.last_seen}});
    if (list.size() > PENDING_DECISIONS_CAPACITY)
        list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - PENDING_DECISIONS_CAPACITY));
}

bool remove_pending_decision(ConfigMap& data, std::string_view path) {
    const auto list = data.find(PENDING_KEY);
    if (list == data.end() || !list->is_array() || path.empty()) return false;
    const std::string lowered = winpath::lower(path);
    const std::size_t before = list->size();
    for (auto it = list->begin(); it != list->end();) {
        it = same_path(*it, lowered) ? list->erase(it) : it + 1;
    }
    return list->size() != before;
}

}  // namespace varto
