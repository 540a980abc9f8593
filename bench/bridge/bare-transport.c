// Baseline of the byte path: a bare WebKitGTK window whose page POSTs the same bytes to a
// scheme handler that reads and discards them, ROUNDS times; prints the median in ms. With
// "receive", the page instead fetches SIZE bytes answered from memory and keeps them whole.
// Usage: bare-transport SIZE ROUNDS [receive]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

// Serves a page and its fetches from one handler for a custom scheme, and prints the median that
// the page itself measures. The arguments become shared globals before the page loads, because the
// handler formats them into the script when it sends the HTML. The script then runs its rounds one
// after another against /source or /sink, and posts the median to /result, where it is printed and
// the main loop is told to end. The text is a printf format, so a literal percent sign in the
// script would have to be doubled.
static const char* page =
    "<!DOCTYPE html><script>(async () => {"
    "const size = %ld, rounds = %d, receive = %d; const bytes = new Uint8Array(receive ? 0 : size).fill(65); const times = [];"
    "for (let i = 0; i < rounds; i++) { const start = performance.now();"
    "  const r = receive ? await fetch('/source')"
    "    : await fetch('/sink', { method: 'POST', headers: { 'Content-Type': 'application/octet-stream' }, body: bytes });"
    "  await r.arrayBuffer(); times.push(performance.now() - start); }"
    "times.sort((a, b) => a - b);"
    "await fetch('/result', { method: 'POST', body: String(times[Math.floor(times.length / 2)]) });"
    "})()</script>";

// The stream gets its own copy of the text and frees it with g_free, so the caller may release its
// string right after the call.
static void answer(WebKitURISchemeRequest* request, const char* type, const char* text) {
    GInputStream* stream = g_memory_input_stream_new_from_data(g_strdup(text), (gssize)strlen(text), g_free);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, (gint64)strlen(text));
    webkit_uri_scheme_response_set_content_type(response, type);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// The caller owns the returned string, which is empty when the request has no body or when keep is
// FALSE.
static GString* read_body(WebKitURISchemeRequest* request, gboolean keep) {
    GString* kept = g_string_new(NULL);
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    if (!body) return kept;
    char chunk[1 << 16];
    gssize n;
    while ((n = g_input_stream_read(body, chunk, sizeof chunk, NULL, NULL)) > 0) {
        if (keep) g_string_append_len(kept, chunk, n);
    }
    g_object_unref(body);
    return kept;
}

static long size;
static int rounds;
static int receive;

// The buffer is allocated and filled anew for each request, so that work is part of the time the
// page measures. The stream then owns it.
static void answer_bytes(WebKitURISchemeRequest* request) {
    char* bytes = g_malloc(size);
    memset(bytes, 'A', size);
    GInputStream* stream = g_memory_input_stream_new_from_data(bytes, size, g_free);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_content_type(response, "application/octet-stream");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

static void on_request(WebKitURISchemeRequest* request, gpointer data) {
    (void)data;
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (strcmp(path, "/source") == 0) {
        answer_bytes(request);
    } else if (strcmp(path, "/sink") == 0) {
        // The body is read before the answer goes out, so a round in the page includes the
        // handler's reading.
        g_string_free(read_body(request, FALSE), TRUE);
        answer(request, "application/json", "null");
    } else if (strcmp(path, "/result") == 0) {
        GString* result = read_body(request, TRUE);
        printf("%s\n", result->str);
        fflush(stdout);
        g_string_free(result, TRUE);
        answer(request, "text/plain", "");
        g_idle_add((GSourceFunc)gtk_main_quit, NULL);
    } else {
        // Every other path gets the page, /index.html included. The arguments must match the
        // format in order and type: long, int, int.
        gchar* html = g_strdup_printf(page, size, rounds, receive);
        answer(request, "text/html", html);
        g_free(html);
    }
}

int main(int argc, char** argv) {
    // The usage line also appears when GTK cannot be initialised, for example without a display.
    if ((argc != 3 && argc != 4) || !gtk_init_check(&argc, &argv)) {
        g_printerr("usage: bare-transport SIZE ROUNDS [receive]\n");
        return 1;
    }
    size = atol(argv[1]);
    rounds = atoi(argv[2]);
    receive = argc == 4 && strcmp(argv[3], "receive") == 0;
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(context, "bench", on_request, NULL, NULL);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bench");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    // The context can only be set while the view is constructed, and only this context knows the
    // "bench" scheme.
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, NULL));
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
