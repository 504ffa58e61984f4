// A read-only drop-down list: one of a fixed set of texts is chosen, none typed.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/win32/kit/widget.h"

namespace varto::ui {

class DropDown : public Widget {
public:
    struct CreateArgs {
        HWND parent = nullptr;
        std::vector<std::string> items{};
        HFONT font = nullptr;
        int selected = 0;  // the item shown first
        int id = 0;
    };
    bool create(const CreateArgs& args);
    // The chosen item's text; empty without one.
    std::string selected_text() const;
    void select(int index);
    // Places the closed box; the open list gets room for every item below it.
    void place(int x, int y, int width);
    // After the user picked an item.
    std::function<void(const std::string& text)> on_select{};

    std::optional<LRESULT> on_command(WORD code) override;

private:
    int item_count_ = 0;
};

}  // namespace varto::ui
