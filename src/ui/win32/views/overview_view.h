// The "Overview" view: the status sheet, one label and value per row.
#pragma once

#include <vector>

#include "ui/model/monitor_sheets.h"
#include "ui/win32/kit/controls.h"
#include "ui/win32/shell/content_area.h"

namespace varto::ui {

class OverviewView : public DrawnView {
public:
    void render(ContentArea& area, const std::vector<OverviewRow>& rows);
    // New values for the rows drawn by the last `render`, while they are shown.
    void update(const std::vector<OverviewRow>& rows);

private:
    void layout();

    GroupBox* box_ = nullptr;
    std::vector<std::pair<Label*, Label*>> rows_;
};

}  // namespace varto::ui
