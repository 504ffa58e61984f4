/*
 * Puts the import question in a modal window and turns the pressed button into an ImportChoice.
 * The window is built first, then run over its owner, and the choice is read only after that run
 * has ended. The click handlers link the two steps: they store the choice in the dialog and then
 * end the run. A window that cannot be built, or a run that ends without Merge or Replace, gives
 * Cancel.
 */
#include "ui/win32/dialogs/import_preview_dialog.h"

#include <array>

#include "ui/model/shell_model.h"
#include "ui/win32/kit/controls.h"
#include "ui/win32/kit/modal_window.h"

namespace varto::ui {
namespace {

constexpr int PREVIEW_WIDTH = 480;
constexpr int PREVIEW_HEIGHT = 210;
constexpr int PREVIEW_MARGIN = 16;
// At 96 DPI the text takes 16 to 112, the hint 112 to 148 and the buttons 166 to 194, which leaves
// the 16 margin below; a taller text or hint needs a taller window.
constexpr int PREVIEW_TEXT_HEIGHT = 96;
constexpr int PREVIEW_HINT_HEIGHT = 36;
constexpr int PREVIEW_BUTTON_WIDTH = 96;
constexpr int PREVIEW_BUTTON_HEIGHT = 28;
constexpr int PREVIEW_BUTTON_GAP = 12;
constexpr Rgb PREVIEW_BG = 0xF8FAFC;
constexpr FontLook FONT_PREVIEW_TEXT{"Segoe UI", 10, true};
constexpr FontLook FONT_PREVIEW_HINT{"Segoe UI", 9, false};

class ImportPreviewDialog : public ModalWindow {
public:
    ImportPreviewDialog(FontCache& fonts, HWND owner) : fonts_(fonts), owner_(owner) {}

    bool build(const std::string& preview) {
        if (!create_frame({.owner = owner_,
                           .title = std::string(IMPORT_PREVIEW_TITLE),
                           .client_width = PREVIEW_WIDTH,
                           .client_height = PREVIEW_HEIGHT,
                           .background = PREVIEW_BG,
                           .topmost = false,
                           .grab_input = true},
                          fonts_.dpi()))
            return false;
        const int inner = px(PREVIEW_WIDTH - 2 * PREVIEW_MARGIN);
        text_.create({.parent = hwnd(), .text = preview, .font = fonts_.get(FONT_PREVIEW_TEXT),
                      .foreground = COLOR_TEXT_MAIN, .background = PREVIEW_BG, .wrap = true});
        text_.set_bounds(px(PREVIEW_MARGIN), px(PREVIEW_MARGIN), inner, px(PREVIEW_TEXT_HEIGHT));
        hint_.create({.parent = hwnd(), .text = std::string(IMPORT_PREVIEW_HINT), .font = fonts_.get(FONT_PREVIEW_HINT),
                      .foreground = 0x475569, .background = PREVIEW_BG, .wrap = true});
        hint_.set_bounds(px(PREVIEW_MARGIN), px(PREVIEW_MARGIN + PREVIEW_TEXT_HEIGHT), inner, px(PREVIEW_HINT_HEIGHT));

        const std::array<std::pair<std::string_view, ImportChoice>, 3> buttons = {{
            {IMPORT_MERGE_TEXT, ImportChoice::Merge},
            {IMPORT_REPLACE_TEXT, ImportChoice::Replace},
            {IMPORT_CANCEL_TEXT, ImportChoice::Cancel},
        }};
        // The row is laid out from the right margin: at 96 DPI it starts at 480 - 16 - 288 - 24 =
        // 152, the buttons stand at 152, 260 and 368, and the last one ends at 464.
        int left = px(PREVIEW_WIDTH) - px(PREVIEW_MARGIN) - 3 * px(PREVIEW_BUTTON_WIDTH) - 2 * px(PREVIEW_BUTTON_GAP);
        const int top = px(PREVIEW_HEIGHT - PREVIEW_MARGIN - PREVIEW_BUTTON_HEIGHT);
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            FlatButton& button = buttons_[i];
            button.create({.parent = hwnd(), .text = std::string(buttons[i].first), .font = fonts_.get(FONT_PREVIEW_HINT),
                           .foreground = COLOR_TEXT_MAIN, .background = i == 0 ? Rgb{0xD4EDDA} : Rgb{0xE1E1E1},
                           .border = ButtonBorder::Raised});
            button.set_bounds(left, top, px(PREVIEW_BUTTON_WIDTH), px(PREVIEW_BUTTON_HEIGHT));
            left += px(PREVIEW_BUTTON_WIDTH + PREVIEW_BUTTON_GAP);
            // Copied for the handler, since the `buttons` table is gone once build() returns.
            const ImportChoice choice = buttons[i].second;
            button.on_click = [this, choice] {
                // Stored before finish(), so that choice() is right when the modal run returns.
                choice_ = choice;
                finish(choice != ImportChoice::Cancel);
            };
        }
        return true;
    }

    ImportChoice choice() const { return choice_; }

protected:
    // Index 2 is Cancel in build()'s table, so focus starts on the answer that imports nothing;
    // reordering the buttons means changing this index too.
    HWND initial_focus() const override { return buttons_[2].hwnd(); }

private:
    FontCache& fonts_;
    HWND owner_;
    // Stays Cancel until a button is clicked, which covers a window closed by other means.
    ImportChoice choice_ = ImportChoice::Cancel;
    Label text_;
    Label hint_;
    std::array<FlatButton, 3> buttons_;
};

}  // namespace

ImportChoice ask_import_choice(HWND owner, FontCache& fonts, const std::string& preview) {
    ImportPreviewDialog dialog(fonts, owner);
    if (!dialog.build(preview)) return ImportChoice::Cancel;
    if (!dialog.run_at(dialog.centred_position(owner))) return ImportChoice::Cancel;
    return dialog.choice();
}

}  // namespace varto::ui
