// One move-only owner per kind of GDI and USER handle the window layer creates.
#pragma once

#include <windows.h>

#include <utility>

#include "ui/model/palette.h"

namespace varto::ui {

// Holds one handle and closes it through Traits::close; the zero value means empty and is not
// closed. Moving empties the source, so two owners never close the same handle through a move.
template <typename Handle, typename Traits>
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(Handle handle) : handle_(handle) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, Handle{})) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        // Without this test a self-move would close the handle it is meant to keep.
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, Handle{});
        }
        return *this;
    }
    Handle get() const { return handle_; }
    explicit operator bool() const { return handle_ != Handle{}; }
    // Takes ownership of the new handle after closing the old one, so it must not be given the
    // handle already held.
    void reset(Handle handle = Handle{}) {
        if (handle_) Traits::close(handle_);
        handle_ = handle;
    }
    // The caller takes over closing the handle.
    [[nodiscard]] Handle release() { return std::exchange(handle_, Handle{}); }

private:
    Handle handle_{};
};

// A GDI object must not be selected into a DC when it is deleted. Declare its owner before the
// SelectObjectScope, so that the scope ends first.
struct GdiObjectTraits {
    static void close(HGDIOBJ h) { DeleteObject(h); }
};
struct IconTraits {
    static void close(HICON h) { DestroyIcon(h); }
};
struct MenuTraits {
    static void close(HMENU h) { DestroyMenu(h); }
};
// For DCs from CreateCompatibleDC; one from GetDC has to be released instead, as WindowDc does.
struct MemoryDcTraits {
    static void close(HDC h) { DeleteDC(h); }
};

using Font = UniqueHandle<HFONT, GdiObjectTraits>;
using Brush = UniqueHandle<HBRUSH, GdiObjectTraits>;
using Bitmap = UniqueHandle<HBITMAP, GdiObjectTraits>;
using Pen = UniqueHandle<HPEN, GdiObjectTraits>;
using Icon = UniqueHandle<HICON, IconTraits>;
using Menu = UniqueHandle<HMENU, MenuTraits>;
using MemoryDc = UniqueHandle<HDC, MemoryDcTraits>;

inline Brush solid_brush(Rgb rgb) {
    // Rgb keeps red in the high byte while COLORREF keeps it in the low one: 0x336699 becomes
    // 0x00996633.
    return Brush(CreateSolidBrush(RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF)));
}

// Selects an object into a DC for one scope and puts the old one back.
class SelectObjectScope {
public:
    SelectObjectScope(HDC dc, HGDIOBJ object) : dc_(dc), old_(SelectObject(dc, object)) {}
    ~SelectObjectScope() {
        // A null old_ means the selection failed and there is nothing to put back.
        if (old_) SelectObject(dc_, old_);
    }
    SelectObjectScope(const SelectObjectScope&) = delete;
    SelectObjectScope& operator=(const SelectObjectScope&) = delete;

private:
    HDC dc_;
    HGDIOBJ old_;
};

// BeginPaint/EndPaint.
class PaintScope {
public:
    // BeginPaint also validates the update region, so a WM_PAINT handler needs this scope even
    // when it draws nothing; otherwise WM_PAINT keeps coming.
    explicit PaintScope(HWND hwnd) : hwnd_(hwnd) { dc_ = BeginPaint(hwnd, &ps_); }
    ~PaintScope() { EndPaint(hwnd_, &ps_); }
    PaintScope(const PaintScope&) = delete;
    PaintScope& operator=(const PaintScope&) = delete;
    HDC dc() const { return dc_; }
    const RECT& area() const { return ps_.rcPaint; }

private:
    HWND hwnd_;
    PAINTSTRUCT ps_{};
    HDC dc_ = nullptr;
};

// GetDC/ReleaseDC.
class WindowDc {
public:
    // A null window gives the DC of the whole screen.
    explicit WindowDc(HWND hwnd) : hwnd_(hwnd), dc_(GetDC(hwnd)) {}
    ~WindowDc() {
        if (dc_) ReleaseDC(hwnd_, dc_);
    }
    WindowDc(const WindowDc&) = delete;
    WindowDc& operator=(const WindowDc&) = delete;
    HDC get() const { return dc_; }

private:
    HWND hwnd_;
    HDC dc_;
};

// Answers WM_ERASEBKGND: the whole client area in `brush`.
inline LRESULT erase_background(HWND hwnd, WPARAM wparam, HBRUSH brush) {
    RECT rect;
    GetClientRect(hwnd, &rect);
    FillRect(reinterpret_cast<HDC>(wparam), &rect, brush);
    // Nonzero tells Windows the background needs no further erasing.
    return 1;
}

}  // namespace varto::ui
