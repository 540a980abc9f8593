#include "commands/update.h"

#include "platform/environment.h"
#include "registry.h"

namespace tolvane::commands {

std::string fnv1a_128_hex(std::string_view bytes) {
    using u128 = unsigned __int128;
    const u128 offset_basis = (u128{0x6c62272e07bb0142} << 64) | 0x62b821756295c58d;
    const u128 prime = (u128{0x0000000001000000} << 64) | 0x000000000000013B;
    u128 hash = offset_basis;
    for (const char byte : bytes) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= prime;
    }
    std::string hex(32, '0');
    for (int i = 31; i >= 0; --i, hash >>= 4) hex[i] = "0123456789abcdef"[static_cast<unsigned>(hash & 0xF)];
    return hex;
}

std::string get_machine_id() {
    const auto registered = read_registry_key_string(platform::hkey_local_machine, product_registry_key, "MachineId");
    if (const auto* id = std::get_if<std::string>(&registered); id != nullptr && !id->empty()) return *id;
    return fnv1a_128_hex(platform::user_name().value_or("") + "@" + platform::computer_name().value_or(""));
}

}  // namespace tolvane::commands
