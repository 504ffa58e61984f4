// Through directory descriptors: openat/unlinkat relative to the folder opened first,
// with O_NOFOLLOW everywhere. POSIX has no delete sharing, so a swapped folder is
// recognised instead: the descriptor keeps naming the folder that was opened, and the
// last step, removing `path` itself, refuses whatever now stands there unless it is
// still that folder.
#include "platform/folder_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace varto::files {
namespace {

std::string posix_error(const std::string& what) { return what + ": " + std::strerror(errno); }

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::optional<std::string> remove_children(int folder, const std::string& shown) {
    const int listing_fd = ::dup(folder);
    if (listing_fd < 0) return posix_error("cannot list " + shown);
    DIR* listing = ::fdopendir(listing_fd);
    if (!listing) {
        ::close(listing_fd);
        return posix_error("cannot list " + shown);
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(listing);
    for (const std::string& name : names) {
        const std::string child = shown + "/" + name;
        struct stat info {};
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return posix_error("cannot examine " + child);
        if (S_ISDIR(info.st_mode)) {
            Descriptor inner(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (inner.get() < 0) return posix_error("cannot open " + child);
            if (auto failure = remove_children(inner.get(), child)) return failure;
            if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0) return posix_error("cannot delete " + child);
        } else if (::unlinkat(folder, name.c_str(), 0) != 0) {
            return posix_error("cannot delete " + child);
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> remove_folder_tree(const std::string& path, const std::function<void()>& after_open) {
    struct stat before {};
    if (::lstat(path.c_str(), &before) != 0) {
        if (errno == ENOENT) return std::nullopt;
        return posix_error("cannot examine " + path);
    }
    if (S_ISLNK(before.st_mode)) return path + " is a link";
    Descriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) return posix_error("cannot open " + path);
    struct stat opened {};
    char resolved[PATH_MAX];
    if (::fstat(folder.get(), &opened) != 0 || ::realpath(path.c_str(), resolved) == nullptr)
        return posix_error("cannot examine " + path);
    if (std::string(resolved) != path) return path + " is reached through a link";
    if (after_open) after_open();
    if (auto failure = remove_children(folder.get(), path)) return failure;
    struct stat now {};
    if (::lstat(path.c_str(), &now) != 0 || now.st_dev != opened.st_dev || now.st_ino != opened.st_ino)
        return path + " was replaced while it was being removed";
    if (::rmdir(path.c_str()) != 0) return posix_error("cannot delete " + path);
    return std::nullopt;
}

}  // namespace varto::files
