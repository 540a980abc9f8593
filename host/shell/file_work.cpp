/*
 * Runs submitted jobs on a fixed set of threads and keeps those that share a key in order.
 * submit() appends to one list under the mutex and wakes a worker, which takes the first job
 * nothing earlier blocks. The job runs with the mutex released but stays in the list, so it goes
 * on blocking its keys until it is erased.
 */
#include "shell/file_work.h"

#include <algorithm>

namespace tolvane::shell {

FileWork::FileWork(unsigned threads) {
    for (unsigned i = 0; i < std::max(threads, 1u); ++i) threads_.emplace_back([this] { work(); });
}

FileWork::~FileWork() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void FileWork::submit(std::vector<std::string> keys, std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back({std::move(keys), std::move(job)});
    }
    changed_.notify_one();
}

// The first waiting job that no earlier job (waiting or running) shares a key with.
std::list<FileWork::Job>::iterator FileWork::next_ready() {
    for (auto job = jobs_.begin(); job != jobs_.end(); ++job) {
        if (job->running) continue;
        const bool blocked = std::any_of(jobs_.begin(), job, [&](const Job& earlier) {
            return std::any_of(earlier.keys.begin(), earlier.keys.end(), [&](const std::string& key) {
                return std::find(job->keys.begin(), job->keys.end(), key) != job->keys.end();
            });
        });
        if (!blocked) return job;
    }
    return jobs_.end();
}

void FileWork::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        auto job = next_ready();
        if (job == jobs_.end()) {
            if (stopping_ && jobs_.empty()) return;
            changed_.wait(lock);
            continue;
        }
        // List iterators survive other insertions and erasures, so `job` is still good after the
        // unlock.
        job->running = true;
        std::function<void()> run = std::move(job->run);
        lock.unlock();
        run();
        // Destroys the job's captures before the mutex is taken again, as their destructors may do
        // work of their own.
        run = nullptr;
        lock.lock();
        jobs_.erase(job);
        // A finished job may free several waiting ones.
        changed_.notify_all();
    }
}

}  // namespace tolvane::shell
