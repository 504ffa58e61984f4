// The "URL Blocker" page: the two lists the hosts-file block is built from (domains and
// keywords), what an add or a removal makes of them, and the texts of its status line.
// Every change is saved at once and handed to the hosts-file blocker on a worker
// thread; the worker's outcome comes back to the window thread through `post`. The
// Win32 view draws the lists and forwards clicks; it decides nothing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config_manager.h"
#include "ui/model/app_services.h"
#include "ui/model/defender_scan_task.h"
#include "ui/model/monitor_feed.h"
#include "ui/model/palette.h"
#include "ui/model/shell_model.h"
#include "ui/model/worker_threads.h"

namespace varto::ui {

// --- texts ----------------------------------------------------------------------------
inline constexpr std::string_view URL_BLOCKER_BOX_TITLE = "URL & Website Blocker";
inline constexpr std::string_view URL_BLOCKER_DESCRIPTION =
    "Blocks websites by domain or keyword via the Windows HOSTS file (127.0.0.1 redirect).";
inline constexpr std::string_view DOMAINS_HEADING = "Blocked Domains";
inline constexpr std::string_view KEYWORDS_HEADING = "Keyword Blocking (domain must contain keyword)";
inline constexpr std::string_view ADD_DOMAIN_TEXT = "Add Domain";
inline constexpr std::string_view ADD_KEYWORD_TEXT = "Add Keyword";
inline constexpr std::string_view REMOVE_SELECTED_TEXT = "Remove Selected";
inline constexpr std::string_view APPLY_ALL_TEXT = "Apply All Blocks";
inline constexpr std::string_view REMOVE_ALL_TEXT = "Remove All Blocks";

// The entries start out holding an example; focusing an entry whose text still begins
// with the example's mark empties it.
inline constexpr std::string_view EXAMPLE_MARK = "e.g.";
inline constexpr std::string_view DOMAIN_EXAMPLE = "e.g. example.com";
inline constexpr std::string_view KEYWORD_EXAMPLE = "e.g. gambling, torrent";

// The password gate's reason for each change.
inline constexpr std::string_view ADD_DOMAIN_REASON = "Add Blocked URL/Domain";
inline constexpr std::string_view REMOVE_DOMAIN_REASON = "Remove Blocked URL/Domain";
inline constexpr std::string_view ADD_KEYWORD_REASON = "Add Blocked Keyword";
inline constexpr std::string_view REMOVE_KEYWORD_REASON = "Remove Blocked Keyword";
inline constexpr std::string_view REMOVE_ALL_REASON = "Remove All URL Blocks";

inline constexpr std::string_view REMOVE_ALL_QUESTION_TITLE = "Remove All Blocks";
inline constexpr std::string_view REMOVE_ALL_QUESTION = "Remove all URL blocks from HOSTS file?";

inline constexpr std::string_view REMOVE_ALL_UNDO_LABEL = "Remove All Blocks";
inline constexpr std::string_view ALL_BLOCKS_REMOVED_STATUS = "All URL blocks removed.";
inline constexpr std::string_view HOSTS_NOT_WRITTEN_STATUS = "⚠ Could not write HOSTS file :  run as administrator.";
// A line break or another control character could add a line of its own to the hosts
// file: such an entry is never stored.
inline constexpr std::string_view ENTRY_REFUSED_STATUS = "⚠ Not added: the text contains control characters.";

// --- looks ------------------------------------------------------------------------------
inline constexpr FontLook FONT_URL_TEXT{"Tahoma", 9, false};
inline constexpr FontLook FONT_URL_BOLD{"Tahoma", 9, true};
inline constexpr Rgb URL_DESCRIPTION_FG = 0x444444;
inline constexpr Rgb ADD_DOMAIN_BG = 0xE8F0FE;
inline constexpr Rgb ADD_KEYWORD_BG = 0xFFF3E0;
inline constexpr Rgb URL_LIST_BG = 0xFFFFFF;
inline constexpr Rgb APPLY_ALL_BG = 0x174984;
inline constexpr Rgb APPLY_ALL_FG = 0xFFFFFF;
inline constexpr Rgb REMOVE_ALL_BG = 0xC0392B;
inline constexpr Rgb REMOVE_ALL_FG = 0xFFFFFF;
inline constexpr Rgb URL_STATUS_FG = 0x006600;  // also for the warnings
inline constexpr int URL_DESCRIPTION_WRAP = 600;
inline constexpr int URL_ENTRY_CHARS = 40;
inline constexpr int DOMAIN_LIST_ROWS = 8;
inline constexpr int KEYWORD_LIST_ROWS = 5;

// --- decisions ----------------------------------------------------------------------------
enum class SiteList { Domains, Keywords };

enum class EntryVerdict {
    Ignore,  // empty, or still the example: nothing happens, no message
    Refuse,  // control characters: not stored, the status line says why
    Add,     // `value` is added (unless listed) and the lists are applied
};
struct EntryReading {
    EntryVerdict verdict;
    std::string value;

