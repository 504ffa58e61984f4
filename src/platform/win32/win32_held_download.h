// HeldDownloads over file handles: written through the handle that created the file,
// renamed and deleted through handles on it, never through its path.
#pragma once

#include "platform/held_download.h"

namespace varto {

class Win32HeldDownloads final : public HeldDownloads {
public:
    // Owner Administrators; full control for SYSTEM and Administrators only.
    static constexpr const wchar_t* SECURITY_DESCRIPTOR = L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)";

    HeldDownloadResult create(const std::string& path) override;
};

}  // namespace varto
