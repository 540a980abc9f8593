#include "shell/file_facility.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/atomic_write.h"
#include "platform/os_error.h"

namespace tolvane::shell {

namespace {

FacilityError failure(const char* what, const std::string& path, int code) {
    return {std::string("failed to ") + what + " at path: " + path + " with error: " + platform::os_error_text(code)};
}

bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

}  // namespace

FacilityResult<std::vector<std::uint8_t>> read_file_bytes(const std::string& path) {
    if (has_nul(path)) return failure("open file", path, EINVAL);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failure("open file", path, errno);
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        return failure("read file", path, EISDIR);
    }
    std::vector<std::uint8_t> bytes;
    if (info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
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
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info {};
        bool is_dir = false, is_file = false, is_link = false;
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
            is_link = S_ISLNK(info.st_mode);
            is_dir = S_ISDIR(info.st_mode);
            is_file = S_ISREG(info.st_mode);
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
