/*
 * Saves the page's theme to a small JSON file in the profile folder and reports the user's locale
 * name. A save turns the writer's errno into text for the page; the locale lookup tries the
 * registry first and falls back to environment variables. The two functions share no state.
 */
#include "commands/workbench.h"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "platform/atomic_write.h"
#include "platform/environment.h"
#include "platform/os_error.h"
#include "registry.h"

namespace tolvane::commands {
namespace {

constexpr const char* theme_file_name = ".tolvane-md-theme.json";

std::string join_path(const std::string& folder, const std::string& name) {
    // "/home/a" and "/home/a/" both give "/home/a/.tolvane-md-theme.json"; an empty folder leaves
    // the bare name, not "/name".
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

std::optional<std::string> save_theme(shell::AppHandle& /*app*/, const std::string& theme) {
    const auto home = platform::profile_folder();
    if (!home) return "无法获取用户主目录";
    // With the replace handler, bytes that are not UTF-8 become U+FFFD; the library's default
    // handler would throw instead.
    const std::string text =
        nlohmann::json{{"theme", theme}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const int error = platform::write_file_replacing(join_path(*home, theme_file_name),
                                                     reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    platform::release_replaced_files();  // a few bytes: nothing to gain by freeing them later
    if (error != 0) return platform::os_error_text(error);
    return std::nullopt;
}

std::string get_system_locale() {
    const auto registered =
        read_registry_key_string(platform::hkey_current_user, u"Control Panel\\International", "LocaleName");
    // A value of another type, or an empty name, falls through to the variables.
    if (const auto* name = std::get_if<std::string>(&registered); name != nullptr && !name->empty()) return *name;
    for (const char* variable : {"LANG", "LC_ALL", "LC_MESSAGES"}) {
        if (auto value = platform::env_text(variable)) return *value;
    }
    return "en-US";
}

}  // namespace tolvane::commands
