// Loaded by the web view into the page's process. It gives the bridge two functions that move a
// long text between the page and the host as a memory file: one hands the page's text (or its
// bytes) over, a text encoded as UTF-8 piece by piece into the file; the other takes a reply's
// text (valid UTF-8, made so by the host) straight into a string. The web view's own request
// path copies such texts and bytes in small pieces. The host checks these calls exactly as it
// checks every other. Handing a text over reads the string's own characters, and bytes their
// typed array's memory, which only the engine's C interface offers; that function is made with
// it, the rest with the GLib one.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <JavaScriptCore/JavaScript.h>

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

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
    for (std::size_t written = 0; written < size;) {
        const ssize_t n = ::write(fd, data + written, size - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit < 0xDC00; }
bool is_low_surrogate(char16_t unit) { return unit >= 0xDC00 && unit < 0xE000; }

// Encodes UTF-16 as UTF-8 into `out` (room for three bytes per unit); a surrogate without its
// partner becomes U+FFFD. Gives the bytes written. A run of ASCII goes four units at a time.
std::size_t utf8_of(const char16_t* units, std::size_t count, std::uint8_t* out) {
    std::uint8_t* at = out;
    for (std::size_t i = 0; i < count;) {
        std::uint64_t four;
        if (i + 4 <= count && (std::memcpy(&four, units + i, sizeof four), !(four & 0xFF80FF80FF80FF80ull))) {
            at[0] = static_cast<std::uint8_t>(units[i]);
            at[1] = static_cast<std::uint8_t>(units[i + 1]);
            at[2] = static_cast<std::uint8_t>(units[i + 2]);
            at[3] = static_cast<std::uint8_t>(units[i + 3]);
            at += 4;
            i += 4;
            continue;
        }
        char32_t code = units[i++];
        if (is_high_surrogate(code) && i < count && is_low_surrogate(units[i])) {
            code = 0x10000 + ((code - 0xD800) << 10) + (units[i++] - 0xDC00);
        } else if (code >= 0xD800 && code < 0xE000) {
            code = 0xFFFD;
        }
        if (code < 0x80) {
            *at++ = static_cast<std::uint8_t>(code);
        } else if (code < 0x800) {
            *at++ = static_cast<std::uint8_t>(0xC0 | (code >> 6));
            *at++ = static_cast<std::uint8_t>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            *at++ = static_cast<std::uint8_t>(0xE0 | (code >> 12));
            *at++ = static_cast<std::uint8_t>(0x80 | ((code >> 6) & 0x3F));
            *at++ = static_cast<std::uint8_t>(0x80 | (code & 0x3F));
        } else {
            *at++ = static_cast<std::uint8_t>(0xF0 | (code >> 18));
            *at++ = static_cast<std::uint8_t>(0x80 | ((code >> 12) & 0x3F));
            *at++ = static_cast<std::uint8_t>(0x80 | ((code >> 6) & 0x3F));
            *at++ = static_cast<std::uint8_t>(0x80 | (code & 0x3F));
        }
    }
    return static_cast<std::size_t>(at - out);
}

// A string of characters past U+00FF: encoded from its own UTF-16 in pieces, through one small
// buffer, so that no memory the size of the text is made for the encoding.
bool write_wide(int fd, JSStringRef text) {
    constexpr std::size_t kPiece = 1 << 17;
    std::vector<std::uint8_t> buffer(kPiece * 3);
    const auto* units = reinterpret_cast<const char16_t*>(JSStringGetCharactersPtr(text));
    const std::size_t length = JSStringGetLength(text);
    for (std::size_t at = 0; at < length;) {
        std::size_t count = std::min(kPiece, length - at);
        // A pair is never cut in two.
        if (at + count < length && is_high_surrogate(units[at + count - 1])) --count;
        if (!write_all(fd, buffer.data(), utf8_of(units + at, count, buffer.data()))) return false;
        at += count;
    }
    return true;
}

// A string of Latin-1 characters only, which the engine may hold one byte each: its own
// encoder reads it as it is (asking for its UTF-16 would make a copy twice its size).
bool write_narrow(int fd, JSStringRef text) {
    const std::size_t room = JSStringGetMaximumUTF8CStringSize(text);
    void* buffer = ::mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (buffer == MAP_FAILED) return false;
    ::madvise(buffer, room, MADV_HUGEPAGE);  // fewer faults in a buffer this large
    const std::size_t written = JSStringGetUTF8CString(text, static_cast<char*>(buffer), room);
    const bool ok = written > 0 && write_all(fd, static_cast<const std::uint8_t*>(buffer), written - 1);
    ::munmap(buffer, room);
    return ok;
}

// The text as UTF-8 in a new memory file, or -1.
int memory_file_of(JSStringRef text, bool narrow) {
    const int fd = ::memfd_create("tolvane-text", MFD_CLOEXEC);
    if (fd < 0) return -1;
    if (narrow ? write_narrow(fd, text) : write_wide(fd, text)) return fd;
    ::close(fd);
    return -1;
}

// The bytes a typed array views, when the value is one.
std::optional<std::pair<const std::uint8_t*, std::size_t>> viewed_bytes(JSContextRef context, JSValueRef value) {
    const JSTypedArrayType type = JSValueGetTypedArrayType(context, value, nullptr);
    if (type == kJSTypedArrayTypeNone || type == kJSTypedArrayTypeArrayBuffer) return std::nullopt;
    JSObjectRef view = JSValueToObject(context, value, nullptr);
    JSObjectRef buffer = view ? JSObjectGetTypedArrayBuffer(context, view, nullptr) : nullptr;
    if (!buffer) return std::nullopt;
    const std::size_t size = JSObjectGetTypedArrayByteLength(context, view, nullptr);
    // Taken from the start of the whole buffer, so that a view that begins inside it is read
    // from its own first byte.
    const auto* start = static_cast<const std::uint8_t*>(JSObjectGetArrayBufferBytesPtr(context, buffer, nullptr));
    if (!start) return size == 0 ? std::optional{std::pair{start, size}} : std::nullopt;
    return std::pair{start + JSObjectGetTypedArrayByteOffset(context, view, nullptr), size};
}

// The bytes in a new memory file, or -1.
int memory_file_of(const std::uint8_t* bytes, std::size_t size) {
    const int fd = ::memfd_create("tolvane-bytes", MFD_CLOEXEC);
    if (fd < 0) return -1;
    if (write_all(fd, bytes, size)) return fd;
    ::close(fd);
    return -1;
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
    // Mapped with all its pages at once, rather than faulted in one by one as it is decoded.
    void* mapped = size ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0) : nullptr;
    ::close(fd);
    if (mapped == MAP_FAILED) return nullptr;
    trace_stage("extension: memory file mapped");
    GBytes* bytes = g_bytes_new_static(mapped ? mapped : "", size);
    JSCValue* text = jsc_value_new_string_from_bytes(context, bytes);
    g_bytes_unref(bytes);
    if (mapped) ::munmap(mapped, size);
    return text;
}

