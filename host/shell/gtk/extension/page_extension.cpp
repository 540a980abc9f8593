// Loaded by the web view into the page's process. It gives the bridge two functions that move a
// long text between the page and the host as a memory file: one hands the page's text over,
// written once as UTF-8; the other takes a reply's text (valid UTF-8, made so by the host)
// straight into a string. The web view's own request path copies such texts in small pieces.
// The host checks these calls exactly as it checks every other.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#include "platform/stage_trace.h"

namespace {

using tolvane::platform::trace_stage;

constexpr const char* kSendFunction = "__TOLVANE_SEND_TEXT__";
constexpr const char* kTakeFunction = "__TOLVANE_TAKE_TEXT__";
constexpr const char* kSendMessage = "tolvane-invoke-text";
constexpr const char* kTakeMessage = "tolvane-invoke-for-text";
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

// done(ok, json) or, with a text, done(ok, json, text).
void call_back(JSCValue* done, bool ok, const char* json, JSCValue* text = nullptr) {
    JSCValue* result = text ? jsc_value_function_call(done, G_TYPE_BOOLEAN, ok, G_TYPE_STRING, json, JSC_TYPE_VALUE, text,
                                                      G_TYPE_NONE)
                            : jsc_value_function_call(done, G_TYPE_BOOLEAN, ok, G_TYPE_STRING, json, G_TYPE_NONE);
    if (result) g_object_unref(result);
}

// The text in the reply's memory file as a string of the page; null when there is none.
JSCValue* text_of(JSCContext* context, WebKitUserMessage* reply) {
    GUnixFDList* files = webkit_user_message_get_fd_list(reply);
    if (!files || g_unix_fd_list_get_length(files) != 1) return nullptr;
    const int fd = g_unix_fd_list_get(files, 0, nullptr);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    const gsize size = static_cast<gsize>(info.st_size);
    void* mapped = size ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
    ::close(fd);
    if (mapped == MAP_FAILED) return nullptr;
    GBytes* bytes = g_bytes_new_static(mapped ? mapped : "", size);
    JSCValue* text = jsc_value_new_string_from_bytes(context, bytes);
    g_bytes_unref(bytes);
    if (mapped) ::munmap(mapped, size);
    return text;
}

void answered(GObject* page, GAsyncResult* result, gpointer data) {
    trace_stage("extension: answer arrives");
    auto* done = static_cast<JSCValue*>(data);
    WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, nullptr);
    GVariant* parameters = reply ? webkit_user_message_get_parameters(reply) : nullptr;
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bs)"))) {
        gboolean ok = FALSE;
        const char* json = nullptr;
        g_variant_get(parameters, "(b&s)", &ok, &json);
        JSCValue* text = ok ? text_of(jsc_value_get_context(done), reply) : nullptr;
        trace_stage("extension: string made");
        call_back(done, ok, json, text);
        trace_stage("extension: page's callback returned");
        if (text) g_object_unref(text);
    } else {
        call_back(done, false, kDropped);
    }
    if (reply) g_object_unref(reply);
    g_object_unref(done);
}

void send(WebKitWebPage* page, WebKitUserMessage* message, JSCValue* done) {
    webkit_web_page_send_message_to_view(page, message, nullptr, answered, g_object_ref(done));
}

// The page's call: (key, command, arguments as JSON, text, done(ok, json)).
void send_text(const char* key, const char* command, const char* arguments, JSCValue* text, JSCValue* done,
               gpointer page) {
    if (!jsc_value_is_function(done)) return;
    if (!jsc_value_is_string(text)) {
        call_back(done, false, "\"Malformed call: the text is not a string\"");
        return;
    }
    trace_stage("extension: call arrives");
    GBytes* bytes = jsc_value_to_string_as_bytes(text);
    trace_stage("extension: text as UTF-8");
    const int fd = memory_file(bytes);
    g_bytes_unref(bytes);
    trace_stage("extension: memory file written");
    if (fd < 0) {
        call_back(done, false, "\"failed to hand the text to the program\"");
        return;
    }
    GUnixFDList* files = g_unix_fd_list_new_from_array(&fd, 1);
    WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
        kSendMessage, g_variant_new("(sss)", key ? key : "", command ? command : "", arguments ? arguments : ""), files);
    g_object_unref(files);
    send(WEBKIT_WEB_PAGE(page), message, done);
}

// The page's call: (key, command, arguments as JSON, done(ok, json, text)).
void take_text(const char* key, const char* command, const char* arguments, JSCValue* done, gpointer page) {
    if (!jsc_value_is_function(done)) return;
    trace_stage("extension: call arrives");
    send(WEBKIT_WEB_PAGE(page),
         webkit_user_message_new(kTakeMessage,
                                 g_variant_new("(sss)", key ? key : "", command ? command : "", arguments ? arguments : "")),
         done);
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
    JSCValue* sending = jsc_value_new_function(context, kSendFunction, G_CALLBACK(send_text), page, nullptr, G_TYPE_NONE,
                                               5, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
    JSCValue* taking = jsc_value_new_function(context, kTakeFunction, G_CALLBACK(take_text), page, nullptr, G_TYPE_NONE, 4,
                                              G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, JSC_TYPE_VALUE);
    jsc_context_set_value(context, kSendFunction, sending);
    jsc_context_set_value(context, kTakeFunction, taking);
    g_object_unref(sending);
    g_object_unref(taking);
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
