#include "setup.h"

#include <map>
#include <memory>
#include <thread>
#include <utility>

#include "registry.h"

namespace tolvane {

namespace {

constexpr std::size_t kPictureLimit = 512u * 1024u * 1024u;
// Larger icons are scaled down while decoding: handing the window system a picture of
// thousands of pixels a side would hold the window's thread for seconds.
constexpr int kIconSide = 256;

// The picture that the registry names for the icon, decoded, or nothing. Reads the registry
// and the file, so it runs away from the window's thread.
std::optional<shell::RgbaPicture> read_icon() {
    const std::optional<std::string> icon_path = get_icon_path();
    if (!icon_path) return std::nullopt;
    const std::optional<std::string_view> format = icon_format_for_path(*icon_path);
    if (!format) return std::nullopt;
    const std::string decoder = decoder_type_for_format(std::string(*format));
    if (decoder.empty()) return std::nullopt;
    return shell::decode_picture(*icon_path, decoder, kPictureLimit, kIconSide);
}

}  // namespace

std::string decoder_type_for_format(const std::string& format) {
    static const std::map<std::string, std::string> kDecoders = {
        {"PNG", "png"}, {"JPEG", "jpeg"}, {"GIF", "gif"}, {"WebP", "webp"}, {"TIFF", "tiff"},
        {"BMP", "bmp"}, {"ICO", "ico"},   {"TGA", "tga"}, {"PNM family", "pnm"}, {"QOI", "qoi"},
        {"AVIF", "avif"},
    };
    auto it = kDecoders.find(format);
    return it == kDecoders.end() ? std::string() : it->second;
}

namespace {

// Reads the icon on a thread of its own that owns everything it touches; the picture reaches the
// window through the handle, which finds nothing once the application is gone, and through the
// lookup, which finds no window once it has closed.
void set_icon_when_read(std::weak_ptr<shell::Application> handle) {
    std::thread([handle = std::move(handle)]() mutable {
        std::optional<shell::RgbaPicture> picture = read_icon();
        if (!picture) return;
        shell::post_to_main_thread([handle = std::move(handle), picture = std::move(*picture)] {
            const std::shared_ptr<shell::Application> app = handle.lock();
            if (!app) return;
            if (shell::MainWindow* window = app->main_window_lookup("main")) window->set_icon(picture);
        });
    }).detach();
}

}  // namespace

bool setup_main_window(shell::Application& app) {
    if (shell::MainWindow* window = app.main_window_lookup("main")) {
        if (window->set_background_color(255, 255, 255, 255)) window->set_webview_background_color(255, 255, 255, 255);
        window->show();
    }
    // The window shows at once; its icon follows when the picture has been read.
    set_icon_when_read(app.weak_handle());
    return true;
}

}  // namespace tolvane
