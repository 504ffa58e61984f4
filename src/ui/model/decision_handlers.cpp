/*
 * Carries out the user's answer to a connection prompt: check the path, store the answer in the
 * configuration if it is to be remembered, then have the firewall follow it. Windows and strict
 * mode share `handle_mode_decision`, while a remembered answer in user mode updates further maps
 * and the checklist. Firewall and window work goes through `hooks_`, where an unset hook is
 * skipped.
 */
#include "ui/model/decision_handlers.h"

#include <utility>

#include "core/firewall/rule_names.h"
#include "platform/winpath.h"
#include "ui/model/shell_model.h"

namespace varto::ui {
namespace {

constexpr const char* ALLOW_TEXT = "allow";
constexpr const char* BLOCK_TEXT = "block";

// The map under `key`, made an empty one when it is missing or is not a map.
ConfigMap& map_at(ConfigMap& data, std::string_view key) {
    // The reference leads into `data`, so it is for use inside the `modify` callback only.
    ConfigMap& map = data[std::string(key)];
    if (!map.is_object()) map = ConfigMap::object();
    return map;
}

}  // namespace

std::optional<std::string> unstorable_path_reason(std::string_view path) {
    // An empty path gives no reason here; `accepts` refuses it without a warning.
    if (path.empty() || safe_in_quotes(path)) return std::nullopt;
    return "Your answer was not saved: the program's path contains a double quote or a line break, so no firewall "
           "rule can name it.\n\n" +
           std::string(path);
}

DecisionHandlers::DecisionHandlers(ConfigManager& config, DecisionHooks hooks)
    : config_(config), hooks_(std::move(hooks)) {}

// Must pass before anything is stored or enforced, so a refused path leaves neither a
// configuration entry nor a rule.
bool DecisionHandlers::accepts(const std::string& path) {
    if (path.empty()) return false;
    if (const auto reason = unstorable_path_reason(path)) {
        if (hooks_.show_warning) hooks_.show_warning(*reason);
        return false;
    }
    return true;
}

void DecisionHandlers::enforce(const std::string& path, bool allow, const std::string& target_mode,
                               AnswerKeeping keeping) {
    const auto& set_rule = keeping == AnswerKeeping::Remember ? hooks_.set_app_rule : hooks_.set_session_rule;
    // A missing hook counts as taken, so no warning appears when there is nothing to set the rule.
    const bool taken = !set_rule || set_rule(path, allow, target_mode);
    // A block also cuts the program's connections, even when the rule was refused.
    if (!allow && hooks_.sever_app_by_path) hooks_.sever_app_by_path(path);
    // The answer is stored; the user must know that the firewall does not follow it.
    if (!taken && hooks_.show_warning) hooks_.show_warning(rule_refused_text(path));
    const bool rules_shown = hooks_.active_nav && hooks_.active_nav() == VIEW_PROGRAM_CONTROL_RULES;
    if (rules_shown && hooks_.render_rules_table && hooks_.schedule) hooks_.schedule(hooks_.render_rules_table);
}

void DecisionHandlers::handle_mode_decision(std::string_view map_key, const std::string& target_mode,
                                            const std::string& path, bool allow, AnswerKeeping keeping) {
    if (!accepts(path)) return;
    // An answer for this run only skips the configuration but is still enforced below, through the
    // session rule hook.
    if (keeping == AnswerKeeping::Remember)
        config_.modify([&](ConfigMap& data) { map_at(data, map_key)[path] = allow ? ALLOW_TEXT : BLOCK_TEXT; });
    enforce(path, allow, target_mode, keeping);
}

void DecisionHandlers::_handle_windows_mode_decision(const std::string& path, bool allow, AnswerKeeping keeping) {
    handle_mode_decision(WINDOWS_MODE_RULES_KEY, "windows", path, allow, keeping);
}

void DecisionHandlers::_handle_strict_decision(const std::string& path, bool allow, AnswerKeeping keeping) {
    handle_mode_decision(STRICT_MODE_RULES_KEY, "strict", path, allow, keeping);
}

void DecisionHandlers::_handle_user_mode_decision(const std::string& path, bool allow, AnswerKeeping keeping) {
    if (keeping == AnswerKeeping::ThisRunOnly) {
        // With this keeping the shared path stores nothing, so the maps and the checklist stay as
        // they were.
        handle_mode_decision(USER_MODE_RULES_KEY, "user", path, allow, keeping);
        return;
    }
    if (!accepts(path)) return;
    const std::string name = winpath::file_name(path);
    config_.modify([&](ConfigMap& data) {
        // Entries in this map are keyed by file name and carry the full path inside; the two rule
        // maps below are keyed by the full path.
        map_at(data, USER_MODE_ALLOWED_APPS_KEY)[name] = ConfigMap{{"name", name}, {"path", path}, {"allowed", allow}};
        map_at(data, USER_MODE_RULES_KEY)[path] = allow ? ALLOW_TEXT : BLOCK_TEXT;
        map_at(data, PRESET_RULES_KEY)[path] = allow ? ALLOW_TEXT : BLOCK_TEXT;
    });
    if (hooks_.tick_checklist) hooks_.tick_checklist(path, allow);
    enforce(path, allow, "user", AnswerKeeping::Remember);
}

}  // namespace varto::ui
