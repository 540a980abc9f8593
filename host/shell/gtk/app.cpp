// The shell's GTK 3 + WebKitGTK backend: window, web view, the app scheme, the bridge,
// facilities and events.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <utility>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "commands/paths.h"
#include "platform/text.h"
#include "shell/file_facility.h"
#include "shell/gtk/dialogs.h"
#include "shell/gtk/remote_fetch.h"
#include "shell/page_scripts.h"
#include "shell/shell.h"

namespace tolvane::shell {

namespace {

constexpr const char* kScheme = "app";
constexpr const char* kOrigin = "app://localhost";
constexpr const char* kIpcPath = "/__ipc__";

std::vector<std::string> command_line() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::string current;
    for (char c : all) {
        if (c == '\0') {
            args.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    return args;
}

bool has_flag(const std::string& flag) {
    for (const std::string& arg : command_line()) {
        if (arg == flag) return true;
    }
    return false;
}

std::string random_key() {
    std::random_device device;
    std::ostringstream out;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", device());
        out << part;
    }
    return out.str();
}

// The user's languages as the web view wants them: "zh_CN.UTF-8" becomes "zh-CN".
std::vector<std::string> preferred_languages() {
    std::vector<std::string> languages;
    for (const gchar* const* name = g_get_language_names(); name && *name; ++name) {
        std::string tag = *name;
        if (tag == "C" || tag == "POSIX" || tag.find('.') != std::string::npos || tag.find('@') != std::string::npos) continue;
        for (char& c : tag) {
            if (c == '_') c = '-';
        }
        if (std::find(languages.begin(), languages.end(), tag) == languages.end()) languages.push_back(tag);
    }
    return languages;
}

// GTK 3 does not follow the desktop's light or dark preference by itself; the web view's
// colour-scheme query follows GTK, so carry the desktop setting over when there is one.
void follow_desktop_color_scheme() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE) : nullptr;
    if (!schema) return;
    const bool has_key = g_settings_schema_has_key(schema, "color-scheme");
    g_settings_schema_unref(schema);
    if (!has_key) return;
    GSettings* settings = g_settings_new("org.gnome.desktop.interface");
    auto apply = +[](GSettings* settings, const gchar*, gpointer) {
        gchar* scheme = g_settings_get_string(settings, "color-scheme");
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                     g_strcmp0(scheme, "prefer-dark") == 0, nullptr);
        g_free(scheme);
    };
    apply(settings, nullptr, nullptr);
    g_signal_connect(settings, "changed::color-scheme", G_CALLBACK(apply), nullptr);
}

std::string json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string error_json(const std::string& message) { return json_text(message); }

// Answers one facility call or command: exactly once, whichever path it came by.
class Responder {
public:
    virtual ~Responder() = default;
    virtual void json(bool ok, const std::string& json) = 0;
    virtual void bytes(std::vector<std::uint8_t> bytes) = 0;
    // Whether replies are strings to the page, rather than a byte response.
    virtual bool carries_text() const { return false; }
};

