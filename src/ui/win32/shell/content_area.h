// The content area of the main window: it owns the widgets of the one view shown and
// destroys all of them when the next view is drawn.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ui/model/shell_model.h"
#include "ui/win32/kit/controls.h"
#include "ui/win32/kit/dpi.h"
#include "ui/win32/kit/fonts.h"

namespace varto::ui {

class ContentArea {
public:
    explicit ContentArea(FontCache& fonts) : fonts_(fonts) {}
    ~ContentArea() { clear(); }
    ContentArea(const ContentArea&) = delete;
    ContentArea& operator=(const ContentArea&) = delete;

    bool create(HWND parent, int id);
    Panel& panel() { return panel_; }

    // What a view's renderer draws with. Widgets made by `add` belong to the view.
    template <typename W>
    W& add() {
        auto widget = std::make_unique<W>();
        W& ref = *widget;
        widgets_.push_back(std::move(widget));
        return ref;
    }
    // The titled white box a view is drawn in, filling the area with its margin; it
    // follows the area's size. Null when it could not be created.
    GroupBox* add_group(const std::string& title);
    HWND parent() const { return panel_.hwnd(); }
    SIZE size() const;
    HFONT font(const FontLook& wanted) { return fonts_.get(wanted); }
    int px(int pixels) const { return scale_px(pixels, fonts_.dpi()); }
    // Changes each time the area is emptied: a late update compares the number it
    // saw when drawing with this one and does nothing when they differ.
    unsigned generation() const { return generation_; }
    // Called after the area was resized while this view is shown.
    std::function<void(int width, int height)> on_resize;

    // Destroys the view's widgets, and any other window left in the area.
    void clear();

private:
    void layout(int width, int height);

    FontCache& fonts_;
    Panel panel_;
    std::vector<std::unique_ptr<Widget>> widgets_;
    GroupBox* group_ = nullptr;
    unsigned generation_ = 0;
};

using ViewRenderer = std::function<void(ContentArea& view)>;

// What a view keeps to know whether the widgets it drew still exist: the area and the
// generation it was drawn in. A later update (a mode switch from the tray while another
// view is shown) then does nothing.
class DrawnView {
public:
    bool shown() const { return area_ && area_->generation() == generation_; }

protected:
    void bind(ContentArea& area) {
        area_ = &area;
        generation_ = area.generation();
    }
    ContentArea* area_ = nullptr;

private:
    unsigned generation_ = 0;
};

}  // namespace varto::ui
