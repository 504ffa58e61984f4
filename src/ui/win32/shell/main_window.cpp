/*
 * Builds the main window, runs its message loop and connects the parts of the program behind it.
 * The constructor creates the window and the views, then the header, sidebar and content area, and
 * last the prompts, which use those views. A sidebar click goes to show_view(), which empties the
 * content area and calls the renderer registered under the view's name. Mode changes go through
 * selector_, whose hooks call back here to ask for the PIN, store and apply the mode and refresh
 * the display. Connection requests are posted to the window thread before they touch the prompts.
 */
#include "ui/win32/shell/main_window.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include "core/startup/quit_request.h"
#include "platform/diagnostics.h"
#include "platform/files.h"
#include "ui/win32/kit/dialog_keys.h"
#include "ui/win32/kit/dpi.h"
#include "ui/win32/kit/modal_loop.h"
#include "ui/win32/dialogs/file_chooser.h"
#include "ui/win32/dialogs/import_preview_dialog.h"
#include "ui/win32/dialogs/pin_dialog.h"
#include "ui/win32/dialogs/text_prompt.h"
#include "ui/win32/kit/win32_text.h"
#include "ui/win32/shell/maintenance_actions.h"
#include "ui/win32/views/monitor_views.h"
#include "ui/win32/views/pending_decisions_views.h"
#include "ui/win32/views/site_blocker_view.h"
#include "ui/win32/views/rules_view.h"

namespace varto::ui {

namespace {

// Shared by create_window() and outer_size(): if the two used different styles, the client area
// would not get the size asked for.
constexpr DWORD MAIN_STYLE = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;

// Sidebar geometry at 96 DPI.
constexpr int NAV_TOP = 8;
constexpr int NAV_HEIGHT = 28;
constexpr int SUB_ITEM_HEIGHT = 22;
constexpr int NAV_PADDING = 12;
constexpr int QUICK_ITEM_HEIGHT = 20;
constexpr int QUICK_HEADING_HEIGHT = 22;
constexpr int HELP_HEIGHT = 26;
constexpr int HEADER_BUTTON_WIDTH = 124;
constexpr int HEADER_BUTTON_HEIGHT = 30;
constexpr int HEADER_RIGHT_MARGIN = 14;

std::string join_path(const std::string& folder, std::string_view file) {
    if (folder.empty()) return std::string(file);
    const char last = folder.back();
    return folder + (last == '\\' || last == '/' ? "" : "\\") + std::string(file);
}

// Window rectangle for a client area of the given size.
SIZE outer_size(int client_width, int client_height, unsigned dpi) {
    // The frame grows the rectangle outwards, so left and top turn negative. With a frame of 8 and
    // 31 above the client area, 800 x 600 becomes {-8, -31, 808, 608}, which is 816 x 639.
    RECT rect{0, 0, client_width, client_height};
    AdjustWindowRectEx(&rect, MAIN_STYLE, FALSE, 0);
    (void)dpi;
    return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

// On a prompt request's own thread, which may outlive the window: the prompts are
// reached only from a task on the window thread, and those tasks go with the window.
void forward_to_prompts(PendingDecisionsViews* pending, const ConnectionRecord& conn_info) {
    forward_prompt_request(conn_info, post_to_ui, [pending](const ConnectionRecord& record) { pending->route(record); });
}

}  // namespace

// content_ holds a reference to fonts_, so a later fonts_.reset() reaches it as well. Throws when
// the window cannot be created; the steps after that rely on a live hwnd().
PelmorFirewallApp::PelmorFirewallApp(ConfigManager& config_manager, AppServices services, std::string asset_dir)
    : config_(config_manager), services_(std::move(services)), asset_dir_(std::move(asset_dir)), content_(fonts_) {
    // A static, so the common control classes are registered once per process, before the first
    // window that needs them.
    static bool controls_ready = [] {
        INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES |
                                                                  ICC_BAR_CLASSES | ICC_PROGRESS_CLASS};
        return InitCommonControlsEx(&init) != FALSE;
    }();
    (void)controls_ready;

