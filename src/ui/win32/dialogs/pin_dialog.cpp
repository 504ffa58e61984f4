/*
 * Asks for the PIN in a modal window and returns true only after the caller's check has accepted
 * an entry. An attempt is trimmed and tested for its format, then handed to the check while
 * messages are still being pumped; a refused one leaves the window open for another try. Because
 * input can arrive during the check, the dialog holds a busy flag and looks again at its own state
 * afterwards. The stand-alone variant brings its own hidden owner and fonts, and checks against
 * the PIN record in the configuration.
 */
#include "ui/win32/dialogs/pin_dialog.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "platform/diagnostics.h"
#include "platform/text.h"
#include "ui/model/pin_lock.h"
#include "ui/win32/kit/modal_loop.h"

namespace varto::ui {
namespace {

// Vertical layout at 96 DPI, inside the 420 x 250 client area.
constexpr int ACTION_TOP = 54;
// At 96 DPI the rows run from 54 to 74 (action), 76 to 96 (instruction), 102 to 140 (entry) and
// 146 to 166 (error); the buttons are placed from the bottom edge instead.
constexpr int LINE_HEIGHT = 20;
constexpr int INSTRUCTION_TOP = 76;
constexpr int ENTRY_TOP = 102;
constexpr int ENTRY_HEIGHT = 38;
constexpr int ERROR_TOP = 146;
constexpr int BUTTON_HEIGHT = 32;
constexpr int BUTTON_GAP = 10;
constexpr int BUTTON_PADDING = 16;

class PinDialog : public ModalWindow {
public:
    // The options are copied, but the fonts and the check are held by reference and must outlive
    // the dialog.
    PinDialog(FontCache& fonts, const PinDialogOptions& options, const std::function<bool(const std::string&)>& verify)
        : fonts_(fonts), options_(options), check_pin_(verify) {}

    bool build() {
        if (!create_frame({.owner = options_.owner,
                           .title = std::string(PIN_DIALOG_TITLE),
                           .client_width = PIN_DIALOG_WIDTH,
                           .client_height = PIN_DIALOG_HEIGHT,
                           .background = PIN_DIALOG_BG,
                           .topmost = true,
                           .grab_input = options_.grab_input},
                          fonts_.dpi()))
            return false;
        build_content();
        return true;
    }

    // The null case serves an owner that is only a hidden window, whose place means nothing to the
    // user.
    POINT position() const { return centred_position(options_.centre_over_owner ? options_.owner : nullptr); }

protected:
    HWND initial_focus() const override { return entry_.hwnd(); }

private:
    void build_content() {
        const int width = px(PIN_DIALOG_WIDTH);
        const int margin = px(PIN_DIALOG_MARGIN);
        const int inner = width - 2 * margin;

        header_.create({.parent = hwnd(), .background = PIN_HEADER_BG});
        header_.set_bounds(0, 0, width, px(PIN_DIALOG_HEADER_HEIGHT));
        header_text_.create({.parent = header_.hwnd(),
                             .text = std::string(PIN_DIALOG_HEADER),
                             .font = fonts_.get(FONT_PIN_HEADER),
                             .foreground = PIN_HEADER_FG,
                             .background = PIN_HEADER_BG});
        header_text_.set_bounds(margin, (px(PIN_DIALOG_HEADER_HEIGHT) - px(LINE_HEIGHT)) / 2, inner, px(LINE_HEIGHT));

        action_.create({.parent = hwnd(),
                        .text = pin_action_line(options_.reason),
                        .font = fonts_.get(FONT_PIN_ACTION),
                        .foreground = PIN_ACTION_FG,
                        .background = PIN_DIALOG_BG});
        action_.set_bounds(margin, px(ACTION_TOP), inner, px(LINE_HEIGHT));
        instruction_.create({.parent = hwnd(),
                             .text = std::string(PIN_DIALOG_INSTRUCTION),
                             .font = fonts_.get(FONT_PIN_INSTRUCTION),
                             .foreground = PIN_INSTRUCTION_FG,
                             .background = PIN_DIALOG_BG});
        instruction_.set_bounds(margin, px(INSTRUCTION_TOP), inner, px(LINE_HEIGHT));

        const HFONT entry_font = fonts_.get(FONT_PIN_ENTRY);
        entry_.create({.parent = hwnd(),
                       .font = entry_font,
                       .masked = true,
                       .validate = [](const std::string& proposed) { return pin_entry_accepts(proposed); },
                       .align = Align::Center,
                       .framed = false});
        // The masked entry shows "*" rather than the system's dot.
        SendMessageW(entry_.hwnd(), EM_SETPASSWORDCHAR, L'*', 0);
        // Sized for the expected characters plus a little room, but never wider than the space
        // between the margins.
        const int entry_width = std::min(inner, text_width_in_chars(entry_font, PIN_ENTRY_CHARS) + px(8));
        entry_.set_bounds((width - entry_width) / 2, px(ENTRY_TOP), entry_width, px(ENTRY_HEIGHT));
        entry_.on_return = [this] { on_verify(); };

        error_.create({.parent = hwnd(),
                       .font = fonts_.get(FONT_PIN_ERROR),
                       .foreground = PIN_ERROR_FG,
                       .background = PIN_DIALOG_BG});
        error_.set_bounds(margin, px(ERROR_TOP), inner, px(LINE_HEIGHT));

        const HFONT verify_font = fonts_.get(FONT_PIN_VERIFY);
        const HFONT cancel_font = fonts_.get(FONT_PIN_CANCEL);
        // The width comes from a character count in the options, not from the label itself, so a
        // new verify_text may need a new verify_chars.
        const int verify_width = text_width_in_chars(verify_font, options_.verify_chars) + px(BUTTON_PADDING);
        const int cancel_width = text_width_in_chars(cancel_font, CANCEL_BUTTON_CHARS) + px(BUTTON_PADDING);
        const int bottom = px(PIN_DIALOG_HEIGHT) - margin - px(BUTTON_HEIGHT);
        verify_.create({.parent = hwnd(),
                        .text = options_.verify_text,
                        .font = verify_font,
                        .foreground = PIN_VERIFY_FG,
                        .background = PIN_VERIFY_BG,
                        .border = ButtonBorder::Raised});
        // The buttons are placed from the right: verify ends at the margin, and cancel is set to
        // its left by verify's width and the gap.
        verify_.set_bounds(width - margin - verify_width, bottom, verify_width, px(BUTTON_HEIGHT));
        verify_.on_click = [this] { on_verify(); };
        cancel_.create({.parent = hwnd(),
                        .text = std::string(CANCEL_BUTTON_TEXT),
                        .font = cancel_font,
                        .foreground = PIN_CANCEL_FG,
                        .background = PIN_CANCEL_BG,
                        .border = ButtonBorder::Groove});
        cancel_.set_bounds(width - margin - verify_width - px(BUTTON_GAP) - cancel_width, bottom, cancel_width,
                           px(BUTTON_HEIGHT));
        cancel_.on_click = [this] { finish(false); };
        set_default_button(verify_.hwnd());
    }

