// Reads a whole file into `bytes`, sized from its length: the plain read the benchmarks compare with.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <vector>

inline bool read_whole(const char* path, std::vector<char>& bytes) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        if (fd >= 0) ::close(fd);
        return false;
    }
    bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (n <= 0) break;
        filled += static_cast<std::size_t>(n);
    }
    return ::close(fd) == 0 && filled == bytes.size();
}
