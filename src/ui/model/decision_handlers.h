// What an answer to a connection prompt does: the decision is stored under its mode's
// map and saved, the program's firewall rule is replaced, a blocked program's
// connections are cut, and the views that show decisions catch up.
//
// Runs on the window thread. The core is reached through plain hooks, each of which
// may be empty (then that step is skipped).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/config/config_manager.h"
#include "ui/model/connection_prompts.h"

namespace varto::ui {

inline constexpr std::string_view STRICT_MODE_RULES_KEY = "strict_mode_rules";
inline constexpr std::string_view WINDOWS_MODE_RULES_KEY = "windows_mode_rules";
inline constexpr std::string_view USER_MODE_RULES_KEY = "user_mode_rules";
inline constexpr std::string_view PRESET_RULES_KEY = "preset_rules";
inline constexpr std::string_view USER_MODE_ALLOWED_APPS_KEY = "user_mode_allowed_apps";

struct DecisionHooks {
    // FirewallManager::set_app_rule(path, allow, target_mode); its result is not used.
    std::function<bool(const std::string& path, bool allow, const std::string& target_mode)> set_app_rule;
    // An answer of this run only: FirewallManager::set_app_rule(path, allow, mode,
    // DecisionKeeping::NotStored) and SessionDecisions::remember(path, allow); true
    // when the rule is in place.
    std::function<bool(const std::string& path, bool allow, const std::string& target_mode)> set_session_rule;
    // TrafficMonitor::sever_app_by_path(path); empty when there is no monitor.
    std::function<void(const std::string& path)> sever_app_by_path;
    // The programs checklist: ticks (or unticks) the first entry whose program is `path`,
    // letter case ignored.
    std::function<void(const std::string& path, bool allow)> tick_checklist;
    // Redraws the rules table.
    std::function<void()> render_rules_table;
    // The view shown now.
    std::function<std::string()> active_nav;
    // Runs a task on the window thread once the answer is handled.
    std::function<void(std::function<void()> task)> schedule;
    // Tells the user why an answer could not be kept.
    std::function<void(const std::string& text)> show_warning;
};

// Why an answer for `path` cannot be kept, or nothing when it can. A firewall rule
// names its program between double quotes, so a path with a double quote or a line
// break can have none, and a decision stored for it would never be enforced.
std::optional<std::string> unstorable_path_reason(std::string_view path);

class DecisionHandlers {
public:
    DecisionHandlers(ConfigManager& config, DecisionHooks hooks);

    // `keeping` ThisRunOnly: the rule is made and a block cuts the program's connections
    // as for a stored answer, but nothing is stored and the checklist is left alone.
    void _handle_windows_mode_decision(const std::string& path, bool allow,
                                       AnswerKeeping keeping = AnswerKeeping::Remember);
    void _handle_strict_decision(const std::string& path, bool allow, AnswerKeeping keeping = AnswerKeeping::Remember);
    void _handle_user_mode_decision(const std::string& path, bool allow,
                                    AnswerKeeping keeping = AnswerKeeping::Remember);

private:
    // Empty path: nothing. Unstorable path: the user is told, nothing stored. Else true.
    bool accepts(const std::string& path);
    void handle_mode_decision(std::string_view map_key, const std::string& target_mode, const std::string& path,
                              bool allow, AnswerKeeping keeping);
    void handle_for_this_run(const std::string& path, bool allow, const std::string& target_mode);
    void enforce(const std::string& path, bool allow, const std::string& target_mode, AnswerKeeping keeping);

    ConfigManager& config_;
    DecisionHooks hooks_;
};

}  // namespace varto::ui
