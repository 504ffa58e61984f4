// Folders are created with the descriptor and claimed as claim_folder says (an existing
// one is never taken over: someone else may have made it, and may hold a handle on it or
// have left files inside). Files are created new and held with read-only sharing.
#include "platform/win32/win32_protected_files.h"

#include <windows.h>
#include <aclapi.h>
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "platform/crypto.h"
#include "platform/folder_claim.h"
#include "platform/text.h"
#include "platform/win32/win32_error.h"
#include "platform/win32/win32_handle.h"
#include "platform/win32/win32_text.h"
#include "platform/winpath.h"

namespace varto {
namespace {

using win32::UniqueHandle;

// Windows allocates both the descriptors and the strings of its descriptor conversions with
// LocalAlloc, so one deleter serves them all.
struct LocalFreeDeleter {
    void operator()(void* memory) const { ::LocalFree(memory); }
};
using SecurityDescriptor = std::unique_ptr<void, LocalFreeDeleter>;

// Returns an empty pointer and fills error when the conversion fails; callers test the pointer
// before they go on.
SecurityDescriptor make_descriptor(std::string& error) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(Win32ProtectedFiles::SECURITY_DESCRIPTOR, SDDL_REVISION_1,
                                                                &descriptor, nullptr)) {
        error = "cannot build the security descriptor: " + last_error_text();
    }
    return SecurityDescriptor(descriptor);
}

// Gives an empty string when Windows names no folder, which own_folder later turns into an error.
std::string program_data_base() {
    PWSTR path = nullptr;
    std::string base;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path)) && path != nullptr) {
        base = winpath::join(win32::narrow(path), PROGRAM_DATA_FOLDER_NAME);
    }
    ::CoTaskMemFree(path);
    return base;
}

// The hold lasts as long as this object: the handle it owns keeps the sharing restriction in
// force, and path_ is only for the caller to read.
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
    // Attributes take no part in the comparison. They are carried along for the link and directory
    // checks; the volume and the two index halves say which file it is.
    bool operator==(const FileIdentity& other) const {
        return volume == other.volume && index_high == other.index_high && index_low == other.index_low;
    }
};

// Asks the open handle and not a path, so the answer describes the object actually opened,
// whatever the path may name by now.
std::optional<FileIdentity> identity(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow, info.dwFileAttributes};
}

