/*
 * Runs the file commands (list, rename, delete, move, create directory, parent lookup) against
 * real scratch trees and pins their exact results and error texts. A typical test builds a tree
 * with ScratchDir, calls a command, flattens the reply to one string with outcome or list_outcome,
 * then inspects the disk to show what changed and what did not. Checks that need a mount
 * namespace, a chroot, a lower descriptor limit or a syscall filter run in a child process,
 * because those changes would otherwise stick to the test process. The child hands back a string
 * and the parent asserts on it, so setup trouble there travels as text too.
 */
#include "commands/files.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstddef>
#include <filesystem>
#include <fstream>

#include <sched.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/locid.h>

#include "command_test_support.h"

namespace fs = std::filesystem;
using namespace tolvane;
using namespace tolvane::commands;
using tolvane::testing::outcome;
using tolvane::testing::ScratchDir;
using tolvane::testing::WorkingDirectory;
using tolvane::testing::without_privileges;

namespace {

// On an error this records a non-fatal failure and returns an empty vector, so the calling test
// keeps running. Callers therefore either use at(0), which throws on an empty vector, or assert
// the size or names before indexing with [].
std::vector<FileEntry> listing(const std::string& dir) {
    auto result = list_directory(dir);
    if (const auto* error = std::get_if<AppError>(&result)) {
        ADD_FAILURE() << "list_directory(" << dir << ") failed: " << error->code << ": " << error->message;
        return {};
    }
    return std::get<std::vector<FileEntry>>(result);
}

std::vector<std::string> names(const std::vector<FileEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries) out.push_back(entry.name);
    return out;
}

// Gives "CODE: message" for an error and plain "ok" for success, for tests where only the kind of
// result matters and not the entries.
std::string list_outcome(const std::string& dir) {
    const auto result = list_directory(dir);
    if (const auto* error = std::get_if<AppError>(&result)) return error->code + ": " + error->message;
    return "ok";
}

// lstat does not follow links, so a dangling link counts as present. A failure of any kind counts
// as absent, including a path that may not be searched.
bool present(const std::string& path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

// ---- list_directory -------------------------------------------------------------------------

TEST(ListDirectory, DirectoriesFirstThenLowerCasedNamesAsBytes) {
    ScratchDir d;
    // The names are chosen so that byte order shows. "abc" is a prefix and comes first, then
    // "abc-2.md" before "abc.md" because '-' is 0x2D and '.' is 0x2E. "Émile.md" lower-cases to a
    // name starting with byte 0xC3, which is above 'z' (0x7A), so it lands after "Zeta.md" and not
    // near "eagle.md".
    for (const char* name : {"Zeta.md", "alpha.md", "abc", "abc.md", "abc-2.md", "Émile.md", "eagle.md", "b"}) {
        d.file(name);
    }
    for (const char* name : {"src", "B", "a"}) d.dir(name);
    EXPECT_EQ(names(listing(d.path())),
              (std::vector<std::string>{"a", "B", "src", "abc", "abc-2.md", "abc.md", "alpha.md", "b", "eagle.md",
                                        "Zeta.md", "Émile.md"}));
}

TEST(ListDirectory, OrderDoesNotFollowTheProcessLocale) {
    ScratchDir d;
    for (const char* name : {"Iz.md", "ia.md", "ıb.md"}) d.file(name);
    // Under Turkish rules "I" lower-cases to dotless "ı", which would turn "Iz.md" into "ız.md"
    // and sort it after "ıb.md". With locale-free rules it becomes "iz.md" and stays between
    // "ia.md" and "ıb.md".
    const icu::Locale previous = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("tr", "TR"), status);
    std::setlocale(LC_ALL, "C.UTF-8");
    const auto turkish = names(listing(d.path()));
    EXPECT_EQ(lower_case("I"), "i");
    // Both locales are process-wide, so they are put back before the order is compared. The check
    // above is an EXPECT, which does not return early, so the restore is reached even if that
    // check fails.
    icu::Locale::setDefault(previous, status);
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(turkish, (std::vector<std::string>{"ia.md", "Iz.md", "ıb.md"}));
}

