#pragma once
// The registry, read only, answering the way the Windows registry calls do.
//
// Here the registry is a JSON file, /etc/tolvane/registry.json unless the environment
// variable TOLVANE_REGISTRY names another. Its top-level object maps full key names
// ("HKEY_LOCAL_MACHINE\\Software\\Tolvane\\Scrivla") to objects that map value names to
// values; key and value names match without regard to ASCII case. Each value holds its
// type number and exactly one form of data:
//   {"type": 1, "string": "text"}        UTF-16LE with a terminating NUL
//   {"type": 7, "strings": ["a", "b"]}   each string NUL-terminated, then a closing NUL
//   {"type": 4, "dword": 5}              four bytes, little-endian
//   {"type": 11, "qword": 5}             eight bytes, little-endian
//   {"type": 3, "hex": "00ff"}           the bytes as written
// The file is read at every key opening; a missing or malformed file holds no keys.
#include <cstdint>
#include <string>

namespace tolvane::platform {

using RegistryKey = std::uintptr_t;
using RegistryStatus = std::int32_t;

inline constexpr RegistryKey hkey_classes_root = 0x80000000;
inline constexpr RegistryKey hkey_current_user = 0x80000001;
inline constexpr RegistryKey hkey_local_machine = 0x80000002;
inline constexpr RegistryKey hkey_users = 0x80000003;
inline constexpr RegistryKey hkey_current_config = 0x80000005;

inline constexpr std::uint32_t key_read = 0x20019;

inline constexpr std::uint32_t reg_sz = 1;
inline constexpr std::uint32_t reg_expand_sz = 2;
inline constexpr std::uint32_t reg_binary = 3;
inline constexpr std::uint32_t reg_dword = 4;
inline constexpr std::uint32_t reg_multi_sz = 7;
inline constexpr std::uint32_t reg_qword = 11;

inline constexpr RegistryStatus error_success = 0;
inline constexpr RegistryStatus error_file_not_found = 2;
inline constexpr RegistryStatus error_access_denied = 5;
inline constexpr RegistryStatus error_invalid_handle = 6;
inline constexpr RegistryStatus error_invalid_parameter = 87;
inline constexpr RegistryStatus error_bad_file_type = 222;
inline constexpr RegistryStatus error_more_data = 234;

// The store's file: TOLVANE_REGISTRY when set and not empty, else the default.
std::string registry_store_path();

// Opens `sub_key` (NUL-terminated; null or empty for `parent` itself) below a root key or an
// open key. Only read rights are granted. Error 2 when the key does not exist.
RegistryStatus registry_open_key(RegistryKey parent, const char16_t* sub_key, std::uint32_t options,
                                 std::uint32_t access, RegistryKey* result);

// Answers like RegQueryValueExW: the type, and the data when `data` is given and `*size`
// bytes hold them; otherwise error 234 with the needed size in `*size`. A null `data` asks
// for the size alone. Error 2 when the value does not exist.
RegistryStatus registry_query_value(RegistryKey key, const char16_t* value_name, std::uint32_t* reserved,
                                    std::uint32_t* type, std::uint8_t* data, std::uint32_t* size);

// Releases an open key; a root key is left alone.
RegistryStatus registry_close_key(RegistryKey key);

}  // namespace tolvane::platform
