/*
 * Finds a page file in the key-sorted table and unpacks its brotli data from the shared blob.
 * serve_asset takes a request, has resolve_asset turn the path into keys and try them in turn,
 * then decompresses the entry found. A path that matches no key falls back to the entry document,
 * so the result is empty when that document is missing too or when decompression fails.
 * content_type_for stands apart and works from a path's extension alone.
 */
#include "shell/assets.h"

#include <algorithm>
#include <cstring>

#include <brotli/decode.h>

namespace tolvane::shell {

const AssetEntry* AssetTable::find(std::string_view key) const {
    const AssetEntry* end = entries + count;
    // The search gives the first key not less than the one sought, which may be a different key,
    // hence the equality test below. It relies on the entries being sorted.
    const AssetEntry* it = std::lower_bound(entries, end, key, [](const AssetEntry& entry, std::string_view k) {
        return std::string_view(entry.key) < k;
    });
    return it != end && std::string_view(it->key) == key ? it : nullptr;
}

std::string percent_decode(std::string_view text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape counts when two hex digits follow: "%41" becomes "A", while "%4" and "%zz" are
        // copied as they stand.
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hex(text[i + 1]);
            int low = hex(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

const AssetEntry* resolve_asset(const AssetTable& table, std::string_view request_path) {
    // The slash goes before decoding, so an encoded one at the end ("%2F") is kept. "/docs/"
    // becomes "docs" and tries "/docs", "/docs.html", "/docs/index.html", then "/index.html".
    if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
    std::string path = percent_decode(request_path);
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    if (path.empty()) path = "index.html";
    const std::string key = "/" + path;
    for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
        if (const AssetEntry* entry = table.find(candidate)) return entry;
    }
    return nullptr;
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path) {
    const AssetEntry* entry = resolve_asset(table, request_path);
    if (!entry) return std::nullopt;
    ServedAsset served{entry->key, entry->content_type, {}};
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return std::nullopt;
    const std::uint8_t* next_in = table.blob + entry->offset;
    std::size_t available_in = entry->size;
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    std::uint8_t chunk[1 << 16];
    // Each round yields up to 64 KiB, and just the part before next_out is appended. Truncated
    // data ends the loop asking for more input, which the check below turns into no asset.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::uint8_t* next_out = chunk;
        std::size_t available_out = sizeof chunk;
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        served.bytes.insert(served.bytes.end(), chunk, next_out);
    }
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return served;
}

std::string content_type_for(std::string_view path) {
    static const std::pair<std::string_view, std::string_view> kTypes[] = {
        {".html", "text/html"},        {".js", "text/javascript"},  {".mjs", "text/javascript"},
        {".css", "text/css"},          {".json", "application/json"}, {".map", "application/json"},
        {".png", "image/png"},         {".jpg", "image/jpeg"},      {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},         {".svg", "image/svg+xml"},   {".ico", "image/x-icon"},
        {".webp", "image/webp"},       {".woff", "font/woff"},      {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},          {".otf", "font/otf"},        {".wasm", "application/wasm"},
        {".txt", "text/plain"},
    };
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.rfind('/');
    // The dot must follow the last slash, so "/v1.2/readme" has no extension. "/img/Logo.PNG"
    // gives ".PNG", then ".png" and "image/png".
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        std::string ext(path.substr(dot));
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        for (const auto& [suffix, type] : kTypes) {
            if (ext == suffix) return std::string(type);
        }
    }
    return "application/octet-stream";
}

}  // namespace tolvane::shell
