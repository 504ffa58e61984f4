#include "ui/win32/dialogs/file_chooser.h"

#include <commdlg.h>

#include <algorithm>

#include "ui/model/rules_table.h"
#include "ui/win32/kit/win32_text.h"

namespace varto::ui {
namespace {

using FileDialogFunction = BOOL(WINAPI*)(OPENFILENAMEW*);

// The common dialogs bring the printing stack with them (the spooler and its libraries),
// which the program would otherwise carry from its start for a chooser it may never
// show; they are loaded at the first use, from the system folder only, and kept, since
// the dialog may leave work behind that still runs their code.
FileDialogFunction file_dialog(const char* name) {
    static const HMODULE module = LoadLibraryExW(L"comdlg32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return module ? reinterpret_cast<FileDialogFunction>(reinterpret_cast<void*>(GetProcAddress(module, name)))
                  : nullptr;
}

// Pairs of label and pattern, each ended by a null, the list by a second one.
std::wstring filter_text(const std::vector<ChooserType>& types) {
    std::wstring filter;
    for (const ChooserType& type : types) {
        filter += wide(type.label);
        filter += L'\0';
        filter += wide(type.pattern);
        filter += L'\0';
    }
    filter += L'\0';
    return filter;
}

enum class ChooserKind { Open, Save };

std::optional<std::string> run_chooser(HWND owner, ChooserKind kind, const std::string& title,
                                       const std::vector<ChooserType>& types, const std::string& default_name = {},
                                       const std::string& extension = {}) {
    const std::wstring filter = filter_text(types);
    const std::wstring title_text = wide(title);
    const std::wstring default_extension = wide(extension);
    std::wstring path(32768, L'\0');
    const std::wstring proposed = wide(default_name);
    std::copy(proposed.begin(), proposed.end(), path.begin());
    OPENFILENAMEW chooser{};
    chooser.lStructSize = sizeof(chooser);
    chooser.hwndOwner = owner;
    chooser.lpstrFilter = filter.c_str();
    chooser.nFilterIndex = 1;
    chooser.lpstrFile = path.data();
    chooser.nMaxFile = static_cast<DWORD>(path.size());
    chooser.lpstrTitle = title_text.c_str();
    if (!default_extension.empty()) chooser.lpstrDefExt = default_extension.c_str();
    // The working folder of an elevated program stays where it was.
    chooser.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_DONTADDTORECENT |
                    (kind == ChooserKind::Open ? OFN_FILEMUSTEXIST : OFN_OVERWRITEPROMPT);
    const FileDialogFunction show = file_dialog(kind == ChooserKind::Open ? "GetOpenFileNameW" : "GetSaveFileNameW");
    if (!show || !show(&chooser)) return std::nullopt;
    path.resize(wcsnlen(path.c_str(), path.size()));
    if (path.empty()) return std::nullopt;
    return narrow(path);
}

}  // namespace

std::optional<std::string> choose_program_file(HWND owner) {
    std::vector<ChooserType> types;
    for (const FileType& type : FILE_CHOOSER_TYPES) types.push_back({std::string(type.label), std::string(type.pattern)});
    return run_chooser(owner, ChooserKind::Open, std::string(FILE_CHOOSER_TITLE), types);
}

std::optional<std::string> choose_file_to_open(HWND owner, const std::string& title,
                                               const std::vector<ChooserType>& types) {
    return run_chooser(owner, ChooserKind::Open, title, types);
}

std::optional<std::string> choose_file_to_save(HWND owner, const std::string& title, const std::string& default_name,
                                               const std::string& extension, const std::vector<ChooserType>& types) {
    return run_chooser(owner, ChooserKind::Save, title, types, default_name, extension);
}

}  // namespace varto::ui
