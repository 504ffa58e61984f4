// Rules for one program at a time, the developer tools that are always allowed, and
// the return to Windows' standard policy.
#include <algorithm>
#include <exception>
#include <set>
#include <functional>
#include <unordered_set>

#include "core/firewall/firewall_manager.h"
#include "platform/diagnostics.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace varto {
namespace {

bool ends_with_exe(std::string_view name) {
    return name.size() >= 4 && ascii_lower(name.substr(name.size() - 4)) == ".exe";
}

// These folders belong to the user, who can fill them with anything: links back into
// the tree, endless nesting, millions of entries. The walk never follows a junction or
// symbolic link, and stops at a depth and an entry count no real tool install reaches.
constexpr int DEV_TREE_MAX_DEPTH = 8;
constexpr std::size_t DEV_TREE_MAX_ENTRIES = 10'000;

void add_executables_below(files::FileSystem& files, const std::string& root,
                           const std::function<void(const std::string&)>& add) {
    std::size_t entries_seen = 0;
    // `depth` of a folder's entries: 1 for those of the root itself.
    std::function<void(const std::string&, int)> walk = [&](const std::string& folder, int depth) {
        const auto entries = files.list_dir(folder);
        if (!entries) return;
        for (const auto& entry : *entries) {
            if (++entries_seen > DEV_TREE_MAX_ENTRIES) return;
            const std::string path = winpath::join(folder, entry);
            if (files.is_link(path)) continue;
            if (files.is_directory(path)) {
                if (depth < DEV_TREE_MAX_DEPTH) walk(path, depth + 1);
            } else if (ends_with_exe(entry)) {
                add(path);
            }
        }
    };
    walk(root, 1);
}

}  // namespace

std::vector<std::string> FirewallManager::get_dev_essential_paths() {
    std::vector<std::string> paths;
    std::unordered_set<std::string> seen;  // lower-cased: one entry per file whatever its letter case
    const auto add = [&](const std::string& path) {
        if (seen.insert(winpath::lower(path)).second) paths.push_back(path);
    };

    const std::string own = system_.own_exe_path();
    if (!own.empty() && files_.exists(own)) add(own);

    // Every root as the system reports it, never from the environment: these folders
    // decide which running programs get an allow rule.
    std::vector<std::string> roots;
    const auto folder = [&](KnownFolder which) { return system_.known_folder(which); };
    for (const std::string& value : {folder(KnownFolder::LocalAppData), folder(KnownFolder::ProgramFiles),
                                     folder(KnownFolder::ProgramFilesX86), system_root(),
                                     folder(KnownFolder::Profile)}) {
        if (!value.empty()) roots.push_back(winpath::lower(value));
    }

    const std::string user_profile = folder(KnownFolder::Profile);
    if (!user_profile.empty()) {
        const std::string local_app_data = folder(KnownFolder::LocalAppData);
        for (const std::string& folder :
             {winpath::join(user_profile, ".gemini"), winpath::join(local_app_data, "Programs\\antigravity"),
              winpath::join(local_app_data, "Programs\\Antigravity IDE")}) {
            if (files_.is_directory(folder) && !files_.is_link(folder)) add_executables_below(files_, folder, add);
        }
    }

    if (const auto processes = process_table_.list(ProcessFields::NameAndPath)) {
        for (const auto& process : *processes) {
            if (process.path.empty()) continue;
            const std::string name = winpath::lower(process.name);
            bool dev_tool = false;
            for (const auto candidate : DEV_ESSENTIAL_NAMES) dev_tool = dev_tool || name == candidate;
            if (!dev_tool) continue;
            const std::string lower_path = winpath::lower(process.path);
            bool trusted = false;
            for (const auto& root : roots) trusted = trusted || lower_path.rfind(root, 0) == 0;
            if (trusted && files_.exists(process.path)) add(process.path);
        }
    }
    return paths;
}

