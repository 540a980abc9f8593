/*
 * Carries out the page's file operations through POSIX calls and turns each failure into one
 * sentence the page can show. Both readers take the same route: FileForReading opens the path,
 * regular_size refuses by type and size, and read_pieces pulls the contents while it counts again.
 * One collects the pieces in a vector, the other passes them to a memory file and checks the
 * encoding on the way. Writes go to platform helpers whose errno-style result written()
 * translates. A path is tested for a NUL byte before any of these calls sees it.
 */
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

#include <functional>
#include <optional>
#include <span>
#include <utility>

namespace tolvane::shell {

namespace {

// `code` is an errno value, passed in rather than read here, because building the text may itself
// disturb errno.
FacilityError failure(const char* what, const std::string& path, int code) {
    return {std::string("failed to ") + what + " at path: " + path + " with error: " + platform::os_error_text(code)};
}

// A std::string may hold a NUL that a C call takes for the end: "/a", NUL, "b" would act on "/a".
bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

// Asked only once regular files and directories are ruled out, so the last line covers whatever is
// left.
std::string kind_of(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "a special file";
}

// The size is named in bytes and MiB; a file that grew while it was read is "at least" its count.
FacilityError too_large(const std::string& path, std::uint64_t size, std::uint64_t limit, bool at_least) {
    // The division rounds down: 300000000 bytes read as 286 MiB, and one byte over a 256 MiB limit
    // still reads as 256 MiB, so the exact count stands first.
    return {"failed to read file at path: " + path + " with error: the file is " + (at_least ? "at least " : "") +
            std::to_string(size) + " bytes (" + std::to_string(size / (1024 * 1024)) + " MiB), over the limit of " +
            std::to_string(limit / (1024 * 1024)) + " MiB"};
}

FacilityResult<std::monostate> written(const std::string& path, int code) {
    if (code != 0) return failure("write file", path, code);
    return std::monostate{};
}

// A file opened for reading, closed with this. Opening never waits (a FIFO has no writer to wait for).
class FileForReading {
public:
    // O_NONBLOCK is what keeps a FIFO from blocking the open, O_NOCTTY stops a terminal from
    // becoming the controlling one, and O_CLOEXEC keeps the descriptor out of programs started
    // meanwhile.
    explicit FileForReading(const std::string& path)
        : fd_(has_nul(path) ? -1 : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)),
          error_(has_nul(path) ? EINVAL : fd_ < 0 ? errno : 0) {}
    ~FileForReading() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor twice.
    FileForReading(const FileForReading&) = delete;
    FileForReading& operator=(const FileForReading&) = delete;
    int fd() const { return fd_; }
    int error() const { return error_; }

private:
    // Must stay declared before error_: members are initialised in this order, and error_ reads
    // fd_ and the errno that open left.
    int fd_;
    int error_;
};

// The size of the file opened, when it is a regular file within the limit; anything else is refused.
std::variant<std::uint64_t, FacilityError> regular_size(const FileForReading& file, const std::string& path,
                                                        std::uint64_t limit) {
    if (file.fd() < 0) return failure("open file", path, file.error());
    struct stat info {};
    // Asks the open descriptor, not the path, so type and size belong to the very file read next
    // even if the path is renamed over.
    if (::fstat(file.fd(), &info) != 0) return failure("read file", path, errno);
    if (!S_ISREG(info.st_mode)) {
        // A directory opens for reading without complaint, so it has to be refused here.
        if (S_ISDIR(info.st_mode)) return failure("read file", path, EISDIR);
        return FacilityError{"failed to read file at path: " + path + " with error: it is " + kind_of(info.st_mode) +
                             ", not a regular file"};
    }
    if (static_cast<std::uint64_t>(info.st_size) > limit) {
        return too_large(path, static_cast<std::uint64_t>(info.st_size), limit, false);
    }
    return static_cast<std::uint64_t>(info.st_size);
}

// Reads the file to its end in pieces, each handed to `take` (which may refuse it with an error
// text), while the total stays within `limit`: a file may grow while it is read.
std::optional<FacilityError> read_pieces(const FileForReading& file, const std::string& path, std::uint64_t limit,
                                         const std::function<std::optional<std::string>(std::span<const std::uint8_t>)>& take) {
    // 256 KiB, kept per thread between reads. The next read overwrites it, so `take` must copy
    // what it wants to keep.
    thread_local std::vector<std::uint8_t> piece(1 << 18);
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(file.fd(), piece.data(), piece.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return failure("read file", path, errno);
        }
        if (n == 0) return std::nullopt;
        total += static_cast<std::uint64_t>(n);
        // Checked before `take`, so no piece that crosses the limit is handed on.
        if (total > limit) return too_large(path, total, limit, true);
        if (auto refused = take({piece.data(), static_cast<std::size_t>(n)})) return FacilityError{std::move(*refused)};
    }
}

}  // namespace

