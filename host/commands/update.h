#pragma once
// The update notifier's native commands: the machine identifier and the update addresses.
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::commands {

// The product key's `MachineId`, else the hash of user name "@" computer name.
std::string get_machine_id();

// FNV-1a, 128-bit, as 32 lower-case hexadecimal digits.
std::string fnv1a_128_hex(std::string_view bytes);

// The addresses of the update document and of the download page as the product key sets
// them (`UpdateUrl`, `DownloadUrl`); nothing where the value is absent or no web address,
// so that the page keeps its own default.
struct UpdateAddresses {
    std::optional<std::string> update_url;
    std::optional<std::string> download_url;

    bool operator==(const UpdateAddresses&) const = default;
};

UpdateAddresses get_update_addresses();

// An http or https address with a host, holding no blank and no control character.
bool is_web_address(std::string_view text);

}  // namespace tolvane::commands
