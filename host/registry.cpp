/*
 * Reads text values from the registry as UTF-8 and works out from them where the icon picture lies
 * and which format it has. A read opens a key, queries the value into a buffer that grows until
 * the data fits, decodes the bytes by their type, and closes the key. Failures travel back as
 * status numbers inside the same variant that carries the text. The icon lookups turn each failure
 * into an empty optional, so a missing icon is not treated as an error.
 */
#include "registry.h"

#include <algorithm>
#include <climits>
#include <utility>

#include <sys/stat.h>

#include "platform/text.h"

namespace tolvane {
namespace {

// Bytes, not characters: room for 1024 UTF-16 units, so ordinary values need a single query.
constexpr std::uint32_t first_buffer_size = 2048;
constexpr std::uint32_t highest_registry_type = 11;
constexpr RegistryKey first_predefined_key = 0x80000000;

// Writes the shortest form for the code: U+20AC, for example, becomes E2 82 AC. Surrogates are not
// checked here; the caller must have replaced them already.
void append_utf8(std::string& text, char32_t code) {
    if (code < 0x80) {
        text.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        text.push_back(static_cast<char>(0xC0 | (code >> 6)));
        text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        text.push_back(static_cast<char>(0xE0 | (code >> 12)));
        text.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        text.push_back(static_cast<char>(0xF0 | (code >> 18)));
        text.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string utf16_to_string_lossy(std::u16string_view units) {
    std::string text;
    text.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        if (is_high_surrogate(unit) && i + 1 < units.size() && is_low_surrogate(units[i + 1])) {
            // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // U+1F600. The extra step of `i` keeps the low half from being read again as an
            // unpaired one.
            append_utf8(text, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
            append_utf8(text, 0xFFFD);
        } else {
            append_utf8(text, unit);
        }
    }
    return text;
}

RegistryText registry_value_to_string(const RegistryValue& value) {
    if (value.type != platform::reg_sz && value.type != platform::reg_expand_sz &&
        value.type != platform::reg_multi_sz) {
        return platform::error_bad_file_type;
    }
    // Two bytes make a unit, low byte first. The division drops an odd last byte, so five bytes
    // give two units and the loop never reads past the data.
    std::u16string units(value.data.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<char16_t>(value.data[2 * i] | (value.data[2 * i + 1] << 8));
    }
    std::string text = utf16_to_string_lossy(units);
    // U+0000 is the only character whose UTF-8 form holds a zero byte.
    text.erase(text.find_last_not_of('\0') + 1);
    // The final NULs are gone by now, so a list of "a" and "b" becomes "a\nb" with no blank line
    // after it. In the other two types a NUL inside the text stays, and callers must expect it.
    if (value.type == platform::reg_multi_sz) std::replace(text.begin(), text.end(), '\0', '\n');
    return text;
}

RegistryText read_registry_string(RegistryKey key, std::string_view name, RegistryQueryValue query) {
    const std::u16string wide_name = platform::utf8_to_utf16(name);
    std::vector<std::uint8_t> buffer(first_buffer_size);
    auto size = static_cast<std::uint32_t>(buffer.size());
    for (;;) {
        std::uint32_t type = 0;
        // `size` goes in as the room in the buffer and comes out as the value's length in bytes,
        // so it must match the buffer before each query.
        const RegistryStatus status = query(key, wide_name.c_str(), nullptr, &type, buffer.data(), &size);
        if (status == platform::error_success) {
            if (type > highest_registry_type) return platform::error_bad_file_type;
            // Cuts the buffer to the reported bytes, as the unused rest would otherwise be decoded
            // as text. The minimum stops a larger reported size from adding zero bytes.
            buffer.resize(std::min<std::size_t>(size, buffer.size()));
            return registry_value_to_string(RegistryValue{std::move(buffer), type});
        }
        if (status != platform::error_more_data) return status;
        // A more-data answer that asks for no more room would repeat forever: grow anyway.
        if (size <= buffer.size()) size = static_cast<std::uint32_t>(std::min<std::size_t>(buffer.size() * 2, UINT32_MAX));
        // The value can grow between two queries, so the new size is only tried, and the loop goes
        // round again if it is still too small.
        buffer.resize(size);
    }
}

void close_registry_key(RegistryKey key) {
    // The whole range from 0x80000000 up counts as predefined, not just the named roots.
    if (key >= first_predefined_key) return;
    platform::registry_close_key(key);
}

RegistryText read_registry_key_string(RegistryKey root, const char16_t* sub_key, std::string_view name) {
    RegistryKey key = 0;
    const RegistryStatus opened = platform::registry_open_key(root, sub_key, 0, platform::key_read, &key);
    if (opened != platform::error_success) return opened;
    RegistryText text = read_registry_string(key, name);
    // Runs whether or not the read succeeded; the text is a copy of its own and outlives the key.
    close_registry_key(key);
    return text;
}

std::optional<std::string> get_icon_path() {
    auto text = read_registry_key_string(platform::hkey_local_machine, product_registry_key, "IconPath");
    auto* path = std::get_if<std::string>(&text);
    // A null `path` means the read gave a status. A NUL inside the text would end it early in
    // `c_str()`, and the file checked would not be the one returned.
    if (path == nullptr || path->find('\0') != std::string::npos) return std::nullopt;
    struct stat info {};
    // Existence is all that is tested: a directory passes too, while an empty path fails here.
    if (stat(path->c_str(), &info) != 0) return std::nullopt;
    return std::move(*path);
}

// The format names must match the keys in decoder_type_for_format letter for letter. A format
// listed here but not there, such as "DDS", ends in no icon.
std::optional<std::string_view> icon_format_for_path(std::string_view path) {
    static constexpr std::pair<std::string_view, std::string_view> formats[] = {
        {"png", "PNG"},       {"apng", "PNG"},    {"jpg", "JPEG"},      {"jpeg", "JPEG"},
        {"jfif", "JPEG"},     {"gif", "GIF"},     {"webp", "WebP"},     {"tif", "TIFF"},
        {"tiff", "TIFF"},     {"bmp", "BMP"},     {"ico", "ICO"},       {"tga", "TGA"},
        {"dds", "DDS"},       {"hdr", "Radiance HDR"}, {"exr", "OpenEXR"}, {"pbm", "PNM family"},
        {"pam", "PNM family"}, {"ppm", "PNM family"}, {"pgm", "PNM family"}, {"pnm", "PNM family"},
        {"ff", "Farbfeld"},   {"avif", "AVIF"},   {"qoi", "QOI"},
    };
    // The file name is the last component; trailing separators and "." components name no file.
    while (!path.empty() && (path.back() == '/' || path.ends_with("/."))) path.remove_suffix(path.back() == '/' ? 1 : 2);
    // "icons/app.png/." has been trimmed to "icons/app.png" by now, which leaves "app.png".
    const std::string_view file_name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    if (file_name == "." || file_name == "..") return std::nullopt;
    const auto dot = file_name.rfind('.');
    // A dot in first place marks a hidden file, not an extension, so ".png" gives nothing. A name
    // ending in a dot yields an empty extension, which matches no entry.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    std::string extension(file_name.substr(dot + 1));
    for (char& c : extension) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    for (const auto& [known, format] : formats) {
        if (known == extension) return format;
    }
    return std::nullopt;
}

}  // namespace tolvane
