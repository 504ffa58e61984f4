/*
 * Draws the domain and keyword lists with their entries, buttons and status line, and passes the
 * clicks on to the page model. The two talk through callbacks: `page_ui` gives the page its way to
 * ask for the password, confirm, show a status or refill a list, while the button methods give it
 * functions that read the controls. A drawing collects its controls in a local `Widgets` and
 * stores it in `w_` once complete. The methods that the page calls back check that the view is
 * shown and the control is alive, so a late call does nothing.
 */
#include "ui/win32/views/site_blocker_view.h"

#include <algorithm>

#include "ui/win32/kit/fonts.h"
#include "ui/win32/kit/win32_text.h"
#include "ui/win32/kit/ui_thread.h"

namespace varto::ui {
namespace {

// Layout at 96 DPI, inside the box.
constexpr int PAD = 12;
constexpr int GAP = 6;
constexpr int LINE_HEIGHT = 18;
constexpr int ROW_HEIGHT = 26;
constexpr int BUTTON_PADDING = 24;
constexpr int SECTION_GAP = 10;
constexpr Rgb DEFAULT_BUTTON_BG = 0xF0F0F0;

// Measures with the button's own font, as bold and plain captions differ in width, so the button
// must have been created before. `padding` is expected in scaled pixels already.
int button_width(const FlatButton& button, std::string_view text, int padding) {
    return text_width(button.font(), text) + padding;
}

}  // namespace

// Handles the focus notification itself and leaves the other codes to `Entry`. Text that
// `entry_clears_on_focus` does not accept stays as it is; the returned 0 marks the notification as
// handled either way.
std::optional<LRESULT> ExampleEntry::on_command(WORD code) {
    if (code != EN_SETFOCUS) return Entry::on_command(code);
    if (entry_clears_on_focus(text())) set_text("");
    return 0;
}

// `page_ui` runs before `page_` exists and before `w_` is initialised. That works because it
// merely stores functions holding `this`; calling one of them from the page's constructor would
// reach members that are not ready.
SiteBlockerView::SiteBlockerView(ViewHost& app, const AppServices& services)
    : app_(app), page_(app.config(), services, page_ui()) {}

SiteBlockerUi SiteBlockerView::page_ui() {
    SiteBlockerUi ui;
    ui.require_app_password = [this](const std::string& reason) { return app_.require_app_password(reason); };
    ui.confirm_remove_all = [this] {
        // Any result but Yes counts as a refusal, including the 0 of a message box that could not
        // be opened.
        return MessageBoxW(app_.owner_window(), wide(REMOVE_ALL_QUESTION).c_str(), wide(REMOVE_ALL_QUESTION_TITLE).c_str(),
                           MB_YESNO | MB_ICONQUESTION) == IDYES;
    };
    ui.show_status = [this](const std::string& text) { _url_set_status(text); };
    ui.show_list = [this](SiteList list) { show_list(list); };
    ui.post = post_to_ui;
    ui.keep_for_undo = [this](std::string_view label, const std::vector<std::string>& keys) {
        app_.undo_journal().keep(label, keys);
    };
    return ui;
}

void SiteBlockerView::install() {
    // The stored function holds `this`, so the view has to live as long as the window may call the
    // renderer.
    app_.set_view_renderer(std::string(VIEW_URL_BLOCKER), [this](ContentArea& area) { _render_url_blocker(area); });
}

// --- drawing --------------------------------------------------------------------------------

void SiteBlockerView::_render_url_blocker(ContentArea& area) {
    bind(area);
    // Cleared before anything else is done, so that a status or list call arriving during the
    // drawing finds null pointers instead of the previous drawing's controls.
    w_ = {};
    page_.load();
    Widgets fresh;
    fresh.box = area.add_group(std::string(URL_BLOCKER_BOX_TITLE));
    // `w_` is still empty here, which is what the box check in `layout` relies on.
    if (!fresh.box) return;
    const HWND parent = fresh.box->hwnd();
    const HFONT text_font = area.font(FONT_URL_TEXT);
    const HFONT bold_font = area.font(FONT_URL_BOLD);

    // These helpers hand back borrowed pointers; the control itself belongs to the area.
    const auto label = [&](std::string_view text, HFONT font, Rgb foreground, bool wrap) {
        Label& made = area.add<Label>();
        made.create({.parent = parent, .text = std::string(text), .font = font, .foreground = foreground,
                     .background = COLOR_GROUPBOX_BG, .wrap = wrap});
        return &made;
    };
    const auto button = [&](std::string_view text, HFONT font, Rgb foreground, Rgb background, ButtonBorder border,
                            void (SiteBlockerView::*action)()) {
        FlatButton& made = area.add<FlatButton>();
        made.create({.parent = parent, .text = std::string(text), .font = font, .foreground = foreground,
                     .background = background, .border = border});
        // `action` is copied into the callback because clicks come long after this helper and its
        // arguments are gone.
        made.on_click = [this, action] { (this->*action)(); };
        return &made;
    };
    const auto entry = [&](std::string_view example) {
        ExampleEntry& made = area.add<ExampleEntry>();
        made.create({.parent = parent, .text = std::string(example), .font = text_font});
        return &made;
    };
    const auto list = [&] {
        ListBox& made = area.add<ListBox>();
        made.create({.parent = parent, .font = text_font, .background = URL_LIST_BG});
        return &made;
    };

    fresh.description = label(URL_BLOCKER_DESCRIPTION, text_font, URL_DESCRIPTION_FG, true);
    fresh.domain_heading = label(DOMAINS_HEADING, bold_font, COLOR_TEXT_MAIN, false);
    fresh.url_domain_entry = entry(DOMAIN_EXAMPLE);
    fresh.add_domain_button = button(ADD_DOMAIN_TEXT, bold_font, COLOR_TEXT_MAIN, ADD_DOMAIN_BG, ButtonBorder::Raised,
                                     &SiteBlockerView::_url_add_domain);
    fresh.remove_domain_button = button(REMOVE_SELECTED_TEXT, text_font, COLOR_TEXT_MAIN, DEFAULT_BUTTON_BG,
                                        ButtonBorder::Raised, &SiteBlockerView::_url_remove_domain);
    fresh.url_domain_listbox = list();
    fresh.keyword_heading = label(KEYWORDS_HEADING, bold_font, COLOR_TEXT_MAIN, false);
    fresh.url_keyword_entry = entry(KEYWORD_EXAMPLE);
    fresh.add_keyword_button = button(ADD_KEYWORD_TEXT, bold_font, COLOR_TEXT_MAIN, ADD_KEYWORD_BG,
                                      ButtonBorder::Raised, &SiteBlockerView::_url_add_keyword);
    fresh.remove_keyword_button = button(REMOVE_SELECTED_TEXT, text_font, COLOR_TEXT_MAIN, DEFAULT_BUTTON_BG,
                                         ButtonBorder::Raised, &SiteBlockerView::_url_remove_keyword);
    fresh.url_keyword_listbox = list();
    fresh.apply_all_button = button(APPLY_ALL_TEXT, bold_font, APPLY_ALL_FG, APPLY_ALL_BG, ButtonBorder::Raised,
                                    &SiteBlockerView::_url_apply_all);
    fresh.remove_all_button = button(REMOVE_ALL_TEXT, text_font, REMOVE_ALL_FG, REMOVE_ALL_BG, ButtonBorder::Raised,
                                     &SiteBlockerView::_url_remove_all);
    fresh.url_status_lbl = label("", text_font, URL_STATUS_FG, false);

    // Has to come before `show_list` and `layout`, which reach the controls through `w_` and would
    // find nothing to fill or place.
    w_ = fresh;

    show_list(SiteList::Domains);
    show_list(SiteList::Keywords);
    area.on_resize = [this](int, int) { layout(); };
    layout();
}

void SiteBlockerView::layout() {
    if (!shown() || !w_.box) return;
    const auto px = [this](int pixels) { return area_->px(pixels); };
    const RECT inner = w_.box->inner_rect();
    const int left = inner.left + px(PAD);
    const int width = std::max(0, static_cast<int>(inner.right) - left - px(PAD));
    int y = inner.top + px(PAD);

    const int description_width = std::min(width, px(URL_DESCRIPTION_WRAP));
    // The text is measured as one line and gets a second one if it is too wide: 700 pixels of text
    // in a width of 600 take two lines, 36 pixels high at 96 DPI.
    const int description_lines =
        text_width(area_->font(FONT_URL_TEXT), URL_BLOCKER_DESCRIPTION) > description_width ? 2 : 1;
    w_.description->set_bounds(left, y, description_width, px(LINE_HEIGHT) * description_lines);
    y += px(LINE_HEIGHT) * description_lines + px(SECTION_GAP);

    const int entry_width = text_width_in_chars(area_->font(FONT_URL_TEXT), URL_ENTRY_CHARS) + px(8);
    // Heading, entry row with its two buttons, list: once for each list.
    const auto section = [&](Label* heading, ExampleEntry* entry, FlatButton* add, std::string_view add_text,
                             FlatButton* remove, ListBox* list, int rows) {
        heading->set_bounds(left, y, width, px(LINE_HEIGHT));
        y += px(LINE_HEIGHT + 4);
        int x = left;
        // One pixel lower and two shorter than the buttons, which centres the entry in the row: 24
        // of 26 pixels at 96 DPI.
        entry->set_bounds(x, y + px(1), std::min(entry_width, width), px(ROW_HEIGHT - 2));
        x += std::min(entry_width, width) + px(GAP);
        const int add_width = button_width(*add, add_text, px(BUTTON_PADDING));
        add->set_bounds(x, y, add_width, px(ROW_HEIGHT));
        x += add_width + px(GAP);
        remove->set_bounds(x, y, button_width(*remove, REMOVE_SELECTED_TEXT, px(BUTTON_PADDING)), px(ROW_HEIGHT));
        y += px(ROW_HEIGHT + GAP);
        // The list box works out its own height for the number of rows, so the position of what
        // follows depends on its font.
        const int list_height = list->height_for_rows(rows);
        list->set_bounds(left, y, width, list_height);
        y += list_height + px(SECTION_GAP);
    };
    // `section` captures `y` by reference, so the second call starts where the first one ended. At
    // 96 DPI a section takes 64 pixels plus its list: 22 for the heading, 32 for the entry row and
    // 10 below the list.
    section(w_.domain_heading, w_.url_domain_entry, w_.add_domain_button, ADD_DOMAIN_TEXT, w_.remove_domain_button,
            w_.url_domain_listbox, DOMAIN_LIST_ROWS);
    section(w_.keyword_heading, w_.url_keyword_entry, w_.add_keyword_button, ADD_KEYWORD_TEXT,
            w_.remove_keyword_button, w_.url_keyword_listbox, KEYWORD_LIST_ROWS);

    int x = left;
    const int apply_width = button_width(*w_.apply_all_button, APPLY_ALL_TEXT, px(BUTTON_PADDING));
    w_.apply_all_button->set_bounds(x, y, apply_width, px(ROW_HEIGHT + 4));
    x += apply_width + px(GAP);
    const int remove_width = button_width(*w_.remove_all_button, REMOVE_ALL_TEXT, px(BUTTON_PADDING));
    w_.remove_all_button->set_bounds(x, y, remove_width, px(ROW_HEIGHT + 4));
    x += remove_width + px(GAP * 2);
    // The status takes what is left of the row: with a width of 400 and buttons of 120 and 100,
    // 400 - 120 - 6 - 100 - 12 leaves 162 at 96 DPI, and a row already full gives 0. The offset of
    // 6 centres the 18 pixel line beside the 30 pixel buttons.
    w_.url_status_lbl->set_bounds(x, y + px(6), std::max(0, left + width - x), px(LINE_HEIGHT));
}

void SiteBlockerView::show_list(SiteList list) {
    if (!shown()) return;
    // Any value other than `Domains` selects the keyword list.
    ListBox* box = list == SiteList::Domains ? w_.url_domain_listbox : w_.url_keyword_listbox;
    if (box && box->alive()) box->set_rows(page_.list(list));
}

// --- what the controls read -----------------------------------------------------------------------

std::optional<std::string> SiteBlockerView::entry_text(const ExampleEntry* entry) const {
    // No value means that there is no entry to read, which the page can tell apart from an entry
    // left empty.
    if (!shown() || !entry || !entry->alive()) return std::nullopt;
    return entry->text();
}

std::optional<std::size_t> SiteBlockerView::selected_row(const ListBox* list) const {
    if (!shown() || !list || !list->alive()) return std::nullopt;
    return list->selected_row();
}

// --- the buttons --------------------------------------------------------------------------------------

void SiteBlockerView::_url_add_domain() {
    // The page gets a function instead of the text, so the entry is read when the page asks for
    // it, and the checks in `entry_text` apply at that moment.
    page_.add(SiteList::Domains, [this] { return entry_text(w_.url_domain_entry); });
}

void SiteBlockerView::_url_remove_domain() {
    // The row is a position in the list as `show_list` last filled it, so the box has to be
    // refilled whenever the page's list changes.
    page_.remove(SiteList::Domains, [this] { return selected_row(w_.url_domain_listbox); });
}

void SiteBlockerView::_url_add_keyword() {
    page_.add(SiteList::Keywords, [this] { return entry_text(w_.url_keyword_entry); });
}

void SiteBlockerView::_url_remove_keyword() {
    page_.remove(SiteList::Keywords, [this] { return selected_row(w_.url_keyword_listbox); });
}

void SiteBlockerView::_url_apply_all() { page_.apply_all(); }

void SiteBlockerView::_url_remove_all() { page_.remove_all(); }

void SiteBlockerView::_url_set_status(const std::string& message) {
    // A message that arrives while another view is shown is dropped, not kept for the next
    // drawing, which starts with an empty status.
    if (!shown() || !w_.url_status_lbl || !w_.url_status_lbl->alive()) return;
    w_.url_status_lbl->set_text(message);
}

}  // namespace varto::ui
