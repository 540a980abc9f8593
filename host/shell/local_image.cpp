/*
 * Reads pictures from disk for the page and keeps count of what each page load takes. A request's
 * query gives the path; LocalImageLedger::read resolves it, books its size through take, and hands
 * the real path to read_local_image, which loads the bytes and names their type from their
 * content. The ledger's mutex guards only the bookkeeping, so reads on several threads can
 * overlap. Whoever calls read must later pass the taken amount to release, or the in-flight total
 * stays raised.
 */
#include "shell/local_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "shell/assets.h"

namespace tolvane::shell {
namespace {

// The length is checked before comparing, so short input is a plain mismatch and nothing is read
// past its end.
bool starts_with(const std::uint8_t* data, std::size_t size, std::string_view magic, std::size_t at = 0) {
    return size >= at + magic.size() && std::memcmp(data + at, magic.data(), magic.size()) == 0;
}

std::uint32_t little_endian32(const std::uint8_t* at) {
    // The top byte is widened to unsigned first, as 0x80 or more shifted by 24 does not fit a
    // signed int. The bytes 28 00 00 00 in hex give 40.
    return at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

bool is_bmp(const std::uint8_t* data, std::size_t size) {
    // "BM" alone is too common a start for a file, so the header size stored at offset 14 must
    // also be a known one. The 26 bytes are the 14-byte file header plus the smallest of those,
    // 12.
    if (!starts_with(data, size, "BM") || size < 26) return false;
    const std::uint32_t header = little_endian32(data + 14);
    return header == 12 || header == 40 || header == 52 || header == 56 || header == 64 || header == 108 || header == 124;
}

bool is_ico(const std::uint8_t* data, std::size_t size) {
    // Reserved 0, type 1 (icon), at least one image whose entry says 0 reserved bytes.
    return starts_with(data, size, std::string_view("\0\0\1\0", 4)) && size >= 22 && (data[4] | data[5]) != 0 && data[9] == 0;
}

bool is_avif(const std::uint8_t* data, std::size_t size) {
    return starts_with(data, size, "ftyp", 4) && (starts_with(data, size, "avif", 8) || starts_with(data, size, "avis", 8));
}

// An SVG document: after an optional byte-order mark, blanks, XML declaration, comments and
// document type, the first element is <svg.
bool is_svg(const std::uint8_t* data, std::size_t size) {
    // Only the first 4096 bytes are searched, so a longer prologue before the root element means
    // the file is not recognised.
    std::string_view text(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 4096));
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    for (;;) {
        const std::size_t start = text.find_first_not_of(" \t\r\n");
        if (start == std::string_view::npos) return false;
        text.remove_prefix(start);
        std::string_view close;
        if (text.substr(0, 2) == "<?") close = "?>";
        else if (text.substr(0, 4) == "<!--") close = "-->";
        else if (text.substr(0, 9) == "<!DOCTYPE") close = ">";
        else break;
        // Each pass drops one prologue item. For an XML declaration followed by a newline and
        // "<svg ", the first pass removes the declaration, and the second skips the newline and
        // breaks at the element.
        const std::size_t end = text.find(close);
        if (end == std::string_view::npos) return false;
        text.remove_prefix(end + close.size());
    }
    // The character after the name must end it, so "<svgfoo>" is not taken for an SVG. The size
    // check comes first because text[4] is read.
    return text.size() > 4 && text.substr(0, 4) == "<svg" && std::strchr(" \t\r\n>", text[4]) != nullptr;
}

LocalImageRefusal refusal(int status, std::string reason) { return {status, std::move(reason)}; }

std::string error_text(int error) { return std::strerror(error); }

}  // namespace

// The query is split at "&" before decoding, so an encoded ampersand stays inside the path. The
// first "path=" decides: "v=2&path=%2Fa%2Fb.png" gives "/a/b.png", and an empty first value yields
// none even if another follows.
std::optional<std::string> local_image_path_from_query(std::string_view query) {
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        if (pair.substr(0, 5) == "path=") {
            std::string path = percent_decode(pair.substr(5));
            // Checked after decoding, because "%00" only becomes a null then and would cut the
            // path short in the system calls.
            if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
            return path;
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

std::optional<std::string> image_content_type(const std::uint8_t* data, std::size_t size) {
    if (starts_with(data, size, "\x89PNG\r\n\x1a\n")) return "image/png";
    if (starts_with(data, size, "\xFF\xD8\xFF")) return "image/jpeg";
    if (starts_with(data, size, "GIF87a") || starts_with(data, size, "GIF89a")) return "image/gif";
    // RIFF is a container shared with other formats such as WAV, so the form name at offset 8 is
    // needed too.
    if (starts_with(data, size, "RIFF") && starts_with(data, size, "WEBP", 8)) return "image/webp";
    if (is_bmp(data, size)) return "image/bmp";
    if (is_ico(data, size)) return "image/x-icon";
    if (is_avif(data, size)) return "image/avif";
    if (is_svg(data, size)) return "image/svg+xml";
    return std::nullopt;
}

LocalImageResult read_local_image(const std::string& path, std::uintmax_t max_bytes) {
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
        return refusal(400, "Not an absolute path");
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0)
        return refusal(errno == EACCES ? 403 : 404, error_text(errno));
    // Only a regular file is opened at all: opening a device or a FIFO can wait or act.
    if (!S_ISREG(before.st_mode)) return refusal(403, "Not a regular file");
    if (static_cast<std::uintmax_t>(before.st_size) > max_bytes) return refusal(413, "The picture is too large");

    // Should the name have come to point at a FIFO since the stat, O_NONBLOCK keeps this open from
    // waiting for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return refusal(errno == ENOENT ? 404 : 403, error_text(errno));
    struct stat opened {};
    // The name may have been pointed elsewhere between the two looks: the open file decides.
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != before.st_dev ||
        opened.st_ino != before.st_ino) {
        ::close(fd);
        return refusal(403, "Not a regular file");
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(std::min<std::uintmax_t>(opened.st_size, max_bytes)));
    std::uint8_t chunk[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // Saved first, because close may overwrite errno.
            const int error = errno;
            ::close(fd);
            return refusal(403, error_text(error));
        }
        if (got == 0) break;
        // The file can grow after its size was checked, so the cap is enforced again on the bytes
        // actually read.
        if (bytes.size() + static_cast<std::size_t>(got) > max_bytes) {
            ::close(fd);
            return refusal(413, "The picture is too large");
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    ::close(fd);
    std::optional<std::string> type = image_content_type(bytes.data(), bytes.size());
    if (!type) return refusal(415, "Not a picture");
    return LocalImage{std::move(*type), std::move(bytes)};
}

void LocalImageLedger::start_page() {
    // in_flight_ is left alone: reads begun for the previous page may still hold their bytes and
    // be released later.
    std::lock_guard lock(mutex_);
    served_.clear();
    page_total_ = 0;
}

// Books a picture before it is read. All refusals come before the first change, so a refused
// picture leaves the counts as they were. With 250 MiB in flight and the default limit of 256, a
// 10 MiB picture is refused with 503.
std::optional<LocalImageRefusal> LocalImageLedger::take(const std::string& path, const std::string& real_path,
                                                        std::uintmax_t size) {
    std::lock_guard lock(mutex_);
    const auto served = served_.find(real_path);
    // If a link and its target are both requested, they resolve to one real path: the first
    // address is served and the second is refused.
    if (served != served_.end() && served->second != path) return refusal(409, "The picture was served under another address");
    if (in_flight_ + size > limits_.in_flight) return refusal(503, "Too many pictures at once");
    // The same address again (the preview drawn anew, an export) adds nothing the page keeps.
    const bool again = served != served_.end();
    if (!again && page_total_ + size > limits_.per_page) return refusal(507, "The page holds too many pictures");
    if (!again) {
        served_.emplace(real_path, path);
        page_total_ += size;
    }
    in_flight_ += size;
    return std::nullopt;
}

void LocalImageLedger::release(std::uintmax_t taken) {
    std::lock_guard lock(mutex_);
    // The minimum keeps the unsigned total from wrapping below zero if more is released than is in
    // flight.
    in_flight_ -= std::min(taken, in_flight_);
}

LocalImageResult LocalImageLedger::read(const std::string& path, std::uintmax_t& taken) {
    // Set before any check, so an early refusal leaves the caller nothing to release.
    taken = 0;
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
        return refusal(400, "Not an absolute path");
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return refusal(errno == EACCES ? 403 : 404, error_text(errno));
    const std::string real_path = resolved;
    struct stat info {};
    if (::stat(real_path.c_str(), &info) != 0) return refusal(404, error_text(errno));
    if (!S_ISREG(info.st_mode)) return refusal(403, "Not a regular file");
    const std::uintmax_t size = static_cast<std::uintmax_t>(info.st_size);
    if (size > kLocalImageMaxBytes) return refusal(413, "The picture is too large");
    if (auto refused = take(path, real_path, size)) return *refused;
    // From here the amount is booked even if the read below is refused, so the caller has to
    // release it in that case too.
    taken = size;
    // The booked size serves as the cap, not the general maximum: a file that has grown since is
    // refused rather than exceeding what the ledger counted.
    return read_local_image(real_path, size);
}

}  // namespace tolvane::shell
