// Baselines for a document's save and open: the bytes of SOURCE written to TARGET with a plain
// write and fsync, or SOURCE read whole into memory, ROUNDS times; prints the median in ms.
// Usage: plain_file write SOURCE TARGET ROUNDS | plain_file read SOURCE ROUNDS
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "read_whole.h"

namespace {

bool write_synced(const char* path, const std::vector<char>& bytes) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
           ::fsync(fd) == 0 && ::close(fd) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const bool writing = mode == "write" && argc == 5;
    if (!writing && !(mode == "read" && argc == 4)) return 2;
    const int rounds = std::atoi(argv[argc - 1]);
    std::vector<char> bytes;
    if (writing && !read_whole(argv[2], bytes)) return 1;
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!(writing ? write_synced(argv[3], bytes) : read_whole(argv[2], bytes))) return 1;
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("%.3f\n", times[times.size() / 2]);
}