TEST(ListDirectory, LowerCasing) {
    // The sigma rows need the whole string as context: the same capital letter maps to one form at
    // the end of a word and another at its start, so mapping character by character would fail one
    // of them. The row that yields two code points shows that the result can have more characters
    // than the input.
    const struct {
        std::string text, lower;
    } cases[] = {
        {"ABC-xyz.MD", "abc-xyz.md"},
        {"ÀÉÎ", "àéî"},
        {"ΟΔΟΣ", "οδος"},        // final sigma
        {"ΣΑ", "σα"},
        {"İ", "i\xCC\x87"},      // full mapping: two code points
        {"ẞ", "ß"},
        {"ＡＢ", "ａｂ"},
        {"中文", "中文"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(lower_case(c.text), c.lower) << c.text;
}

TEST(ListDirectory, NamesBeginningWithADotAreLeftOut) {
    ScratchDir d;
    d.dir(".git");
    d.file(".env");
    // A directory holding only dot names lists as empty and is not an error; the visible file
    // added next shows that the filter drops names and not the whole listing.
    EXPECT_TRUE(listing(d.path()).empty());
    d.file("visible");
    EXPECT_EQ(names(listing(d.path())), std::vector<std::string>{"visible"});
}

TEST(ListDirectory, EntryFields) {
    ScratchDir d;
    d.file("Report.TXT", "12345");
    d.file("archive.tar.gz");
    d.file("README");
    d.file("ends.");
    d.dir("pkg.D");
    // The directory sorts to index 0 and the four files follow in lower-cased order, which fixes
    // the indices used in the table below.
    const auto entries = listing(d.path());
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].name, "pkg.D");
    EXPECT_TRUE(entries[0].is_dir);
    // Directories get an extension too, by the same lower-casing rule as files.
    EXPECT_EQ(entries[0].ext, "d");
    // The extension is what follows the last dot, lower-cased: "archive.tar.gz" gives "gz". A name
    // with no dot and a name ending in a dot both give an empty one.
    const struct {
        size_t index;
        std::string name, ext;
        std::uint64_t size;
    } files[] = {{1, "archive.tar.gz", "gz", 0}, {2, "ends.", "", 0}, {3, "README", "", 0}, {4, "Report.TXT", "txt", 5}};
    for (const auto& f : files) {
        const FileEntry& entry = entries[f.index];
        EXPECT_EQ(entry.name, f.name);
        EXPECT_EQ(entry.path, d / f.name);
        EXPECT_FALSE(entry.is_dir);
        EXPECT_EQ(entry.ext, f.ext) << f.name;
        EXPECT_EQ(entry.size, f.size) << f.name;
    }
}

TEST(ListDirectory, SizeKeepsAll64Bits) {
    ScratchDir d;
    // Extending with truncate sets the length without writing the data. 5368709120 is 5 * 2^30, so
    // a size cut to 32 bits would come out as 1073741824.
    ASSERT_EQ(::truncate(d.file("big.bin").c_str(), 5368709120LL), 0);
    EXPECT_EQ(listing(d.path()).at(0).size, 5368709120ULL);
}

TEST(ListDirectory, ModifiedIsWholeSecondsSince1970) {
    // Times before 1970 clamp to 0, since the field is unsigned and -1 would otherwise wrap to a
    // huge number. Fractions are dropped and not rounded: 1700000000.999999999 stays 1700000000.
    const struct {
        timespec time;
        std::uint64_t modified;
    } cases[] = {
        {{-1, 0}, 0},                            // 1969-12-31 23:59:59
        {{-1, 500000000}, 0},                    // half a second before 1970
        {{0, 900000000}, 0},
        {{1, 0}, 1},
        {{1700000000, 999999999}, 1700000000},
    };
    ScratchDir d;
    const std::string file = d.file("f");
    for (const auto& c : cases) {
        // utimensat takes the access time first and the modification time second; both get the
        // same value here.
        const timespec times[2] = {c.time, c.time};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        EXPECT_EQ(listing(d.path()).at(0).modified, c.modified) << c.time.tv_sec << "." << c.time.tv_nsec;
    }
}

TEST(ListDirectory, LinksAreNotDirectories) {
    ScratchDir d;
    const std::string target = d.dir("target");
    const std::string listed = d.dir("listed");
    // A link to a directory has to sort among the files and report is_dir as false, so nothing
    // that walks by is_dir would descend through it.
    fs::create_directory_symlink(target, listed + "/link-to-dir");
    fs::create_symlink(d / "missing", listed + "/dangling");
    d.file("listed/zz.md");
    d.dir("listed/sub");
    const auto entries = listing(listed);
    ASSERT_EQ(names(entries), (std::vector<std::string>{"sub", "dangling", "link-to-dir", "zz.md"}));
    EXPECT_FALSE(entries[2].is_dir);
    EXPECT_EQ(entries[2].size, target.size());  // the link's own size
    EXPECT_FALSE(entries[1].is_dir);
}

