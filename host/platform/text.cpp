#include "platform/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

namespace tolvane::platform {
namespace {

// The length of the well-formed sequence at `pos`, or 0 when none begins there.
std::size_t well_formed_length(std::string_view bytes, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const std::uint8_t lead = byte(pos);
    if (lead < 0x80) return 1;
    std::size_t length;
    std::uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (bytes.size() - pos < length || byte(pos + 1) < low || byte(pos + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) return 0;
    }
    return length;
}

// Decodes one well-formed sequence at `pos` and moves past it, or gives nothing.
std::optional<char32_t> decode_utf8(std::string_view bytes, std::size_t& pos) {
    const std::size_t length = well_formed_length(bytes, pos);
    if (length == 0) return std::nullopt;
    constexpr std::uint8_t kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t code = static_cast<std::uint8_t>(bytes[pos]) & kLeadBits[length];
    for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (static_cast<std::uint8_t>(bytes[pos + i]) & 0x3F);
    pos += length;
    return code;
}

// Moves `pos` past a run of ASCII bytes, eight at a time: documents are mostly ASCII, and a
// large one is checked whole before it opens.
void skip_ascii(std::string_view bytes, std::size_t& pos) {
    constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
    for (std::uint64_t word = 0; pos + sizeof word <= bytes.size(); pos += sizeof word) {
        std::memcpy(&word, bytes.data() + pos, sizeof word);
        if (word & kHighBits) return;
    }
}

// How long the sequence that `lead` begins claims to be: 1 for ASCII and for bytes that begin
// none, which the check then refuses on their own.
std::size_t claimed_length(std::uint8_t lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 1;
}

// Where the piece's last sequence begins when the piece ends before it does, else its size.
std::size_t unfinished_start(std::string_view piece) {
    for (std::size_t back = 1; back <= 3 && back <= piece.size(); ++back) {
        const auto byte = static_cast<std::uint8_t>(piece[piece.size() - back]);
        if ((byte & 0xC0) == 0x80) continue;
        return claimed_length(byte) > back ? piece.size() - back : piece.size();
    }
    return piece.size();
}

}  // namespace

void Utf8Check::add(std::string_view piece) {
    if (!valid_) return;
    if (!pending_.empty()) {
        const std::size_t taken = std::min(claimed_length(static_cast<std::uint8_t>(pending_[0])) - pending_.size(), piece.size());
        pending_.append(piece.substr(0, taken));
        piece.remove_prefix(taken);
        if (pending_.size() < claimed_length(static_cast<std::uint8_t>(pending_[0]))) return;
        valid_ = is_valid_utf8(pending_);
        pending_.clear();
        if (!valid_) return;
    }
    const std::size_t end = unfinished_start(piece);
    valid_ = is_valid_utf8(piece.substr(0, end));
    if (valid_) pending_.assign(piece.substr(end));
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t pos = 0; pos < bytes.size();) {
        skip_ascii(bytes, pos);
        if (pos == bytes.size()) break;
        const std::size_t length = well_formed_length(bytes, pos);
        if (length == 0) return false;
        pos += length;
    }
    return true;
}

std::u16string utf8_to_utf16(std::string_view utf8) {
    std::u16string units;
    units.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) {
        const auto code = decode_utf8(utf8, pos);
        if (!code) {
            units.push_back(u'\uFFFD');
            ++pos;
        } else if (*code < 0x10000) {
            units.push_back(static_cast<char16_t>(*code));
        } else {
            units.push_back(static_cast<char16_t>(0xD800 + ((*code - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((*code - 0x10000) & 0x3FF)));
        }
    }
    return units;
}

}  // namespace tolvane::platform
