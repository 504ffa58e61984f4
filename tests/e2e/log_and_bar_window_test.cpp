// Windows of the dashboard built inside the test program under Wine: the alerts log's
// bound and its reader's place when a line arrives, the mode bar drawn anew at the scale
// of the screen it moved to, and the keys of a question window.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/win32/win32_text.h"
#include "ui/model/mode_bar_model.h"
#include "ui/model/rules_table.h"
#include "ui/win32/dialogs/add_rule_dialog.h"
#include "ui/win32/kit/fonts.h"
#include "ui/win32/shell/content_area.h"
#include "ui/win32/shell/desktop_mode_widget.h"
#include "ui/win32/views/alerts_view.h"
#include "window_test_support.h"

namespace varto::window_test {
namespace {

// The text of line `line` of an edit control.
std::wstring line_of(HWND edit, int line) {
    wchar_t buffer[256] = {};
    // EM_GETLINE reads the buffer's capacity from its first WORD, here 255 characters, and does
    // not terminate what it copies, so the string is built from the returned count. A line number
    // past the end copies nothing and gives an empty string.
    buffer[0] = static_cast<wchar_t>(std::size(buffer) - 1);
    const LRESULT copied = SendMessageW(edit, EM_GETLINE, line, reinterpret_cast<LPARAM>(buffer));
    return std::wstring(buffer, static_cast<std::size_t>(copied));
}

class AlertsLogTest : public ::testing::Test {
protected:
    class Host : public ui::Panel {
    public:
        bool create() {
            return create_window(nullptr, L"VartoAlertsLogTestHost", "log", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN);
        }
    };
    void SetUp() override {
        ASSERT_TRUE(host_.create());
        ASSERT_TRUE(area_.create(host_.hwnd(), 1));
        // A fixed height of 400 pixels cannot show 300 lines of text, so the log has something to
        // scroll.
        area_.panel().set_bounds(0, 0, 600, 400);
    }
    // The log drawn with `count` recorded lines, "recorded 0" (the newest) on top.
    HWND draw(int count) {
        std::vector<std::string> lines;
        for (int i = 0; i < count; ++i) lines.push_back("recorded " + std::to_string(i));
        view_.render(area_, lines);
        // Read after each render: a test that draws again takes the new handle instead of relying
        // on the one from the earlier drawing.
        return view_.log() ? view_.log()->hwnd() : nullptr;
    }
    // Each held line ends with a line break, so the control counts one more, empty line after the
    // last: 1000 held lines count as 1001, and an empty control, which still counts 1, gives 0.
    static int lines_held(HWND log) { return static_cast<int>(SendMessageW(log, EM_GETLINECOUNT, 0, 0)) - 1; }
    static int first_visible(HWND log) { return static_cast<int>(SendMessageW(log, EM_GETFIRSTVISIBLELINE, 0, 0)); }

    Host host_;
    ui::FontCache fonts_{ui::BASE_DPI};
    ui::ContentArea area_{fonts_};
    ui::AlertsView view_;
};

TEST_F(AlertsLogTest, HoldsAtMostAThousandLinesDroppingTheOldest) {
    HWND log = draw(1000);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(lines_held(log), 1000);
    // The log is full, so the new line takes index 0, "recorded 0" to "recorded 998" move to 1 to
    // 999, and "recorded 999" falls off.
    view_.insert_at_top("live 1");
    EXPECT_EQ(lines_held(log), 1000);
    EXPECT_EQ(line_of(log, 0), L"live 1");
    EXPECT_EQ(line_of(log, 999), L"recorded 998") << "the oldest line went";

    log = draw(1001);
    EXPECT_EQ(lines_held(log), 1000) << "drawn with more lines than the log holds";
    EXPECT_EQ(line_of(log, 999), L"recorded 999");
    // One below the bound: the insertion makes exactly 1000, so the last of the drawn lines,
    // "recorded 998", must still be there at index 999.
    log = draw(999);
    view_.insert_at_top("live 2");
    EXPECT_EQ(lines_held(log), 1000);
    EXPECT_EQ(line_of(log, 999), L"recorded 998") << "nothing dropped at the limit itself";
}

TEST_F(AlertsLogTest, AReaderScrolledDownKeepsTheirLinesAndOneAtTheTopSeesTheNewOne) {
    const HWND log = draw(300);
    ASSERT_NE(log, nullptr);
    ASSERT_EQ(first_visible(log), 0);
    view_.insert_at_top("live 1");
    EXPECT_EQ(first_visible(log), 0);
    EXPECT_EQ(line_of(log, first_visible(log)), L"live 1");

    SendMessageW(log, EM_LINESCROLL, 0, 120);
    ASSERT_EQ(first_visible(log), 120);
    const std::wstring reading = line_of(log, 120);
    view_.insert_at_top("live 2");
    view_.insert_at_top("live 3");
    // Two lines went in above the reader, so the line that stood at 120 is now at 122; the view
    // has to scroll by the same two to keep it on top.
    EXPECT_EQ(first_visible(log), 122);
    EXPECT_EQ(line_of(log, first_visible(log)), reading) << "the reader was moved off their line";
    EXPECT_EQ(line_of(log, 0), L"live 3");
}

TEST(ModeBarDpi, IsDrawnAnewAtTheScaleOfTheScreenItMovedTo) {
    WindowSandbox sandbox;
    ui::DesktopModeWidget bar(ui::ModeBarOwner{}, sandbox.config(), built_assets_dir());
    RECT before{};
    GetWindowRect(bar.hwnd(), &before);
    ASSERT_EQ(before.right - before.left, ui::WIDGET_WIDTH);
    const HWND old_button = find_by_text(bar.hwnd(), L"Strict");
    ASSERT_NE(old_button, nullptr);
    RECT old_rect{};
    GetWindowRect(old_button, &old_rect);

    // WM_DPICHANGED carries the rectangle the window should take. It differs from the old one in
    // place and size, so each of the four checks below can tell whether it was applied.
    RECT suggested{before.left + 10, before.top + 20, before.left + 10 + 1240, before.top + 20 + 96};
    SendMessageW(bar.hwnd(), WM_DPICHANGED, MAKEWPARAM(192, 192), reinterpret_cast<LPARAM>(&suggested));
    RECT after{};
    GetWindowRect(bar.hwnd(), &after);
    EXPECT_EQ(after.left, before.left + 10);
    EXPECT_EQ(after.top, before.top + 20);
    EXPECT_EQ(after.right - after.left, 1240);
    EXPECT_EQ(after.bottom - after.top, 96);
    // Searched for again, because drawing the bar anew may replace the button and leave the old
    // handle dead; its size was measured before the message for the same reason.
    const HWND button = find_by_text(bar.hwnd(), L"Strict");
    ASSERT_NE(button, nullptr);
    RECT rect{};
    GetWindowRect(button, &rect);
    // At least one and a half times the old height, without division: a button 24 pixels high must
    // reach 36. Going from 96 to 192 DPI doubles sizes, which leaves room for rounding.
    EXPECT_GE(2 * (rect.bottom - rect.top), 3 * (old_rect.bottom - old_rect.top)) << "the buttons kept their size";
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(button, WM_GETFONT, 0, 0)), sizeof(font), &font);
    // A negative lfHeight is the character height in pixels, so a larger font has the smaller
    // number: -24 passes, -12 does not.
    EXPECT_LE(font.lfHeight, -20) << "the buttons kept their small font";
    EXPECT_NE(find_by_text(bar.hwnd(), win32::wide(ui::MODE_BAR_CLOSE_NAME)), nullptr);
}

