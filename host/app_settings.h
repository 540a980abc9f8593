#pragma once
#include "shell/settings.h"

namespace tolvane {

// Identity, the window "main" and the permission set granted to the page.
shell::AppContext make_app_context(const shell::AssetTable& assets);

}  // namespace tolvane
