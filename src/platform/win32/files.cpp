// Win32 implementation: write, FlushFileBuffers, MoveFileExW with replace + write-through;
// changes happen inside a folder handle that refuses reparse points and denies delete
// sharing, and files are opened as themselves (FILE_FLAG_OPEN_REPARSE_POINT).
#include "platform/files.h"

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "platform/text.h"
#include "platform/win32/win32_error.h"

namespace varto::files {
namespace {

std::wstring wide(const std::string& path) {
    const std::u16string w = utf8_to_utf16(path);
    return std::wstring(w.begin(), w.end());
}

class FileHandle {
public:
    explicit FileHandle(HANDLE h) : handle_(h) {}
    ~FileHandle() {
        if (valid()) CloseHandle(handle_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE get() const { return handle_; }
    void reset(HANDLE h) {
        if (valid()) CloseHandle(handle_);
        handle_ = h;
    }
    // Closes early so that the caller can see a failure and can rename or delete the file
    // afterwards. The handle is marked empty even when CloseHandle fails, so the destructor does
    // not close it again. Call it on a valid handle only.
    bool close() {
        const bool closed = CloseHandle(handle_) != 0;
        handle_ = INVALID_HANDLE_VALUE;
        return closed;
    }

private:
    HANDLE handle_;
};

constexpr const char* LINK_REFUSED = " is a junction or symbolic link: refused";

// A name without a separator lies in the current folder: "a.txt" gives ".", while "logs/old\a.txt"
// gives "logs/old".
std::string folder_of(const std::string& path) {
    const auto separator = path.find_last_of("\\/");
    return separator == std::string::npos ? std::string(".") : path.substr(0, separator);
}

bool is_reparse_point(DWORD attributes) {
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing file would
    // pass for a reparse point. refuse_link relies on this to let through a path that does not
    // exist yet.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Opens the folder itself, never what a reparse point there leads to, and denies
// delete sharing: while the handle is open nobody can rename or remove the folder and
// put a link in its place. Refuses a folder that is a link.
std::optional<std::string> pin_folder(const std::string& folder, FileHandle& out) {
    // FILE_LIST_DIRECTORY is what makes the share mode count: a handle with attribute access alone
    // takes no part in sharing checks. Backup semantics are needed to open a folder at all. Two
    // pins on one folder can coexist, as both read and share reading.
    out.reset(CreateFileW(wide(folder).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!out.valid()) return "open folder " + folder + ": " + last_error_text();
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(out.get(), &info)) return "folder " + folder + ": " + last_error_text();
    if (is_reparse_point(info.dwFileAttributes)) return folder + LINK_REFUSED;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return folder + ": not a folder";
    return std::nullopt;
}

// In a pinned folder: an error when the entry `path` is a link (it is not followed).
std::optional<std::string> refuse_link(const std::string& path) {
    if (is_reparse_point(GetFileAttributesW(wide(path).c_str()))) return path + LINK_REFUSED;
    return std::nullopt;
}

// An opened file that turns out to be a reparse point (opened as itself, not followed).
bool handle_is_link(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    // A file whose information cannot be read is treated as a link, so callers refuse or skip it.
    return !GetFileInformationByHandle(file, &info) || is_reparse_point(info.dwFileAttributes);
}

std::optional<std::string> write_whole(HANDLE file, const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        DWORD wrote = 0;
        // WriteFile takes a DWORD length, so 2.5 GiB needs at least three calls. Progress follows
        // wrote, not chunk, in case a call writes less.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
        if (!WriteFile(file, bytes.data() + written, chunk, &wrote, nullptr)) return "WriteFile: " + last_error_text();
        written += wrote;
    }
    return std::nullopt;
}

std::optional<std::string> read_whole(HANDLE file) {
    std::string out;
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, sizeof(buffer), &got, nullptr)) return std::nullopt;
        if (got == 0) return out;
        out.append(buffer, got);
    }
}

// Reads at most `limit` + 1 bytes of an open file into `result`.
void read_limited(HANDLE file, std::size_t limit, BoundedRead& result) {
    std::string bytes;
    char buffer[65536];
    while (bytes.size() <= limit) {
        // The one byte past limit tells a full file from an oversized one. With limit 10, a
        // 10-byte file gives 10 bytes, then 0, and is returned; an 11-byte file can fill the 11
        // asked for, which ends the loop and sets too_large.
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(sizeof(buffer), limit + 1 - bytes.size()));
        DWORD got = 0;
        // Leaves result untouched, so a partial read does not pass for the whole file.
        if (!ReadFile(file, buffer, want, &got, nullptr)) return;
        if (got == 0) break;
        bytes.append(buffer, got);
    }
    if (bytes.size() > limit) {
        result.too_large = true;
    } else {
        result.bytes = std::move(bytes);
    }
}

