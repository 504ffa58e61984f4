/*
 * Turns a connection request into the text and look of a prompt, and runs the queue that shows
 * such prompts one at a time. A request enters through `enqueue_or_show`, which opens a window for
 * it or puts it behind the shown one. `answer` and `dismiss` settle the shown request and step the
 * same window to the next, or close it when none waits; `allow_all` and `close_all` empty the
 * queue. Two pieces of state guard the buttons: `answering_` turns away input while a callback
 * runs, and `shown_at` turns away clicks older than the request on screen.
 */
#include "ui/model/connection_prompts.h"

#include <algorithm>
#include <array>
#include <exception>
#include <utility>

#include "platform/diagnostics.h"

namespace varto::ui {
namespace {

constexpr std::string_view UNKNOWN_APPLICATION = "Unknown Application";
constexpr std::string_view DEFAULT_PROTOCOL = "TCP";
constexpr std::string_view DEFAULT_DIRECTION = "OUTBOUND";
constexpr std::string_view DEFAULT_PROMPT_MODE = "strict";

// The result may point into `value`, so it must not outlive that string; `prompt_page` copies it
// at once.
std::string_view or_default(const std::string& value, std::string_view fallback) {
    return value.empty() ? fallback : std::string_view(value);
}

// In UTF-8 each byte after a character's first has the top bits 10. For the two bytes C3 A9, C3 &
// C0 is C0, which starts a character, and A9 & C0 is 80, which continues it.
bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Characters, not bytes: a path with letters beyond ASCII is cut between characters.
std::size_t character_count(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return !is_continuation_byte(c); }));
}

std::string_view first_characters(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_continuation_byte(text[i])) continue;
        // Stops at the first byte of character number `count` + 1, so the continuation bytes of
        // the last kept character stay in the result.
        if (seen == count) return text.substr(0, i);
        ++seen;
    }
    return text;
}

// `PromptLook::buttons` is a span that only points here, so the array needs static storage. The
// same holds for `ALERT_BUTTONS`.
constexpr std::array<PromptButtonLook, 5> POPUP_BUTTONS = {{
    {"Close All", {"Tahoma", 8, true}, 0, 0x900000, 0xF5D0D0, ButtonBorder::Solid, PromptAction::CloseAll, true},
    {"Dismiss", {"Tahoma", 8, false}, 0, 0x000000, 0xEAEAEA, ButtonBorder::Solid, PromptAction::Dismiss, true},
    {"Allow All", {"Tahoma", 8, false}, 0, 0x006000, 0xD0E8D0, ButtonBorder::Solid, PromptAction::AllowAll, false},
    {"Block", {"Tahoma", 9, true}, 8, 0x721C24, 0xF8D7DA, ButtonBorder::Raised, PromptAction::Block, false},
    {"Allow", {"Tahoma", 9, true}, 8, 0x155724, 0xD4EDDA, ButtonBorder::Raised, PromptAction::Allow, false},
}};

constexpr std::array<PromptButtonLook, 4> ALERT_BUTTONS = {{
    {"Close All", {"Segoe UI", 9, true}, 0, 0xA00000, 0xFFF0F0, ButtonBorder::Groove, PromptAction::CloseAll, true},
    {"Allow All", {"Segoe UI", 9, false}, 0, 0x006000, 0xF0FFF0, ButtonBorder::Groove, PromptAction::AllowAll, true},
    {"Deny", {"Segoe UI", 9, true}, 10, 0xFFFFFF, 0xC0392B, ButtonBorder::Raised, PromptAction::Block, false},
    {"Allow", {"Segoe UI", 9, true}, 10, 0xFFFFFF, 0x174984, ButtonBorder::Raised, PromptAction::Allow, false},
}};

constexpr PromptLook POPUP_LOOK{.window_title = "New Program Detected - Varto Firewall",
                                .width = 460,
                                .height = 247,
                                .header_height = 38,
                                .title_font = {"Tahoma", 9, true},
                                .headline_font = {"Tahoma", 9, true},
                                .label_chars = 11,
                                .label_font = {"Tahoma", 8, true},
                                .label_foreground = 0x555555,
                                .value_font = {"Tahoma", 8, false},
                                .application_label = "",
                                .location_label = "Location:",
                                .remember_text = "Remember",
                                .remember_under_buttons = true,
                                .buttons = POPUP_BUTTONS};

