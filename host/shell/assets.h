#pragma once
// The page's files, carried inside the program brotli-compressed.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::shell {

struct AssetEntry {
    const char* key;  // path from the site root, beginning with "/"
    std::size_t offset;
    std::size_t size;  // stored (compressed) bytes
    const char* content_type;
};

// Immutable and sorted by key.
struct AssetTable {
    const AssetEntry* entries = nullptr;
    std::size_t count = 0;
    const std::uint8_t* blob = nullptr;

    const AssetEntry* find(std::string_view key) const;
};

struct ServedAsset {
    std::string key;
    std::string content_type;
    std::vector<std::uint8_t> bytes;  // decompressed
};

// The table compiled into the program.
const AssetTable& embedded_assets();

// Maps a request path to a key: one trailing "/" removed, percent-decoded, leading "/"
// dropped, empty means index.html; then the key itself, key + ".html", key + "/index.html",
// and finally the entry document.
const AssetEntry* resolve_asset(const AssetTable& table, std::string_view request_path);

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path);

std::string content_type_for(std::string_view path);

std::string percent_decode(std::string_view text);

}  // namespace tolvane::shell