    bool operator==(const EntryReading&) const = default;
};

// What an "Add" button makes of the entry's text. Both kinds are trimmed and lower-cased;
// a domain also loses a leading "https://" or "http://" and everything from the first
// "/" and then from the first ":" (a pasted address keeps its host name). A keyword is
// one keyword as typed: commas do not split it.
EntryReading read_entry(SiteList list, std::string_view text);

// Whether focusing an entry holding `text` empties it.
bool entry_clears_on_focus(std::string_view text);

// The status after the apply worker: "OK: <n> domain(s) blocked via HOSTS file." counting
// every listed domain (also those the blocker skips as invalid), or the warning.
std::string apply_status(bool hosts_written, std::size_t domain_count);

// A list as stored under `key`: its texts in order; anything else (not a list, an entry
// that is no text or holds control characters) is left out.
std::vector<std::string> stored_site_list(const ConfigMap& data, std::string_view key);

// --- the page ------------------------------------------------------------------------------
// What the page reaches of the window. Every hook runs on the window thread.
struct SiteBlockerUi {
    // The dashboard's password gate; empty: no lock.
    std::function<bool(const std::string& reason)> require_app_password;
    // The yes/no question before every block goes; true for Yes.
    std::function<bool()> confirm_remove_all;
    // Shows a status text; the view drops it when its status line is gone.
    std::function<void(const std::string& text)> show_status;
    // The list changed: redraw its list box from `SiteBlockerPage::list`.
    std::function<void(SiteList list)> show_list;
    // Runs a task on the window thread; false when it could not.
    PostToUi post;
    // Keeps the stored values of `keys` before a bulk change, so that "Undo Last Change"
    // can put them back (UndoJournal::keep).
    std::function<void(std::string_view label, const std::vector<std::string>& keys)> keep_for_undo;
    // How a worker is started (tests run the work themselves); empty: on the page's own
    // workers, which its end waits for.
    std::function<void(std::function<void()> work)> start_worker;
};

class SiteBlockerPage {
public:
    // `services` supplies apply_blocks, remove_all_blocks and flush_dns; it must outlive
    // the page, and its hooks are copied into each worker.
    SiteBlockerPage(ConfigManager& config, const AppServices& services, SiteBlockerUi ui);
    // Results of workers still running are dropped from now on, and the page waits for
    // its own workers: they use the services, which may go right after the page.
    ~SiteBlockerPage() { alive_.close(); }
    SiteBlockerPage(const SiteBlockerPage&) = delete;
    SiteBlockerPage& operator=(const SiteBlockerPage&) = delete;

    // Takes both lists from the configuration; the view calls this each time it is drawn.
    void load();
    // The working copy of a list, in display order.
    const std::vector<std::string>& list(SiteList list) const;

    // "Add Domain" / "Add Keyword": the gate first, then `entry_text` (nullopt when the
    // entry is gone). A new value is appended; a listed one only re-applies.
    void add(SiteList list, const std::function<std::optional<std::string>()>& entry_text);
    // "Remove Selected": the gate first, then `selected_row`; nothing without a row.
    void remove(SiteList list, const std::function<std::optional<std::size_t>()>& selected_row);
    // "Apply All Blocks": no gate.
    void apply_all();
    // "Remove All Blocks": gate, question, then both lists emptied and the block removed
    // on a worker; the status says so at once, without waiting for the worker.
    void remove_all();

    // Each change's hosts-file work carries the number of the change; the work of a
    // change that a later one overtook is skipped, and one write runs at a time, so
    // the hosts file ends as the last change left the lists.
    struct HostsWrites {
        std::mutex writing;
        std::atomic<std::uint64_t> latest{0};
    };

private:
    std::vector<std::string>& working(SiteList list);
    void save_lists();
    void save_and_apply();
    // Runs `write` on a worker unless a later change is made before its turn.
    void start_write(std::function<void()> write);

    ConfigManager& config_;
    const AppServices& services_;
    SiteBlockerUi ui_;
    std::vector<std::string> domains_;
    std::vector<std::string> keywords_;
    // Shared with the workers, which may outlive the page.
    std::shared_ptr<HostsWrites> writes_ = std::make_shared<HostsWrites>();
    OpenWindowToken alive_;
    // Last, so it goes first.
    WorkerThreads workers_;
};

}  // namespace varto::ui
