/*
 * Offers an update with its version line and notes, and carries the install click through download
 * and launch. The decisions lie in state_: install() asks it what a click means, the download
 * callbacks report to it, and show_state() copies its label, percentage and button state into the
 * controls. A successful download closes the dialog and then calls the launch hook with the stored
 * destination. As in the other dialogs here, open() returns at once, and close() shuts the token,
 * drops the grab and destroys the window.
 */
#include "ui/win32/dialogs/update_dialog.h"

#include <commctrl.h>

#include <algorithm>

#include "ui/win32/kit/dialog_keys.h"
#include "ui/win32/kit/gdi.h"
#include "ui/win32/kit/ui_thread.h"

namespace varto::ui {
namespace {

// Both styles are used for creating the window and for computing its outer size, and must stay the
// same in the two calls.
constexpr DWORD DIALOG_STYLE = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD DIALOG_EX_STYLE = WS_EX_DLGMODALFRAME;
constexpr Rgb DIALOG_BG = 0xF8FAFC;
constexpr Rgb HEADER_BG = 0x174984;
constexpr Rgb HEADER_FG = 0xFFFFFF;
constexpr Rgb VERSIONS_FG = 0x15803D;
constexpr Rgb HEADING_FG = 0x475569;
constexpr Rgb PROGRESS_FG = 0x64748B;
constexpr Rgb INSTALL_BG = 0x16A34A;
constexpr Rgb INSTALL_PRESSED_BG = 0x15803D;
constexpr Rgb INSTALL_FG = 0xFFFFFF;
constexpr Rgb CANCEL_BG = 0xE1E1E1;
constexpr Rgb CANCEL_PRESSED_BG = 0xCCCCCC;
constexpr Rgb DISABLED_FG = 0xF1F5F9;
constexpr Rgb DISABLED_BG = 0x94A3B8;
constexpr FontLook FONT_HEADER{"Segoe UI", 10, true};
constexpr FontLook FONT_VERSIONS{"Segoe UI", 9, true};
constexpr FontLook FONT_HEADING{"Segoe UI", 8, true};
constexpr FontLook FONT_NOTES{"Segoe UI", 8, false};
constexpr FontLook FONT_PROGRESS{"Segoe UI", 8, false};
constexpr FontLook FONT_CANCEL{"Segoe UI", 9, false};
constexpr FontLook FONT_INSTALL{"Segoe UI", 9, true};
constexpr int PAD = 12;
constexpr int LINE = 20;
constexpr int BAR_HEIGHT = 16;
constexpr int BUTTON_HEIGHT = 28;
constexpr int BUTTON_PADDING = 24;

}  // namespace

// The range is 0 to 100, so set_percent() can send its value as the position without converting
// it.
bool ProgressBar::create(HWND parent) {
    if (!create_control(parent, PROGRESS_CLASSW, "", WS_CHILD | WS_VISIBLE)) return false;
    SendMessageW(hwnd(), PBM_SETRANGE32, 0, 100);
    return true;
}

// Values outside the range are pulled to its ends, so 130 shows as 100 and -5 as 0. Without a
// control the call does nothing.
void ProgressBar::set_percent(int percent) {
    if (alive()) SendMessageW(hwnd(), PBM_SETPOS, static_cast<WPARAM>(std::clamp(percent, 0, 100)), 0);
}

UpdateDialog::UpdateDialog(FontCache& fonts, std::string app_version, UpdateInfo info, Hooks hooks)
    : fonts_(fonts), app_version_(std::move(app_version)), state_(std::move(info)), hooks_(std::move(hooks)) {}

UpdateDialog::~UpdateDialog() { close(); }

bool UpdateDialog::open(HWND owner) {
    background_ = solid_brush(DIALOG_BG);
    if (!create_window(owner, L"VartoUpdateDialog", update_dialog_title(state_.info()), DIALOG_STYLE, DIALOG_EX_STYLE))
        return false;
    RECT outer{0, 0, px(UPDATE_DIALOG_WIDTH), px(UPDATE_DIALOG_HEIGHT)};
    AdjustWindowRectEx(&outer, DIALOG_STYLE, FALSE, DIALOG_EX_STYLE);
    const int width = outer.right - outer.left;
    const int height = outer.bottom - outer.top;
    RECT over{};
    // The fallback position when there is no owner or its rectangle cannot be read.
    Origin at{px(40), px(40)};
    if (owner && GetWindowRect(owner, &over))
        at = centred_origin(over.left, over.top, over.right - over.left, over.bottom - over.top,
                            px(UPDATE_DIALOG_WIDTH), px(UPDATE_DIALOG_HEIGHT));
    SetWindowPos(hwnd(), HWND_TOP, at.x, at.y, width, height, SWP_NOACTIVATE);
    build();
    layout();
    // Needs the controls from build(), and runs before the window is shown so that the first
    // picture already has the label, bar and button colours that match state_.
    show_state();
    grab_ = std::make_unique<InputGrab>(owner);
    ShowWindow(hwnd(), SW_SHOW);
    SetForegroundWindow(hwnd());
    return true;
}

void UpdateDialog::build() {
    header_.create({.parent = hwnd(), .background = HEADER_BG});
    header_text_.create({.parent = header_.hwnd(), .text = update_header_text(state_.info()),
                         .font = fonts_.get(FONT_HEADER), .foreground = HEADER_FG, .background = HEADER_BG});
    versions_.create({.parent = hwnd(), .text = versions_line(app_version_, state_.info()),
                      .font = fonts_.get(FONT_VERSIONS), .foreground = VERSIONS_FG, .background = DIALOG_BG});
    notes_heading_.create({.parent = hwnd(), .text = std::string(NOTES_HEADING), .font = fonts_.get(FONT_HEADING),
                           .foreground = HEADING_FG, .background = DIALOG_BG});
    // The field holds a shortened form of the release notes; the text kept in state_ is not
    // changed.
    notes_.create({.parent = hwnd(), .text = shortened_notes(state_.info().release_notes),
                   .font = fonts_.get(FONT_NOTES), .background = 0xFFFFFF, .wrap = true, .read_only = true,
                   .framed = true});
    progress_label_.create({.parent = hwnd(), .text = state_.label(), .font = fonts_.get(FONT_PROGRESS),
                            .foreground = PROGRESS_FG, .background = DIALOG_BG});
    progress_bar_.create(hwnd());
    cancel_button_.create({.parent = hwnd(), .text = std::string(CANCEL_BUTTON_TEXT), .font = fonts_.get(FONT_CANCEL),
                           .background = CANCEL_BG, .border = ButtonBorder::Raised});
    cancel_button_.on_click = [this] { close(); };
    install_button_.create({.parent = hwnd(), .text = std::string(INSTALL_BUTTON_TEXT),
                            .font = fonts_.get(FONT_INSTALL), .foreground = INSTALL_FG, .background = INSTALL_BG,
                            .pressed_background = INSTALL_PRESSED_BG, .border = ButtonBorder::Raised});
    install_button_.on_click = [this] { install(); };
}

// y walks down from the header, control by control, while the two buttons are placed from the
// bottom edge, so a change in the upper part does not move them.
void UpdateDialog::layout() {
    RECT client{};
    GetClientRect(hwnd(), &client);
    const int width = client.right;
    const int inner = std::max(0, width - 2 * px(PAD));
    const int header = px(UPDATE_HEADER_HEIGHT);
    header_.set_bounds(0, 0, width, header);
    header_text_.set_bounds(px(PAD), (header - px(LINE)) / 2, inner, px(LINE));
    int y = header + px(8);
    versions_.set_bounds(px(PAD), y, inner, px(LINE));
    y += px(LINE) + px(4);
    notes_heading_.set_bounds(px(PAD), y, inner, px(LINE) - px(4));
    y += px(LINE) - px(2);
    // Six lines of the notes' font, and the frame.
    TEXTMETRICW metrics{};
    // The text height can only be measured with the font selected into a device context. The
    // former font is put back before the context is released, as GDI requires.
    if (HDC dc = GetDC(hwnd())) {
        const HGDIOBJ old = SelectObject(dc, fonts_.get(FONT_NOTES));
        GetTextMetricsW(dc, &metrics);
        SelectObject(dc, old);
        ReleaseDC(hwnd(), dc);
    }
    // metrics stays zero when no device context was to be had, and the minimum of 13 scaled pixels
    // per line then applies. Unscaled, a font height of 15 gives 6 * 15 + 6 = 96 pixels, and the
    // minimum gives 84.
    const int notes_height = NOTES_LINES * std::max<int>(metrics.tmHeight, px(13)) + px(6);
    notes_.set_bounds(px(PAD), y, inner, notes_height);
    y += notes_height + px(6);
    progress_label_.set_bounds(px(PAD), y, inner, px(LINE) - px(2));
    y += px(LINE);
    progress_bar_.set_bounds(px(PAD), y, inner, px(BAR_HEIGHT));

    const int button_y = client.bottom - px(PAD) - px(BUTTON_HEIGHT);
    // Cancel's width comes from a character count, Install's from its own text.
    const int cancel_width = text_width_in_chars(cancel_button_.font(), CANCEL_BUTTON_CHARS) + px(8);
    const int install_width = text_width(install_button_.font(), INSTALL_BUTTON_TEXT) + px(BUTTON_PADDING);
    // Worked out from right to left: with a client width of 400, a Cancel width of 80 and an
    // Install width of 120, Cancel starts at 400 - 12 - 80 = 308 and Install at 308 - 8 - 120 =
    // 180.
    const int cancel_left = width - px(PAD) - cancel_width;
    cancel_button_.set_bounds(cancel_left, button_y, cancel_width, px(BUTTON_HEIGHT));
    install_button_.set_bounds(cancel_left - px(8) - install_width, button_y, install_width, px(BUTTON_HEIGHT));
}

// To be called after a change to state_, which does not touch the controls itself. It returns
// early once the window is destroyed, so a late call does no harm.
void UpdateDialog::show_state() {
    if (!alive()) return;
    progress_label_.set_text(state_.label());
    InvalidateRect(progress_label_.hwnd(), nullptr, TRUE);
    progress_bar_.set_percent(state_.percent());
    // The buttons are drawn here, so a switched-off button is also drawn greyed.
    const bool enabled = state_.buttons_enabled();
    install_button_.set_colors(enabled ? INSTALL_FG : DISABLED_FG, enabled ? INSTALL_BG : DISABLED_BG, INSTALL_FG,
                               INSTALL_PRESSED_BG, ButtonBorder::Raised);
    cancel_button_.set_colors(enabled ? COLOR_TEXT_MAIN : DISABLED_FG, enabled ? CANCEL_BG : DISABLED_BG,
                              COLOR_TEXT_MAIN, CANCEL_PRESSED_BG, ButtonBorder::Raised);
    // The colours above only change the look; this is what stops the clicks.
    EnableWindow(install_button_.hwnd(), enabled ? TRUE : FALSE);
    EnableWindow(cancel_button_.hwnd(), enabled ? TRUE : FALSE);
}

// state_ decides what the click leads to. Opening the release page ends the dialog, a missing
// secure page leaves it open with the new label, and only Download goes on below the switch.
void UpdateDialog::install() {
    const InstallStep step = state_.install_clicked();
    switch (step.kind) {
        case InstallStep::Kind::Ignore:
            return;
        case InstallStep::Kind::OpenReleasePage:
            if (hooks_.open_page) hooks_.open_page(step.address);
            close();
            return;
        case InstallStep::Kind::NoSecurePage:
            show_state();
            return;
        case InstallStep::Kind::Download:
            break;
    }
    // A missing hook and a hook without an answer are treated alike, as a failed download, so
    // state_ is told through the same path as for a real failure.
    const std::optional<std::string> destination = hooks_.destination ? hooks_.destination() : std::nullopt;
    if (!destination) {
        download_finished(false);
        return;
    }
    // Kept in a member because the launch hook needs the path after this method has returned.
    destination_ = *destination;
    // Shows what the click changed in state_ before the work is handed to the workers.
    show_state();
    if (!hooks_.workers) {
        download_finished(false);
        return;
    }
    start_installer_download(*hooks_.workers, step.address, destination_, hooks_.download, post_to_ui, token_,
                             {[this](std::uint64_t downloaded, std::uint64_t total) {
                                  // Redraws only when state_ says the report changed something to
                                  // show.
                                  if (state_.progress(downloaded, total)) show_state();
                              },
                              [this](bool succeeded) { download_finished(succeeded); }});
}

// state_ has the last word on launching. show_state() comes before the early return, so that a
// failure, too, reaches the label and buttons.
void UpdateDialog::download_finished(bool succeeded) {
    const bool launch = state_.download_finished(succeeded);
    show_state();
    if (!launch) return;
    UpdateWindow(hwnd());
    close();
    // The launch ends the program; when the installer cannot be started it returns and
    // the program runs on without the dialog.
    if (hooks_.launch) hooks_.launch(destination_);
}

// The token is the one given to start_installer_download, and it is closed before the window its
// callbacks draw to is destroyed. The destructor, Cancel and the launch path all come through
// here, so repeated calls must stay harmless.
void UpdateDialog::close() {
    token_.close();
    grab_.reset();
    if (alive()) destroy();
}

// Escape and the title bar do not ask state_, so they close the dialog even while the buttons are
// switched off. WM_CLOSE is answered here to keep the default handling from destroying the window
// before close() has released the token and the grab.
std::optional<LRESULT> UpdateDialog::on_message(UINT message, WPARAM wparam, LPARAM lparam) {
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
