// The one place that turns the layout's pixel values (at 96 DPI) into device pixels.
#pragma once

#include <windows.h>

namespace varto::ui {

inline constexpr unsigned BASE_DPI = 96;

// The window's DPI (GetDpiForWindow where the system has it, else the screen's).
unsigned dpi_for_window(HWND hwnd);

inline int scale_px(int px, unsigned dpi) { return MulDiv(px, static_cast<int>(dpi), static_cast<int>(BASE_DPI)); }

}  // namespace varto::ui