// The host's reply to a call: its word and JSON, or a failure when it has none of that form.
// The message is kept for the files it carries; the one who asked releases it.
struct Reply {
    WebKitUserMessage* message = nullptr;
    bool ok = false;
    const char* json = kDropped;
};

Reply reply_to(GObject* page, GAsyncResult* result) {
    trace_stage("extension: answer arrives");
    Reply reply;
    reply.message = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, nullptr);
    GVariant* parameters = reply.message ? webkit_user_message_get_parameters(reply.message) : nullptr;
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bs)"))) {
        gboolean ok = FALSE;
        g_variant_get(parameters, "(b&s)", &ok, &reply.json);
        reply.ok = ok;
    }
    return reply;
}

void answered(GObject* page, GAsyncResult* result, gpointer data) {
    auto* done = static_cast<JSCValue*>(data);
    const Reply reply = reply_to(page, result);
    JSCValue* text = reply.ok ? text_of(jsc_value_get_context(done), reply.message) : nullptr;
    trace_stage("extension: string made");
    call_back(done, reply.ok, reply.json, text);
    trace_stage("extension: page's callback returned");
    if (text) g_object_unref(text);
    if (reply.message) g_object_unref(reply.message);
    g_object_unref(done);
}

void send(WebKitWebPage* page, WebKitUserMessage* message, JSCValue* done) {
    webkit_web_page_send_message_to_view(page, message, nullptr, answered, g_object_ref(done));
}

// A call that hands a text over, waiting for its answer: the page's callback, kept alive with
// its context until then.
struct Handing {
    JSGlobalContextRef context;
    JSObjectRef done;
};

// done(ok, json), once; the callback and its context are let go.
void hand_back(Handing* handing, bool ok, const char* json) {
    JSStringRef json_text = JSStringCreateWithUTF8CString(json);
    const JSValueRef arguments[] = {JSValueMakeBoolean(handing->context, ok), JSValueMakeString(handing->context, json_text)};
    JSStringRelease(json_text);
    JSObjectCallAsFunction(handing->context, handing->done, nullptr, 2, arguments, nullptr);
    JSValueUnprotect(handing->context, handing->done);
    JSGlobalContextRelease(handing->context);
    delete handing;
}

