/*
 * Asks for one line of masked text in a modal window and returns it to the caller.
 * ask_masked_text() creates a TextPrompt on the stack, builds its controls and runs it until
 * finish() is called with true or false. OK and Return both go through accept(), which stores the
 * text for answer(); Cancel finishes with false.
 */
#include "ui/win32/dialogs/text_prompt.h"

#include "ui/model/pin_lock.h"  // the Cancel text
#include "ui/win32/kit/controls.h"
#include "ui/win32/kit/modal_window.h"

namespace varto::ui {
namespace {

constexpr int PROMPT_WIDTH = 340;
constexpr int PROMPT_HEIGHT = 130;
constexpr int MARGIN = 14;
constexpr int LINE_HEIGHT = 20;
constexpr int ENTRY_HEIGHT = 24;
constexpr int BUTTON_WIDTH = 80;
constexpr int BUTTON_HEIGHT = 26;
constexpr FontLook FONT_PROMPT{"Segoe UI", 9, false};

class TextPrompt : public ModalWindow {
public:
    TextPrompt(FontCache& fonts, HWND owner, std::string title, std::string prompt)
        : fonts_(fonts), owner_(owner), title_(std::move(title)), prompt_(std::move(prompt)) {}

    // False means the frame could not be created, and the window must not be run then. The
    // controls need the frame's handle, so they come after it.
    bool build() {
        if (!create_frame({.owner = owner_,
                           .title = title_,
                           .client_width = PROMPT_WIDTH,
                           .client_height = PROMPT_HEIGHT,
                           .background = COLOR_MAIN_BG,
                           .topmost = false,
                           .grab_input = true},
                          fonts_.dpi()))
            return false;
        const HFONT font = fonts_.get(FONT_PROMPT);
        // 340 - 2 * 14 = 312 units, scaled once as a whole.
        const int inner = px(PROMPT_WIDTH - 2 * MARGIN);
        label_.create({.parent = hwnd(), .text = prompt_, .font = font, .background = COLOR_MAIN_BG});
        label_.set_bounds(px(MARGIN), px(MARGIN), inner, px(LINE_HEIGHT));
        entry_.create({.parent = hwnd(), .font = font, .masked = true});
        // Sent after creation so that "*" replaces whatever mask character the entry started with.
        SendMessageW(entry_.hwnd(), EM_SETPASSWORDCHAR, L'*', 0);
        entry_.set_bounds(px(MARGIN), px(MARGIN + LINE_HEIGHT + 4), inner, px(ENTRY_HEIGHT));
        entry_.on_return = [this] { accept(); };
        const int top = px(PROMPT_HEIGHT - MARGIN - BUTTON_HEIGHT);
        const int right = px(PROMPT_WIDTH - MARGIN);
        ok_.create({.parent = hwnd(), .text = "OK", .font = font, .background = 0xE1E1E1,
                    .border = ButtonBorder::Raised});
        // Placed from the right margin: unscaled, right is 340 - 14 = 326, so OK starts at 326 -
        // 160 - 8 = 158 and ends at 238, 8 pixels before Cancel at 246.
        ok_.set_bounds(right - 2 * px(BUTTON_WIDTH) - px(8), top, px(BUTTON_WIDTH), px(BUTTON_HEIGHT));
        ok_.on_click = [this] { accept(); };
        cancel_.create({.parent = hwnd(), .text = std::string(CANCEL_BUTTON_TEXT), .font = font,
                        .background = 0xE1E1E1, .border = ButtonBorder::Raised});
        cancel_.set_bounds(right - px(BUTTON_WIDTH), top, px(BUTTON_WIDTH), px(BUTTON_HEIGHT));
        cancel_.on_click = [this] { finish(false); };
        set_default_button(ok_.hwnd());
        return true;
    }

    POINT position() const { return centred_position(owner_); }

    const std::string& answer() const { return answer_; }

protected:
    HWND initial_focus() const override { return entry_.hwnd(); }

private:
    // The text is taken before finish() ends the run. An empty entry is accepted as well and gives
    // an empty string, which differs from the empty optional of a cancelled prompt.
    void accept() {
        answer_ = entry_.text();
        finish(true);
    }

    FontCache& fonts_;
    HWND owner_;
    std::string title_;
    std::string prompt_;
    std::string answer_;
    Label label_;
    Entry entry_;
    FlatButton ok_;
    FlatButton cancel_;
};

}  // namespace

// A window that could not be built and a cancelled one both give an empty optional, so the caller
// cannot tell them apart. The answer is copied out before the local window goes.
std::optional<std::string> ask_masked_text(HWND owner, FontCache& fonts, const std::string& title,
                                           const std::string& prompt) {
    TextPrompt window(fonts, owner, title, prompt);
    if (!window.build()) return std::nullopt;
    if (!window.run_at(window.position())) return std::nullopt;
    return window.answer();
}

}  // namespace varto::ui
