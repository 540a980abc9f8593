#pragma once
// The file-system facility's operations on plain paths. Errors are texts for the page.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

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
// Writes beside the target and renames over it: the old file stays whole on failure.
FacilityResult<std::monostate> write_file_bytes(const std::string& path, const std::uint8_t* data, std::size_t size);
// Entries with their directory, file and symbolic-link flags, in the system's order.
FacilityResult<nlohmann::json> read_dir(const std::string& path);
FacilityResult<std::monostate> remove_path(const std::string& path);
FacilityResult<std::monostate> rename_path(const std::string& from, const std::string& to);

}  // namespace tolvane::shell
