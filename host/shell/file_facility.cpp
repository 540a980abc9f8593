#include "shell/file_facility.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/atomic_write.h"
#include "platform/os_error.h"
#include "platform/text.h"

namespace tolvane::shell {

namespace {

FacilityError failure(const char* what, const std::string& path, int code) {
    return {std::string("failed to ") + what + " at path: " + path + " with error: " + platform::os_error_text(code)};
}

bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

std::string kind_of(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "a special file";
}

// The size is named in bytes and MiB; a file that grew while it was read is "at least" its count.
FacilityError too_large(const std::string& path, std::uint64_t size, std::uint64_t limit, bool at_least) {
    return {"failed to read file at path: " + path + " with error: the file is " + (at_least ? "at least " : "") +
            std::to_string(size) + " bytes (" + std::to_string(size / (1024 * 1024)) + " MiB), over the limit of " +
            std::to_string(limit / (1024 * 1024)) + " MiB"};
}

}  // namespace

FacilityResult<std::vector<std::uint8_t>> read_file_bytes(const std::string& path, std::uint64_t limit) {
    if (has_nul(path)) return failure("open file", path, EINVAL);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return failure("open file", path, errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int code = errno;
        ::close(fd);
        return failure("read file", path, code);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        if (S_ISDIR(info.st_mode)) return failure("read file", path, EISDIR);
        return FacilityError{"failed to read file at path: " + path + " with error: it is " + kind_of(info.st_mode) +
                             ", not a regular file"};
    }
    if (static_cast<std::uint64_t>(info.st_size) > limit) {
        ::close(fd);
        return too_large(path, static_cast<std::uint64_t>(info.st_size), limit, false);
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    std::uint8_t chunk[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int code = errno;
            ::close(fd);
            return failure("read file", path, code);
        }
        if (n == 0) break;
        // A file may grow while it is read.
        if (bytes.size() + static_cast<std::size_t>(n) > limit) {
            ::close(fd);
            return too_large(path, bytes.size() + static_cast<std::size_t>(n), limit, true);
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    ::close(fd);
    return bytes;
}

FacilityResult<std::monostate> write_file_bytes(const std::string& path, const std::uint8_t* data, std::size_t size) {
    if (has_nul(path)) return failure("write file", path, EINVAL);
    const int code = platform::write_file_replacing(path, data, size);
    if (code != 0) return failure("write file", path, code);
    return std::monostate{};
}

FacilityResult<nlohmann::json> read_dir(const std::string& path) {
    if (has_nul(path)) return failure("read dir", path, EINVAL);
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return failure("read dir", path, errno);
    nlohmann::json entries = nlohmann::json::array();
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno == 0) break;
            const int code = errno;
            ::closedir(dir);
            return failure("read dir", path, code);
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (!platform::is_valid_utf8(name)) continue;  // the page could not name it back
        struct stat info {};
        bool is_dir = false, is_file = false, is_link = false;
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
            is_link = S_ISLNK(info.st_mode);
            is_dir = S_ISDIR(info.st_mode);
            is_file = S_ISREG(info.st_mode);
        } else {
            // An unsearchable directory still gives each entry's type.
            is_link = entry->d_type == DT_LNK;
            is_dir = entry->d_type == DT_DIR;
            is_file = entry->d_type == DT_REG;
        }
        entries.push_back({{"name", name}, {"isDirectory", is_dir}, {"isFile", is_file}, {"isSymlink", is_link}});
    }
    ::closedir(dir);
    return entries;
}

FacilityResult<std::monostate> remove_path(const std::string& path) {
    if (has_nul(path)) return failure("remove", path, EINVAL);
    if (::remove(path.c_str()) != 0) return failure("remove", path, errno);
    return std::monostate{};
}

FacilityResult<std::monostate> rename_path(const std::string& from, const std::string& to) {
    if (has_nul(from) || has_nul(to)) return failure("rename", from, EINVAL);
    if (::rename(from.c_str(), to.c_str()) != 0) return failure("rename", from, errno);
    return std::monostate{};
}

}  // namespace tolvane::shell
