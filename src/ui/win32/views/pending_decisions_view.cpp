/*
 * Shows the waiting questions in a table with a row of buttons below it. `render` builds the
 * controls and hands over to `refresh`, which fills the table and keeps the same rows in `rows_`.
 * A click turns the table's selected indices back into rows through `chosen` and passes them to
 * the actions, so table and `rows_` must stay in the same order.
 */
#include "ui/win32/views/pending_decisions_view.h"

#include <algorithm>
#include <iterator>

namespace varto::ui {
namespace {

constexpr int PENDING_PAD = 8;
constexpr int PENDING_BUTTON_HEIGHT = 28;
constexpr int PENDING_BUTTON_GAP = 6;
constexpr int PENDING_BUTTON_PADDING = 20;
constexpr Rgb PENDING_BUTTON_BG = 0xE1E1E1;
constexpr FontLook FONT_PENDING_BUTTON{"Tahoma", 8, false};
// The order is tied to `handlers` in `render`, which is matched to these texts by index.
constexpr std::string_view PENDING_BUTTONS[] = {"Allow Selected", "Block Selected", "Inspect"};

struct PendingColumn {
    std::string_view heading;
    int width;
};
constexpr PendingColumn PENDING_COLUMNS[] = {{"Program", 120}, {"Path", 230},      {"Signer", 150},
                                             {"First Seen", 75}, {"Last Seen", 75}, {"Running", 60}};

// Cells must follow the order of `PENDING_COLUMNS`, or values land under the wrong heading.
std::vector<std::string> cells_of(const PendingRow& row) {
    return {row.program, row.path, row.signer, row.first_seen, row.last_seen, row.running};
}

}  // namespace

void PendingDecisionsView::render(ContentArea& area, std::vector<PendingRow> rows) {
    bind(area);
    buttons_.clear();
    box_ = area.add_group(std::string(PENDING_DECISIONS_TITLE));
    if (!box_) return;
    std::vector<Table::Column> columns;
    for (const PendingColumn& column : PENDING_COLUMNS)
        columns.push_back({std::string(column.heading), area.px(column.width), Align::Left});
    table_ = &area.add<Table>();
    table_->create({.parent = box_->hwnd(), .columns = columns, .font = area.font(FONT_GROUP_TITLE), .id = 0,
                    .multi_select = true});
    // The handlers below copy this lambda, because they are called long after `render` has
    // returned. With nothing selected, no answer is sent.
    const auto answer_chosen = [this](bool allow) {
        std::vector<std::string> paths;
        for (const PendingRow& row : chosen()) paths.push_back(row.path);
        if (!paths.empty() && actions_.answer) actions_.answer(paths, allow);
    };
    const std::function<void()> handlers[] = {
        [answer_chosen] { answer_chosen(true); },
        [answer_chosen] { answer_chosen(false); },
        [this] {
            // Several rows may be selected, but only the first is inspected. The local copy keeps
            // that row valid even if the action leads to a `refresh`.
            const std::vector<PendingRow> rows = chosen();
            if (!rows.empty() && actions_.inspect) actions_.inspect(rows.front());
        },
    };
    for (std::size_t i = 0; i < std::size(PENDING_BUTTONS); ++i) {
        FlatButton& button = area.add<FlatButton>();
        button.create({.parent = box_->hwnd(),
                       .text = std::string(PENDING_BUTTONS[i]),
                       .font = area.font(FONT_PENDING_BUTTON),
                       .foreground = COLOR_TEXT_MAIN,
                       .background = PENDING_BUTTON_BG,
                       .border = ButtonBorder::Raised});
        button.on_click = handlers[i];
        buttons_.push_back(&button);
    }
    area.on_resize = [this](int, int) { layout(); };
    layout();
    // Comes last, since `refresh` needs the bound view and the created table.
    refresh(std::move(rows));
}

void PendingDecisionsView::layout() {
    if (!shown()) return;
    const auto px = [this](int pixels) { return area_->px(pixels); };
    const RECT inner = box_->inner_rect();
    const int left = inner.left + px(PENDING_PAD);
    const int width = std::max(0, static_cast<int>(inner.right) - left - px(PENDING_PAD));
    // The buttons hang from the bottom edge and the table takes what is left. At a scale of 1 with
    // an inner area from 20 to 400, the buttons start at 364 and the table runs from 24 for 332,
    // ending 8 above them.
    const int button_top = inner.bottom - px(PENDING_PAD) - px(PENDING_BUTTON_HEIGHT);
    const int table_top = inner.top + px(PENDING_PAD / 2);
    table_->set_bounds(left, table_top, width, std::max(0, button_top - px(PENDING_PAD) - table_top));
    int x = left;
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        // Measured from the text in the button's own font, so each button is as wide as its
        // caption needs.
        const int button_width = text_width(buttons_[i]->font(), PENDING_BUTTONS[i]) + px(PENDING_BUTTON_PADDING);
        buttons_[i]->set_bounds(x, button_top, button_width, px(PENDING_BUTTON_HEIGHT));
        x += button_width + px(PENDING_BUTTON_GAP);
    }
}

void PendingDecisionsView::refresh(std::vector<PendingRow> rows) {
    if (!shown()) return;
    // Replaced together with the table's contents below; otherwise a selected index could name a
    // different program.
    rows_ = std::move(rows);
    std::vector<std::vector<std::string>> cells;
    cells.reserve(rows_.size());
    for (const PendingRow& row : rows_) cells.push_back(cells_of(row));
    table_->replace_rows(cells, std::nullopt);
}

// Returns copies, so an answer that changes the list does not disturb the rows being handled.
// Indices outside `rows_` are skipped, and a view not shown gives an empty list.
std::vector<PendingRow> PendingDecisionsView::chosen() const {
    std::vector<PendingRow> rows;
    if (!shown()) return rows;
    for (const int index : table_->selected_rows())
        if (index >= 0 && static_cast<std::size_t>(index) < rows_.size()) rows.push_back(rows_[static_cast<std::size_t>(index)]);
    return rows;
}

}  // namespace varto::ui
