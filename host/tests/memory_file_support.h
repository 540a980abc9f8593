#pragma once
// What a memory file holds, read from its start whatever its offset.
#include <unistd.h>

#include <string>

#include "shell/memory_file.h"

namespace tolvane::shell {

inline std::string file_text(const MemoryFile& file) {
    std::string text;
    char piece[65536];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(file.fd(), piece, sizeof piece, at);
        if (n <= 0) return text;
        text.append(piece, static_cast<std::size_t>(n));
        at += n;
    }
}

}  // namespace tolvane::shell
