/*
 * Shows a popup over its owner with a report text, can run a Defender scan on the subject's path,
 * and hands an allow or block choice to the caller's hook. open() creates and sizes the window,
 * builds and places the controls, takes the input grab and returns; clicks and window messages
 * drive the rest. A scan leaves through run_scan() with the token, and its result comes back to
 * show_scan_result(), which extends the report and sets the status line. Escape, the title bar,
 * the Close button and an accepted rule change all end in close().
 */
#include "ui/win32/dialogs/program_report_dialog.h"

#include <algorithm>

#include "platform/files.h"
#include "ui/win32/kit/dialog_keys.h"
#include "ui/win32/kit/win32_text.h"
#include "ui/win32/kit/ui_thread.h"

namespace varto::ui {
namespace {

// open() passes these two values both to create_window and to AdjustWindowRectEx. The two calls
// must agree, or the client area no longer comes out at the intended size.
constexpr DWORD DIALOG_STYLE = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD DIALOG_EX_STYLE = WS_EX_TOOLWINDOW;
constexpr int PAD = 10;
constexpr int BUTTON_ROW_HEIGHT = 44;
constexpr int BUTTON_HEIGHT = 28;
constexpr int BUTTON_PADDING = 24;
constexpr int STATUS_HEIGHT = 22;
constexpr Rgb BUTTON_BG = 0xE1E1E1;

// The last line gets its newline too, so text appended later starts on a line of its own: {"a",
// "b"} gives "a\nb\n", and an empty list gives an empty string.
std::string joined_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

}  // namespace

InspectionDialog::InspectionDialog(FontCache& fonts, InspectionSubject subject, std::vector<std::string> report,
                                   Hooks hooks)
    : fonts_(fonts), subject_(std::move(subject)), report_(std::move(report)), hooks_(std::move(hooks)) {}

// Also fine after a failed open() or none at all: close() then finds no grab to drop and no window
// to destroy.
InspectionDialog::~InspectionDialog() { close(); }

bool InspectionDialog::open(HWND owner) {
    owner_ = owner;
    // on_message() paints the background with this brush, so it is made before the window exists
    // and can receive WM_ERASEBKGND.
    background_ = solid_brush(COLOR_MAIN_BG);
    if (!create_window(owner, L"VartoInspectionDialog", inspection_title(subject_), DIALOG_STYLE, DIALOG_EX_STYLE))
        return false;
    // The constants give the client area. AdjustWindowRectEx grows the rectangle outwards for
    // caption and borders, which makes left and top negative, so the outer size has to be taken as
    // a difference.
    RECT outer{0, 0, px(INSPECTION_WIDTH), px(INSPECTION_HEIGHT)};
    AdjustWindowRectEx(&outer, DIALOG_STYLE, FALSE, DIALOG_EX_STYLE);
    const int width = outer.right - outer.left;
    const int height = outer.bottom - outer.top;
    RECT over{};
    // Used as it stands when there is no owner or its rectangle cannot be read.
    POINT at{px(40), px(40)};
    if (owner && GetWindowRect(owner, &over)) {
        // An owner from 100 to 1100 and a dialog 600 wide give 100 + (1000 - 600) / 2 = 300. A
        // negative result becomes 0, as when an owner at 0 is narrower than the dialog.
        at.x = std::max<LONG>(0, over.left + (over.right - over.left - width) / 2);
        at.y = std::max<LONG>(0, over.top + (over.bottom - over.top - height) / 2);
    }
    SetWindowPos(hwnd(), HWND_TOP, at.x, at.y, width, height, SWP_NOACTIVATE);
    // build() has to come before layout(), which measures the buttons' fonts and asks whether the
    // allow button exists. Both run before the window is shown, so it appears complete.
    build();
    layout();
    // The main window ignores the user until this one closes.
    grab_ = std::make_unique<InputGrab>(owner);
    ShowWindow(hwnd(), SW_SHOW);
    SetForegroundWindow(hwnd());
    return true;
}

// The panels are created before the controls inside them, because those need the panel's handle as
// parent. The bounds of such controls are relative to the panel, not to the dialog.
void InspectionDialog::build() {
    header_.create({.parent = hwnd(), .background = COLOR_HEADER_BG});
    header_text_.create({.parent = header_.hwnd(), .text = inspection_header(subject_),
                         .font = fonts_.get(FONT_INSPECTION_HEADER), .foreground = INSPECTION_HEADER_FG,
                         .background = COLOR_HEADER_BG});
    content_.create({.parent = hwnd(), .background = COLOR_GROUPBOX_BG, .border = COLOR_SIDEBAR_BORDER});
    report_text_.create({.parent = content_.hwnd(), .text = joined_lines(report_),
                         .font = fonts_.get(FONT_INSPECTION_REPORT), .background = INSPECTION_REPORT_BG,
                         .wrap = true, .read_only = true, .framed = false});
    status_.create({.parent = content_.hwnd(), .text = std::string(INSPECTION_READY),
                    .font = fonts_.get(FONT_INSPECTION_STATUS), .foreground = INSPECTION_STATUS_FG,
                    .background = COLOR_GROUPBOX_BG});
    scan_button_.create({.parent = hwnd(), .text = std::string(SCAN_BUTTON_TEXT), .font = fonts_.get(FONT_SCAN_BUTTON),
                         .foreground = SCAN_BUTTON_FG, .background = SCAN_BUTTON_BG, .border = ButtonBorder::Solid});
    scan_button_.on_click = [this] { run_scan(); };
    // Without these two buttons their handles stay empty; layout() tests allow_button_ for both,
    // so they must be created together.
    if (offers_rule_buttons(subject_)) {
        allow_button_.create({.parent = hwnd(), .text = std::string(ALLOW_APP_TEXT),
                              .font = fonts_.get(FONT_DIALOG_BUTTON), .background = BUTTON_BG,
                              .border = ButtonBorder::Solid});
        allow_button_.on_click = [this] { change_rule(RuleChoice::Allow); };
        block_button_.create({.parent = hwnd(), .text = std::string(BLOCK_APP_TEXT),
                              .font = fonts_.get(FONT_DIALOG_BUTTON), .background = BUTTON_BG,
                              .border = ButtonBorder::Solid});
        block_button_.on_click = [this] { change_rule(RuleChoice::Block); };
    }
    close_button_.create({.parent = hwnd(), .text = std::string(CLOSE_TEXT), .font = fonts_.get(FONT_DIALOG_BUTTON),
                          .background = BUTTON_BG, .border = ButtonBorder::Raised});
    close_button_.on_click = [this] { close(); };
}

// The header is placed from the top and the button row from the bottom, and the content panel gets
// what is left. The std::max calls keep a very small client area from producing negative sizes.
void InspectionDialog::layout() {
    RECT client{};
    GetClientRect(hwnd(), &client);
    const int width = client.right;
    const int height = client.bottom;
    const int header_height = px(INSPECTION_HEADER_HEIGHT);
    header_.set_bounds(0, 0, width, header_height);
    header_text_.set_bounds(px(PAD), (header_height - px(20)) / 2, std::max(0, width - 2 * px(PAD)), px(20));

    const int buttons_top = height - px(BUTTON_ROW_HEIGHT);
    const int content_top = header_height + px(PAD);
    const int content_height = std::max(0, buttons_top - content_top);
    content_.set_bounds(px(PAD), content_top, std::max(0, width - 2 * px(PAD)), content_height);
    const int inner_width = std::max(0, width - 2 * px(PAD) - 2 * px(6));
    // Unscaled, a content height of 300 gives the report 300 - 12 - 22 = 266 pixels from 6 down to
    // 272, which is exactly where the status line starts (300 - 6 - 22).
    report_text_.set_bounds(px(6), px(6), inner_width, std::max(0, content_height - px(12) - px(STATUS_HEIGHT)));
    status_.set_bounds(px(6), content_height - px(6) - px(STATUS_HEIGHT), inner_width, px(STATUS_HEIGHT));

    const int y = buttons_top + (px(BUTTON_ROW_HEIGHT) - px(BUTTON_HEIGHT)) / 2;
    const auto button_width = [this](FlatButton& button, std::string_view text) {
        return text_width(button.font(), text) + px(BUTTON_PADDING);
    };
    int x = px(PAD);
    const int scan_width = button_width(scan_button_, SCAN_BUTTON_TEXT);
    scan_button_.set_bounds(x, y, scan_width, px(BUTTON_HEIGHT));
    x += scan_width + px(6);
    // x moves on only past buttons that exist. Close is placed from the right edge, so it does not
    // depend on this.
    if (allow_button_.alive()) {
        const int allow_width = button_width(allow_button_, ALLOW_APP_TEXT);
        allow_button_.set_bounds(x, y, allow_width, px(BUTTON_HEIGHT));
        x += allow_width + px(6);
        block_button_.set_bounds(x, y, button_width(block_button_, BLOCK_APP_TEXT), px(BUTTON_HEIGHT));
    }
    const int close_width = button_width(close_button_, CLOSE_TEXT);
    close_button_.set_bounds(width - px(PAD) - close_width, y, close_width, px(BUTTON_HEIGHT));
}

// May be called repeatedly: resetting an empty grab does nothing, and alive() guards the
// destruction.
void InspectionDialog::close() {
    token_.close();
    // The owner takes the input back before this window goes, so activation returns to it.
    grab_.reset();
    if (alive()) destroy();
}

void InspectionDialog::set_status(const std::string& text, Rgb color) {
    status_.set_text(text);
    status_.set_colors(color, COLOR_GROUPBOX_BG);
    InvalidateRect(status_.hwnd(), nullptr, TRUE);
}

// The file is looked up again at each click, since it may have gone after the report was made;
// then only the message box appears and the status line stays as it was. The callback captures a
// bare this, which is why token_, closed by close(), is handed over with it.
void InspectionDialog::run_scan() {
    if (!subject_.path || !files::exists(*subject_.path)) {
        MessageBoxW(hwnd(), wide(SCAN_ERROR_TEXT).c_str(), wide(SCAN_ERROR_TITLE).c_str(), MB_OK | MB_ICONERROR);
        return;
    }
    set_status(std::string(INSPECTION_SCANNING), SCANNING_FG);
    UpdateWindow(hwnd());
    if (!hooks_.workers) return;
    (void)start_defender_scan(*hooks_.workers, *subject_.path, hooks_.scan, post_to_ui, token_,
                              [this](const DefenderScanResult& result) { show_scan_result(result); });
}

// The controls go with the window, so nothing may be written to them once it is destroyed. New
// lines are added below the existing report and scrolled into view.
void InspectionDialog::show_scan_result(const DefenderScanResult& result) {
    if (!alive()) return;
    const ScanDisplay display = scan_display(result);
    report_text_.append(joined_lines(display.appended));
    report_text_.scroll_to_end();
    set_status(display.status, display.status_color);
}

// The dialog stays open when the hook is not set or returns false.
void InspectionDialog::change_rule(RuleChoice choice) {
    if (hooks_.change_rule && hooks_.change_rule(choice)) close();
}

// An empty result means the message was not handled here. WM_CLOSE is answered with 0 because the
// default handling would destroy the window directly, without close() releasing the token and the
// grab first.
std::optional<LRESULT> InspectionDialog::on_message(UINT message, WPARAM wparam, LPARAM lparam) {
    if (is_escape_command(message, wparam, lparam)) {
        close();
        return 0;
    }
    switch (message) {
        case WM_ERASEBKGND:
            return erase_background(hwnd(), wparam, background_.get());
        case WM_CLOSE:
            close();
            return 0;
        default:
            return std::nullopt;
    }
}

}  // namespace varto::ui
