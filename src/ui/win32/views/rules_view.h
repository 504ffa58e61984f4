// The "Active Rules" view: every stored decision in one table with its mode filter,
// search and counts, and the buttons that flip, delete, clear and add decisions. The
// main window registers the renderer through `install`; the view logic lives in
// ui/model/rules_table, the core is reached only through the AppServices hooks.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/model/app_services.h"
#include "ui/model/column_sort.h"
#include "ui/model/rules_table.h"
#include "ui/win32/shell/view_host.h"
#include "ui/win32/kit/controls.h"
#include "ui/win32/kit/drop_down.h"
#include "ui/win32/kit/virtual_table.h"
#include "ui/win32/shell/content_area.h"

namespace varto::ui {


class RulesView : public DrawnView {
public:
    RulesView(ViewHost& app, const AppServices& services);
    RulesView(const RulesView&) = delete;
    RulesView& operator=(const RulesView&) = delete;

    // Registers the renderer with the window.
    void install();

    void _render_program_control_rules(ContentArea& area);
    // Refills the table from the configuration; nothing while the view is not shown.
    void _render_rules_table();
    void _toggle_selected_rule();
    void _delete_selected_rule();
    void _clear_rules_for_current_filter();
    void _add_custom_rule_dialog();
    // The rows shown now, saved where the user chooses.
    void _export_rules_csv();

    // The programs checklist's box for a program name, set by the checklist while it
    // is shown: a toggled preset row keeps it in step.
    void set_checklist_box(std::function<void(const std::string& name, bool ticked)> set_box) {
        checklist_box_ = std::move(set_box);
    }

    // The table and the rows it shows while the view is shown (for drivers and tests).
    VirtualTable* table() const { return shown() ? rules_tree_ : nullptr; }
    const std::vector<DecisionRecord>& rows() const { return rows_; }

private:
    RulesTableHooks hooks();
    std::optional<DecisionRecord> selected_record() const;
    void layout();

    ViewHost& app_;
    const AppServices& services_;
    RulesTable model_;
    std::function<void(const std::string&, bool)> checklist_box_;
    std::vector<DecisionRecord> rows_;
    ColumnSort sort_;

    GroupBox* box_ = nullptr;
    Label* filter_label_ = nullptr;
    DropDown* rules_filter_var_ = nullptr;
    Label* search_label_ = nullptr;
    Entry* rules_search_var_ = nullptr;
    Label* lbl_rules_stats_ = nullptr;
    VirtualTable* rules_tree_ = nullptr;
    std::vector<FlatButton*> buttons_;
    std::vector<FlatButton*> data_buttons_;
};

}  // namespace varto::ui
