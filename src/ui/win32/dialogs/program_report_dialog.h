// The inspection dialog of one listed program: header, report, status line, and the
// buttons Run Defender Scan, Allow App / Block App (when a path is known) and Close.
// It is modal over the main window (which ignores the user while it is open) without
// holding up the caller: opening returns at once. The scan runs on a worker; a result
// that arrives after the dialog closed is dropped.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/model/defender_scan_task.h"
#include "ui/model/program_report.h"
#include "ui/model/monitor_actions.h"
#include "ui/win32/kit/controls.h"
#include "ui/win32/kit/dpi.h"
#include "ui/win32/kit/fonts.h"
#include "ui/win32/kit/modal_loop.h"
#include "ui/win32/kit/widget.h"

namespace varto::ui {

class InspectionDialog : public Widget {
public:
    struct Hooks {
        DefenderScan scan;
        // Where the scans run: their owner outlives the dialog and waits for them.
        WorkerThreads* workers = nullptr;
        // Allow App / Block App: true when the dialog should close.
        std::function<bool(RuleChoice)> change_rule;
    };

    InspectionDialog(FontCache& fonts, InspectionSubject subject, std::vector<std::string> report, Hooks hooks);
    ~InspectionDialog() override;

    // Creates and shows the dialog over `owner`. False when it could not be created.
    bool open(HWND owner);
    // Closes the dialog (Close, the title bar, a quick allow or block).
    void close();
    bool is_open() const { return token_.open() && alive(); }

    void run_scan();
    // The status line's text (for drivers and tests).
    std::string status_text() const { return status_.text(); }

protected:
    std::optional<LRESULT> on_message(UINT message, WPARAM wparam, LPARAM lparam) override;

private:
    void build();
    void layout();
    void set_status(const std::string& text, Rgb color);
    void show_scan_result(const DefenderScanResult& result);
    void change_rule(RuleChoice choice);
    int px(int pixels) const { return scale_px(pixels, fonts_.dpi()); }

    FontCache& fonts_;
    InspectionSubject subject_;
    std::vector<std::string> report_;
    Hooks hooks_;
    OpenWindowToken token_;
    HWND owner_ = nullptr;
    std::unique_ptr<InputGrab> grab_;
    Brush background_;

    Panel header_;
    Label header_text_;
    Panel content_;
    TextArea report_text_;
    Label status_;
    FlatButton scan_button_;
    FlatButton allow_button_;
    FlatButton block_button_;
    FlatButton close_button_;
};

}  // namespace varto::ui
