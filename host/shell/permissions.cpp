/*
 * Decides whether a page's call may run. An operation has to be granted by its exact name; only
 * Scope::OpenerUrls leads to a further check, of the "url" argument against the glob patterns.
 * What is not granted is refused.
 */
#include "shell/permissions.h"

namespace tolvane::shell {

bool glob_match(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // Lets the last star swallow one more character and tries again. With "a*bc" and
            // "abbc", the first "b" matches but "c" fails on the second, so the star takes the
            // first "b" and "bc" then matches.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool is_granted(const PermissionSet& set, std::string_view operation) {
    for (const Permission& permission : set.granted) {
        if (permission.operation == operation) return true;
    }
    return false;
}

std::optional<std::string> check_permission(const PermissionSet& set, std::string_view operation,
                                            const nlohmann::json& args) {
    for (const Permission& permission : set.granted) {
        if (permission.operation != operation) continue;
        // The first grant with this name decides; AnyPath passes here without a look at the path.
        if (permission.scope != Scope::OpenerUrls) return std::nullopt;
        const auto url = args.is_object() ? args.find("url") : args.end();
        if (url == args.end() || !url->is_string()) return std::string(operation) + ": missing url";
        const std::string& text = url->get_ref<const std::string&>();
        for (const std::string& pattern : set.url_patterns) {
            if (glob_match(pattern, text)) return std::nullopt;
        }
        return "Not allowed to open url " + text;
    }
    return std::string(operation) + " not allowed by the permissions granted to this window";
}

}  // namespace tolvane::shell
