// Whole-file reads and the one safe way to replace a file.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace varto::files {

// Paths are UTF-8 text in the platform's own form.
std::optional<std::string> read_all(const std::string& path);

// Writes `bytes` to `temp_path` (beside the target), flushes it to disk and moves it
// over `path` in one replacing rename. On failure the target is untouched, the
// temporary file is removed, and the error text is returned.
std::optional<std::string> atomic_replace(const std::string& path, const std::string& temp_path,
                                          const std::string& bytes);

// False only when the system reports that nothing is there; a path it cannot look at
// (access denied) counts as existing, so an unreadable file is never taken for a missing one.
bool exists(const std::string& path);
bool is_directory(const std::string& path);
// Names of the folder's own entries (no "." or ".."), in the order the system lists
// them; empty optional when the folder cannot be listed.
std::optional<std::vector<std::string>> list_dir(const std::string& path);

// The operations above behind an interface, for objects that tests run against a
// file system held in memory.
class FileSystem {
public:
    virtual ~FileSystem() = default;
    virtual std::optional<std::string> read_all(const std::string& path) = 0;
    virtual std::optional<std::string> atomic_replace(const std::string& path, const std::string& temp_path,
                                                      const std::string& bytes) = 0;
    virtual bool exists(const std::string& path) = 0;
    virtual bool is_directory(const std::string& path) = 0;
    virtual std::optional<std::vector<std::string>> list_dir(const std::string& path) = 0;
};

// The real file system of the running platform.
class NativeFileSystem final : public FileSystem {
public:
    std::optional<std::string> read_all(const std::string& path) override { return files::read_all(path); }
    std::optional<std::string> atomic_replace(const std::string& path, const std::string& temp_path,
                                              const std::string& bytes) override {
        return files::atomic_replace(path, temp_path, bytes);
    }
    bool exists(const std::string& path) override { return files::exists(path); }
    bool is_directory(const std::string& path) override { return files::is_directory(path); }
    std::optional<std::vector<std::string>> list_dir(const std::string& path) override {
        return files::list_dir(path);
    }
};

}  // namespace varto::files