// Replies through the script message handler: "1" or "0" followed by JSON text.
class MessageResponder final : public Responder {
public:
    MessageResponder(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
    ~MessageResponder() override {
        if (reply_) send("0" + error_json("The call was dropped without an answer"));
        g_object_unref(context_);
    }
    void json(bool ok, const std::string& json) override { send((ok ? "1" : "0") + json); }
    void bytes(std::vector<std::uint8_t> bytes) override { json(true, json_text(nlohmann::json(bytes))); }
    bool carries_text() const override { return true; }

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

void finish_scheme_request(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                           std::vector<std::uint8_t> body) {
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
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Replies to a byte-transport request: 200 with the bytes or JSON, 400 with the error JSON.
class SchemeResponder final : public Responder {
public:
    explicit SchemeResponder(WebKitURISchemeRequest* request) : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
    ~SchemeResponder() override {
        if (request_) json(false, error_json("The call was dropped without an answer"));
    }
    void json(bool ok, const std::string& json) override {
        finish(ok ? 200 : 400, "application/json", std::vector<std::uint8_t>(json.begin(), json.end()));
    }
    void bytes(std::vector<std::uint8_t> bytes) override { finish(200, "application/octet-stream", std::move(bytes)); }

private:
    void finish(int status, const char* type, std::vector<std::uint8_t> body) {
        if (!request_) return;
        finish_scheme_request(request_, status, type, std::move(body));
        g_object_unref(request_);
        request_ = nullptr;
    }
    WebKitURISchemeRequest* request_;
};

using ResponderPtr = std::shared_ptr<Responder>;

// A file's text as the page reads it: UTF-8 with each malformed sequence replaced by U+FFFD,
// a leading byte-order mark removed, and whether the bytes were valid UTF-8 to begin with.
nlohmann::json decoded_text(const std::vector<std::uint8_t>& bytes) {
    std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const bool valid = platform::is_valid_utf8(view);
    std::string text = valid ? std::string(view) : paths::to_text(view);
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    return {{"text", std::move(text)}, {"valid", valid}};
}

std::string text_arg(const nlohmann::json& args, const char* key) {
    if (!args.is_object()) return {};
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

class GtkMainWindow;

class WebViewApp final : public Application, public BuiltApplication,
                             public std::enable_shared_from_this<WebViewApp> {
public:
    WebViewApp(AppContext context, SetupStep setup, std::vector<Facility> facilities, CommandHandler handler)
        : context_(std::move(context)), setup_(std::move(setup)), facilities_(std::move(facilities)),
          handler_(std::move(handler)), key_(random_key()), automation_(has_flag("--automation")) {
        if (automation_) {
            context_.permissions.granted.push_back({"plugin:automation|answer_dialogs", Scope::None});
            context_.permissions.granted.push_back({"plugin:automation|log", Scope::None});
            context_.permissions.granted.push_back({"plugin:automation|window_state", Scope::None});
            context_.permissions.granted.push_back({"plugin:automation|drop_files", Scope::None});
        }
    }

    // Application
    void emit(const std::string& event, const nlohmann::json& payload) override;
    void post_to_main(std::function<void()> task) override;
    MainWindow* main_window_lookup(const std::string& label) override;

    // BuiltApplication
    std::string run() override;

    GtkWidget* window() const { return window_; }
    WebKitWebView* web_view() const { return web_view_; }

private:
    friend class GtkMainWindow;

    std::string create_window();
    void on_script_message(JSCValue* value, WebKitScriptMessageReply* reply);
    void on_scheme_request(WebKitURISchemeRequest* request);
    void serve_ipc(WebKitURISchemeRequest* request);
    void call(const std::string& cmd, Payload payload, ResponderPtr responder);
    void run_facility(const std::string& op, const nlohmann::json& args, const RawBytes& body, ResponderPtr responder);
    bool page_is_ours() const;
    void deliver_dropped_paths(const std::vector<std::string>& paths);
    nlohmann::json window_state() const;
    gboolean on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    void open_url(const std::string& url);

    AppContext context_;
    SetupStep setup_;
    std::vector<Facility> facilities_;
    CommandHandler handler_;
    std::string key_;
    bool automation_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* web_view_ = nullptr;
    std::unique_ptr<GtkMainWindow> main_window_;
    gtk::DialogService dialogs_;
    std::set<std::string> page_listens_;
    nlohmann::json opened_urls_ = nlohmann::json::array();
    bool closing_ = false;
    bool dropping_ = false;
};

class GtkMainWindow final : public MainWindow {
public:
    explicit GtkMainWindow(WebViewApp& app) : app_(app) {}
    bool set_background_color(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) override {
        GtkCssProvider* provider = gtk_css_provider_new();
        char css[128];
        std::snprintf(css, sizeof css, "window { background-color: rgba(%u,%u,%u,%.3f); }", r, g, b, a / 255.0);
        const bool ok = gtk_css_provider_load_from_data(provider, css, -1, nullptr);
        if (ok) {
            gtk_style_context_add_provider(gtk_widget_get_style_context(app_.window()), GTK_STYLE_PROVIDER(provider),
                                           GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        }
        g_object_unref(provider);
        return ok;
    }
    bool set_webview_background_color(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) override {
        GdkRGBA color{r / 255.0, g / 255.0, b / 255.0, a / 255.0};
        webkit_web_view_set_background_color(app_.web_view(), &color);
        return true;
    }
    bool show() override {
        gtk_widget_show_all(app_.window());
        return true;
    }
    bool set_icon(const RgbaPicture& picture) override {
        if (picture.width <= 0 || picture.height <= 0 ||
            picture.pixels.size() != static_cast<std::size_t>(picture.width) * picture.height * 4) {
            return false;
        }
        auto* copy = new std::vector<std::uint8_t>(picture.pixels);
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
            copy->data(), GDK_COLORSPACE_RGB, TRUE, 8, picture.width, picture.height, picture.width * 4,
            [](guchar*, gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, copy);
        if (!pixbuf) return false;
        gtk_window_set_icon(GTK_WINDOW(app_.window()), pixbuf);
        g_object_unref(pixbuf);
        return true;
    }

private:
    WebViewApp& app_;
};

void WebViewApp::emit(const std::string& event, const nlohmann::json& payload) {
    if (!web_view_) return;
    const std::string script = event_script(key_, event, json_text(payload));
    webkit_web_view_evaluate_javascript(web_view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void WebViewApp::post_to_main(std::function<void()> task) {
    auto* heap = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

MainWindow* WebViewApp::main_window_lookup(const std::string& label) {
    if (label != context_.window.label || !window_ || !web_view_) return nullptr;
    return main_window_.get();
}

bool WebViewApp::page_is_ours() const {
    const gchar* uri = webkit_web_view_get_uri(web_view_);
    return uri && g_str_has_prefix(uri, (std::string(kOrigin) + "/").c_str());
}

// Files dropped on the window reach the page with their full paths.
void WebViewApp::deliver_dropped_paths(const std::vector<std::string>& paths) {
    emit("tolvane://drag-drop", {{"paths", paths}});
}

// What tests cannot see through WebDriver: the window's own state.
nlohmann::json WebViewApp::window_state() const {
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    GdkPixbuf* icon = gtk_window_get_icon(GTK_WINDOW(window_));
    GdkRGBA background{};
    webkit_web_view_get_background_color(web_view_, &background);
    return {
        {"pid", static_cast<int>(::getpid())},
        {"title", gtk_window_get_title(GTK_WINDOW(window_))},
        {"width", width},
        {"height", height},
        {"visible", static_cast<bool>(gtk_widget_get_visible(window_))},
        {"resizable", static_cast<bool>(gtk_window_get_resizable(GTK_WINDOW(window_)))},
        {"minWidth", context_.window.min_width},
        {"minHeight", context_.window.min_height},
        {"webViewBackground", {background.red, background.green, background.blue, background.alpha}},
        {"icon", icon ? nlohmann::json{{"width", gdk_pixbuf_get_width(icon)}, {"height", gdk_pixbuf_get_height(icon)}}
                      : nlohmann::json(nullptr)},
    };
}

void WebViewApp::open_url(const std::string& url) {
    opened_urls_.push_back(url);
    if (automation_) return;
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        if (error) g_error_free(error);
    }
}

void WebViewApp::on_script_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    auto responder = std::make_shared<MessageResponder>(reply, jsc_value_get_context(value));
    if (!jsc_value_is_string(value)) {
        responder->json(false, error_json("Malformed call"));
        return;
    }
    gchar* text = jsc_value_to_string(value);
    nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    g_free(text);
    if (message.is_discarded()) {
        responder->json(false, error_json("Malformed call: the message is not JSON"));
        return;
    }
    if (!message.is_object() || !message.contains("key") || !message["key"].is_string() ||
        message["key"].get<std::string>() != key_ || !page_is_ours()) {
        responder->json(false, error_json("Calls are accepted only from the program's own page"));
        return;
    }
    if (!message.contains("cmd") || !message["cmd"].is_string()) {
        responder->json(false, error_json("Malformed call: no command name"));
        return;
    }
    nlohmann::json args = message.contains("args") ? message["args"] : nlohmann::json::object();
    call(message["cmd"].get<std::string>(), std::move(args), responder);
}

void WebViewApp::call(const std::string& cmd, Payload payload, ResponderPtr responder) {
    if (cmd.rfind("plugin:", 0) == 0) {
        static const nlohmann::json kEmpty = nlohmann::json::object();
        const nlohmann::json& args = std::holds_alternative<nlohmann::json>(payload) ? std::get<nlohmann::json>(payload) : kEmpty;
        if (auto refused = check_permission(context_.permissions, cmd, args)) {
            responder->json(false, error_json(*refused));
            return;
        }
        static const RawBytes kNoBytes;
        const RawBytes& body = std::holds_alternative<RawBytes>(payload) ? std::get<RawBytes>(payload) : kNoBytes;
        run_facility(cmd, args, body, responder);
        return;
    }
    CommandCall command;
    command.name = cmd;
    command.payload = std::move(payload);
    command.app = shared_from_this();
    command.reply = [responder](InvokeReply reply) { responder->json(reply.ok, reply.json); };
    bool handled = false;
    try {
        handled = handler_ && handler_(std::move(command));
    } catch (const std::exception& error) {
        responder->json(false, error_json(std::string("Command ") + cmd + " failed: " + error.what()));
        return;
    }
    if (!handled) responder->json(false, error_json("Command " + cmd + " not found"));
}

template <class T>
bool answer_failure(const FacilityResult<T>& result, Responder& responder) {
    if (const auto* error = std::get_if<FacilityError>(&result)) {
        responder.json(false, error_json(error->message));
        return true;
    }
    return false;
}

void WebViewApp::run_facility(const std::string& op, const nlohmann::json& args, const RawBytes& body,
                                  ResponderPtr responder) {
    const std::string path = text_arg(args, "path");
    if (op == "plugin:fs|read_text_file" && responder->carries_text()) {
        // Text travels as a string reply, which is many times faster than a byte response.
        auto result = read_file_bytes(path);
        if (!answer_failure(result, *responder)) responder->json(true, json_text(decoded_text(std::get<0>(result))));
    } else if (op == "plugin:fs|read_text_file" || op == "plugin:fs|read_file") {
        auto result = read_file_bytes(path);
        if (!answer_failure(result, *responder)) responder->bytes(std::move(std::get<0>(result)));
    } else if ((op == "plugin:fs|write_text_file" || op == "plugin:fs|write_file") && args.is_object() &&
               args.contains("contents") && args["contents"].is_string()) {
        const std::string& contents = args["contents"].get_ref<const std::string&>();
        auto result = write_file_bytes(path, reinterpret_cast<const std::uint8_t*>(contents.data()), contents.size());
        if (!answer_failure(result, *responder)) responder->json(true, "null");
    } else if (op == "plugin:fs|write_text_file" || op == "plugin:fs|write_file") {
        auto result = write_file_bytes(path, body.data(), body.size());
        if (!answer_failure(result, *responder)) responder->json(true, "null");
    } else if (op == "plugin:fs|read_dir") {
        auto result = read_dir(path);
        if (!answer_failure(result, *responder)) responder->json(true, json_text(std::get<0>(result)));
    } else if (op == "plugin:fs|remove") {
        auto result = remove_path(path);
        if (!answer_failure(result, *responder)) responder->json(true, "null");
    } else if (op == "plugin:fs|rename") {
        auto result = rename_path(text_arg(args, "oldPath"), text_arg(args, "newPath"));
        if (!answer_failure(result, *responder)) responder->json(true, "null");
    } else if (op == "plugin:dialog|open" || op == "plugin:dialog|save" || op == "plugin:dialog|message" ||
               op == "plugin:dialog|confirm") {
        dialogs_.show(op.substr(op.find('|') + 1), args,
                      [responder](nlohmann::json answer) { responder->json(true, json_text(answer)); });
    } else if (op == "plugin:http|fetch_bytes") {
        gtk::fetch_web_address(text_arg(args, "url"), [responder](std::vector<std::uint8_t> bytes, std::string error) {
            if (!error.empty()) responder->json(false, error_json(error));
            else responder->bytes(std::move(bytes));
        });
    } else if (op == "plugin:opener|open_url") {
        open_url(text_arg(args, "url"));
        responder->json(true, "null");
    } else if (op == "plugin:app|name") {
        responder->json(true, json_text(context_.identity.product_name));
    } else if (op == "plugin:app|version") {
        responder->json(true, json_text(context_.identity.version));
    } else if (op == "plugin:app|identifier") {
        responder->json(true, json_text(context_.identity.identifier));
    } else if (op == "plugin:event|listen") {
        page_listens_.insert(text_arg(args, "event"));
        responder->json(true, "null");
    } else if (op == "plugin:event|unlisten") {
        page_listens_.erase(text_arg(args, "event"));
        responder->json(true, "null");
    } else if (op == "plugin:window|title") {
        responder->json(true, json_text(gtk_window_get_title(GTK_WINDOW(window_))));
    } else if (op == "plugin:window|inner_size" || op == "plugin:window|outer_size") {
        int width = 0, height = 0;
        gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
        responder->json(true, json_text({{"width", width}, {"height", height}}));
    } else if (op == "plugin:window|is_maximized") {
        responder->json(true, gtk_window_is_maximized(GTK_WINDOW(window_)) ? "true" : "false");
    } else if (op == "plugin:window|is_fullscreen") {
        GdkWindow* gdk = gtk_widget_get_window(window_);
        const bool full = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
        responder->json(true, full ? "true" : "false");
    } else if (op == "plugin:window|is_visible") {
        responder->json(true, gtk_widget_get_visible(window_) ? "true" : "false");
    } else if (op == "plugin:window|toggle_maximize") {
        if (gtk_window_is_maximized(GTK_WINDOW(window_))) {
            gtk_window_unmaximize(GTK_WINDOW(window_));
        } else {
            gtk_window_maximize(GTK_WINDOW(window_));
        }
        responder->json(true, "null");
    } else if (op == "plugin:window|close") {
        responder->json(true, "null");
        closing_ = true;
        post_to_main([this] { gtk_widget_destroy(window_); });
    } else if (op == "plugin:automation|answer_dialogs") {
        dialogs_.queue_answers(args.is_object() && args.contains("answers") ? args["answers"] : nlohmann::json());
        responder->json(true, "null");
    } else if (op == "plugin:automation|log") {
        nlohmann::json urls = std::exchange(opened_urls_, nlohmann::json::array());
        responder->json(true, json_text({{"dialogs", dialogs_.take_log()}, {"openedUrls", std::move(urls)}}));
    } else if (op == "plugin:automation|drop_files") {
        std::vector<std::string> paths;
        if (args.is_object() && args.contains("paths") && args["paths"].is_array()) {
            for (const auto& path : args["paths"]) {
                if (path.is_string()) paths.push_back(path.get<std::string>());
            }
        }
        deliver_dropped_paths(paths);
        responder->json(true, "null");
    } else if (op == "plugin:automation|window_state") {
        responder->json(true, json_text(window_state()));
    } else {
        responder->json(false, error_json(op + " is not supported by this program"));
    }
}

void WebViewApp::serve_ipc(WebKitURISchemeRequest* request) {
    auto responder = std::make_shared<SchemeResponder>(request);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const char* key = headers ? soup_message_headers_get_one(headers, "Tolvane-Key") : nullptr;
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    const char* referer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
    const std::string ours = std::string(kOrigin) + "/";
    const bool from_us = (origin && std::strcmp(origin, kOrigin) == 0) ||
                         (!origin && referer && g_str_has_prefix(referer, ours.c_str()));
    if (!method || std::strcmp(method, "POST") != 0 || !key || key_ != key || !from_us || !page_is_ours()) {
        responder->json(false, error_json("Calls are accepted only from the program's own page"));
        return;
    }
    const char* invoke = soup_message_headers_get_one(headers, "Tolvane-Invoke");
    const char* args_header = soup_message_headers_get_one(headers, "Tolvane-Args");
    if (!invoke) {
        responder->json(false, error_json("Malformed call: no command name"));
        return;
    }
    gchar* cmd = g_uri_unescape_string(invoke, nullptr);
    gchar* args_text = args_header ? g_uri_unescape_string(args_header, nullptr) : nullptr;
    std::string command = cmd ? cmd : "";
    nlohmann::json args = args_text ? nlohmann::json::parse(args_text, nullptr, false) : nlohmann::json::object();
    g_free(cmd);
    g_free(args_text);
    if (args.is_discarded()) args = nlohmann::json::object();

    RawBytes body;
    if (GInputStream* stream = webkit_uri_scheme_request_get_http_body(request)) {
        std::uint8_t chunk[1 << 16];
        for (;;) {
            gsize read = 0;
            if (!g_input_stream_read_all(stream, chunk, sizeof chunk, &read, nullptr, nullptr) || read == 0) break;
            body.insert(body.end(), chunk, chunk + read);
            if (read < sizeof chunk) break;
        }
        g_object_unref(stream);
    }
    if (command.rfind("plugin:", 0) == 0) {
        if (auto refused = check_permission(context_.permissions, command, args)) {
            responder->json(false, error_json(*refused));
            return;
        }
        run_facility(command, args, body, responder);
    } else {
        call(command, std::move(body), responder);
    }
}

void WebViewApp::on_scheme_request(WebKitURISchemeRequest* request) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    const std::string request_path = path ? path : "/";
    if (request_path == kIpcPath) {
        serve_ipc(request);
        return;
    }
    std::optional<ServedAsset> asset = context_.assets ? serve_asset(*context_.assets, request_path) : std::nullopt;
    if (!asset) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    finish_scheme_request(request, 200, asset->content_type, std::move(asset->bytes));
}

gboolean WebViewApp::on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const std::string uri = webkit_uri_request_get_uri(request);
    const bool ours = uri.rfind(std::string(kOrigin) + "/", 0) == 0 || uri == kOrigin;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        if (ours) return FALSE;
        // Frames of the page's own making show documents written into them.
        if (uri == "about:srcdoc" || uri == "about:blank") return FALSE;
    }
    webkit_policy_decision_ignore(decision);
    if (webkit_navigation_action_is_user_gesture(action) &&
        !check_permission(context_.permissions, "plugin:opener|open_url", {{"url", uri}})) {
        open_url(uri);
    }
    return TRUE;
}

std::string WebViewApp::create_window() {
    WebKitWebsiteDataManager* data_manager = nullptr;
    {
        gchar* data_dir = g_build_filename(g_get_user_data_dir(), context_.identity.identifier.c_str(), nullptr);
        gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), context_.identity.identifier.c_str(), nullptr);
        data_manager = webkit_website_data_manager_new("base-data-directory", data_dir, "base-cache-directory", cache_dir,
                                                       nullptr);
        g_free(data_dir);
        g_free(cache_dir);
    }
    WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);
    webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    {
        const std::vector<std::string> languages = preferred_languages();
        std::vector<const gchar*> list;
        for (const std::string& language : languages) list.push_back(language.c_str());
        list.push_back(nullptr);
        if (!languages.empty()) webkit_web_context_set_preferred_languages(web_context, list.data());
    }
    follow_desktop_color_scheme();
    webkit_web_context_register_uri_scheme(
        web_context, kScheme,
        [](WebKitURISchemeRequest* request, gpointer data) { static_cast<WebViewApp*>(data)->on_scheme_request(request); },
        this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    if (automation_) {
        webkit_web_context_set_automation_allowed(web_context, TRUE);
        g_signal_connect(web_context, "automation-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                             WebKitApplicationInfo* info = webkit_application_info_new();
                             webkit_application_info_set_name(info, "TolvaneMD");
                             webkit_application_info_set_version(info, 0, 9, 0);
                             webkit_automation_session_set_application_info(session, info);
                             webkit_application_info_unref(info);
                             g_signal_connect(session, "create-web-view",
                                              G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                                                  return static_cast<WebViewApp*>(data)->web_view();
                                              }),
                                              data);
                         }),
                         this);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const char* allow_list[] = {"app://*/*", nullptr};
    std::string scripts = bridge_script(key_, kOrigin);
    for (const Facility& facility : facilities_) {
        if (!facility.page_script.empty()) scripts += "\n" + facility.page_script;
    }
    WebKitUserScript* script =
        webkit_user_script_new(scripts.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "tolvane", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::tolvane",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) -> gboolean {
                         static_cast<WebViewApp*>(data)->on_script_message(value, reply);
                         return TRUE;
                     }),
                     this);

    web_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                             content, "is-controlled-by-automation", automation_ ? TRUE : FALSE,
                                             nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(web_view_);
    webkit_settings_set_enable_developer_extras(settings, automation_ || g_getenv("TOLVANE_DEVTOOLS") != nullptr);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    if (g_getenv("TOLVANE_CONSOLE")) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    g_signal_connect(web_view_, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer data) -> gboolean {
                         return static_cast<WebViewApp*>(data)->on_decide_policy(decision, type);
                     }),
                     this);
    g_signal_connect(web_view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                         auto* app = static_cast<WebViewApp*>(data);
                         app->closing_ = true;
                         gtk_widget_destroy(app->window());
                     }),
                     this);

    // A drop of files is the host's: the page gets their paths and the web view never sees
    // them. Text drops, and the data asked for while a drag only passes over, stay WebKit's.
    g_signal_connect(web_view_, "drag-drop", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer data) -> gboolean {
                         static_cast<WebViewApp*>(data)->dropping_ = true;
                         return FALSE;
                     }),
                     this);
    g_signal_connect(web_view_, "drag-leave", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, guint, gpointer data) {
                         static_cast<WebViewApp*>(data)->dropping_ = false;
                     }),
                     this);
    g_signal_connect(web_view_, "drag-data-received",
                     G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* drag, gint, gint, GtkSelectionData* selection,
                                    guint, guint time, gpointer data) {
                         auto* app = static_cast<WebViewApp*>(data);
                         if (!app->dropping_) return;
                         gchar** uris = gtk_selection_data_get_uris(selection);
                         std::vector<std::string> paths;
                         for (gchar** uri = uris; uri && *uri; ++uri) {
                             if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
                                 paths.emplace_back(path);
                                 g_free(path);
                             }
                         }
                         g_strfreev(uris);
                         if (paths.empty()) return;
                         app->dropping_ = false;
                         g_signal_stop_emission_by_name(widget, "drag-data-received");
                         gtk_drag_finish(drag, TRUE, FALSE, time);
                         app->deliver_dropped_paths(paths);
                     }),
                     this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), context_.window.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), context_.window.width, context_.window.height);
    GdkGeometry hints{};
    hints.min_width = context_.window.min_width;
    hints.min_height = context_.window.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(GTK_WINDOW(window_), context_.window.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window_), context_.window.decorations);
    gtk_window_set_role(GTK_WINDOW(window_), context_.window.label.c_str());
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));
    dialogs_.set_parent(GTK_WINDOW(window_));
    dialogs_.set_automation(automation_);
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         auto* app = static_cast<WebViewApp*>(data);
                         // A page that listens asks the user first, then answers with a close call.
                         if (!app->closing_ && app->page_listens_.count("tolvane://close-requested") &&
                             webkit_web_view_get_is_web_process_responsive(app->web_view())) {
                             app->emit("tolvane://close-requested", nullptr);
                             return TRUE;
                         }
                         return FALSE;
                     }),
                     this);
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
    main_window_ = std::make_unique<GtkMainWindow>(*this);

    const std::string start = std::string(kOrigin) + "/" + context_.window.start_page;
    webkit_web_view_load_uri(web_view_, start.c_str());
    return {};
}