constexpr PromptLook ALERT_LOOK{.window_title = "Varto Firewall Alert",
                                .width = 490,
                                .height = 290,
                                .header_height = 42,
                                .title_font = {"Tahoma", 10, true},
                                .headline_font = {"Tahoma", 10, true},
                                .label_chars = 12,
                                .label_font = {"Tahoma", 8, true},
                                .label_foreground = 0x444444,
                                .value_font = {"Tahoma", 8, false},
                                .application_label = "Application:",
                                .location_label = "Executable:",
                                .remember_text = "Remember this answer",
                                .remember_under_buttons = false,
                                .buttons = ALERT_BUTTONS};

}  // namespace

std::string signer_text(const ConnectionRecord& record) {
    // All three conditions must hold: a valid signature without a usable publisher name is still
    // shown as "Unsigned".
    const bool signed_validly = record.signature == "[Valid]" && !record.publisher.empty() && record.publisher != "Unknown";
    return signed_validly ? "Signed: " + record.publisher : "Unsigned";
}

std::string shorten_path(std::string_view path, std::string_view when_empty) {
    if (path.empty()) return std::string(when_empty);
    if (character_count(path) <= PATH_SHOWN_WHOLE_UP_TO) return std::string(path);
    // 46 characters plus the three dots make 49, so a shortened path is never longer than the
    // longest one shown whole. A path of 50 characters is the first to be cut.
    return std::string(first_characters(path, PATH_KEPT_WHEN_SHORTENED)) + "...";
}

std::string prompt_title(PromptStyle style, const ConnectionRecord& shown, std::size_t queued) {
    // The count includes the shown request: with two waiting behind it, the popup's title ends in
    // "(3 pending)". With none waiting, the title carries no number.
    const std::string count = std::to_string(queued + 1);
    if (style == PromptStyle::UserPopup)
        return queued == 0 ? "NEW APP DETECTED - USER MODE" : "NEW APP DETECTED (" + count + " pending)";
    const std::string mode = ascii_upper(shown.prompt_mode && !shown.prompt_mode->empty()
                                             ? std::string_view(*shown.prompt_mode)
                                             : DEFAULT_PROMPT_MODE);
    return queued == 0 ? "SECURITY ALERT - " + mode + " MODE" : "SECURITY ALERT - " + mode + " (" + count + " pending)";
}

PromptPage prompt_page(PromptStyle style, const ConnectionRecord& shown, std::size_t queued) {
    // The defaults fill in empty fields of the text only; the record itself, whose path is the key
    // for answers, stays as it came.
    const std::string process(or_default(shown.process, UNKNOWN_APPLICATION));
    const std::string protocol(or_default(shown.protocol, DEFAULT_PROTOCOL));
    PromptPage page;
    page.title = prompt_title(style, shown, queued);
    page.signer = signer_text(shown);
    if (style == PromptStyle::UserPopup) {
        page.headline = process + " is requesting network access.";
        page.destination = shown.remote + " (" + protocol + ")";
        page.location = shorten_path(shown.path, POPUP_UNKNOWN_LOCATION);
    } else {
        page.headline = "Do you want to allow " + process + " to access the Internet?";
        page.application = process;
        page.destination = shown.remote + " (" + protocol + " " + std::string(or_default(shown.direction, DEFAULT_DIRECTION)) + ")";
        page.location = shorten_path(shown.path, ALERT_UNKNOWN_LOCATION);
    }
    return page;
}

const PromptLook& prompt_look(PromptStyle style) { return style == PromptStyle::UserPopup ? POPUP_LOOK : ALERT_LOOK; }

ScreenPoint popup_position(int screen_width, int screen_height, int width, int height) {
    // A 460 x 247 window on a 1920 x 1080 screen goes to x = 1920 - 460 - 20 = 1440 and y = 1080 -
    // 247 - 60 = 773.
    return {screen_width - width - POPUP_RIGHT_GAP, screen_height - height - POPUP_BOTTOM_GAP};
}

ScreenPoint alert_position(const ScreenRect& main_window, int width, int height) {
    // For a main window at left 100 and 800 wide, a 490 wide alert starts at 100 + 400 - 245 =
    // 255. With left at -300 the sum is -145, which becomes 0.
    return {std::max(0, main_window.left + main_window.width / 2 - width / 2),
            std::max(0, main_window.top + main_window.height / 2 - height / 2)};
}

// --- the queue -----------------------------------------------------------------------------------

PromptQueue::PromptQueue(PromptStyle style, PromptSurfaceFactory open_window, std::function<void()> on_open,
                         InputClock clock)
    : style_(style), open_window_(std::move(open_window)), on_open_(std::move(on_open)), clock_(std::move(clock)) {}

