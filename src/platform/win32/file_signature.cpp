// The system's trust check, as Explorer's "Digital Signatures" page and every signed-
// program prompt use it: the embedded signature first, then the system catalogs, where
// most of Windows' own programs are signed. Revocation is not looked up: the check runs
// for each new program on the monitor's path and must not wait on the network.
#include "platform/file_signature.h"

#include <windows.h>
#include <bcrypt.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <mscat.h>

#include <optional>
#include <vector>

#include "platform/text.h"
#include "platform/win32/win32_handle.h"
#include "platform/win32/win32_text.h"

namespace varto {
namespace {

// The signer certificate's simple name, read from the state a verification left.
std::string signer_name(HANDLE state) {
    CRYPT_PROVIDER_DATA* provider = ::WTHelperProvDataFromStateData(state);
    CRYPT_PROVIDER_SGNR* signer = provider ? ::WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    CRYPT_PROVIDER_CERT* certificate = signer ? ::WTHelperGetProvCertFromChain(signer, 0) : nullptr;
    if (certificate == nullptr || certificate->pCert == nullptr) return {};
    const DWORD length = ::CertGetNameStringW(certificate->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
    if (length <= 1) return {};
    std::wstring name(length, L'\0');
    ::CertGetNameStringW(certificate->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), length);
    name.resize(length - 1);
    return win32::narrow(name);
}

struct Verification {
    LONG status = TRUST_E_NOSIGNATURE;
    std::string signer;
};

// One WinVerifyTrust call on `data` (its union already chosen), with the state it
// leaves read for the signer and always closed again.
Verification verify(WINTRUST_DATA& data) {
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
    Verification result;
    result.status = ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    if (data.hWVTStateData != nullptr) {
        result.signer = signer_name(data.hWVTStateData);
        data.dwStateAction = WTD_STATEACTION_CLOSE;
        ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    }
    return result;
}

Verification verify_embedded(const std::wstring& path, HANDLE file) {
    WINTRUST_FILE_INFO info{};
    info.cbStruct = sizeof info;
    info.pcwszFilePath = path.c_str();
    info.hFile = file;
    WINTRUST_DATA data{};
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &info;
    return verify(data);
}

// The catalog functions of Windows 8 and later hash with SHA-256, as today's catalogs
// do; they are looked up by name, since the import library predates them.
using AcquireContext2 = BOOL(WINAPI*)(HCATADMIN*, const GUID*, PCWSTR, PCCERT_STRONG_SIGN_PARA, DWORD);
using CalcHash2 = BOOL(WINAPI*)(HCATADMIN, HANDLE, DWORD*, BYTE*, DWORD);

class CatalogAdmin {
public:
    CatalogAdmin() {
        HMODULE wintrust = ::GetModuleHandleW(L"wintrust.dll");
        if (wintrust == nullptr) return;
        const auto acquire = reinterpret_cast<AcquireContext2>(
            reinterpret_cast<void*>(::GetProcAddress(wintrust, "CryptCATAdminAcquireContext2")));
        calc_hash_ = reinterpret_cast<CalcHash2>(
            reinterpret_cast<void*>(::GetProcAddress(wintrust, "CryptCATAdminCalcHashFromFileHandle2")));
        if (acquire == nullptr || calc_hash_ == nullptr || !acquire(&admin_, nullptr, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) {
            admin_ = nullptr;
        }
    }
    ~CatalogAdmin() {
        if (admin_ != nullptr) ::CryptCATAdminReleaseContext(admin_, 0);
    }
    CatalogAdmin(const CatalogAdmin&) = delete;
    CatalogAdmin& operator=(const CatalogAdmin&) = delete;

    // Verifies `file` through the catalog that lists its hash; nothing when none does.
    std::optional<Verification> verify_listed(const std::wstring& path, HANDLE file) {
        if (admin_ == nullptr) return std::nullopt;
        DWORD size = 0;
        if (!calc_hash_(admin_, file, &size, nullptr, 0) || size == 0) return std::nullopt;
        std::vector<BYTE> hash(size);
        if (!calc_hash_(admin_, file, &size, hash.data(), 0)) return std::nullopt;
        HCATINFO catalog = ::CryptCATAdminEnumCatalogFromHash(admin_, hash.data(), size, 0, nullptr);
        if (catalog == nullptr) return std::nullopt;
        CATALOG_INFO catalog_info{};
        catalog_info.cbStruct = sizeof catalog_info;
        std::optional<Verification> result;
        if (::CryptCATCatalogInfoFromContext(catalog, &catalog_info, 0)) {
            // The member tag is the hash in upper-case hexadecimal.
            std::string tag = to_hex(std::string_view(reinterpret_cast<const char*>(hash.data()), size));
            for (char& c : tag) c = (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c;
            const std::wstring wide_tag = win32::wide(tag);
            WINTRUST_CATALOG_INFO info{};
            info.cbStruct = sizeof info;
            info.pcwszCatalogFilePath = catalog_info.wszCatalogFile;
            info.pcwszMemberFilePath = path.c_str();
            info.pcwszMemberTag = wide_tag.c_str();
            info.hMemberFile = file;
            info.pbCalculatedFileHash = hash.data();
            info.cbCalculatedFileHash = size;
            info.hCatAdmin = admin_;
            WINTRUST_DATA data{};
            data.dwUnionChoice = WTD_CHOICE_CATALOG;
            data.pCatalog = &info;
            result = verify(data);
        }
        ::CryptCATAdminReleaseCatalogContext(admin_, catalog, 0);
        return result;
    }

private:
    HCATADMIN admin_ = nullptr;
    CalcHash2 calc_hash_ = nullptr;
};

bool unsigned_status(LONG status) {
    return status == TRUST_E_NOSIGNATURE || status == TRUST_E_SUBJECT_FORM_UNKNOWN ||
           status == TRUST_E_PROVIDER_UNKNOWN;
}

}  // namespace

FileSignature check_file_signature(const std::string& path) {
    const std::wstring wide_path = win32::wide(path);
    // Held open, shared for reading only, so the file checked is the file named: nobody
    // can swap its bytes between the embedded check and the catalog's hash.
    win32::UniqueHandle file(::CreateFileW(wide_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return {FileSignature::Status::CheckFailed, {}};

    Verification found = verify_embedded(wide_path, file.get());
    if (unsigned_status(found.status)) {
        CatalogAdmin catalogs;
        if (auto listed = catalogs.verify_listed(wide_path, file.get())) found = std::move(*listed);
    }
    if (found.status == ERROR_SUCCESS) return {FileSignature::Status::Valid, found.signer};
    if (unsigned_status(found.status)) return {FileSignature::Status::NotSigned, {}};
    return {FileSignature::Status::Invalid, found.signer};
}

}  // namespace varto
