/*
 * Finds an installed face for each requested look, creates the font at the cache's DPI and hands
 * out the same handle on later requests. The measuring functions stand apart from the cache: they
 * take a font handle and measure it on a screen DC.
 */
#include "ui/win32/kit/fonts.h"

#include <array>
#include <utility>

#include "ui/win32/kit/win32_text.h"

namespace varto::ui {

namespace {

int CALLBACK note_found(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
    *reinterpret_cast<bool*>(found) = true;
    // Zero ends the enumeration, as one match is enough.
    return 0;
}

bool face_installed(const std::wstring& face) {
    LOGFONTW query{};
    query.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(query.lfFaceName, face.c_str(), LF_FACESIZE);
    bool found = false;
    WindowDc screen(nullptr);
    EnumFontFamiliesExW(screen.get(), &query, note_found, reinterpret_cast<LPARAM>(&found), 0);
    return found;
}

}  // namespace

std::wstring resolve_face(const std::wstring& face) {
    // Replacements in order of likeness; the last ones exist on every Windows.
    static const std::array<std::pair<const wchar_t*, std::array<const wchar_t*, 3>>, 4> fallbacks = {{
        {L"Impact", {L"Arial Black", L"Tahoma", L"MS Shell Dlg 2"}},
        {L"Segoe UI", {L"Tahoma", L"Arial", L"MS Shell Dlg 2"}},
        {L"Consolas", {L"Courier New", L"Lucida Console", L"Courier"}},
        {L"Tahoma", {L"Verdana", L"Arial", L"MS Shell Dlg 2"}},
    }};
    if (face_installed(face)) return face;
    for (const auto& [name, replacements] : fallbacks) {
        // The comparison is exact, case included. If Impact and Arial Black are missing but Tahoma
        // is installed, Impact becomes Tahoma; a missing face that is not in the table goes
        // straight to the last line.
        if (face != name) continue;
        for (const wchar_t* candidate : replacements) {
            if (face_installed(candidate)) return candidate;
        }
    }
    return L"MS Shell Dlg 2";  // the system maps this to its dialog font
}

HFONT FontCache::get(const FontLook& wanted) {
    // The key holds the requested face, not the resolved one, so a cache hit skips the font
    // enumeration.
    auto key = std::make_tuple(std::string(wanted.face), wanted.points, wanted.bold, wanted.italic);
    if (auto it = fonts_.find(key); it != fonts_.end()) return it->second.get();
    LOGFONTW lf{};
    // A negative height asks for character height without internal leading. Nine points give -12
    // at 96 DPI and -18 at 144 DPI.
    lf.lfHeight = -MulDiv(wanted.points, static_cast<int>(dpi_), 72);
    lf.lfWeight = wanted.bold ? FW_BOLD : FW_NORMAL;
    lf.lfItalic = wanted.italic ? TRUE : FALSE;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfQuality = CLEARTYPE_QUALITY;
    const std::wstring face = resolve_face(wide(wanted.face));
    lstrcpynW(lf.lfFaceName, face.c_str(), LF_FACESIZE);
    Font font(CreateFontIndirectW(&lf));
    HFONT handle = font.get();
    // The stock font is not put in the map, which owns and deletes its fonts; the next request
    // tries to create the font again.
    if (!handle) return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    fonts_.emplace(std::move(key), std::move(font));
    return handle;
}

int text_width_in_chars(HFONT font, int count) {
    WindowDc dc(nullptr);
    // Without a DC, eight pixels per character serve as an estimate.
    if (!dc.get()) return count * 8;
    SelectObjectScope select(dc.get(), font ? static_cast<HGDIOBJ>(font) : GetStockObject(DEFAULT_GUI_FONT));
    SIZE digit{};
    GetTextExtentPoint32W(dc.get(), L"0", 1, &digit);
    return digit.cx * count;
}

int text_width(HFONT font, std::string_view text) {
    WindowDc dc(nullptr);
    const std::wstring wide_text = wide(text);
    if (!dc.get()) return static_cast<int>(wide_text.size()) * 8;
    SelectObjectScope select(dc.get(), font ? static_cast<HGDIOBJ>(font) : GetStockObject(DEFAULT_GUI_FONT));
    SIZE size{};
    GetTextExtentPoint32W(dc.get(), wide_text.c_str(), static_cast<int>(wide_text.size()), &size);
    return size.cx;
}

void FontCache::reset(unsigned dpi) {
    // Destroying the map entries deletes the fonts, so controls that were given one need a new
    // handle from get.
    fonts_.clear();
    dpi_ = dpi;
}

}  // namespace varto::ui
