#pragma once
// Path rules of the file commands: "/" is the only separator, a run of separators counts as
// one, a "." component counts as nothing except at the start of a relative path, and a
// trailing separator counts as nothing. Only the two tests at the end touch the file system.
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>

namespace tolvane::paths {

// The path without its last component and the separators and "." components then left at
// its end; none for the empty path and for "/". A bare relative name has "" as its parent.
std::optional<std::string_view> parent(std::string_view path);

// The last component when it is a name; none when it is "..", or when there is none.
std::optional<std::string_view> file_name(std::string_view path);

// The text after the name's last dot, when that dot is not the name's first character.
std::optional<std::string_view> extension(std::string_view name);

// `part` after `base`: an absolute part replaces the base; otherwise one "/" goes between
// them unless the base is empty or already ends in "/".
std::string join(std::string_view base, std::string_view part);

// The bytes as UTF-8 text, each maximal invalid sequence replaced by U+FFFD.
std::string to_text(std::string_view bytes);

bool holds_nul(std::string_view path);

// The path's attributes, following links; none when they cannot be read, whatever the cause
// (a missing entry, a dangling link, a NUL inside the path, a refused search).
std::optional<struct stat> attributes(const std::string& path);
bool exists(const std::string& path);
bool is_directory(const std::string& path);

}  // namespace tolvane::paths
