/*
 * Reads the machine identifier and the update addresses from the product's registry key. A missing
 * or empty identifier is replaced by a hash, while an unusable address is simply left out.
 */
#include "commands/update.h"

#include <utility>
#include <variant>

#include "platform/environment.h"
#include "registry.h"

namespace tolvane::commands {

std::string fnv1a_128_hex(std::string_view bytes) {
    using u128 = unsigned __int128;
    const u128 offset_basis = (u128{0x6c62272e07bb0142} << 64) | 0x62b821756295c58d;
    const u128 prime = (u128{0x0000000001000000} << 64) | 0x000000000000013B;
    u128 hash = offset_basis;
    for (const char byte : bytes) {
        // The unsigned cast keeps a byte above 0x7F from sign-extending and flipping all the upper
        // bits. The product wraps modulo 2^128, as the hash requires.
        hash ^= static_cast<unsigned char>(byte);
        hash *= prime;
    }
    std::string hex(32, '0');
    // Fills from the last digit backwards, lowest four bits first, so small values keep their
    // leading zeros.
    for (int i = 31; i >= 0; --i, hash >>= 4) hex[i] = "0123456789abcdef"[static_cast<unsigned>(hash & 0xF)];
    return hex;
}

std::string get_machine_id() {
    const auto registered = read_registry_key_string(platform::hkey_local_machine, product_registry_key, "MachineId");
    if (const auto* id = std::get_if<std::string>(&registered); id != nullptr && !id->empty()) return *id;
    // An unavailable name counts as empty, so there is a result even without either. The
    // identifier changes when the user or computer name does.
    return fnv1a_128_hex(platform::user_name().value_or("") + "@" + platform::computer_name().value_or(""));
}

bool is_web_address(std::string_view text) {
    const auto starts_with_folded = [&](std::string_view prefix) {
        if (text.size() < prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            const char c = text[i];
            if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != prefix[i]) return false;
        }
        return true;
    };
    std::size_t scheme_length = 0;
    if (starts_with_folded("http://")) {
        scheme_length = 7;
    } else if (starts_with_folded("https://")) {
        scheme_length = 8;
    } else {
        return false;
    }
    if (text.size() == scheme_length || text.find_first_of("/?#\\", scheme_length) == scheme_length) return false;
    for (const char c : text) {
        // Without the cast, UTF-8 bytes from 0x80 up could be negative and be refused as control
        // characters.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) return false;
    }
    return true;
}

namespace {

std::optional<std::string> product_web_address(std::string_view name) {
    // Not const, so that the string can be moved out below.
    auto value = read_registry_key_string(platform::hkey_local_machine, product_registry_key, name);
    auto* text = std::get_if<std::string>(&value);
    if (text == nullptr || !is_web_address(*text)) return std::nullopt;
    return std::move(*text);
}

}  // namespace

UpdateAddresses get_update_addresses() {
    return {product_web_address("UpdateUrl"), product_web_address("DownloadUrl")};
}

}  // namespace tolvane::commands