void handed(GObject* page, GAsyncResult* result, gpointer data) {
    const Reply reply = reply_to(page, result);
    hand_back(static_cast<Handing*>(data), reply.ok, reply.json);
    trace_stage("extension: page's callback returned");
    if (reply.message) g_object_unref(reply.message);
}

// A short string argument as UTF-8, up to a NUL in it; nothing when it is no string.
std::optional<std::string> short_text(JSContextRef context, JSValueRef value) {
    if (!JSValueIsString(context, value)) return std::nullopt;
    JSStringRef text = JSValueToStringCopy(context, value, nullptr);
    std::string bytes(JSStringGetMaximumUTF8CStringSize(text), '\0');
    JSStringGetUTF8CString(text, bytes.data(), bytes.size());
    JSStringRelease(text);
    return std::string(bytes.c_str());
}

// The page's call: (key, command, arguments as JSON, text or a typed array of bytes, whether the
// text is Latin-1 only, done(ok, json)).
JSValueRef send_text(JSContextRef context, JSObjectRef function, JSObjectRef, size_t count, const JSValueRef given[],
                     JSValueRef*) {
    trace_stage("extension: call handing a text arrives");
    JSObjectRef done = count == 6 ? JSValueToObject(context, given[5], nullptr) : nullptr;
    if (!done || !JSObjectIsFunction(context, done)) return JSValueMakeUndefined(context);
    auto* handing = new Handing{JSGlobalContextRetain(JSContextGetGlobalContext(context)), done};
    JSValueProtect(context, done);
    const std::optional<std::string> key = short_text(context, given[0]);
    const std::optional<std::string> command = short_text(context, given[1]);
    const std::optional<std::string> arguments = short_text(context, given[2]);
    const auto bytes = viewed_bytes(context, given[3]);
    if (!key || !command || !arguments || (!bytes && !JSValueIsString(context, given[3]))) {
        hand_back(handing, false, "\"Malformed call\"");
        return JSValueMakeUndefined(context);
    }
    int fd = -1;
    if (bytes) {
        fd = memory_file_of(bytes->first, bytes->second);
    } else {
        JSStringRef text = JSValueToStringCopy(context, given[3], nullptr);
        fd = memory_file_of(text, JSValueToBoolean(context, given[4]));
        JSStringRelease(text);
    }
    trace_stage("extension: text as UTF-8 in a memory file");
    if (fd < 0) {
        hand_back(handing, false, "\"failed to hand the text to the program\"");
        return JSValueMakeUndefined(context);
    }
    GUnixFDList* files = g_unix_fd_list_new_from_array(&fd, 1);
    WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
        kSendMessage, g_variant_new("(sss)", key->c_str(), command->c_str(), arguments->c_str()), files);
    g_object_unref(files);
    webkit_web_page_send_message_to_view(static_cast<WebKitWebPage*>(JSObjectGetPrivate(function)), message, nullptr,
                                         handed, handing);
    return JSValueMakeUndefined(context);
}

// The sending function, which knows its page.
void add_send_function(JSGlobalContextRef context, WebKitWebPage* page) {
    static JSClassRef sending = [] {
        JSClassDefinition definition = kJSClassDefinitionEmpty;
        definition.className = "TolvaneSendText";
        definition.callAsFunction = send_text;
        return JSClassCreate(&definition);
    }();
    JSStringRef name = JSStringCreateWithUTF8CString(kSendFunction);
    JSObjectSetProperty(context, JSContextGetGlobalObject(context), name, JSObjectMake(context, sending, page),
                        kJSPropertyAttributeNone, nullptr);
    JSStringRelease(name);
}

// The page's call: (key, command, arguments as JSON, done(ok, json, text)).
void take_text(const char* key, const char* command, const char* arguments, JSCValue* done, gpointer page) {
    if (!jsc_value_is_function(done)) return;
    trace_stage("extension: call asking for a text arrives");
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
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    add_send_function(webkit_frame_get_javascript_context_for_script_world(frame, world), page);
    G_GNUC_END_IGNORE_DEPRECATIONS
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* taking = jsc_value_new_function(context, kTakeFunction, G_CALLBACK(take_text), page, nullptr, G_TYPE_NONE, 4,
                                              G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, JSC_TYPE_VALUE);
    jsc_context_set_value(context, kTakeFunction, taking);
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
