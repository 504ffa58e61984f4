// POSIX implementation: write, fsync, rename(2) (atomic replace on one file system).
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace varto::files {

std::optional<std::string> read_all(const std::string& path) {
    // A read of a folder fails here as it does on Windows (a stream would read it as empty).
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

BoundedRead read_bounded(const std::string& path, std::size_t limit) {
    BoundedRead result;
    std::ifstream in(path, std::ios::binary);
    if (!in) return result;
    std::string bytes;
    std::array<char, 65536> buffer{};
    while (bytes.size() <= limit) {
        const std::size_t want = std::min(buffer.size(), limit + 1 - bytes.size());
        in.read(buffer.data(), static_cast<std::streamsize>(want));
        bytes.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
        if (in.eof()) break;
        if (!in) return result;
    }
    if (bytes.size() > limit) {
        result.too_large = true;
    } else {
        result.bytes = std::move(bytes);
    }
    return result;
}

namespace {

constexpr const char* LINK_REFUSED = " is a junction or symbolic link: refused";

std::string failure(const std::string& what) { return what + ": " + std::strerror(errno); }

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

struct Location {
    std::string folder;
    std::string name;
};
Location split(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// The folder opened without following a link in its last component; the descriptor
// keeps naming that folder whatever happens to its name, and every operation below
// works relative to it.
std::optional<std::string> open_folder(const std::string& folder, Fd& out) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        out.reset(fd);
        return std::nullopt;
    }
    struct stat info {};
    if (::lstat(folder.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return folder + LINK_REFUSED;
    return failure("open folder " + folder);
}

bool is_link_at(int dir, const std::string& name) {
    struct stat info {};
    return ::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

std::optional<std::string> write_whole(int fd, const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failure("write");
        }
        written += static_cast<std::size_t>(n);
    }
    return std::nullopt;
}

// Reads at most `limit` + 1 bytes of an open file into `result`.
void read_limited(int fd, std::size_t limit, BoundedRead& result) {
    std::string bytes;
    char buffer[65536];
    while (bytes.size() <= limit) {
        const std::size_t want = std::min(sizeof(buffer), limit + 1 - bytes.size());
        const ssize_t n = ::read(fd, buffer, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    if (bytes.size() > limit) {
        result.too_large = true;
    } else {
        result.bytes = std::move(bytes);
    }
}

// Reads a file of the folder unless it is a link; nothing of a file over the copy limit.
std::optional<std::string> read_at(int dir, const std::string& name) {
    Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    BoundedRead read;
    read_limited(fd.get(), COPY_FILE_SIZE_LIMIT, read);
    return read.bytes;
}

bool copy_folder_at(int from, int to, int depth_left) {
    const int listing = ::dup(from);
    if (listing < 0) return false;
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
        ::close(listing);
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    for (const auto& name : names) {
        struct stat info {};
        if (::fstatat(from, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(info.st_mode)) continue;
        if (S_ISDIR(info.st_mode)) {
            if (depth_left <= 1) continue;
            ::mkdirat(to, name.c_str(), 0700);
            Fd source(::openat(from, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            Fd target(::openat(to, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (source.get() >= 0 && target.get() >= 0) copy_folder_at(source.get(), target.get(), depth_left - 1);
        } else if (S_ISREG(info.st_mode)) {
            const auto bytes = read_at(from, name);
            if (!bytes) continue;
            Fd out(::openat(to, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (out.get() >= 0) (void)write_whole(out.get(), *bytes);
        }
    }
    return true;
}

}  // namespace

BoundedRead read_unlinked(const std::string& path, std::size_t limit) {
    BoundedRead result;
    const Location where = split(path);
    Fd folder;
    if (open_folder(where.folder, folder)) {
        result.link = is_link(where.folder);
        return result;
    }
    // Non-blocking, so that a pipe put in the file's place cannot stall the open.
    Fd file(::openat(folder.get(), where.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) {
        result.link = is_link_at(folder.get(), where.name);
        return result;
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return result;
    read_limited(file.get(), limit, result);
    return result;
}

std::optional<std::string> atomic_replace(const std::string& path, const std::string& temp_path,
                                          const std::string& bytes) {
    const Location target = split(path);
    const Location temp = split(temp_path);
    Fd target_dir;
    Fd temp_dir;
    if (auto error = open_folder(target.folder, target_dir)) return error;
    if (auto error = open_folder(temp.folder, temp_dir)) return error;
    if (is_link_at(target_dir.get(), target.name)) return path + LINK_REFUSED;

    const auto fail = [&](const std::string& error) {
        ::unlinkat(temp_dir.get(), temp.name.c_str(), 0);
        return std::optional<std::string>(error);
    };
    // Whatever has the temporary name (a leftover, a link, a second name of some other
    // file) goes first: the file written is always a new one of ours.
    ::unlinkat(temp_dir.get(), temp.name.c_str(), 0);
    Fd fd(::openat(temp_dir.get(), temp.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) return failure("open");
    if (auto error = write_whole(fd.get(), bytes)) {
        fd.close();
        return fail(*error);
    }
    if (::fsync(fd.get()) != 0) {
        const std::string error = failure("fsync");
        fd.close();
        return fail(error);
    }
    if (!fd.close()) return fail(failure("close"));
    if (::renameat(temp_dir.get(), temp.name.c_str(), target_dir.get(), target.name.c_str()) != 0)
        return fail(failure("rename"));
    return std::nullopt;
}

std::optional<std::string> append(const std::string& path, const std::string& bytes) {
    const Location where = split(path);
    Fd dir;
    if (auto error = open_folder(where.folder, dir)) return error;
    Fd fd(::openat(dir.get(), where.name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) return errno == ELOOP ? path + LINK_REFUSED : failure("open");
    if (auto error = write_whole(fd.get(), bytes)) return error;
    if (!fd.close()) return failure("close");
    return std::nullopt;
}

std::optional<std::string> remove_file(const std::string& path) {
    const Location where = split(path);
    Fd dir;
    if (auto error = open_folder(where.folder, dir)) return error;
    if (is_link_at(dir.get(), where.name)) return path + LINK_REFUSED;
    if (::unlinkat(dir.get(), where.name.c_str(), 0) != 0 && errno != ENOENT) return failure("unlink");
    return std::nullopt;
}

std::optional<std::string> rename_file(const std::string& from, const std::string& to) {
    const Location source = split(from);
    const Location target = split(to);
    Fd source_dir;
    Fd target_dir;
    if (auto error = open_folder(source.folder, source_dir)) return error;
    if (auto error = open_folder(target.folder, target_dir)) return error;
    if (is_link_at(source_dir.get(), source.name)) return from + LINK_REFUSED;
    if (is_link_at(target_dir.get(), target.name)) return to + LINK_REFUSED;
    if (::renameat(source_dir.get(), source.name.c_str(), target_dir.get(), target.name.c_str()) != 0)
        return failure("rename");
    return std::nullopt;
}

bool copy_folder(const std::string& from, const std::string& to, int max_depth) {
    Fd source;
    if (open_folder(from, source)) return false;
    std::error_code ignored;
    std::filesystem::create_directories(to, ignored);
    Fd target;
    if (open_folder(to, target)) return false;
    return copy_folder_at(source.get(), target.get(), max_depth);
}

bool is_link(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool exists(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return true;
    return errno != ENOENT && errno != ENOTDIR;
}

bool is_directory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<std::vector<std::string>> list_dir(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return std::nullopt;
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    const bool failed = errno != 0;
    ::closedir(dir);
    if (failed) return std::nullopt;
    return names;
}

bool read_chunks(const std::string& path, std::size_t chunk_size, const std::function<void(std::string_view)>& sink) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string buffer(chunk_size == 0 ? 1 : chunk_size, '\0');
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (n == 0) break;
        sink(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    ::close(fd);
    return ok;
}

std::optional<FileTimes> file_times(const std::string& path) {
    const auto ns = [](std::int64_t seconds, std::int64_t nanoseconds) { return seconds * 1'000'000'000 + nanoseconds; };
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_MTIME | STATX_BTIME, &info) != 0) return std::nullopt;
    FileTimes times;
    times.modified_ns = ns(info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec);
    times.created_ns = (info.stx_mask & STATX_BTIME) != 0 ? ns(info.stx_btime.tv_sec, info.stx_btime.tv_nsec)
                                                          : times.modified_ns;
    return times;
}

}  // namespace varto::files
