#pragma once
// A file in memory that carries a long text between the host and the page's process.
#include <cstdint>
#include <memory>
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

private:
    int fd_;
};

// The bytes in a new memory file, or the error text when it could not be made.
std::variant<std::shared_ptr<MemoryFile>, std::string> memory_file_of(std::span<const std::uint8_t> bytes);

}  // namespace tolvane::shell
