#pragma once
// What the tests of the file and watch commands share: a scratch directory, an application
// handle whose main thread is the test's own, and running a check without root's privileges.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "commands/records.h"
#include "shell/call.h"

namespace tolvane {

inline void PrintTo(const AppError& error, std::ostream* out) {
    *out << error.code << ": " << error.message;
}

}  // namespace tolvane

namespace tolvane::testing {

// A command's outcome as one line: "ok", "ok: value", or "CODE: message".
inline std::string outcome(const Status& status) {
    return status ? status->code + ": " + status->message : "ok";
}
inline std::string outcome(const Result<std::string>& result) {
    if (const auto* error = std::get_if<AppError>(&result)) return error->code + ": " + error->message;
    return "ok: " + std::get<std::string>(result);
}

// A fresh directory under the system's temporary folder, removed with everything in it.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tolvane-files-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        // Restore search and write rights that a test took away, so that everything can go.
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
            if (it->is_directory(ignored) && !it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0755);
        }
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    // Lets a test that runs as another user into the scratch directory.
    void open_to_everyone() const { ::chmod(path_.c_str(), 0777); }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    std::string file(const std::string& name, const std::string& content = "") const {
        const std::string full = *this / name;
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        std::ofstream(full, std::ios::binary) << content;
        return full;
    }
    std::string dir(const std::string& name) const {
        const std::string full = *this / name;
        std::filesystem::create_directories(full);
        return full;
    }

private:
    std::string path_;
};

// Runs the test from `dir` and goes back where it was.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string& dir) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~WorkingDirectory() { std::filesystem::current_path(previous_); }

private:
    std::filesystem::path previous_;
};

// The application as commands see it; the test's thread plays the main thread and runs the
// posted tasks when it pumps.
class FakeApp : public shell::AppHandle {
public:
    struct Event {
        std::string name;
        nlohmann::json payload;
    };

    void emit(const std::string& event, const nlohmann::json& payload) override {
        events.push_back({event, payload});
    }

    void post_to_main(std::function<void()> task) override {
        {
            std::lock_guard guard(lock_);
            tasks_.push_back(std::move(task));
        }
        posted_.notify_all();
    }

    // Runs posted tasks until `done` holds; false when it still does not after `guard`.
    bool pump_until(const std::function<bool()>& done,
                    std::chrono::milliseconds guard = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + guard;
        while (!done()) {
            std::function<void()> task;
            {
                std::unique_lock hold(lock_);
                if (!posted_.wait_until(hold, deadline, [&] { return !tasks_.empty(); })) return done();
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
        return true;
    }

    // Waits, without running anything, until `count` tasks are waiting.
    bool wait_for_posted(size_t count, std::chrono::milliseconds guard = std::chrono::seconds(10)) {
        std::unique_lock hold(lock_);
        return posted_.wait_for(hold, guard, [&] { return tasks_.size() >= count; });
    }

    // Runs the tasks posted so far.
    void pump_posted() {
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard guard(lock_);
            tasks.swap(tasks_);
        }
        for (auto& task : tasks) task();
    }

    std::vector<Event> events;

private:
    std::mutex lock_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> tasks_;
};

// Runs `check` in a child process and gives back its text.
inline std::string in_child_process(const std::function<std::string()>& check) {
    int channel[2];
    if (::pipe(channel) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        const std::string outcome = check();
        [[maybe_unused]] const auto written = ::write(channel[1], outcome.data(), outcome.size());
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string outcome;
    char buffer[512];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) outcome.append(buffer, n);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status)) return "the child process did not end normally";
    return outcome;
}

// Runs `check` where file permissions apply: as the user "nobody" when the tests run as root.
inline std::string without_privileges(const std::function<std::string()>& check) {
    if (::geteuid() != 0) return check();
    return in_child_process([&] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
            return std::string("could not drop privileges");
        }
        return check();
    });
}

}  // namespace tolvane::testing
