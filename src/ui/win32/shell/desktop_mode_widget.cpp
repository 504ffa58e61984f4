/*
 * Builds and runs the small always-on-top mode strip. The constructor creates a hidden popup,
 * restores its place, makes the children, lays them out and only then shows it. A mode button's
 * click goes through _on_btn_clicked() to the owner's switch_mode, after which the bar is restyled
 * from the mode in the configuration. _active_mode is the state that the hover handlers and the
 * restyling share. Mouse messages on the bar itself drive a drag, which ends by storing the new
 * position. A DPI change destroys the children and repeats the build, layout and restyle steps.
 */
#include "ui/win32/shell/desktop_mode_widget.h"

#include <windowsx.h>

#include <algorithm>
#include <initializer_list>
#include <stdexcept>
#include <utility>

#include "platform/files.h"
#include "ui/win32/kit/dpi.h"
#include "ui/win32/kit/win32_text.h"
#include "ui/win32/shell/main_window.h"

namespace varto::ui {

namespace {

// Layout at 96 DPI; exact spacing is ours to choose.
constexpr int BAR_FRAME = 1;
constexpr int BAR_EDGE_GAP = 8;
constexpr int GRIP_GAP = 6;
constexpr int BAR_LOGO_GAP = 8;
constexpr int BUTTON_PAD_X = 8;
constexpr int BUTTON_PAD_Y = 3;
constexpr int BUTTON_GAP = 3;
constexpr int GROUP_GAP = 12;
constexpr int LINK_PAD = 4;
constexpr int LINK_GAP = 4;

// Adds a backslash only where the folder has no separator at its end: "assets" gives
// "assets\logo", "assets/" gives "assets/logo". An empty folder leaves the bare file name,
// relative to the current directory.
std::string join_path(const std::string& folder, std::string_view file) {
    if (folder.empty()) return std::string(file);
    const char last = folder.back();
    return folder + (last == '\\' || last == '/' ? "" : "\\") + std::string(file);
}

// Width and height in device pixels of one line of text in the given font. The font scope is
// declared after the DC, so it ends first, while the DC it works on still exists.
SIZE text_size(HWND hwnd, HFONT font, std::string_view text) {
    WindowDc dc(hwnd);
    SelectObjectScope select(dc.get(), font);
    const std::wstring wtext = wide(text);
    SIZE size{};
    GetTextExtentPoint32W(dc.get(), wtext.c_str(), static_cast<int>(wtext.size()), &size);
    return size;
}

BOOL CALLBACK add_monitor(HMONITOR, HDC, LPRECT rect, LPARAM list) {
    reinterpret_cast<std::vector<MonitorArea>*>(list)->push_back({rect->left, rect->top, rect->right, rect->bottom});
    return TRUE;
}

std::vector<MonitorArea> monitors() {
    std::vector<MonitorArea> found;
    EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&found));
    return found;
}

}  // namespace

