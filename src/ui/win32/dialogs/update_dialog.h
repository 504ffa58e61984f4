// The update dialog: what the release brings, a progress bar and label, "Install Update
// Now" and "Cancel". It holds the main window's input while open but returns at once
// when opened. The download runs on a worker; closing the dialog while it runs drops
// its progress and its end, so nothing is launched. What is shown and when comes from
// UpdateDialogState; this class draws it and forwards the clicks.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/model/update_flow.h"
#include "ui/model/update_workers.h"
#include "ui/win32/kit/controls.h"
#include "ui/win32/kit/dpi.h"
#include "ui/win32/kit/fonts.h"
#include "ui/win32/kit/modal_loop.h"
#include "ui/win32/kit/widget.h"

namespace varto::ui {

// The common controls' progress bar, 0 to 100.
class ProgressBar : public Widget {
public:
    bool create(HWND parent);
    void set_percent(int percent);
};

class UpdateDialog : public Widget {
public:
    struct Hooks {
        // Where the installer goes; nothing when there is no folder for it.
        std::function<std::optional<std::string>()> destination;
        InstallerDownload download;
        // Where the download runs: their owner outlives the dialog, cancels and waits.
        WorkerThreads* workers = nullptr;
        // Called on the window thread after the dialog closed, with the verified file.
        std::function<void(const std::string& path)> launch;
        // Opens an https page in the user's browser.
        std::function<void(const std::string& url)> open_page;
    };

    UpdateDialog(FontCache& fonts, std::string app_version, UpdateInfo info, Hooks hooks);
    ~UpdateDialog() override;

    // Creates and shows the dialog centred over `owner`. False when it could not be created.
    bool open(HWND owner);
    void close();
    bool is_open() const { return token_.open() && alive(); }

    // "Install Update Now".
    void install();
    const UpdateDialogState& state() const { return state_; }

protected:
    std::optional<LRESULT> on_message(UINT message, WPARAM wparam, LPARAM lparam) override;

private:
    void build();
    void layout();
    void show_state();
    void download_finished(bool succeeded);
    int px(int pixels) const { return scale_px(pixels, fonts_.dpi()); }

    FontCache& fonts_;
    std::string app_version_;
    UpdateDialogState state_;
    Hooks hooks_;
    std::string destination_;
    OpenWindowToken token_;
    std::unique_ptr<InputGrab> grab_;
    Brush background_;

    Panel header_;
    Label header_text_;
    Label versions_;
    Label notes_heading_;
    TextArea notes_;
    Label progress_label_;
    ProgressBar progress_bar_;
    FlatButton cancel_button_;
    FlatButton install_button_;
};

}  // namespace varto::ui
