#include "ui/win32/views/pending_decisions_views.h"

#include <chrono>
#include <ctime>

#include "ui/model/quiet_gate.h"

namespace varto::ui {
namespace {

// How often the notification state and the stored list are looked at.
constexpr std::chrono::milliseconds PENDING_WATCH_INTERVAL{1000};

// A state that never forbids a window, for a window without the shell's.
class AlwaysAvailable : public NotificationState {
public:
    UserNotificationState query() override { return UserNotificationState::AcceptsNotifications; }
};
AlwaysAvailable always_available;

std::string clock_text() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char text[16] = {};
    std::strftime(text, sizeof(text), "%H:%M:%S", &local);
    return text;
}

}  // namespace

PendingDecisionsViews::PendingDecisionsViews(Wiring wiring)
    : wiring_(std::move(wiring)),
      desk_(wiring_.host.config(), wiring_.prompts.handlers(), [this] { changed(); }),
      gate_(wiring_.notification_state ? *wiring_.notification_state : always_available,
            [this] {
                return wiring_.host.config().with_data(
                    [](const ConfigMap& data) { return never_interrupt_full_screen(data); });
            }),
      view_({.answer = [this](const std::vector<std::string>& paths, bool allow) { desk_.answer(paths, allow); },
             .inspect = [this](const PendingRow& row) {
                 if (wiring_.inspect) wiring_.inspect(row);
             }}) {}

void PendingDecisionsViews::install() {
    wiring_.host.set_view_renderer(std::string(VIEW_PENDING_DECISIONS),
                                   [this](ContentArea& area) { view_.render(area, rows()); });
    const auto receiver = [this](const ConnectionRecord& record) { keep(record); };
    wiring_.prompts.popup().set_on_unanswered(receiver);
    wiring_.prompts.alert().set_on_unanswered(receiver);
    tick();
}

void PendingDecisionsViews::route(const ConnectionRecord& record) {
    // Only a request some prompt would show is held: a mode that never prompts drops it.
    const std::string mode = wiring_.host.current_mode();
    if (route_prompt(record, mode) && gate_.hold(record)) {
        keep(record);
        return;
    }
    wiring_.prompts.route(record);
}

void PendingDecisionsViews::keep(const ConnectionRecord& record) { desk_.keep(record, clock_text()); }

void PendingDecisionsViews::tick() {
    for (const ConnectionRecord& record : gate_.release_when_free()) wiring_.prompts.route(record);
    // A decision made anywhere (a rules table, another thread's answer) removes its
    // entry from the stored list; the count follows the store.
    const std::uint64_t changes = wiring_.host.config().changes();
    if (seen_changes_ != changes) {
        seen_changes_ = changes;
        changed();
    }
    wiring_.host.schedule(PENDING_WATCH_INTERVAL, [this] { tick(); });
}

void PendingDecisionsViews::changed() {
    if (wiring_.count_changed) wiring_.count_changed(desk_.count());
    if (view_.shown()) view_.refresh(rows());
}

std::vector<PendingRow> PendingDecisionsViews::rows() const {
    return pending_rows(desk_.entries(), wiring_.running_paths ? wiring_.running_paths() : std::set<std::string>{});
}

}  // namespace varto::ui
