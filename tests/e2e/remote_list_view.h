// A list view of another process, read and selected through a block of that process's
// memory (a list view's items are not marshalled across processes).
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <string>

namespace varto::e2e {

class RemoteListView {
public:
    RemoteListView(HWND list, HANDLE process);
    ~RemoteListView();
    RemoteListView(const RemoteListView&) = delete;
    RemoteListView& operator=(const RemoteListView&) = delete;

    int rows() const;
    // The first selected row, -1 without one.
    int selected() const;
    std::string cell(int row, int column);
    bool select(int row);

private:
    static constexpr int TEXT_CHARS = 512;
    static constexpr SIZE_T BLOCK = sizeof(LVITEMW) + TEXT_CHARS * sizeof(wchar_t);
    HWND list_;
    HANDLE process_;
    void* memory_ = nullptr;
};

}  // namespace varto::e2e
