// The two kinds of connection prompt without their windows: what each shows for a
// request, how it looks, and the queue of one prompt kind (one window at a time,
// further requests wait behind it, a program already shown or waiting is not asked
// twice). The Win32 windows draw a PromptPage and hand their buttons to the queue.
//
// Everything here runs on the window thread; nothing is locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/monitor/connection_record.h"
#include "ui/model/palette.h"
#include "ui/model/shell_model.h"

namespace varto::ui {

// The two prompt kinds: the small popup at the bottom-right for `user` mode, and the
// larger alert over the main window for `strict` and `windows` mode.
enum class PromptStyle { UserPopup, ClassicAlert };

// Whether an answer is stored ("Remember this answer" ticked) or holds only while the
// program runs.
enum class AnswerKeeping { Remember, ThisRunOnly };

// Called with the shown record's path, true for Allow, false for Block or Deny, and
// whether the answer is to be stored.
using DecisionCallback = std::function<void(const std::string& path, bool allow, AnswerKeeping keeping)>;

// What one window shows for one request.
struct PromptPage {
    std::string title;        // header band, with the pending count
    std::string headline;     // popup: the first line; alert: the question
    std::string application;  // alert only
    std::string destination;
    std::string location;     // the shortened path
    std::string signer;       // "Signed: <publisher>" or "Unsigned"
    bool operator==(const PromptPage&) const = default;
};

inline constexpr std::size_t PATH_SHOWN_WHOLE_UP_TO = 49;
inline constexpr std::size_t PATH_KEPT_WHEN_SHORTENED = 46;
inline constexpr std::string_view POPUP_UNKNOWN_LOCATION = "Unknown";
inline constexpr std::string_view ALERT_UNKNOWN_LOCATION = "In-Memory / Unresolved";

inline constexpr std::string_view SIGNER_LABEL = "Signer:";
// "Signed: <publisher>" for a valid signature, else "Unsigned".
std::string signer_text(const ConnectionRecord& record);

// A path longer than 49 characters as its first 46 and "..."; an empty one as `when_empty`.
std::string shorten_path(std::string_view path, std::string_view when_empty);
// `queued`: requests waiting behind the shown one.
std::string prompt_title(PromptStyle style, const ConnectionRecord& shown, std::size_t queued);
PromptPage prompt_page(PromptStyle style, const ConnectionRecord& shown, std::size_t queued);

// --- looks ---------------------------------------------------------------------------------

enum class PromptAction { CloseAll, Dismiss, AllowAll, Block, Allow };

struct PromptButtonLook {
    std::string_view text;
    FontLook font;
    int width_chars;  // 0: as wide as its text
    Rgb foreground;
    Rgb background;
    ButtonBorder border;
    PromptAction action;
    bool at_left;  // else at the right edge
};

struct PromptLook {
    std::string_view window_title;
    int width;  // client size at 96 DPI
    int height;
    int header_height;
    FontLook title_font;
    FontLook headline_font;
    int label_chars;
    FontLook label_font;
    Rgb label_foreground;
    FontLook value_font;
    std::string_view application_label;  // empty: no such row
    std::string_view location_label;
    std::string_view remember_text;  // empty: no check box
    bool remember_under_buttons;     // else below the detail rows
    std::span<const PromptButtonLook> buttons;  // left to right
};

inline constexpr Rgb PROMPT_WINDOW_BG = 0xF0F0F0;
inline constexpr Rgb PROMPT_BODY_BG = 0xFFFFFF;
inline constexpr Rgb PROMPT_BODY_BORDER = 0x000000;
inline constexpr Rgb PROMPT_HEADER_BG = COLOR_HEADER_BG;
inline constexpr Rgb PROMPT_TITLE_FG = 0xFFFFFF;
inline constexpr Rgb PROMPT_VALUE_FG = 0x000000;
inline constexpr std::string_view CLOSE_ALL_HEADER_TEXT = "X Close All";
inline constexpr FontLook CLOSE_ALL_HEADER_FONT{"Segoe UI", 8, true};
inline constexpr Rgb CLOSE_ALL_HEADER_FG = 0xFFFFFF;
inline constexpr Rgb CLOSE_ALL_HEADER_BG = 0x8B0000;
inline constexpr std::string_view DESTINATION_LABEL = "Destination:";
inline constexpr FontLook REMEMBER_FONT{"Tahoma", 8, false};
// The system's information sound, played when a popup opens.
inline constexpr unsigned POPUP_BEEP = 0x40;
// Gaps from the screen's right and bottom edges.
inline constexpr int POPUP_RIGHT_GAP = 20;
inline constexpr int POPUP_BOTTOM_GAP = 60;

const PromptLook& prompt_look(PromptStyle style);

struct ScreenPoint {
    int x;
    int y;
    bool operator==(const ScreenPoint&) const = default;
};
struct ScreenRect {
    int left;
    int top;
    int width;
    int height;
};
// The popup's top-left corner for a window of `width` x `height` on a screen of
// `screen_width` x `screen_height`.
ScreenPoint popup_position(int screen_width, int screen_height, int width, int height);
// The alert's top-left corner, centred over the main window's last geometry, never
// left of or above the screen's origin.
ScreenPoint alert_position(const ScreenRect& main_window, int width, int height);

// --- the queue of one prompt kind ---------------------------------------------------------------

// One window of a prompt kind, as the queue drives it.
class PromptSurface {
public:
    virtual ~PromptSurface() = default;
    // False once the window was destroyed, also from outside (e.g. with the main window).
    virtual bool exists() const = 0;
    // Writes the page into the window (content and title).
    virtual void present(const PromptPage& page) = 0;
    // Destroys the window; never fails outward.
    virtual void destroy() = 0;
};

// A moment on the window system's millisecond input clock, which wraps.
using InputTime = std::uint32_t;
// Now, on that clock.
using InputClock = std::function<InputTime()>;

// Opens and shows a window with its first page; null when it could not be made.
using PromptSurfaceFactory = std::function<std::unique_ptr<PromptSurface>(const PromptPage& first)>;

enum class Unanswered { Dropped, KeptPending };

class PromptQueue {
public:
    // `on_open` runs each time a new window opens (not when it steps to a queued
    // request); its failure is ignored. With a `clock`, a click made before the request
    // it would answer was on screen answers nothing (see `answer`).
    PromptQueue(PromptStyle style, PromptSurfaceFactory open_window, std::function<void()> on_open = {},
                InputClock clock = {});
    ~PromptQueue();
    PromptQueue(const PromptQueue&) = delete;
    PromptQueue& operator=(const PromptQueue&) = delete;

