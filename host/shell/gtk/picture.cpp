/*
 * Decodes one picture file into tightly packed 8-bit RGBA rows. The file is fed to a
 * GdkPixbufLoader block by block, and the loader's size-prepared signal, raised once the
 * dimensions are known, either refuses the picture or scales it down. That handler reports back
 * through a SizeLimit on the caller's stack, which the read loop checks after each block. Every
 * failure, from an unknown format to a truncated file, ends as an empty result.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "shell/shell.h"

namespace tolvane::shell {

namespace {

struct SizeLimit {
    std::size_t max_bytes;
    int max_side;
    bool exceeded = false;
};

}  // namespace

std::optional<RgbaPicture> decode_picture(const std::string& path, const std::string& format, std::size_t max_bytes,
                                          int max_side) {
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(format.c_str(), &error);
    if (!loader) {
        if (error) g_error_free(error);
        return std::nullopt;
    }
    SizeLimit limit{max_bytes, max_side};
    g_signal_connect(loader, "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* self, gint width, gint height, gpointer data) {
                         auto* limit = static_cast<SizeLimit*>(data);
                         // The limit applies to the source size, before any scaling: 4000 by 3000
                         // needs 48,000,000 bytes. The product is taken in size_t because large
                         // dimensions would overflow an int.
                         if (static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4 > limit->max_bytes) {
                             limit->exceeded = true;
                             // A size of nothing ends the decoding before any pixel is stored.
                             gdk_pixbuf_loader_set_size(self, 0, 0);
                         } else if (limit->max_side > 0 && std::max(width, height) > limit->max_side) {
                             // The longer side lands on max_side and the other is rounded: 1000 by
                             // 3 with a max_side of 100 gives 100 by 0, which the floor of 1 lifts
                             // to 100 by 1.
                             const double scale = static_cast<double>(limit->max_side) / std::max(width, height);
                             gdk_pixbuf_loader_set_size(self, std::max(1, static_cast<int>(width * scale + 0.5)),
                                                        std::max(1, static_cast<int>(height * scale + 0.5)));
                         }
                     }),
                     &limit);
    // Opening never waits (a FIFO would hold the start-up until a writer came); only a
    // regular file is read.
    std::unique_ptr<FILE, int (*)(FILE*)> file(nullptr, &std::fclose);
    if (const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); fd >= 0) {
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
            file.reset(::fdopen(fd, "rb"));
            // Once fdopen succeeds, fclose also closes the descriptor; only a failed fdopen leaves
            // it to be closed here.
            if (!file) ::close(fd);
        } else {
            ::close(fd);
        }
    }
    bool ok = file != nullptr;
    unsigned char buffer[8192];
    while (ok && !limit.exceeded) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
        if (n == 0) break;
        ok = gdk_pixbuf_loader_write(loader, buffer, n, nullptr);
    }
    // The close stands first so that it runs even after a failed write: a loader has to be closed
    // before its last reference goes.
    ok = gdk_pixbuf_loader_close(loader, nullptr) && ok && !limit.exceeded;
    std::optional<RgbaPicture> picture;
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf) {
        // Both branches yield a reference of our own, so the single unref below fits either.
        GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pixbuf) ? GDK_PIXBUF(g_object_ref(pixbuf))
                                                           : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
        if (rgba && gdk_pixbuf_get_bits_per_sample(rgba) == 8 && gdk_pixbuf_get_n_channels(rgba) == 4) {
            RgbaPicture out;
            out.width = gdk_pixbuf_get_width(rgba);
            out.height = gdk_pixbuf_get_height(rgba);
            const int stride = gdk_pixbuf_get_rowstride(rgba);
            const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
            out.pixels.reserve(static_cast<std::size_t>(out.width) * out.height * 4);
            for (int row = 0; row < out.height; ++row) {
                // Rows may be padded: at width 3 with a stride of 16, only the first 12 bytes of
                // each row are copied.
                const guint8* start = pixels + static_cast<std::size_t>(row) * stride;
                out.pixels.insert(out.pixels.end(), start, start + static_cast<std::size_t>(out.width) * 4);
            }
            picture = std::move(out);
        }
        if (rgba) g_object_unref(rgba);
    }
    g_object_unref(loader);
    return picture;
}

}  // namespace tolvane::shell
