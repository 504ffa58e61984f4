// The folder is opened with delete access and without delete sharing: while it is
// held nobody can rename it or put a link in its place. Its entries are listed through
// that handle and opened relative to it (NtCreateFile with a root directory), each
// without following a reparse point, and deleted through their own handles.
#include "platform/folder_removal.h"

#include <windows.h>
#include <winternl.h>

#include <vector>

#include "platform/text.h"
#include "platform/win32/win32_error.h"
#include "platform/win32/win32_handle.h"
#include "platform/win32/win32_text.h"

namespace varto::files {
namespace {

using win32::UniqueHandle;

// DELETE is needed to mark an entry for deletion, the attribute rights to examine it and clear its
// read-only flag, and SYNCHRONIZE for the synchronous open in open_relative().
constexpr ACCESS_MASK TREE_ACCESS =
    DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;
constexpr ULONG NT_FILE_OPEN = 0x00000001;
constexpr ULONG NT_SYNCHRONOUS_IO_NONALERT = 0x00000020;
constexpr ULONG NT_OPEN_FOR_BACKUP_INTENT = 0x00004000;
constexpr ULONG NT_OPEN_REPARSE_POINT = 0x00200000;

std::optional<DWORD> attributes_of(HANDLE handle) {
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) return std::nullopt;
    return basic.FileAttributes;
}

bool is_reparse(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
bool is_folder(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

// Collects all the names before anything is deleted, so deletions cannot disturb the listing. An
// empty optional means the listing failed; an empty folder gives an empty list.
std::optional<std::vector<std::wstring>> entries_of(HANDLE folder) {
    std::vector<std::wstring> names;
    std::vector<std::byte> buffer(64 * 1024);
    // The first call restarts the listing from the beginning; the later ones continue where the
    // handle's position stands.
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!::GetFileInformationByHandleEx(folder, kind, buffer.data(), static_cast<DWORD>(buffer.size()))) {
            if (::GetLastError() == ERROR_NO_MORE_FILES) return names;
            return std::nullopt;
        }
        kind = FileIdBothDirectoryInfo;
        for (std::size_t offset = 0;;) {
            // Records vary in size and are chained by NextEntryOffset, which is 0 in the last one
            // of a buffer. The name has no terminator and its length is in bytes, so 10 bytes are
            // 5 characters.
            const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + offset);
            std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") names.push_back(std::move(name));
            if (entry->NextEntryOffset == 0) break;
            offset += entry->NextEntryOffset;
        }
    }
}

