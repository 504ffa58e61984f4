#include "ui/win32/dialogs/file_chooser.h"

#include <commdlg.h>

#include "ui/model/rules_table.h"
#include "ui/win32/kit/win32_text.h"

namespace varto::ui {
namespace {

using GetOpenFileNameFunction = BOOL(WINAPI*)(OPENFILENAMEW*);

// The common dialogs bring the printing stack with them (the spooler and its libraries),
// which the program would otherwise carry from its start for a chooser it may never
// show; they are loaded at the first use, from the system folder only, and kept, since
// the dialog may leave work behind that still runs their code.
GetOpenFileNameFunction open_file_dialog() {
    static const GetOpenFileNameFunction function = [] {
        HMODULE module = LoadLibraryExW(L"comdlg32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        return module ? reinterpret_cast<GetOpenFileNameFunction>(
                            reinterpret_cast<void*>(GetProcAddress(module, "GetOpenFileNameW")))
                      : nullptr;
    }();
    return function;
}

}  // namespace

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
    const GetOpenFileNameFunction show = open_file_dialog();
    if (!show || !show(&chooser)) return std::nullopt;
    path.resize(wcsnlen(path.c_str(), path.size()));
    if (path.empty()) return std::nullopt;
    return narrow(path);
}

}  // namespace varto::ui