TEST(ListDirectory, PathsJoinTheDirectoryAsGiven) {
    ScratchDir d;
    d.file("docs/a.md");
    WorkingDirectory here(d.path());
    // A separator is added only when the given directory does not already end in one. Nothing else
    // is normalised, so "docs//" keeps both slashes and "./docs" keeps its prefix.
    const struct {
        std::string dir, path;
    } cases[] = {
        {"docs", "docs/a.md"},
        {"docs/", "docs/a.md"},
        {"docs//", "docs//a.md"},
        {"./docs", "./docs/a.md"},
        {d / "docs", d / "docs/a.md"},
    };
    for (const auto& c : cases) EXPECT_EQ(listing(c.dir).at(0).path, c.path) << c.dir;
}

// A link given as the directory to list is followed, unlike a link met as an entry. The entry
// paths keep the link's name and do not switch to the real directory.
TEST(ListDirectory, LinkToADirectoryCanBeListed) {
    ScratchDir d;
    d.file("real/a.md");
    fs::create_directory_symlink(d / "real", d / "link");
    EXPECT_EQ(listing(d / "link").at(0).path, d / "link/a.md");
}

TEST(ListDirectory, NamesThatAreNotUtf8AreLeftOutSoNoRowNamesAnotherFile) {
    ScratchDir d;
    // Byte 0xFF can never occur in UTF-8, while EF BF BD is the valid encoding of U+FFFD, the
    // replacement character. If the first name were shown with its bad byte replaced, it would
    // read exactly like the second, and acting on that row would hit the wrong file.
    d.file("note\xFF.md");
    d.file("note\xEF\xBF\xBD.md");
    const auto entries = listing(d.path());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "note\xEF\xBF\xBD.md");
    EXPECT_EQ(entries[0].path, d / "note\xEF\xBF\xBD.md");
    EXPECT_EQ(entries[0].ext, "md");
}

