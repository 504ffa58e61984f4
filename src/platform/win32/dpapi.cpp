/*
 * Encrypts and decrypts byte strings with Windows DPAPI. Both protect calls go through
 * protect_with and differ just in the scope flag, which unprotect does not need. In either
 * direction the input is viewed in place, the output lands in a LocalBlob, and its bytes are
 * copied into the result before the blob is wiped and freed. A failed call gives nullopt.
 */
#include "platform/win32/win32_dpapi.h"

#include <windows.h>
#include <dpapi.h>

#include <memory>

#include "platform/win32/win32_text.h"

namespace varto {
namespace {

// The output buffer DPAPI allocates with LocalAlloc. Its bytes are wiped before
// release: after unprotect they are the secret in the clear.
class LocalBlob {
public:
    LocalBlob() = default;
    LocalBlob(const LocalBlob&) = delete;
    LocalBlob& operator=(const LocalBlob&) = delete;
    ~LocalBlob() {
        if (blob_.pbData != nullptr) {
            ::SecureZeroMemory(blob_.pbData, blob_.cbData);
            ::LocalFree(blob_.pbData);
        }
    }
    DATA_BLOB* out() { return &blob_; }
    std::string bytes() const { return std::string(reinterpret_cast<const char*>(blob_.pbData), blob_.cbData); }

private:
    DATA_BLOB blob_{0, nullptr};
};

// The result borrows the string's memory, so bytes must outlive it. The cast drops const because
// DATA_BLOB has no const form; DPAPI just reads its input.
DATA_BLOB input(const std::string& bytes) {
    return DATA_BLOB{static_cast<DWORD>(bytes.size()),
                     reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

std::optional<std::string> protect_with(const std::string& plain, const std::string& description, DWORD scope) {
    // DATA_BLOB counts in a DWORD, so the cast in input() would cut a longer size.
    if (plain.size() > MAXDWORD) return std::nullopt;
    DATA_BLOB in = input(plain);
    const std::wstring wide_description = win32::wide(description);
    LocalBlob out;
    if (!::CryptProtectData(&in, wide_description.c_str(), nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN | scope,
                            out.out()))
        return std::nullopt;
    return out.bytes();
}

}  // namespace

std::optional<std::string> Win32DataProtector::protect(const std::string& plain, const std::string& description) {
    return protect_with(plain, description, 0);
}

std::optional<std::string> Win32DataProtector::protect_for_machine(const std::string& plain,
                                                                   const std::string& description) {
    // Machine scope lets any user on this computer decrypt the blob; scope 0 ties it to the
    // current user.
    return protect_with(plain, description, CRYPTPROTECT_LOCAL_MACHINE);
}

std::optional<std::string> Win32DataProtector::unprotect(const std::string& blob) {
    if (blob.size() > MAXDWORD) return std::nullopt;
    DATA_BLOB in = input(blob);
    LocalBlob out;
    if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, out.out()))
        return std::nullopt;
    return out.bytes();
}

}  // namespace varto
