// Win32 implementation: write, FlushFileBuffers, MoveFileExW with replace + write-through.
#include "platform/files.h"

#include <windows.h>

#include <algorithm>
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
    bool close() {
        const bool closed = CloseHandle(handle_) != 0;
        handle_ = INVALID_HANDLE_VALUE;
        return closed;
    }

private:
    HANDLE handle_;
};

}  // namespace

std::optional<std::string> read_all(const std::string& path) {
    FileHandle file(CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return std::nullopt;
    std::string out;
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer, sizeof(buffer), &got, nullptr)) return std::nullopt;
        if (got == 0) break;
        out.append(buffer, got);
    }
    return out;
}

BoundedRead read_bounded(const std::string& path, std::size_t limit) {
    BoundedRead result;
    FileHandle file(CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return result;
    std::string bytes;
    char buffer[65536];
    while (bytes.size() <= limit) {
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(sizeof(buffer), limit + 1 - bytes.size()));
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer, want, &got, nullptr)) return result;
        if (got == 0) break;
        bytes.append(buffer, got);
    }
    if (bytes.size() > limit) {
        result.too_large = true;
    } else {
        result.bytes = std::move(bytes);
    }
    return result;
}

std::optional<std::string> atomic_replace(const std::string& path, const std::string& temp_path,
                                          const std::string& bytes) {
    const std::wstring temp = wide(temp_path);
    const auto fail = [&](const char* what) {
        std::string error = std::string(what) + ": " + last_error_text();
        DeleteFileW(temp.c_str());
        return std::optional<std::string>(error);
    };
    {
        FileHandle file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) return std::string("CreateFileW: ") + last_error_text();
        std::size_t written = 0;
        while (written < bytes.size()) {
            DWORD wrote = 0;
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
            if (!WriteFile(file.get(), bytes.data() + written, chunk, &wrote, nullptr)) {
                file.close();
                return fail("WriteFile");
            }
            written += wrote;
        }
        if (!FlushFileBuffers(file.get())) {
            file.close();
            return fail("FlushFileBuffers");
        }
        if (!file.close()) return fail("CloseHandle");
    }
    if (!MoveFileExW(temp.c_str(), wide(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail("MoveFileExW");
    return std::nullopt;
}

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
    if (::GetLastError() != ERROR_NO_MORE_FILES) return std::nullopt;
    return names;
}

bool read_chunks(const std::string& path, std::size_t chunk_size, const std::function<void(std::string_view)>& sink) {
    FileHandle file(CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.valid()) return false;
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
        return (ticks - EPOCH_DIFFERENCE_100NS) * 100;
    };
    return FileTimes{ns(data.ftCreationTime), ns(data.ftLastWriteTime)};
}

}  // namespace varto::files