    // Reached from both the verify button and Return in the entry. It is the one place here that
    // finishes with true.
    void on_verify() {
        // Disabling the button is not enough, as Return in the entry would still start a second
        // check while the first one runs.
        if (busy_ || finished()) return;
        const std::string pin = trim(entry_.text());
        // A malformed entry is answered at once without the slow check, and its text stays so that
        // it can be corrected.
        if (const auto problem = pin_format_error(pin)) {
            error_.set_text(*problem);
            SetFocus(entry_.hwnd());
            return;
        }
        // The derivation takes a noticeable moment: the window keeps drawing meanwhile,
        // and a second press is not taken as another attempt.
        busy_ = true;
        EnableWindow(verify_.hwnd(), FALSE);
        bool accepted = false;
        try {
            // Messages handled during this call can close the window or call on_verify() again,
            // hence the flag before it and the test after it.
            run_while_pumping([&] { accepted = check_pin_(pin); });
        } catch (const std::exception&) {
            // A check that throws counts as a wrong PIN, so an error never lets the action
            // through.
            accepted = false;
        }
        busy_ = false;
        // Closing wins over the check: an accepted PIN is dropped here, and no control is touched
        // any more.
        if (!hwnd() || finished()) return;  // closed from the title bar meanwhile
        EnableWindow(verify_.hwnd(), TRUE);
        if (accepted) {
            finish(true);
            return;
        }
        // The entry is emptied and focused again, so the next attempt starts from nothing.
        error_.set_text(PIN_WRONG_MESSAGE);
        entry_.set_text("");
        SetFocus(entry_.hwnd());
    }

    FontCache& fonts_;
    PinDialogOptions options_;
    const std::function<bool(const std::string&)>& check_pin_;
    bool busy_ = false;

    Panel header_;
    Label header_text_;
    Label action_;
    Label instruction_;
    Entry entry_;
    Label error_;
    FlatButton verify_;
    FlatButton cancel_;
};

// An invisible top-level window: the stand-alone PIN window's owner.
class HiddenRoot : public Widget {
public:
    // The style leaves out WS_VISIBLE: the window only has to exist so that its handle can serve
    // as owner.
    bool create() { return create_window(nullptr, L"VartoPinRoot", "Varto Firewall", WS_POPUP); }
};

}  // namespace

// Blocks until the dialog ends. False covers a cancel, a closed window and a failed creation
// alike. `verify` may be called several times, once for each well-formed attempt, and must stay
// valid until the return.
bool run_pin_dialog(FontCache& fonts, const PinDialogOptions& options,
                    const std::function<bool(const std::string& pin)>& verify) {
    PinDialog dialog(fonts, options, verify);
    if (!dialog.build()) {
        // Without the dialog nobody can prove they know the PIN: the action is refused.
        diagnostics::line() << "[ERROR] PIN dialog could not be created (error " << GetLastError() << ")";
        return false;
    }
    // Let pending layout of the owner finish before its place is read.
    if (options.owner) UpdateWindow(options.owner);
    return dialog.run_at(dialog.position());
}

bool prompt_standalone_pin(ConfigManager& config_manager, const std::string& reason) {
    // Declared before the fonts and the dialog run, so the owner window outlives the dialog that
    // is attached to it.
    HiddenRoot root;
    if (!root.create()) {
        diagnostics::line() << "[ERROR] PIN window could not be created (error " << GetLastError() << ")";
        return false;
    }
    FontCache fonts(dpi_for_window(nullptr));
    const PinDialogOptions options{.owner = root.hwnd(),
                                   .centre_over_owner = false,
                                   .grab_input = false,
                                   .reason = reason,
                                   .verify_text = std::string(STANDALONE_VERIFY_BUTTON_TEXT),
                                   .verify_chars = STANDALONE_VERIFY_BUTTON_CHARS};
    // The snapshot is taken inside the check, so each attempt is compared with the record as it is
    // configured at that moment, not as it was when the window opened.
    return run_pin_dialog(fonts, options, [&config_manager](const std::string& pin) {
        return verify_pin_record(stored_pin_record(config_manager.snapshot()), pin);
    });
}

}  // namespace varto::ui
