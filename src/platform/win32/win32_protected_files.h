// ProtectedFiles over explicit security descriptors and sharing modes.
#pragma once

#include "platform/protected_files.h"

namespace varto {

class Win32ProtectedFiles final : public ProtectedFiles {
public:
    // Owner Administrators; full control for SYSTEM and Administrators, passed on to
    // everything inside; protected, so nothing is inherited from the folder above.
    static constexpr const wchar_t* SECURITY_DESCRIPTOR = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

    // `base` stands in for "<program data>\VartoFirewall" (tests); empty: the real one,
    // from the system's known folder, never from an environment variable.
    explicit Win32ProtectedFiles(std::string base = {});

    FolderResult own_folder(const std::string& name) override;
    HoldResult create_held(const std::string& path, std::string_view bytes) override;
    HoldResult hold_existing(const std::string& path) override;

private:
    std::string base_;
};

}  // namespace varto