DesktopModeWidget::DesktopModeWidget(ModeBarOwner app, ConfigManager& config, std::string asset_dir)
    : app_(std::move(app)),
      config_(config),
      asset_dir_(std::move(asset_dir)),
      fonts_(app_.window ? dpi_for_window(app_.window) : BASE_DPI) {
    // The brushes come first because WM_ERASEBKGND paints with them and can arrive as soon as the
    // window exists.
    border_brush_ = solid_brush(COLOR_HUD_BORDER);
    background_brush_ = solid_brush(COLOR_HUD_BG);
    if (!create_window(app_.window, L"VartoModeBar", MODE_BAR_TITLE, WS_POPUP | WS_CLIPCHILDREN,
                       WS_EX_TOPMOST | WS_EX_TOOLWINDOW))
        throw std::runtime_error("the bar's window was not created (error " + std::to_string(GetLastError()) + ")");

    const int width = px(WIDGET_WIDTH);
    const int height = px(WIDGET_HEIGHT);
    const BarPosition place = config_.with_data([&](const ConfigMap& data) {
        return restored_mode_bar_position(data, monitors(), GetSystemMetrics(SM_CXSCREEN), width, height);
    });
    SetWindowPos(hwnd(), HWND_TOPMOST, place.x, place.y, width, height, SWP_NOACTIVATE);

    _active_mode = config_.get_mode();
    build_content();
    layout();
    update_mode_visuals(_active_mode);
    SetWindowPos(hwnd(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

DesktopModeWidget::~DesktopModeWidget() {
    *alive_ = false;
    // The buttons go before the window that reflects their messages.
    _mode_btn_widgets.clear();
}

int DesktopModeWidget::px(int pixels) const { return scale_px(pixels, fonts_.dpi()); }

void DesktopModeWidget::build_content() {
    grip_.create({.parent = hwnd(),
                  .text = std::string(MODE_BAR_GRIP),
                  .font = fonts_.get(FONT_BAR_GRIP),
                  .foreground = COLOR_GRIP,
                  .background = COLOR_HUD_BG});

    // The button gets a pointer into logo_image_, so the image has to stay in place while logo_
    // exists; rebuild_for_dpi() destroys logo_ before it gets here again. Without an image logo_
    // is not created and layout() closes the gap.
    logo_image_ = _get_rounded_icon(join_path(asset_dir_, MODE_BAR_LOGO_FILE), px(MODE_BAR_LOGO_SIZE));
    if (logo_image_) {
        logo_.create({.parent = hwnd(),
                      .name = std::string(MODE_BAR_LOGO_NAME),
                      .look = {.background = COLOR_HUD_BG},
                      .image = &*logo_image_});
        logo_.on_click = [this] { _open_dashboard(); };
    }

    brand_.create({.parent = hwnd(),
                   .text = std::string(MODE_BAR_BRAND),
                   .font = fonts_.get(FONT_BAR_BRAND),
                   .foreground = COLOR_TEXT_PRIMARY,
                   .background = COLOR_HUD_BG});
    lbl_status.create({.parent = hwnd(), .font = fonts_.get(FONT_BAR_STATUS), .background = COLOR_HUD_BG});

    for (const ModeBarButton& entry_of : mode_bar_buttons()) {
        ModeButton entry{std::string(entry_of.mode), std::make_unique<HoverButton>()};
        entry.button->create({.parent = hwnd(), .text = std::string(entry_of.label)});
        // The handlers hold a copy of the mode and the button's heap address, because entry is
        // moved into the vector below and its own address does not last. _active_mode is read when
        // the hover changes, so it is current then.
        const std::string mode = entry.mode;
        entry.button->on_click = [this, mode] { _on_btn_clicked(mode); };
        HoverButton* button = entry.button.get();
        entry.button->on_hover = [this, mode, button](bool hovered) {
            const ModeButtonLook look = mode_button_look(mode, _active_mode, hovered);
            button->set_look({look.fg, look.bg, look.border, fonts_.get(look.font)});
        };
        _mode_btn_widgets.push_back(std::move(entry));
    }

    btn_dash.create(
        {.parent = hwnd(), .text = std::string(MODE_BAR_DASHBOARD), .name = std::string(MODE_BAR_DASHBOARD_NAME)});
    btn_dash.on_click = [this] { _open_dashboard(); };
    btn_dash.on_hover = [this](bool) { restyle_link(btn_dash, BarLink::Dashboard); };
    restyle_link(btn_dash, BarLink::Dashboard);
    btn_close.create({.parent = hwnd(), .text = std::string(MODE_BAR_CLOSE), .name = std::string(MODE_BAR_CLOSE_NAME)});
    btn_close.on_click = [this] { hide_widget(); };
    btn_close.on_hover = [this](bool) { restyle_link(btn_close, BarLink::Close); };
    restyle_link(btn_close, BarLink::Close);
}

// Places the left group from the left edge rightwards, then the links and the mode buttons from
// the right edge leftwards, centred on the bar's middle line. It needs the children and fonts of
// build_content(). Sizes come from measured text, so another font or label shifts the places
// without new constants.
void DesktopModeWidget::layout() {
    const int width = px(WIDGET_WIDTH);
    const int height = px(WIDGET_HEIGHT);
    const int middle = height / 2;

    // Left group.
    int x = BAR_FRAME + px(BAR_EDGE_GAP);
    const SIZE grip = text_size(hwnd(), fonts_.get(FONT_BAR_GRIP), MODE_BAR_GRIP);
    grip_.set_bounds(x, middle - grip.cy / 2, grip.cx, grip.cy);
    x += grip.cx + px(GRIP_GAP);
    if (logo_.alive()) {
        const int logo = px(MODE_BAR_LOGO_SIZE);
        logo_.set_bounds(x, middle - logo / 2, logo, logo);
        x += logo + px(BAR_LOGO_GAP);
    }
    const SIZE brand = text_size(hwnd(), fonts_.get(FONT_BAR_BRAND), MODE_BAR_BRAND);
    int status_width = 0;
    int status_height = 0;
    // Room for the widest status of these five modes, so switching between them needs no new
    // layout.
    for (std::string_view mode : {"allow_all", "windows", "preset", "strict", "sandbox"}) {
        const SIZE status = text_size(hwnd(), fonts_.get(FONT_BAR_STATUS), mode_theme(mode).status);
        status_width = std::max<int>(status_width, status.cx);
        status_height = std::max<int>(status_height, status.cy);
    }
    // Brand and status are centred as one block: heights of 16 and 12 around a middle of 22 give a
    // top of 8, with the status starting at 24.
    const int block_top = middle - (brand.cy + status_height) / 2;
    brand_.set_bounds(x, block_top, std::max<int>(brand.cx, status_width), brand.cy);
    lbl_status.set_bounds(x, block_top + brand.cy, status_width + px(2), status_height);

    // Right group: "X" at the far right, "[ ]" before it.
    const SIZE close = text_size(hwnd(), fonts_.get(FONT_BAR_CLOSE), MODE_BAR_CLOSE);
    const int close_width = close.cx + 2 * px(LINK_PAD);
    const int close_height = close.cy + px(LINK_PAD);
    int right = width - BAR_FRAME - px(BAR_EDGE_GAP);
    btn_close.set_bounds(right - close_width, middle - close_height / 2, close_width, close_height);
    right -= close_width + px(LINK_GAP);
    const SIZE dash = text_size(hwnd(), fonts_.get(FONT_BAR_DASHBOARD), MODE_BAR_DASHBOARD);
    const int dash_width = dash.cx + 2 * px(LINK_PAD);
    const int dash_height = dash.cy + px(LINK_PAD);
    btn_dash.set_bounds(right - dash_width, middle - dash_height / 2, dash_width, dash_height);
    right -= dash_width + px(GROUP_GAP);

    // Mode buttons, measured in the bold face so that highlighting does not move them.
    std::vector<int> widths;
    int total = 0;
    int button_height = 0;
    for (const ModeBarButton& button : mode_bar_buttons()) {
        const SIZE label = text_size(hwnd(), fonts_.get(FONT_BAR_BUTTON_ACTIVE), button.label);
        // At 96 DPI a label 40 wide makes a button of 40 + 2 * 8 + 2 = 58. Three of those with two
        // gaps of 3 make a total of 180, and the row starts that far left of the free edge.
        widths.push_back(label.cx + 2 * px(BUTTON_PAD_X) + 2);
        total += widths.back();
        button_height = std::max<int>(button_height, label.cy + 2 * px(BUTTON_PAD_Y) + 2);
    }
    total += px(BUTTON_GAP) * static_cast<int>(widths.size() - 1);
    x = right - total;
    // widths was filled from mode_bar_buttons() in the order build_content() used, so index i
    // means the same button in both lists.
    for (std::size_t i = 0; i < _mode_btn_widgets.size(); ++i) {
        _mode_btn_widgets[i].button->set_bounds(x, middle - button_height / 2, widths[i], button_height);
        x += widths[i] + px(BUTTON_GAP);
    }
}

// The cache is reset before any size is scaled again, since px() takes its DPI from there. The
// suggested rectangle gives only the position; the size comes from the bar's own constants.
// _active_mode is kept, so the new buttons show the same mode.
void DesktopModeWidget::rebuild_for_dpi(unsigned dpi, const RECT& suggested) {
    // Every font handle changes: the children that use them go first.
    _mode_btn_widgets.clear();
    for (Widget* child : std::initializer_list<Widget*>{&grip_, &logo_, &brand_, &lbl_status, &btn_dash, &btn_close})
        child->destroy();
    fonts_.reset(dpi);
    SetWindowPos(hwnd(), nullptr, suggested.left, suggested.top, px(WIDGET_WIDTH), px(WIDGET_HEIGHT),
                 SWP_NOZORDER | SWP_NOACTIVATE);
    build_content();
    layout();
    update_mode_visuals(_active_mode);
}

// Loads the picture at size by size and makes its corners transparent. A missing file, a failed
// load or other dimensions give no image, and the check of the dimensions also keeps the index
// below inside the picture.
std::optional<Image> DesktopModeWidget::_get_rounded_icon(const std::string& path, int size) const {
    if (!files::exists(path)) return std::nullopt;
    std::optional<Image> image = load_image(path, size, size);
    if (!image || image->width != size || image->height != size) return std::nullopt;
    const int radius = scale_px(MODE_BAR_LOGO_RADIUS, fonts_.dpi());
    // Four bytes a pixel, alpha last: with size 16, the pixel x = 2, y = 1 has its alpha at (16 +
    // 2) * 4 + 3 = 75.
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            if (!inside_rounded_square(x, y, size, radius))
                image->bgra[(static_cast<std::size_t>(y) * size + x) * 4 + 3] = 0;
    return image;
}

bool DesktopModeWidget::is_shown() const { return hwnd() && IsWindowVisible(hwnd()); }

// Hides the window but keeps it and its children, so show_widget() needs no rebuild. The choice is
// stored even when the window is already gone.
void DesktopModeWidget::hide_widget() {
    if (hwnd()) ShowWindow(hwnd(), SW_HIDE);
    config_.modify([](ConfigMap& data) { record_mode_bar_visibility(data, false); });
}

void DesktopModeWidget::show_widget() {
    if (hwnd()) SetWindowPos(hwnd(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    config_.modify([](ConfigMap& data) { record_mode_bar_visibility(data, true); });
}

// _active_mode is stored first, because restyle_mode_button() compares each entry with it. The
// main window calls this too, through its update_mode_bar hook.
void DesktopModeWidget::update_mode_visuals(const std::string& active_mode) {
    _active_mode = active_mode;
    const ModeTheme& theme = mode_theme(active_mode);
    lbl_status.set_colors(theme.fg, COLOR_HUD_BG);
    lbl_status.set_text(theme.status);
    for (ModeButton& entry : _mode_btn_widgets) restyle_mode_button(entry);
}

void DesktopModeWidget::restyle_mode_button(ModeButton& entry) {
    const ModeButtonLook look = mode_button_look(entry.mode, _active_mode, entry.button->hovered());
    entry.button->set_look({look.fg, look.bg, look.border, fonts_.get(look.font)});
}

void DesktopModeWidget::restyle_link(HoverButton& link, BarLink kind) {
    const LinkLook look = bar_link_look(kind, link.hovered());
    const auto& font = kind == BarLink::Close ? FONT_BAR_CLOSE : FONT_BAR_DASHBOARD;
    link.set_look({look.fg, look.bg, std::nullopt, fonts_.get(font)});
}

// Works on a copy, which stays valid if the call ends up destroying this bar. An empty function
// does nothing.
void DesktopModeWidget::_open_dashboard() {
    if (auto open = app_.open_dashboard) open();
}

void DesktopModeWidget::_on_btn_clicked(const std::string& mode) {
    // The PIN question runs its own event loop: a second click meanwhile is ignored, and
    // the bar may be gone (the program quit) when it returns.
    if (switching_) return;
    if (auto switch_mode = app_.switch_mode) {
        switching_ = true;
        // This copy keeps the flag readable after the destructor has cleared it; once it is false
        // no member may be touched, not even switching_.
        const std::shared_ptr<bool> alive = alive_;
        switch_mode(mode);
        if (!*alive) return;
        switching_ = false;
    }
    // A refused PIN leaves the stored mode, and so the bar, as they were.
    update_mode_visuals(config_.get_mode());
}

// --- dragging ------------------------------------------------------------------------------

void DesktopModeWidget::_on_drag_start(int x, int y) {
    _drag_start_x = x;
    _drag_start_y = y;
    dragging_ = true;
    SetCapture(hwnd());
}

// The window follows the pointer, so each move is measured against the press point, not the last
// position. Pressed at (10, 5), a move to (13, 4) shifts the window by 3 and -1, which brings the
// pointer back to (10, 5) in client terms.
void DesktopModeWidget::_on_drag_motion(int x, int y) {
    RECT rect;
    if (!GetWindowRect(hwnd(), &rect)) return;
    SetWindowPos(hwnd(), nullptr, rect.left + (x - _drag_start_x), rect.top + (y - _drag_start_y), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void DesktopModeWidget::_on_drag_release() {
    // Cleared first, so that the drag is stored once although both WM_LBUTTONUP and
    // WM_CAPTURECHANGED lead here.
    dragging_ = false;
    RECT rect;
    if (!GetWindowRect(hwnd(), &rect)) return;
    config_.modify([&](ConfigMap& data) { record_mode_bar_position(data, {rect.left, rect.top}); });
}

// The grip gets no mouse messages of its own, so the cursor position is compared with its
// rectangle, both in screen coordinates.
bool DesktopModeWidget::over_grip() const {
    POINT point;
    if (!GetCursorPos(&point) || !grip_.alive()) return false;
    RECT grip;
    GetWindowRect(grip_.hwnd(), &grip);
    return PtInRect(&grip, point) != FALSE;
}

std::optional<LRESULT> DesktopModeWidget::on_message(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_ERASEBKGND: {
            // The outer frame, and the inner bar inset by it.
            const HDC dc = reinterpret_cast<HDC>(wparam);
            RECT rect;
            GetClientRect(hwnd(), &rect);
            FillRect(dc, &rect, border_brush_.get());
            InflateRect(&rect, -BAR_FRAME, -BAR_FRAME);
            FillRect(dc, &rect, background_brush_.get());
            return 1;
        }
        // The labels let the pointer through, so the grip, the frame and the bar all drag.
        case WM_LBUTTONDOWN:
            _on_drag_start(GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
            return 0;
        case WM_MOUSEMOVE:
            if (dragging_ && (wparam & MK_LBUTTON)) _on_drag_motion(GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
            return 0;
        case WM_LBUTTONUP:
            if (!dragging_) return 0;
            // Releasing the capture ends the drag through WM_CAPTURECHANGED.
            if (GetCapture() == hwnd()) ReleaseCapture();
            // Still set only when the capture was no longer ours, since ReleaseCapture sends
            // WM_CAPTURECHANGED before it returns.
            if (dragging_) _on_drag_release();
            return 0;
        case WM_CAPTURECHANGED:
            if (dragging_) _on_drag_release();
            return 0;
        case WM_SETCURSOR:
            if (LOWORD(lparam) != HTCLIENT) return std::nullopt;
            SetCursor(LoadCursorW(nullptr, over_grip() ? IDC_SIZEALL : IDC_ARROW));
            return TRUE;
        case WM_DPICHANGED:
            // Moved to a screen of another scale, or the scale changed: drawn anew at it,
            // where the system suggests.
            rebuild_for_dpi(HIWORD(wparam), *reinterpret_cast<const RECT*>(lparam));
            return 0;
        default:
            return std::nullopt;
    }
}

// The returned factory and the bars it makes refer to app, so app has to outlive them. Clicks
// reach the main window through the two lambdas, and an exception from the bar's constructor
// passes to whoever calls the factory.
ModeBarFactory desktop_mode_widget_factory(PelmorFirewallApp& app) {
    return [&app]() -> std::unique_ptr<DesktopModeBar> {
        ModeBarOwner owner{.window = app.hwnd(),
                           .switch_mode = [&app](const std::string& mode) { app.switch_mode(mode); },
                           .open_dashboard = [&app] { app.show_window_with_auth(); }};
        return std::make_unique<DesktopModeWidget>(std::move(owner), app.config(), app.asset_dir());
    };
}

}  // namespace varto::ui