// Presses `key` in the window titled `title` once this thread shows it: posted to the
// control with the focus, as the keyboard would deliver it.
class KeyOnceShown {
public:
    KeyOnceShown(std::wstring title, WPARAM key) : title_(std::move(title)), key_(key) {
        active_ = this;
        // A timer without a window has its callback run by this thread's message loop, so it keeps
        // ticking inside the question's own loop while the test is blocked in the call. The
        // callback gets no user data, hence active_, which allows one instance at a time.
        timer_ = SetTimer(nullptr, 0, 20, &KeyOnceShown::tick);
    }
    ~KeyOnceShown() {
        if (timer_) KillTimer(nullptr, timer_);
        active_ = nullptr;
    }
    KeyOnceShown(const KeyOnceShown&) = delete;
    KeyOnceShown& operator=(const KeyOnceShown&) = delete;
    bool pressed() const { return pressed_; }
    // The key did not end the question within ten seconds, and the test closed it.
    bool closed_by_test() const { return closed_by_test_; }

private:
    static void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD now) {
        KeyOnceShown* self = active_;
        if (!self || self->closed_by_test_) return;
        const HWND window = visible_window(win32::narrow(self->title_));
        if (self->pressed_) {
            // The unsigned difference stays right when the tick count wraps round to zero.
            if (window && now - self->pressed_at_ > 10000) {
                PostMessageW(window, WM_CLOSE, 0, 0);
                self->closed_by_test_ = true;
            }
            return;
        }
        const HWND focus = GetFocus();
        // The window can be visible before it has the focus; the next tick, 20 ms on, tries again.
        if (!window || !focus || (focus != window && !IsChild(window, focus))) return;
        PostMessageW(focus, WM_KEYDOWN, self->key_, 1);
        // Bits 30 and 31 mark a key that was down and is now released; the low bits hold a repeat
        // count of 1.
        PostMessageW(focus, WM_KEYUP, self->key_, 0xC0000001);
        self->pressed_ = true;
        self->pressed_at_ = now;
    }
    static inline KeyOnceShown* active_ = nullptr;
    std::wstring title_;
    WPARAM key_;
    UINT_PTR timer_ = 0;
    bool pressed_ = false;
    DWORD pressed_at_ = 0;
    bool closed_by_test_ = false;
};

TEST(QuestionKeys, EnterPressesTheDefaultButtonAndEscCancels) {
    ui::FontCache fonts(ui::BASE_DPI);
    const std::wstring title = win32::wide(ui::ADD_DIALOG_TITLE);
    {
        // Must exist before the question opens, since the call below returns only when the
        // question has ended.
        KeyOnceShown enter(title, VK_RETURN);
        const std::optional<ui::AddRuleChoice> choice = ui::ask_program_rule(nullptr, fonts, "C:\\Tools\\tool.exe");
        EXPECT_TRUE(enter.pressed());
        ASSERT_TRUE(choice) << "Enter did not save";
        EXPECT_EQ(choice->permission_text, ui::ADD_PERMISSIONS[0]);
    }
    {
        KeyOnceShown escape(title, VK_ESCAPE);
        EXPECT_FALSE(ui::ask_program_rule(nullptr, fonts, "C:\\Tools\\tool.exe")) << "Esc did not cancel";
        EXPECT_TRUE(escape.pressed());
        // WM_CLOSE from the helper would also end the question without a choice, so only this
        // check shows that Esc itself did it.
        EXPECT_FALSE(escape.closed_by_test()) << "Esc left the question open";
    }
}

}  // namespace
}  // namespace varto::window_test
