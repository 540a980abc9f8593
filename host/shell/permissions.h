#pragma once
// What the page may call of the shell's facilities: one table, checked in one place.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolvane::shell {

enum class Scope {
    None,        // the operation takes no path or address
    AnyPath,     // file system: every path, pattern "**"
    OpenerUrls,  // link opener: the address must match one of the opener's patterns
};

struct Permission {
    std::string operation;  // "plugin:fs|read_text_file"
    Scope scope = Scope::None;
};

struct PermissionSet {
    std::vector<Permission> granted;
    std::vector<std::string> url_patterns;  // for Scope::OpenerUrls, e.g. "https://*"
};

// Matches a glob in which "*" stands for any run of characters.
bool glob_match(std::string_view pattern, std::string_view text);

// Whether the operation is in the set at all, before its arguments are looked at.
bool is_granted(const PermissionSet& set, std::string_view operation);

// Empty when the call may run, otherwise the error text for the page.
std::optional<std::string> check_permission(const PermissionSet& set, std::string_view operation,
                                            const nlohmann::json& args);

}  // namespace tolvane::shell
