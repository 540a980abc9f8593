#pragma once
// File work away from the window's thread. Jobs that share a key (a file's path) run one at a
// time in the order they were submitted; jobs with no key in common run side by side.
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::shell {

class FileWork {
public:
    explicit FileWork(unsigned threads = 4);
    ~FileWork();  // finishes every job already submitted
    FileWork(const FileWork&) = delete;
    FileWork& operator=(const FileWork&) = delete;

    void submit(std::vector<std::string> keys, std::function<void()> job);

private:
    struct Job {
        std::vector<std::string> keys;
        std::function<void()> run;
        bool running = false;
    };
    void work();
    std::list<Job>::iterator next_ready();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::list<Job> jobs_;  // in submission order, running ones included
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace tolvane::shell
