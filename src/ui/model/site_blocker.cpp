/*
 * Holds the working copies of the blocked domains and keywords and turns each change into a saved
 * configuration and a hosts-file write. Changes are made and saved on the calling thread;
 * start_write then hands the slow work to a worker, which gets copies of the lists and hooks and
 * so never reads the page's own vectors. The worker's result travels back through the post hook.
 * load has to run before the first change, because every save writes both lists and would replace
 * the stored ones with empty working copies.
 */
#include "ui/model/site_blocker.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

#include "core/services/url_blocker/url_blocker.h"
#include "platform/diagnostics.h"
#include "platform/text.h"

namespace varto::ui {

EntryReading read_entry(SiteList list, std::string_view text) {
    // Checked on the raw text, so a refused character is reported even where normalising would
    // have cut it off, for instance behind the first "/" of a pasted address.
    if (!UrlBlocker::is_acceptable_entry(text)) return {EntryVerdict::Refuse, {}};
    std::string value = list == SiteList::Domains ? UrlBlocker::normalise_domain(text) : ascii_lower(trim(text));
    if (value.empty() || value.starts_with(EXAMPLE_MARK)) return {EntryVerdict::Ignore, {}};
    return {EntryVerdict::Add, std::move(value)};
}

bool entry_clears_on_focus(std::string_view text) { return text.starts_with(EXAMPLE_MARK); }

std::string apply_status(bool hosts_written, std::size_t domain_count) {
    if (!hosts_written) return std::string(HOSTS_NOT_WRITTEN_STATUS);
    return "OK: " + std::to_string(domain_count) + " domain(s) blocked via HOSTS file.";
}

std::vector<std::string> stored_site_list(const ConfigMap& data, std::string_view key) {
    std::vector<std::string> entries;
    if (!data.is_object()) return entries;
    const auto found = data.find(std::string(key));
    if (found == data.end() || !found->is_array()) return entries;
    // Entries left out here also disappear from the configuration at the next save, since
    // save_lists writes the filtered lists back.
    for (const ConfigMap& entry : *found)
        if (entry.is_string() && UrlBlocker::is_acceptable_entry(entry.get_ref<const std::string&>()))
            entries.push_back(entry.get<std::string>());
    return entries;
}

SiteBlockerPage::SiteBlockerPage(ConfigManager& config, const AppServices& services, SiteBlockerUi ui)
    : config_(config), services_(services), ui_(std::move(ui)) {}

void SiteBlockerPage::load() {
    // One snapshot serves both lists, so they belong to the same state of the configuration.
    const ConfigMap data = config_.snapshot();
    domains_ = stored_site_list(data, "blocked_domains");
    keywords_ = stored_site_list(data, "blocked_keywords");
}

const std::vector<std::string>& SiteBlockerPage::list(SiteList list) const {
    return list == SiteList::Domains ? domains_ : keywords_;
}

std::vector<std::string>& SiteBlockerPage::working(SiteList list) {
    return list == SiteList::Domains ? domains_ : keywords_;
}

void SiteBlockerPage::add(SiteList list, const std::function<std::optional<std::string>()>& entry_text) {
    const std::string_view reason = list == SiteList::Domains ? ADD_DOMAIN_REASON : ADD_KEYWORD_REASON;
    if (!gate_allows(ui_.require_app_password, std::string(reason))) return;
    // Read only after the gate has answered, so a refused user's text is never looked at and an
    // entry that vanished meanwhile ends the add.
    const std::optional<std::string> text = entry_text ? entry_text() : std::nullopt;
    if (!text) return;
    const EntryReading reading = read_entry(list, *text);
    if (reading.verdict == EntryVerdict::Refuse) {
        if (ui_.show_status) ui_.show_status(std::string(ENTRY_REFUSED_STATUS));
        return;
    }
    if (reading.verdict == EntryVerdict::Ignore) return;
    std::vector<std::string>& entries = working(list);
    if (std::find(entries.begin(), entries.end(), reading.value) == entries.end()) {
        entries.push_back(reading.value);
        if (ui_.show_list) ui_.show_list(list);
    }
    // Also for a listed entry: the user asked for the block to be written.
    save_and_apply();
}

void SiteBlockerPage::remove(SiteList list, const std::function<std::optional<std::size_t>()>& selected_row) {
    const std::string_view reason = list == SiteList::Domains ? REMOVE_DOMAIN_REASON : REMOVE_KEYWORD_REASON;
    if (!gate_allows(ui_.require_app_password, std::string(reason))) return;
    const std::optional<std::size_t> row = selected_row ? selected_row() : std::nullopt;
    std::vector<std::string>& entries = working(list);
    // Tested against the list as it is after the gate. With three entries rows 0 to 2 pass, and
    // row 3 would erase past the end.
    if (!row || *row >= entries.size()) return;
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(*row));
    if (ui_.show_list) ui_.show_list(list);
    save_and_apply();
}

