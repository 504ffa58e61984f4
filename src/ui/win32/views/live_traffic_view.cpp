/*
 * Shows a table of live connections above a row of buttons, and keeps a copy of the last rows so
 * that a header click can reorder them without fresh data. Rows come in through refresh, which
 * sorts a copy, looks for the selected row again by its key and replaces the table's content. A
 * header click changes sort_ and sends rows_ through refresh again. Selection and export read the
 * cells back from the table, so they follow the order on screen. render must come first, since it
 * binds the area and creates the controls.
 */
#include "ui/win32/views/live_traffic_view.h"

#include <algorithm>
#include <iterator>

#include "ui/model/monitor_sheets.h"
#include "ui/win32/dialogs/csv_save.h"

namespace varto::ui {
namespace {

constexpr int PAD = 8;
constexpr int BUTTON_HEIGHT = 28;
constexpr int BUTTON_GAP = 6;
constexpr int BUTTON_PADDING = 20;
constexpr Rgb BUTTON_BG = 0xE1E1E1;
constexpr Rgb DISABLED_FG = 0x94A3B8;
constexpr Rgb DISABLED_BG = 0xE2E8F0;
constexpr FontLook FONT_LIVE_BUTTON{"Tahoma", 8, false};
constexpr FontLook FONT_INSPECT_BUTTON{"Tahoma", 8, true};
constexpr FontLook FONT_DISABLED_BUTTON{"Segoe UI", 8, false};

struct ButtonLook {
    std::string_view text;
    FontLook font;
    bool enabled;
};
// The position in this array ties three places together: the handlers in render, the entries of
// buttons_ and the widths in layout. A new button needs its handler at the same index.
constexpr ButtonLook BUTTONS[] = {
    {"Allow Selected", FONT_LIVE_BUTTON, true},
    {"Block Selected", FONT_LIVE_BUTTON, true},
    {"Inspect / Scan", FONT_INSPECT_BUTTON, true},
    {"Sever Socket", FONT_LIVE_BUTTON, true},
    {"Kill Process (Disabled)", FONT_DISABLED_BUTTON, false},
    {"Export CSV\u2026", FONT_LIVE_BUTTON, true},
};

}  // namespace

void LiveTrafficView::render(ContentArea& area) {
    bind(area);
    buttons_.clear();
    // Emptied with the new table, so that a header click before the next poll does not bring old
    // rows back. sort_ is left alone, so the chosen order outlasts a redraw.
    rows_.clear();
    box_ = area.add_group(std::string(LIVE_VIEW_TITLE));
    if (!box_) return;
    std::vector<Table::Column> columns;
    for (const LiveColumn& column : LIVE_COLUMNS)
        columns.push_back({std::string(column.heading), area.px(column.width),
                           column.align == CellAlign::Center ? Align::Center : Align::Left});
    table_ = &area.add<Table>();
    table_->create({.parent = box_->hwnd(), .columns = columns, .font = area.font(FONT_GROUP_TITLE), .id = 0});
    table_->on_column_click = [this](int column) {
        if (column < 0 || static_cast<std::size_t>(column) >= LIVE_COLUMN_COUNT) return;
        sort_.click(static_cast<std::size_t>(column));
        // refresh takes its rows by reference and assigns them to rows_, so it gets a copy instead
        // of the member it overwrites.
        const std::vector<LiveRow> rows = rows_;
        refresh(rows);
    };

    // Same order as BUTTONS, with nullptr in the slot of the disabled button.
    const std::function<void()> handlers[] = {actions_.allow_selected, actions_.block_selected,
                                              actions_.inspect_selected, actions_.sever_selected, nullptr,
                                              [this] { export_csv(); }};
    for (std::size_t i = 0; i < std::size(BUTTONS); ++i) {
        const ButtonLook& look = BUTTONS[i];
        FlatButton& button = area.add<FlatButton>();
        button.create({.parent = box_->hwnd(),
                       .text = std::string(look.text),
                       .font = area.font(look.font),
                       .foreground = look.enabled ? COLOR_TEXT_MAIN : DISABLED_FG,
                       .background = look.enabled ? BUTTON_BG : DISABLED_BG,
                       .border = ButtonBorder::Raised});
        if (look.enabled) {
            // Read the handler when clicked: it may open a dialog that outlives this view.
            button.on_click = [handler = handlers[i]] {
                if (handler) handler();
            };
        } else {
            EnableWindow(button.hwnd(), FALSE);
        }
        // The disabled button is kept as well; leaving it out would shift the indices that layout
        // uses for the texts after it.
        buttons_.push_back(&button);
    }
    area.on_resize = [this](int, int) { layout(); };
    layout();
}

void LiveTrafficView::layout() {
    if (!shown()) return;
    const auto px = [this](int pixels) { return area_->px(pixels); };
    const RECT inner = box_->inner_rect();
    const int left = inner.left + px(PAD);
    const int width = std::max(0, static_cast<int>(inner.right) - left - px(PAD));
    const int button_top = inner.bottom - px(PAD) - px(BUTTON_HEIGHT);
    const int table_top = inner.top + px(PAD / 2);
    // The table takes the height left above the buttons, and zero when the window is too low for
    // both.
    table_->set_bounds(left, table_top, width, std::max(0, button_top - px(PAD) - table_top));
    int x = left;
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        FlatButton* button = buttons_[i];
        const int button_width = text_width(button->font(), BUTTONS[i].text) + px(BUTTON_PADDING);
        button->set_bounds(x, button_top, button_width, px(BUTTON_HEIGHT));
        // With unscaled pixels, a text 80 wide gives a button of 100, and the next one starts 106
        // further right.
        x += button_width + px(BUTTON_GAP);
    }
}

