#pragma once
// A file in memory that carries a long text between the host and the page's process.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace tolvane::shell {

class MemoryFile {
public:
    explicit MemoryFile(int fd) : fd_(fd) {}
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    int fd() const { return fd_; }

    // Adds the bytes at the end; the error text when they could not all be written.
    std::optional<std::string> append(std::span<const std::uint8_t> bytes);
    // Fixes its size and bytes for good, so that a process that maps it can rely on them.
    std::optional<std::string> seal();

private:
    int fd_;
};

// A new, empty memory file, or the error text when it could not be made.
std::variant<std::shared_ptr<MemoryFile>, std::string> new_memory_file();
// The bytes in a new memory file, or the error text when it could not be made.
std::variant<std::shared_ptr<MemoryFile>, std::string> memory_file_of(std::span<const std::uint8_t> bytes);

}  // namespace tolvane::shell
