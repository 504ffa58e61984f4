// A small owner-drawn button that tells when the pointer enters and leaves it, for the
// desktop mode bar: its own colours and one-pixel frame colour, a text or an image, a
// hand cursor. The owner restyles it from `on_hover`. It is a tab stop, and its window
// text is its accessible name (what the system's button proxy reads out).
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

#include "ui/model/palette.h"
#include "ui/win32/kit/gdi.h"
#include "ui/win32/kit/images.h"
#include "ui/win32/kit/widget.h"

namespace varto::ui {

class HoverButton : public Widget {
public:
    struct Look {
        Rgb foreground = 0x000000;
        Rgb background = 0xFFFFFF;
        std::optional<Rgb> frame{};  // one pixel all round
        HFONT font = nullptr;
    };
    struct CreateArgs {
        HWND parent = nullptr;
        std::string text{};  // drawn, and the accessible name unless `name` is given
        std::string name{};  // the accessible name of a button that shows a picture or a sign
        Look look{};
        const Image* image = nullptr;  // drawn centred instead of the text
        int id = 0;
    };
    bool create(const CreateArgs& args);
    // Restyles and redraws.
    void set_look(const Look& look);
    bool hovered() const { return hovered_; }

    std::function<void()> on_click{};
    std::function<void(bool hovered)> on_hover{};

    std::optional<LRESULT> on_command(WORD code) override;
    bool on_draw_item(const DRAWITEMSTRUCT& item) override;

protected:
    std::optional<LRESULT> on_message(UINT message, WPARAM wparam, LPARAM lparam) override;

private:
    Look look_{};
    std::wstring label_;
    Bitmap image_;
    int image_width_ = 0;
    int image_height_ = 0;
    bool hovered_ = false;
};

}  // namespace varto::ui
