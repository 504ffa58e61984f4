#include "ui/win32/kit/dpi.h"

#include "ui/win32/kit/gdi.h"

namespace varto::ui {

unsigned dpi_for_window(HWND hwnd) {
    // Looked up at run time: older systems lack it and it must not stop the program loading.
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    static const auto get_dpi_for_window = reinterpret_cast<GetDpiForWindowFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (get_dpi_for_window && hwnd) {
        if (UINT dpi = get_dpi_for_window(hwnd); dpi != 0) return dpi;
    }
    WindowDc screen(nullptr);
    const int dpi = screen.get() ? GetDeviceCaps(screen.get(), LOGPIXELSY) : 0;
    return dpi > 0 ? static_cast<unsigned>(dpi) : BASE_DPI;
}

}  // namespace varto::ui
