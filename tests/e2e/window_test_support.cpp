/*
 * Lets a test act as both the user and the message loop of windows living on its own thread.
 * Messages are handled only while a test pumps, so the usual path is to find a control by walking
 * the window tree, click it, and pump until the effect shows. The lookups share one depth-first
 * walk, so the first match means the same in each of them. WindowSandbox redirects LOCALAPPDATA
 * for the whole process, so two of them must not overlap in time. The pixel and bitmap functions
 * read the screen itself and see whatever covers the window.
 */
#include "window_test_support.h"

#include <filesystem>
#include <fstream>

#include "platform/text.h"
#include "platform/win32/win32_text.h"

namespace varto::window_test {

namespace {

// wchar_t is 16 bits on Windows, so copying unit by unit keeps surrogate pairs intact.
std::wstring to_wide(const std::string& text) {
    std::u16string u = utf8_to_utf16(text);
    return std::wstring(u.begin(), u.end());
}

std::string to_utf8(const std::wstring& text) { return utf16_to_utf8(std::u16string(text.begin(), text.end())); }

}  // namespace

void pump_pending() {
    MSG msg;
    // A null window takes messages for every window of this thread, and thread messages as well.
    // WM_QUIT is removed like the others and not posted again, so a loop started later won't see
    // it.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

bool pump_until(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        pump_pending();
        // Tested after pumping and before the deadline, so the condition is checked at least once
        // even with a deadline of zero.
        if (condition()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        // Wakes on new input or after 20 ms. The limit is needed because a condition may be
        // changed by another thread without any message arriving here.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}

std::vector<HWND> children(HWND parent) {
    std::vector<HWND> out;
    for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) out.push_back(child);
    return out;
}

std::vector<HWND> descendants(HWND root) {
    std::vector<HWND> out;
    for (HWND child : children(root)) {
        out.push_back(child);
        // A child comes before its own descendants: for A holding A1, followed by B, the result is
        // A, A1, B.
        auto below = descendants(child);
        out.insert(out.end(), below.begin(), below.end());
    }
    return out;
}

std::wstring text_of(HWND hwnd) {
    // Longer text is cut to 511 characters. The zeroed buffer yields an empty string when the
    // window has no text or is gone.
    wchar_t buffer[512] = {};
    GetWindowTextW(hwnd, buffer, 512);
    return buffer;
}

std::wstring class_of(HWND hwnd) {
    wchar_t buffer[256] = {};
    GetClassNameW(hwnd, buffer, 256);
    return buffer;
}

HWND find_by_text(HWND root, const std::wstring& text) {
    for (HWND hwnd : descendants(root)) {
        // The whole text must match, case included. With duplicates the first in depth-first order
        // wins, so pass a narrower root to reach a later one.
        if (text_of(hwnd) == text) return hwnd;
    }
    return nullptr;
}

void post_click(HWND button) { PostMessageW(button, BM_CLICK, 0, 0); }

bool post_click_by_text(HWND root, std::string_view text) {
    HWND button = find_by_text(root, win32::wide(text));
    if (button) post_click(button);
    return button != nullptr;
}

void click_by_text(HWND root, std::string_view text) {
    // Returns once the handler has finished, so a handler that opens a modal window would block
    // the test here; post_click_by_text is for those. A missing button is passed over silently.
    if (HWND button = find_by_text(root, win32::wide(text))) SendMessageW(button, BM_CLICK, 0, 0);
}

HWND visible_window(std::string_view title) {
    HWND hwnd = FindWindowW(nullptr, win32::wide(title).c_str());
    // Only the first window with this title is examined: if that one is hidden the result is null,
    // even when another of the same title is visible.
    return hwnd && IsWindowVisible(hwnd) ? hwnd : nullptr;
}

HWND first_of_class(HWND root, const std::wstring& window_class) {
    for (HWND child : descendants(root))
        if (class_of(child) == window_class) return child;
    return nullptr;
}

std::vector<HWND> of_class(HWND root, const std::wstring& window_class) {
    std::vector<HWND> found;
    for (HWND child : descendants(root))
        if (class_of(child) == window_class) found.push_back(child);
    return found;
}

bool font_is_bold(HWND control) {
    auto font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
    LOGFONTW lf{};
    // A control that was never given a font reports null, which counts as not bold. The threshold
    // is 700, so semibold (600) isn't bold either.
    if (!font || GetObjectW(font, sizeof(lf), &lf) == 0) return false;
    return lf.lfWeight >= FW_BOLD;
}

std::string built_assets_dir() {
    wchar_t exe[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    // <build>/tests/e2e/e2e_tests.exe -> <build>/src/assets
    std::filesystem::path build = std::filesystem::path(exe).parent_path().parent_path().parent_path();
    return to_utf8((build / L"src" / L"assets").wstring());
}

WindowSandbox::WindowSandbox() {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    // Process number and tick count keep parallel runs and successive tests in separate folders.
    const std::wstring root = std::wstring(temp) + L"varto_window_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                              std::to_wstring(GetTickCount64());
    std::filesystem::create_directories(root);
    root_ = to_utf8(root);
    wchar_t old[4096] = {};
    const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", old, 4096);
    // Remembers whether there was a value to put back, so the destructor can remove the variable
    // instead of leaving an empty one.
    had_local_app_data_ = length > 0 && length < 4096;
    old_local_app_data_ = had_local_app_data_ ? old : L"";
    // Must come before the platform and the store are made, so that they work in the scratch
    // folder and not in the user's real data.
    SetEnvironmentVariableW(L"LOCALAPPDATA", root.c_str());
    platform_ = std::make_unique<Win32Platform>();
    config_ = std::make_unique<ConfigManager>(platform_->get());
}

WindowSandbox::~WindowSandbox() {
    // The store was built on the platform object, so it goes first. Both go before the folder is
    // removed, since Windows won't delete files that are still open.
    config_.reset();
    platform_.reset();
    SetEnvironmentVariableW(L"LOCALAPPDATA", had_local_app_data_ ? old_local_app_data_.c_str() : nullptr);
    std::error_code ec;
    // The error code overload keeps a failed removal from throwing out of a destructor; the folder
    // is then simply left behind.
    std::filesystem::remove_all(to_wide(root_), ec);
}

COLORREF screen_pixel(HWND hwnd, int x, int y) {
    POINT point{x, y};
    // Client coordinates become screen coordinates because the pixel is taken from the device
    // context of the whole screen.
    ClientToScreen(hwnd, &point);
    HDC screen = GetDC(nullptr);
    const COLORREF color = GetPixel(screen, point.x, point.y);
    ReleaseDC(nullptr, screen);
    return color;
}

bool save_window_bmp(HWND hwnd, const std::string& path) {
    RECT rect;
    if (!GetWindowRect(hwnd, &rect)) return false;
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;  // bottom-up, as a BMP file stores it
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = false;
    if (bitmap && bits) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        // The source is the full window rectangle, so title bar and borders are in the picture
        // too.
        ok = BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY) != FALSE;
        // A bitmap can't be deleted while it is selected into a device context, so the old one
        // goes back first.
        SelectObject(memory, old);
        // GDI may batch its drawing; the copy has to be finished before the program reads the
        // pixel memory directly.
        GdiFlush();
        // BMP rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and gets 16.
        // The bitmap's memory uses the same padding, so it can be written out in one piece.
        const DWORD stride = ((static_cast<DWORD>(width) * 3 + 3) & ~3u);
        const DWORD image_size = stride * static_cast<DWORD>(height);
        BITMAPFILEHEADER file{};
        file.bfType = 0x4D42;
        // Pixels follow the two headers directly (14 + 40 = 54 bytes), since 24-bit images have no
        // colour table.
        file.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
        file.bfSize = file.bfOffBits + image_size;
        info.bmiHeader.biSizeImage = image_size;
        std::ofstream out(std::filesystem::path(to_wide(path)), std::ios::binary);
        out.write(reinterpret_cast<const char*>(&file), sizeof(file));
        out.write(reinterpret_cast<const char*>(&info.bmiHeader), sizeof(BITMAPINFOHEADER));
        out.write(static_cast<const char*>(bits), image_size);
        // The stream state also covers a file that couldn't be opened. After a failed screen copy
        // the file is still written, but the result is false.
        ok = ok && out.good();
    }
    if (bitmap) DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return ok;
}

}  // namespace varto::window_test
