#pragma once
// Timestamps of the steps a long text takes between the page and a file, for the bridge
// benchmark. Written only when TOLVANE_STAGE_TRACE names a file: one line per step,
// "<step> <microseconds since the epoch>", appended by every process that takes part.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace tolvane::platform {

inline int stage_trace_file() {
    static const int fd = [] {
        const char* path = std::getenv("TOLVANE_STAGE_TRACE");
        return path && *path ? ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
    }();
    return fd;
}

inline void trace_stage(const char* step) {
    const int fd = stage_trace_file();
    if (fd < 0) return;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    char line[128];
    const int length = std::snprintf(line, sizeof line, "%s %lld\n", step,
                                     static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000);
    if (length > 0) (void)!::write(fd, line, static_cast<std::size_t>(length));
}

}  // namespace tolvane::platform
