/*
 * Works on paths as plain text, apart from the stat-based tests at the end. Both parent and
 * file_name go through split_last, which peels pieces off the end until a real component turns up
 * and never cuts into the root or a leading ".". The views handed back point into the caller's
 * characters, so they are valid only as long as those are. Nothing resolves "..": it stays an
 * ordinary component that file_name refuses to call a name.
 */
#include "commands/paths.h"

namespace tolvane::paths {
namespace {

bool starts_with_current_dir(std::string_view path) {
    return path == "." || path.starts_with("./");
}

// Where the components begin: after the root, or after a leading "." of a relative path.
size_t body_start(std::string_view path) {
    // A name such as ".config" starts at 0, because only "." alone or "./" counts as the current
    // directory.
    return path.starts_with('/') || starts_with_current_dir(path) ? 1 : 0;
}

bool counts_as_nothing(std::string_view piece) {
    return piece.empty() || piece == ".";
}

struct Piece {
    std::string_view text;
    size_t size;  // with the separator in front of it, when there is one
};

// For "/a/b" with start 1 the body is "a/b", giving "b" with size 2; removing that leaves "/a".
Piece last_piece(std::string_view path, size_t start) {
    std::string_view body = path.substr(start);
    const size_t slash = body.rfind('/');
    if (slash == std::string_view::npos) return {body, body.size()};
    return {body.substr(slash + 1), body.size() - slash};
}

struct Split {
    std::string_view head;  // everything in front of the last component
    std::string_view last;
};

std::optional<Split> split_last(std::string_view path) {
    const size_t start = body_start(path);
    // Each round removes at least one character, so the loop ends. "/a/./" loses an empty piece,
    // then ".", then yields "a" with head "/".
    while (path.size() > start) {
        const Piece piece = last_piece(path, start);
        path.remove_suffix(piece.size);
        if (!counts_as_nothing(piece.text)) return Split{path, piece.text};
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string_view> parent(std::string_view path) {
    const std::optional<Split> split = split_last(path);
    if (!split) {
        // Only a root or a leading "." is left: a root has no parent, the "." has "".
        if (starts_with_current_dir(path)) return path.substr(0, 0);
        return std::nullopt;
    }
    const size_t start = body_start(path);
    std::string_view head = split->head;
    // Trims what the split left behind: "a//b" has the head "a/", which becomes "a". Stopping at
    // start keeps "/" as the parent of "/a".
    while (head.size() > start) {
        const Piece piece = last_piece(head, start);
        if (!counts_as_nothing(piece.text)) break;
        head.remove_suffix(piece.size);
    }
    return head;
}

std::optional<std::string_view> file_name(std::string_view path) {
    const std::optional<Split> split = split_last(path);
    if (!split || split->last == "..") return std::nullopt;
    return split->last;
}

std::optional<std::string_view> extension(std::string_view name) {
    const size_t dot = name.rfind('.');
    // ".." needs its own test because its last dot is at index 1. "a." passes and has an empty
    // extension, which differs from none.
    if (dot == std::string_view::npos || dot == 0 || name == "..") return std::nullopt;
    return name.substr(dot + 1);
}

std::string join(std::string_view base, std::string_view part) {
    if (part.starts_with('/')) return std::string(part);
    std::string joined;
    joined.reserve(base.size() + 1 + part.size());
    joined.append(base);
    if (!base.empty() && !base.ends_with('/')) joined.push_back('/');
    joined.append(part);
    return joined;
}

std::string to_text(std::string_view bytes) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string text;
    text.reserve(bytes.size());
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char lead = byte(i);
        if (lead < 0x80) {
            text.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        // Length of the sequence and the range its second byte must fall in.
        size_t length = 0;
        // Narrower second-byte ranges shut out overlong forms (E0, F0), surrogates (ED) and values
        // above U+10FFFF (F4).
        unsigned char low = 0x80, high = 0xBF;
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
        }
        // Counts the bytes accepted so far; 0 marks a byte that cannot begin a sequence.
        size_t valid = length == 0 ? 0 : 1;
        while (valid > 0 && valid < length && i + valid < bytes.size()) {
            const unsigned char next = byte(i + valid);
            if (valid == 1 ? (next < low || next > high) : (next < 0x80 || next > 0xBF)) break;
            ++valid;
        }
        if (length != 0 && valid == length) {
            text.append(bytes.substr(i, length));
            i += length;
        } else {
            // The maximal invalid subpart becomes one replacement character.
            text.append(kReplacement);
            // Skips only the accepted bytes, so the one that broke the sequence is read again as a
            // possible lead: E2 82 41 gives one U+FFFD, then "A".
            i += valid == 0 ? 1 : valid;
        }
    }
    return text;
}

bool holds_nul(std::string_view path) {
    return path.find('\0') != std::string_view::npos;
}

std::optional<struct stat> attributes(const std::string& path) {
    struct stat status;
    // The NUL test comes first because c_str() would end there, and stat would answer for a
    // shorter path.
    if (holds_nul(path) || ::stat(path.c_str(), &status) != 0) return std::nullopt;
    return status;
}

bool exists(const std::string& path) {
    return attributes(path).has_value();
}

bool is_directory(const std::string& path) {
    const auto status = attributes(path);
    return status && S_ISDIR(status->st_mode);
}

}  // namespace tolvane::paths
