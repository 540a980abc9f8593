// Baseline: writes N bytes to a file with plain stdio, R times, and prints the median in ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const std::size_t size = std::strtoull(argv[2], nullptr, 10);
    const int rounds = std::atoi(argv[3]);
    std::vector<char> bytes(size, 'A');
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        FILE* file = std::fopen(argv[1], "wb");
        if (!file || std::fwrite(bytes.data(), 1, size, file) != size || std::fclose(file) != 0) return 1;
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("%.3f\n", times[times.size() / 2]);
}
