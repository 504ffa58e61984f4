// Whole-file reads and the one safe way to replace a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varto::files {

// Paths are UTF-8 text in the platform's own form.
std::optional<std::string> read_all(const std::string& path);

// A whole-file read that refuses to hold more than `limit` bytes.
struct BoundedRead {
    std::optional<std::string> bytes;  // the file, when it was read whole
    bool too_large = false;            // it holds more than `limit` bytes: nothing was kept
    bool link = false;                 // (read_unlinked) the file or its folder is a link: not read
};
// Reads at most `limit` + 1 bytes, so a huge file costs neither the memory nor the time
// of reading it whole. No bytes and not too large: the file could not be read.
BoundedRead read_bounded(const std::string& path, std::size_t limit);

// The read for files in the user's data folder, which any program of the user can
// change: like read_bounded, but the file is opened as itself and refused (`link`) when
// it or the folder holding it is a junction, a symbolic link or another reparse point,
// and anything but a plain file (a folder, a device, a pipe) is unreadable.
BoundedRead read_unlinked(const std::string& path, std::size_t limit);

// ---- Changing files ------------------------------------------------------------------
// The program runs elevated, and its data folder belongs to the user: a junction or
// symbolic link put there by any program of the user must never turn one of its writes
// into a write somewhere else. So every operation below that changes a file refuses,
// and returns an error text naming the link, when the folder holding the file or the
// file itself is a link (on Windows: any reparse point); it holds that folder so that
// it cannot be swapped for a link while it works, and it makes new files new, never
// opening an existing name. A refusal is an ordinary failure for the caller.

// Writes `bytes` to `temp_path` (beside the target; any file of that name is removed
// first), flushes it to disk and moves it over `path` in one replacing rename. On
// failure the target is untouched, the temporary file is removed, and the error text is
// returned.
std::optional<std::string> atomic_replace(const std::string& path, const std::string& temp_path,
                                          const std::string& bytes);

// Appends `bytes` at the end of the file, creating it when missing.
std::optional<std::string> append(const std::string& path, const std::string& bytes);

// Deletes the file; a file that is not there counts as deleted.
std::optional<std::string> remove_file(const std::string& path);

// Renames `from` to `to` in the same folder, replacing a file of that name.
std::optional<std::string> rename_file(const std::string& from, const std::string& to);

// Copies the files and subfolders of the folder `from` into the folder `to` (created,
// with its parents, when missing; existing files there are left alone), down to
// `max_depth` folder levels. Links in `from` are left out, and nothing is read or
// written through a link; a file that cannot be copied, or that holds more than
// COPY_FILE_SIZE_LIMIT bytes (none of ours does), is left out too. False when
// `to` cannot be made or `from` cannot be listed.
inline constexpr std::size_t COPY_FILE_SIZE_LIMIT = 8u << 20;
bool copy_folder(const std::string& from, const std::string& to, int max_depth = 16);

// True when `path` itself is a junction, a symbolic link or (on Windows) another
// reparse point; the link is not followed.
bool is_link(const std::string& path);

// False only when the system reports that nothing is there; a path it cannot look at
// (access denied) counts as existing, so an unreadable file is never taken for a missing one.
bool exists(const std::string& path);
bool is_directory(const std::string& path);
// Names of the folder's own entries (no "." or ".."), in the order the system lists
// them; empty optional when the folder cannot be listed.
std::optional<std::vector<std::string>> list_dir(const std::string& path);

// Reads the file in pieces of at most `chunk_size` bytes and hands each to `sink` in
// order, so that a large file is never held whole. False when the file cannot be
// opened or a read fails (the sink may then have seen part of it).
bool read_chunks(const std::string& path, std::size_t chunk_size, const std::function<void(std::string_view)>& sink);

// A file's creation and last-modification times, in nanoseconds since 1970 (exact, so
// that two readings of an unchanged file compare equal). Where the file system keeps
// no creation time, `created` is the modification time.
struct FileTimes {
    std::int64_t created_ns = 0;
    std::int64_t modified_ns = 0;
};
std::optional<FileTimes> file_times(const std::string& path);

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
    // Reads through read_all unless overridden, which suits files held in memory.
    virtual BoundedRead read_bounded(const std::string& path, std::size_t limit) {
        BoundedRead result;
        result.bytes = read_all(path);
        if (result.bytes && result.bytes->size() > limit) {
            result.bytes.reset();
            result.too_large = true;
        }
        return result;
    }
    virtual bool is_link(const std::string& path) = 0;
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
    BoundedRead read_bounded(const std::string& path, std::size_t limit) override {
        return files::read_bounded(path, limit);
    }
    bool is_link(const std::string& path) override { return files::is_link(path); }
};

}  // namespace varto::files