    if (!create_window(nullptr, startup::MAIN_WINDOW_CLASS, WINDOW_TITLE, MAIN_STYLE))
        throw std::runtime_error("main window not created (error " + std::to_string(GetLastError()) + ")");
    // The DPI can be asked only of an existing window, so the fonts are set to it here, before any
    // size is scaled.
    fonts_.reset(dpi_for_window(hwnd()));
    const SIZE outer = outer_size(px(WINDOW_WIDTH), px(WINDOW_HEIGHT), dpi());
    SetWindowPos(hwnd(), nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    load_icons();

    selector_ = ModeSelector(config_.get_mode(), mode_selection_hooks());
    // Registered before _build_main_layout(), which already draws the first of these views.
    renderers_[std::string(VIEW_PROGRAM_CONTROL_MAIN)] = [this](ContentArea& view) { _render_program_control_main(view); };
    renderers_[std::string(VIEW_SETTINGS_EXT)] = [this](ContentArea& view) { _render_settings_ext(view); };
    install_view_callbacks();
    {
        std::lock_guard lock(nav_mutex_);
        active_nav_ = std::string(VIEW_PROGRAM_CONTROL_MAIN);
    }

    _build_header();
    _build_main_layout();
    // Comes after install_view_callbacks(), because the prompt hooks use rules_view_ and
    // monitor_views_, and after the sidebar, whose pending entry shows the count.
    install_prompt_callback();

    const bool wants_bar = config_.with_data([](const ConfigMap& data) { return mode_bar_wanted_at_start(data); });
    // The timer message is handled only by a running message loop, so the bar appears after
    // start-up and not inside this constructor.
    if (wants_bar) schedule(std::chrono::milliseconds(300), [this] { init_desktop_widget(); });
}

PelmorFirewallApp::~PelmorFirewallApp() {
    // Requests still to come must not reach the prompts that go with this window.
    if (services_.install_prompt_request) services_.install_prompt_request({});
    if (hwnd()) {
        // Done here because the base class destroys the window after this part of the object is
        // gone, when on_message() no longer reaches the WM_DESTROY case below.
        for (const auto& [id, task] : timers_) KillTimer(hwnd(), id);
    }
    // The bar is a popup owned by this window and its handlers call this object, so it goes while
    // both are whole.
    widget_.reset();
}

int PelmorFirewallApp::run() {
    // A hide_window() before this point keeps the window hidden at the start; a quit already begun
    // does not show it either.
    if (hwnd() && !hidden_before_run_ && !quitting_) {
        ShowWindow(hwnd(), SW_SHOW);
        UpdateWindow(hwnd());
    }
    MSG msg;
    int result;
    // GetMessageW gives 0 for WM_QUIT and -1 on an error, so the test against zero ends the loop
    // for both.
    while ((result = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
        // Offered to the keyboard handling first; a message it takes must not be translated or
        // dispatched as well.
        if (route_dialog_keys(msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // After WM_QUIT the code is the one handed to PostQuitMessage; after an error there is no such
    // message, so the stored code is used.
    return result == 0 ? static_cast<int>(msg.wParam) : exit_code_;
}

// Reads the same icon file twice, once for each size the window shows. The members own the
// handles, which have to live as long as the window uses them. Without the file the window keeps
// its default icon.
void PelmorFirewallApp::load_icons() {
    const std::string path = join_path(asset_dir_, ICON_FILE);
    if (!files::exists(path)) return;
    const std::wstring wpath = wide(path);
    big_icon_.reset(static_cast<HICON>(LoadImageW(nullptr, wpath.c_str(), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                                  GetSystemMetrics(SM_CYICON), LR_LOADFROMFILE)));
    small_icon_.reset(static_cast<HICON>(LoadImageW(nullptr, wpath.c_str(), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                    GetSystemMetrics(SM_CYSMICON), LR_LOADFROMFILE)));
    if (big_icon_) SendMessageW(hwnd(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big_icon_.get()));
    if (small_icon_) SendMessageW(hwnd(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon_.get()));
}

// --- header --------------------------------------------------------------------------------

void PelmorFirewallApp::_build_header() {
    header_.create({.parent = hwnd(), .background = COLOR_HEADER_BG, .border = std::nullopt, .id = ID_HEADER});
    // From here on resizes arrange the header: layout_window() sets its bounds and the panel
    // reports the new size to layout_header().
    header_.on_resize = [this](int width, int height) { layout_header(width, height); };

    logo_image_.reset();
    for (std::string_view file : {HEADER_LOGO_FILE, FALLBACK_LOGO_FILE}) {
        const std::string path = join_path(asset_dir_, file);
        if (!files::exists(path)) continue;
        logo_image_ = load_image(path, px(LOGO_SIZE), px(LOGO_SIZE));
        break;  // the fallback is used only when the first file is missing, not when it is broken
    }
    if (logo_image_) {
        // logo_ points into logo_image_, so the image must not be replaced while the control
        // exists. rebuild_for_dpi() destroys logo_ before this method resets the image.
        logo_.create({.parent = header_.hwnd(), .image = &*logo_image_, .background = COLOR_HEADER_BG, .id = 0});
    }
    title_.create({.parent = header_.hwnd(),
                   .text = std::string(HEADER_TITLE),
                   .font = fonts_.get(FONT_HEADER_TITLE),
                   .foreground = HEADER_TITLE_FG,
                   .background = COLOR_HEADER_BG});
    subtitle_.create({.parent = header_.hwnd(),
                      .text = std::string(HEADER_SUBTITLE),
                      .font = fonts_.get(FONT_HEADER_SUBTITLE),
                      .foreground = HEADER_SUBTITLE_FG,
                      .background = COLOR_HEADER_BG});
    credit_.create({.parent = header_.hwnd(),
                    .text = std::string(HEADER_CREDIT),
                    .font = fonts_.get(FONT_HEADER_CREDIT),
                    .foreground = HEADER_CREDIT_FG,
                    .background = COLOR_HEADER_BG});
    widget_button_.create({.parent = header_.hwnd(),
                           .text = std::string(HEADER_WIDGET_BUTTON),
                           .font = fonts_.get(FONT_HEADER_BUTTON),
                           .foreground = HEADER_BUTTON_FG,
                           .background = HEADER_BUTTON_BG,
                           .pressed_background = HEADER_BUTTON_PRESSED_BG,
                           .align = Align::Center});
    widget_button_.on_click = [this] { toggle_desktop_widget(); };
}

// The button is fixed at the right margin and the text gets what is left between it and the logo,
// or down to the logo's place when there is none. At 96 DPI a width of 900 puts the button at 900
// - 14 - 124 = 762, and the text ends 8 before it.
void PelmorFirewallApp::layout_header(int width, int height) {
    int text_left = px(LOGO_LEFT);
    if (logo_.alive()) {
        logo_.set_bounds(px(LOGO_LEFT), (height - px(LOGO_SIZE)) / 2, px(LOGO_SIZE), px(LOGO_SIZE));
        text_left += px(LOGO_SIZE) + px(LOGO_GAP);
    }
    const int button_width = px(HEADER_BUTTON_WIDTH);
    const int button_left = width - px(HEADER_RIGHT_MARGIN) - button_width;
    const int text_width = std::max(0, button_left - text_left - px(8));
    // Three stacked lines: the title takes the room its font needs, the others follow.
    const int title_height = px(36);
    const int line_height = px(13);
    // At 96 DPI a header 70 high gives (70 - 36 - 26) / 2 = 4, so the three lines start at 4, 40
    // and 53. A header too low for them starts at 0.
    const int top = std::max(0, (height - title_height - 2 * line_height) / 2);
    title_.set_bounds(text_left, top, text_width, title_height);
    subtitle_.set_bounds(text_left, top + title_height, text_width, line_height);
    credit_.set_bounds(text_left, top + title_height + line_height, text_width, line_height);
    widget_button_.set_bounds(button_left, (height - px(HEADER_BUTTON_HEIGHT)) / 2, button_width,
                              px(HEADER_BUTTON_HEIGHT));
    header_badge_right_ = button_left;
    if (header_layout_hook_) header_layout_hook_(button_left, height);
}

// --- main layout and sidebar --------------------------------------------------------------------

void PelmorFirewallApp::_build_main_layout() {
    sidebar_.create(
        {.parent = hwnd(), .background = COLOR_SIDEBAR_BG, .border = COLOR_SIDEBAR_BORDER, .id = ID_SIDEBAR});
    sidebar_.on_resize = [this](int width, int height) { layout_sidebar(width, height); };
    content_.create(hwnd(), ID_CONTENT);
    _build_sidebar_menu();
    pending_count_changed(pending_count_);  // the rebuilt entry shows the count again
    RECT client;
    GetClientRect(hwnd(), &client);
    // The window got its size before these panels existed, so they are laid out by hand instead of
    // waiting for a WM_SIZE. The view comes after, so that it is drawn into an area that has its
    // size.
    layout_window(client.right, client.bottom);
    show_view(std::string(VIEW_PROGRAM_CONTROL_MAIN));
}

// sidebar_buttons_ owns the buttons. Each is a heap object, so the returned reference, and the
// pointers kept in nav_buttons_, quick_buttons_ and sub_items_, survive growth of the vector and
// end when it is cleared.
FlatButton& PelmorFirewallApp::add_sidebar_button(const FlatButton::CreateArgs& args, std::function<void()> command) {
    auto button = std::make_unique<FlatButton>();
    button->create(args);
    button->on_click = std::move(command);
    FlatButton& ref = *button;
    sidebar_buttons_.push_back(std::move(button));
    return ref;
}

FlatButton& PelmorFirewallApp::_create_nav_button(const std::string& text, std::function<void()> command) {
    return add_sidebar_button({.parent = sidebar_.hwnd(),
                               .text = text,
                               .font = fonts_.get(FONT_NAV),
                               .foreground = COLOR_TEXT_MAIN,
                               .background = COLOR_SIDEBAR_BG,
                               .pressed_background = std::nullopt,
                               .align = Align::Left,
                               .padding = px(NAV_PADDING)},
                              std::move(command));
}

// Fills three lists whose order others rely on: nav_buttons_ matches sidebar_entries() index for
// index, as pending_count_changed() expects; sub_items_ follows the order of the sub-items, which
// show_view() pairs with its fonts; quick_buttons_ ends with the help entry, which
// layout_sidebar() places apart.
void PelmorFirewallApp::_build_sidebar_menu() {
    std::size_t sub_index = 0;
    for (const NavEntry& entry : sidebar_entries()) {
        std::string view(entry.view);
        auto open = [this, view] { show_view(view); };
        if (entry.kind == NavKind::TopLevel) {
            nav_buttons_.push_back(&_create_nav_button(std::string(entry.text), open));
            continue;
        }
        FlatButton& item = add_sidebar_button({.parent = sidebar_.hwnd(),
                                               .text = std::string(entry.text),
                                               .font = fonts_.get(FONT_SUB_ITEM),
                                               .foreground = COLOR_LINK_BLUE,
                                               .background = COLOR_SIDEBAR_BG,
                                               .pressed_background = std::nullopt,
                                               .align = Align::Left,
                                               .padding = px(NAV_PADDING + SUB_ITEM_INDENT)},
                                              open);
        nav_buttons_.push_back(&item);
        if (sub_index < SUB_ITEM_COUNT) sub_items_[sub_index++] = &item;
    }

    quick_line_top_.create({.parent = sidebar_.hwnd(), .background = COLOR_SIDEBAR_BORDER});
    quick_heading_.create({.parent = sidebar_.hwnd(),
                           .text = std::string(QUICK_TASKS_HEADING),
                           .font = fonts_.get(FONT_QUICK_HEADING),
                           .foreground = COLOR_TEXT_MAIN,
                           .background = COLOR_SIDEBAR_BG});
    for (const QuickTaskEntry& entry : quick_tasks()) {
        const QuickTask task = entry.task;
        quick_buttons_.push_back(&add_sidebar_button({.parent = sidebar_.hwnd(),
                                                      .text = std::string(entry.text),
                                                      .font = fonts_.get(FONT_QUICK_TASK),
                                                      .foreground = COLOR_LINK_BLUE,
                                                      .background = COLOR_SIDEBAR_BG,
                                                      .pressed_background = std::nullopt,
                                                      .align = Align::Left,
                                                      .padding = 0},
                                                     [this, task] { run_quick_task(task); }));
    }
    quick_line_bottom_.create({.parent = sidebar_.hwnd(), .background = COLOR_SIDEBAR_BORDER});
    quick_buttons_.push_back(&add_sidebar_button({.parent = sidebar_.hwnd(),
                                                  .text = std::string(HELP_ABOUT_TEXT),
                                                  .font = fonts_.get(FONT_HELP_ABOUT),
                                                  .foreground = COLOR_ACCENT_BLUE,
                                                  .background = COLOR_SIDEBAR_BG,
                                                  .pressed_background = std::nullopt,
                                                  .align = Align::Left,
                                                  .padding = 0},
                                                 [this] { _show_about(); }));
}

// Navigation is stacked from the top, the quick tasks from the bottom, so a change in height
// alters only the space between them.
void PelmorFirewallApp::layout_sidebar(int width, int height) {
    // Inside the one-pixel frame.
    const int inner_left = 1;
    const int inner_width = std::max(0, width - 2);
    int y = px(NAV_TOP);
    for (FlatButton* button : nav_buttons_) {
        const bool sub_item = std::find(sub_items_.begin(), sub_items_.end(), button) != sub_items_.end();
        const int h = px(sub_item ? SUB_ITEM_HEIGHT : NAV_HEIGHT);
        button->set_bounds(inner_left, y, inner_width, h);
        y += h;
    }

    // Quick Tasks, from the bottom up, with the block's margin.
    const int margin = px(QUICK_TASKS_MARGIN);
    const int block_width = std::max(0, width - 2 * margin);
    // bottom is the lower edge still free. For a height of 500 and a margin of 10 at 96 DPI it
    // starts at 490; the help entry then sits at 464, the line at 459, and the last quick task
    // runs from 435 to 455.
    int bottom = height - margin;
    FlatButton* help = quick_buttons_.empty() ? nullptr : quick_buttons_.back();
    if (help) {
        bottom -= px(HELP_HEIGHT);
        help->set_bounds(margin, bottom, block_width, px(HELP_HEIGHT));
    }
    bottom -= px(4);
    quick_line_bottom_.set_bounds(margin, bottom - 1, block_width, 1);
    bottom -= 1 + px(4);
    // Skips the help entry at the end: with four buttons i runs 3, 2, 1 and places buttons 2, 1
    // and 0. An empty list ends at the first test.
    for (std::size_t i = quick_buttons_.size(); i-- > 1;) {
        bottom -= px(QUICK_ITEM_HEIGHT);
        quick_buttons_[i - 1]->set_bounds(margin, bottom, block_width, px(QUICK_ITEM_HEIGHT));
    }
    bottom -= px(QUICK_HEADING_HEIGHT);
    quick_heading_.set_bounds(margin, bottom + px(3), block_width, px(QUICK_HEADING_HEIGHT) - px(3));
    bottom -= px(4);
    quick_line_top_.set_bounds(margin, bottom - 1, block_width, 1);
}

// The content panel gets what the header, the sidebar and a margin on every side leave: with a
// sidebar of 200 and a margin of 10, a width of 900 leaves 680 at x = 210. A minimised window
// reports 0 x 0, hence the lower limits of 0.
void PelmorFirewallApp::layout_window(int width, int height) {
    const int header = px(HEADER_HEIGHT);
    const int sidebar = px(SIDEBAR_WIDTH);
    const int margin = px(CONTENT_MARGIN);
    header_.set_bounds(0, 0, width, header);
    sidebar_.set_bounds(0, header, sidebar, std::max(0, height - header));
    content_.panel().set_bounds(sidebar + margin, header + margin, std::max(0, width - sidebar - 2 * margin),
                                std::max(0, height - header - 2 * margin));
}

// --- views -------------------------------------------------------------------------------------------

void PelmorFirewallApp::show_view(const std::string& view_name) {
    {
        // In a block of its own, so the mutex is free again when the renderer runs; a renderer may
        // call active_nav(), which takes the same mutex and already gets the new name.
        std::lock_guard lock(nav_mutex_);
        active_nav_ = view_name;
    }
    // Also raises the generation, so a late update for the old view finds its DrawnView no longer
    // shown.
    content_.clear();
    const auto fonts = sub_item_fonts(view_name);
    for (std::size_t i = 0; i < SUB_ITEM_COUNT; ++i) {
        if (sub_items_[i]) sub_items_[i]->set_button_font(fonts_.get(fonts[i]));
    }
    auto renderer = renderers_.find(view_name);
    if (renderer != renderers_.end()) {
        // A view that fails to draw is logged and the window goes on. This code is reached from
        // window messages, and an exception must not travel out of a window procedure into
        // Windows.
        try {
            renderer->second(content_);
        } catch (const std::exception& e) {
            diagnostics::line() << "[ERROR] View " << view_name << ": " << e.what();
        }
    }
    // The focused control may have gone with the old view; the keyboard stays with
    // this window, so Tab goes on from its first control.
    const HWND focus = GetFocus();
    // Only when this window is the active one, so that a redraw in the background does not take
    // the keyboard from another window.
    if (hwnd() && GetActiveWindow() == hwnd() && (!focus || (focus != hwnd() && !IsChild(hwnd(), focus))))
        SetFocus(hwnd());
}

std::string PelmorFirewallApp::active_nav() const {
    // The copy is made under the lock, so the caller's string cannot change when another view is
    // opened.
    std::lock_guard lock(nav_mutex_);
    return active_nav_;
}

// Replaces the renderer for a known name and refuses others. Nothing is drawn again: the new one
// is used at the next show_view().
bool PelmorFirewallApp::set_view_renderer(const std::string& view_name, ViewRenderer renderer) {
    if (!is_known_view(view_name)) return false;
    renderers_[view_name] = std::move(renderer);
    return true;
}

void PelmorFirewallApp::set_quick_task_handler(QuickTask task, std::function<void()> handler) {
    quick_task_handlers_[task] = std::move(handler);
}

void PelmorFirewallApp::run_quick_task(QuickTask task) {
    // The mode bar belongs to this window, so this task needs no registered handler; the others do
    // nothing until set_quick_task_handler() has given them one.
    if (task == QuickTask::ToggleDesktopWidget) {
        toggle_desktop_widget();
        return;
    }
    auto handler = quick_task_handlers_.find(task);
    if (handler != quick_task_handlers_.end() && handler->second) {
        // Called through a copy, so the handler may replace its own entry in the map while it
        // runs.
        auto run = handler->second;
        run();
    }
}

// --- desktop mode bar --------------------------------------------------------------------------------

void PelmorFirewallApp::init_desktop_widget() { init_mode_bar(widget_, mode_bar_factory_); }

void PelmorFirewallApp::toggle_desktop_widget() {
    if (toggle_mode_bar(widget_, mode_bar_factory_) == ModeBarToggle::Hidden) {
        MessageBoxW(hwnd(), wide(MODE_BAR_HIDDEN_MESSAGE).c_str(), wide(MESSAGE_BOX_TITLE).c_str(),
                    MB_OK | MB_ICONINFORMATION);
    }
}

// --- showing, closing and quitting ---------------------------------------------------------------------

void PelmorFirewallApp::show_window_with_auth() {
    if (!hwnd()) return;
    // If the loop has not started yet, this cancels an earlier hide_window() and run() will show
    // the window.
    hidden_before_run_ = false;
    ShowWindow(hwnd(), IsIconic(hwnd()) ? SW_RESTORE : SW_SHOW);
    SetWindowPos(hwnd(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    SetForegroundWindow(hwnd());
    SetFocus(hwnd());
}

void PelmorFirewallApp::hide_window() {
    hidden_before_run_ = true;
    if (hwnd()) ShowWindow(hwnd(), SW_HIDE);
}

// Decides from the configuration at the moment of the request, so a changed setting works without
// a restart. Hiding asks for nothing; the other case goes through the PIN.
void PelmorFirewallApp::_on_close_requested() {
    const CloseAction action = config_.with_data([](const ConfigMap& data) { return close_action(data); });
    if (action == CloseAction::HideWindow) {
        hide_window();
    } else {
        quit_app_with_auth();
    }
}

void PelmorFirewallApp::quit_app_with_auth() {
    if (!require_app_password(std::string(QUIT_REASON))) return;
    quit_app();
}

void PelmorFirewallApp::quit_app() {
    // The flag is set before the steps run and not cleared here, so a second request during or
    // after them returns at once.
    if (quitting_) return;
    quitting_ = true;
    QuitSteps steps;
    steps.write_flag = [this] { write_clean_exit_flag(config_.config_dir()); };
    steps.stop_monitor = services_.stop_monitor;
    steps.emergency_cleanup = services_.emergency_cleanup;
    steps.destroy_window = [this] {
        widget_.reset();  // the mode bar is owned by this window
        // DestroyWindow reaches the WM_DESTROY case below, which drops the waiting tasks.
        if (hwnd()) DestroyWindow(hwnd());
    };
    steps.request_exit = [this] {
        // Stored as well as posted, because WM_DESTROY posts the stored code and run() falls back
        // on it.
        exit_code_ = static_cast<int>(startup::ORDERLY_EXIT_CODE);
        PostQuitMessage(exit_code_);
    };
    run_quit_sequence(steps);
}

void PelmorFirewallApp::_show_about() {
    MessageBoxW(hwnd(), wide(about_text()).c_str(), wide(MESSAGE_BOX_TITLE).c_str(), MB_OK | MB_ICONINFORMATION);
}

// --- modes ---------------------------------------------------------------------------------------------

ModeSelectionHooks PelmorFirewallApp::mode_selection_hooks() {
    ModeSelectionHooks hooks;
    hooks.require_app_password = [this](const std::string& reason) { return require_app_password(reason); };
    hooks.store_mode = [this](const std::string& mode) { config_.set_mode(mode); };
    // selector_ gets its hooks before prompts_ is made, and the mode bar may not exist at all, so
    // the hooks that use them check first.
    hooks.close_prompts = [this] {
        if (prompts_) prompts_->close_all();
    };
    hooks.apply_mode = [this](const std::string& mode) {
        if (services_.apply_mode) services_.apply_mode(mode);
    };
    hooks.refresh_visuals = [this] { _refresh_slider_visuals(); };
    hooks.update_mode_bar = [this](const std::string& mode) {
        if (widget_) widget_->update_mode_visuals(mode);
    };
    return hooks;
}

void PelmorFirewallApp::switch_mode(const std::string& mode) { _on_mode_selected_with_auth(mode); }

void PelmorFirewallApp::_on_mode_selected_with_auth(const std::string& mode) { selector_.select_with_auth(mode); }

void PelmorFirewallApp::_on_mode_selected(const std::string& mode) { selector_.select(mode); }

void PelmorFirewallApp::_render_program_control_main(ContentArea& view) { mode_view_.render(view); }

void PelmorFirewallApp::_refresh_slider_visuals() { mode_view_.refresh_slider(); }

void PelmorFirewallApp::_on_lock_toggled(bool lock_on) { mode_view_.show_lock_state(selector_.lock_toggled(lock_on)); }

void PelmorFirewallApp::mode_application_ended(const ModeOutcome& outcome) {
    // The slider and the tray text are refreshed only when enforcement_ answers true. The tray
    // text is built from enforcement_, so the outcome has to go in first.
    if (!enforcement_.application_ended(outcome)) return;
    _refresh_slider_visuals();
    show_tray_text();
}

void PelmorFirewallApp::_show_custom_lock_dialog() {
    MessageBoxW(hwnd(), wide(CUSTOM_LOCK_MESSAGE).c_str(), wide(MESSAGE_BOX_TITLE).c_str(), MB_OK | MB_ICONINFORMATION);
}

// --- connection prompts and decisions ---------------------------------------------------------------

void PelmorFirewallApp::install_prompt_callback() {
    DecisionHooks hooks;
    // An answer's rules (one, or a whole queue's for "Allow All") run beside the window
    // thread; the queue drops answers made meanwhile.
    using RuleHook = std::function<bool(const std::string&, bool, const std::string&)>;
    // Wraps a rule service so that it runs through run_busy(). An empty service stays an empty
    // hook, so code that tests the hook still sees that it is missing.
    const auto beside_window = [this](const RuleHook& rule) -> RuleHook {
        if (!rule) return {};
        return [this, rule](const std::string& path, bool allow, const std::string& target_mode) {
            // Filled through a reference from the step, which relies on run_busy() returning only
            // after the step has ended.
            bool taken = false;
            run_busy([&] { taken = rule(path, allow, target_mode); });
            return taken;
        };
    };
    hooks.set_app_rule = beside_window(services_.set_app_rule);
    hooks.set_session_rule = beside_window(services_.set_session_rule);
    hooks.sever_app_by_path = services_.sever_app_by_path;
    hooks.active_nav = [this] { return active_nav(); };
    hooks.schedule = [](std::function<void()> task) { post_to_ui(std::move(task)); };
    hooks.show_warning = [this](const std::string& text) {
        // Over the prompt that is always on top.
        MessageBoxW(hwnd(), wide(text).c_str(), wide(MESSAGE_BOX_TITLE).c_str(), MB_OK | MB_ICONWARNING | MB_TOPMOST);
    };
    prompts_ = std::make_unique<ConnectionPrompts>(ConnectionPrompts::Wiring{
        .owner = hwnd(),
        .fonts = fonts_,
        .config = config_,
        .hooks = std::move(hooks),
        .current_mode = [this] { return selector_.current_mode(); }});
    prompts_->set_rules_table_redraw([this] { rules_view_->_render_rules_table(); });
    // Made after prompts_, because it is handed a reference to that object and needs it alive.
    pending_ = std::make_unique<PendingDecisionsViews>(PendingDecisionsViews::Wiring{
        .host = *this,
        .prompts = *prompts_,
        .notification_state = services_.notification_state,
        .running_paths = services_.running_paths,
        .inspect =
            [this](const PendingRow& row) {
                monitor_views_->inspect({.process_name = row.program, .pid_cell = "-", .path = row.path});
            },
        .count_changed = [this](std::size_t count) { pending_count_changed(count); }});
    pending_->install();
    // The callback holds a bare pointer and may be called from another thread;
    // forward_to_prompts() uses it only in a posted task, and the destructor replaces the callback
    // with an empty one.
    if (services_.install_prompt_request) {
        services_.install_prompt_request([pending = pending_.get()](const ConnectionRecord& conn_info) {
            forward_to_prompts(pending, conn_info);
        });
    }
}

void PelmorFirewallApp::pending_count_changed(std::size_t count) {
    pending_count_ = count;
    const auto entries = sidebar_entries();
    // Matches entries to buttons by position, so it relies on the order _build_sidebar_menu()
    // keeps. The second bound covers a sidebar whose buttons are not made yet; the count is stored
    // regardless.
    for (std::size_t i = 0; i < entries.size() && i < nav_buttons_.size(); ++i)
        if (entries[i].view == VIEW_PENDING_DECISIONS) nav_buttons_[i]->set_text(pending_nav_text(count));
    show_tray_text();
}

void PelmorFirewallApp::show_tray_text() {
    if (!services_.show_tray_tooltip) return;
    std::string text = tray_tooltip(enforcement_);
    if (const std::string line = pending_tray_line(pending_count_); !line.empty()) text += "\n" + line;
    // Several events lead here without changing the text; comparing it with the last one sent
    // spares the tray a needless update.
    if (text == tray_text_) return;
    tray_text_ = text;
    services_.show_tray_tooltip(text);
}

void PelmorFirewallApp::_prompt_strict_connection(const ConnectionRecord& conn_info) {
    forward_to_prompts(pending_.get(), conn_info);
}

void PelmorFirewallApp::_handle_windows_mode_decision(const std::string& path, bool allow) {
    prompts_->handlers()._handle_windows_mode_decision(path, allow);
}

void PelmorFirewallApp::_handle_strict_decision(const std::string& path, bool allow) {
    prompts_->handlers()._handle_strict_decision(path, allow);
}

void PelmorFirewallApp::_handle_user_mode_decision(const std::string& path, bool allow) {
    prompts_->handlers()._handle_user_mode_decision(path, allow);
}

// --- the PIN lock ---------------------------------------------------------------------------------------

bool PelmorFirewallApp::require_app_password(const std::string& reason) {
    // A supplied service replaces the built-in question completely, including the test whether the
    // lock is on. Otherwise a lock that is off lets the action through without asking. Both
    // questions run inside pin_question_, which refuses a second one while the first is open.
    if (services_.require_app_password)
        return pin_question_.ask([&] { return services_.require_app_password(reason); });
    if (!pin_lock_on(config_.snapshot())) return true;
    return pin_question_.ask([&] { return _prompt_password_lock(reason); });
}

bool PelmorFirewallApp::_prompt_password_lock(const std::string& reason) {
    const PinDialogOptions options{.owner = hwnd(),
                                   .centre_over_owner = true,
                                   .grab_input = true,
                                   .reason = reason,
                                   .verify_text = std::string(VERIFY_BUTTON_TEXT),
                                   .verify_chars = VERIFY_BUTTON_CHARS};
    // The dialog checks a PIN through this callback, so the stored record stays on this side and
    // is read anew for the check.
    return run_pin_dialog(fonts_, options, [this](const std::string& pin) { return _verify_password(pin); });
}

bool PelmorFirewallApp::_verify_password(const std::string& password) const {
    return verify_pin_record(stored_pin_record(config_.snapshot()), password);
}

void PelmorFirewallApp::_render_settings_ext(ContentArea& view) { settings_view_.render(view); }

// --- the monitor views ------------------------------------------------------------------------------------

void PelmorFirewallApp::install_view_callbacks() {
    monitor_views_ = std::make_unique<MonitorViews>(*this, services_);
    monitor_views_->install();
    site_blocker_view_ = std::make_unique<SiteBlockerView>(*this, services_);
    site_blocker_view_->install();
    maintenance_ = std::make_unique<MaintenanceActions>(*this, services_.maintenance);
    maintenance_->install();
    rules_view_ = std::make_unique<RulesView>(*this, services_);
    rules_view_->install();
    transfer_ = std::make_unique<DecisionsTransferFlow>(config_, undo_journal_, transfer_hooks());
}

// --- the user's decisions in and out ---------------------------------------------------------------

TransferHooks PelmorFirewallApp::transfer_hooks() {
    // Label and pattern pairs for the file dialogs. The lambdas below copy the list, because they
    // run after this function has returned.
    const std::vector<ChooserType> types = {{"Varto Firewall Decisions (*.json)", "*.json"}, {"All Files", "*.*"}};
    TransferHooks h;
    h.require_app_password = [this](const std::string& reason) { return require_app_password(reason); };
    h.choose_export_path = [this, types] {
        return choose_file_to_save(hwnd(), std::string(EXPORT_DECISIONS_TEXT), std::string(DECISIONS_FILE_DEFAULT_NAME),
                                   "json", types);
    };
    h.choose_import_path = [this, types] {
        return choose_file_to_open(hwnd(), std::string(IMPORT_DECISIONS_TEXT), types);
    };
    h.write_file = [](const std::string& path, const std::string& text) { return transfer::write_user_file(path, text); };
    h.read_file = [](const std::string& path) { return transfer::read_decisions_file(path); };
    h.ask_import = [this](const std::string& preview) { return ask_import_choice(hwnd(), fonts_, preview); };
    h.confirm = [this](const std::string& question) {
        // A box that could not be shown returns 0 and so counts as a no.
        return MessageBoxW(hwnd(), wide(question).c_str(), wide(MESSAGE_BOX_TITLE).c_str(), MB_YESNO | MB_ICONQUESTION) ==
               IDYES;
    };
    h.run_busy = [this](const std::function<void()>& step) { run_busy(step); };
    h.clear_pelmor_rules = services_.clear_pelmor_rules;
    h.apply_mode_and_wait = services_.apply_mode_and_wait;
    h.apply_blocks = services_.apply_blocks;
    h.flush_dns = services_.flush_dns;
    h.current_mode = [this] { return current_mode(); };
    // Every view is drawn from the configuration: the one shown now is drawn again.
    h.refill = [this] {
        const std::string view = active_nav();
        if (!view.empty()) show_view(view);
    };
    h.inform = [this](const std::string& text) {
        MessageBoxW(hwnd(), wide(text).c_str(), wide(MESSAGE_BOX_TITLE).c_str(), MB_OK | MB_ICONINFORMATION);
    };
    return h;
}

void PelmorFirewallApp::export_decisions() {
    if (transfer_) transfer_->export_decisions();
}
void PelmorFirewallApp::import_decisions() {
    if (transfer_) transfer_->import_decisions();
}
void PelmorFirewallApp::undo_last_change() {
    if (transfer_) transfer_->undo_last_change();
}

// Gives the PIN flows their dialogs, messages and slow steps as functions, so the flows are handed
// no window of their own to manage.
PinFlowUi PelmorFirewallApp::pin_flow_ui() {
    PinFlowUi ui;
    ui.ask_masked = [this](std::string_view title, std::string_view prompt) {
        return ask_masked_text(hwnd(), fonts_, std::string(title), std::string(prompt));
    };
    ui.show_message = [this](MessageKind kind, std::string_view title, std::string_view text) {
        const UINT icon = kind == MessageKind::Error     ? MB_ICONERROR
                          : kind == MessageKind::Warning ? MB_ICONWARNING
                                                         : MB_ICONINFORMATION;
        MessageBoxW(hwnd(), wide(text).c_str(), wide(title).c_str(), MB_OK | icon);
    };
    ui.show_status = [this](bool lock_on) { settings_view_.show_status(lock_on); };
    ui.run_slow = [this](const std::function<void()>& step) { run_busy(step); };
    return ui;
}

// The PIN flows ask for PINs too: a guarded action meanwhile is refused like one
// during the gate's question.
void PelmorFirewallApp::_settings_set_password() {
    (void)pin_question_.ask([this] {
        // The answer of ask() is thrown away; the true below only satisfies the form it expects.
        set_or_change_pin(config_, pin_flow_ui());
        return true;
    });
}

void PelmorFirewallApp::_settings_disable_password() {
    (void)pin_question_.ask([this] {
        disable_pin(config_, pin_flow_ui());
        return true;
    });
}

// --- scheduling and messages -------------------------------------------------------------------------------

void PelmorFirewallApp::schedule(std::chrono::milliseconds delay, std::function<void()> task) {
    if (!hwnd() || !task) return;
    const UINT_PTR id = next_timer_++;
    // Delays are raised to at least USER_TIMER_MINIMUM, which is 10 ms: 0 becomes 10, 300 stays
    // 300.
    if (!SetTimer(hwnd(), id, static_cast<UINT>(std::max<long long>(delay.count(), USER_TIMER_MINIMUM)), nullptr)) {
        diagnostics::line() << "[WARN] Timer not started (error " << GetLastError() << ")";
        return;
    }
    // Stored after the timer has started, since WM_TIMER can come only once control is back in a
    // message loop, and a failed start leaves no entry behind.
    timers_[id] = std::move(task);
}

// The qualified name is needed: inside the class, run_busy alone means this member.
void PelmorFirewallApp::run_busy(const std::function<void()>& step) { ui::run_busy(hwnd(), step); }

// The window itself stays, and so do the view objects, the prompts and the waiting tasks. Children
// are destroyed before their panels, and the old parts are gone before anything new is built.
void PelmorFirewallApp::rebuild_for_dpi(unsigned dpi) {
    fonts_.reset(dpi);
    // Every font handle changed: rebuild the fixed parts and redraw the view.
    const std::string view = active_nav();
    content_.clear();
    sidebar_buttons_.clear();
    // nav_buttons_, quick_buttons_ and sub_items_ point to buttons that sidebar_buttons_ owned, so
    // they are emptied together with it.
    nav_buttons_.clear();
    quick_buttons_.clear();
    sub_items_ = {};
    quick_line_top_.destroy();
    quick_line_bottom_.destroy();
    quick_heading_.destroy();
    logo_.destroy();
    title_.destroy();
    subtitle_.destroy();
    credit_.destroy();
    widget_button_.destroy();
    header_.destroy();
    sidebar_.destroy();
    content_.panel().destroy();
    _build_header();
    sidebar_.create(
        {.parent = hwnd(), .background = COLOR_SIDEBAR_BG, .border = COLOR_SIDEBAR_BORDER, .id = ID_SIDEBAR});
    sidebar_.on_resize = [this](int width, int height) { layout_sidebar(width, height); };
    content_.create(hwnd(), ID_CONTENT);
    _build_sidebar_menu();
    RECT client;
    GetClientRect(hwnd(), &client);
    layout_window(client.right, client.bottom);
    show_view(view);
}

std::optional<LRESULT> PelmorFirewallApp::on_message(UINT message, WPARAM wparam, LPARAM lparam) {
    // Posted by our setup and uninstaller: the same gated path as the tray's Exit.
    static const UINT quit_request = RegisterWindowMessageW(startup::QUIT_REQUEST_MESSAGE);
    if (quit_request != 0 && message == quit_request) {
        quit_app_with_auth();
        return 0;
    }
    switch (message) {
        case WM_SIZE:
            layout_window(GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
            return 0;
        case WM_SETCURSOR:
            // Returning TRUE stops further handling, so the wait cursor stays over this window
            // while BusyScope is active.
            if (!BusyScope::active()) return std::nullopt;
            SetCursor(LoadCursorW(nullptr, IDC_WAIT));
            return TRUE;
        case WM_ERASEBKGND: {
            RECT rect;
            GetClientRect(hwnd(), &rect);
            Brush brush = solid_brush(COLOR_MAIN_BG);
            FillRect(reinterpret_cast<HDC>(wparam), &rect, brush.get());
            return 1;
        }
        case WM_GETMINMAXINFO: {
            auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
            // The minimum is set for the client area and turned into a window size, as Windows
            // limits the outer frame here.
            const SIZE min = outer_size(px(WINDOW_MIN_WIDTH), px(WINDOW_MIN_HEIGHT), dpi());
            info->ptMinTrackSize = POINT{min.cx, min.cy};
            return 0;
        }
        case WM_DPICHANGED: {
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            // Rebuilt before the resize, so that the WM_SIZE it brings lays out the new panels at
            // the new scale. The suggested rectangle keeps the window at about the same apparent
            // size.
            rebuild_for_dpi(HIWORD(wparam));
            SetWindowPos(hwnd(), nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_TIMER: {
            auto timer = timers_.find(static_cast<UINT_PTR>(wparam));
            if (timer == timers_.end()) return std::nullopt;
            // Win32 timers repeat, while these tasks run once. The timer is stopped and the entry
            // removed before the call, so a task that opens a dialog with its own message loop is
            // not started a second time, and one that calls schedule() may change the map.
            KillTimer(hwnd(), timer->first);
            auto task = std::move(timer->second);
            timers_.erase(timer);
            try {
                task();
            } catch (const std::exception& e) {
                diagnostics::line() << "[ERROR] Scheduled task: " << e.what();
            }
            return 0;
        }
        case WM_ACTIVATE:
            // As a dialog does: the control that had the keyboard gets it back when the
            // window is active again (after a question, another program, the tray).
            if (LOWORD(wparam) == WA_INACTIVE) {
                const HWND focus = GetFocus();
                if (focus && IsChild(hwnd(), focus)) focus_before_inactive_ = focus;
                return std::nullopt;
            }
            // The remembered control may have gone with a redrawn view, or be hidden or disabled
            // by now; IsChild() fails for a destroyed window. Returning 0 matters, since the
            // default handling would give the focus to the window itself.
            if (focus_before_inactive_ && IsChild(hwnd(), focus_before_inactive_) &&
                IsWindowVisible(focus_before_inactive_) && IsWindowEnabled(focus_before_inactive_)) {
                SetFocus(focus_before_inactive_);
                return 0;
            }
            return std::nullopt;
        case WM_CLOSE:
            // Handled fully here: the default for WM_CLOSE would destroy the window without asking
            // the configuration or the PIN.
            _on_close_requested();
            return 0;
        case WM_DESTROY:
            // Waiting tasks are dropped unrun, since the window they were scheduled on is going.
            // The posted WM_QUIT then ends the loop in run().
            for (const auto& [id, task] : timers_) KillTimer(hwnd(), id);
            timers_.clear();
            PostQuitMessage(exit_code_);
            return 0;
        default:
            return std::nullopt;
    }
}

}  // namespace varto::ui
