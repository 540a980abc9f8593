#include "shell/memory_file.h"

#include <cerrno>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/os_error.h"

namespace tolvane::shell {

MemoryFile::~MemoryFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::variant<std::shared_ptr<MemoryFile>, std::string> memory_file_of(std::span<const std::uint8_t> bytes) {
    auto file = std::make_shared<MemoryFile>(::memfd_create("tolvane-text", MFD_CLOEXEC));
    if (file->fd() < 0) return "failed to hold the text in memory: " + platform::os_error_text(errno);
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t n = ::write(file->fd(), bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return "failed to hold the text in memory: " + platform::os_error_text(n < 0 ? errno : ENOSPC);
        written += static_cast<std::size_t>(n);
    }
    return file;
}

}  // namespace tolvane::shell