void SiteBlockerPage::apply_all() { save_and_apply(); }

void SiteBlockerPage::remove_all() {
    if (!gate_allows(ui_.require_app_password, std::string(REMOVE_ALL_REASON))) return;
    // A missing question hook counts as No, whereas a missing password gate counts as no lock.
    if (!ui_.confirm_remove_all || !ui_.confirm_remove_all()) return;
    // Has to come before save_lists: the hook keeps the values as stored, and after the save those
    // would be two empty lists.
    if (ui_.keep_for_undo) ui_.keep_for_undo(REMOVE_ALL_UNDO_LABEL, {"blocked_domains", "blocked_keywords"});
    domains_.clear();
    keywords_.clear();
    if (ui_.show_list) {
        ui_.show_list(SiteList::Domains);
        ui_.show_list(SiteList::Keywords);
    }
    save_lists();
    // Going through start_write gives the removal a change number of its own, so an apply still
    // waiting from earlier is skipped and cannot put the blocks back afterwards.
    start_write([remove = services_.remove_all_blocks, flush = services_.flush_dns] {
        try {
            if (remove) (void)remove();
            if (flush) flush();
        } catch (const std::exception& failure) {
            diagnostics::line() << "[WARN] Removing the site blocks failed: " << failure.what();
        }
    });
    if (ui_.show_status) ui_.show_status(std::string(ALL_BLOCKS_REMOVED_STATUS));
}

void SiteBlockerPage::save_lists() {
    // A failed save is reported by the store itself; the view goes on.
    (void)config_.modify([this](ConfigMap& data) {
        data["blocked_domains"] = domains_;
        data["blocked_keywords"] = keywords_;
    });
}

void SiteBlockerPage::save_and_apply() {
    save_lists();
    // The worker fills the status before it posts, and only the posted task reads it:
    // the post orders the two. A page gone by then drops the status.
    auto status = std::make_shared<std::string>();
    auto deliver = alive_.guard([this, status] {
        if (ui_.show_status) ui_.show_status(*status);
    });
    start_write([domains = domains_, keywords = keywords_, apply = services_.apply_blocks, flush = services_.flush_dns,
                 post = ui_.post, status, deliver = std::move(deliver)] {
        bool written = false;
        try {
            // Without an apply hook, or when it throws, `written` stays false and the status
            // becomes the hosts-file warning.
            written = apply && apply(domains, keywords);
        } catch (const std::exception& failure) {
            diagnostics::line() << "[WARN] Applying the site blocks failed: " << failure.what();
        }
        // Whatever the result: a cache filled before an earlier block still answers.
        try {
            if (flush) flush();
        } catch (const std::exception& failure) {
            diagnostics::line() << "[WARN] Flushing the resolver cache failed: " << failure.what();
        }
        *status = apply_status(written, domains.size());
        if (post) (void)post(deliver);
    });
}

void SiteBlockerPage::start_write(std::function<void()> write) {
    // Numbered on the calling thread, so the numbers follow the order of the changes and not the
    // order in which workers get to run.
    const std::uint64_t change = ++writes_->latest;
    // The work shares ownership of the mutex and counter, so both stay valid for a worker that
    // runs on after the page.
    auto work = [writes = writes_, change, write = std::move(write)] {
        std::lock_guard one_at_a_time(writes->writing);
        // Compared under the lock, because a newer change may arrive while this worker waits for
        // it. If changes 4 and 5 are queued and 5 runs first, 4 then finds latest at 5 and leaves
        // without writing or posting a status.
        if (writes->latest.load() != change) return;  // a later change writes its own lists
        write();
    };
    if (ui_.start_worker) return ui_.start_worker(std::move(work));
    if (!workers_.start(std::move(work))) diagnostics::line() << "[WARN] Site blocker worker not started";
}

}  // namespace varto::ui
