// Folders are created with the descriptor, or taken over (owner and access list set
// again) when they exist, since anyone may create a folder under the program-data
// folder before we do. Files are created new and held with read-only sharing.
#include "platform/win32/win32_protected_files.h"

#include <windows.h>
#include <aclapi.h>
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "platform/win32/win32_error.h"
#include "platform/win32/win32_handle.h"
#include "platform/win32/win32_text.h"
#include "platform/winpath.h"

namespace varto {
namespace {

using win32::UniqueHandle;

struct LocalFreeDeleter {
    void operator()(void* memory) const { ::LocalFree(memory); }
};
using SecurityDescriptor = std::unique_ptr<void, LocalFreeDeleter>;

SecurityDescriptor make_descriptor(std::string& error) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(Win32ProtectedFiles::SECURITY_DESCRIPTOR, SDDL_REVISION_1,
                                                                &descriptor, nullptr)) {
        error = "cannot build the security descriptor: " + last_error_text();
    }
    return SecurityDescriptor(descriptor);
}

std::string program_data_base() {
    PWSTR path = nullptr;
    std::string base;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path)) && path != nullptr) {
        base = winpath::join(win32::narrow(path), PROGRAM_DATA_FOLDER_NAME);
    }
    ::CoTaskMemFree(path);
    return base;
}

class Win32HeldFile final : public HeldFile {
public:
    Win32HeldFile(UniqueHandle handle, std::string path) : handle_(std::move(handle)), path_(std::move(path)) {}
    const std::string& path() const override { return path_; }

private:
    UniqueHandle handle_;
    std::string path_;
};

struct FileIdentity {
    DWORD volume = 0;
    DWORD index_high = 0;
    DWORD index_low = 0;
    DWORD attributes = 0;
    bool operator==(const FileIdentity& other) const {
        return volume == other.volume && index_high == other.index_high && index_low == other.index_low;
    }
};

std::optional<FileIdentity> identity(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow, info.dwFileAttributes};
}

bool is_link(const FileIdentity& file) { return (file.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// An existing folder: refused when it is a link or a file, else owner and access list
// set again on the very object opened (not on whatever the path names a moment later).
std::string take_over_folder(const std::string& path, PSECURITY_DESCRIPTOR descriptor) {
    UniqueHandle folder(::CreateFileW(win32::wide(path).c_str(), READ_CONTROL | WRITE_DAC | WRITE_OWNER,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!folder) return "cannot open " + path + ": " + last_error_text();
    const auto file = identity(folder.get());
    if (!file) return "cannot examine " + path + ": " + last_error_text();
    if (is_link(*file)) return path + " is a link";
    if ((file->attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return path + " is not a folder";
    PSID owner = nullptr;
    PACL dacl = nullptr;
    BOOL defaulted = FALSE;
    BOOL present = FALSE;
    if (!::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) ||
        !::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) {
        return "cannot read the security descriptor: " + last_error_text();
    }
    const DWORD set = ::SetSecurityInfo(
        folder.get(), SE_FILE_OBJECT,
        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, owner, nullptr,
        dacl, nullptr);
    if (set != ERROR_SUCCESS) return "cannot protect " + path + ": " + error_text(set);
    return {};
}

std::string secure_folder(const std::string& path, PSECURITY_DESCRIPTOR descriptor) {
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    if (::CreateDirectoryW(win32::wide(path).c_str(), &attributes)) return {};
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return "cannot create " + path + ": " + last_error_text();
    return take_over_folder(path, descriptor);
}

bool write_all(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD wrote = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (!::WriteFile(file, bytes.data(), chunk, &wrote, nullptr) || wrote == 0) return false;
        bytes.remove_prefix(wrote);
    }
    return true;
}

bool content_is(HANDLE file, std::string_view expected) {
    std::string content;
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file, buffer, sizeof buffer, &got, nullptr)) return false;
        if (got == 0) break;
        content.append(buffer, got);
        if (content.size() > expected.size()) return false;
    }
    return content == expected;
}

// For reading only, with read-only sharing; a link is refused, not followed.
UniqueHandle open_for_hold(const std::string& path, std::optional<FileIdentity>& file, std::string& error) {
    UniqueHandle handle(::CreateFileW(win32::wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle) {
        error = "cannot hold " + path + ": " + last_error_text();
        return handle;
    }
    file = identity(handle.get());
    if (!file || is_link(*file) || (file->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = "cannot hold " + path + ": not a plain file";
        handle.reset();
    }
    return handle;
}

}  // namespace

Win32ProtectedFiles::Win32ProtectedFiles(std::string base) : base_(base.empty() ? program_data_base() : std::move(base)) {}

FolderResult Win32ProtectedFiles::own_folder(const std::string& name) {
    FolderResult result;
    if (base_.empty()) {
        result.error = "the system names no program-data folder";
        return result;
    }
    const SecurityDescriptor descriptor = make_descriptor(result.error);
    if (!descriptor) return result;
    const std::string folder = winpath::join(base_, name);
    for (const std::string& path : {base_, folder}) {
        result.error = secure_folder(path, descriptor.get());
        if (!result.error.empty()) return result;
    }
    result.path = folder;
    return result;
}

HoldResult Win32ProtectedFiles::create_held(const std::string& path, std::string_view bytes) {
    HoldResult result;
    const SecurityDescriptor descriptor = make_descriptor(result.error);
    if (!descriptor) return result;
    const std::wstring wide_path = win32::wide(path);
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor.get(), FALSE};
    std::optional<FileIdentity> written;
    {
        UniqueHandle file(::CreateFileW(wide_path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            result.error = "cannot create " + path + ": " + last_error_text();
            return result;
        }
        if (write_all(file.get(), bytes) && ::FlushFileBuffers(file.get())) written = identity(file.get());
        if (!written) result.error = "cannot write " + path + ": " + last_error_text();
    }
    if (!written) {
        ::DeleteFileW(wide_path.c_str());
        return result;
    }
    // The writing handle must be closed before a reader with read-only sharing can
    // open the file; anything done to it in between shows in its identity or content.
    std::optional<FileIdentity> held;
    UniqueHandle handle = open_for_hold(path, held, result.error);
    if (handle && !(held == written && content_is(handle.get(), bytes))) {
        result.error = path + " changed before it could be held";
        handle.reset();
    }
    if (!handle) {
        ::DeleteFileW(wide_path.c_str());
        return result;
    }
    result.file = std::make_unique<Win32HeldFile>(std::move(handle), path);
    return result;
}

HoldResult Win32ProtectedFiles::hold_existing(const std::string& path) {
    HoldResult result;
    std::optional<FileIdentity> file;
    UniqueHandle handle = open_for_hold(path, file, result.error);
    if (handle) result.file = std::make_unique<Win32HeldFile>(std::move(handle), path);
    return result;
}

}  // namespace varto