PromptQueue::~PromptQueue() = default;

PromptQueue::Window* PromptQueue::active_window() {
    // `active_` alone is not enough: the surface can be destroyed from outside while the pointer
    // is still set. Callers go through here rather than reading `active_`.
    if (active_ && active_->surface && active_->surface->exists()) return active_;
    return nullptr;
}

void PromptQueue::stamp_shown(Window& window) {
    if (clock_) window.shown_at = clock_();
}

bool PromptQueue::made_before_shown(const Window& window, std::optional<InputTime> clicked_at) const {
    // Without a clock or a click time nothing can be compared, so the click counts. A click in the
    // same millisecond as the stamp gives a difference of 0 and counts too.
    if (!clock_ || !clicked_at) return false;
    // The clock wraps: the signed difference orders two moments less than ~24 days apart.
    return static_cast<std::int32_t>(*clicked_at - window.shown_at) < 0;
}

// The const_cast is harmless to the object, as `active_window` changes no member; it is non-const
// only because it hands out a mutable Window.
bool PromptQueue::showing() const { return const_cast<PromptQueue*>(this)->active_window() != nullptr; }

const ConnectionRecord* PromptQueue::shown() const {
    const Window* window = const_cast<PromptQueue*>(this)->active_window();
    // The pointer leads into the window's current request, so it is good only until the queue
    // steps on or closes that window.
    return window ? &window->current.record : nullptr;
}

void PromptQueue::enqueue_or_show(ConnectionRecord conn_info, DecisionCallback on_decision) {
    const std::string& path = conn_info.path;
    // A duplicate is dropped together with its callback, which is then never called; the first
    // request's callback gets the answer.
    for (const Request& waiting : queue_)
        if (waiting.record.path == path) return;
    if (Window* window = active_window()) {
        if (window->current.record.path == path) return;
        queue_.push_back({std::move(conn_info), std::move(on_decision)});
        // The shown request stays the same, but its title must count the newly queued one.
        refresh(*window);
        return;
    }
    // A window destroyed from outside is forgotten; a fresh one takes its place.
    std::erase_if(windows_, [](const std::unique_ptr<Window>& w) { return !w->surface || !w->surface->exists(); });
    // The old pointer may lead to a window just erased. It also has to stay null if opening the
    // new one fails below.
    active_ = nullptr;
    auto window = std::make_unique<Window>();
    window->serial = next_serial_++;
    // `path` refers into `conn_info`, so it must not be read once the record has been moved.
    window->current = {std::move(conn_info), std::move(on_decision)};
    // Stamped before the window is drawn: the request is on screen as soon as any of it
    // shows, and a click made after that, while the drawing finishes, is meant for it.
    stamp_shown(*window);
    try {
        // The queue need not be empty here: requests that waited behind a window destroyed from
        // outside are still in it and are counted in the title.
        window->surface = open_window_ ? open_window_(prompt_page(style_, window->current.record, queue_.size())) : nullptr;
    } catch (const std::exception& e) {
        diagnostics::line() << "[ERROR] Prompt window: " << e.what();
    }
    if (!window->surface) {
        diagnostics::line() << "[ERROR] Prompt window could not be opened; the request is dropped";
        return;
    }
    // The raw pointer stays good when `windows_` grows, since the vector moves only the
    // unique_ptrs and not the Window objects. `on_open_` runs after both are set, so it finds the
    // queue already showing the request.
    active_ = window.get();
    windows_.push_back(std::move(window));
    if (on_open_) {
        try {
            on_open_();
        } catch (...) {
        }
    }
}

// A failure to draw is logged and goes no further; the request remains current and can still be
// answered.
void PromptQueue::refresh(Window& window) {
    try {
        window.surface->present(prompt_page(style_, window.current.record, queue_.size()));
    } catch (const std::exception& e) {
        diagnostics::line() << "[ERROR] Prompt window: " << e.what();
    }
}

void PromptQueue::call(const DecisionCallback& callback, const std::string& path, bool allow,
                       AnswerKeeping keeping) {
    // Nothing may escape from here: `answer` and `allow_all` reset `answering_` after this call,
    // and an exception passing through would leave it set, so that later clicks were ignored.
    if (!callback) return;
    try {
        callback(path, allow, keeping);
    } catch (const std::exception& e) {
        diagnostics::line() << "[ERROR] Prompt decision: " << e.what();
    } catch (...) {
        diagnostics::line() << "[ERROR] Prompt decision failed";
    }
}

