#include "ui/model/decisions_transfer_flow.h"

#include <utility>

#include "ui/model/decision_handlers.h"
#include "ui/model/site_blocker.h"

namespace varto::ui {

std::vector<std::string> decision_keys() {
    std::vector<std::string> keys;
    for (const transfer::DecisionMapName& name : transfer::DECISION_MAPS) keys.emplace_back(name.config_key);
    keys.emplace_back(transfer::WHITELIST_KEY);
    return keys;
}

std::vector<std::string> site_keys() {
    return {std::string(transfer::DOMAINS_KEY), std::string(transfer::KEYWORDS_KEY)};
}

Reach reach_of(const ConfigMap& keys) {
    Reach reach;
    for (const std::string& key : decision_keys()) reach.decisions = reach.decisions || keys.contains(key);
    for (const std::string& key : site_keys()) reach.sites = reach.sites || keys.contains(key);
    return reach;
}

std::string undo_question(std::string_view label) {
    return "Undo the last bulk change (" + std::string(label) + ")? The decisions and sites it changed are put back.";
}

std::string undone_text(std::string_view label) { return "Undone: " + std::string(label) + "."; }

DecisionsTransferFlow::DecisionsTransferFlow(ConfigManager& config, UndoJournal& undo, TransferHooks hooks)
    : config_(config), undo_(undo), hooks_(std::move(hooks)) {}

void DecisionsTransferFlow::inform(const std::string& text) const {
    if (hooks_.inform) hooks_.inform(text);
}

void DecisionsTransferFlow::export_decisions() {
    if (!hooks_.choose_export_path || !hooks_.write_file) return;
    const std::optional<std::string> path = hooks_.choose_export_path();
    if (!path || path->empty()) return;
    const std::string text = config_.with_data([](const ConfigMap& data) { return transfer::export_text(data); });
    if (const auto error = hooks_.write_file(*path, text)) return inform(std::string(EXPORT_FAILED_PREFIX) + *error);
    inform("Decisions exported to " + *path + ".");
}

void DecisionsTransferFlow::import_decisions() {
    if (hooks_.require_app_password && !hooks_.require_app_password(std::string(IMPORT_GATE_REASON))) return;
    if (!hooks_.choose_import_path || !hooks_.read_file || !hooks_.ask_import) return;
    const std::optional<std::string> path = hooks_.choose_import_path();
    if (!path || path->empty()) return;
    const transfer::ReadResult read = hooks_.read_file(*path);
    if (!read.file) return inform(read.error.empty() ? std::string(IMPORT_READ_FAILED_TEXT) : read.error);

    const transfer::ImportPreview preview =
        config_.with_data([&](const ConfigMap& data) { return transfer::preview_import(data, *read.file); });
    std::string question = transfer::preview_text(preview);
    if (const std::size_t refused = read.file->refused.size(); refused > 0)
        question += "\n" + std::to_string(refused) + (refused == 1 ? " entry of the file is" : " entries of the file are") +
                    " refused and left out.";
    const ImportChoice choice = hooks_.ask_import(question);
    if (choice == ImportChoice::Cancel) return;
    const transfer::ImportMode mode =
        choice == ImportChoice::Replace ? transfer::ImportMode::Replace : transfer::ImportMode::Merge;

    undo_.keep(IMPORT_UNDO_LABEL, transfer::imported_keys());
    config_.modify([&](ConfigMap& data) { transfer::apply_import(data, *read.file, mode); });
    const bool taken = enforce({true, true});
    if (hooks_.refill) hooks_.refill();
    std::string report = transfer::import_report(preview, mode, read.file->refused);
    if (!taken) report += "\n\n" + std::string(FIREWALL_NOT_IN_STEP_TEXT);
    inform(report);
}

void DecisionsTransferFlow::undo_last_change() {
    if (hooks_.require_app_password && !hooks_.require_app_password(std::string(UNDO_GATE_REASON))) return;
    const std::optional<std::string> label = undo_.last_label();
    if (!label) return inform(std::string(NOTHING_TO_UNDO_TEXT));
    if (hooks_.confirm && !hooks_.confirm(undo_question(*label))) return;
    const std::optional<UndoStep> step = undo_.restore_last();
    if (!step) return inform(std::string(NOTHING_TO_UNDO_TEXT));
    const bool taken = enforce(reach_of(step->kept));
    if (hooks_.refill) hooks_.refill();
    inform(undone_text(step->label) + (taken ? "" : "\n\n" + std::string(FIREWALL_NOT_IN_STEP_TEXT)));
}

bool DecisionsTransferFlow::enforce(Reach reach) {
    // Read on the window thread, before the batch: the mode bar may change the mode while
    // it runs, and then applies the new one itself.
    const std::string mode = hooks_.current_mode ? hooks_.current_mode() : config_.get_mode();
    const ConfigMap data = config_.snapshot();
    const std::vector<std::string> domains = stored_site_list(data, transfer::DOMAINS_KEY);
    const std::vector<std::string> keywords = stored_site_list(data, transfer::KEYWORDS_KEY);
    bool taken = true;
    const auto step = [&] {
        if (reach.decisions) {
            // Rules of decisions that went away must go too: every rule of ours is
            // removed and the mode brings back those of the stored decisions.
            const bool cleared = !hooks_.clear_pelmor_rules || hooks_.clear_pelmor_rules();
            const bool applied = !hooks_.apply_mode_and_wait || hooks_.apply_mode_and_wait(mode);
            taken = cleared && applied;
        }
        if (reach.sites && hooks_.apply_blocks) {
            hooks_.apply_blocks(domains, keywords);
            if (hooks_.flush_dns) hooks_.flush_dns();
        }
    };
    if (hooks_.run_busy) hooks_.run_busy(step);
    else step();
    return taken;
}

}  // namespace varto::ui
