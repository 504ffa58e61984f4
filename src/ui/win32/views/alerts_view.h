// The "Alerts & Logs" view: the log of recorded threats, with live alerts put on top
// while the view is shown.
#pragma once

#include <string>
#include <vector>

#include "ui/win32/kit/controls.h"
#include "ui/win32/shell/content_area.h"

namespace varto::ui {

class AlertsView : public DrawnView {
public:
    void render(ContentArea& area, const std::vector<std::string>& lines);
    // Puts one line above everything, drops the oldest beyond the log's limit and keeps
    // the reader's place; nothing when the view is not shown.
    void insert_at_top(const std::string& line);
    TextArea* log() const { return shown() ? alerts_text_ : nullptr; }

private:
    GroupBox* box_ = nullptr;
    TextArea* alerts_text_ = nullptr;
    FlatButton* export_button_ = nullptr;
};

}  // namespace varto::ui