TEST(ListDirectory, Errors) {
    ScratchDir d;
    const std::string file = d.file("file.md");
    // A file with a trailing slash is reported as missing, while the bare file is reported as not
    // a directory. In the last row the explicit length 3 keeps the NUL in the string; a path cut
    // at that NUL would name the scratch directory and list successfully.
    const struct {
        std::string dir, outcome;
    } cases[] = {
        {d / "missing", "NOT_FOUND: 路径不存在: " + d / "missing"},
        {"", "NOT_FOUND: 路径不存在: "},
        {file, "INVALID_INPUT: 路径不是目录"},
        {file + "/", "NOT_FOUND: 路径不存在: " + file + "/"},
        {d.path() + std::string("\0/x", 3), "NOT_FOUND: 路径不存在: " + d.path() + std::string("\0/x", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(list_outcome(c.dir), c.outcome);
}

TEST(ListDirectory, UnreadableDirectories) {
    ScratchDir d;
    d.open_to_everyone();
    const std::string closed = d.dir("closed");
    d.file("closed/inner/x");
    // The permissions are removed only after the contents exist, since a closed directory could
    // not be filled by an ordinary user.
    ASSERT_EQ(::chmod(closed.c_str(), 0), 0);
    const std::string unsearchable = d.dir("unsearchable");
    d.file("unsearchable/x");
    d.dir("unsearchable/sub");
    // 0744 leaves everyone but the owner with read and no search permission: names can be read,
    // but the entries behind them cannot be examined.
    ASSERT_EQ(::chmod(unsearchable.c_str(), 0744), 0);
    // The closed directory itself can be found but not opened, which gives the permission error. A
    // path below it cannot even be looked up, and that is reported as missing.
    EXPECT_EQ(without_privileges([&] {
                  return list_outcome(closed) + "|" + list_outcome(closed + "/inner");
              }),
              "IO_ERROR: Permission denied (os error 13)|NOT_FOUND: 路径不存在: " + closed + "/inner");
    // A readable directory that cannot be searched lists its names and types, as `ls` does;
    // sizes and times it cannot give are 0.
    EXPECT_EQ(without_privileges([&] {
                  const auto result = list_directory(unsearchable);
                  if (const auto* error = std::get_if<AppError>(&result)) return error->code + ": " + error->message;
                  std::string out;
                  for (const FileEntry& entry : std::get<std::vector<FileEntry>>(result)) {
                      out += entry.name + (entry.is_dir ? " dir " : " file ") + std::to_string(entry.size) + " " +
                             std::to_string(entry.modified) + " " + entry.path + ";";
                  }
                  return out;
              }),
              "sub dir 0 0 " + unsearchable + "/sub;x file 0 0 " + unsearchable + "/x;");
}

// ---- rename_file ----------------------------------------------------------------------------

TEST(RenameFile, RenamesInsideItsDirectory) {
    ScratchDir d;
    d.file("docs/old.md", "text");
    d.dir("docs/folder");
    EXPECT_EQ(outcome(rename_file(d / "docs/old.md", "new.md")), "ok: " + d / "docs/new.md");
    EXPECT_FALSE(present(d / "docs/old.md"));
    EXPECT_TRUE(present(d / "docs/new.md"));
    // The trailing slash is ignored when the parent is worked out, so the folder is renamed beside
    // itself and the reply carries no slash.
    EXPECT_EQ(outcome(rename_file(d / "docs/folder/", "renamed")), "ok: " + d / "docs/renamed");
    EXPECT_TRUE(fs::is_directory(d / "docs/renamed"));
}

TEST(RenameFile, BareNameInTheWorkingDirectory) {
    ScratchDir d;
    d.file("notes.md");
    WorkingDirectory here(d.path());
    // A bare name has an empty parent, and the reply must stay bare as well, without "./" or a
    // leading slash.
    EXPECT_EQ(outcome(rename_file("notes.md", "plan.md")), "ok: plan.md");
    EXPECT_TRUE(present(d / "plan.md"));
}

TEST(RenameFile, Refusals) {
    ScratchDir d;
    const std::string file = d.file("docs/a.md");
    d.file("docs/b.md");
    fs::create_symlink(d / "nowhere", d / "docs/dangling");
    // The names "", "." and ".." resolve to directories that exist, so they fail as already
    // existing and not as invalid. A name holding a slash or a NUL is refused as invalid, which
    // keeps a rename inside its directory. Renaming a file to its own name also counts as a clash.
    // The rows share one file, so each refusal has to leave it in place for the next.
    const struct {
        std::string old_path, new_name, outcome;
    } cases[] = {
        {d / "docs/missing.md", "x", "NOT_FOUND: 路径不存在: " + d / "docs/missing.md"},
        {"", "x", "NOT_FOUND: 路径不存在: "},
        {"/", "x", "INVALID_INPUT: 无法确定父目录"},
        {file, "b.md", "ALREADY_EXISTS: 文件或目录已存在: b.md"},
        {file, "a.md", "ALREADY_EXISTS: 文件或目录已存在: a.md"},
        {file, "", "ALREADY_EXISTS: 文件或目录已存在: "},     // the target is the directory itself
        {file, ".", "ALREADY_EXISTS: 文件或目录已存在: ."},
        {file, "..", "ALREADY_EXISTS: 文件或目录已存在: .."},
        {file, "dangling", "ALREADY_EXISTS: 文件或目录已存在: dangling"},  // a link is never replaced
        {file, "sub/x.md", "INVALID_INPUT: 无效的名称: 必须是单个文件或目录名"},
        {file, "../escaped.md", "INVALID_INPUT: 无效的名称: 必须是单个文件或目录名"},
        {file, d / "elsewhere.md", "INVALID_INPUT: 无效的名称: 必须是单个文件或目录名"},
        {file, std::string("a\0b", 3), "INVALID_INPUT: 无效的名称: 必须是单个文件或目录名"},
        {file + std::string("\0", 1), "x", "NOT_FOUND: 路径不存在: " + file + std::string("\0", 1)},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(rename_file(c.old_path, c.new_name)), c.outcome) << c.new_name;
    EXPECT_TRUE(present(file));
    EXPECT_TRUE(fs::is_symlink(d / "docs/dangling"));
    EXPECT_FALSE(present(d / "elsewhere.md"));
    EXPECT_FALSE(present(d / "escaped.md"));
}

// Here the parent is empty as well, so joining it with an empty name gives an empty path and not
// an existing directory. The answer is therefore INVALID_INPUT, where the same empty name beside a
// full path gives ALREADY_EXISTS.
TEST(RenameFile, EmptyNameBesideABareName) {
    ScratchDir d;
    d.file("notes.md");
    WorkingDirectory here(d.path());
    EXPECT_EQ(outcome(rename_file("notes.md", "")), "INVALID_INPUT: 无效的名称: 必须是单个文件或目录名");
}

TEST(RenameFile, SystemRefusal) {
    ScratchDir d;
    d.open_to_everyone();
    const std::string locked = d.dir("locked");
    d.file("locked/a.md");
    // 0555 still allows lookups in the directory, so the source is found and it is the rename
    // itself that the system refuses for lack of write permission.
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    EXPECT_EQ(without_privileges([&] { return outcome(rename_file(locked + "/a.md", "b.md")); }),
              "IO_ERROR: Permission denied (os error 13)");
}

// ---- delete_file ----------------------------------------------------------------------------

TEST(DeleteFile, RemovesFilesAndWholeTrees) {
    ScratchDir d;
    const std::string file = d.file("a.md");
    // Removing a name needs write permission on its directory, not on the file, so mode 0444 must
    // not stop the delete.
    const std::string read_only = d.file("ro.md");
    ASSERT_EQ(::chmod(read_only.c_str(), 0444), 0);
    d.file("tree/sub/deeper/x.md");
    d.file("tree/y.md");
    // Listings leave dot names out, but a tree delete has to remove them, or the directory holding
    // them would not be empty and could not go.
    d.file("tree/.hidden");
    EXPECT_EQ(outcome(delete_file(file)), "ok");
    EXPECT_EQ(outcome(delete_file(read_only)), "ok");
    EXPECT_EQ(outcome(delete_file(d / "tree/")), "ok");
    EXPECT_TRUE(fs::is_empty(d.path()));
}

TEST(DeleteFile, NeverFollowsALink) {
    ScratchDir d;
    d.file("outside/keep.md");
    d.file("target-file.md");
    d.dir("tree/inner");
    // Covers a link met inside a tree as well as links passed directly. The row with a trailing
    // slash matters most: the system resolves such a path through the link to its target, yet only
    // the link may be removed.
    fs::create_directory_symlink(d / "outside", d / "tree/inner/to-outside");
    fs::create_directory_symlink(d / "outside", d / "dir-link");
    fs::create_directory_symlink(d / "outside", d / "dir-link-slash");
    fs::create_symlink(d / "target-file.md", d / "file-link");
    const struct {
        std::string path, outcome;
    } cases[] = {
        {d / "tree", "ok"},
        {d / "dir-link", "ok"},
        {d / "dir-link-slash/", "ok"},
        {d / "file-link", "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(delete_file(c.path)), c.outcome) << c.path;
    EXPECT_TRUE(present(d / "outside/keep.md"));
    EXPECT_TRUE(present(d / "target-file.md"));
    // The listing shows that the tree and the three top-level links are gone while both link
    // targets remain.
    EXPECT_EQ(names(listing(d.path())), (std::vector<std::string>{"outside", "target-file.md"}));
}

TEST(DeleteFile, RefusesPathsWithoutAFileName) {
    ScratchDir d;
    d.file("work/inner/keep.md");
    d.dir("work/inner/sub");
    // The working directory sits two levels down so that "." and ".." both name directories inside
    // the scratch tree, and a wrong delete would take keep.md with it.
    WorkingDirectory here(d / "work/inner");
    // The refusal goes by how the path is spelled: each of these ends in "." or ".." once trailing
    // slashes are dropped, even where it resolves to a real directory, as "sub/.." does.
    for (const char* path : {".", "..", "./", "../inner/..", "sub/..", "sub/../.", "sub/../"}) {
        EXPECT_EQ(outcome(delete_file(path)), "INVALID_INPUT: 无法确定文件名") << path;
    }
    EXPECT_TRUE(present(d / "work/inner/keep.md"));
}

TEST(DeleteFile, RefusesTheRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to confine the check with chroot";
    ScratchDir d;
    d.file("keep.md");
    EXPECT_EQ(tolvane::testing::in_child_process([&] {
                  // Within the chroot "/" is the scratch directory, so a delete that went ahead
                  // would destroy only that. The chdir is needed because chroot alone leaves the
                  // working directory outside the new root.
                  if (::chroot(d.path().c_str()) != 0 || ::chdir("/") != 0) return std::string("chroot failed");
                  return outcome(delete_file("/")) + "|" + outcome(delete_file("//"));
              }),
              "INVALID_INPUT: 无法确定文件名|INVALID_INPUT: 无法确定文件名");
    EXPECT_TRUE(present(d / "keep.md"));
}

TEST(DeleteFile, NeverEntersAnotherFileSystem) {
    ScratchDir d;
    d.file("tree/a.md");
    const std::string mount_point = d.dir("tree/mounted");
    const std::string result = tolvane::testing::in_child_process([&] {
        // The order matters: first a private mount namespace, then every mount marked private so
        // that nothing propagates back to the host, and only then the tmpfs. The mount disappears
        // with the child.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, nullptr) != 0) {
            // The skip has to be declared by the parent test, so the child only returns a marker
            // word for it.
            return std::string("skip");
        }
        std::ofstream(mount_point + "/on-other-fs.md") << "x";
        const std::string deleted = outcome(delete_file(d / "tree"));
        // This must be checked in the child, because the mounted file system is not visible from
        // the parent's namespace.
        return deleted + (present(mount_point + "/on-other-fs.md") ? "|kept" : "|lost");
    });
    if (result == "skip") GTEST_SKIP() << "cannot mount a file system here";
    EXPECT_EQ(result, "IO_ERROR: Device or resource busy (os error 16)|kept");
}

TEST(DeleteFile, StopsAtABindMountOfTheSameFileSystem) {
    ScratchDir d;
    d.file("tree/a.md");
    const std::string mount_point = d.dir("tree/mounted");
    d.file("outside/precious.md", "keep me");
    const std::string outside = d / "outside";
    const std::string result = tolvane::testing::in_child_process([&] {
        // The mount lives in this child's own namespace and ends with it.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(outside.c_str(), mount_point.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            return std::string("skip");
        }
        const std::string deleted = outcome(delete_file(d / "tree"));
        ::umount(mount_point.c_str());
        return deleted;
    });
    if (result == "skip") GTEST_SKIP() << "mounting is refused here (bind mounts need root)";
    EXPECT_EQ(result, "IO_ERROR: Device or resource busy (os error 16)");
    // The parent does not see the bind mount, so it checks the real directory behind it and the
    // bare mount point that the refused delete left in place.
    EXPECT_TRUE(present(outside + "/precious.md"));
    EXPECT_TRUE(present(mount_point));
}

TEST(DeleteFile, RemovesATreeDeeperThanTheDescriptorLimit) {
    ScratchDir d;
    const std::string top = d.dir("deep");
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The tree is built through descriptors because its path is too long to pass in one call: 1500
    // levels of "/level" at 6 bytes each make 9000 bytes, above Linux's PATH_MAX of 4096. Only the
    // current level and the next are open at a time.
    for (int level = 0; level < 1500; ++level) {
        ASSERT_EQ(::mkdirat(fd, "level", 0700), 0);
        // Puts a file at levels 0, 100, 200 and so on up to 1400, so the delete meets files as
        // well as directories on its way.
        if (level % 100 == 0) ::close(::openat(fd, "file.md", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        const int next = ::openat(fd, "level", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    ::close(fd);
    const std::string result = tolvane::testing::in_child_process([&] {
        // With 64 descriptors for 1500 levels, a walk that keeps one open per level would run out.
        // Lowering the hard limit cannot be undone without privilege, which is why this happens in
        // the child.
        const struct rlimit few {64, 64};
        if (::setrlimit(RLIMIT_NOFILE, &few) != 0) return std::string("could not lower the limit");
        return outcome(delete_file(top));
    });
    EXPECT_EQ(result, "ok");
    EXPECT_FALSE(present(top));
}

TEST(DeleteFile, Errors) {
    ScratchDir d;
    d.open_to_everyone();
    const std::string locked = d.dir("locked");
    d.file("locked/sub/x.md");
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    // The third row creates f.md while its path is being built, and braced initialisers run in
    // order, so the row with the trailing slash meets an existing file. A path cut at the NUL
    // would delete f.md, which the check after the loop would notice.
    const struct {
        std::string path, outcome;
    } cases[] = {
        {d / "missing", "NOT_FOUND: 路径不存在: " + d / "missing"},
        {"", "NOT_FOUND: 路径不存在: "},
        {d.file("f.md") + std::string("\0", 1), "NOT_FOUND: 路径不存在: " + d / "f.md" + std::string("\0", 1)},
        {d / "f.md/", "NOT_FOUND: 路径不存在: " + d / "f.md/"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(delete_file(c.path)), c.outcome);
    EXPECT_TRUE(present(d / "f.md"));
    EXPECT_EQ(without_privileges([&] { return outcome(delete_file(locked)); }),
              "IO_ERROR: Permission denied (os error 13)");
}

// ---- move_file ------------------------------------------------------------------------------

std::string read_text(const std::string& path) {
    // A file that cannot be opened reads as an empty string, so comparing with non-empty text also
    // proves that the file exists.
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs `check` in a child process where renameat2 fails with EINVAL, as on a file system
// without the no-replace rename (FUSE without rename2, for example).
std::string without_rename2(const std::function<std::string()>& check) {
    return tolvane::testing::in_child_process([&] {
        // The program loads the syscall number and compares it with renameat2. A match skips 0
        // instructions and returns EINVAL; anything else skips 1 and is allowed. The two jump
        // counts depend on the order of the lines, so inserting an instruction means recounting
        // them.
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EINVAL & SECCOMP_RET_DATA)),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
        // The no-new-privileges flag must be set first, since the kernel otherwise refuses a
        // filter from an unprivileged process. An installed filter cannot be removed, hence the
        // child.
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
            return std::string("could not install the filter");
        }
        return check();
    });
}

TEST(RenameAndMove, WithoutTheNoReplaceRenameStillNeverReplace) {
    ScratchDir d;
    d.file("docs/a.md", "a");
    d.file("docs/taken.md", "taken");
    d.file("docs/folder/inner.md", "inner");
    // The empty directory is the hard case: a plain rename of one directory onto another empty one
    // succeeds and replaces it, so the refusal has to come from a check made beforehand.
    d.dir("docs/taken-dir");
    d.dir("dest");
    d.file("dest/folder/x.md", "other");
    // The calls build on each other: a.md becomes b.md, fails to take the name taken.md, and is
    // then moved to dest. The folder goes the same way under the name "renamed", so it does not
    // clash with dest/folder.
    const std::string result = without_rename2([&] {
        std::string out = outcome(rename_file(d / "docs/a.md", "b.md"));
        out += "|" + outcome(rename_file(d / "docs/b.md", "taken.md"));
        out += "|" + outcome(rename_file(d / "docs/folder", "renamed"));
        out += "|" + outcome(rename_file(d / "docs/renamed", "taken-dir"));
        out += "|" + outcome(move_file(d / "docs/b.md", d / "dest"));
        out += "|" + outcome(move_file(d / "docs/renamed", d / "dest"));
        return out;
    });
    EXPECT_EQ(result, "ok: " + d / "docs/b.md" + "|ALREADY_EXISTS: 文件或目录已存在: taken.md|ok: " + d / "docs/renamed" +
                          "|ALREADY_EXISTS: 文件或目录已存在: taken-dir|ok: " + d / "dest/b.md" + "|ok: " +
                          d / "dest/renamed");
    // Contents are compared, not just names, because a silent replacement would leave the name in
    // place with other text behind it.
    EXPECT_EQ(read_text(d / "docs/taken.md"), "taken");
    EXPECT_EQ(read_text(d / "dest/b.md"), "a");
    EXPECT_EQ(read_text(d / "dest/renamed/inner.md"), "inner");
    EXPECT_FALSE(present(d / "docs/a.md"));
    EXPECT_FALSE(present(d / "docs/b.md"));
}

TEST(MoveFile, MovesIntoTheDestination) {
    ScratchDir d;
    d.file("a.md", "text");
    d.file("folder/inner.md");
    d.dir("dest");
    EXPECT_EQ(outcome(move_file(d / "a.md", d / "dest")), "ok: " + d / "dest/a.md");
    // Trailing slashes on the source and the destination are both absorbed: the last component is
    // still "folder", and the joined path has a single separator.
    EXPECT_EQ(outcome(move_file(d / "folder/", d / "dest/")), "ok: " + d / "dest/folder");
    EXPECT_TRUE(present(d / "dest/folder/inner.md"));
    EXPECT_FALSE(present(d / "a.md"));
}

TEST(MoveFile, Refusals) {
    ScratchDir d;
    const std::string file = d.file("a.md");
    const std::string other = d.file("other.md");
    const std::string dest = d.dir("dest");
    d.file("dest/a.md");
    const std::string dest2 = d.dir("dest2");
    fs::create_symlink(d / "nowhere", dest2 + "/a.md");
    // The two rows with "/" as source show the order of checks: a bad destination is reported
    // before a source without a file name. Moving a file into the directory it is already in
    // clashes with itself. The clash message gives the full target path, whereas rename gives only
    // the new name.
    const struct {
        std::string source, dest_dir, outcome;
    } cases[] = {
        {d / "missing", dest, "NOT_FOUND: 路径不存在: " + d / "missing"},
        {file, d / "missing", "INVALID_INPUT: 目标目录不存在"},
        {file, other, "INVALID_INPUT: 目标目录不存在"},
        {"/", other, "INVALID_INPUT: 目标目录不存在"},
        {"/", dest, "INVALID_INPUT: 无法确定文件名"},
        {d / "dest/..", dest, "INVALID_INPUT: 无法确定文件名"},
        {file, dest, "ALREADY_EXISTS: 文件或目录已存在: " + dest + "/a.md"},
        {file, d.path(), "ALREADY_EXISTS: 文件或目录已存在: " + file},
        {file, dest2, "ALREADY_EXISTS: 文件或目录已存在: " + dest2 + "/a.md"},  // a dangling link
        {file, dest + std::string("\0", 1), "INVALID_INPUT: 目标目录不存在"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(move_file(c.source, c.dest_dir)), c.outcome);
    EXPECT_TRUE(present(file));
    EXPECT_TRUE(fs::is_symlink(dest2 + "/a.md"));
}

TEST(MoveFile, AcrossFileSystemsFailsAndCopiesNothing) {
    ScratchDir d;
    const std::string file = d.file("a.md");
    struct stat here, shm;
    // The test means something only if /dev/shm is a different device from the scratch directory;
    // otherwise the move would simply succeed.
    if (::stat(d.path().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev) {
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/dev/shm/tolvane-move-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string elsewhere = pattern;
    // EXDEV is passed on as it is, with no fallback to copy and delete. The checks from here on
    // are EXPECTs, so the cleanup below runs even when one fails; ScratchDir does not cover this
    // directory.
    EXPECT_EQ(outcome(move_file(file, elsewhere)), "IO_ERROR: Invalid cross-device link (os error 18)");
    EXPECT_TRUE(present(file));
    EXPECT_FALSE(present(elsewhere + "/a.md"));
    fs::remove_all(elsewhere);
}

// ---- create_directory and get_parent_dir ----------------------------------------------------

TEST(CreateDirectory, CreatesOneDirectory) {
    ScratchDir d;
    EXPECT_EQ(outcome(create_directory(d.path(), "new")), "ok: " + d / "new");
    EXPECT_EQ(outcome(create_directory(d.path() + "/", "中文")), "ok: " + d / "中文");
    EXPECT_TRUE(fs::is_directory(d / "new"));
    EXPECT_TRUE(fs::is_directory(d / "中文"));
    WorkingDirectory here(d.path());
    // An empty parent means the working directory, and the reply is the bare name with no
    // separator in front.
    EXPECT_EQ(outcome(create_directory("", "bare")), "ok: bare");
    EXPECT_TRUE(fs::is_directory(d / "bare"));
}

TEST(CreateDirectory, Refusals) {
    ScratchDir d;
    d.dir("dir");
    d.file("file.md");
    fs::create_symlink(d / "nowhere", d / "dangling");
    // A dangling link gets the system's own EEXIST here, while rename and move report
    // ALREADY_EXISTS for one. A missing parent is an error and is not created on the way. A NUL in
    // the parent has its own message, separate from the invalid-name refusal for a NUL in the
    // name.
    const struct {
        std::string parent, name, outcome;
    } cases[] = {
        {d.path(), "dir", "ALREADY_EXISTS: 文件或目录已存在: dir"},
        {d.path(), "file.md", "ALREADY_EXISTS: 文件或目录已存在: file.md"},
        {d.path(), "", "ALREADY_EXISTS: 文件或目录已存在: "},
        {d.path(), "..", "ALREADY_EXISTS: 文件或目录已存在: .."},
        {d.path(), "dangling", "IO_ERROR: File exists (os error 17)"},
        {d / "missing", "x", "IO_ERROR: No such file or directory (os error 2)"},
        {d / "file.md", "x", "IO_ERROR: Not a directory (os error 20)"},
        {d.path(), "a/b", "INVALID_INPUT: 无效的名称: 必须是单个文件或目录名"},
        {d.path(), "../escaped", "INVALID_INPUT: 无效的名称: 必须是单个文件或目录名"},
        {d.path(), std::string("x\0y", 3), "INVALID_INPUT: 无效的名称: 必须是单个文件或目录名"},
        {d.path() + std::string("\0", 1), "x", "IO_ERROR: path contains a NUL character"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(create_directory(c.parent, c.name)), c.outcome) << c.name;
    EXPECT_FALSE(present(d / "missing"));
    // "x\0y" cut at its NUL would have created this directory.
    EXPECT_FALSE(present(d / "x"));
    // "../escaped" would have landed beside the scratch directory, so that is where to look.
    EXPECT_FALSE(present(fs::path(d.path()).parent_path() / "escaped"));
}

TEST(CreateDirectory, SystemRefusal) {
    ScratchDir d;
    d.open_to_everyone();
    const std::string locked = d.dir("locked");
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    EXPECT_EQ(without_privileges([&] { return outcome(create_directory(locked, "x")); }),
              "IO_ERROR: Permission denied (os error 13)");
}

TEST(GetParentDir, FollowsThePathRulesOnly) {
    // The answer comes from the text alone: "/nowhere" need not exist and ".." is not collapsed. A
    // trailing slash is ignored, so "/docs/" gives "/". An empty parent, as for "a.md", differs
    // from no parent at all, as for "/" and "".
    const struct {
        std::string path;
        std::optional<std::string> parent;
    } cases[] = {
        {"/docs/a.md", "/docs"}, {"/docs/", "/"}, {"/", std::nullopt}, {"", std::nullopt},
        {"a.md", ""},            {"/docs/../a.md", "/docs/.."},          {"/nowhere/x", "/nowhere"},
    };
    for (const auto& c : cases) EXPECT_EQ(get_parent_dir(c.path), c.parent) << c.path;
}

}  // namespace
