#pragma once
// The file and directory commands: list, rename, delete, move, parent, create.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/records.h"

namespace tolvane::commands {

Result<std::vector<FileEntry>> list_directory(const std::string& dir_path);
Result<std::string> rename_file(const std::string& old_path, const std::string& new_name);
Status delete_file(const std::string& file_path);
Result<std::string> move_file(const std::string& source, const std::string& dest_dir);
std::optional<std::string> get_parent_dir(const std::string& path);
Result<std::string> create_directory(const std::string& parent_path, const std::string& dir_name);

// The Unicode default full lower-case mapping, the same whatever the process locale.
std::string lower_case(std::string_view text);

}  // namespace tolvane::commands
