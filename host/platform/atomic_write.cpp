#include "platform/atomic_write.h"

#include <atomic>
#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvane::platform {
namespace {

std::string directory_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_name_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symbolic links until a path that is not one (or does not exist yet).
int resolve_links(std::string& path) {
    constexpr int max_links = 40;
    for (int hops = 0;; ++hops) {
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0) return errno == ENOENT ? 0 : errno;
        if (!S_ISLNK(info.st_mode)) return 0;
        if (hops == max_links) return ELOOP;
        char target[PATH_MAX];
        const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
        if (length < 0) return errno;
        std::string next(target, static_cast<std::size_t>(length));
        path = next.front() == '/' ? next : directory_of(path) + "/" + next;
    }
}

int write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

int open_temporary(const std::string& target, std::string& temporary) {
    static std::atomic<unsigned> counter{0};
    const std::string prefix =
        directory_of(target) + "/." + base_name_of(target) + ".tmp-" + std::to_string(getpid()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = prefix + std::to_string(counter.fetch_add(1));
        const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Writes, syncs and closes the temporary file; keeps the old file's mode and owner.
int fill_temporary(int fd, const struct stat* old, const std::uint8_t* data, std::size_t size) {
    if (old != nullptr) {
        // Only a privileged process may give the file away; elsewhere the owner stays ours.
        // The owner goes first: changing it clears the set-user and set-group bits.
        if (fchown(fd, old->st_uid, old->st_gid) != 0) (void)fchown(fd, static_cast<uid_t>(-1), old->st_gid);
        if (fchmod(fd, old->st_mode & 07777) != 0) return errno;
    }
    if (const int error = write_all(fd, data, size); error != 0) return error;
    if (fsync(fd) != 0) return errno;
    return 0;
}

void sync_directory(const std::string& directory) {
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)fsync(fd);
    close(fd);
}

}  // namespace

int write_file_replacing(const std::string& path, const std::uint8_t* data, std::size_t size) {
    if (path.empty()) return ENOENT;
    std::string target = path;
    if (const int error = resolve_links(target); error != 0) return error;

    struct stat old {};
    const bool exists = stat(target.c_str(), &old) == 0;
    if (!exists && errno != ENOENT) return errno;
    if (exists && S_ISDIR(old.st_mode)) return EISDIR;

    std::string temporary;
    const int fd = open_temporary(target, temporary);
    if (fd < 0) return errno;
    int error = fill_temporary(fd, exists ? &old : nullptr, data, size);
    if (close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && rename(temporary.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) {
        unlink(temporary.c_str());
        return error;
    }
    sync_directory(directory_of(target));
    return 0;
}

}  // namespace tolvane::platform