    // Shows the request in a new window, queues it, or drops it when a request with
    // exactly the same path (letter case counts) is shown or waiting.
    void enqueue_or_show(ConnectionRecord conn_info, DecisionCallback on_decision);
    // Drops every waiting request unanswered and destroys every window of this kind.
    // `left` KeptPending: the user closed the prompt, and each request left without an
    // answer goes to the unanswered receiver (a mode that never prompts drops them).
    void close_all(Unanswered left = Unanswered::Dropped);
    // Receives each request the user left without an answer (Dismiss, Close All).
    void set_on_unanswered(std::function<void(const ConnectionRecord&)> receiver) {
        on_unanswered_ = std::move(receiver);
    }
    // Answers Allow (stored) to every waiting request and the shown one, then closes everything.
    // A callback's failure does not keep the others from being answered.
    void allow_all(std::optional<InputTime> clicked_at = std::nullopt);

    // The shown window's buttons: Allow, Block/Deny, Dismiss (no answer). `clicked_at`:
    // when the click was made. A click made before the shown request came on screen
    // (it waited while the previous answer's work ran) was meant for that earlier
    // request and does nothing; a click of unknown time counts.
    void answer(bool allow, std::optional<InputTime> clicked_at = std::nullopt,
                AnswerKeeping keeping = AnswerKeeping::Remember);
    void dismiss(std::optional<InputTime> clicked_at = std::nullopt);

    bool showing() const;
    // Requests waiting behind the shown one.
    std::size_t pending() const { return queue_.size(); }
    // The shown record; null when no window shows one.
    const ConnectionRecord* shown() const;
    PromptStyle style() const { return style_; }

private:
    struct Request {
        ConnectionRecord record;
        DecisionCallback on_decision;
    };
    struct Window {
        std::unique_ptr<PromptSurface> surface;
        Request current;
        std::uint64_t serial = 0;
        InputTime shown_at = 0;  // when `current` came on screen
    };

    Window* active_window();
    void stamp_shown(Window& window);
    bool made_before_shown(const Window& window, std::optional<InputTime> clicked_at) const;
    void refresh(Window& window);
    void advance_or_destroy(Window& window);
    void remove_window(Window& window);
    void leave_unanswered(const ConnectionRecord& record);
    static void call(const DecisionCallback& callback, const std::string& path, bool allow, AnswerKeeping keeping);

    PromptStyle style_;
    PromptSurfaceFactory open_window_;
    std::function<void()> on_open_;
    InputClock clock_;
    std::function<void(const ConnectionRecord&)> on_unanswered_;
    std::deque<Request> queue_;
    Window* active_ = nullptr;
    std::vector<std::unique_ptr<Window>> windows_;  // every window opened and not yet destroyed here
    bool answering_ = false;                         // a callback of the shown window runs
    std::uint64_t next_serial_ = 1;
};

}  // namespace varto::ui
