#include "fakes/fake_protected_files.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/config/config_manager.h"

namespace varto::testing {

class FakeHeldFile final : public HeldFile {
public:
    FakeHeldFile(FakeProtectedFiles& owner, std::string path) : owner_(owner), path_(std::move(path)) {}
    ~FakeHeldFile() override { owner_.release(path_); }
    const std::string& path() const override { return path_; }

private:
    FakeProtectedFiles& owner_;
    std::string path_;
};

FolderResult FakeProtectedFiles::own_folder(const std::string& name) {
    FolderResult result;
    if (!folder_error.empty()) {
        result.error = folder_error;
        return result;
    }
    const std::filesystem::path folder = path_from_utf8(base) / path_from_utf8(name);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        result.error = error.message();
        return result;
    }
    result.path = path_to_utf8(folder);
    return result;
}

HoldResult FakeProtectedFiles::create_held(const std::string& path, std::string_view bytes) {
    HoldResult result;
    // "x": fails when the file exists, the C library's counterpart of CREATE_NEW.
    std::FILE* file = std::fopen(path.c_str(), "wbx");
    if (file == nullptr) {
        result.error = "cannot create " + path;
        return result;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (std::fclose(file) != 0 || !written) {
        result.error = "cannot write " + path;
        return result;
    }
    {
        std::lock_guard lock(mutex_);
        held_.insert(path);
    }
    result.file = std::make_unique<FakeHeldFile>(*this, path);
    return result;
}

HoldResult FakeProtectedFiles::hold_existing(const std::string& path) {
    HoldResult result;
    if (!hold_error.empty()) {
        result.error = hold_error;
        return result;
    }
    {
        std::lock_guard lock(mutex_);
        held_.insert(path);
    }
    result.file = std::make_unique<FakeHeldFile>(*this, path);
    return result;
}

std::set<std::string> FakeProtectedFiles::held() const {
    std::lock_guard lock(mutex_);
    return {held_.begin(), held_.end()};
}

void FakeProtectedFiles::release(const std::string& path) {
    std::lock_guard lock(mutex_);
    const auto found = held_.find(path);
    if (found != held_.end()) held_.erase(found);
}

}  // namespace varto::testing
