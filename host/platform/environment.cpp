/*
 * Answers questions about the process's surroundings from environment variables, system calls and
 * the device folder. A fact that cannot be had comes back as an empty optional or as false, with
 * no reason given. Nothing is cached, so a later call sees a later state.
 */
#include "platform/environment.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <unistd.h>

#include "platform/text.h"

namespace tolvane::platform {

std::optional<std::string> env_var(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> env_text(const char* name) {
    auto value = env_var(name);
    if (value && !is_valid_utf8(*value)) return std::nullopt;
    return value;
}

// Not checked as UTF-8, because a Linux path may hold other bytes and must be passed on unchanged
// to open.
std::optional<std::string> profile_folder() { return env_var("HOME"); }

std::optional<std::string> user_name() { return env_text("USER"); }

std::optional<std::string> computer_name() {
    // Zero-filled, with the last byte kept from gethostname, so the text is terminated even if the
    // name is cut.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) return std::nullopt;
    std::string text(name);
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
}

std::optional<std::uint64_t> physical_memory_bytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    // sysconf gives -1 for an unknown value, which the casts below would turn into a huge number.
    if (pages <= 0 || page_size <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

bool has_gpu_render_node(const std::string& devices) {
    std::error_code error;
    // A missing or unreadable folder sets `error` instead of throwing; the loop then ends and the
    // answer is false.
    for (std::filesystem::directory_iterator entry(devices, error), end; !error && entry != end; entry.increment(error)) {
        if (entry->path().filename().string().rfind("renderD", 0) == 0) return true;
    }
    return false;
}

bool cpu_painting_chosen(const std::optional<std::string>& value) { return value.has_value() && *value != "0"; }

}  // namespace tolvane::platform
