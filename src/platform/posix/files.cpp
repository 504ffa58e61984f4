// POSIX implementation: write, fsync, rename(2) (atomic replace on one file system).
#include "platform/files.h"

#include <fcntl.h>
#include <unistd.h>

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

}  // namespace varto::files
