// The base of the dashboard's small question windows (the PIN dialog, the masked text
// prompt): a fixed-size top-level window owned by another, shown at a chosen place,
// that runs its own event loop until it has an answer.
#pragma once

#include <windows.h>

#include <string>

#include "ui/model/palette.h"
#include "ui/win32/kit/dpi.h"
#include "ui/win32/kit/gdi.h"
#include "ui/win32/kit/widget.h"

namespace varto::ui {

class ModalWindow : public Widget {
public:
    struct Frame {
        HWND owner = nullptr;
        std::string title{};
        int client_width = 0;   // at 96 DPI
        int client_height = 0;  // at 96 DPI
        Rgb background = COLOR_MAIN_BG;
        bool topmost = false;
        bool grab_input = true;  // the owner ignores the user while this is open
    };

    // Creates the window hidden. False when it could not be created.
    bool create_frame(const Frame& frame, unsigned dpi);
    // Shows the window with its top-left corner at `position` (screen pixels), takes
    // the focus and waits, handling events, until `finish` or the title bar's close.
    // Destroys the window before returning the answer.
    bool run_at(POINT position);
    void finish(bool result);
    bool finished() const { return done_; }

    int px(int pixels) const { return scale_px(pixels, dpi_); }
    // The client size in device pixels.
    SIZE client_size() const { return {px(frame_.client_width), px(frame_.client_height)}; }
    // Centred over `owner` when it is visible, not minimised and wider than 100 pixels,
    // else on the screen; never left of or above the screen's origin.
    POINT centred_position(HWND owner) const;

protected:
    std::optional<LRESULT> on_message(UINT message, WPARAM wparam, LPARAM lparam) override;
    // Where the focus goes when the window is shown.
    virtual HWND initial_focus() const { return hwnd(); }

private:
    Frame frame_{};
    unsigned dpi_ = BASE_DPI;
    Brush background_;
    bool done_ = false;
    bool result_ = false;
};

}  // namespace varto::ui