void PromptQueue::answer(bool allow, std::optional<InputTime> clicked_at, AnswerKeeping keeping) {
    Window* window = active_window();
    if (!window || answering_ || made_before_shown(*window, clicked_at)) return;
    // The callback may run a while (firewall commands) and may show a message; the
    // window may be closed meanwhile (a mode that never prompts was chosen).
    const Request request = window->current;
    // The serial, not the address, tells whether this is still the same window, because a new
    // Window may be allocated where the old one was.
    const std::uint64_t serial = window->serial;
    answering_ = true;
    call(request.on_decision, request.record.path, allow, keeping);
    answering_ = false;
    Window* still = active_window();
    if (!still || still->serial != serial) return;
    advance_or_destroy(*still);
}

void PromptQueue::dismiss(std::optional<InputTime> clicked_at) {
    Window* window = active_window();
    if (!window || answering_ || made_before_shown(*window, clicked_at)) return;
    // Reported before stepping on, since `advance_or_destroy` overwrites or destroys the record
    // passed here.
    leave_unanswered(window->current.record);
    advance_or_destroy(*window);
}

void PromptQueue::leave_unanswered(const ConnectionRecord& record) {
    if (!on_unanswered_) return;
    try {
        on_unanswered_(record);
    } catch (const std::exception& e) {
        diagnostics::line() << "[ERROR] Unanswered prompt: " << e.what();
    }
}

void PromptQueue::advance_or_destroy(Window& window) {
    if (!queue_.empty()) {
        // The Window object and its serial are kept and only the request changes, so `on_open_`
        // does not run again.
        window.current = std::move(queue_.front());
        queue_.pop_front();
        stamp_shown(window);  // before drawing, as for a new window
        refresh(window);
        return;
    }
    // Cleared before the surface is destroyed, so that a call back into the queue during
    // destruction finds no active window.
    active_ = nullptr;
    remove_window(window);
}

void PromptQueue::remove_window(Window& window) {
    auto found = std::find_if(windows_.begin(), windows_.end(),
                              [&](const std::unique_ptr<Window>& w) { return w.get() == &window; });
    if (found == windows_.end()) return;
    // Ownership leaves `windows_` first, so the list no longer holds the window while its surface
    // is being destroyed. `window` is dangling once this function returns.
    std::unique_ptr<Window> owned = std::move(*found);
    windows_.erase(found);
    try {
        if (owned->surface && owned->surface->exists()) owned->surface->destroy();
    } catch (...) {
    }
}

void PromptQueue::allow_all(std::optional<InputTime> clicked_at) {
    if (answering_) return;
    if (const Window* window = active_window(); window && made_before_shown(*window, clicked_at)) return;
    answering_ = true;
    while (!queue_.empty()) {
        // Taken out of the queue before its callback runs, so a callback that adds a request does
        // not disturb the loop; such a request is answered by a later round.
        Request request = std::move(queue_.front());
        queue_.pop_front();
        if (!request.record.path.empty()) call(request.on_decision, request.record.path, true, AnswerKeeping::Remember);
    }
    if (Window* window = active_window()) {
        // A copy, because the callback may lead to `close_all`, which destroys the window holding
        // the original.
        const Request request = window->current;
        call(request.on_decision, request.record.path, true, AnswerKeeping::Remember);
    }
    answering_ = false;
    // Uses the default `Dropped`, so the requests just answered are not also reported as
    // unanswered.
    close_all();
}

void PromptQueue::close_all(Unanswered left) {
    if (left == Unanswered::KeptPending) {
        // The shown request is reported first, then the waiting ones in order, all before anything
        // is cleared. The receiver must not add to this queue, as the loop is walking it.
        if (const Window* window = active_window()) leave_unanswered(window->current.record);
        for (const Request& request : queue_) leave_unanswered(request.record);
    }
    queue_.clear();
    active_ = nullptr;
    // The windows are moved to a local list so that the members are already empty while surfaces
    // are destroyed. If this happens during an `answer` callback, `answer` then finds its window
    // gone and stops.
    std::vector<std::unique_ptr<Window>> closing = std::move(windows_);
    windows_.clear();
    for (auto& window : closing) {
        // Caught for each window, so one that fails to close does not keep the rest open.
        try {
            if (window->surface && window->surface->exists()) window->surface->destroy();
        } catch (...) {
        }
    }
}

}  // namespace varto::ui
