// The " > Programs" view: the filter bar with the bulk buttons and "Apply to Preset
// Mode" above one check list of the installed programs. It draws what the programs
// checklist (ui/model) holds and hands every click to its actions.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "ui/model/programs_checklist.h"
#include "ui/win32/kit/check_list.h"
#include "ui/win32/kit/controls.h"
#include "ui/win32/shell/content_area.h"

namespace varto::ui {

class ProgramsView : public DrawnView {
public:
    struct Actions {
        std::function<void(const std::string& query)> filter;
        std::function<void()> select_all;
        std::function<void()> deselect_all;
        std::function<void()> allow_browsers;
        std::function<void()> apply;
        std::function<void()> rescan;
        // A box the user flipped: the entry's index and its new tick.
        std::function<void(std::size_t entry, bool checked)> toggled;
    };
    explicit ProgramsView(Actions actions) : actions_(std::move(actions)) {}

    // Draws the view with no rows.
    void render(ContentArea& area);
    // One row for each of `shown` (indexes into `entries`), in that order. Nothing
    // while the view is not shown.
    void show_rows(const std::vector<AppCheckbox>& entries, const std::vector<std::size_t>& shown);
    // The buttons work only once the scan has listed the programs; until then a line
    // above the list says why (and offers a rescan after a failure).
    void show_scan_status(const ScanStatus& status);
    // Every row's box as its entry's tick says, without reporting.
    void sync_checks(const std::vector<AppCheckbox>& entries);
    // The list while the view is shown (for drivers and tests).
    CheckList* list() const { return shown() ? list_ : nullptr; }

private:
    void layout();

    Actions actions_;
    GroupBox* box_ = nullptr;
    Label* filter_label_ = nullptr;
    Entry* filter_ = nullptr;
    std::vector<FlatButton*> bulk_buttons_;
    FlatButton* apply_ = nullptr;
    Label* scan_line_ = nullptr;
    FlatButton* rescan_ = nullptr;
    bool scan_line_shown_ = false;
    CheckList* list_ = nullptr;
};

}  // namespace varto::ui
