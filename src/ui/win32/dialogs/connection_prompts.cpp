#include "ui/win32/dialogs/connection_prompts.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "ui/win32/kit/dpi.h"
#include "ui/win32/kit/gdi.h"
#include "ui/win32/kit/dialog_keys.h"
#include "ui/win32/kit/win32_text.h"
#include "ui/win32/kit/ui_thread.h"

namespace varto::ui {
namespace {

constexpr DWORD PROMPT_STYLE = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD PROMPT_EX_STYLE = WS_EX_TOOLWINDOW | WS_EX_TOPMOST;

// Layout at 96 DPI.
constexpr int MARGIN = 10;
constexpr int BODY_PADDING = 10;
constexpr int LINE_HEIGHT = 18;
constexpr int ROW_GAP = 3;
constexpr int BUTTON_HEIGHT = 28;
constexpr int BUTTON_GAP = 6;
constexpr int BUTTON_PADDING = 18;
constexpr int HEADER_BUTTON_HEIGHT = 24;
constexpr int REMEMBER_LINE = 22;

int text_width(HFONT font, const std::string& text) {
    WindowDc dc(nullptr);
    if (!dc.get()) return static_cast<int>(text.size()) * 8;
    SelectObjectScope select(dc.get(), font);
    const std::wstring wtext = wide(text);
    SIZE size{};
    GetTextExtentPoint32W(dc.get(), wtext.c_str(), static_cast<int>(wtext.size()), &size);
    return size.cx;
}

}  // namespace

PromptWindow::PromptWindow(PromptStyle style, FontCache& fonts, PromptActionHandler on_action)
    : style_(style), look_(prompt_look(style)), fonts_(fonts), on_action_(std::move(on_action)) {}

int PromptWindow::px(int pixels) const { return scale_px(pixels, fonts_.dpi()); }

bool PromptWindow::open(HWND owner, const PromptPage& first) {
    background_ = solid_brush(PROMPT_WINDOW_BG);
    // A window of its own, not owned by the main window: minimising or hiding the
    // dashboard must not hide a question that waits for the user.
    if (!create_window(nullptr, L"VartoPromptWindow", look_.window_title, PROMPT_STYLE, PROMPT_EX_STYLE)) return false;
    build();
    present(first);
    RECT outer{0, 0, px(look_.width), px(look_.height)};
    AdjustWindowRectEx(&outer, PROMPT_STYLE, FALSE, PROMPT_EX_STYLE);
    const POINT at = position(owner);
    SetWindowPos(hwnd(), HWND_TOPMOST, at.x, at.y, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_SHOWWINDOW);
    return true;
}

POINT PromptWindow::position(HWND owner) const {
    if (style_ == PromptStyle::UserPopup) {
        const ScreenPoint at = popup_position(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                                              px(look_.width), px(look_.height));
        return {at.x, at.y};
    }
    // The main window's last place, also while it is hidden or minimised, once its
    // pending layout is done.
    RECT rect{};
    if (owner) {
        UpdateWindow(owner);
        WINDOWPLACEMENT placement{};
        placement.length = sizeof(placement);
        if (IsIconic(owner) && GetWindowPlacement(owner, &placement)) {
            rect = placement.rcNormalPosition;
        } else {
            GetWindowRect(owner, &rect);
        }
    }
    const ScreenPoint at = alert_position({rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top},
                                          px(look_.width), px(look_.height));
    return {at.x, at.y};
}

void PromptWindow::build() {
    const int width = px(look_.width);
    const int height = px(look_.height);
    const int header = px(look_.header_height);
    const int margin = px(MARGIN);

    header_.create({.parent = hwnd(), .background = PROMPT_HEADER_BG});
    header_.set_bounds(0, 0, width, header);
    const HFONT close_font = fonts_.get(CLOSE_ALL_HEADER_FONT);
    const int close_width = text_width(close_font, std::string(CLOSE_ALL_HEADER_TEXT)) + px(BUTTON_PADDING);
    header_close_.create({.parent = header_.hwnd(),
                          .text = std::string(CLOSE_ALL_HEADER_TEXT),
                          .font = close_font,
                          .foreground = CLOSE_ALL_HEADER_FG,
                          .background = CLOSE_ALL_HEADER_BG});
    header_close_.set_bounds(width - margin - close_width, (header - px(HEADER_BUTTON_HEIGHT)) / 2, close_width,
                             px(HEADER_BUTTON_HEIGHT));
    header_close_.on_click = [this] { report(PromptAction::CloseAll); };
    title_.create({.parent = header_.hwnd(),
                   .font = fonts_.get(look_.title_font),
                   .foreground = PROMPT_TITLE_FG,
                   .background = PROMPT_HEADER_BG});
    title_.set_bounds(margin, (header - px(LINE_HEIGHT)) / 2, std::max(0, width - 3 * margin - close_width),
                      px(LINE_HEIGHT));

    // Buttons: the first ones from the left edge, the others up to the right edge; a
    // remember box under them takes its line at the bottom.
    const int under_buttons = look_.remember_under_buttons ? px(REMEMBER_LINE) : 0;
    const int button_top = height - margin - under_buttons - px(BUTTON_HEIGHT);
    std::vector<std::pair<const PromptButtonLook*, int>> right;
    int left_x = margin;
    for (const PromptButtonLook& look : look_.buttons) {
        const HFONT font = fonts_.get(look.font);
        const int button_width = look.width_chars > 0 ? text_width_in_chars(font, look.width_chars) + px(BUTTON_PADDING)
                                                      : text_width(font, std::string(look.text)) + px(BUTTON_PADDING);
        auto button = std::make_unique<FlatButton>();
        button->create({.parent = hwnd(),
                        .text = std::string(look.text),
                        .font = font,
                        .foreground = look.foreground,
                        .background = look.background,
                        .border = look.border});
        const PromptAction action = look.action;
        button->on_click = [this, action] { report(action); };
        if (look.at_left) {
            button->set_bounds(left_x, button_top, button_width, px(BUTTON_HEIGHT));
            left_x += button_width + px(BUTTON_GAP);
        } else {
            right.emplace_back(&look, button_width);
        }
        buttons_.push_back(std::move(button));
    }
    int right_x = width - margin;
    for (std::size_t i = right.size(); i-- > 0;) {
        right_x -= right[i].second;
        FlatButton& button = *buttons_[buttons_.size() - right.size() + i];
        button.set_bounds(right_x, button_top, right[i].second, px(BUTTON_HEIGHT));
        right_x -= px(BUTTON_GAP);
    }

    // The white body between the header and the buttons.
    const int body_top = header + margin;
    const int body_width = width - 2 * margin;
    body_.create({.parent = hwnd(), .background = PROMPT_BODY_BG, .border = PROMPT_BODY_BORDER});
    body_.set_bounds(margin, body_top, body_width, std::max(0, button_top - margin - body_top));
    const int pad = px(BODY_PADDING);
    const int inner = body_width - 2 * pad;
    const bool question = style_ == PromptStyle::ClassicAlert;
    const int headline_height = px(question ? 2 * LINE_HEIGHT : LINE_HEIGHT);
    headline_.create({.parent = body_.hwnd(),
                      .font = fonts_.get(look_.headline_font),
                      .foreground = PROMPT_VALUE_FG,
                      .background = PROMPT_BODY_BG,
                      .wrap = question});
    headline_.set_bounds(pad, px(8), inner, headline_height);

    const HFONT label_font = fonts_.get(look_.label_font);
    const int label_width = text_width_in_chars(label_font, look_.label_chars);
    int y = px(8) + headline_height + px(6);
    auto add_row = [&](std::string_view label_text, Label& value) {
        auto label = std::make_unique<Label>();
        label->create({.parent = body_.hwnd(),
                       .text = std::string(label_text),
                       .font = label_font,
                       .foreground = look_.label_foreground,
                       .background = PROMPT_BODY_BG});
        label->set_bounds(pad, y, label_width, px(LINE_HEIGHT));
        row_labels_.push_back(std::move(label));
        value.create({.parent = body_.hwnd(),
                      .font = fonts_.get(look_.value_font),
                      .foreground = PROMPT_VALUE_FG,
                      .background = PROMPT_BODY_BG});
        value.set_bounds(pad + label_width, y, std::max(0, inner - label_width), px(LINE_HEIGHT));
        y += px(LINE_HEIGHT + ROW_GAP);
    };
    if (!look_.application_label.empty()) add_row(look_.application_label, application_);
    add_row(DESTINATION_LABEL, destination_);
    add_row(look_.location_label, location_);
    add_row(SIGNER_LABEL, signer_);
    if (!look_.remember_text.empty()) {
        remember_.create({.parent = look_.remember_under_buttons ? hwnd() : body_.hwnd(),
                          .text = std::string(look_.remember_text),
                          .font = fonts_.get(REMEMBER_FONT),
                          .checked = true,
                          .background = look_.remember_under_buttons ? PROMPT_WINDOW_BG : PROMPT_BODY_BG});
        if (look_.remember_under_buttons) {
            remember_.set_bounds(margin, button_top + px(BUTTON_HEIGHT) + px(3), inner, px(LINE_HEIGHT + 2));
        } else {
            remember_.set_bounds(pad, y + px(4), inner, px(LINE_HEIGHT + 2));
        }
    }
}

void PromptWindow::present(const PromptPage& page) {
    title_.set_text(page.title);
    headline_.set_text(page.headline);
    if (application_.alive()) application_.set_text(page.application);
    destination_.set_text(page.destination);
    location_.set_text(page.location);
    signer_.set_text(page.signer);
}

std::optional<LRESULT> PromptWindow::on_message(UINT message, WPARAM wparam, LPARAM lparam) {
    // Esc sets the shown request aside unanswered, as the popup's Dismiss does.
    if (is_escape_command(message, wparam, lparam)) {
        report(PromptAction::Dismiss);
        return 0;
    }
    switch (message) {
        case WM_ERASEBKGND:
            return erase_background(hwnd(), wparam, background_.get());
        case WM_CLOSE:
            report(PromptAction::CloseAll);
            return 0;
        default:
            return std::nullopt;
    }
}

// --- the desk --------------------------------------------------------------------------------------

namespace {

void act(PromptQueue& queue, PromptAction action, AnswerKeeping keeping, std::optional<InputTime> clicked_at) {
    switch (action) {
        case PromptAction::CloseAll: queue.close_all(Unanswered::KeptPending); break;
        case PromptAction::Dismiss: queue.dismiss(clicked_at); break;
        case PromptAction::AllowAll: queue.allow_all(clicked_at); break;
        case PromptAction::Block: queue.answer(false, clicked_at, keeping); break;
        case PromptAction::Allow: queue.answer(true, clicked_at, keeping); break;
    }
}

// When the input being handled was made. A click sent from another thread carries no
// time of its own (the message time is then that of an older message), so it counts
// as made now.
std::optional<InputTime> input_time_of_current_message() {
    if (InSendMessage()) return std::nullopt;
    return static_cast<InputTime>(GetMessageTime());
}

InputTime input_clock_now() { return static_cast<InputTime>(GetTickCount()); }

}  // namespace

ConnectionPrompts::ConnectionPrompts(Wiring wiring)
    : owner_(wiring.owner),
      fonts_(wiring.fonts),
      popup_(
          PromptStyle::UserPopup,
          [this](const PromptPage& first) { return open_window(popup_, PromptStyle::UserPopup, first); },
          [] { MessageBeep(POPUP_BEEP); }, input_clock_now),
      alert_(
          PromptStyle::ClassicAlert,
          [this](const PromptPage& first) { return open_window(alert_, PromptStyle::ClassicAlert, first); }, {},
          input_clock_now),
      handlers_(wiring.config, handler_hooks(std::move(wiring.hooks))),
      router_({popup_, alert_, handlers_, std::move(wiring.current_mode),
               [](std::function<void()> task) { return post_to_ui(std::move(task)); }}) {}

ConnectionPrompts::~ConnectionPrompts() { close_all(); }

void ConnectionPrompts::close_all() {
    popup_.close_all();
    alert_.close_all();
}

DecisionHooks ConnectionPrompts::handler_hooks(DecisionHooks core) {
    core.tick_checklist = [this](const std::string& path, bool allow) {
        if (checklist_tick_) checklist_tick_(path, allow);
    };
    core.render_rules_table = [this] {
        if (rules_table_redraw_) rules_table_redraw_();
    };
    return core;
}

std::unique_ptr<PromptSurface> ConnectionPrompts::open_window(PromptQueue& queue, PromptStyle style,
                                                              const PromptPage& first) {
    // A click is handled after the button's own message has returned: the answer may
    // destroy the window the button lives in.
    // The answer's work runs on this thread, so clicks made meanwhile wait in the
    // queue; each carries its own moment, and one made before the request now shown
    // came on screen answers nothing.
    auto on_action = [&queue](PromptAction action, AnswerKeeping keeping) {
        const std::optional<InputTime> clicked_at = input_time_of_current_message();
        post_to_ui([&queue, action, keeping, clicked_at] { act(queue, action, keeping, clicked_at); });
    };
    std::unique_ptr<PromptWindow> window;
    if (style == PromptStyle::UserPopup) {
        window = std::make_unique<UserModeBottomRightPopup>(fonts_, on_action);
    } else {
        window = std::make_unique<ClassicTarvexPrompt>(fonts_, on_action);
    }
    if (!window->open(owner_, first)) return nullptr;
    return window;
}

}  // namespace varto::ui