// Any reparse point counts, so junctions and mount points are refused along with symbolic links.
bool is_link(const FileIdentity& file) { return (file.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// The folders claimed, by the path wanted, where only elevated code may write: an
// ordinary program cannot make a key below this one.
constexpr const wchar_t* FOLDER_RECORD_KEY = L"SOFTWARE\\VartoFirewall\\Folders";

// Opens or creates the record key and closes it at the end of the scope. On failure get() returns
// null, which callers must check. The 64-bit view is forced so that 32-bit and 64-bit builds see
// the same records. Copying is disabled because two copies would close the key twice.
class RegistryKey {
public:
    explicit RegistryKey(REGSAM access, bool create) {
        const LSTATUS status =
            create ? ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, FOLDER_RECORD_KEY, 0, nullptr, 0, access | KEY_WOW64_64KEY,
                                       nullptr, &key_, nullptr)
                   : ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, FOLDER_RECORD_KEY, 0, access | KEY_WOW64_64KEY, &key_);
        if (status != ERROR_SUCCESS) key_ = nullptr;
    }
    ~RegistryKey() {
        if (key_ != nullptr) ::RegCloseKey(key_);
    }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// A folder opened as itself (a link is not followed) for reading its descriptor.
UniqueHandle open_folder_itself(const std::string& path, std::optional<FileIdentity>& file) {
    // Windows needs FILE_FLAG_BACKUP_SEMANTICS to open a directory at all. All sharing is allowed,
    // so this look does not get in the way of other users of the folder.
    UniqueHandle folder(::CreateFileW(win32::wide(path).c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (folder) file = identity(folder.get());
    // When the open failed, file is still empty and the reset does nothing. Otherwise a link, a
    // plain file or an unreadable identity gives up the handle, so a returned handle always means
    // a real folder.
    if (!file || is_link(*file) || (file->attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) folder.reset();
    return folder;
}

// Builds the well-known SID in a local buffer and compares it; a null sid or a failed build counts
// as no match.
bool is_sid(PSID sid, WELL_KNOWN_SID_TYPE type) {
    BYTE buffer[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof buffer;
    return sid != nullptr && ::CreateWellKnownSid(type, nullptr, buffer, &size) && ::EqualSid(sid, buffer);
}

// The access-list part of our descriptor in its text form ("D:P(...)(...)").
std::wstring our_access_list_text() {
    const std::wstring whole = Win32ProtectedFiles::SECURITY_DESCRIPTOR;
    // Drops whatever stands before the access list, such as an owner part. The constant must
    // contain "D:", since substr throws when find returns npos.
    return whole.substr(whole.find(L"D:"));
}

// Supplies claim_folder with its view of the system: creating, inspecting, recording and naming
// folders. The descriptor is borrowed, so it must outlive this object; own_folder declares it
// first for that reason.
class Win32FolderFacts final : public FolderFacts {
public:
    explicit Win32FolderFacts(PSECURITY_DESCRIPTOR descriptor) : descriptor_(descriptor) {}

    Made create(const std::string& path, std::string& error) override {
        // The descriptor is given at creation, so the folder never exists with inherited access,
        // not even briefly.
        SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor_, FALSE};
        if (::CreateDirectoryW(win32::wide(path).c_str(), &attributes)) return Made::Created;
        if (::GetLastError() == ERROR_ALREADY_EXISTS) return Made::Exists;
        error = "cannot create " + path + ": " + last_error_text();
        return Made::Failed;
    }

    // A folder is ours when Administrators or SYSTEM own it and its access list reads the same as
    // the one we set. All of this is read through one handle, so the checks concern the same
    // folder. Any failure along the way answers false.
    bool is_ours(const std::string& path) override {
        std::optional<FileIdentity> file;
        const UniqueHandle folder = open_folder_itself(path, file);
        if (!folder) return false;
        PSID owner = nullptr;
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR found = nullptr;
        if (::GetSecurityInfo(folder.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              &owner, nullptr, &dacl, nullptr, &found) != ERROR_SUCCESS) {
            return false;
        }
        // owner points into this block, so the block must stay alive until the owner has been
        // checked.
        const SecurityDescriptor held(found);
        if (!is_sid(owner, WinBuiltinAdministratorsSid) && !is_sid(owner, WinLocalSystemSid)) return false;
        LPWSTR text = nullptr;
        if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(found, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                                    &text, nullptr)) {
            return false;
        }
        const SecurityDescriptor text_memory(text);
        // The lists are compared as text, so the constant has to be spelled as Windows prints it.
        // An equivalent list with its entries in another order would not match.
        return our_access_list_text() == text;
    }

    bool is_plain_folder(const std::string& path) override {
        std::optional<FileIdentity> file;
        return static_cast<bool>(open_folder_itself(path, file));
    }

    // The value name is the path wanted and its data is the path made. A missing key, a missing
    // value, another type or a text too long for the buffer all give nullopt.
    std::optional<std::string> recorded(const std::string& wanted) override {
        const RegistryKey key(KEY_QUERY_VALUE, false);
        if (key.get() == nullptr) return std::nullopt;
        wchar_t buffer[MAX_PATH * 4] = {};
        // One character is held back so that the zeroed buffer still ends in a terminator after a
        // full read.
        DWORD size = sizeof buffer - sizeof(wchar_t);
        DWORD type = 0;
        if (::RegQueryValueExW(key.get(), win32::wide(wanted).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer),
                               &size) != ERROR_SUCCESS ||
            type != REG_SZ) {
            return std::nullopt;
        }
        // The size may include the stored terminator: 14 bytes give 7 characters, and if the last
        // is a null, 6 remain after the trim.
        std::wstring value(buffer, size / sizeof(wchar_t));
        while (!value.empty() && value.back() == L'\0') value.pop_back();
        return win32::narrow(value);
    }

    // A failure here is not reported, so a later call to recorded may still find nothing.
    void record(const std::string& wanted, const std::string& made) override {
        const RegistryKey key(KEY_SET_VALUE, true);
        if (key.get() == nullptr) return;
        const std::wstring value = win32::wide(made);
        (void)::RegSetValueExW(key.get(), win32::wide(wanted).c_str(), 0, REG_SZ,
                               reinterpret_cast<const BYTE*>(value.c_str()),
                               static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }

    // An empty name means that no random bytes were available.
    std::string random_name() override {
        const auto bytes = crypto::random_bytes(8);
        return bytes ? to_hex(*bytes) : std::string();
    }

private:
    PSECURITY_DESCRIPTOR descriptor_;
};

bool write_all(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD wrote = 0;
        // WriteFile takes a 32-bit length, so large data goes out in pieces of at most 1 GiB: 2.5
        // GiB takes three full writes. A write of zero bytes counts as failure, or the loop might
        // never end.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (!::WriteFile(file, bytes.data(), chunk, &wrote, nullptr) || wrote == 0) return false;
        bytes.remove_prefix(wrote);
    }
    return true;
}

// Reads from the current position, so it needs a freshly opened handle. It gives up once the file
// proves longer than expected, which keeps the memory used within one buffer of the expected size.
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
    // With read-only sharing, others cannot open the file for writing or deletion while the handle
    // lives, and this open itself fails if someone already has it open for writing.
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

// Claims the base first and then the named folder below the path that claim returned, which need
// not be base_ itself. If the base cannot be claimed, its error is passed on.
FolderResult Win32ProtectedFiles::own_folder(const std::string& name) {
    FolderResult result;
    if (base_.empty()) {
        result.error = "the system names no program-data folder";
        return result;
    }
    const SecurityDescriptor descriptor = make_descriptor(result.error);
    if (!descriptor) return result;
    Win32FolderFacts facts(descriptor.get());
    const FolderResult base = claim_folder(facts, base_);
    if (!base.path) return base;
    return claim_folder(facts, winpath::join(*base.path, name));
}

// Writes a new file, closes it, reopens it for holding and checks that it is still the same file
// with the same bytes. On success the caller gets the hold; on failure after creation the path is
// deleted.
HoldResult Win32ProtectedFiles::create_held(const std::string& path, std::string_view bytes) {
    HoldResult result;
    const SecurityDescriptor descriptor = make_descriptor(result.error);
    if (!descriptor) return result;
    const std::wstring wide_path = win32::wide(path);
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor.get(), FALSE};
    std::optional<FileIdentity> written;
    {
        // CREATE_NEW fails if the path already exists, and a share mode of 0 keeps everyone else
        // out until the writing is done.
        UniqueHandle file(::CreateFileW(wide_path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            result.error = "cannot create " + path + ": " + last_error_text();
            return result;
        }
        // written is set only if the write, the flush and the identity query all succeed, so it
        // also serves as the success flag below.
        if (write_all(file.get(), bytes) && ::FlushFileBuffers(file.get())) written = identity(file.get());
        if (!written) result.error = "cannot write " + path + ": " + last_error_text();
    }
    // Deletion waits until the block above has closed the handle, because that handle shares no
    // delete access.
    if (!written) {
        ::DeleteFileW(wide_path.c_str());
        return result;
    }
    // The writing handle must be closed before a reader with read-only sharing can
    // open the file; anything done to it in between shows in its identity or content.
    std::optional<FileIdentity> held;
    UniqueHandle handle = open_for_hold(path, held, result.error);
    // The identity reveals a file swapped for another, the content one rewritten in place; neither
    // check covers both.
    if (handle && !(held == written && content_is(handle.get(), bytes))) {
        result.error = path + " changed before it could be held";
        // Closed before the deletion below, which this handle would otherwise block.
        handle.reset();
    }
    if (!handle) {
        ::DeleteFileW(wide_path.c_str());
        return result;
    }
    result.file = std::make_unique<Win32HeldFile>(std::move(handle), path);
    return result;
}

// Requires only that the path is a plain file that can be held; its content and descriptor are not
// examined here.
HoldResult Win32ProtectedFiles::hold_existing(const std::string& path) {
    HoldResult result;
    std::optional<FileIdentity> file;
    UniqueHandle handle = open_for_hold(path, file, result.error);
    if (handle) result.file = std::make_unique<Win32HeldFile>(std::move(handle), path);
    return result;
}

}  // namespace varto
