// Baseline: writes N bytes to a file R times and prints the median in ms: with plain stdio,
// or with "safe" as a fourth argument the way the program does it (temporary file beside
// the target, fsync, rename over it).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) return 2;
    const bool safe = argc == 5 && std::string(argv[4]) == "safe";
    const std::size_t size = std::strtoull(argv[2], nullptr, 10);
    const int rounds = std::atoi(argv[3]);
    std::vector<char> bytes(size, 'A');
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (safe) {
            const std::string temporary = std::string(argv[1]) + ".tmp";
            const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || ::write(fd, bytes.data(), size) != static_cast<ssize_t>(size) || ::fsync(fd) != 0 ||
                ::close(fd) != 0 || ::rename(temporary.c_str(), argv[1]) != 0) {
                return 1;
            }
        } else {
            FILE* file = std::fopen(argv[1], "wb");
            if (!file || std::fwrite(bytes.data(), 1, size, file) != size || std::fclose(file) != 0) return 1;
        }
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("%.3f\n", times[times.size() / 2]);
}
