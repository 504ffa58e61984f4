// The small "Checking for Updates" window shown while a manual check runs. It holds
// the main window's input until the answer closes it.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "ui/win32/kit/controls.h"
#include "ui/win32/kit/fonts.h"
#include "ui/win32/kit/modal_loop.h"
#include "ui/win32/kit/widget.h"

namespace varto::ui {

class UpdateCheckWindow : public Widget {
public:
    explicit UpdateCheckWindow(FontCache& fonts) : fonts_(fonts) {}
    ~UpdateCheckWindow() override;

    // Shows the window centred over `owner`. False when it could not be created.
    bool open(HWND owner, const std::string& app_version);
    void close();

protected:
    std::optional<LRESULT> on_message(UINT message, WPARAM wparam, LPARAM lparam) override;

private:
    FontCache& fonts_;
    std::unique_ptr<InputGrab> grab_;
    Brush background_;
    Label text_;
};

}  // namespace varto::ui
