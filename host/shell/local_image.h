#pragma once
// Pictures beside a document, served to the page by path: image files only, recognised by their
// content, up to a size cap. Anything else (another kind of file, a directory, a FIFO, a device)
// is refused without being read.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tolvane::shell {

// The reserved request path; the file's absolute path is its query parameter "path".
inline constexpr std::string_view kLocalImagePath = "/__local_image__";
inline constexpr std::uintmax_t kLocalImageMaxBytes = 32u * 1024 * 1024;

struct LocalImage {
    std::string content_type;
    std::vector<std::uint8_t> bytes;
};

struct LocalImageRefusal {
    int status;  // 400 bad request, 404 missing, 403 not a regular file or unreadable, 413 too big, 415 no image
    std::string reason;
};

using LocalImageResult = std::variant<LocalImage, LocalImageRefusal>;

// The percent-decoded value of "path" in a request's query (the text after "?"), or none.
std::optional<std::string> local_image_path_from_query(std::string_view query);

// The picture type that the bytes begin with (PNG, JPEG, GIF, WebP, BMP, ICO, AVIF, SVG), or none.
std::optional<std::string> image_content_type(const std::uint8_t* data, std::size_t size);

// Reads an absolute path when it is a regular image file of at most max_bytes. Never waits on a
// FIFO or a device: those are refused before anything is read. May block on a slow disk, so the
// window's thread hands it to a worker.
LocalImageResult read_local_image(const std::string& path, std::uintmax_t max_bytes = kLocalImageMaxBytes);

// What one page load may take from the route: each file once, under one address (aliases of a
// path would each be loaded and kept by the web view), and a cap on the bytes read and not yet
// answered and on all bytes served. Past a cap a picture is refused and shows as not loaded.
struct LocalImageLimits {
    std::uintmax_t in_flight = 256u * 1024 * 1024;
    std::uintmax_t per_page = 1024u * 1024 * 1024;
};

class LocalImageLedger {
public:
    explicit LocalImageLedger(LocalImageLimits limits = {}) : limits_(limits) {}
    // A new page load: nothing has been served to it yet.
    void start_page();
    // Reads the picture that `path` names, at its real path; what it took stays in flight until
    // `release(taken)`. Safe on any thread; reads the disk, so never on the window's thread.
    LocalImageResult read(const std::string& path, std::uintmax_t& taken);
    void release(std::uintmax_t taken);

private:
    std::optional<LocalImageRefusal> take(const std::string& path, const std::string& real_path, std::uintmax_t size);

    LocalImageLimits limits_;
    std::mutex mutex_;
    std::map<std::string, std::string> served_;  // real path -> the address it was asked by
    std::uintmax_t in_flight_ = 0;
    std::uintmax_t page_total_ = 0;
};

}  // namespace tolvane::shell
