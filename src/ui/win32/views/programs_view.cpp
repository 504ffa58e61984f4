/*
 * Builds the controls of the programs view, places them and fills the check list from the entries
 * handed in. render() creates the controls that the other methods use, and those methods return at
 * once while the view is not shown. Input leaves through actions_, and each row carries its
 * entry's index as a key, which ties a filtered row to its entry when ticks are synchronised. A
 * new scan status can add or remove a line above the list, so it triggers a fresh layout.
 */
#include "ui/win32/views/programs_view.h"

#include <algorithm>
#include <iterator>

#include "ui/win32/kit/fonts.h"

namespace varto::ui {
namespace {

// The sizes here are unscaled; layout() passes them through px() to fit the area's scale.
constexpr int PAD = 8;
constexpr int BAR_HEIGHT = 26;
constexpr int GAP = 6;
constexpr int BUTTON_PADDING = 18;
constexpr int ENTRY_PADDING = 8;
constexpr int MIN_ENTRY_WIDTH = 60;
constexpr Rgb BULK_BUTTON_BG = 0xE1E1E1;

}  // namespace

void ProgramsView::render(ContentArea& area) {
    bind(area);
    // The pointers belong to an earlier drawing. Left in place, they would be measured and moved
    // by layout() along with the new buttons.
    bulk_buttons_.clear();
    box_ = area.add_group(std::string(PROGRAMS_BOX_TITLE));
    if (!box_) return;
    const HWND parent = box_->hwnd();

    filter_label_ = &area.add<Label>();
    filter_label_->create({.parent = parent,
                           .text = std::string(FILTER_LABEL_TEXT),
                           .font = area.font(FONT_FILTER_LABEL),
                           .background = COLOR_GROUPBOX_BG});
    filter_ = &area.add<Entry>();
    filter_->create({.parent = parent, .font = area.font(FONT_FILTER_ENTRY)});
    filter_->on_change = [this](const std::string& text) {
        if (actions_.filter) actions_.filter(text);
    };

    // The table points at the members of actions_, which avoids copying the functions while the
    // buttons are built.
    const std::pair<std::string_view, std::function<void()>*> bulk[] = {
        {SELECT_ALL_TEXT, &actions_.select_all},
        {DESELECT_ALL_TEXT, &actions_.deselect_all},
        {ALLOW_BROWSERS_TEXT, &actions_.allow_browsers},
    };
    for (const auto& [text, action] : bulk) {
        FlatButton& button = area.add<FlatButton>();
        button.create({.parent = parent,
                       .text = std::string(text),
                       .font = area.font(FONT_BULK_BUTTON),
                       .background = BULK_BUTTON_BG,
                       .border = ButtonBorder::Raised});
        // The button keeps its own copy of the function. The test matters because calling an empty
        // std::function throws.
        button.on_click = [action = *action] {
            if (action) action();
        };
        bulk_buttons_.push_back(&button);
    }
    apply_ = &area.add<FlatButton>();
    apply_->create({.parent = parent,
                    .text = std::string(APPLY_PRESET_TEXT),
                    .font = area.font(FONT_APPLY_BUTTON),
                    .background = APPLY_BUTTON_BG,
                    .border = ButtonBorder::Raised});
    apply_->on_click = [action = actions_.apply] {
        if (action) action();
    };

    scan_line_ = &area.add<Label>();
    scan_line_->create({.parent = parent,
                        .font = area.font(FONT_PROGRAM_DETAIL),
                        .foreground = COLOR_TEXT_MAIN,
                        .background = COLOR_GROUPBOX_BG});
    rescan_ = &area.add<FlatButton>();
    rescan_->create({.parent = parent,
                     .text = std::string(RESCAN_TEXT),
                     .font = area.font(FONT_BULK_BUTTON),
                     .background = BULK_BUTTON_BG,
                     .border = ButtonBorder::Raised});
    rescan_->on_click = [action = actions_.rescan] {
        if (action) action();
    };

    list_ = &area.add<CheckList>();
    list_->create({.parent = parent,
                   .font = area.font(FONT_PROGRAM_NAME),
                   .detail_font = area.font(FONT_PROGRAM_DETAIL),
                   .foreground = COLOR_TEXT_MAIN,
                   .detail_foreground = PROGRAM_DETAIL_FG,
                   .background = PROGRAM_ROW_BG});
    // The number is handed on as an index into the checklist's entries, not as a row position.
    list_->on_toggle = [this](std::size_t entry, bool checked) {
        if (actions_.toggled) actions_.toggled(entry, checked);
    };
    // Placement depends on the box's size, so it is repeated at every resize and done once now for
    // the first drawing.
    area.on_resize = [this](int, int) { layout(); };
    layout();
}

void ProgramsView::layout() {
    if (!shown()) return;
    const auto px = [this](int pixels) { return area_->px(pixels); };
    const RECT inner = box_->inner_rect();
    const int left = inner.left + px(PAD);
    const int right = inner.right - px(PAD);
    const int top = inner.top + px(PAD / 2);
    const int bar = px(BAR_HEIGHT);

    // The entry gives up width first when the bar does not fit, so that "Apply to
    // Preset Mode" stays at the right end.
    const int label_width = text_width(area_->font(FONT_FILTER_LABEL), FILTER_LABEL_TEXT) + px(4);
    const int apply_width = text_width(apply_->font(), APPLY_PRESET_TEXT) + px(BUTTON_PADDING);
    std::vector<int> button_widths;
    // Counts everything in the bar but the entry. With three bulk buttons there are six controls
    // in a row and so five gaps, which is 3 + 2.
    int used = label_width + apply_width + px(GAP) * static_cast<int>(bulk_buttons_.size() + 2);
    for (FlatButton* button : bulk_buttons_) {
        button_widths.push_back(text_width(button->font(), button->text()) + px(BUTTON_PADDING));
        used += button_widths.back();
    }
    const int wanted_entry = text_width_in_chars(area_->font(FONT_FILTER_ENTRY), FILTER_ENTRY_CHARS) + px(ENTRY_PADDING);
    // The entry takes what is left, up to its wanted width and never below the minimum. At scale
    // 1, with 600 available, 520 used and 150 wanted, it gets 80; with 580 used, 20 would remain
    // and it gets 60.
    const int entry_width = std::max(px(MIN_ENTRY_WIDTH), std::min(wanted_entry, right - left - used));

    int x = left;
    // Centres the 16 pixel label in the bar: (26 - 16) / 2 puts it 5 below the top at scale 1.
    filter_label_->set_bounds(x, top + (bar - px(16)) / 2, label_width, px(16));
    x += label_width + px(GAP);
    filter_->set_bounds(x, top + px(2), entry_width, bar - px(4));
    x += entry_width + px(GAP);
    for (std::size_t i = 0; i < bulk_buttons_.size(); ++i) {
        bulk_buttons_[i]->set_bounds(x, top, button_widths[i], bar);
        x += button_widths[i] + px(GAP);
    }
    // Normally flush with the right edge. When the bar overflows, x is the larger value and the
    // button follows the last bulk button instead of covering it.
    apply_->set_bounds(std::max(x, right - apply_width), top, apply_width, bar);

    // At scale 1 the list starts 34 below top (26 + 8), or 68 below it when the scan line is
    // shown.
    int list_top = top + bar + px(PAD);
    if (scan_line_shown_) {
        // A hidden rescan button counts as zero wide, which leaves its room to the status text.
        const int rescan_width = rescan_->visible() ? text_width(rescan_->font(), RESCAN_TEXT) + px(BUTTON_PADDING) : 0;
        scan_line_->set_bounds(left, list_top, std::max(0, right - left - rescan_width - px(GAP)), bar);
        if (rescan_width > 0) rescan_->set_bounds(right - rescan_width, list_top, rescan_width, bar);
        list_top += bar + px(PAD);
    }
    // The clamps keep width and height from going negative in a very small window.
    list_->set_bounds(left, list_top, std::max(0, right - left), std::max(0, static_cast<int>(inner.bottom) - px(PAD) - list_top));
}

void ProgramsView::show_rows(const std::vector<AppCheckbox>& entries, const std::vector<std::size_t>& shown_rows) {
    if (!shown()) return;
    std::vector<CheckList::Row> rows;
    rows.reserve(shown_rows.size());
    for (std::size_t index : shown_rows) {
        // An index past the end is skipped, so the list can have fewer rows than were asked for.
        if (index >= entries.size()) continue;
        const AppCheckbox& entry = entries[index];
        // The last field is the row's key, the entry index that sync_checks() reads back.
        rows.push_back({entry.app.name, program_detail_text(entry.app), entry.checked, index});
    }
    list_->replace_rows(rows);
}

void ProgramsView::show_scan_status(const ScanStatus& status) {
    if (!shown()) return;
    for (FlatButton* button : bulk_buttons_) button->set_enabled(status.ready);
    apply_->set_enabled(status.ready);
    // This flag and the rescan button's visibility are both read by layout(), so they have to be
    // set before it is called.
    scan_line_shown_ = !status.text.empty();
    scan_line_->set_text(status.text);
    scan_line_->set_visible(scan_line_shown_);
    rescan_->set_visible(status.offer_rescan);
    layout();
}

void ProgramsView::sync_checks(const std::vector<AppCheckbox>& entries) {
    if (!shown()) return;
    const int count = list_->row_count();
    for (int row = 0; row < count; ++row) {
        const std::size_t index = list_->key(row);
        // Boxes that already agree are left alone. The range test covers rows whose key no longer
        // has an entry, as when the entries have become fewer since the rows were drawn.
        if (index < entries.size() && list_->checked(row) != entries[index].checked)
            list_->set_checked(row, entries[index].checked);
    }
}

}  // namespace varto::ui
