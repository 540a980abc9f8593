#pragma once
// The workbench's native commands: the theme file and the system locale.
#include <optional>
#include <string>

#include "shell/call.h"

namespace tolvane::commands {

// Writes {"theme":…} to ".tolvane-md-theme.json" in the profile folder. Nothing on success,
// else the error text for the page.
std::optional<std::string> save_theme(shell::AppHandle& app, const std::string& theme);

// The user's locale name: the registry's `LocaleName`, else LANG, LC_ALL, LC_MESSAGES, else "en-US".
std::string get_system_locale();

}  // namespace tolvane::commands
