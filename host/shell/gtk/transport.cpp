/*
 * Carries the answer to a page's call back along the path the call came by: a script message
 * reply, a user message reply or an app scheme response. Each responder holds a reference to its
 * request until it answers, then drops it and clears the pointer, which turns any later answer
 * into a no-op. One destroyed before answering sends kDropped as an error, so the page is not left
 * waiting. In the other direction, RequestBody reads the body that came with a scheme request.
 */
#include "shell/gtk/transport.h"

#include <algorithm>
#include <utility>

#include <gio/gunixfdlist.h>

#include "platform/stage_trace.h"

namespace tolvane::shell::gtk {

namespace {

constexpr const char* kDropped = "The call was dropped without an answer";
constexpr const char* kMetaHeader = "Tolvane-Meta";

// Replies that reach the page as text: bytes go as a JSON list of numbers.
class TextResponder : public Responder {
public:
    void bytes(std::vector<std::uint8_t> bytes, const nlohmann::json&) override {
        json(true, json_text(nlohmann::json(bytes)));
    }
    bool carries_text() const override { return true; }
};

// The reply is a single string whose first character is the outcome: a success with the JSON true
// is sent as "1true", a failure with the text "x" as "0" followed by "x" in its quotes.
class MessageResponder final : public TextResponder {
public:
    MessageResponder(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
    ~MessageResponder() override {
        // Sending needs the context to make the string value, so the context is released only
        // afterwards.
        if (reply_) send("0" + json_text(kDropped));
        g_object_unref(context_);
    }
    void json(bool ok, const std::string& json) override { send((ok ? "1" : "0") + json); }

private:
    void send(const std::string& text) {
        if (!reply_) return;
        JSCValue* value = jsc_value_new_string(context_, text.c_str());
        webkit_script_message_reply_return_value(reply_, value);
        g_object_unref(value);
        webkit_script_message_reply_unref(reply_);
        reply_ = nullptr;
    }
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
};

// Answers with a pair of success flag and JSON text, plus a descriptor list when the answer is a
// file. answers_in_file_ only changes what carries_text() reports; bytes() still sends a list of
// numbers, so a caller that wants the file path has to call file() itself.
class UserMessageResponder final : public TextResponder {
public:
    UserMessageResponder(WebKitUserMessage* message, bool answers_in_file)
        : message_(WEBKIT_USER_MESSAGE(g_object_ref(message))), answers_in_file_(answers_in_file) {}
    ~UserMessageResponder() override {
        if (message_) json(false, json_text(kDropped));
    }
    void json(bool ok, const std::string& json) override { send(ok, json, nullptr); }
    void file(std::shared_ptr<MemoryFile> file, const nlohmann::json& meta) override {
        GUnixFDList* files = g_unix_fd_list_new();
        // The list duplicates the descriptor, so the MemoryFile may go away once this returns. If
        // duplicating fails, the page gets an error instead, and the message is still answered
        // once.
        if (g_unix_fd_list_append(files, file->fd(), nullptr) < 0) {
            g_object_unref(files);
            json(false, json_text("failed to hand the text to the page"));
            return;
        }
        send(true, json_text(meta), files);
        g_object_unref(files);
    }
    bool carries_text() const override { return !answers_in_file_; }

private:
    void send(bool ok, const std::string& json, GUnixFDList* files) {
        if (!message_) return;
        // The "s" in the variant needs valid UTF-8 without embedded nulls. Text from json_text
        // meets this, as it replaces invalid bytes and escapes control characters.
        webkit_user_message_send_reply(
            message_, webkit_user_message_new_with_fd_list("tolvane-reply", g_variant_new("(bs)", ok, json.c_str()), files));
        platform::trace_stage("host: reply sent");
        g_object_unref(message_);
        message_ = nullptr;
    }
    WebKitUserMessage* message_;
    bool answers_in_file_;
};

// Success and failure are told apart by the HTTP status here, not by a flag in the body. It does
// not override file(), so the base class turns a memory file into an error.
class SchemeResponder final : public Responder {
public:
    explicit SchemeResponder(WebKitURISchemeRequest* request) : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
    ~SchemeResponder() override {
        if (request_) json(false, json_text(kDropped));
    }
    void json(bool ok, const std::string& json) override {
        finish(ok ? 200 : 400, "application/json", std::vector<std::uint8_t>(json.begin(), json.end()));
    }
    void bytes(std::vector<std::uint8_t> bytes, const nlohmann::json& meta) override {
        HeaderList headers;
        if (!meta.is_null()) headers.emplace_back(kMetaHeader, json_text(meta));
        finish(200, "application/octet-stream", std::move(bytes), headers);
    }

private:
    void finish(int status, const char* type, std::vector<std::uint8_t> body, const HeaderList& headers = {}) {
        if (!request_) return;
        finish_scheme_request(request_, status, type, std::move(body), headers);
        g_object_unref(request_);
        request_ = nullptr;
    }
    WebKitURISchemeRequest* request_;
};

// Reads the stream whole, into the buffer itself; an error midway is reported, never taken for
// the end. The announced length only sizes the buffer: the stream decides where the body ends.
class RequestBody final : public BodySource {
public:
    RequestBody(GInputStream* stream, std::size_t announced) : stream_(stream), announced_(announced) {}
    ~RequestBody() override {
        if (stream_) g_object_unref(stream_);
    }
    // Gives the body, or an error text as the string alternative. A request without a stream
    // counts as an empty body, not as a failure.
    std::variant<RawBytes, std::string> read() override {
        RawBytes body;
        if (!stream_) return body;
        GError* error = nullptr;
        constexpr std::size_t kChunk = 1 << 16;
        std::size_t filled = 0;
        // Room for the announced body and one more read, which finds its end without moving it.
        body.reserve(announced_ + kChunk);
        // With 100000 bytes announced, reads first fill exactly that many. The buffer then grows
        // to 165536, within the reserved room, so the read that returns 0 moves nothing, and the
        // final resize cuts it back to 100000.
        body.resize(announced_);
        for (;;) {
            // Growing before the read also keeps its length above zero: a zero-length read returns
            // 0 and would pass for the end of the stream.
            if (filled == body.size()) body.resize(filled + kChunk);
            const gssize n = g_input_stream_read(stream_, body.data() + filled, body.size() - filled, nullptr, &error);
            // Both the end (0) and a failure (-1) leave the loop; only error tells them apart
            // below.
            if (n <= 0) break;
            filled += static_cast<std::size_t>(n);
        }
        body.resize(filled);
        if (error) {
            std::string message = std::string("failed to read the call's body: ") + error->message;
            g_error_free(error);
            return message;
        }
        return body;
    }

private:
    GInputStream* stream_;
    std::size_t announced_;
};

// The length the request announced, kept within reason: it only sizes the first buffer.
std::size_t announced_length(WebKitURISchemeRequest* request) {
    constexpr goffset kMostReserved = 256ll * 1024 * 1024;
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const goffset length = headers ? soup_message_headers_get_content_length(headers) : 0;
    // A missing length gives 0, and a huge one is cut to 256 MiB, so a false header cannot force a
    // larger reservation. A longer body is still read in full, because the buffer grows as needed.
    return static_cast<std::size_t>(std::clamp<goffset>(length, 0, kMostReserved));
}

}  // namespace

// The fallback for responders that cannot pass a descriptor: the call is answered with an error
// rather than left open.
void Responder::file(std::shared_ptr<MemoryFile>, const nlohmann::json&) {
    json(false, json_text("The answer cannot travel this way"));
}

std::shared_ptr<BodySource> request_body(WebKitURISchemeRequest* request) {
    // The stream and the length are both taken from the request here, so a later read() on another
    // thread does not touch the request. RequestBody owns the stream and unrefs it.
    return std::make_shared<RequestBody>(webkit_uri_scheme_request_get_http_body(request), announced_length(request));
}

std::string json_text(const nlohmann::json& value) {
    // The replace handler matters: by default, dump throws on a string that is not valid UTF-8.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ResponderPtr message_responder(WebKitScriptMessageReply* reply, JSCContext* context) {
    return std::make_shared<MessageResponder>(reply, context);
}

ResponderPtr user_message_responder(WebKitUserMessage* message, bool answers_in_file) {
    return std::make_shared<UserMessageResponder>(message, answers_in_file);
}

ResponderPtr scheme_responder(WebKitURISchemeRequest* request) { return std::make_shared<SchemeResponder>(request); }

void finish_scheme_request(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                           std::vector<std::uint8_t> body, const HeaderList& extra_headers) {
    // The vector moves to the heap so that GBytes can borrow its storage without a copy. It is
    // deleted when the last reference to the bytes goes, which may be after this function returns,
    // once WebKit has read the stream.
    auto* heap = new std::vector<std::uint8_t>(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(heap->data(), heap->size(),
                                               [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); },
                                               heap);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, status, status == 200 ? "OK" : "Error");
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    // Replacing rather than appending means an extra header with the same name overrides the type
    // or cache rule set above.
    for (const auto& [name, value] : extra_headers) soup_message_headers_replace(headers, name.c_str(), value.c_str());
    // The response takes ownership of the headers, so they are not unreferenced below, unlike the
    // other three objects.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace tolvane::shell::gtk