FacilityResult<std::vector<std::uint8_t>> read_file_bytes(const std::string& path, std::uint64_t limit) {
    const FileForReading file(path);
    const auto size = regular_size(file, path, limit);
    if (auto* refused = std::get_if<FacilityError>(&size)) return std::move(*refused);
    std::vector<std::uint8_t> bytes;
    // Only a head start: a file that grows meanwhile makes the vector grow too, up to the limit.
    bytes.reserve(static_cast<std::size_t>(std::get<std::uint64_t>(size)));
    auto failed = read_pieces(file, path, limit, [&](std::span<const std::uint8_t> piece) -> std::optional<std::string> {
        bytes.insert(bytes.end(), piece.begin(), piece.end());
        return std::nullopt;
    });
    if (failed) return std::move(*failed);
    return bytes;
}

FacilityResult<TextInMemory> read_text_to_memory_file(const std::string& path, std::uint64_t limit) {
    const FileForReading file(path);
    const auto size = regular_size(file, path, limit);
    if (auto* refused = std::get_if<FacilityError>(&size)) return std::move(*refused);
    auto made = new_memory_file();
    if (auto* failed = std::get_if<std::string>(&made)) return FacilityError{std::move(*failed)};
    TextInMemory text{std::move(std::get<std::shared_ptr<MemoryFile>>(made)), false};
    // One checker sees all pieces, since a character may be split between two reads; its verdict
    // is taken after the last.
    platform::Utf8Check check;
    bool first = true;
    auto failed = read_pieces(file, path, limit, [&](std::span<const std::uint8_t> piece) {
        check.add({reinterpret_cast<const char*>(piece.data()), piece.size()});
        // A leading byte-order mark is no part of the text.
        if (std::exchange(first, false) && piece.size() >= 3 && piece[0] == 0xEF && piece[1] == 0xBB && piece[2] == 0xBF) {
            // Only the first piece can lose three bytes; the same bytes further on stay in the
            // text.
            piece = piece.subspan(3);
        }
        return text.file->append(piece);
    });
    if (failed) return std::move(*failed);
    text.valid = check.valid();
    if (auto failed = text.file->seal()) return FacilityError{std::move(*failed)};
    return text;
}

FacilityResult<std::monostate> write_file_bytes(const std::string& path, const std::uint8_t* data, std::size_t size) {
    return written(path, has_nul(path) ? EINVAL : platform::write_file_replacing(path, data, size));
}

FacilityResult<std::monostate> write_file_from(const std::string& path, int fd, std::size_t size) {
    return written(path, has_nul(path) ? EINVAL : platform::write_file_replacing_from(path, fd, size));
}

FacilityResult<nlohmann::json> read_dir(const std::string& path) {
    if (has_nul(path)) return failure("read dir", path, EINVAL);
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return failure("read dir", path, errno);
    nlohmann::json entries = nlohmann::json::array();
    for (;;) {
        // readdir returns null both at the end and on failure; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno == 0) break;
            // Saved because closedir may overwrite errno.
            const int code = errno;
            ::closedir(dir);
            return failure("read dir", path, code);
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (!platform::is_valid_utf8(name)) continue;  // the page could not name it back
        struct stat info {};
        bool is_dir = false, is_file = false, is_link = false;
        // Links are not followed: a link to a directory is reported as a symbolic link and not as
        // a directory.
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
            is_link = S_ISLNK(info.st_mode);
            is_dir = S_ISDIR(info.st_mode);
            is_file = S_ISREG(info.st_mode);
        } else {
            // An unsearchable directory still gives each entry's type.
            is_link = entry->d_type == DT_LNK;
            // A file system that gives no type (DT_UNKNOWN) leaves all three flags false.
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
    // The C library's remove takes a file, a link itself or an empty directory; a directory with
    // entries fails.
    if (::remove(path.c_str()) != 0) return failure("remove", path, errno);
    return std::monostate{};
}

FacilityResult<std::monostate> rename_path(const std::string& from, const std::string& to) {
    if (has_nul(from) || has_nul(to)) return failure("rename", from, EINVAL);
    // An existing file at `to` is replaced in one step; a move to another file system fails with
    // EXDEV.
    if (::rename(from.c_str(), to.c_str()) != 0) return failure("rename", from, errno);
    return std::monostate{};
}

}  // namespace tolvane::shell
