#pragma once
// The file-system facility's operations on plain paths. Errors are texts for the page.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/memory_file.h"

namespace tolvane::shell {

struct FacilityError {
    std::string message;
};

template <class T>
using FacilityResult = std::variant<T, FacilityError>;

// The most a read takes into memory: a larger file is refused with its size named.
constexpr std::uint64_t kReadLimit = 256ull * 1024 * 1024;

// Reads a regular file whole. Opening never waits (a FIFO has no writer to wait for), and
// anything that is not a regular file, or is larger than `limit`, is refused.
FacilityResult<std::vector<std::uint8_t>> read_file_bytes(const std::string& path, std::uint64_t limit = kReadLimit);
// A file's text in a sealed memory file, its leading byte-order mark left out, and whether the
// bytes were valid UTF-8 (when they were not, the memory file holds them as they are).
struct TextInMemory {
    std::shared_ptr<MemoryFile> file;
    bool valid = false;
};
// Reads a regular file, as read_file_bytes does, straight into a memory file, checking UTF-8 on the way.
FacilityResult<TextInMemory> read_text_to_memory_file(const std::string& path, std::uint64_t limit = kReadLimit);
// Writes beside the target and renames over it: the old file stays whole on failure.
FacilityResult<std::monostate> write_file_bytes(const std::string& path, const std::uint8_t* data, std::size_t size);
// The same with the first `size` bytes of the open file `fd`, copied without being read into memory.
FacilityResult<std::monostate> write_file_from(const std::string& path, int fd, std::size_t size);
// Entries with their directory, file and symbolic-link flags, in the system's order.
FacilityResult<nlohmann::json> read_dir(const std::string& path);
FacilityResult<std::monostate> remove_path(const std::string& path);
FacilityResult<std::monostate> rename_path(const std::string& from, const std::string& to);

}  // namespace tolvane::shell
