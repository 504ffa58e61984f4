/*
 * Reads and selects rows of another process's list view by sending it messages whose LVITEMW lies
 * in a block allocated in that process. cell() and select() both write to the start of that one
 * block, so each call overwrites the previous request.
 */
#include "remote_list_view.h"

#include <commctrl.h>

#include "platform/win32/win32_text.h"

namespace varto::e2e {

RemoteListView::RemoteListView(HWND list, HANDLE process) : list_(list), process_(process) {
    memory_ = VirtualAllocEx(process_, nullptr, BLOCK, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

RemoteListView::~RemoteListView() {
    if (memory_) VirtualFreeEx(process_, memory_, 0, MEM_RELEASE);
}

int RemoteListView::rows() const { return static_cast<int>(SendMessageW(list_, LVM_GETITEMCOUNT, 0, 0)); }

int RemoteListView::selected() const {
    return static_cast<int>(SendMessageW(list_, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

std::string RemoteListView::cell(int row, int column) {
    LVITEMW item{};
    item.iSubItem = column;
    // An address in the other process, just behind the structure; here it may only be passed to
    // ReadProcessMemory, not dereferenced.
    item.pszText = reinterpret_cast<LPWSTR>(static_cast<char*>(memory_) + sizeof(LVITEMW));
    // The limit includes the terminator, so at most 511 characters come back.
    item.cchTextMax = TEXT_CHARS;
    if (!WriteProcessMemory(process_, memory_, &item, sizeof(item), nullptr)) return "<unwritable>";
    const auto length = SendMessageW(list_, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(memory_));
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    if (length > 0 && !ReadProcessMemory(process_, item.pszText, text.data(), length * sizeof(wchar_t), nullptr))
        return "<unreadable>";
    return win32::narrow(text);
}

bool RemoteListView::select(int row) {
    LVITEMW item{};
    // Only states in the mask change; this call clears no other row's selection itself.
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = LVIS_SELECTED | LVIS_FOCUSED;
    if (!WriteProcessMemory(process_, memory_, &item, sizeof(item), nullptr)) return false;
    return SendMessageW(list_, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(memory_)) != 0;
}

}  // namespace varto::e2e
