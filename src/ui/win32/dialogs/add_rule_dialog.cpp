#include "ui/win32/dialogs/add_rule_dialog.h"

#include <algorithm>
#include <vector>

#include "platform/winpath.h"
#include "ui/win32/kit/controls.h"
#include "ui/win32/kit/drop_down.h"
#include "ui/win32/kit/modal_window.h"

namespace varto::ui {
namespace {

constexpr int MARGIN = 16;
constexpr int LINE_HEIGHT = 22;
constexpr int ROW_GAP = 12;
constexpr int BUTTON_HEIGHT = 28;
constexpr int BUTTON_PADDING = 28;
constexpr int BUTTON_GAP = 12;

template <std::size_t N, typename Choice>
std::vector<std::string> texts_of(const std::array<Choice, N>& choices) {
    std::vector<std::string> texts;
    for (const Choice& choice : choices) {
        if constexpr (std::is_same_v<Choice, std::string_view>) texts.emplace_back(choice);
        else texts.emplace_back(choice.text);
    }
    return texts;
}

class AddRuleDialog : public ModalWindow {
public:
    AddRuleDialog(FontCache& fonts, HWND owner, std::string path)
        : fonts_(fonts), owner_(owner), path_(std::move(path)) {}

    bool build() {
        if (!create_frame({.owner = owner_,
                           .title = std::string(ADD_DIALOG_TITLE),
                           .client_width = ADD_DIALOG_WIDTH,
                           .client_height = ADD_DIALOG_HEIGHT,
                           .background = ADD_DIALOG_BG,
                           .topmost = false,
                           .grab_input = true},
                          fonts_.dpi()))
            return false;
        const int width = px(ADD_DIALOG_WIDTH);
        header_.create({.parent = hwnd(), .background = ADD_HEADER_BG});
        header_.set_bounds(0, 0, width, px(ADD_HEADER_HEIGHT));
        header_text_.create({.parent = header_.hwnd(),
                             .text = std::string(ADD_HEADER_TEXT),
                             .font = fonts_.get(FONT_ADD_HEADER),
                             .foreground = 0xFFFFFF,
                             .background = ADD_HEADER_BG});
        header_text_.set_bounds(px(MARGIN), 0, width - 2 * px(MARGIN), px(ADD_HEADER_HEIGHT));

        int top = px(ADD_HEADER_HEIGHT + MARGIN);
        program_.create({.parent = hwnd(),
                         .text = "Program: " + winpath::file_name(path_),
                         .font = fonts_.get(FONT_ADD_PROGRAM),
                         .foreground = ADD_PROGRAM_FG,
                         .background = ADD_DIALOG_BG});
        program_.set_bounds(px(MARGIN), top, width - 2 * px(MARGIN), px(LINE_HEIGHT));
        top += px(LINE_HEIGHT + ROW_GAP);
        add_row(target_label_, target_, ADD_TARGET_LABEL, texts_of(ADD_TARGETS), top);
        top += px(LINE_HEIGHT + ROW_GAP);
        add_row(permission_label_, permission_, ADD_PERMISSION_LABEL, texts_of(ADD_PERMISSIONS), top);

        // A centred row of the two buttons at the bottom.
        save_.create({.parent = hwnd(),
                      .text = std::string(ADD_SAVE_TEXT),
                      .font = fonts_.get(FONT_ADD_SAVE),
                      .foreground = COLOR_TEXT_MAIN,
                      .background = ADD_SAVE_BG,
                      .border = ButtonBorder::Raised});
        cancel_.create({.parent = hwnd(),
                        .text = std::string(ADD_CANCEL_TEXT),
                        .font = fonts_.get(FONT_ADD_CANCEL),
                        .foreground = COLOR_TEXT_MAIN,
                        .background = 0xE1E1E1,
                        .border = ButtonBorder::Raised});
        const int save_width = text_width(save_.font(), ADD_SAVE_TEXT) + px(BUTTON_PADDING);
        const int cancel_width = text_width(cancel_.font(), ADD_CANCEL_TEXT) + px(BUTTON_PADDING);
        const int left = (width - save_width - cancel_width - px(BUTTON_GAP)) / 2;
        const int button_top = px(ADD_DIALOG_HEIGHT - MARGIN - BUTTON_HEIGHT);
        save_.set_bounds(left, button_top, save_width, px(BUTTON_HEIGHT));
        cancel_.set_bounds(left + save_width + px(BUTTON_GAP), button_top, cancel_width, px(BUTTON_HEIGHT));
        save_.on_click = [this] {
            choice_ = AddRuleChoice{target_.selected_text(), permission_.selected_text()};
            finish(true);
        };
        cancel_.on_click = [this] { finish(false); };
        set_default_button(save_.hwnd());
        return true;
    }

    POINT position() const {
        RECT owner{};
        if (!GetWindowRect(owner_, &owner)) return centred_position(owner_);
        const DialogCorner at = add_dialog_position(owner.left, owner.top, owner.right - owner.left,
                                                   owner.bottom - owner.top, px(ADD_DIALOG_OFFSET_X),
                                                   px(ADD_DIALOG_OFFSET_Y));
        return {at.left, at.top};
    }

    const std::optional<AddRuleChoice>& choice() const { return choice_; }

protected:
    HWND initial_focus() const override { return target_.hwnd(); }

private:
    void add_row(Label& label, DropDown& drop_down, std::string_view text, std::vector<std::string> items, int top) {
        const HFONT label_font = fonts_.get(FONT_ADD_ROW_LABEL);
        const HFONT choice_font = fonts_.get(FONT_ADD_CHOICE);
        label.create({.parent = hwnd(),
                      .text = std::string(text),
                      .font = label_font,
                      .foreground = ADD_ROW_LABEL_FG,
                      .background = ADD_DIALOG_BG});
        const int label_width = text_width_in_chars(label_font, ADD_ROW_LABEL_CHARS);
        label.set_bounds(px(MARGIN), top, label_width, px(LINE_HEIGHT));
        drop_down.create({.parent = hwnd(), .items = std::move(items), .font = choice_font, .selected = 0});
        drop_down.place(px(MARGIN) + label_width, top - px(1), text_width_in_chars(choice_font, ADD_CHOICE_CHARS));
    }

    FontCache& fonts_;
    HWND owner_;
    std::string path_;
    std::optional<AddRuleChoice> choice_;
    Panel header_;
    Label header_text_;
    Label program_;
    Label target_label_;
    DropDown target_;
    Label permission_label_;
    DropDown permission_;
    FlatButton save_;
    FlatButton cancel_;
};

}  // namespace

std::optional<AddRuleChoice> ask_program_rule(HWND owner, FontCache& fonts, const std::string& path) {
    AddRuleDialog dialog(fonts, owner, path);
    if (!dialog.build()) return std::nullopt;
    if (!dialog.run_at(dialog.position())) return std::nullopt;
    return dialog.choice();
}

}  // namespace varto::ui
