#include "commands/watcher.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "commands/paths.h"
#include "platform/os_error.h"

namespace tolvane::commands {
namespace {

constexpr std::uint32_t kWatchMask =
    IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_EXCL_UNLINK;
// The kernel queues the two halves of a rename one after the other; a reader can fall between.
constexpr int kRenamePairWaitMillis = 50;
constexpr size_t kReportBufferSize = 16384;

// Generation of the watcher in the slot, 0 when the slot is empty. Events carry the generation
// of their watcher and are dropped on the main thread when it is no longer the current one.
std::atomic<std::uint64_t> current_generation{0};
std::atomic<std::uint64_t> last_generation{0};

// A notifier error: its text, then the paths it is about.
std::string notifier_error(std::string text, const std::string& path) {
    std::string quoted;
    for (const char c : path) {
        if (c == '\\' || c == '"') quoted.push_back('\\');
        quoted.push_back(c);
    }
    return text + " about [\"" + quoted + "\"]";
}

// What a watcher shares with its thread, which may outlive the watcher's release.
struct WatchState {
    int inotify = -1;
    int stop = -1;
    std::string dir;  // absolute
    std::shared_ptr<shell::AppHandle> app;
    std::uint64_t generation = 0;

    ~WatchState() {
        if (inotify >= 0) ::close(inotify);
        if (stop >= 0) ::close(stop);
    }
};

struct Change {
    const char* kind;
    std::vector<std::string> paths;
};
struct WatchFailure {
    std::string text;
};
using WatchOutcome = std::variant<Change, WatchFailure>;

// One report of the watcher's thread: a change goes to the page on the main thread, where it
// is dropped if its watcher has been released meanwhile; an error goes to standard error.
void on_watch_event(const WatchState& state, WatchOutcome outcome) {
    if (auto* failure = std::get_if<WatchFailure>(&outcome)) {
        const std::string line = "Watch error: " + failure->text + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        return;
    }
    auto& change = std::get<Change>(outcome);
    nlohmann::json payload = {{"kind", change.kind}, {"paths", std::move(change.paths)}};
    state.app->post_to_main([app = state.app, generation = state.generation, payload = std::move(payload)] {
        if (current_generation.load() == generation) app->emit("fs-change", payload);
    });
}

void on_change(const WatchState& state, const char* kind, std::string_view name) {
    on_watch_event(state, Change{kind, {paths::to_text(paths::join(state.dir, name))}});
}

void on_failure(const WatchState& state, std::string text) {
    on_watch_event(state, WatchFailure{notifier_error(std::move(text), state.dir)});
}

// Turns the kernel's reports into the five kinds of change, pairing the halves of a rename
// inside the directory. A half without its partner is a move out (removal) or in (creation).
class ChangeReader {
public:
    explicit ChangeReader(const WatchState& state) : state_(state) {}

    bool awaits_rename_partner() const { return moved_from_.has_value(); }

    void flush() {
        if (moved_from_) on_change(state_, "Remove(Any)", moved_from_->name);
        moved_from_.reset();
    }

    void feed(const inotify_event& event) {
        if (moved_from_ && !((event.mask & IN_MOVED_TO) && event.cookie == moved_from_->cookie)) flush();
        if (event.len == 0) return;  // about the directory itself, not one of its entries
        const std::string_view name(event.name, ::strnlen(event.name, event.len));
        if (event.mask & IN_MOVED_FROM) {
            moved_from_ = MovedFrom{event.cookie, std::string(name)};
        } else if (event.mask & IN_MOVED_TO) {
            if (moved_from_) {
                on_change(state_, "Modify(Name(From))", moved_from_->name);
                on_change(state_, "Modify(Name(To))", name);
                moved_from_.reset();
            } else {
                on_change(state_, "Create(Any)", name);
            }
        } else if (event.mask & IN_CREATE) {
            on_change(state_, "Create(Any)", name);
        } else if (event.mask & IN_DELETE) {
            on_change(state_, "Remove(Any)", name);
        } else if (event.mask & (IN_MODIFY | IN_ATTRIB)) {
            on_change(state_, "Modify(Any)", name);
        }
    }

private:
    struct MovedFrom {
        std::uint32_t cookie;
        std::string name;
    };
    const WatchState& state_;
    std::optional<MovedFrom> moved_from_;
};

void run_watch(std::shared_ptr<WatchState> state) {
    ChangeReader reader(*state);
    alignas(inotify_event) char buffer[kReportBufferSize];
    for (;;) {
        pollfd fds[2] = {{state->stop, POLLIN, 0}, {state->inotify, POLLIN, 0}};
        const int ready = ::poll(fds, 2, reader.awaits_rename_partner() ? kRenamePairWaitMillis : -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return on_failure(*state, platform::os_error_text(errno));
        if (fds[0].revents != 0) return;
        if (ready == 0) {
            reader.flush();
            continue;
        }
        const ssize_t length = ::read(state->inotify, buffer, sizeof buffer);
        if (length < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (length <= 0) {
            return on_failure(*state, platform::os_error_text(length < 0 ? errno : EIO));
        }
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                reader.flush();
                on_failure(*state, "too many changes at once, some were not reported");
            } else if (event->mask & IN_IGNORED) {
                reader.flush();
                return on_failure(*state, "the watched directory is gone");
            } else {
                reader.feed(*event);
            }
        }
    }
}

// A watch of one directory by its own thread. Releasing it tells the thread to end and does
// not wait for it.
class DirWatcher {
public:
    explicit DirWatcher(std::shared_ptr<WatchState> state) : state_(std::move(state)) {}

