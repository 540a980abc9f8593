// Saving a file
//
// A save replaces the file whole or not at all: the bytes go to a temporary file in the same
// folder, are flushed to disk, and the temporary is renamed over the target. The temporary is an
// unnamed file (O_TMPFILE) where the file system offers one, given a name only just before the
// rename, so a save killed while it writes leaves nothing behind. Elsewhere it is a hidden
// ".name.tmp-<pid>-<n>" file; each save removes such names in its folder whose process no longer
// runs. The new file takes the old one's permission bits, owner (where allowed) and extended
// attributes (and with them its access lists and labels).
//
// Two cases cannot keep the file's identity through a rename, and there the file is written in
// place (overwritten, cut to length, then flushed), which is not all-or-nothing:
// - the file has other hard links, which must see the new text;
// - the folder takes no new entries (no write permission) while the file itself is writable.

#include "platform/atomic_write.h"
#include "platform/stage_trace.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <signal.h>

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/xattr.h>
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

// What a save writes: bytes in memory, or the first `size` bytes of an open file.
struct Source {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    int fd = -1;
};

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

// Copies bytes [from, to) of the file within the kernel; a file that ends early is an error,
// never a short save.
int copy_file(int to_fd, int from_fd, std::size_t from, std::size_t to) {
    off_t at = static_cast<off_t>(from);
    while (static_cast<std::size_t>(at) < to) {
        const ssize_t copied = sendfile(to_fd, from_fd, &at, to - static_cast<std::size_t>(at));
        if (copied < 0 && errno == EINTR) continue;
        if (copied < 0) return errno;
        if (copied == 0) return EIO;
    }
    return 0;
}

// The bytes go out in pieces, and the disk starts on each piece while the next is copied, so
// that the closing fsync waits for little more than the last one.
constexpr std::size_t kWritebackPiece = std::size_t{8} << 20;

void start_writeback(int fd, std::size_t from, std::size_t size) {
    (void)sync_file_range(fd, static_cast<off_t>(from), static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
}

int write_source(int fd, const Source& source) {
    for (std::size_t at = 0; at < source.size;) {
        const std::size_t piece = std::min(kWritebackPiece, source.size - at);
        const int error =
            source.fd >= 0 ? copy_file(fd, source.fd, at, at + piece) : write_all(fd, source.data + at, piece);
        if (error != 0) return error;
        start_writeback(fd, at, piece);
        at += piece;
    }
    return 0;
}

std::string temporary_prefix(const std::string& target) {
    return directory_of(target) + "/." + base_name_of(target) + ".tmp-";
}

// The process id in a temporary name ".name.tmp-<pid>-<n>", or 0 when the name is not one.
pid_t temporary_owner(std::string_view name) {
    if (name.empty() || name.front() != '.') return 0;
    const auto marker = name.rfind(".tmp-");
    if (marker == std::string_view::npos || marker < 2) return 0;
    const std::string_view rest = name.substr(marker + 5);
    const auto dash = rest.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size()) return 0;
    if (rest.find_first_not_of("0123456789", dash + 1) != std::string_view::npos) return 0;
    long long pid = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + dash, pid);
    if (error != std::errc() || end != rest.data() + dash || pid <= 0 || pid > INT_MAX) return 0;
    return static_cast<pid_t>(pid);
}

bool process_runs(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

// Temporary files of saves whose process was killed before it could clean up.
void remove_stale_temporaries(const std::string& directory) {
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) return;
    const int fd = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        const pid_t owner = temporary_owner(entry->d_name);
        if (owner == 0 || process_runs(owner)) continue;
        struct stat info {};
        if (fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            (void)unlinkat(fd, entry->d_name, 0);
    }
    closedir(dir);
}

