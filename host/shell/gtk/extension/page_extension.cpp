// Loaded by the web view into the page's process. It gives the bridge two functions that move a
// long text between the page and the host as a memory file: one hands the page's text over,
// encoded as UTF-8 piece by piece into the file; the other takes a reply's text (valid UTF-8,
// made so by the host) straight into a string. The web view's own request path copies such
// texts in small pieces. The host checks these calls exactly as it checks every other.
// Both work through the engine's C interface, which alone reads a string's own characters and
// takes one in from UTF-16.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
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

bool is_continuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Decodes UTF-8 into `out` (room for one unit per byte); a byte that begins no well-formed
// sequence becomes U+FFFD. Gives the units written. A run of ASCII goes eight bytes at a time.
std::size_t utf16_of(const std::uint8_t* bytes, std::size_t size, char16_t* out) {
    char16_t* at = out;
    for (std::size_t i = 0; i < size;) {
        std::uint64_t eight;
        if (i + 8 <= size && (std::memcpy(&eight, bytes + i, sizeof eight), !(eight & 0x8080808080808080ull))) {
            for (int k = 0; k < 8; ++k) at[k] = bytes[i + k];
            at += 8;
            i += 8;
            continue;
        }
        const std::uint8_t lead = bytes[i];
        const std::size_t left = size - i;
        char32_t code = 0xFFFD;
        std::size_t length = 1;
        if (lead < 0x80) {
            code = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF && left >= 2 && is_continuation(bytes[i + 1])) {
            code = ((lead & 0x1F) << 6) | (bytes[i + 1] & 0x3F);
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF && left >= 3 && is_continuation(bytes[i + 1]) && is_continuation(bytes[i + 2])) {
            const char32_t three = ((lead & 0x0F) << 12) | ((bytes[i + 1] & 0x3F) << 6) | (bytes[i + 2] & 0x3F);
            if (three >= 0x800 && (three < 0xD800 || three > 0xDFFF)) code = three, length = 3;
        } else if (lead >= 0xF0 && lead <= 0xF4 && left >= 4 && is_continuation(bytes[i + 1]) &&
                   is_continuation(bytes[i + 2]) && is_continuation(bytes[i + 3])) {
            const char32_t four = ((lead & 0x07) << 18) | ((bytes[i + 1] & 0x3F) << 12) | ((bytes[i + 2] & 0x3F) << 6) |
                                  (bytes[i + 3] & 0x3F);
            if (four >= 0x10000 && four <= 0x10FFFF) code = four, length = 4;
        }
        if (code >= 0x10000) {
            *at++ = static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
            *at++ = static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            *at++ = static_cast<char16_t>(code);
        }
        i += length;
    }
    return static_cast<std::size_t>(at - out);
}

// ASCII without a NUL: the engine makes such a text a string of one byte per character.
bool is_plain_ascii(const std::uint8_t* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] == 0 || bytes[i] >= 0x80) return false;
    }
    return true;
}

// Any other text is decoded here into its UTF-16, which the engine takes in: its own decoding
// makes more copies of a text this large.
JSStringRef wide_string(const std::uint8_t* bytes, std::size_t size) {
    const std::size_t room = std::max<std::size_t>(size, 1) * sizeof(char16_t);
    void* units = ::mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (units == MAP_FAILED) return nullptr;
    ::madvise(units, room, MADV_HUGEPAGE);  // fewer faults in a buffer this large
    const std::size_t count = utf16_of(bytes, size, static_cast<char16_t*>(units));
    JSStringRef string = JSStringCreateWithCharacters(static_cast<const JSChar*>(units), count);
    ::munmap(units, room);
    return string;
}

