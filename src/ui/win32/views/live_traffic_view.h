// The "Firewall" view: the live connection table and the buttons under it. The table
// is rebuilt after every poll while the view is shown; the selected connection and the
// scroll position survive the rebuild.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "ui/model/column_sort.h"
#include "ui/model/live_table.h"
#include "ui/win32/kit/controls.h"
#include "ui/win32/shell/content_area.h"

namespace varto::ui {

class LiveTrafficView : public DrawnView {
public:
    struct Actions {
        std::function<void()> allow_selected;
        std::function<void()> block_selected;
        std::function<void()> inspect_selected;
        std::function<void()> sever_selected;
    };
    explicit LiveTrafficView(Actions actions) : actions_(std::move(actions)) {}

    // Draws the view with an empty table; the next poll fills it.
    void render(ContentArea& area);
    // Replaces the rows; nothing when the view is not shown.
    void refresh(const std::vector<LiveRow>& rows);
    // The first selected row's cells as shown; none without a selection or the view.
    std::optional<LiveRow> selected_row() const;
    // The table while the view is shown (for drivers and tests).
    Table* table() const { return shown() ? table_ : nullptr; }

private:
    void layout();
    void export_csv();

    Actions actions_;
    GroupBox* box_ = nullptr;
    Table* table_ = nullptr;
    std::vector<FlatButton*> buttons_;
    // The last poll's rows as they came, for a new order before the next poll.
    std::vector<LiveRow> rows_;
    ColumnSort sort_;
};

}  // namespace varto::ui
