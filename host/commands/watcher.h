#pragma once
// Watching the entries of one directory and telling the page of their changes as "fs-change".
#include <memory>
#include <string>

#include "commands/records.h"
#include "shell/call.h"

namespace tolvane::commands {

// Stops the current watch, then watches `dir_path`'s own entries (not those of its
// subdirectories). Events reach the page on the main thread through `app`.
Status watch_directory(const std::string& dir_path, std::shared_ptr<shell::AppHandle> app);

// Stops the current watch, if any. No event of it reaches the page after this returns on the
// main thread.
void unwatch_directory();

}  // namespace tolvane::commands
