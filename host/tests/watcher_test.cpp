/*
 * Runs the directory watcher against real files in a scratch directory and compares the events
 * that reach a fake application. A change is noticed in the background and posted as a task; it
 * shows up in app->events once the test pumps those tasks, which lets a test hold an event back
 * between the two stages. watch_directory and unwatch_directory act on one watch shared by the
 * whole process, so a new call replaces the previous watch and the fixture ends the last one after
 * each test. Errors are compared as full texts.
 */
#include "commands/watcher.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "command_test_support.h"

namespace fs = std::filesystem;
using namespace tolvane;
using namespace tolvane::commands;
using tolvane::testing::FakeApp;
using tolvane::testing::outcome;
using tolvane::testing::ScratchDir;
using tolvane::testing::WorkingDirectory;
using tolvane::testing::without_privileges;

namespace {

// Creates an empty file and writes nothing, so a new name yields a creation event without a
// modification. The exact event lists below depend on that.
void touch(const std::string& path) {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ::close(fd);
}

// The file must already exist, since O_CREAT is not given. The text goes out in a single write,
// which keeps it to one modification.
void append(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
}

class Watcher : public ::testing::Test {
protected:
    // Runs before the members are destroyed, so the watch ends while app and the scratch directory
    // still exist, and the next test starts with nothing watched.
    void TearDown() override { unwatch_directory(); }

    // The events delivered so far, one "kind path" line each.
    std::vector<std::string> changes() const {
        std::vector<std::string> lines;
        for (const auto& event : app->events) {
            // The shape of each event is checked on every call: the fixed name, two payload
            // members and exactly one path.
            EXPECT_EQ(event.name, "fs-change");
            EXPECT_EQ(event.payload.size(), 2u);
            EXPECT_EQ(event.payload["paths"].size(), 1u);
            lines.push_back(event.payload["kind"].get<std::string>() + " " +
                            event.payload["paths"][0].get<std::string>());
        }
        return lines;
    }