std::string next_temporary_name(const std::string& target) {
    static std::atomic<unsigned> counter{0};
    return temporary_prefix(target) + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

int open_named_temporary(const std::string& target, std::string& temporary) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = next_temporary_name(target);
        const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// An unnamed file in the target's folder, or -1 with errno when the file system has none.
int open_unnamed_temporary(const std::string& target) {
    return open(directory_of(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
}

bool unnamed_files_unsupported(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// Gives the unnamed file a temporary name, so that it can be renamed over the target.
int name_temporary(int fd, const std::string& target, std::string& temporary) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = next_temporary_name(target);
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

// The old file's extended attributes (access lists, labels, the user's own) go to the new one.
void copy_extended_attributes(const std::string& from, int to) {
    const ssize_t size = listxattr(from.c_str(), nullptr, 0);
    if (size <= 0) return;
    std::vector<char> names(static_cast<std::size_t>(size));
    const ssize_t listed = listxattr(from.c_str(), names.data(), names.size());
    if (listed <= 0) return;
    for (const char* name = names.data(); name < names.data() + listed; name += std::strlen(name) + 1) {
        const ssize_t length = getxattr(from.c_str(), name, nullptr, 0);
        if (length < 0) continue;
        std::vector<char> value(static_cast<std::size_t>(length));
        const ssize_t got = getxattr(from.c_str(), name, value.data(), value.size());
        if (got >= 0) (void)fsetxattr(to, name, value.data(), static_cast<std::size_t>(got), 0);
    }
}

// Writes, syncs and closes the temporary file; keeps the old file's mode, owner and attributes.
int fill_temporary(int fd, const std::string& target, const struct stat* old, const Source& source) {
    if (old != nullptr) {
        // Only a privileged process may give the file away; elsewhere the owner stays ours.
        // The owner goes first: changing it clears the set-user and set-group bits.
        if (fchown(fd, old->st_uid, old->st_gid) != 0) (void)fchown(fd, static_cast<uid_t>(-1), old->st_gid);
        if (fchmod(fd, old->st_mode & 07777) != 0) return errno;
        copy_extended_attributes(target, fd);
    }
    if (const int error = write_source(fd, source); error != 0) return error;
    trace_stage("host: temporary written");
    if (fsync(fd) != 0) return errno;
    trace_stage("host: temporary synced");
    return 0;
}

void sync_directory(const std::string& directory) {
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)fsync(fd);
    close(fd);
}

// Overwrites the file itself, so that every name of it sees the new text.
int write_in_place(const std::string& target, const Source& source) {
    const int fd = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat info {};
    int error = fstat(fd, &info) != 0 ? errno : S_ISREG(info.st_mode) ? 0 : EINVAL;
    if (error == 0) error = write_source(fd, source);
    if (error == 0 && ftruncate(fd, static_cast<off_t>(source.size)) != 0) error = errno;
    if (error == 0 && fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && error == 0) error = errno;
    return error;
}

// Opens the temporary file: unnamed where possible (`temporary` stays empty), else named.
int open_temporary(const std::string& target, std::string& temporary) {
    temporary.clear();
    // An unnamed file is linked in through /proc; without it, only a named one will do.
    const int fd = access("/proc/self/fd", X_OK) == 0 ? open_unnamed_temporary(target) : (errno = EOPNOTSUPP, -1);
    if (fd >= 0 || !unnamed_files_unsupported(errno)) return fd;
    return open_named_temporary(target, temporary);
}

// Files replaced by this thread's last save, held open by path only: the file system frees a
// file's blocks when its last reference goes, which for a large file takes a while.
struct ReplacedFiles {
    std::vector<int> held;
    void release() {
        for (const int fd : held) close(fd);
        held.clear();
    }
    ~ReplacedFiles() { release(); }
};

thread_local ReplacedFiles replaced_files;

// Keeps the old file until release_replaced_files, so that the rename only unlinks it.
void hold_replaced(const std::string& target) {
    replaced_files.release();
    const int fd = open(target.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) replaced_files.held.push_back(fd);
}

// The new file replaces the old one through a temporary file and a rename.
int replace_whole(const std::string& target, const struct stat* old, const Source& source) {
    std::string temporary;
    const int fd = open_temporary(target, temporary);
    if (fd < 0) return errno;
    int error = fill_temporary(fd, target, old, source);
    if (error == 0 && temporary.empty()) error = name_temporary(fd, target, temporary);
    if (close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && old != nullptr) hold_replaced(target);
    if (error == 0 && rename(temporary.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) {
        replaced_files.release();
        if (!temporary.empty()) unlink(temporary.c_str());
        return error;
    }
    trace_stage("host: renamed");
    sync_directory(directory_of(target));
    trace_stage("host: folder synced");
    return 0;
}

bool folder_takes_no_entries(int error) { return error == EACCES || error == EPERM; }

int replace_file(const std::string& path, const Source& source) {
    if (path.empty()) return ENOENT;
    std::string target = path;
    if (const int error = resolve_links(target); error != 0) return error;

    struct stat old {};
    const bool exists = stat(target.c_str(), &old) == 0;
    if (!exists && errno != ENOENT) return errno;
    if (exists && S_ISDIR(old.st_mode)) return EISDIR;
    if (exists && S_ISREG(old.st_mode) && old.st_nlink > 1) return write_in_place(target, source);

    remove_stale_temporaries(directory_of(target));
    const int error = replace_whole(target, exists ? &old : nullptr, source);
    if (exists && S_ISREG(old.st_mode) && folder_takes_no_entries(error)) return write_in_place(target, source);
    return error;
}

}  // namespace

int write_file_replacing(const std::string& path, const std::uint8_t* data, std::size_t size) {
    return replace_file(path, {data, size, -1});
}

void release_replaced_files() { replaced_files.release(); }

int write_file_replacing_from(const std::string& path, int fd, std::size_t size) {
    if (fd < 0) return EBADF;
    return replace_file(path, {nullptr, size, fd});
}

}  // namespace tolvane::platform
