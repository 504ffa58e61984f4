// The control kinds every view is built from. Each has a CreateArgs struct and
// std::function events; colours come from the palette, fonts from the FontCache.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/model/palette.h"
#include "ui/win32/kit/gdi.h"
#include "ui/win32/kit/images.h"
#include "ui/win32/kit/widget.h"

namespace varto::ui {

enum class Align { Left, Center, Right };

// A plain coloured container; it reflects its children's messages like any parent.
class Panel : public Widget {
public:
    struct CreateArgs {
        HWND parent = nullptr;
        Rgb background = COLOR_MAIN_BG;
        std::optional<Rgb> border{};  // one-pixel frame
        int id = 0;
    };
    bool create(const CreateArgs& args);
    std::function<void(int width, int height)> on_resize{};
    Rgb background() const { return background_; }

protected:
    std::optional<LRESULT> on_message(UINT message, WPARAM wparam, LPARAM lparam) override;

private:
    Rgb background_ = COLOR_MAIN_BG;
    std::optional<Rgb> border_{};
    Brush brush_;
};

class Label : public Widget {
public:
    struct CreateArgs {
        HWND parent = nullptr;
        std::string text{};
        HFONT font = nullptr;
        Rgb foreground = COLOR_TEXT_MAIN;
        Rgb background = COLOR_MAIN_BG;
        Align align = Align::Left;
        int id = 0;
        bool wrap = false;    // several lines, broken between words; else one line with "..."
        bool framed = false;  // a thin sunken frame, as around a status badge
    };
    bool create(const CreateArgs& args);
    void set_colors(Rgb foreground, Rgb background);
    HBRUSH on_ctlcolor(HDC dc) override;

private:
    Rgb foreground_ = COLOR_TEXT_MAIN;
    Rgb background_ = COLOR_MAIN_BG;
    Brush brush_;
};

// A borderless button in the palette's colours, drawn here for every flat, link and
// navigation button of the program: background, pressed background, text colour, hand
// cursor.
class FlatButton : public Widget {
public:
    struct CreateArgs {
        HWND parent = nullptr;
        std::string text{};
        HFONT font = nullptr;
        Rgb foreground = COLOR_TEXT_MAIN;
        Rgb background = COLOR_SIDEBAR_BG;
        std::optional<Rgb> pressed_background{};  // default: the background, a little darker
        Align align = Align::Center;
        int padding = 0;  // device pixels before the text of a left-aligned button
        int id = 0;
        std::optional<Rgb> pressed_foreground{};  // default: the foreground
        ButtonBorder border = ButtonBorder::None;
    };
    bool create(const CreateArgs& args);
    // Restyles the button (e.g. the marked mode of a slider) and redraws it.
    void set_colors(Rgb foreground, Rgb background, Rgb pressed_foreground, Rgb pressed_background,
                    ButtonBorder border);
    // Changes the font (e.g. bold for the current sub-item) and redraws.
    void set_button_font(HFONT font);
    HFONT font() const { return font_; }

    std::function<void()> on_click{};

    std::optional<LRESULT> on_command(WORD code) override;
    bool on_draw_item(const DRAWITEMSTRUCT& item) override;

protected:
    std::optional<LRESULT> on_message(UINT message, WPARAM wparam, LPARAM lparam) override;

private:
    HFONT font_ = nullptr;
    Rgb foreground_ = COLOR_TEXT_MAIN;
    Rgb background_ = COLOR_SIDEBAR_BG;
    Rgb pressed_ = COLOR_SIDEBAR_BG;
    Rgb pressed_foreground_ = COLOR_TEXT_MAIN;
    ButtonBorder border_ = ButtonBorder::None;
    Align align_ = Align::Center;
    int padding_ = 0;
};

// A white box with a title and a one-pixel grooved frame; views are drawn inside it.
class GroupBox : public Widget {
public:
    struct CreateArgs {
        HWND parent = nullptr;
        std::string title{};
        HFONT title_font = nullptr;
        Rgb background = COLOR_GROUPBOX_BG;
        Rgb outside = COLOR_MAIN_BG;  // behind the title's upper half
        int id = 0;
    };
    bool create(const CreateArgs& args);
    // The area inside the frame, below the title, in client coordinates.
    RECT inner_rect() const;

protected:
    std::optional<LRESULT> on_message(UINT message, WPARAM wparam, LPARAM lparam) override;

private:
    int title_height() const;
    std::string title_{};
    HFONT font_ = nullptr;
    Rgb background_ = COLOR_GROUPBOX_BG;
    Rgb outside_ = COLOR_MAIN_BG;
};

class CheckBox : public Widget {
public:
    struct CreateArgs {
        HWND parent = nullptr;
        std::string text{};
        HFONT font = nullptr;
        bool checked = false;
        Rgb foreground = COLOR_TEXT_MAIN;
        Rgb background = COLOR_GROUPBOX_BG;
        int id = 0;
    };
    bool create(const CreateArgs& args);
    bool checked() const;
    void set_checked(bool checked);
    std::function<void(bool checked)> on_toggle{};

