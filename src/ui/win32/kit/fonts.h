// Fonts by face name and size in points, made once per DPI and kept for the window's
// life. A face the system lacks is replaced by a close one that it has.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <string_view>
#include <tuple>

#include "ui/model/shell_model.h"
#include "ui/win32/kit/gdi.h"

namespace varto::ui {

class FontCache {
public:
    explicit FontCache(unsigned dpi) : dpi_(dpi) {}
    // Valid while the cache lives and its DPI is unchanged.
    HFONT get(const FontLook& wanted);
    // Drops every font (after a DPI change); handles given out before are invalid.
    void reset(unsigned dpi);
    unsigned dpi() const { return dpi_; }

private:
    unsigned dpi_;
    std::map<std::tuple<std::string, int, bool, bool>, Font> fonts_;
};

// The width of `count` characters of `font` (measured on "0"), for sizes given in
// characters.
int text_width_in_chars(HFONT font, int count);
// The width of `text` drawn in `font`.
int text_width(HFONT font, std::string_view text);

// The installed face used for `face`: itself when present, else its replacement.
std::wstring resolve_face(const std::wstring& face);

}  // namespace varto::ui
