#include "ui/win32/dialogs/file_chooser.h"

#include <commdlg.h>

#include "ui/model/rules_table.h"
#include "ui/win32/kit/win32_text.h"

namespace varto::ui {

std::optional<std::string> choose_program_file(HWND owner) {
    // Pairs of label and pattern, each ended by a null, the list by a second one.
    std::wstring filter;
    for (const FileType& type : FILE_CHOOSER_TYPES) {
        filter += wide(type.label);
        filter += L'\0';
        filter += wide(type.pattern);
        filter += L'\0';
    }
    filter += L'\0';
    const std::wstring title = wide(FILE_CHOOSER_TITLE);
    std::wstring path(32768, L'\0');
    OPENFILENAMEW chooser{};
    chooser.lStructSize = sizeof(chooser);
    chooser.hwndOwner = owner;
    chooser.lpstrFilter = filter.c_str();
    chooser.nFilterIndex = 1;
    chooser.lpstrFile = path.data();
    chooser.nMaxFile = static_cast<DWORD>(path.size());
    chooser.lpstrTitle = title.c_str();
    // The working folder of an elevated program stays where it was.
    chooser.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR |
                    OFN_DONTADDTORECENT;
    if (!GetOpenFileNameW(&chooser)) return std::nullopt;
    path.resize(wcsnlen(path.c_str(), path.size()));
    if (path.empty()) return std::nullopt;
    return narrow(path);
}

}  // namespace varto::ui
