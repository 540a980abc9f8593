#pragma once
// Registry values of the program: reading text values, and the product key's icon path.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/registry_store.h"

namespace tolvane {

using platform::RegistryKey;
using platform::RegistryStatus;

inline constexpr char16_t product_registry_key[] = u"Software\\Tolvane\\Scrivla";

// One value as the registry returns it: exactly the reported bytes, and its type number.
struct RegistryValue {
    std::vector<std::uint8_t> data;
    std::uint32_t type = 0;
};

// A registry text, or the operating-system error code that kept it from being read.
using RegistryText = std::variant<std::string, RegistryStatus>;

// The registry's value query; tests hand in a wrapper that watches the calls.
using RegistryQueryValue = RegistryStatus (*)(RegistryKey, const char16_t*, std::uint32_t*, std::uint32_t*,
                                              std::uint8_t*, std::uint32_t*);

// Reads the text value `name` (UTF-8) of a key the caller has opened with read rights.
RegistryText read_registry_string(RegistryKey key, std::string_view name,
                                  RegistryQueryValue query = platform::registry_query_value);

// The text of a REG_SZ, REG_EXPAND_SZ or REG_MULTI_SZ value (lists become lines), else 222.
RegistryText registry_value_to_string(const RegistryValue& value);

// UTF-16 to UTF-8; each unpaired surrogate becomes U+FFFD.
std::string utf16_to_string_lossy(std::u16string_view units);

// Releases an opened key; a predefined root key is never closed.
void close_registry_key(RegistryKey key);

// Opens `sub_key` below `root` for reading, reads the text value `name` and releases the key.
RegistryText read_registry_key_string(RegistryKey root, const char16_t* sub_key, std::string_view name);

// The product key's `IconPath`, as stored, when it names something the file system can reach.
std::optional<std::string> get_icon_path();

// The picture format for a file name's extension (any case), or nothing.
std::optional<std::string_view> icon_format_for_path(std::string_view path);

}  // namespace tolvane