    bool delivered(const std::string& line) const {
        const auto lines = changes();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // Runs the main thread's tasks until `line` has been delivered.
    void wait_for(const std::string& line) {
        // A line delivered earlier satisfies this at once, so tests wait for a kind and path they
        // have not seen yet. A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(app->pump_until([&] { return delivered(line); })) << "no event: " << line;
    }

    std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
    ScratchDir d;
};

// Each change is waited for before the next is made, which fixes the order. A rename inside the
// directory gives two events, From with the old name and then To with the new one, so waiting for
// To covers both.
TEST_F(Watcher, CreateModifyRenameDelete) {
    const std::string w = d.dir("w");
    ASSERT_EQ(outcome(watch_directory(w, app)), "ok");
    touch(w + "/new.txt");
    wait_for("Create(Any) " + w + "/new.txt");
    append(w + "/new.txt", "x");
    wait_for("Modify(Any) " + w + "/new.txt");
    fs::rename(w + "/new.txt", w + "/b.txt");
    wait_for("Modify(Name(To)) " + w + "/b.txt");
    fs::remove(w + "/b.txt");
    wait_for("Remove(Any) " + w + "/b.txt");
    EXPECT_EQ(changes(), (std::vector<std::string>{
                             "Create(Any) " + w + "/new.txt",
                             "Modify(Any) " + w + "/new.txt",
                             "Modify(Name(From)) " + w + "/new.txt",
                             "Modify(Name(To)) " + w + "/b.txt",
                             "Remove(Any) " + w + "/b.txt",
                         }));
}

// The two files exist before the watch starts, so their creation is not reported. A move that
// crosses the edge of the directory has only one visible half: arriving counts as Create and
// leaving as Remove, not as a rename pair.
TEST_F(Watcher, DirectoriesAttributesAndMovesAcrossTheBoundary) {
    const std::string w = d.dir("w");
    const std::string outside = d.file("outside.md");
    const std::string leaving = d.file("w/leaving.md");
    ASSERT_EQ(outcome(watch_directory(w, app)), "ok");
    fs::create_directory(w + "/sub");
    wait_for("Create(Any) " + w + "/sub");
    ASSERT_EQ(::chmod(leaving.c_str(), 0600), 0);
    wait_for("Modify(Any) " + w + "/leaving.md");
    fs::rename(outside, w + "/arrived.md");
    wait_for("Create(Any) " + w + "/arrived.md");
    fs::rename(leaving, d / "left.md");
    wait_for("Remove(Any) " + w + "/leaving.md");
    fs::remove(w + "/sub");
    wait_for("Remove(Any) " + w + "/sub");
    // One event for each of the five steps, so none of them may report a second one.
    EXPECT_EQ(changes().size(), 5u);
}

TEST_F(Watcher, OnlyTheDirectorysOwnEntries) {
    const std::string w = d.dir("w");
    d.dir("w/sub");
    ASSERT_EQ(outcome(watch_directory(w, app)), "ok");
    touch(w + "/sub/deep.md");
    append(w + "/sub/deep.md", "x");
    // The marker is made after the changes in the subdirectory. Once its event is here, any event
    // from deep.md would have come before it.
    touch(w + "/marker");
    wait_for("Create(Any) " + w + "/marker");
    for (const auto& line : changes()) EXPECT_EQ(line.find(w + "/sub/"), std::string::npos) << line;
}

TEST_F(Watcher, RelativeDirectoryGivesAbsolutePaths) {
    d.dir("w");
    WorkingDirectory here(d.path());
    ASSERT_EQ(outcome(watch_directory("w", app)), "ok");
    touch("w/x.md");
    // The expected path is built from what the system reports as the current directory, which
    // still matches if the scratch path leads through a symbolic link.
    const std::string cwd = fs::current_path().string();
    wait_for("Create(Any) " + cwd + "/w/x.md");
}

// The byte 0xFF can't stand in UTF-8, so it arrives as the replacement character EF BF BD. The
// trailing slash on the watched path must not double the separator in the event.
TEST_F(Watcher, NamesThatAreNotUtf8) {
    const std::string w = d.dir("w");
    ASSERT_EQ(outcome(watch_directory(w + "/", app)), "ok");
    touch(w + "/bad\xFF.md");
    wait_for("Create(Any) " + w + "/bad\xEF\xBF\xBD.md");
}

TEST_F(Watcher, UnusableDirectoryStopsThePreviousWatch) {
    const std::string a = d.dir("a");
    const std::string b = d.dir("b");
    const std::string file = d.file("file.md");
    const std::string missing = d / "missing";
    // A plain file, a missing path, an empty path and a path with a NUL inside. The NUL needs its
    // explicit length; without it the last path would equal a, which is a valid directory.
    for (const std::string& bad : {file, missing, std::string(), a + std::string("\0", 1)}) {
        ASSERT_EQ(outcome(watch_directory(a, app)), "ok");
        EXPECT_EQ(outcome(watch_directory(bad, app)), "INVALID_INPUT: 无效的目录路径");
        touch(a + "/after-" + std::to_string(bad.size()));
    }
    ASSERT_EQ(outcome(watch_directory(b, app)), "ok");
    touch(b + "/marker");
    wait_for("Create(Any) " + b + "/marker");
    // Nothing from a may be listed, which shows that each refused call had still ended the watch
    // on a.
    EXPECT_EQ(changes(), std::vector<std::string>{"Create(Any) " + b + "/marker"});
}

TEST_F(Watcher, NothingOfAReleasedWatcherArrivesAfterTheCommandReturned) {
    const std::string a = d.dir("a");
    const std::string b = d.dir("b");
    // The released watcher's event is already waiting for the main thread.
    ASSERT_EQ(outcome(watch_directory(a, app)), "ok");
    touch(a + "/before-unwatch");
    // Waits until the event is queued but does not run it, so the release below happens with a
    // task still pending.
    ASSERT_TRUE(app->wait_for_posted(1));
    unwatch_directory();
    app->pump_posted();
    // The same with a new watch of the same directory, and of another one.
    ASSERT_EQ(outcome(watch_directory(a, app)), "ok");
    touch(a + "/before-rewatch");
    ASSERT_TRUE(app->wait_for_posted(1));
    // The directory is the same, so the path alone can't tell the old watch's pending event from
    // one of the new watch.
    ASSERT_EQ(outcome(watch_directory(a, app)), "ok");
    touch(a + "/after-rewatch");
    wait_for("Create(Any) " + a + "/after-rewatch");
    touch(a + "/before-switch");
    ASSERT_TRUE(app->wait_for_posted(1));
    ASSERT_EQ(outcome(watch_directory(b, app)), "ok");
    touch(b + "/marker");
    wait_for("Create(Any) " + b + "/marker");
    // Five files were made, but the three whose events were still queued at a release must be
    // missing.
    EXPECT_EQ(changes(), (std::vector<std::string>{"Create(Any) " + a + "/after-rewatch",
                                                   "Create(Any) " + b + "/marker"}));
}

TEST_F(Watcher, UnwatchWithNothingWatched) {
    unwatch_directory();
    unwatch_directory();
    SUCCEED();
}

// The directory exists, so it passes the path check and fails only when the watch is set up, with
// a different message. Privileges are dropped because root ignores the mode, and the scratch
// directory is opened so that the unprivileged user can reach the closed one.
TEST_F(Watcher, DirectoryThatCannotBeWatched) {
    d.open_to_everyone();
    const std::string closed = d.dir("closed");
    ASSERT_EQ(::chmod(closed.c_str(), 0), 0);
    EXPECT_EQ(without_privileges([&] { return outcome(watch_directory(closed, app)); }),
              "INVALID_INPUT: 监听失败: Permission denied (os error 13) about [\"" + closed + "\"]");
}

// Collects what is written to standard error while it lives.
class StderrCapture {
public:
    StderrCapture() {
        // Pushes out text buffered earlier, so that it goes to the real standard error and not
        // into the pipe.
        std::fflush(stderr);
        if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe failed");
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(pipe_[1], STDERR_FILENO);
    }
    ~StderrCapture() {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        ::close(pipe_[0]);
        ::close(pipe_[1]);
    }
    // Reads until a whole line has come; the text so far if none comes within the guard time.
    std::string first_line() {
        std::string text;
        while (text.find('\n') == std::string::npos) {
            pollfd fd{pipe_[0], POLLIN, 0};
            // The ten seconds apply to each wait, not to the whole call. Anything that arrives in
            // the same read after the newline is returned as well.
            if (::poll(&fd, 1, 10000) <= 0) break;
            char buffer[256];
            const ssize_t n = ::read(pipe_[0], buffer, sizeof buffer);
            if (n > 0) text.append(buffer, n);
        }
        return text;
    }

private:
    int pipe_[2];
    int saved_;
};

TEST_F(Watcher, RemovedDirectoryIsReportedOnStandardError) {
    const std::string w = d.dir("w");
    // Starts before the watch, so the message can't slip past it. No task is pumped in this test,
    // so the report has to come without the main thread's help.
    StderrCapture captured;
    ASSERT_EQ(outcome(watch_directory(w, app)), "ok");
    fs::remove(w);
    EXPECT_EQ(captured.first_line(), "Watch error: the watched directory is gone about [\"" + w + "\"]\n");
}

}  // namespace
