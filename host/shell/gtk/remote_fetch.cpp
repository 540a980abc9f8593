/*
 * Fetches a web address with libsoup as a chain of asynchronous steps on the caller's main loop.
 * fetch_web_address checks the address, arms a timer and sends the request; on_sent checks the
 * status and announced length; read_more and on_read then alternate until an empty chunk marks the
 * end. One Fetch carries the state through the chain, and each way out goes through its finish
 * before it is destroyed.
 */
#include "shell/gtk/remote_fetch.h"

#include "shell/gtk/network_proxy.h"

#include <libsoup/soup.h>

#include <memory>
#include <string>
#include <utility>

namespace tolvane::shell::gtk {

namespace {

constexpr gsize kChunk = 64 * 1024;

// Built on the first fetch and kept for the life of the process, so the proxy setting is read just
// once. The session timeout covers a stalled connection; the timer in fetch_web_address bounds the
// whole fetch.
SoupSession* session() {
    static SoupSession* shared = [] {
        SoupSession* made = soup_session_new();
        soup_session_set_timeout(made, kRemoteFetchSeconds);
        soup_session_set_user_agent(made, "TolvaneMD");
        if (GProxyResolver* resolver = configured_proxy_resolver()) {
            soup_session_set_proxy_resolver(made, resolver);
            g_object_unref(resolver);
        }
        return made;
    }();
    return shared;
}

// Has one owner at a time: a unique_ptr while a callback runs, or the pending operation's user
// data between callbacks. Destroying it removes the timer, which would otherwise fire on freed
// memory.
struct Fetch {
    RemoteFetchDone done;
    GCancellable* cancellable = g_cancellable_new();
    guint timer = 0;
    bool timed_out = false;
    SoupMessage* message = nullptr;
    GInputStream* stream = nullptr;
    std::vector<std::uint8_t> bytes;

    ~Fetch() {
        if (timer) g_source_remove(timer);
        if (stream) g_object_unref(stream);
        if (message) g_object_unref(message);
        g_object_unref(cancellable);
    }

    void finish(std::string error) {
        // A timeout surfaces as a cancellation error from whichever step was pending, so its text
        // is replaced here.
        if (timed_out) error = "The address did not answer within " + std::to_string(kRemoteFetchSeconds) + " s";
        if (!error.empty()) bytes.clear();
        done(std::move(bytes), std::move(error));
    }
};

void read_more(std::unique_ptr<Fetch> fetch);

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Fetch> fetch(static_cast<Fetch*>(data));
    GError* error = nullptr;
    GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
    if (!chunk) {
        std::string text = error ? error->message : "read failed";
        g_clear_error(&error);
        fetch->finish(text);
        return;
    }
    gsize size = 0;
    const auto* at = static_cast<const std::uint8_t*>(g_bytes_get_data(chunk, &size));
    if (size == 0) {
        g_bytes_unref(chunk);
        fetch->finish("");
        return;
    }
    // Counts what really arrived, since a reply need not announce its length. A reply of exactly
    // 32 MiB still passes.
    if (fetch->bytes.size() + size > kRemoteFetchMaxBytes) {
        g_bytes_unref(chunk);
        g_cancellable_cancel(fetch->cancellable);
        fetch->finish("The reply is larger than " + std::to_string(kRemoteFetchMaxBytes >> 20) + " MiB");
        return;
    }
    fetch->bytes.insert(fetch->bytes.end(), at, at + size);
    g_bytes_unref(chunk);
    read_more(std::move(fetch));
}

void read_more(std::unique_ptr<Fetch> fetch) {
    // Both pointers are taken out first: arguments are evaluated in no fixed order, so release()
    // could empty the unique_ptr before they were read.
    GInputStream* stream = fetch->stream;
    GCancellable* cancellable = fetch->cancellable;
    g_input_stream_read_bytes_async(stream, kChunk, G_PRIORITY_DEFAULT, cancellable, on_read, fetch.release());
}

void on_sent(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Fetch> fetch(static_cast<Fetch*>(data));
    GError* error = nullptr;
    fetch->stream = soup_session_send_finish(SOUP_SESSION(source), result, &error);
    if (!fetch->stream) {
        std::string text = error ? error->message : "request failed";
        g_clear_error(&error);
        fetch->finish(text);
        return;
    }
    const guint status = soup_message_get_status(fetch->message);
    if (status < 200 || status >= 300) {
        fetch->finish("The address answered with status " + std::to_string(status));
        return;
    }
    // An early way out for replies that announce their size. Without a Content-Length this is 0,
    // and the running count in on_read decides.
    const goffset length = soup_message_headers_get_content_length(soup_message_get_response_headers(fetch->message));
    if (length > static_cast<goffset>(kRemoteFetchMaxBytes)) {
        fetch->finish("The reply is larger than " + std::to_string(kRemoteFetchMaxBytes >> 20) + " MiB");
        return;
    }
    read_more(std::move(fetch));
}

}  // namespace

void fetch_web_address(const std::string& url, RemoteFetchDone done) {
    GUri* uri = g_uri_parse(url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
    const char* scheme = uri ? g_uri_get_scheme(uri) : nullptr;
    const char* host = uri ? g_uri_get_host(uri) : nullptr;
    const bool web = scheme && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0) &&
                     host && *host;
    if (!web) {
        if (uri) g_uri_unref(uri);
        done({}, "Only http and https addresses can be fetched");
        return;
    }
    auto fetch = std::make_unique<Fetch>();
    fetch->done = std::move(done);
    fetch->message = soup_message_new_from_uri("GET", uri);
    g_uri_unref(uri);
    // The whole fetch, reading included, ends at the time limit.
    Fetch* raw = fetch.get();
    raw->timer = g_timeout_add_seconds(kRemoteFetchSeconds, [](gpointer data) -> gboolean {
        auto* running = static_cast<Fetch*>(data);
        // Returning G_SOURCE_REMOVE ends this source, so its id is cleared lest the destructor
        // remove it again. The Fetch is not freed here: the cancelled operation still calls back
        // and ends it.
        running->timer = 0;
        running->timed_out = true;
        g_cancellable_cancel(running->cancellable);
        return G_SOURCE_REMOVE;
    }, raw);
    soup_session_send_async(session(), raw->message, G_PRIORITY_DEFAULT, raw->cancellable, on_sent, fetch.release());
}

}  // namespace tolvane::shell::gtk
