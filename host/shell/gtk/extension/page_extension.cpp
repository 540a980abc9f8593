// Loaded by the web view into the page's process. It gives the bridge one function that hands a
// long text to the host as a memory file: the text is written once as UTF-8 and the host reads
// the file on its own workers, instead of the web view copying it through a request in small
// pieces. The host checks such a call exactly as it checks every other.
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

namespace {

constexpr const char* kFunction = "__TOLVANE_SEND_TEXT__";
constexpr const char* kMessage = "tolvane-invoke-text";
constexpr const char* kDropped = "\"The call was dropped without an answer\"";

gchar* page_origin = nullptr;  // "app://localhost", given by the host

// The bytes in a new memory file, or -1.
int memory_file(GBytes* bytes) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    const int fd = ::memfd_create("tolvane-text", MFD_CLOEXEC);
    if (fd < 0) return -1;
    for (gsize written = 0; written < size;) {
        const ssize_t n = ::write(fd, data + written, size - written);
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        written += static_cast<gsize>(n);
    }
    return fd;
}

void call_back(JSCValue* done, bool ok, const char* json) {
    JSCValue* result = jsc_value_function_call(done, G_TYPE_BOOLEAN, ok, G_TYPE_STRING, json, G_TYPE_NONE);
    if (result) g_object_unref(result);
}

void answered(GObject* page, GAsyncResult* result, gpointer data) {
    auto* done = static_cast<JSCValue*>(data);
    WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, nullptr);
    GVariant* parameters = reply ? webkit_user_message_get_parameters(reply) : nullptr;
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bs)"))) {
        gboolean ok = FALSE;
        const char* json = nullptr;
        g_variant_get(parameters, "(b&s)", &ok, &json);
        call_back(done, ok, json);
    } else {
        call_back(done, false, kDropped);
    }
    if (reply) g_object_unref(reply);
    g_object_unref(done);
}

// The page's call: (key, command, arguments as JSON, text, done(ok, json)).
void send_text(const char* key, const char* command, const char* arguments, JSCValue* text, JSCValue* done,
               gpointer page) {
    if (!jsc_value_is_function(done)) return;
    if (!jsc_value_is_string(text)) {
        call_back(done, false, "\"Malformed call: the text is not a string\"");
        return;
    }
    GBytes* bytes = jsc_value_to_string_as_bytes(text);
    const int fd = memory_file(bytes);
    g_bytes_unref(bytes);
    if (fd < 0) {
        call_back(done, false, "\"failed to hand the text to the program\"");
        return;
    }
    GUnixFDList* files = g_unix_fd_list_new_from_array(&fd, 1);
    WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
        kMessage, g_variant_new("(sss)", key ? key : "", command ? command : "", arguments ? arguments : ""), files);
    g_object_unref(files);
    webkit_web_page_send_message_to_view(WEBKIT_WEB_PAGE(page), message, nullptr, answered, g_object_ref(done));
}

// Only the top frame of the program's own page gets the function.
void window_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    const char* uri = webkit_frame_get_uri(frame);
    const gchar* prefix = page_origin ? page_origin : "";
    if (!webkit_frame_is_main_frame(frame) || !uri || !g_str_has_prefix(uri, prefix) ||
        uri[std::char_traits<char>::length(prefix)] != '/') {
        return;
    }
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* function = jsc_value_new_function(context, kFunction, G_CALLBACK(send_text), page, nullptr, G_TYPE_NONE, 5,
                                                G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
    jsc_context_set_value(context, kFunction, function);
    g_object_unref(function);
    g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension*,
                                                                                const GVariant* data) {
    if (data && g_variant_is_of_type(const_cast<GVariant*>(data), G_VARIANT_TYPE_STRING)) {
        page_origin = g_variant_dup_string(const_cast<GVariant*>(data), nullptr);
    }
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(window_cleared), nullptr);
}