    ~DirWatcher() {
        if (!started_) return;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(state_->stop, &one, sizeof one);
    }

    DirWatcher(const DirWatcher&) = delete;
    DirWatcher& operator=(const DirWatcher&) = delete;

    std::uint64_t generation() const { return state_->generation; }

    // Starts watching; the notifier's error text on failure.
    std::optional<std::string> watch(std::string absolute_dir) {
        state_->dir = std::move(absolute_dir);
        if (paths::holds_nul(state_->dir)) return notifier_error(nul_in_path_error().message(), state_->dir);
        if (::inotify_add_watch(state_->inotify, state_->dir.c_str(), kWatchMask) < 0) {
            return notifier_error(platform::os_error_text(errno), state_->dir);
        }
        try {
            std::thread(run_watch, state_).detach();
        } catch (const std::system_error& error) {
            return platform::os_error_text(error.code().value());
        }
        started_ = true;
        return std::nullopt;
    }

private:
    std::shared_ptr<WatchState> state_;
    bool started_ = false;
};

// A new watcher whose changes go to `app`, or the notifier's error text.
std::variant<std::unique_ptr<DirWatcher>, std::string> create_dir_watcher(std::shared_ptr<shell::AppHandle> app) {
    auto state = std::make_shared<WatchState>();
    state->app = std::move(app);
    state->generation = ++last_generation;
    state->inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (state->inotify < 0) return platform::os_error_text(errno);
    state->stop = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (state->stop < 0) return platform::os_error_text(errno);
    return std::make_unique<DirWatcher>(std::move(state));
}

struct WatchSlot {
    std::mutex lock;
    std::unique_ptr<DirWatcher> watcher;
};

// The process's one watcher. Never destroyed, so that a command during exit still finds it.
WatchSlot& WATCHER = *new WatchSlot;

// Puts `watcher` (or nothing) in the slot and gives back what the slot held, to be released
// outside the lock.
std::unique_ptr<DirWatcher> replace_watcher(std::unique_ptr<DirWatcher> watcher) {
    std::lock_guard guard(WATCHER.lock);
    current_generation = watcher ? watcher->generation() : 0;
    std::swap(WATCHER.watcher, watcher);
    return watcher;
}

std::optional<std::string> absolute(const std::string& path) {
    if (path.starts_with('/')) return path;
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    if (!cwd) return std::nullopt;
    return paths::join(cwd.get(), path);
}

}  // namespace

Status watch_directory(const std::string& dir_path, std::shared_ptr<shell::AppHandle> app) {
    unwatch_directory();
    if (!paths::is_directory(dir_path)) return AppError::invalid_input("无效的目录路径");
    auto created = create_dir_watcher(std::move(app));
    if (auto* error = std::get_if<std::string>(&created)) {
        return AppError::invalid_input("创建监听器失败: " + *error);
    }
    auto watcher = std::move(std::get<std::unique_ptr<DirWatcher>>(created));
    const std::optional<std::string> absolute_dir = absolute(dir_path);
    if (!absolute_dir) return AppError::invalid_input("监听失败: " + platform::os_error_text(errno));
    if (auto error = watcher->watch(*absolute_dir)) return AppError::invalid_input("监听失败: " + *error);
    replace_watcher(std::move(watcher));
    return std::nullopt;
}

void unwatch_directory() {
    replace_watcher(nullptr);
}

}  // namespace tolvane::commands
