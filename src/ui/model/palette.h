// Colours shared by every view of the dashboard, as 0xRRGGBB. The Win32 layer turns
// them into COLORREF at the one place it draws.
#pragma once

#include <cstdint>

namespace varto::ui {

using Rgb = std::uint32_t;

inline constexpr Rgb COLOR_HEADER_BG = 0x195494;
inline constexpr Rgb COLOR_SIDEBAR_BG = 0xFFFFFF;
inline constexpr Rgb COLOR_SIDEBAR_BORDER = 0xB0B8C0;
inline constexpr Rgb COLOR_MAIN_BG = 0xF0F0F0;
inline constexpr Rgb COLOR_GROUPBOX_BG = 0xFFFFFF;
inline constexpr Rgb COLOR_TEXT_MAIN = 0x000000;
inline constexpr Rgb COLOR_LINK_BLUE = 0x004080;
inline constexpr Rgb COLOR_ACCENT_BLUE = 0x174984;

// The one-pixel frames a button can have.
enum class ButtonBorder { None, Solid, Groove, Sunken, Raised };

// Header band.
inline constexpr Rgb HEADER_TITLE_FG = 0xFFFFFF;
inline constexpr Rgb HEADER_SUBTITLE_FG = 0x80D0FF;
inline constexpr Rgb HEADER_CREDIT_FG = 0xBAE6FD;
inline constexpr Rgb HEADER_BUTTON_FG = 0xFFFFFF;
inline constexpr Rgb HEADER_BUTTON_BG = 0x2164A8;
inline constexpr Rgb HEADER_BUTTON_PRESSED_BG = 0x174984;

}  // namespace varto::ui