// The memory file mapped read-only, with a NUL after its last byte: the rest of its last page
// reads as zeros, and a page of zeros follows when it ends on a page's end.
class TerminatedMapping {
public:
    TerminatedMapping(int fd, std::size_t size) : size_(size) {
        const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        length_ = (size / page + 1) * page;
        area_ = ::mmap(nullptr, length_, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // Mapped with all its pages at once, rather than faulted in one by one as it is decoded.
        if (area_ != MAP_FAILED && size &&
            ::mmap(area_, size, PROT_READ, MAP_PRIVATE | MAP_FIXED | MAP_POPULATE, fd, 0) == MAP_FAILED) {
            ::munmap(area_, length_);
            area_ = MAP_FAILED;
        }
    }
    ~TerminatedMapping() {
        if (area_ != MAP_FAILED) ::munmap(area_, length_);
    }
    TerminatedMapping(const TerminatedMapping&) = delete;
    TerminatedMapping& operator=(const TerminatedMapping&) = delete;
    const std::uint8_t* bytes() const { return area_ == MAP_FAILED ? nullptr : static_cast<const std::uint8_t*>(area_); }
    std::size_t size() const { return size_; }

private:
    void* area_ = MAP_FAILED;
    std::size_t size_;
    std::size_t length_ = 0;
};

// The text in the reply's memory file as a string of the page; null when there is none.
JSValueRef text_of(JSContextRef context, WebKitUserMessage* reply) {
    GUnixFDList* files = webkit_user_message_get_fd_list(reply);
    if (!files || g_unix_fd_list_get_length(files) != 1) return nullptr;
    const int fd = g_unix_fd_list_get(files, 0, nullptr);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    const TerminatedMapping mapped(fd, static_cast<std::size_t>(info.st_size));
    ::close(fd);
    if (!mapped.bytes()) return nullptr;
    trace_stage("extension: memory file mapped");
    JSStringRef string = is_plain_ascii(mapped.bytes(), mapped.size())
                             ? JSStringCreateWithUTF8CString(reinterpret_cast<const char*>(mapped.bytes()))
                             : wide_string(mapped.bytes(), mapped.size());
    if (!string) return nullptr;
    JSValueRef text = JSValueMakeString(context, string);
    JSStringRelease(string);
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

// A call waiting for its answer: the page's callback, kept alive with its context until then.
struct Waiting {
    JSGlobalContextRef context;
    JSObjectRef done;
};

// done(ok, json) or, with a text, done(ok, json, text), once; the callback and its context are let go.
void hand_back(Waiting* waiting, bool ok, const char* json, JSValueRef text = nullptr) {
    JSStringRef json_text = JSStringCreateWithUTF8CString(json);
    const JSValueRef arguments[] = {JSValueMakeBoolean(waiting->context, ok), JSValueMakeString(waiting->context, json_text),
                                    text};
    JSStringRelease(json_text);
    JSObjectCallAsFunction(waiting->context, waiting->done, nullptr, text ? 3 : 2, arguments, nullptr);
    JSValueUnprotect(waiting->context, waiting->done);
    JSGlobalContextRelease(waiting->context);
    delete waiting;
}

void taken(GObject* page, GAsyncResult* result, gpointer data) {
    auto* waiting = static_cast<Waiting*>(data);
    const Reply reply = reply_to(page, result);
    const JSValueRef text = reply.ok ? text_of(waiting->context, reply.message) : nullptr;
    trace_stage("extension: string made");
    hand_back(waiting, reply.ok, reply.json, text);
    trace_stage("extension: page's callback returned");
    if (reply.message) g_object_unref(reply.message);
}

void handed(GObject* page, GAsyncResult* result, gpointer data) {
    const Reply reply = reply_to(page, result);
    hand_back(static_cast<Waiting*>(data), reply.ok, reply.json);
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

// A call as every call begins: its callback kept until the answer, and its key, command and
// JSON arguments as UTF-8.
struct Call {
    Waiting* waiting;
    std::string key;
    std::string command;
    std::string arguments;
};

// The call's callback is its last argument, of `expected`, and the three texts are its first.
// Nothing when there is no callback; a call that lacks a text is answered as malformed.
std::optional<Call> begin_call(JSContextRef context, size_t count, const JSValueRef given[], size_t expected) {
    JSObjectRef done = count == expected ? JSValueToObject(context, given[expected - 1], nullptr) : nullptr;
    if (!done || !JSObjectIsFunction(context, done)) return std::nullopt;
    JSValueProtect(context, done);
    auto* waiting = new Waiting{JSGlobalContextRetain(JSContextGetGlobalContext(context)), done};
    std::optional<std::string> key = short_text(context, given[0]);
    std::optional<std::string> command = short_text(context, given[1]);
    std::optional<std::string> arguments = short_text(context, given[2]);
    if (!key || !command || !arguments) {
        hand_back(waiting, false, "\"Malformed call\"");
        return std::nullopt;
    }
    return Call{waiting, std::move(*key), std::move(*command), std::move(*arguments)};
}

void send_to_host(JSObjectRef function, const char* name, const Call& call, GUnixFDList* files, GAsyncReadyCallback answered) {
    WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
        name, g_variant_new("(sss)", call.key.c_str(), call.command.c_str(), call.arguments.c_str()), files);
    webkit_web_page_send_message_to_view(static_cast<WebKitWebPage*>(JSObjectGetPrivate(function)), message, nullptr,
                                         answered, call.waiting);
}

// The page's call: (key, command, arguments as JSON, text, whether the text is Latin-1 only,
// done(ok, json)).
JSValueRef send_text(JSContextRef context, JSObjectRef function, JSObjectRef, size_t count, const JSValueRef given[],
                     JSValueRef*) {
    trace_stage("extension: call handing a text arrives");
    const std::optional<Call> call = begin_call(context, count, given, 6);
    if (!call) return JSValueMakeUndefined(context);
    if (!JSValueIsString(context, given[3])) {
        hand_back(call->waiting, false, "\"Malformed call\"");
        return JSValueMakeUndefined(context);
    }
    JSStringRef text = JSValueToStringCopy(context, given[3], nullptr);
    const int fd = memory_file_of(text, JSValueToBoolean(context, given[4]));
    JSStringRelease(text);
    trace_stage("extension: text as UTF-8 in a memory file");
    if (fd < 0) {
        hand_back(call->waiting, false, "\"failed to hand the text to the program\"");
        return JSValueMakeUndefined(context);
    }
    GUnixFDList* files = g_unix_fd_list_new_from_array(&fd, 1);
    send_to_host(function, kSendMessage, *call, files, handed);
    g_object_unref(files);
    return JSValueMakeUndefined(context);
}

// The page's call: (key, command, arguments as JSON, done(ok, json, text)).
JSValueRef take_text(JSContextRef context, JSObjectRef function, JSObjectRef, size_t count, const JSValueRef given[],
                     JSValueRef*) {
    trace_stage("extension: call asking for a text arrives");
    if (const std::optional<Call> call = begin_call(context, count, given, 4)) {
        send_to_host(function, kTakeMessage, *call, nullptr, taken);
    }
    return JSValueMakeUndefined(context);
}

// A function of the page's window that calls `call` and knows its page.
void add_function(JSGlobalContextRef context, const char* name, JSObjectCallAsFunctionCallback call, WebKitWebPage* page) {
    JSClassDefinition definition = kJSClassDefinitionEmpty;
    definition.className = name;
    definition.callAsFunction = call;
    JSClassRef kind = JSClassCreate(&definition);
    JSStringRef property = JSStringCreateWithUTF8CString(name);
    JSObjectSetProperty(context, JSContextGetGlobalObject(context), property, JSObjectMake(context, kind, page),
                        kJSPropertyAttributeNone, nullptr);
    JSStringRelease(property);
    JSClassRelease(kind);
}

// Only the top frame of the program's own page gets the functions.
void window_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    const char* uri = webkit_frame_get_uri(frame);
    const gchar* prefix = page_origin ? page_origin : "";
    if (!webkit_frame_is_main_frame(frame) || !uri || !g_str_has_prefix(uri, prefix) ||
        uri[std::char_traits<char>::length(prefix)] != '/') {
        return;
    }
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSGlobalContextRef context = webkit_frame_get_javascript_context_for_script_world(frame, world);
    G_GNUC_END_IGNORE_DEPRECATIONS
    add_function(context, kSendFunction, send_text, page);
    add_function(context, kTakeFunction, take_text, page);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension*,
                                                                                const GVariant* data) {
    if (data && g_variant_is_of_type(const_cast<GVariant*>(data), G_VARIANT_TYPE_STRING)) {
        page_origin = g_variant_dup_string(const_cast<GVariant*>(data), nullptr);
    }
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(window_cleared), nullptr);
}
