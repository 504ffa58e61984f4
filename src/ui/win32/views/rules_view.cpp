/*
 * Shows the stored program rules in a table with a filter, a search field and buttons, and links
 * them to the rules model. Filter, search, header clicks and refresh all end in
 * _render_rules_table(), which takes the matching rows from model_, sorts them into rows_ and
 * tells the table their number; the table fetches cell text and colours from rows_ when it needs
 * them. Toggle and delete pass the selected record to model_, which reaches services, dialogs and
 * window through the hooks made here and can ask for a refill the same way. The controls exist
 * only after the renderer registered by install() has run.
 */
#include "ui/win32/views/rules_view.h"

#include <algorithm>
#include <exception>
#include <iterator>

#include "ui/win32/dialogs/add_rule_dialog.h"
#include "ui/win32/dialogs/csv_save.h"
#include "ui/win32/dialogs/file_chooser.h"
#include "ui/win32/kit/win32_text.h"

namespace varto::ui {
namespace {

// Unscaled sizes; layout() converts them with px() before use.
constexpr int PAD = 8;
constexpr int GAP = 6;
constexpr int BAR_HEIGHT = 24;
constexpr int BUTTON_HEIGHT = 28;
constexpr int BUTTON_PADDING = 20;

}  // namespace

// The hooks capture nothing but this, so they read no member until the model calls them.
RulesView::RulesView(ViewHost& app, const AppServices& services)
    : app_(app), services_(services), model_(app.config(), hooks()) {}

void RulesView::install() {
    app_.set_view_renderer(std::string(VIEW_PROGRAM_CONTROL_RULES),
                           [this](ContentArea& area) { _render_program_control_rules(area); });
}

RulesTableHooks RulesView::hooks() {
    RulesTableHooks h;
    h.require_app_password = [this](const std::string& reason) { return app_.require_app_password(reason); };
    // Each firewall batch runs while the window stays alive but busy.
    h.set_app_rule = [this](const std::string& path, bool allow, const std::string& mode) {
        // Starts as true, so a missing service counts as the rule having been taken. The callback
        // writes to this local, which means that run_busy must have finished it before returning.
        bool taken = true;
        if (services_.set_app_rule) app_.run_busy([&] { taken = services_.set_app_rule(path, allow, mode); });
        return taken;
    };
    h.delete_app_rule = [this](const std::string& path) {
        // There is no result to hand back, so the model cannot learn from this hook whether the
        // rule was removed.
        if (services_.delete_app_rule) app_.run_busy([&] { services_.delete_app_rule(path); });
    };
    h.clear_pelmor_rules = [this] {
        // As with setting a rule, a missing service counts as success.
        bool cleared = true;
        if (services_.clear_pelmor_rules) app_.run_busy([&] { cleared = services_.clear_pelmor_rules(); });
        return cleared;
    };
    h.apply_mode = [this](const std::string& mode) {
        // Without the service nothing is started and no outcome is reported either.
        if (!services_.apply_mode) return;
        // Starting the background application can fail (no thread to be had); the
        // window goes on and says that the mode did not reach the firewall.
        try {
            services_.apply_mode(mode);
        } catch (const std::exception& failure) {
            app_.mode_application_ended({mode, false, failure.what()});
        }
    };
    h.sever_app_by_path = [this](const std::string& path) {
        // Called directly, not inside run_busy as the three rule hooks above are.
        if (services_.sever_app_by_path) services_.sever_app_by_path(path);
    };
    h.set_checklist_box = [this](const std::string& name, bool ticked) {
        // The link to the checklist is optional; while it is not set, the tick is simply not
        // passed on.
        if (checklist_box_) checklist_box_(name, ticked);
    };
    h.current_mode = [this] { return app_.current_mode(); };
    h.report_failure = [this](const ModeOutcome& outcome) { app_.mode_application_ended(outcome); };
    // Leads back into this view. The refill returns at once when the table is not there, so the
    // model need not check first.
    h.refill = [this] { _render_rules_table(); };
    h.inform = [this](const std::string& text) {
        MessageBoxW(app_.owner_window(), wide(text).c_str(), wide(MESSAGE_BOX_TITLE).c_str(), MB_OK | MB_ICONINFORMATION);
    };
    h.confirm = [this](const std::string& question) {
        // Anything but a clear Yes counts as no, including the 0 that MessageBoxW returns when it
        // fails.
        return MessageBoxW(app_.owner_window(), wide(question).c_str(), wide(MESSAGE_BOX_TITLE).c_str(),
                           MB_YESNO | MB_ICONQUESTION) == IDYES;
    };
    h.choose_program = [this] { return choose_program_file(app_.owner_window()); };
    h.ask_rule = [this](const std::string& path) { return ask_program_rule(app_.owner_window(), app_.fonts(), path); };
    h.keep_for_undo = [this](std::string_view label, const std::vector<std::string>& keys) {
        app_.undo_journal().keep(label, keys);
    };
    return h;
}

// --- drawing ---------------------------------------------------------------------------------

void RulesView::_render_program_control_rules(ContentArea& area) {
    bind(area);
    // Rows and button pointers of an earlier drawing are dropped before new controls are made.
    // layout() pairs the button lists with their look tables by index, so leftovers would shift
    // every pair.
    rows_.clear();
    buttons_.clear();
    data_buttons_.clear();
    box_ = area.add_group(std::string(RULES_BOX_TITLE));
    if (!box_) return;
    const HWND parent = box_->hwnd();

    filter_label_ = &area.add<Label>();
    filter_label_->create({.parent = parent, .text = std::string(RULES_FILTER_LABEL),
                           .font = area.font(FONT_RULES_BAR_LABEL), .background = COLOR_GROUPBOX_BG});
    // The choices keep the order of RULES_FILTERS, whose first entry also stands in when nothing
    // is selected.
    std::vector<std::string> filters;
    for (const RulesFilterChoice& choice : RULES_FILTERS) filters.emplace_back(choice.text);
    rules_filter_var_ = &area.add<DropDown>();
    rules_filter_var_->create({.parent = parent, .items = filters, .font = area.font(FONT_RULES_BAR_INPUT)});
    // The chosen text is ignored here because the refill reads both the filter and the search
    // field itself, so the two always apply together.
    rules_filter_var_->on_select = [this](const std::string&) { _render_rules_table(); };

    search_label_ = &area.add<Label>();
    search_label_->create({.parent = parent, .text = std::string(RULES_SEARCH_LABEL),
                           .font = area.font(FONT_RULES_BAR_LABEL), .background = COLOR_GROUPBOX_BG});
    rules_search_var_ = &area.add<Entry>();
    rules_search_var_->create({.parent = parent, .font = area.font(FONT_RULES_BAR_INPUT)});
    // Every change of the text, typed or pasted.
    rules_search_var_->on_change = [this](const std::string&) { _render_rules_table(); };

    // Created without text; the first refill writes the counts and lays the bar out again to fit
    // them.
    lbl_rules_stats_ = &area.add<Label>();
    lbl_rules_stats_->create({.parent = parent, .font = area.font(FONT_RULES_STATS), .foreground = RULES_STATS_FG,
                              .background = COLOR_GROUPBOX_BG, .align = Align::Right});

    std::vector<Table::Column> columns;
    // Column widths are scaled once, here, since layout() moves the table but does not set its
    // columns. An alignment other than Center becomes Left.
    for (const LiveColumn& column : RULES_COLUMNS)
        columns.push_back({std::string(column.heading), area.px(column.width),
                           column.align == CellAlign::Center ? Align::Center : Align::Left});
    rules_tree_ = &area.add<VirtualTable>();
    rules_tree_->create(
        {.parent = parent, .columns = columns, .font = area.font(FONT_GROUP_TITLE)},
        [this](int row, int column) {
            // The table may ask for a row that is gone, because rows_ is replaced before the new
            // count is set. If ten rows shrink to four, a request for row 7 in between gets an
            // empty string, and the colour callback below answers with the default colour.
            if (row < 0 || static_cast<std::size_t>(row) >= rows_.size() || column < 0 ||
                static_cast<std::size_t>(column) >= RULES_COLUMN_COUNT)
                return std::string();
            return rule_cells(rows_[static_cast<std::size_t>(row)])[static_cast<std::size_t>(column)];
        },
        [this](int row) {
            if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return COLOR_TEXT_MAIN;
            return rule_row_color(rows_[static_cast<std::size_t>(row)]);
        });
    // Delete removes the selected rule as its button does, through the same PIN gate.
    rules_tree_->on_key = [this](WORD key) {
        if (key == VK_DELETE) _delete_selected_rule();
    };
    rules_tree_->on_column_click = [this](int column) {
        // Clicks outside the known columns are ignored, since the number is later used as an index
        // into the cells.
        if (column < 0 || static_cast<std::size_t>(column) >= RULES_COLUMN_COUNT) return;
        // The sort state is a member that drawing does not reset, so the chosen order outlasts
        // refills and redraws.
        sort_.click(static_cast<std::size_t>(column));
        _render_rules_table();
    };

    for (const RulesButtonLook& look : RULES_BUTTONS) {
        FlatButton& button = area.add<FlatButton>();
        button.create({.parent = parent,
                       .text = std::string(look.text),
                       .font = area.font(look.font),
                       .foreground = look.foreground,
                       .background = look.background,
                       .border = look.border});
        switch (look.button) {
            case RulesButton::Toggle: button.on_click = [this] { _toggle_selected_rule(); }; break;
            case RulesButton::Delete: button.on_click = [this] { _delete_selected_rule(); }; break;
            case RulesButton::Add: button.on_click = [this] { _add_custom_rule_dialog(); }; break;
            case RulesButton::Refresh: button.on_click = [this] { _render_rules_table(); }; break;
            case RulesButton::Clear: button.on_click = [this] { _clear_rules_for_current_filter(); }; break;
        }
        // Each look must add exactly one button, in table order, because layout() reads
        // RULES_BUTTONS[i] for buttons_[i].
        buttons_.push_back(&button);
    }
    for (const RulesDataButtonLook& look : RULES_DATA_BUTTONS) {
        FlatButton& button = area.add<FlatButton>();
        button.create({.parent = parent,
                       .text = std::string(look.text),
                       .font = area.font(FONT_RULES_DATA_BUTTON),
                       .foreground = RULES_DATA_BUTTON_FG,
                       .background = RULES_DATA_BUTTON_BG,
                       .border = ButtonBorder::Solid});
        // Three of these act on the whole application through app_; the CSV export is the one that
        // uses this view's rows.
        switch (look.button) {
            case RulesDataButton::ExportDecisions: button.on_click = [this] { app_.export_decisions(); }; break;
            case RulesDataButton::ImportDecisions: button.on_click = [this] { app_.import_decisions(); }; break;
            case RulesDataButton::ExportCsv: button.on_click = [this] { _export_rules_csv(); }; break;
            case RulesDataButton::Undo: button.on_click = [this] { app_.undo_last_change(); }; break;
        }
        data_buttons_.push_back(&button);
    }
    area.on_resize = [this](int, int) { layout(); };
    // The controls are placed first, then filled. The refill comes last because it reads the
    // filter, the search field, the counts label and the table, which must all exist by then.
    layout();
    _render_rules_table();
}

void RulesView::layout() {
    if (!shown()) return;
    const auto px = [this](int pixels) { return area_->px(pixels); };
    const RECT inner = box_->inner_rect();
    const int left = inner.left + px(PAD);
    const int right = inner.right - px(PAD);
    const int bar_top = inner.top + px(PAD / 2);

    // Asks the control itself for its font, so that the text is measured with the font it is drawn
    // in. A null answer means the system font.
    const auto font_of = [](const Widget* widget) {
        return reinterpret_cast<HFONT>(SendMessageW(widget->hwnd(), WM_GETFONT, 0, 0));
    };
    int x = left;
    // Each call moves x past the label and a gap, so the calls must follow the order of the bar
    // from left to right.
    const auto place_label = [&](Label* label, std::string_view text) {
        const int width = text_width(font_of(label), text) + px(4);
        label->set_bounds(x, bar_top, width, px(BAR_HEIGHT));
        x += width + px(GAP);
    };
    place_label(filter_label_, RULES_FILTER_LABEL);
    const int filter_width = text_width_in_chars(font_of(rules_filter_var_), RULES_FILTER_CHARS) + px(24);
    rules_filter_var_->place(x, bar_top, filter_width);
    // Three gaps instead of one set the search group apart from the filter.
    x += filter_width + px(3 * GAP);
    place_label(search_label_, RULES_SEARCH_LABEL);
    const int search_width = text_width_in_chars(font_of(rules_search_var_), RULES_SEARCH_CHARS);
    rules_search_var_->set_bounds(x, bar_top, search_width, px(BAR_HEIGHT - 2));
    x += search_width + px(GAP);
    // The counts stay at the right end of the bar while they fit beside the inputs,
    // else they get a line of their own under it.
    const int stats_width = text_width(font_of(lbl_rules_stats_), lbl_rules_stats_->text()) + px(4);
    int table_top = bar_top + px(BAR_HEIGHT + PAD);
    // At scale 1, with x at 500 and counts 180 wide, a right edge of 700 keeps them on the bar,
    // where they get all 200 remaining pixels. With a right edge of 650 they move to their own
    // line: it starts 28 below bar_top and is 20 high, and the table top moves from 32 to 52.
    if (x + stats_width <= right) {
        lbl_rules_stats_->set_bounds(x, bar_top, std::max(0, right - x), px(BAR_HEIGHT));
    } else {
        lbl_rules_stats_->set_bounds(left, table_top - px(PAD / 2), std::max(0, right - left), px(BAR_HEIGHT - 4));
        table_top += px(BAR_HEIGHT - 4);
    }

    // The buttons of each side; the right-hand pair goes on a row above the others when
    // the window is too narrow for one row.
    std::vector<int> widths;
    // Both totals include a gap after every button, also after the last one.
    int left_total = 0;
    int right_total = 0;
    for (std::size_t i = 0; i < RULES_BUTTONS.size(); ++i) {
        widths.push_back(text_width(buttons_[i]->font(), RULES_BUTTONS[i].text) + px(BUTTON_PADDING));
        (RULES_BUTTONS[i].right_side ? right_total : left_total) += widths.back() + px(GAP);
    }
    // The extra gap on the right makes up for the trailing one in the totals. Two left buttons of
    // 100 and one right button of 90 total 212 + 96 = 308, yet need just 302, so a width of 302
    // still fits because 302 + 6 is 308.
    const bool one_row = left_total + right_total <= right - left + px(GAP);
    const int bottom_row = inner.bottom - px(PAD) - px(BUTTON_HEIGHT);
    // Rows are stacked upwards from the bottom edge, each 34 higher at scale 1 (28 + 6). The data
    // buttons end up one row above the bottom when everything fits, and two rows above it
    // otherwise.
    const int right_row = one_row ? bottom_row : bottom_row - px(BUTTON_HEIGHT + GAP);
    const int data_row = right_row - px(BUTTON_HEIGHT + GAP);
    // The table gets the height left between the bar and the data buttons, and zero when there is
    // none.
    rules_tree_->set_bounds(left, table_top, std::max(0, right - left), std::max(0, data_row - px(PAD) - table_top));
    int data_x = left;
    for (std::size_t i = 0; i < data_buttons_.size(); ++i) {
        const int width = text_width(data_buttons_[i]->font(), RULES_DATA_BUTTONS[i].text) + px(BUTTON_PADDING);
        data_buttons_[i]->set_bounds(data_x, data_row, width, px(BUTTON_HEIGHT));
        data_x += width + px(GAP);
    }

    int left_x = left;
    int right_x = right;
    // Walks backwards from the right edge, so the right-hand buttons still read in table order
    // from left to right. Testing before the decrement lets the unsigned index reach 0 and stop
    // without wrapping round.
    for (std::size_t i = RULES_BUTTONS.size(); i-- > 0;) {
        if (!RULES_BUTTONS[i].right_side) continue;
        right_x -= widths[i];
        buttons_[i]->set_bounds(right_x, right_row, widths[i], px(BUTTON_HEIGHT));
        right_x -= px(GAP);
    }
    // Left-hand buttons run forwards and stay on the bottom row even when the right-hand ones have
    // moved up.
    for (std::size_t i = 0; i < RULES_BUTTONS.size(); ++i) {
        if (RULES_BUTTONS[i].right_side) continue;
        buttons_[i]->set_bounds(left_x, bottom_row, widths[i], px(BUTTON_HEIGHT));
        left_x += widths[i] + px(GAP);
    }
}

void RulesView::_render_rules_table() {
    // Model hooks and control events can both lead here, so the view and the table's window are
    // checked before anything is read.
    if (!shown() || !rules_tree_ || !rules_tree_->alive()) return;
    const std::string filter = rules_filter_var_->selected_text();
    // An empty selection is treated as the first filter choice.
    RulesShown shown_rows = model_.shown(filter.empty() ? RULES_FILTERS[0].text : filter, rules_search_var_->text());
    // Has to be compared before the label is overwritten. The width of the counts decides whether
    // they fit on the bar, so a changed text needs a new layout, while an unchanged one leaves the
    // controls where they are.
    const bool counts_changed = lbl_rules_stats_->text() != shown_rows.counts;
    lbl_rules_stats_->set_text(shown_rows.counts);
    if (counts_changed) layout();
    // The selected rule stays selected (found again by its path and mode) wherever the
    // refill puts it.
    const std::optional<DecisionRecord> was_selected = selected_record();
    // The selected record had to be copied before this line, because selected_record() looks the
    // row number up in rows_, where it would now mean a different rule.
    rows_ = std::move(shown_rows.rows);
    // Sorting works on the same cell text that the table displays, not on the raw fields of the
    // record.
    sort_rows(rows_, sort_, [](const DecisionRecord& record, std::size_t column) {
        return rule_cells(record)[column];
    });
    // The count is set after sorting, so the table is told of the new rows once they are in their
    // final order.
    rules_tree_->set_row_count(static_cast<int>(rows_.size()));
    if (!was_selected) return;
    const auto again = std::find_if(rows_.begin(), rows_.end(), [&](const DecisionRecord& record) {
        return record.path == was_selected->path && record.mode == was_selected->mode;
    });
    // A rule that the filter or search now hides is not found, and no other row is selected in its
    // place.
    if (again != rows_.end()) rules_tree_->select_row(static_cast<int>(again - rows_.begin()));
}

// --- the buttons ------------------------------------------------------------------------------

std::optional<DecisionRecord> RulesView::selected_record() const {
    // Gives an empty result without a table, without a selection or for a row beyond rows_. The
    // record is returned as a copy, so it stays valid when an action refills the table and
    // replaces rows_.
    if (!table()) return std::nullopt;
    const std::optional<int> row = rules_tree_->selected_row();
    if (!row || static_cast<std::size_t>(*row) >= rows_.size()) return std::nullopt;
    return rows_[static_cast<std::size_t>(*row)];
}

void RulesView::_toggle_selected_rule() {
    if (!table()) return;
    // With no row selected the model receives an empty optional, so handling that case is left to
    // the model.
    model_.toggle(selected_record());
}

void RulesView::_delete_selected_rule() {
    if (!table()) return;
    model_.remove(selected_record());
}

void RulesView::_clear_rules_for_current_filter() {
    if (!table()) return;
    // Passes the filter choice alone; the search text plays no part in what is cleared.
    model_.clear_for_filter(rules_filter_var_->selected_text());
}

// Works without a selected row, so unlike its neighbours it does not look at the table.
void RulesView::_add_custom_rule_dialog() { model_.add_custom_rule(); }

void RulesView::_export_rules_csv() {
    if (!table()) return;
    // Writes the rows as they are shown at the moment: filtered, searched and in the current sort
    // order.
    save_csv(app_.owner_window(), "active-rules.csv", rules_csv(rows_));
}

}  // namespace varto::ui