// Both folders are pinned by the caller.
void copy_pinned_folder(const std::string& from, const std::string& to, int depth_left) {
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW(wide(from + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    const std::unique_ptr<void, decltype(&::FindClose)> closer(search, &::FindClose);
    do {
        const std::u16string wide_name(reinterpret_cast<const char16_t*>(found.cFileName));
        if (wide_name == u"." || wide_name == u"..") continue;
        if (is_reparse_point(found.dwFileAttributes)) continue;
        const std::string name = utf16_to_utf8(wide_name);
        const std::string source = from + "\\" + name;
        const std::string target = to + "\\" + name;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            // depth_left counts folder levels including this one: 1 copies just the files here, 2
            // also those of direct subfolders.
            if (depth_left <= 1) continue;
            // The result is ignored because the subfolder may already exist; pinning the target
            // afterwards settles whether it is a real folder.
            CreateDirectoryW(wide(target).c_str(), nullptr);
            FileHandle source_folder(INVALID_HANDLE_VALUE);
            FileHandle target_folder(INVALID_HANDLE_VALUE);
            if (!pin_folder(source, source_folder) && !pin_folder(target, target_folder))
                copy_pinned_folder(source, target, depth_left - 1);
            continue;
        }
        // Sharing only reading keeps writers out during the copy; a file already open for writing
        // fails to open and is skipped.
        FileHandle in(CreateFileW(wide(source).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!in.valid() || handle_is_link(in.get())) continue;
        BoundedRead read;
        read_limited(in.get(), COPY_FILE_SIZE_LIMIT, read);
        const auto& bytes = read.bytes;
        // Empty when the file exceeds COPY_FILE_SIZE_LIMIT or a read failed: the file is left out
        // rather than copied in part.
        if (!bytes) continue;
        FileHandle out(CreateFileW(wide(target).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (out.valid()) (void)write_whole(out.get(), *bytes);
    } while (::FindNextFileW(search, &found));
}

}  // namespace

std::optional<std::string> read_all(const std::string& path) {
    // Follows links and shares everything, so reading does not block a writer, a rename or a
    // delete by others.
    FileHandle file(CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return std::nullopt;
    return read_whole(file.get());
}

BoundedRead read_bounded(const std::string& path, std::size_t limit) {
    BoundedRead result;
    FileHandle file(CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return result;
    read_limited(file.get(), limit, result);
    return result;
}

BoundedRead read_unlinked(const std::string& path, std::size_t limit) {
    BoundedRead result;
    FileHandle folder(INVALID_HANDLE_VALUE);
    if (pin_folder(folder_of(path), folder)) {
        // pin_folder fails for a missing folder as well as for a link, so the attributes are asked
        // again to tell the caller which.
        result.link = is_reparse_point(GetFileAttributesW(wide(folder_of(path)).c_str()));
        return result;
    }
    FileHandle file(CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) return result;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info)) return result;
    if (is_reparse_point(info.dwFileAttributes)) {
        result.link = true;
        return result;
    }
    // A folder, a device or a pipe opened by that name is no file of ours.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || GetFileType(file.get()) != FILE_TYPE_DISK)
        return result;
    read_limited(file.get(), limit, result);
    return result;
}

// The bytes go to temp_path, are flushed and closed, and only then renamed over path, so a failure
// before the move leaves the old file in place. Both paths must be on the same volume, because
// MoveFileExW without MOVEFILE_COPY_ALLOWED does not move a file to another one. Returns nullopt
// on success, an error text otherwise.
std::optional<std::string> atomic_replace(const std::string& path, const std::string& temp_path,
                                          const std::string& bytes) {
    FileHandle target_folder(INVALID_HANDLE_VALUE);
    FileHandle temp_folder(INVALID_HANDLE_VALUE);
    if (auto error = pin_folder(folder_of(path), target_folder)) return error;
    if (auto error = pin_folder(folder_of(temp_path), temp_folder)) return error;
    if (auto error = refuse_link(path)) return error;

    const std::wstring temp = wide(temp_path);
    const auto fail = [&](const std::string& error) {
        DeleteFileW(temp.c_str());
        return std::optional<std::string>(error);
    };
    // Whatever has the temporary name (a leftover, a link, a second name of some other
    // file) goes first: the file written is always a new one of ours.
    DeleteFileW(temp.c_str());
    {
        FileHandle file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!file.valid()) return std::string("CreateFileW: ") + last_error_text();
        if (auto error = write_whole(file.get(), bytes)) {
            // The file was opened with share mode 0, so it must be closed before fail can delete
            // it.
            file.close();
            return fail(*error);
        }
        // Flushing before the rename keeps a crash from leaving path pointing at data that never
        // reached the disk.
        if (!FlushFileBuffers(file.get())) {
            const std::string error = "FlushFileBuffers: " + last_error_text();
            file.close();
            return fail(error);
        }
        if (!file.close()) return fail("CloseHandle: " + last_error_text());
    }
    if (!MoveFileExW(temp.c_str(), wide(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail("MoveFileExW: " + last_error_text());
    return std::nullopt;
}

// FILE_APPEND_DATA without FILE_WRITE_DATA makes the system place each write at the current end of
// the file, so writers in two processes do not overwrite each other. A missing file is created, a
// missing folder is an error.
std::optional<std::string> append(const std::string& path, const std::string& bytes) {
    FileHandle folder(INVALID_HANDLE_VALUE);
    if (auto error = pin_folder(folder_of(path), folder)) return error;
    // Shared with every other writer and reader, so that two processes can log at once
    // and a log can be rotated while another holds it.
    FileHandle file(CreateFileW(wide(path).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) return "CreateFileW: " + last_error_text();
    // Asked of the opened handle before the first write, so a link is neither followed nor written
    // to.
    if (handle_is_link(file.get())) return path + LINK_REFUSED;
    if (auto error = write_whole(file.get(), bytes)) return error;
    if (!file.close()) return "CloseHandle: " + last_error_text();
    return std::nullopt;
}

std::optional<std::string> remove_file(const std::string& path) {
    FileHandle folder(INVALID_HANDLE_VALUE);
    if (auto error = pin_folder(folder_of(path), folder)) return error;
    if (auto error = refuse_link(path)) return error;
    // A file that is already gone counts as removed; a missing folder does not, since pin_folder
    // has returned an error by then.
    if (!DeleteFileW(wide(path).c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
        return "DeleteFileW: " + last_error_text();
    return std::nullopt;
}

// Replaces an existing file at to. Unlike atomic_replace it does not ask for write-through, so
// success does not mean the rename is on disk yet.
std::optional<std::string> rename_file(const std::string& from, const std::string& to) {
    FileHandle source_folder(INVALID_HANDLE_VALUE);
    FileHandle target_folder(INVALID_HANDLE_VALUE);
    if (auto error = pin_folder(folder_of(from), source_folder)) return error;
    if (auto error = pin_folder(folder_of(to), target_folder)) return error;
    if (auto error = refuse_link(from)) return error;
    if (auto error = refuse_link(to)) return error;
    if (!MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING))
        return "MoveFileExW: " + last_error_text();
    return std::nullopt;
}

// Returns true once both top folders are pinned, even if entries inside were skipped. With
// max_depth 1 or less, just the files directly in from are copied.
bool copy_folder(const std::string& from, const std::string& to, int max_depth) {
    FileHandle source(INVALID_HANDLE_VALUE);
    if (pin_folder(from, source)) return false;
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(wide(to)), ignored);
    FileHandle target(INVALID_HANDLE_VALUE);
    if (pin_folder(to, target)) return false;
    copy_pinned_folder(from, to, max_depth);
    return true;
}

bool is_link(const std::string& path) { return is_reparse_point(GetFileAttributesW(wide(path).c_str())); }

// Answers false only for errors that mean the name leads nowhere. Another failure, such as access
// denied, gives true, so a file that is there but cannot be examined is not reported as missing.
bool exists(const std::string& path) {
    if (::GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    switch (::GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return false;
        default:
            return true;
    }
}

bool is_directory(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::optional<std::vector<std::string>> list_dir(const std::string& path) {
    std::string pattern = path;
    // "C:\logs" becomes "C:\logs\*"; an empty path becomes "*" and lists the current folder.
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
    pattern += '*';
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW(wide(pattern).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        // An empty folder still lists "." and ".."; only a drive root can be truly empty.
        if (::GetLastError() == ERROR_FILE_NOT_FOUND) return std::vector<std::string>{};
        return std::nullopt;
    }
    const std::unique_ptr<void, decltype(&::FindClose)> closer(search, &::FindClose);
    std::vector<std::string> names;
    do {
        const std::u16string name(reinterpret_cast<const char16_t*>(found.cFileName));
        if (name != u"." && name != u"..") names.push_back(utf16_to_utf8(name));
    } while (::FindNextFileW(search, &found));
    // FindNextFileW returns 0 both at the end and on an error. Any code but ERROR_NO_MORE_FILES
    // means the list is incomplete, so nullopt is returned instead of a partial one.
    if (::GetLastError() != ERROR_NO_MORE_FILES) return std::nullopt;
    return names;
}

// The view given to sink points into a buffer that the next read overwrites, so sink must copy
// what it keeps. False can also come after some chunks were delivered; an empty file gives true
// without a call to sink.
bool read_chunks(const std::string& path, std::size_t chunk_size, const std::function<void(std::string_view)>& sink) {
    FileHandle file(CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.valid()) return false;
    // At least 1, because a zero-length read returns 0 bytes and would look like the end of the
    // file; at most 1 GiB, to fit the DWORD length.
    std::string buffer(std::min<std::size_t>(std::max<std::size_t>(chunk_size, 1), 1u << 30), '\0');
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) return false;
        if (got == 0) return true;
        sink(std::string_view(buffer.data(), got));
    }
}

std::optional<FileTimes> file_times(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    // FILETIME counts 100 ns steps since 1601-01-01.
    constexpr std::int64_t EPOCH_DIFFERENCE_100NS = 116444736000000000LL;
    const auto ns = [](const FILETIME& t) {
        const std::int64_t ticks = (static_cast<std::int64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
        // Gives nanoseconds since 1970-01-01: 116444736000000010 ticks leave 10 steps of 100 ns,
        // so 1000.
        return (ticks - EPOCH_DIFFERENCE_100NS) * 100;
    };
    return FileTimes{ns(data.ftCreationTime), ns(data.ftLastWriteTime)};
}

}  // namespace varto::files
