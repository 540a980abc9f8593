#include "shell/gtk/local_images.h"

#include <string>
#include <variant>

#include "shell/local_image.h"

namespace tolvane::shell {
namespace {

void answer(WebKitURISchemeRequest* request, int status, const std::string& type, GBytes* body) {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_status(response, status, status == 200 ? "OK" : "Refused");
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", type.c_str());
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
    // A picture opened on its own (an SVG in a frame) runs no script and loads nothing.
    soup_message_headers_replace(headers, "Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; sandbox");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void read_in_worker(GTask* task, gpointer, gpointer data, GCancellable*) {
    const auto* path = static_cast<const std::string*>(data);
    g_task_return_pointer(task, new LocalImageResult(read_local_image(*path)),
                          [](gpointer result) { delete static_cast<LocalImageResult*>(result); });
}

void finish(GObject*, GAsyncResult* result, gpointer data) {
    auto* request = static_cast<WebKitURISchemeRequest*>(data);
    auto* read = static_cast<LocalImageResult*>(g_task_propagate_pointer(G_TASK(result), nullptr));
    if (auto* image = read ? std::get_if<LocalImage>(read) : nullptr) {
        auto* bytes = new std::vector<std::uint8_t>(std::move(image->bytes));
        GBytes* body = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                                  [](gpointer held) { delete static_cast<std::vector<std::uint8_t>*>(held); }, bytes);
        answer(request, 200, image->content_type, body);
        g_bytes_unref(body);
    } else {
        const LocalImageRefusal refused = read ? std::get<LocalImageRefusal>(*read) : LocalImageRefusal{500, "The picture could not be read"};
        GBytes* body = g_bytes_new(refused.reason.data(), refused.reason.size());
        answer(request, refused.status, "text/plain; charset=utf-8", body);
        g_bytes_unref(body);
    }
    delete read;
    g_object_unref(request);
}

}  // namespace

void serve_local_image(WebKitURISchemeRequest* request) {
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    const std::size_t query = uri.find('?');
    const std::size_t fragment = uri.find('#');
    std::optional<std::string> path;
    if (query != std::string::npos && (fragment == std::string::npos || query < fragment))
        path = local_image_path_from_query(std::string_view(uri).substr(query + 1, fragment == std::string::npos ? std::string::npos : fragment - query - 1));
    GTask* task = g_task_new(nullptr, nullptr, finish, g_object_ref(request));
    g_task_set_task_data(task, new std::string(path.value_or("")), [](gpointer data) { delete static_cast<std::string*>(data); });
    g_task_run_in_thread(task, read_in_worker);
    g_object_unref(task);
}

}  // namespace tolvane::shell