bool FirewallManager::set_app_rule(const std::string& executable_path, bool allow,
                                   const std::optional<std::string>& target_mode, DecisionKeeping keeping) {
    const OwnChange mark(*this);
    try {
        if (executable_path.empty() || !files_.exists(executable_path) || files_.is_directory(executable_path)) {
            return false;
        }
        if (!safe_in_quotes(executable_path)) {
            diagnostics::line() << "[ERROR] set_app_rule: the program path holds a double quote, a line break or a NUL character";
            return false;
        }
        // In turn with the mode applications: a mode's clean-up, or an allow-all sweep
        // still running, would otherwise delete the rule made here a moment later.
        std::lock_guard mode_lock(_lock);
        wait_for_sweep();
        const RuleAction action = allow ? RuleAction::Allow : RuleAction::Block;
        const RuleAction opposite = allow ? RuleAction::Block : RuleAction::Allow;
        const std::string name = program_rule_name(executable_path, action);
        const std::string opposite_name = program_rule_name(executable_path, opposite);
        const std::string in_suffix(INBOUND_SUFFIX);

        // Rules that may not exist are deleted one process each (a missing one fails
        // its own delete and nothing else); the adds, which must all work, go in one
        // batch whose result is the result.
        std::vector<std::string> deletes{opposite_name, opposite_name + in_suffix};
        std::set<std::string> dropped{opposite_name};
        for (const RuleAction legacy_action : {RuleAction::Allow, RuleAction::Block}) {
            const std::string legacy = legacy_program_rule_name(executable_path, legacy_action);
            deletes.push_back(legacy);
            deletes.push_back(legacy + in_suffix);
            dropped.insert(legacy);
        }
        if (action == RuleAction::Allow) deletes.push_back(name + in_suffix);
        std::vector<std::string> adds{add_outbound_program_rule_command(name, action, executable_path)};
        if (action == RuleAction::Block) adds.push_back(add_inbound_block_rule_command(name, executable_path));

        bool com_done = false;
        std::set<std::string> gone;
        if (wfp_->is_available()) {
            for (const auto& old : {opposite_name, opposite_name + in_suffix, name, name + in_suffix}) {
                if (wfp_->remove_rule(old) && old == opposite_name) gone.insert(old);
            }
            const RuleVerdict verdict = allow ? RuleVerdict::Allow : RuleVerdict::Block;
            com_done = wfp_->add_app_rule(name, executable_path, verdict, RuleDirection::Outbound);
            if (action == RuleAction::Block) {
                com_done = wfp_->add_app_rule(name + in_suffix, executable_path, RuleVerdict::Block,
                                              RuleDirection::Inbound) &&
                           com_done;
            }
        }
        bool result = com_done;
        if (!com_done) {
            for (const auto& deleted : delete_each(deletes)) {
                if (dropped.count(deleted) != 0) gone.insert(deleted);
            }
            result = run_netsh_batch(adds);
        }
        // The registry forgets only the rules whose own delete worked.
        forget_names(gone);
        if (result) {
            register_names({name});
            std::vector<ExpectedRule> expected{
                {name, RuleDirection::Outbound, action, executable_path, adds.front()}};
            if (action == RuleAction::Block) {
                expected.push_back({name + in_suffix, RuleDirection::Inbound, action, executable_path, adds.back()});
            }
            expect_rules(expected);
        }

        const std::string mode = target_mode && !target_mode->empty() ? *target_mode : config.get_mode();
        std::vector<const char*> keys;
        if (mode == "strict") {
            keys = {"strict_mode_rules"};
        } else if (mode == "windows") {
            keys = {"windows_mode_rules"};
        } else if (mode == "user" || mode == "preset") {
            keys = {"preset_rules", "user_mode_rules"};
        } else if (mode == "all") {
            keys = {"strict_mode_rules", "windows_mode_rules", "preset_rules", "user_mode_rules"};
        }
        if (!keys.empty() && keeping == DecisionKeeping::Stored) {
            const std::string text(action_text(action));
            config.modify([&](ConfigMap& data) {
                for (const char* key : keys) {
                    if (!data.contains(key) || !data[key].is_object()) data[key] = ConfigMap::object();
                    data[key][executable_path] = text;
                }
            });
        }
        return result;
    } catch (const std::exception& e) {
        diagnostics::line() << "[ERROR] set_app_rule: " << e.what();
        return false;
    }
}

bool FirewallManager::delete_app_rule(const std::string& executable_path, const std::optional<std::string>& mode) {
    const OwnChange mark(*this);
    try {
        if (executable_path.empty() || !safe_in_quotes(executable_path)) return false;
        const std::string in_suffix(INBOUND_SUFFIX);
        std::vector<std::string> deletes;
        std::set<std::string> names;
        std::set<std::string> gone;
        for (const std::string& tag : {path_tag(executable_path), legacy_path_tag(executable_path)}) {
            for (const RuleAction action : {RuleAction::Allow, RuleAction::Block}) {
                const std::string name = program_rule_name_with_tag(executable_path, action, tag);
                deletes.push_back(name);
                deletes.push_back(name + in_suffix);
                names.insert(name);
                if (wfp_->is_available()) {
                    if (wfp_->remove_rule(name)) gone.insert(name);
                    (void)wfp_->remove_rule(name + in_suffix);
                }
            }
        }
        const std::set<std::string> deleted = delete_each(deletes);
        for (const auto& name : names) {
            if (deleted.count(name) != 0) gone.insert(name);
        }
        forget_names(gone);
        // The user took the program's rules away: none of them is to be restored, also
        // one whose delete failed.
        forget_expected(names);
        if (mode && !mode->empty()) (void)config.delete_rule(*mode, executable_path);
        // Done when some rule of the program went and the registry names none of its
        // rules any more.
        const std::set<std::string> left = active_created_rules();
        const bool none_left = std::none_of(names.begin(), names.end(),
                                            [&](const std::string& name) { return left.count(name) != 0; });
        return (!deleted.empty() || !gone.empty()) && none_left;
    } catch (...) {
        return false;
    }
}

bool FirewallManager::reset_to_windows_default() {
    const OwnChange mark(*this);
    drop_expectation();
    try {
        // Deleting rules that are already gone fails harmlessly, so only the default
        // policy decides whether Windows' defaults are back.
        (void)clear_pelmor_rules(false);
        return run_netsh("set allprofiles firewallpolicy blockinbound,allowoutbound");
    } catch (const std::exception& e) {
        diagnostics::line() << "[ERROR] reset: " << e.what();
        return false;
    }
}

}  // namespace varto
