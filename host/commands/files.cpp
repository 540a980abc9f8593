#include "commands/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <numeric>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "commands/paths.h"
#include "platform/text.h"

namespace tolvane::commands {
namespace {

using paths::attributes;
using paths::exists;
using paths::is_directory;

constexpr const char* kNotADirectory = "路径不是目录";
constexpr const char* kNoParent = "无法确定父目录";
constexpr const char* kNoFileName = "无法确定文件名";
constexpr const char* kNoDestination = "目标目录不存在";
constexpr const char* kNotOneEntry = "无效的名称: 必须是单个文件或目录名";

std::error_code last_os_error() {
    return {errno, std::system_category()};
}

// A new name must stay inside its directory and name exactly one entry there.
bool names_one_entry(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == name.npos &&
           !paths::holds_nul(name);
}

bool is_directory_entry(const std::string& path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Never replaces an entry, also one that appears after the caller's own test. A file system
// without the no-replace rename (EINVAL) gets a link and an unlink for a file, which fails
// rather than replace, and for a directory a rename checked just before.
std::error_code rename_no_replace(const std::string& from, const std::string& to) {
    if (paths::holds_nul(from) || paths::holds_nul(to)) return nul_in_path_error();
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL) return last_os_error();
    struct stat target;
    if (::lstat(to.c_str(), &target) == 0) return std::make_error_code(std::errc::file_exists);
    if (!is_directory_entry(from)) {
        if (::link(from.c_str(), to.c_str()) == 0) {
            if (::unlink(from.c_str()) == 0) return {};
            const std::error_code error = last_os_error();
            ::unlink(to.c_str());
            return error;
        }
        // Some file systems have no hard links; the rename below is checked like a directory's.
        if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return last_os_error();
    }
    if (::lstat(to.c_str(), &target) == 0) return std::make_error_code(std::errc::file_exists);
    if (::rename(from.c_str(), to.c_str()) != 0) return last_os_error();
    return {};
}

// An entry that appeared between the test and the operation, or a dangling link under the
// target's name, is reported like one the test found.
AppError creation_error(std::error_code error, std::string_view existing) {
    if (error == std::errc::file_exists) return AppError::already_exists(existing);
    return AppError::from_io_error(error);
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Where a directory sits: its file system object and the mount it was reached through.
struct Place {
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t mount = 0;
    bool mount_root = false;
};

std::optional<Place> place_of(int dir_fd, const char* name) {
    struct statx status {};
    if (::statx(dir_fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (*name ? 0 : AT_EMPTY_PATH),
                STATX_TYPE | STATX_INO | STATX_MNT_ID, &status) != 0) {
        return std::nullopt;
    }
    Place place;
    place.device = makedev(status.stx_dev_major, status.stx_dev_minor);
    place.inode = status.stx_ino;
    place.mount = (status.stx_mask & STATX_MNT_ID) ? status.stx_mnt_id : 0;
    place.mount_root = (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
                       (status.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    return place;
}

// Whether the directory `child` seen from `parent` is another mount: a bind mount of the same
// file system has the same device, so the mount itself is compared.
bool is_other_mount(const Place& parent, const Place& child) {
    return child.mount_root || child.device != parent.device || (parent.mount && child.mount && child.mount != parent.mount);
}

std::error_code busy() { return std::make_error_code(std::errc::device_or_resource_busy); }

// Removes the directory `name` under `parent` with everything below it. Links are removed
// themselves, and no mount point is ever entered: the removal stops there with "busy". One
// directory is open at a time, whatever the depth: the way back up goes by "..", checked
// against the directory that was entered.
std::error_code remove_tree(int parent, const char* name) {
    const std::optional<Place> parent_place = place_of(parent, "");
    const std::optional<Place> top = place_of(parent, name);
    if (!parent_place || !top) return last_os_error();
    if (is_other_mount(*parent_place, *top)) return busy();

    struct Level {
        std::string name;
        Place place;
    };
    std::vector<Level> levels{{name, *top}};
    int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return last_os_error();
    for (;;) {
        // Empties the current directory, or stops at its first subdirectory to go down into it.
        const int listing = ::dup(fd);
        DirHandle dir(listing >= 0 ? ::fdopendir(listing) : nullptr);
        if (!dir) {
            const std::error_code error = last_os_error();
            if (listing >= 0) ::close(listing);
            ::close(fd);
            return error;
        }
        std::optional<std::string> down;
        std::error_code error;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir.get());
            if (!entry) {
                if (errno != 0) error = last_os_error();
                break;
            }
            const std::string_view child = entry->d_name;
            if (child == "." || child == "..") continue;
            bool child_is_dir = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat child_status;
                if (::fstatat(fd, entry->d_name, &child_status, AT_SYMLINK_NOFOLLOW) != 0) {
                    error = last_os_error();
                    break;
                }
                child_is_dir = S_ISDIR(child_status.st_mode);
            }
            if (child_is_dir) {
                down = std::string(child);
                break;
            }
            if (::unlinkat(fd, entry->d_name, 0) != 0) {
                error = last_os_error();
                break;
            }
        }
        dir.reset();
        if (!error && down) {
            const std::optional<Place> below = place_of(fd, down->c_str());
            if (!below) {
                error = last_os_error();
            } else if (is_other_mount(levels.back().place, *below)) {
                error = busy();
            } else {
                const int next = ::openat(fd, down->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (next < 0) {
                    error = last_os_error();
                } else {
                    ::close(fd);
                    fd = next;
                    levels.push_back({std::move(*down), *below});
                    continue;
                }
            }
        }
        if (error) {
            ::close(fd);
            return error;
        }
        // The directory is empty: go up and remove it.
        const Level done = std::move(levels.back());
        levels.pop_back();
        if (levels.empty()) {
            ::close(fd);
            break;
        }
        const int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        if (up < 0) return last_os_error();
        const std::optional<Place> up_place = place_of(up, "");
        if (!up_place || up_place->device != levels.back().place.device || up_place->inode != levels.back().place.inode) {
            // The tree was moved while it was being removed; stop rather than remove elsewhere.
            ::close(up);
            return busy();
        }
        fd = up;
        if (::unlinkat(fd, done.name.c_str(), AT_REMOVEDIR) != 0) {
            const std::error_code failed = last_os_error();
            ::close(fd);
            return failed;
        }
    }
    if (::unlinkat(parent, name, AT_REMOVEDIR) != 0) return last_os_error();
    return {};
}

// Removes the entry `name` of the directory `parent_path` without following it if it is a link.
std::error_code remove_entry(std::string_view parent_path, const std::string& name) {
    int parent = AT_FDCWD;
    if (!parent_path.empty()) {
        const std::string parent_text(parent_path);
        if (paths::holds_nul(parent_text)) return nul_in_path_error();
        parent = ::open(parent_text.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (parent < 0) return last_os_error();
    }
    std::error_code error;
    struct stat status;
    if (::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        error = last_os_error();
    } else if (S_ISDIR(status.st_mode)) {
        error = remove_tree(parent, name.c_str());
    } else if (::unlinkat(parent, name.c_str(), 0) != 0) {
        error = last_os_error();
    }
    if (parent != AT_FDCWD) ::close(parent);
    return error;
}

// Whether `a` is listed before `b`: directories first, then by lower-cased name as UTF-8 bytes.
bool compare_entries(const FileEntry& a, const std::string& lower_a, const FileEntry& b, const std::string& lower_b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return lower_a < lower_b;  // char_traits<char> compares as unsigned bytes
}

std::uint64_t whole_seconds_since_1970(const timespec& time) {
    return time.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(time.tv_sec);
}

}  // namespace

std::string lower_case(std::string_view text) {
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string lower(text);
        for (char& c : lower) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return lower;
    }
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
    unicode.toLower(icu::Locale::getRoot());
    std::string lower;
    unicode.toUTF8String(lower);
    return lower;
}

Result<std::vector<FileEntry>> list_directory(const std::string& dir_path) {
    const auto status = attributes(dir_path);
    if (!status) return AppError::not_found(dir_path);
    if (!S_ISDIR(status->st_mode)) return AppError::invalid_input(kNotADirectory);

    DirHandle dir(::opendir(dir_path.c_str()));
    if (!dir) return AppError::from_io_error(last_os_error());
    const int fd = ::dirfd(dir.get());

    // A deque grows without moving the entries gathered so far.
    std::deque<FileEntry> entries;
    std::vector<std::string> lower_names;
    for (;;) {
        errno = 0;
        const dirent* found = ::readdir(dir.get());
        if (!found) {
            if (errno != 0) return AppError::from_io_error(last_os_error());
            break;
        }
        const std::string_view raw_name = found->d_name;
        if (raw_name.starts_with('.')) continue;
        // A name that is not UTF-8 would reach the page altered and name another file.
        if (!platform::is_valid_utf8(raw_name)) continue;
        struct stat entry_status;
        if (::fstatat(fd, found->d_name, &entry_status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;  // removed since the directory was read
            // A readable but unsearchable directory gives names and types, not attributes.
            entry_status = {};
            entry_status.st_mode = found->d_type == DT_DIR ? S_IFDIR : 0;
        }
        FileEntry& entry = entries.emplace_back();
        entry.name = std::string(raw_name);
        if (const auto ext = paths::extension(entry.name)) entry.ext = lower_case(*ext);
        entry.modified = whole_seconds_since_1970(entry_status.st_mtim);
        entry.path = paths::join(dir_path, entry.name);
        entry.is_dir = S_ISDIR(entry_status.st_mode);
        entry.size = static_cast<std::uint64_t>(entry_status.st_size);
        lower_names.push_back(lower_case(entry.name));
    }

    std::vector<std::uint32_t> order(entries.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return compare_entries(entries[a], lower_names[a], entries[b], lower_names[b]);
    });
    std::vector<FileEntry> sorted;
    sorted.reserve(entries.size());
    for (const std::uint32_t index : order) sorted.push_back(std::move(entries[index]));
    return sorted;
}

Result<std::string> rename_file(const std::string& old_path, const std::string& new_name) {
    if (!exists(old_path)) return AppError::not_found(old_path);
    const auto parent = paths::parent(old_path);
    if (!parent) return AppError::invalid_input(kNoParent);
    std::string target = paths::join(*parent, new_name);
    if (exists(target)) return AppError::already_exists(new_name);
    if (!names_one_entry(new_name)) return AppError::invalid_input(kNotOneEntry);
    if (const std::error_code error = rename_no_replace(old_path, target)) {
        return creation_error(error, new_name);
    }
    return target;
}

Status delete_file(const std::string& file_path) {
    if (!exists(file_path)) return AppError::not_found(file_path);
    const auto name = paths::file_name(file_path);
    if (!name) return AppError::invalid_input(kNoFileName);
    if (const std::error_code error = remove_entry(*paths::parent(file_path), std::string(*name))) {
        return AppError::from_io_error(error);
    }
    return std::nullopt;
}

Result<std::string> move_file(const std::string& source, const std::string& dest_dir) {
    if (!exists(source)) return AppError::not_found(source);
    if (!is_directory(dest_dir)) return AppError::invalid_input(kNoDestination);
    const auto name = paths::file_name(source);
    if (!name) return AppError::invalid_input(kNoFileName);
    std::string target = paths::join(dest_dir, *name);
    if (exists(target)) return AppError::already_exists(target);
    if (const std::error_code error = rename_no_replace(source, target)) {
        return creation_error(error, target);
    }
    return target;
}

std::optional<std::string> get_parent_dir(const std::string& path) {
    if (const auto parent = paths::parent(path)) return std::string(*parent);
    return std::nullopt;
}

Result<std::string> create_directory(const std::string& parent_path, const std::string& dir_name) {
    std::string target = paths::join(parent_path, dir_name);
    if (exists(target)) return AppError::already_exists(dir_name);
    if (!names_one_entry(dir_name)) return AppError::invalid_input(kNotOneEntry);
    if (paths::holds_nul(target)) return AppError::from_io_error(nul_in_path_error());
    // Every failure of the creation itself is an IO error, a dangling link in the way included.
    if (::mkdir(target.c_str(), 0777) != 0) return AppError::from_io_error(last_os_error());
    return target;
}

}  // namespace tolvane::commands
