// "Export Decisions…", "Import Decisions…" and "Undo Last Change" as the dashboard runs
// them: the questions asked, the order of the steps, and how the firewall and the hosts
// file are brought in step with what was stored, through the same core steps as the
// views' own changes (a clear of the program's rules and the current mode applied
// again, as "Clear Rules for Mode" does; the site lists applied as the site blocker
// does). The window supplies the dialogs and the busy-window runner.
//
// Runs on the window thread; the firewall and hosts-file work runs inside `run_busy`.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config_manager.h"
#include "core/config/decisions_transfer.h"
#include "core/config/undo_journal.h"

namespace varto::ui {

inline constexpr std::string_view EXPORT_DECISIONS_TEXT = "Export Decisions\u2026";
inline constexpr std::string_view IMPORT_DECISIONS_TEXT = "Import Decisions\u2026";
inline constexpr std::string_view UNDO_LAST_CHANGE_TEXT = "Undo Last Change";
inline constexpr std::string_view IMPORT_GATE_REASON = "Import Decisions";
inline constexpr std::string_view UNDO_GATE_REASON = "Undo Last Change";
inline constexpr std::string_view IMPORT_UNDO_LABEL = "Import Decisions";
inline constexpr std::string_view DECISIONS_FILE_DEFAULT_NAME = "varto-decisions.json";
inline constexpr std::string_view NOTHING_TO_UNDO_TEXT = "There is no bulk change to undo.";
inline constexpr std::string_view EXPORT_FAILED_PREFIX = "The decisions could not be written: ";
inline constexpr std::string_view IMPORT_READ_FAILED_TEXT = "The file could not be read.";
inline constexpr std::string_view FIREWALL_NOT_IN_STEP_TEXT =
    "\u26A0 The firewall did not take every rule; it may not follow every stored decision yet.";

// The keys each bulk change may change: what is kept before it for an undo.
std::vector<std::string> decision_keys();  // the four decision maps and the whitelist
std::vector<std::string> site_keys();      // the two site lists

enum class ImportChoice { Merge, Replace, Cancel };

// Where the keys named by a step reach beyond the configuration.
struct Reach {
    bool decisions = false;  // the firewall's rules follow them
    bool sites = false;      // the hosts file follows them
};
Reach reach_of(const ConfigMap& kept_or_changed_keys);

struct TransferHooks {
    // The PIN gate; refusing leaves no trace.
    std::function<bool(const std::string& reason)> require_app_password;
    // The save and open dialogs: the chosen path, none when cancelled.
    std::function<std::optional<std::string>()> choose_export_path;
    std::function<std::optional<std::string>()> choose_import_path;
    // Writes the export file; an error text on failure. Reads the import file: its text,
    // or an error text for the user.
    std::function<std::optional<std::string>(const std::string& path, const std::string& text)> write_file;
    std::function<transfer::ReadResult(const std::string& path)> read_file;
    // The preview with Merge / Replace / Cancel.
    std::function<ImportChoice(const std::string& preview)> ask_import;
    // The yes/no question before an undo.
    std::function<bool(const std::string& question)> confirm;
    // Runs `step` beside the window thread, the window busy meanwhile (ViewHost::run_busy).
    std::function<void(const std::function<void()>& step)> run_busy;
    // FirewallManager::clear_pelmor_rules(false) and apply_mode(mode, {}, {}, false).
    std::function<bool()> clear_pelmor_rules;
    std::function<bool(const std::string& mode)> apply_mode_and_wait;
    // UrlBlocker::apply_blocks(domains, keywords) and flush_dns().
    std::function<bool(const std::vector<std::string>& domains, const std::vector<std::string>& keywords)> apply_blocks;
    std::function<void()> flush_dns;
    // The window's current mode.
    std::function<std::string()> current_mode;
    // The views that show decisions and sites catch up.
    std::function<void()> refill;
    std::function<void(const std::string& text)> inform;
};

class DecisionsTransferFlow {
public:
    DecisionsTransferFlow(ConfigManager& config, UndoJournal& undo, TransferHooks hooks);

    void export_decisions();
    void import_decisions();
    void undo_last_change();

private:
    // Brings the firewall and the hosts file in step with the stored keys of `reach`;
    // false when the firewall did not take everything.
    bool enforce(Reach reach);
    void inform(const std::string& text) const;

    ConfigManager& config_;
    UndoJournal& undo_;
    TransferHooks hooks_;
};

std::string undo_question(std::string_view label);
std::string undone_text(std::string_view label);

}  // namespace varto::ui