void LiveTrafficView::refresh(const std::vector<LiveRow>& rows) {
    if (!shown()) return;
    rows_ = rows;
    std::vector<LiveRow> ordered = rows;
    sort_rows(ordered, sort_, [](const LiveRow& row, std::size_t column) { return row[column]; });
    std::optional<RowKey> selected;
    // The key must be taken before replace_rows, because the selection is read from the table's
    // present cells. A row number would not do: sorting or a new poll can move the connection.
    if (const auto row = selected_row()) selected = row_key(*row);
    std::vector<std::vector<std::string>> cells;
    cells.reserve(ordered.size());
    for (const LiveRow& row : ordered) cells.emplace_back(row.begin(), row.end());
    const auto keep = retained_row(selected, ordered);
    table_->replace_rows(cells, keep ? std::optional<int>(static_cast<int>(*keep)) : std::nullopt);
}

void LiveTrafficView::export_csv() {
    if (!shown()) return;
    // The rows as they stand when the button is pressed; later polls do not change the file.
    std::vector<LiveRow> rows;
    for (int i = 0; i < table_->row_count(); ++i) {
        const std::vector<std::string> cells = table_->row_cells(i);
        LiveRow row;
        // Bounded by both lengths, so a short table row leaves the remaining cells at their
        // default.
        for (std::size_t c = 0; c < row.size() && c < cells.size(); ++c) row[c] = cells[c];
        rows.push_back(std::move(row));
    }
    save_csv(GetAncestor(table_->hwnd(), GA_ROOT), "live-connections.csv", live_csv(rows));
}

std::optional<LiveRow> LiveTrafficView::selected_row() const {
    if (!shown()) return std::nullopt;
    const auto index = table_->selected_row();
    if (!index) return std::nullopt;
    // The index counts rows in the sorted order on screen, while rows_ keeps the order of arrival,
    // so the cells come from the table and not from rows_.
    const std::vector<std::string> cells = table_->row_cells(*index);
    LiveRow row;
    for (std::size_t i = 0; i < row.size() && i < cells.size(); ++i) row[i] = cells[i];
    return row;
}

}  // namespace varto::ui
