#pragma once
// The records that carry the outcome of the file and watch commands to the page, and their
// JSON forms.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolvane {

struct AppError {
    std::string code;
    std::string message;

    static AppError invalid_input(std::string message);
    // A failed file operation: the system's text with its error number, or the file
    // layer's own text for an error raised before the system was called.
    static AppError from_io_error(std::error_code error);
    static AppError not_found(std::string_view argument);
    static AppError already_exists(std::string_view name_or_path);

    bool operator==(const AppError&) const = default;
};

struct FileEntry {
    std::string name;
    std::string path;
    bool is_dir = false;
    std::string ext;
    std::uint64_t size = 0;
    std::uint64_t modified = 0;

    bool operator==(const FileEntry&) const = default;
};

// A command's value or its one error.
template <typename T>
using Result = std::variant<T, AppError>;
// Empty on success.
using Status = std::optional<AppError>;

// The file layer's refusal of a path that would reach the system cut short at a NUL.
std::error_code nul_in_path_error();

void to_json(nlohmann::ordered_json& json, const AppError& error);
void to_json(nlohmann::ordered_json& json, const FileEntry& entry);

// Compact JSON text. Strings that are not valid UTF-8 get U+FFFD instead of an exception.
std::string compact_json(const nlohmann::ordered_json& json);

}  // namespace tolvane
