/*
 * Offers a read-only registry, with Windows-style handles and status codes, on top of a JSON file.
 * Opening a key builds its full name from the parent, reads the file, and puts a copy of the key
 * in a handle table shared by the process under one mutex. Queries are answered from that copy
 * without touching the file, so a handle must be opened before it is queried and stays in the
 * table until it is closed. Value data is held as the raw bytes a caller receives, with text in
 * UTF-16LE.
 */
#include "platform/registry_store.h"

#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/environment.h"
#include "platform/text.h"

namespace tolvane::platform {
namespace {

constexpr const char* default_store_path = "/etc/tolvane/registry.json";
// Any one of these bits in the requested access makes `registry_open_key` refuse, since the store
// cannot be written through this interface.
constexpr std::uint32_t write_rights = 0x0002 | 0x0004 | 0x0020 | 0x10000 | 0x40000 | 0x80000;

struct StoredValue {
    std::u16string name;
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
};

// Serves both as a key read from the store and as the copy behind a handle. `name` is the full
// path from the root, such as HKEY_CURRENT_USER\Control Panel\International.
struct OpenKey {
    std::u16string name;
    std::vector<StoredValue> values;
};

// `lock` guards both `keys` and `next`. Handles count upwards in steps of 4 (0x1000, 0x1004, ...),
// so a closed handle's number is not handed to the next key opened.
struct HandleTable {
    std::mutex lock;
    std::map<RegistryKey, OpenKey> keys;
    RegistryKey next = 0x1000;
};

HandleTable& handles() {
    static HandleTable table;
    return table;
}

// The predefined roots are constants with no entry in the handle table. Nothing here means that
// the key has to be looked up there.
std::optional<std::u16string> root_name(RegistryKey key) {
    switch (key) {
        case hkey_classes_root: return u"HKEY_CLASSES_ROOT";
        case hkey_current_user: return u"HKEY_CURRENT_USER";
        case hkey_local_machine: return u"HKEY_LOCAL_MACHINE";
        case hkey_users: return u"HKEY_USERS";
        case hkey_current_config: return u"HKEY_CURRENT_CONFIG";
        default: return std::nullopt;
    }
}

// Folds ASCII letters only: "LocaleName" matches "localename", but É and é stay different.
char16_t fold(char16_t unit) { return unit >= u'A' && unit <= u'Z' ? unit + (u'a' - u'A') : unit; }

bool same_name(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

// Appends the text with its terminating zero unit, which counts towards the size callers see: "en"
// becomes 65 00 6E 00 00 00, six bytes.
void append_utf16le(std::vector<std::uint8_t>& bytes, std::string_view utf8) {
    for (const char16_t unit : utf8_to_utf16(utf8)) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
}

// Lowest byte first: 258 (0x0102) at width 4 becomes 02 01 00 00.
void append_little_endian(std::vector<std::uint8_t>& bytes, std::uint64_t number, int width) {
    for (int i = 0; i < width; ++i) bytes.push_back(static_cast<std::uint8_t>(number >> (8 * i)));
}

// Two digits make one byte, in either case: "0aFF" gives 0A FF. An odd length or any other
// character gives nothing, while empty text is valid and gives no bytes.
std::optional<std::vector<std::uint8_t>> parse_hex(const std::string& text) {
    if (text.size() % 2 != 0) return std::nullopt;
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]);
        const int low = digit(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

// The data of one stored value from its JSON form; nothing when the form is not one we know.
std::optional<StoredValue> parse_value(const std::string& name, const nlohmann::json& value) {
    using nlohmann::json;
    // Exactly two members, "type" and one data form, so a value cannot carry two forms at once.
    // The type number is not compared with the form; it is handed to callers as written.
    if (!value.is_object() || value.size() != 2 || !value.contains("type")) return std::nullopt;
    const json& type = value["type"];
    // Negative numbers and fractions are not unsigned in the parser's terms, so they are rejected
    // before the range is checked.
    if (!type.is_number_unsigned() || type.get<std::uint64_t>() > 0xFFFFFFFFu) return std::nullopt;
    StoredValue stored{utf8_to_utf16(name), type.get<std::uint32_t>(), {}};
    if (const auto it = value.find("string"); it != value.end()) {
        if (!it->is_string()) return std::nullopt;
        append_utf16le(stored.data, it->get_ref<const std::string&>());
    } else if (const auto it = value.find("strings"); it != value.end()) {
        if (!it->is_array()) return std::nullopt;
        for (const json& item : *it) {
            if (!item.is_string()) return std::nullopt;
            append_utf16le(stored.data, item.get_ref<const std::string&>());
        }
        // One more zero unit closes the list after the last string's own terminator: ["a"] becomes
        // 61 00 00 00 00 00.
        append_little_endian(stored.data, 0, 2);
    } else if (const auto it = value.find("dword"); it != value.end()) {
        if (!it->is_number_unsigned() || it->get<std::uint64_t>() > 0xFFFFFFFFu) return std::nullopt;
        append_little_endian(stored.data, it->get<std::uint64_t>(), 4);
    } else if (const auto it = value.find("qword"); it != value.end()) {
        if (!it->is_number_unsigned()) return std::nullopt;
        append_little_endian(stored.data, it->get<std::uint64_t>(), 8);
    } else if (const auto it = value.find("hex"); it != value.end()) {
        if (!it->is_string()) return std::nullopt;
        auto bytes = parse_hex(it->get_ref<const std::string&>());
        if (!bytes) return std::nullopt;
        stored.data = std::move(*bytes);
    } else {
        return std::nullopt;
    }
    return stored;
}

using Store = std::vector<OpenKey>;

// Every key of the store file; empty when the file is missing or any part of it is malformed.
Store load_store() {
    // Read afresh for each open: an edit of the file shows in keys opened later, while handles
    // already open keep their copy.
    std::ifstream in(registry_store_path(), std::ios::binary);
    if (!in) return {};
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    // With exceptions off, a syntax error yields a discarded value, which is not an object and so
    // counts as an empty store.
    const auto document = nlohmann::json::parse(text, nullptr, false);
    if (!document.is_object()) return {};
    Store store;
    for (const auto& [key_name, values] : document.items()) {
        if (!values.is_object()) return {};
        OpenKey key{utf8_to_utf16(key_name), {}};
        for (const auto& [value_name, value] : values.items()) {
            auto stored = parse_value(value_name, value);
            // One bad value drops the keys read so far too, so callers see the whole store or none
            // of it.
            if (!stored) return {};
            key.values.push_back(std::move(*stored));
        }
        store.push_back(std::move(key));
    }
    return store;
}

// The key of that name with its values; a key that only has sub-keys in the store exists too.
std::optional<OpenKey> find_key(const Store& store, const std::u16string& name) {
    bool exists = false;
    for (const OpenKey& key : store) {
        if (same_name(key.name, name)) return key;
        // A longer name counts as a sub-key only if a backslash follows the prefix: for "A", the
        // key "A\B" proves that it exists and "AB" does not. The size test comes first because it
        // keeps the index in range. The loop goes on afterwards, as a later key may match exactly
        // and bring values.
        exists = exists || (key.name.size() > name.size() && key.name[name.size()] == u'\\' &&
                            same_name(std::u16string_view(key.name).substr(0, name.size()), name));
    }
    if (!exists) return std::nullopt;
    return OpenKey{name, {}};
}

}  // namespace

std::string registry_store_path() {
    const auto path = env_var("TOLVANE_REGISTRY");
    // A variable set to nothing counts as unset, so the default path is used.
    return path && !path->empty() ? *path : default_store_path;
}

RegistryStatus registry_open_key(RegistryKey parent, const char16_t* sub_key, std::uint32_t /*options*/,
                                 std::uint32_t access, RegistryKey* result) {
    if (result == nullptr) return error_invalid_parameter;
    if ((access & write_rights) != 0) return error_access_denied;
    std::u16string name;
    if (const auto root = root_name(parent)) {
        name = *root;
    } else {
        // Held for this block only: the mutex is not recursive and is locked again below, and the
        // file is read in between without blocking other threads.
        std::lock_guard guard(handles().lock);
        const auto it = handles().keys.find(parent);
        if (it == handles().keys.end()) return error_invalid_handle;
        name = it->second.name;
    }
    const std::u16string_view below = sub_key == nullptr ? u"" : sub_key;
    if (!below.empty()) name.append(u"\\").append(below);

    // A root opened without a sub-key exists even when the store is empty or does not mention it.
    // Any other key has to be found in the store.
    std::optional<OpenKey> key = root_name(parent) && below.empty() ? OpenKey{name, {}} : std::optional<OpenKey>{};
    const Store store = load_store();
    if (auto found = find_key(store, name)) key = std::move(found);
    if (!key) return error_file_not_found;

    std::lock_guard guard(handles().lock);
    const RegistryKey handle = handles().next;
    handles().next += 4;
    handles().keys.emplace(handle, std::move(*key));
    *result = handle;
    return error_success;
}

RegistryStatus registry_query_value(RegistryKey key, const char16_t* value_name, std::uint32_t* reserved,
                                    std::uint32_t* type, std::uint8_t* data, std::uint32_t* size) {
    // `size` may be null only when `data` is null too, because the capacity of the buffer is read
    // from it.
    if (reserved != nullptr || (data != nullptr && size == nullptr)) return error_invalid_parameter;
    const std::u16string_view wanted = value_name == nullptr ? u"" : value_name;
    std::lock_guard guard(handles().lock);
    const auto open = handles().keys.find(key);
    if (open == handles().keys.end()) return error_invalid_handle;
    for (const StoredValue& value : open->second.values) {
        if (!same_name(value.name, wanted)) continue;
        const auto needed = static_cast<std::uint32_t>(value.data.size());
        if (type != nullptr) *type = value.type;
        // A buffer that is too small gets no bytes, only the size it needs: for "en" with room for
        // 4, `*size` becomes 6. The type has been set by then. With a null `data` the call
        // succeeds and reports the size, so a caller can ask first and allocate after.
        if (data != nullptr && *size < needed) {
            *size = needed;
            return error_more_data;
        }
        if (data != nullptr) std::copy(value.data.begin(), value.data.end(), data);
        if (size != nullptr) *size = needed;
        return error_success;
    }
    return error_file_not_found;
}

RegistryStatus registry_close_key(RegistryKey key) {
    // Closing a root succeeds any number of times and changes nothing; closing another handle
    // twice gives error_invalid_handle the second time.
    if (root_name(key)) return error_success;
    std::lock_guard guard(handles().lock);
    return handles().keys.erase(key) == 1 ? error_success : error_invalid_handle;
}

}  // namespace tolvane::platform
