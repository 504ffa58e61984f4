// The "Pending Decisions" view: the questions left without an answer, with Allow,
// Block and Inspect for the chosen rows (several at once).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/model/pending_decisions_desk.h"
#include "ui/win32/kit/controls.h"
#include "ui/win32/shell/content_area.h"

namespace varto::ui {

class PendingDecisionsView : public DrawnView {
public:
    struct Actions {
        // The chosen rows' paths.
        std::function<void(const std::vector<std::string>& paths, bool allow)> answer;
        std::function<void(const PendingRow& row)> inspect;
    };
    explicit PendingDecisionsView(Actions actions) : actions_(std::move(actions)) {}

    void render(ContentArea& area, std::vector<PendingRow> rows);
    // Replaces the rows; nothing when the view is not shown.
    void refresh(std::vector<PendingRow> rows);
    Table* table() const { return shown() ? table_ : nullptr; }

private:
    void layout();
    std::vector<PendingRow> chosen() const;

    Actions actions_;
    GroupBox* box_ = nullptr;
    Table* table_ = nullptr;
    std::vector<FlatButton*> buttons_;
    std::vector<PendingRow> rows_;
};

}  // namespace varto::ui
