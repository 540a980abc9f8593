#include "platform/atomic_write.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "environment_fixture.h"

namespace fs = std::filesystem;
using tolvane::platform::write_file_replacing;

namespace {

class AtomicWriteTest : public ::testing::Test {
protected:
    static int write_text(const fs::path& path, const std::string& text) {
        return write_file_replacing(path.string(), reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    }
    static std::string read_text(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
        return names;
    }
    static mode_t mode_of(const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(stat(path.c_str(), &info), 0);
        return info.st_mode & 07777;
    }

    tolvane::testing::ScratchFolder scratch;
    const fs::path& dir = scratch.path();
};

TEST_F(AtomicWriteTest, NewFileGetsDefaultModeLessUmask) {
    const mode_t mask = umask(0027);
    const int result = write_text(dir / "new.md", "hello");
    umask(mask);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(read_text(dir / "new.md"), "hello");
    EXPECT_EQ(mode_of(dir / "new.md"), 0640u);
    EXPECT_EQ(entries(), std::set<std::string>{"new.md"});
}

TEST_F(AtomicWriteTest, ReplacesContentAndKeepsPermissionBits) {
    put(dir / "doc.md", "a much longer old content than the new one");
    fs::permissions(dir / "doc.md", fs::perms(0604));
    ASSERT_EQ(write_text(dir / "doc.md", "short"), 0);
    EXPECT_EQ(read_text(dir / "doc.md"), "short");
    EXPECT_EQ(mode_of(dir / "doc.md"), 0604u);
    EXPECT_EQ(entries(), std::set<std::string>{"doc.md"});
}

TEST_F(AtomicWriteTest, ReplacedFileKeepsItsOwnerWhenAllowed) {
    if (geteuid() != 0) GTEST_SKIP() << "only a privileged process can give a file away";
    put(dir / "doc.md", "old");
    ASSERT_EQ(chown((dir / "doc.md").c_str(), 65534, 65534), 0);
    ASSERT_EQ(write_text(dir / "doc.md", "new"), 0);
    struct stat info {};
    ASSERT_EQ(stat((dir / "doc.md").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
}

TEST_F(AtomicWriteTest, EmptyContentEmptiesTheFile) {
    put(dir / "doc.md", "old");
    ASSERT_EQ(write_file_replacing((dir / "doc.md").string(), nullptr, 0), 0);
    EXPECT_EQ(fs::file_size(dir / "doc.md"), 0u);
}

TEST_F(AtomicWriteTest, DirectoryTargetIsRefusedAndLeftAlone) {
    fs::create_directory(dir / "sub");
    put(dir / "sub" / "inner", "x");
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
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 4;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int result = write_text(dir / "doc.md", "new content that is too large");
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(result, EFBIG);
    EXPECT_EQ(read_text(dir / "doc.md"), "old content");
    EXPECT_EQ(entries(), std::set<std::string>{"doc.md"});
}

TEST_F(AtomicWriteTest, SymbolicLinkIsWrittenThroughAndKept) {
    fs::create_directory(dir / "real");
    put(dir / "real" / "doc.md", "old");
    fs::permissions(dir / "real" / "doc.md", fs::perms(0600));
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
    fs::create_symlink(dir / "target.md", dir / "link");
    ASSERT_EQ(write_text(dir / "link", "made"), 0);
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(read_text(dir / "target.md"), "made");
}

TEST_F(AtomicWriteTest, LinkLoopReportsEloop) {
    fs::create_symlink("b", dir / "a");
    fs::create_symlink("a", dir / "b");
    EXPECT_EQ(write_text(dir / "a", "x"), ELOOP);
    EXPECT_EQ(entries(), (std::set<std::string>{"a", "b"}));
}

}  // namespace