    std::optional<LRESULT> on_command(WORD code) override;
    HBRUSH on_ctlcolor(HDC dc) override;

protected:
    bool create_button(const CreateArgs& args, DWORD kind_style);

private:
    Rgb foreground_ = COLOR_TEXT_MAIN;
    Rgb background_ = COLOR_GROUPBOX_BG;
    Brush brush_;
};

// Radio buttons: the first of a group is created with `starts_group`.
class RadioButton : public CheckBox {
public:
    struct RadioArgs {
        CheckBox::CreateArgs base;
        bool starts_group = false;
    };
    bool create(const RadioArgs& args);
};

// A one-line text entry. `validate` sees the text as it would be after each
// keystroke or paste and refuses the change by returning false.
class Entry : public Widget {
public:
    struct CreateArgs {
        HWND parent = nullptr;
        std::string text{};
        HFONT font = nullptr;
        bool masked = false;
        std::function<bool(const std::string& proposed)> validate{};
        int id = 0;
        Align align = Align::Left;
        bool framed = true;  // the sunken frame; false draws a one-pixel line instead
    };
    bool create(const CreateArgs& args);
    std::function<void(const std::string& text)> on_change{};
    // The Return key in the entry.
    std::function<void()> on_return{};

    std::optional<LRESULT> on_command(WORD code) override;

protected:
    std::optional<LRESULT> on_message(UINT message, WPARAM wparam, LPARAM lparam) override;

private:
    bool accepts_replacement(const std::wstring& inserted) const;
    std::function<bool(const std::string&)> validate_{};
};

// A multi-line text box with a vertical scroll bar: logs, reports, statements.
class TextArea : public Widget {
public:
    struct CreateArgs {
        HWND parent = nullptr;
        std::string text{};
        HFONT font = nullptr;
        Rgb foreground = COLOR_TEXT_MAIN;
        Rgb background = 0xFFFFFF;
        bool wrap = false;          // break long lines between words; else scroll sideways
        bool read_only = true;
        bool scroll_bar = true;     // vertical
        bool framed = true;         // a one-pixel solid frame
        int id = 0;
    };
    bool create(const CreateArgs& args);
    // Line breaks in `text` may be "\n" or "\r\n".
    void set_text_lines(std::string_view text);
    void insert_at_top(std::string_view text);
    void append(std::string_view text);
    void scroll_to_end();
    int line_count() const;
    // The first line in view, and scrolling so that `line` is the first in view.
    int first_visible_line() const;
    void scroll_to_line(int line);
    // Removes line `first` (from 0) and every line after it.
    void remove_lines_from(int first);
    HBRUSH on_ctlcolor(HDC dc) override;

protected:
    std::optional<LRESULT> on_message(UINT message, WPARAM wparam, LPARAM lparam) override;

private:
    void insert_at(int position, std::string_view text);
    Rgb foreground_ = COLOR_TEXT_MAIN;
    Rgb background_ = 0xFFFFFF;
    Brush brush_;
};

// A report-style list view: columns, rows of text, one selected row (or several).
class Table : public Widget {
public:
    struct Column {
        std::string title{};
        int width = 100;  // device pixels
        Align align = Align::Left;
    };
    struct CreateArgs {
        HWND parent = nullptr;
        std::vector<Column> columns{};
        HFONT font = nullptr;
        int id = 0;
        bool multi_select = false;  // else one row at most
    };
    bool create(const CreateArgs& args);
    void clear();
    void add_row(const std::vector<std::string>& cells);
    // Puts `rows` in place of the current ones with drawing suspended (no flicker),
    // selects `selected` if given, and keeps the scroll position.
    void replace_rows(const std::vector<std::vector<std::string>>& rows, std::optional<int> selected);
    int row_count() const;
    int column_count() const;
    std::optional<int> selected_row() const;
    // Every selected row, top to bottom.
    std::vector<int> selected_rows() const;
    void select_row(int row);
    std::string cell(int row, int column) const;
    std::vector<std::string> row_cells(int row) const;
    std::function<void(int row)> on_select{};
    std::function<void(int column)> on_column_click{};

    std::optional<LRESULT> on_notify(NMHDR& header) override;
};

// A picture blended over a known background; nothing is drawn without an image.
class ImageView : public Widget {
public:
    struct CreateArgs {
        HWND parent = nullptr;
        const Image* image = nullptr;
        Rgb background = COLOR_MAIN_BG;
        int id = 0;
    };
    bool create(const CreateArgs& args);

protected:
    std::optional<LRESULT> on_message(UINT message, WPARAM wparam, LPARAM lparam) override;

private:
    Bitmap bitmap_;
    int width_ = 0;
    int height_ = 0;
    Rgb background_ = COLOR_MAIN_BG;
};

}  // namespace varto::ui