// Opens one entry by its bare name under the folder handle, so the path leading to the folder is
// not resolved again. An empty handle means failure, with the reason in the last error.
UniqueHandle open_relative(HANDLE folder, const std::wstring& name) {
    UNICODE_STRING object_name;
    object_name.Buffer = const_cast<wchar_t*>(name.c_str());
    // Lengths in a UNICODE_STRING are in bytes and leave out the terminator.
    object_name.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    object_name.MaximumLength = object_name.Length;
    OBJECT_ATTRIBUTES object{};
    InitializeObjectAttributes(&object, &object_name, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK status{};
    HANDLE handle = nullptr;
    const NTSTATUS result =
        ::NtCreateFile(&handle, TREE_ACCESS, &object, &status, nullptr, 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       NT_FILE_OPEN, NT_SYNCHRONOUS_IO_NONALERT | NT_OPEN_FOR_BACKUP_INTENT | NT_OPEN_REPARSE_POINT,
                       nullptr, 0);
    // NtCreateFile returns its status and does not set the Win32 last error, which the callers
    // build their message from.
    if (!NT_SUCCESS(result)) {
        ::SetLastError(::RtlNtStatusToDosError(result));
        return UniqueHandle();
    }
    return UniqueHandle(handle);
}

// Marks the entry for deletion; it disappears when its last handle closes. A folder must be empty
// by then, so its children go first.
bool delete_through(HANDLE handle, DWORD attributes) {
    // Windows refuses to mark a read-only entry for deletion. The times left at zero in the
    // structure mean "do not change".
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        FILE_BASIC_INFO basic{};
        // An attribute value of 0 would also mean "do not change", so a file that is only
        // read-only gets NORMAL instead. A folder still has its DIRECTORY bit and needs no NORMAL.
        basic.FileAttributes = (attributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL;
        if (is_folder(attributes)) basic.FileAttributes &= ~FILE_ATTRIBUTE_NORMAL;
        ::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
    }
    FILE_DISPOSITION_INFO disposition{TRUE};
    return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
}

// Returns nothing on success and a message at the first failure; what was deleted before that
// stays deleted. `shown` is used for messages only, never to open anything.
std::optional<std::string> remove_children(HANDLE folder, const std::string& shown) {
    const auto names = entries_of(folder);
    if (!names) return "cannot list " + shown + ": " + last_error_text();
    for (const std::wstring& name : *names) {
        const std::string child = shown + "\\" + win32::narrow(name);
        // Closed at the end of each pass, which completes the deletion, so the parent is empty by
        // the time it is deleted itself.
        UniqueHandle entry = open_relative(folder, name);
        if (!entry) return "cannot open " + child + ": " + last_error_text();
        const auto attributes = attributes_of(entry.get());
        if (!attributes) return "cannot examine " + child + ": " + last_error_text();
        // A link inside goes itself; what it points to is never opened.
        if (is_folder(*attributes) && !is_reparse(*attributes)) {
            if (auto failure = remove_children(entry.get(), child)) return failure;
        }
        if (!delete_through(entry.get(), *attributes)) return "cannot delete " + child + ": " + last_error_text();
    }
    return std::nullopt;
}

// The folder's own name as the system resolves it: different from `path` when a link
// on the way leads somewhere else.
std::optional<std::wstring> final_path(HANDLE handle) {
    std::vector<wchar_t> buffer(32768);
    const DWORD length =
        ::GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()), VOLUME_NAME_DOS);
    // Zero is an error, and a length that does not fit the buffer means the path was cut off.
    if (length == 0 || length >= buffer.size()) return std::nullopt;
    std::wstring path(buffer.data(), length);
    // The system answers in the form \\?\C:\Data, while full_path() gives C:\Data; without this
    // the two would never compare equal.
    if (path.rfind(L"\\\\?\\", 0) == 0) path.erase(0, 4);
    return path;
}

// Works on the text alone: it makes the path absolute and resolves "." and "..", but follows no
// links, which is what makes it comparable with final_path().
std::optional<std::wstring> full_path(const std::wstring& path) {
    std::vector<wchar_t> buffer(32768);
    const DWORD length = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (length == 0 || length >= buffer.size()) return std::nullopt;
    // Trailing backslashes are dropped, but not below three characters, so "C:\" stays a root.
    std::wstring full(buffer.data(), length);
    while (full.size() > 3 && full.back() == L'\\') full.pop_back();
    return full;
}

}  // namespace

// Returns nothing on success and otherwise a message for the user.
std::optional<std::string> remove_folder_tree(const std::string& path, const std::function<void()>& after_open) {
    const std::wstring wide_path = win32::wide(path);
    // BACKUP_SEMANTICS is required to open a folder at all. OPEN_REPARSE_POINT covers only the
    // last part of the path; links further up are still followed and are caught by the comparison
    // below.
    UniqueHandle folder(::CreateFileW(wide_path.c_str(), TREE_ACCESS, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr));
    if (!folder) {
        const DWORD error = ::GetLastError();
        // A folder that is already gone counts as removed.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
        return "cannot open " + path + ": " + error_text(error);
    }
    const auto attributes = attributes_of(folder.get());
    if (!attributes) return "cannot examine " + path + ": " + last_error_text();
    if (is_reparse(*attributes)) return path + " is a link";
    if (!is_folder(*attributes)) return path + " is not a folder";
    const auto resolved = final_path(folder.get());
    const auto expected = full_path(wide_path);
    // If C:\Data is a link to D:\Other, asking for C:\Data\old resolves to D:\Other\old, and
    // nothing is deleted. Case is ignored, since the caller may spell the path differently from
    // the disk.
    if (!resolved || !expected || unicode_lower(win32::narrow(*resolved)) != unicode_lower(win32::narrow(*expected)))
        return path + " is reached through a link";
    // Runs once the folder is held and checked, but before anything in it is deleted.
    if (after_open) after_open();
    if (auto failure = remove_children(folder.get(), path)) return failure;
    if (!delete_through(folder.get(), *attributes)) return "cannot delete " + path + ": " + last_error_text();
    return std::nullopt;
}

}  // namespace varto::files
