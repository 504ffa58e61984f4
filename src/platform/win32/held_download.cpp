// While it is written the file is open for reading, writing and deleting with read
// sharing only. A program can be started only from a file nobody holds for writing, so
// finish() hands over to a read-only hold in two reopenings of the same handle (never
// of the path): first one that tolerates the writer, which is then closed, then one
// that tolerates no writer at all and fails if anyone else opened the file for writing
// in between. Whatever happened in that instant, the signature check reads through the
// last handle, after which nothing can change.
#include "platform/win32/win32_held_download.h"

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/win32/win32_error.h"
#include "platform/win32/win32_handle.h"
#include "platform/win32/win32_text.h"

namespace varto {
namespace {

using win32::UniqueHandle;

struct LocalMemoryFreer {
    void operator()(void* memory) const { ::LocalFree(memory); }
};

class Win32HeldDownload final : public HeldDownload {
public:
    Win32HeldDownload(UniqueHandle handle, std::string path) : handle_(std::move(handle)), path_(std::move(path)) {}
    ~Win32HeldDownload() override {
        if (!discarded_) return;
        FILE_DISPOSITION_INFO disposition{TRUE};
        ::SetFileInformationByHandle(handle_.get(), FileDispositionInfo, &disposition, sizeof disposition);
    }

    const std::string& path() const override { return path_; }

    std::uint64_t size() const override {
        LARGE_INTEGER size{};
        return ::GetFileSizeEx(handle_.get(), &size) ? static_cast<std::uint64_t>(size.QuadPart) : 0;
    }

    bool read_at(std::uint64_t offset, char* buffer, std::size_t count) const override {
        while (count > 0) {
            OVERLAPPED at{};
            at.Offset = static_cast<DWORD>(offset);
            at.OffsetHigh = static_cast<DWORD>(offset >> 32);
            DWORD got = 0;
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 20));
            if (!::ReadFile(handle_.get(), buffer, chunk, &got, &at) || got == 0) return false;
            buffer += got;
            offset += got;
            count -= got;
        }
        return true;
    }

    std::optional<std::string> write(std::string_view bytes) override {
        if (finished_) return "the file is no longer open for writing";
        while (!bytes.empty()) {
            DWORD wrote = 0;
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
            if (!::WriteFile(handle_.get(), bytes.data(), chunk, &wrote, nullptr) || wrote == 0)
                return "cannot write to " + path_ + ": " + last_error_text();
            bytes.remove_prefix(wrote);
        }
        return std::nullopt;
    }

    std::optional<std::string> finish(const std::string& final_path) override {
        if (finished_) return "the file is no longer open for writing";
        if (!::FlushFileBuffers(handle_.get())) return "cannot write to " + path_ + ": " + last_error_text();
        if (auto failure = rename_to(final_path)) return failure;
        UniqueHandle beside_writer(::ReOpenFile(handle_.get(), GENERIC_READ,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0));
        if (!beside_writer) return "cannot hold " + path_ + ": " + last_error_text();
        handle_ = std::move(beside_writer);
        finished_ = true;
        UniqueHandle alone(::ReOpenFile(handle_.get(), GENERIC_READ | DELETE, FILE_SHARE_READ, 0));
        if (!alone) return path_ + " was opened by another program: " + last_error_text();
        handle_ = std::move(alone);
        return std::nullopt;
    }

    void discard() override { discarded_ = true; }

private:
    std::optional<std::string> rename_to(const std::string& final_path) {
        const std::wstring target = win32::wide(final_path);
        std::vector<std::byte> buffer(sizeof(FILE_RENAME_INFO) + (target.size() + 1) * sizeof(wchar_t));
        auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
        rename->ReplaceIfExists = TRUE;
        rename->RootDirectory = nullptr;
        rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
        std::copy(target.begin(), target.end(), rename->FileName);
        if (!::SetFileInformationByHandle(handle_.get(), FileRenameInfo, rename, static_cast<DWORD>(buffer.size())))
            return "cannot move the download to " + final_path + ": " + last_error_text();
        path_ = final_path;
        return std::nullopt;
    }

    UniqueHandle handle_;
    std::string path_;
    bool finished_ = false;
    bool discarded_ = false;
};

}  // namespace

HeldDownloadResult Win32HeldDownloads::create(const std::string& path) {
    HeldDownloadResult result;
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(SECURITY_DESCRIPTOR, SDDL_REVISION_1, &raw, nullptr)) {
        result.error = "cannot build the security descriptor: " + last_error_text();
        return result;
    }
    const std::unique_ptr<void, LocalMemoryFreer> descriptor(raw);
    const std::wstring wide_path = win32::wide(path);
    // What an earlier attempt left; a link is removed itself, never what it points to.
    ::DeleteFileW(wide_path.c_str());
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor.get(), FALSE};
    UniqueHandle file(::CreateFileW(wide_path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                                    &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr));
    if (!file) {
        result.error = "cannot create " + path + ": " + last_error_text();
        return result;
    }
    result.file = std::make_unique<Win32HeldDownload>(std::move(file), path);
    return result;
}

}  // namespace varto
