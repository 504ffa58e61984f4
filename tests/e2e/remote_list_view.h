// A list view of another process, read and selected through a block of that process's
// memory: a list view's items are not marshalled across processes.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace varto::e2e {

class RemoteListView {
public:
    RemoteListView(HWND list, HANDLE process);
    ~RemoteListView();
    RemoteListView(const RemoteListView&) = delete;
    RemoteListView& operator=(const RemoteListView&) = delete;

    int rows() const;
    int selected() const;
    std::string cell(int row, int column);
    // The first row whose cell in `column` reads `text`.
    std::optional<int> row_where(int column, const std::string& text);
    bool select(int row);

private:
    static constexpr int TEXT_CHARS = 512;
    HWND list_;
    HANDLE process_;
    void* memory_ = nullptr;
};

}  // namespace varto::e2e
