// ProtectedFiles for native tests: plain folders and files under `base` on the real
// file system (so that code reading a script sees it), with the holds recorded.
#pragma once

#include <mutex>
#include <set>
#include <string>

#include "platform/protected_files.h"

namespace varto::testing {

class FakeProtectedFiles : public ProtectedFiles {
public:
    FolderResult own_folder(const std::string& name) override;
    // Refuses a path where anything exists already, like the real one.
    HoldResult create_held(const std::string& path, std::string_view bytes) override;
    // Holds any path (the file need not exist) unless `hold_error` is set.
    HoldResult hold_existing(const std::string& path) override;

    // Paths held at this moment.
    std::set<std::string> held() const;

    std::string base;          // set by the test before use
    std::string folder_error;  // when set, own_folder fails with this text
    std::string hold_error;    // when set, hold_existing fails with this text

private:
    friend class FakeHeldFile;
    void release(const std::string& path);

    mutable std::mutex mutex_;
    std::multiset<std::string> held_;
};

}  // namespace varto::testing
