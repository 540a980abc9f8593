#include "shell/gtk/local_images.h"

#include <string>
#include <variant>

#include "shell/gtk/transport.h"
#include "shell/local_image.h"

namespace tolvane::shell {
namespace {

// A picture opened on its own (an SVG in a frame) runs no script and loads nothing.
const gtk::HeaderList kPictureHeaders = {
    {"X-Content-Type-Options", "nosniff"},
    {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; sandbox"},
};

// A request's path and ledger, and then the picture read and the bytes it took.
struct PictureWork {
    std::string path;
    LocalImageLedger* ledger;
    std::uintmax_t taken = 0;
};

void read_in_worker(GTask* task, gpointer, gpointer data, GCancellable*) {
    auto* work = static_cast<PictureWork*>(data);
    g_task_return_pointer(task, new LocalImageResult(work->ledger->read(work->path, work->taken)),
                          [](gpointer result) { delete static_cast<LocalImageResult*>(result); });
}

void finish(GObject*, GAsyncResult* result, gpointer data) {
    auto* request = static_cast<WebKitURISchemeRequest*>(data);
    auto* work = static_cast<PictureWork*>(g_task_get_task_data(G_TASK(result)));
    auto* read = static_cast<LocalImageResult*>(g_task_propagate_pointer(G_TASK(result), nullptr));
    if (auto* image = read ? std::get_if<LocalImage>(read) : nullptr) {
        gtk::finish_scheme_request(request, 200, image->content_type, std::move(image->bytes), kPictureHeaders);
    } else {
        const LocalImageRefusal refused = read ? std::get<LocalImageRefusal>(*read) : LocalImageRefusal{500, "The picture could not be read"};
        gtk::finish_scheme_request(request, refused.status, "text/plain; charset=utf-8",
                                   std::vector<std::uint8_t>(refused.reason.begin(), refused.reason.end()), kPictureHeaders);
    }
    delete read;
    work->ledger->release(work->taken);
    g_object_unref(request);
}

}  // namespace

void serve_local_image(WebKitURISchemeRequest* request, LocalImageLedger& ledger) {
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    const std::size_t query = uri.find('?');
    const std::size_t fragment = uri.find('#');
    std::optional<std::string> path;
    if (query != std::string::npos && (fragment == std::string::npos || query < fragment))
        path = local_image_path_from_query(std::string_view(uri).substr(query + 1, fragment == std::string::npos ? std::string::npos : fragment - query - 1));
    GTask* task = g_task_new(nullptr, nullptr, finish, g_object_ref(request));
    g_task_set_task_data(task, new PictureWork{path.value_or(""), &ledger},
                         [](gpointer data) { delete static_cast<PictureWork*>(data); });
    g_task_run_in_thread(task, read_in_worker);
    g_object_unref(task);
}

}  // namespace tolvane::shell
