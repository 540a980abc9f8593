/*
 * Checks file saves that replace a file's content, both from memory and from a descriptor, against
 * real files in a scratch folder. Each test gets its own fixture and so its own folder, and
 * usually ends by listing that folder, which would show a temporary left behind. The umask, signal
 * handlers and resource limits belong to the whole process, so a test that changes them puts them
 * back before it checks results. Several tests rely on Linux features such as /proc, memfd_create
 * and extended attributes.
 */
#include "platform/atomic_write.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>
#include <sys/xattr.h>

#include "command_test_support.h"
#include "environment_fixture.h"

namespace fs = std::filesystem;
using tolvane::platform::write_file_replacing;

namespace {

class AtomicWriteTest : public ::testing::Test {
protected:
    // Returns what the save returns: 0 on success, otherwise an errno value.
    static int write_text(const fs::path& path, const std::string& text) {
        return write_file_replacing(path.string(), reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    }
    static std::string read_text(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    // Names only, without descending into subfolders; names that start with a dot are included, so
    // hidden temporaries show up.
    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
        return names;
    }
    static mode_t mode_of(const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(stat(path.c_str(), &info), 0);
        // Drops the file type and keeps the permission, set-id and sticky bits.
        return info.st_mode & 07777;
    }

    tolvane::testing::ScratchFolder scratch;
    // Refers into `scratch`, so it has to be declared after it: members are initialised in order
    // of declaration.
    const fs::path& dir = scratch.path();
};

TEST_F(AtomicWriteTest, NewFileGetsDefaultModeLessUmask) {
    const mode_t mask = umask(0027);
    const int result = write_text(dir / "new.md", "hello");
    // Restored before the first ASSERT, which would leave the test early and keep the changed mask
    // for later tests. The expected mode is 0666 without the bits of 0027, which is 0640.
    umask(mask);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(read_text(dir / "new.md"), "hello");
    EXPECT_EQ(mode_of(dir / "new.md"), 0640u);
    EXPECT_EQ(entries(), std::set<std::string>{"new.md"});
}

TEST_F(AtomicWriteTest, ReplacesContentAndKeepsPermissionBits) {
    put(dir / "doc.md", "a much longer old content than the new one");
    // An unusual mode, readable by others but not by the group, so that a file made with default
    // permissions would hardly pass for it.
    fs::permissions(dir / "doc.md", fs::perms(0604));
    ASSERT_EQ(write_text(dir / "doc.md", "short"), 0);
    EXPECT_EQ(read_text(dir / "doc.md"), "short");
    EXPECT_EQ(mode_of(dir / "doc.md"), 0604u);
    EXPECT_EQ(entries(), std::set<std::string>{"doc.md"});
}

TEST_F(AtomicWriteTest, ReplacedFileKeepsItsOwnerWhenAllowed) {
    if (geteuid() != 0) GTEST_SKIP() << "only a privileged process can give a file away";
    put(dir / "doc.md", "old");
    // Gives the file to an owner other than root, since a replacement made by this process would
    // otherwise belong to root and the loss would show.
    ASSERT_EQ(chown((dir / "doc.md").c_str(), 65534, 65534), 0);
    ASSERT_EQ(write_text(dir / "doc.md", "new"), 0);
    struct stat info {};
    ASSERT_EQ(stat((dir / "doc.md").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
}

TEST_F(AtomicWriteTest, EmptyContentEmptiesTheFile) {
    put(dir / "doc.md", "old");
    // A null pointer is allowed when the size is 0.
    ASSERT_EQ(write_file_replacing((dir / "doc.md").string(), nullptr, 0), 0);
    EXPECT_EQ(fs::file_size(dir / "doc.md"), 0u);
}

TEST_F(AtomicWriteTest, DirectoryTargetIsRefusedAndLeftAlone) {
    fs::create_directory(dir / "sub");
    put(dir / "sub" / "inner", "x");
    // The target holds a file, so the check below also shows that the folder was not emptied or
    // replaced.
    EXPECT_EQ(write_text(dir / "sub", "data"), EISDIR);
    EXPECT_EQ(read_text(dir / "sub" / "inner"), "x");
    EXPECT_EQ(entries(), std::set<std::string>{"sub"});
}

TEST_F(AtomicWriteTest, MissingDirectoryReportsEnoent) {
    EXPECT_EQ(write_text(dir / "absent" / "doc.md", "data"), ENOENT);
    EXPECT_TRUE(entries().empty());
}

TEST_F(AtomicWriteTest, FailedWriteLeavesOldFileWholeAndNoTemporary) {
    put(dir / "doc.md", "old content");
    // A file-size limit makes the write itself fail part-way.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which by default ends the process; once it is ignored,
    // write fails with EFBIG instead.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered, so an unprivileged process can raise it again. Four of the
    // 29 bytes fit, so the failure comes after some data could be written.
    small.rlim_cur = 4;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int result = write_text(dir / "doc.md", "new content that is too large");
    // Put back before the checks, as the limit would also hit other files this process writes,
    // such as a test report.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(result, EFBIG);
    EXPECT_EQ(read_text(dir / "doc.md"), "old content");
    EXPECT_EQ(entries(), std::set<std::string>{"doc.md"});
}

TEST_F(AtomicWriteTest, FromAFileTakesItsFirstBytesFromItsStartAndRefusesOneThatEndsEarly) {
    put(dir / "doc.md", "old content");
    const int fd = ::memfd_create("source", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    // "new text" is 8 bytes and the character after it 3, so the 11 bytes saved first end exactly
    // behind that character. The long tail makes the source 200011 bytes.
    const std::string text = "new text\xe4\xb8\xad" + std::string(200000, 'x');
    // A save that read from the current offset would find nothing, so the ones below must start
    // from the beginning by themselves, the second time as well.
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));  // its offset is at the end
    ASSERT_EQ(tolvane::platform::write_file_replacing_from((dir / "doc.md").string(), fd, 11), 0);
    EXPECT_EQ(read_text(dir / "doc.md"), text.substr(0, 11));
    ASSERT_EQ(tolvane::platform::write_file_replacing_from((dir / "doc.md").string(), fd, text.size()), 0);
    EXPECT_EQ(read_text(dir / "doc.md"), text);
    // Asks for one byte more than the source has. The save must fail and leave the text of the
    // save before it in place.
    EXPECT_EQ(tolvane::platform::write_file_replacing_from((dir / "doc.md").string(), fd, text.size() + 1), EIO);
    EXPECT_EQ(read_text(dir / "doc.md"), text);
    EXPECT_EQ(entries(), std::set<std::string>{"doc.md"});
    ::close(fd);
}

TEST_F(AtomicWriteTest, SymbolicLinkIsWrittenThroughAndKept) {
    fs::create_directory(dir / "real");
    put(dir / "real" / "doc.md", "old");
    fs::permissions(dir / "real" / "doc.md", fs::perms(0600));
    // The target is relative to the folder of the link, and link2 leads to the file through link1,
    // so the save has to follow a chain. Replacing link2 itself would turn it into a regular file.
    fs::create_symlink("real/doc.md", dir / "link1");
    fs::create_symlink("link1", dir / "link2");

    ASSERT_EQ(write_text(dir / "link2", "new"), 0);
    EXPECT_TRUE(fs::is_symlink(dir / "link2"));
    EXPECT_TRUE(fs::is_symlink(dir / "link1"));
    EXPECT_EQ(read_text(dir / "real" / "doc.md"), "new");
    EXPECT_EQ(mode_of(dir / "real" / "doc.md"), 0600u);
    EXPECT_EQ(entries(), (std::set<std::string>{"link1", "link2", "real"}));
    EXPECT_EQ(fs::directory_iterator(dir / "real")->path().filename(), "doc.md");
}

TEST_F(AtomicWriteTest, DanglingLinkCreatesItsTarget) {
    // The target does not exist yet; the save must create it there and leave the link a link.
    fs::create_symlink(dir / "target.md", dir / "link");
    ASSERT_EQ(write_text(dir / "link", "made"), 0);
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(read_text(dir / "target.md"), "made");
}

TEST_F(AtomicWriteTest, LinkLoopReportsEloop) {
    // The links point at each other, so following them never reaches a file.
    fs::create_symlink("b", dir / "a");
    fs::create_symlink("a", dir / "b");
    EXPECT_EQ(write_text(dir / "a", "x"), ELOOP);
    EXPECT_EQ(entries(), (std::set<std::string>{"a", "b"}));
}

// The id of a process that has ended and been reaped.
pid_t ended_process() {
    const pid_t child = fork();
    // _exit leaves at once, without running the exit handlers or flushing the buffers that the
    // child copied from the test program.
    if (child == 0) _exit(0);
    // Until it is reaped, an ended child remains as a zombie and its id still counts as in use.
    waitpid(child, nullptr, 0);
    return child;
}

// Whether the process holds a file of `dir` open, named or not: its save is under way.
bool writes_into(pid_t pid, const fs::path& dir) {
    std::error_code error;
    // With the error code, a process whose descriptors cannot be listed gives an empty loop and so
    // the answer false.
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const std::string target = fs::read_symlink(fd.path(), error).string();
        // The slash after the folder's name keeps a sibling whose name merely starts the same from
        // matching. A file without a name still matches, as /proc shows its path with " (deleted)"
        // behind it.
        if (!error && target.rfind(dir.string() + "/", 0) == 0) return true;
    }
    return false;
}

TEST_F(AtomicWriteTest, SaveKilledWhileWritingLeavesNoTemporaryAfterTheNextSave) {
    put(dir / "doc.md", "old");
    const pid_t child = fork();
    if (child == 0) {
        // 300 MiB keeps the save busy long enough for the parent to catch it in the middle.
        std::vector<std::uint8_t> big(300u * 1024 * 1024, 'x');
        write_file_replacing((dir / "doc.md").string(), big.data(), big.size());
        _exit(0);
    }
    bool under_way = false;
    // Polls about once a millisecond and gives up after 20000 tries, so a save that is never seen
    // cannot hang the test.
    for (int tries = 0; !under_way && tries < 20000; ++tries) {
        under_way = writes_into(child, dir);
        if (!under_way) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // SIGKILL cannot be caught, so the child gets no chance to tidy up. It is killed and reaped
    // before the ASSERT, which would otherwise leave it running.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(under_way) << "the save was not caught while it wrote";
    EXPECT_EQ(read_text(dir / "doc.md"), "old");

    ASSERT_EQ(write_text(dir / "doc.md", "next"), 0);
    EXPECT_EQ(read_text(dir / "doc.md"), "next");
    // Whatever the killed save left under a name must be gone by now.
    EXPECT_EQ(entries(), std::set<std::string>{"doc.md"});
}

TEST_F(AtomicWriteTest, TemporariesOfEndedProcessesAreRemovedByTheNextSave) {
    // Both names carry a process id after "tmp-": one of a process that has ended, one of this
    // running test. They belong to other.md, while the save below is of doc.md, so the clean-up
    // must not depend on the saved file's name.
    const std::string dead = ".other.md.tmp-" + std::to_string(ended_process()) + "-3";
    const std::string live = ".other.md.tmp-" + std::to_string(getpid()) + "-900";
    for (const std::string& name : {dead, live, std::string(".notes.tmp-abc"), std::string("plain.tmp-1-2")}) put(dir / name, "left");
    ASSERT_EQ(write_text(dir / "doc.md", "text"), 0);
    // Only the ended process's file goes. The live one may still be in use, ".notes.tmp-abc" has
    // no process id, and "plain.tmp-1-2" lacks the leading dot.
    EXPECT_EQ(entries(), (std::set<std::string>{"doc.md", live, ".notes.tmp-abc", "plain.tmp-1-2"}));
}

TEST_F(AtomicWriteTest, ExtendedAttributesAreCarriedOver) {
    put(dir / "doc.md", "old");
    const std::string value = "kept value";
    if (setxattr((dir / "doc.md").c_str(), "user.tolvane.note", value.data(), value.size(), 0) != 0)
        GTEST_SKIP() << "this file system keeps no user attributes";
    ASSERT_EQ(write_text(dir / "doc.md", "new"), 0);
    char got[64] = {};
    const ssize_t length = getxattr((dir / "doc.md").c_str(), "user.tolvane.note", got, sizeof got);
    ASSERT_GE(length, 0);
    // The value comes back without a terminating zero, so its length has to be given.
    EXPECT_EQ(std::string(got, static_cast<std::size_t>(length)), value);
    EXPECT_EQ(read_text(dir / "doc.md"), "new");
}

TEST_F(AtomicWriteTest, EveryHardLinkSeesTheNewText) {
    put(dir / "doc.md", "a longer old text");
    fs::create_hard_link(dir / "doc.md", dir / "other.md");
    struct stat before {};
    ASSERT_EQ(stat((dir / "doc.md").c_str(), &before), 0);
    // Renaming a new file over doc.md would leave other.md with the old text, so the save has to
    // write into the existing file. The new text is shorter, so the old tail must be cut off too.
    ASSERT_EQ(write_text(dir / "doc.md", "new"), 0);
    EXPECT_EQ(read_text(dir / "doc.md"), "new");
    EXPECT_EQ(read_text(dir / "other.md"), "new");
    struct stat after {};
    ASSERT_EQ(stat((dir / "doc.md").c_str(), &after), 0);
    // The same inode with two links shows that neither name was split off.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(entries(), (std::set<std::string>{"doc.md", "other.md"}));
}

TEST_F(AtomicWriteTest, FolderWithoutNewEntriesStillSavesAWritableFile) {
    // Lets another user pass through the scratch folder to reach "locked".
    fs::permissions(dir, fs::perms(0755));
    fs::create_directory(dir / "locked");
    put(dir / "locked" / "doc.md", "a longer old text");
    put(dir / "locked" / "fixed.md", "fixed");
    fs::permissions(dir / "locked" / "doc.md", fs::perms(0666));
    fs::permissions(dir / "locked" / "fixed.md", fs::perms(0444));
    // Set last, because no entries can be added to the folder after this. A temporary file cannot
    // be created beside doc.md either, so the save has to write into the file itself.
    fs::permissions(dir / "locked", fs::perms(0555));
    // As "nobody" when the tests run as root, for whom the folder's mode would not count.
    const std::string outcome = tolvane::testing::without_privileges([&] {
        // Both results travel back as one string: 0 for the file anyone may write, EACCES for the
        // read-only one.
        return std::to_string(write_text(dir / "locked" / "doc.md", "new")) + " " +
               std::to_string(write_text(dir / "locked" / "fixed.md", "changed"));
    });
    // Makes the folder writable again so that its entries can be removed.
    fs::permissions(dir / "locked", fs::perms(0755));
    EXPECT_EQ(outcome, "0 " + std::to_string(EACCES));
    EXPECT_EQ(read_text(dir / "locked" / "doc.md"), "new");
    EXPECT_EQ(read_text(dir / "locked" / "fixed.md"), "fixed");
}

// A text whose every 4-byte stretch differs from the others, so a piece put in the wrong place shows.
std::string numbered_text(std::size_t size) {
    std::string text;
    text.reserve(size + 16);
    // Appends a counter as 4 raw bytes until the size is reached, which may overshoot by up to 3
    // bytes; resize cuts those off. For a size of 10, three numbers make 12 bytes and 2 are
    // dropped.
    for (std::uint32_t n = 0; text.size() < size; ++n) text.append(reinterpret_cast<const char*>(&n), sizeof n);
    text.resize(size);
    return text;
}

TEST_F(AtomicWriteTest, TextsOfSeveralMegabytesArriveWholeAndInOrder) {
    // 16 MiB and 12345 bytes, so the text does not end on a round block boundary and a lost or
    // repeated last piece would show.
    const std::string text = numbered_text((std::size_t{8} << 20) * 2 + 12345);
    const int fd = ::memfd_create("source", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // The same text goes through both sources and both ways of saving. `linked` gives the target a
    // second hard link, which calls for writing in place, as EveryHardLinkSeesTheNewText checks.
    const struct {
        const char* how;
        std::function<int(const fs::path&)> save;
        bool linked;
    } cases[] = {
        {"from memory", [&](const fs::path& path) { return write_text(path, text); }, false},
        {"from a file", [&](const fs::path& path) { return tolvane::platform::write_file_replacing_from(path.string(), fd, text.size()); }, false},
        {"in place, from memory", [&](const fs::path& path) { return write_text(path, text); }, true},
        {"in place, from a file", [&](const fs::path& path) { return tolvane::platform::write_file_replacing_from(path.string(), fd, text.size()); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        // Both names go before each case; a leftover other.md would not be replaced by
        // create_hard_link, which fails on an existing name.
        fs::remove_all(dir / "doc.md");
        fs::remove_all(dir / "other.md");
        put(dir / "doc.md", std::string(30u << 20, 'o'));  // longer than the new text
        if (c.linked) fs::create_hard_link(dir / "doc.md", dir / "other.md");
        ASSERT_EQ(c.save(dir / "doc.md"), 0);
        // Compared inside EXPECT_TRUE, so that a failure does not print megabytes of text.
        EXPECT_TRUE(read_text(dir / "doc.md") == text);
        if (c.linked) {
            EXPECT_TRUE(read_text(dir / "other.md") == text);
        }
    }
    ::close(fd);
}

// How many files of `dir` this process holds open that no longer have a name.
int unlinked_files_held(const fs::path& dir) {
    int count = 0;
    std::error_code error;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd", error)) {
        const std::string target = fs::read_symlink(fd.path(), error).string();
        // Linux adds " (deleted)" to the path of an open file whose last name is gone, which tells
        // a held old file from one that is merely open.
        if (!error && target.rfind(dir.string() + "/", 0) == 0 && target.ends_with(" (deleted)")) ++count;
    }
    return count;
}

TEST_F(AtomicWriteTest, ReplacedFileIsHeldUntilReleasedOrUntilTheNextSave) {
    using tolvane::platform::release_replaced_files;
    put(dir / "doc.md", "old");
    ASSERT_EQ(write_text(dir / "doc.md", "new"), 0);
    EXPECT_EQ(read_text(dir / "doc.md"), "new");
    // The old doc.md has lost its name to the new one but is still open in this process, so its
    // storage is not freed until it is released.
    EXPECT_EQ(unlinked_files_held(dir), 1);
    release_replaced_files();
    EXPECT_EQ(unlinked_files_held(dir), 0);

    // Each save lets go of the file the one before it replaced.
    ASSERT_EQ(write_text(dir / "doc.md", "newer"), 0);
    ASSERT_EQ(write_text(dir / "doc.md", "newest"), 0);
    // Two saves in a row leave one file held, not two.
    EXPECT_EQ(unlinked_files_held(dir), 1);
    release_replaced_files();

    // A new file replaces nothing; a refused save holds nothing.
    ASSERT_EQ(write_text(dir / "fresh.md", "x"), 0);
    fs::create_directory(dir / "folder");
    EXPECT_EQ(write_text(dir / "folder", "x"), EISDIR);
    // Everything was released above, so a count other than 0 would come from one of these two
    // saves.
    EXPECT_EQ(unlinked_files_held(dir), 0);
    EXPECT_EQ(entries(), (std::set<std::string>{"doc.md", "folder", "fresh.md"}));
}

TEST_F(AtomicWriteTest, ReplacedFileIsHeldOnlyByTheThreadThatSaved) {
    put(dir / "doc.md", "old");
    // The join matters: the count below is only meaningful once the thread has ended and its
    // thread-local objects are destroyed.
    std::thread([&] { EXPECT_EQ(write_text(dir / "doc.md", "new"), 0); }).join();
    EXPECT_EQ(unlinked_files_held(dir), 0);  // let go when that thread ended
    EXPECT_EQ(read_text(dir / "doc.md"), "new");
}

}  // namespace
