/*
 * Holds text in an anonymous memory file, so it can be handed on as a descriptor. Bytes are
 * appended first and sealed last, since a sealed file takes no more. Failures come back as error
 * text, and a MemoryFile closes its descriptor when destroyed.
 */
#include "shell/memory_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/os_error.h"

namespace tolvane::shell {

namespace {

std::string failure(int code) { return "failed to hold the text in memory: " + platform::os_error_text(code); }

}  // namespace

MemoryFile::~MemoryFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> MemoryFile::append(std::span<const std::uint8_t> bytes) {
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        // A write that takes nothing counts as a full disk; repeating it could loop forever.
        if (n <= 0) return failure(n < 0 ? errno : ENOSPC);
        written += static_cast<std::size_t>(n);
    }
    return std::nullopt;
}

std::optional<std::string> MemoryFile::seal() {
    // F_SEAL_SEAL comes along so that no further seals can be added.
    if (::fcntl(fd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) return failure(errno);
    return std::nullopt;
}

std::variant<std::shared_ptr<MemoryFile>, std::string> new_memory_file() {
    auto file = std::make_shared<MemoryFile>(::memfd_create("tolvane-text", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    // The object then holds -1, which its destructor does not close.
    if (file->fd() < 0) return failure(errno);
    return file;
}

std::variant<std::shared_ptr<MemoryFile>, std::string> memory_file_of(std::span<const std::uint8_t> bytes) {
    auto made = new_memory_file();
    if (auto* file = std::get_if<std::shared_ptr<MemoryFile>>(&made)) {
        if (auto failed = (*file)->append(bytes)) return *failed;
        if (auto failed = (*file)->seal()) return *failed;
    }
    return made;
}

}  // namespace tolvane::shell
