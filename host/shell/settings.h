/*
 * Gathers an application's identity, its window's settings, its permissions and its assets into
 * the AppContext that Builder::build takes.
 */
#pragma once
// The fixed settings that the shell builds the application from.
#include <string>

#include "shell/assets.h"
#include "shell/permissions.h"

namespace tolvane::shell {

struct AppIdentity {
    std::string product_name;
    std::string version;
    std::string identifier;
};

struct WindowSettings {
    std::string label;
    std::string start_page;
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool visible = false;
    bool resizable = true;
    bool decorations = true;
    bool file_drop = true;
};

struct AppContext {
    AppIdentity identity;
    WindowSettings window;
    PermissionSet permissions;
    // Not owned: copies of the context share the table, which must outlive their use of it.
    const AssetTable* assets = nullptr;
};

}  // namespace tolvane::shell
