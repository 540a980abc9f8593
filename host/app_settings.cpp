#include "app_settings.h"

namespace tolvane {

namespace {

shell::PermissionSet page_permissions() {
    using shell::Scope;
    shell::PermissionSet set;
    set.granted = {
        // File system: every operation on any path.
        {"plugin:fs|create", Scope::AnyPath},
        {"plugin:fs|open", Scope::AnyPath},
        {"plugin:fs|read", Scope::AnyPath},
        {"plugin:fs|read_file", Scope::AnyPath},
        {"plugin:fs|read_dir", Scope::AnyPath},
        {"plugin:fs|read_text_file", Scope::AnyPath},
        {"plugin:fs|remove", Scope::AnyPath},
        {"plugin:fs|rename", Scope::AnyPath},
        {"plugin:fs|write", Scope::AnyPath},
        {"plugin:fs|write_file", Scope::AnyPath},
        {"plugin:fs|write_text_file", Scope::AnyPath},
        // Dialogs.
        {"plugin:dialog|open", Scope::None},
        {"plugin:dialog|save", Scope::None},
        {"plugin:dialog|message", Scope::None},
        {"plugin:dialog|confirm", Scope::None},
        // Link opener, within its addresses.
        {"plugin:opener|open_url", Scope::OpenerUrls},
        {"plugin:opener|reveal_item_in_dir", Scope::None},
        // Bytes of an http or https address the page's own fetch may not read (pictures of a document).
        {"plugin:http|fetch_bytes", Scope::None},
        // Read-only application queries.
        {"plugin:app|name", Scope::None},
        {"plugin:app|version", Scope::None},
        {"plugin:app|identifier", Scope::None},
        // Events.
        {"plugin:event|listen", Scope::None},
        {"plugin:event|unlisten", Scope::None},
        {"plugin:event|emit", Scope::None},
        // Path computations.
        {"plugin:path|basename", Scope::None},
        {"plugin:path|dirname", Scope::None},
        {"plugin:path|extname", Scope::None},
        {"plugin:path|join", Scope::None},
        {"plugin:path|normalize", Scope::None},
        {"plugin:path|resolve", Scope::None},
        // Window queries and the maximize toggle; nothing else that changes the window.
        {"plugin:window|title", Scope::None},
        {"plugin:window|inner_size", Scope::None},
        {"plugin:window|outer_size", Scope::None},
        {"plugin:window|is_fullscreen", Scope::None},
        {"plugin:window|is_maximized", Scope::None},
        {"plugin:window|is_visible", Scope::None},
        {"plugin:window|toggle_maximize", Scope::None},
        // The page's answer to a close request it asked the user about.
        {"plugin:window|close", Scope::None},
    };
    set.url_patterns = {"mailto:*", "tel:*", "http://*", "https://*"};
    return set;
}

}  // namespace

shell::AppContext make_app_context(const shell::AssetTable& assets) {
    shell::AppContext context;
    context.identity = {"TolvaneMD", "0.9.0", "com.tolvane.scrivlano.app"};
    context.window.label = "main";
    context.window.start_page = "index.html";
    context.window.title = "TolvaneMD";
    context.window.width = 1200;
    context.window.height = 800;
    context.window.min_width = 800;
    context.window.min_height = 600;
    context.window.visible = false;
    context.permissions = page_permissions();
    context.assets = &assets;
    return context;
}

}  // namespace tolvane
