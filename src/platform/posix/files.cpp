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
#include <fstream>
#include <sstream>

namespace varto::files {

std::optional<std::string> read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return buffer.str();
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

std::optional<std::string> atomic_replace(const std::string& path, const std::string& temp_path,
                                          const std::string& bytes) {
    const auto fail = [&](const char* what) {
        std::string error = std::string(what) + ": " + std::strerror(errno);
        ::unlink(temp_path.c_str());
        return std::optional<std::string>(error);
    };
    const int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return std::string("open: ") + std::strerror(errno);
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return fail("write");
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        ::close(fd);
        return fail("fsync");
    }
    if (::close(fd) != 0) return fail("close");
    if (::rename(temp_path.c_str(), path.c_str()) != 0) return fail("rename");
    return std::nullopt;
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