std::string WebViewApp::run() {
    if (std::string error = create_window(); !error.empty()) return "Failed to setup app: " + error;
    if (setup_ && !setup_(*this)) return "Failed to setup app: the set-up step failed";
    gtk_main();
    std::exit(0);
}

}  // namespace

Facility dialog_facility() { return {FacilityKind::Dialog, dialog_script()}; }
Facility file_system_facility() { return {FacilityKind::FileSystem, {}}; }
Facility link_opener_facility(bool link_click_script) {
    return {FacilityKind::LinkOpener, link_click_script ? link_opener_script() : std::string()};
}

Builder Builder::with_defaults() { return Builder(); }
Builder& Builder::setup(SetupStep step) {
    setup_ = std::move(step);
    return *this;
}
Builder& Builder::facility(Facility facility) {
    facilities_.push_back(std::move(facility));
    return *this;
}
Builder& Builder::invoke_handler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
}

std::variant<std::unique_ptr<BuiltApplication>, std::string> Builder::build(AppContext context) {
    if (!gtk_init_check(nullptr, nullptr)) return std::string("cannot open a display for the window");
    g_set_prgname(context.identity.identifier.c_str());
    g_set_application_name(context.identity.product_name.c_str());
    auto app = std::make_shared<WebViewApp>(std::move(context), std::move(setup_), std::move(facilities_),
                                                std::move(handler_));
    // The application lives as long as the process; commands hold it through shared handles.
    struct Holder final : BuiltApplication {
        std::shared_ptr<WebViewApp> app;
        std::string run() override { return app->run(); }
    };
    auto holder = std::make_unique<Holder>();
    holder->app = app;
    return std::unique_ptr<BuiltApplication>(std::move(holder));
}

}  // namespace tolvane::shell
