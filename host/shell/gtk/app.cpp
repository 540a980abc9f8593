// The shell's GTK 3 + WebKitGTK backend: window, web view, the app scheme, the bridge,
// facilities and events.
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <utility>

#include <gio/gunixfdlist.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/environment.h"
#include "platform/stage_trace.h"
#include "shell/arguments.h"
#include "shell/descriptor_body.h"
#include "shell/facilities.h"
#include "shell/gtk/dialogs.h"
#include "shell/gtk/local_images.h"
#include "shell/gtk/network_proxy.h"
#include "shell/local_image.h"
#include "shell/gtk/remote_fetch.h"
#include "shell/gtk/transport.h"
#include "shell/page_scripts.h"
#include "shell/shell.h"

namespace tolvane::shell {

namespace {

using gtk::json_text;
using gtk::ResponderPtr;

constexpr const char* kScheme = "app";
// Has no trailing slash, the form an Origin header takes; prefix tests add one themselves.
constexpr const char* kOrigin = "app://localhost";
constexpr const char* kIpcPath = "/__ipc__";
// Calls through the page extension: one hands its text over in a memory file, the other gets
// its answer's text in one.
constexpr const char* kTextMessage = "tolvane-invoke-text";
constexpr const char* kForTextMessage = "tolvane-invoke-for-text";
// Given for a wrong key, a wrong sender and a foreign page alike, so the answer does not tell
// which check failed.
constexpr const char* kNotOurs = "Calls are accepted only from the program's own page";

// Four 32-bit draws, each written as eight hex digits with leading zeros (0x2a becomes
// "0000002a"), so the key is always 32 characters long. `part` has room for the eight digits and
// the closing NUL.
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
    // GLib lists the wanted languages best first, each with and without its codeset, and ends with
    // "C". From "zh_CN.UTF-8", "zh_CN", "zh.UTF-8", "zh", "C" this keeps "zh-CN" and "zh", in that
    // order.
    for (const gchar* const* name = g_get_language_names(); name && *name; ++name) {
        std::string tag = *name;
        if (tag == "C" || tag == "POSIX" || tag.find('.') != std::string::npos || tag.find('@') != std::string::npos) continue;
        for (char& c : tag) {
            if (c == '_') c = '-';
        }
        // Compared after the underscore is replaced, so two spellings of one tag count as one.
        if (std::find(languages.begin(), languages.end(), tag) == languages.end()) languages.push_back(tag);
    }
    return languages;
}

// GTK 3 does not follow the desktop's light or dark preference by itself; the web view's
// colour-scheme query follows GTK, so carry the desktop setting over when there is one.
void follow_desktop_color_scheme() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    // Looked up first because g_settings_new ends the program when the schema is not installed,
    // and reading a key the schema lacks does the same. Both can happen on other desktops.
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE) : nullptr;
    if (!schema) return;
    const bool has_key = g_settings_schema_has_key(schema, "color-scheme");
    g_settings_schema_unref(schema);
    if (!has_key) return;
    GSettings* settings = g_settings_new("org.gnome.desktop.interface");
    // Captures nothing, so the plus sign can turn it into the plain function pointer that both the
    // direct call and the signal need.
    auto apply = +[](GSettings* settings, const gchar*, gpointer) {
        gchar* scheme = g_settings_get_string(settings, "color-scheme");
        // Any value but "prefer-dark", "default" included, gives the light theme.
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                     g_strcmp0(scheme, "prefer-dark") == 0, nullptr);
        g_free(scheme);
    };
    // The signal tells only of later changes, so the present value is applied by hand. `settings`
    // is not released at the end: the object has to live on for its signal to arrive.
    apply(settings, nullptr, nullptr);
    g_signal_connect(settings, "changed::color-scheme", G_CALLBACK(apply), nullptr);
}

// Responders send JSON text, so a plain message must become a quoted and escaped JSON string
// first.
std::string error_json(const std::string& message) { return json_text(message); }

// The page's process frees its caches whenever it passes a third of its memory limit, which
// WebKit takes as the computer's memory but at most 3 GB. A preview of a few megabytes passes
// that by itself, and after each release, every half minute, the next change to the page lays out
// and shapes the preview's whole text again: seconds with the window frozen. Here the limit is
// the computer's memory, so the caches go only when memory is really short.
WebKitMemoryPressureSettings* page_memory_settings() {
    WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
    const std::optional<std::uint64_t> bytes = platform::physical_memory_bytes();
    // Bytes to megabytes: 17179869184 becomes 16384. An unknown size counts as 0, which fails the
    // test below and leaves WebKit's own limit in place, so the limit is only ever raised.
    const std::uint64_t megabytes = bytes.value_or(0) >> 20;
    if (megabytes > webkit_memory_pressure_settings_get_memory_limit(settings)) {
        webkit_memory_pressure_settings_set_memory_limit(
            settings, static_cast<guint>(std::min<std::uint64_t>(megabytes, G_MAXUINT)));
    }
    return settings;
}

// Without a GPU, OpenGL is the driver's software renderer, and WebKit's painting through it both
// stalls and breaks: each new kind of drawing is compiled first (a menu's shadow held the window
// for up to half a second) and its painting thread has crashed inside the driver. The page's
// process then paints on the CPU, unless the user chose otherwise.
void paint_on_cpu_without_gpu() {
    // FALSE keeps a value that is already set, which is how the user's choice wins. The variable
    // has to be there before WebKit starts its processes, since they inherit the environment.
    if (!platform::has_gpu_render_node()) g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
}

// Whether the page's process paints on the CPU (see paint_on_cpu_without_gpu).
bool paints_on_cpu() { return platform::cpu_painting_chosen(platform::env_var("WEBKIT_SKIA_ENABLE_CPU_RENDERING")); }

// The page extension sits in a directory of its own beside the program; without it, long texts
// travel on the byte path.
std::optional<std::string> page_extension_directory() {
    // The link names the running program itself, whatever the working directory or the way it was
    // started: a program in "/opt/x/bin" looks for "/opt/x/bin/web-extensions".
    gchar* program = g_file_read_link("/proc/self/exe", nullptr);
    if (!program) return std::nullopt;
    gchar* folder = g_path_get_dirname(program);
    gchar* extensions = g_build_filename(folder, "web-extensions", nullptr);
    std::optional<std::string> found;
    if (g_file_test(extensions, G_FILE_TEST_IS_DIR)) found = extensions;
    g_free(extensions);
    g_free(folder);
    g_free(program);
    return found;
}

class GtkMainWindow;

// The program's own commands run one at a time, in the order they came, away from the window.
const std::string kCommandsInOrder = std::string("\0commands", 9);

// One object is the application that commands see, the thing build() returns and the window side
// of the facilities. It must be owned by a shared_ptr, as build() arranges, because
// shared_from_this() throws otherwise. Handlers are given it as a plain pointer, which relies on
// it living as long as the process.
class WebViewApp final : public Application, public BuiltApplication, public FacilityHost,
                         public std::enable_shared_from_this<WebViewApp> {
public:
    WebViewApp(AppContext context, SetupStep setup, std::vector<Facility> facilities, CommandHandler handler,
               bool automation)
        : context_(std::move(context)), setup_(std::move(setup)), facilities_(std::move(facilities)),
          handler_(std::move(handler)), key_(random_key()), automation_(automation) {
        // The four automation operations are granted here and only with the automation switch;
        // otherwise the page has just what the context grants.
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
    std::weak_ptr<Application> weak_handle() override { return std::static_pointer_cast<Application>(shared_from_this()); }

    // BuiltApplication
    std::string run() override;

    // FacilityHost
    const AppIdentity& identity() const override { return context_.identity; }
    void show_dialog(const std::string& kind, const nlohmann::json& args,
                     std::function<void(nlohmann::json)> done) override {
        dialogs_.show(kind, args, std::move(done));
    }
    void open_url(const std::string& url) override;
    void fetch_web_bytes(const std::string& url, std::function<void(RawBytes, std::string)> done) override {
        gtk::fetch_web_address(url, std::move(done));
    }
    // emit() does not consult this set and sends every event. It is read when the window is asked
    // to close, to learn whether the page wants a say.
    void set_listening(const std::string& event, bool listening) override {
        if (listening) {
            page_listens_.insert(event);
        } else {
            page_listens_.erase(event);
        }
    }
    std::string window_title() override { return gtk_window_get_title(GTK_WINDOW(window_)); }
    nlohmann::json window_size() override {
        int width = 0, height = 0;
        gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
        return {{"width", width}, {"height", height}};
    }
    bool window_maximized() override { return gtk_window_is_maximized(GTK_WINDOW(window_)); }
    bool window_fullscreen() override {
        // The GDK window exists only once the widget is realised; until then the answer is false.
        GdkWindow* gdk = gtk_widget_get_window(window_);
        return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
    }
    bool window_visible() override { return gtk_widget_get_visible(window_); }
    void toggle_maximize() override {
        if (gtk_window_is_maximized(GTK_WINDOW(window_))) {
            gtk_window_unmaximize(GTK_WINDOW(window_));
        } else {
            gtk_window_maximize(GTK_WINDOW(window_));
        }
    }
    void close_window() override {
        // Set at once, so that a close request arriving before the posted task runs is no longer
        // put to the page.
        closing_ = true;
        // Posted rather than done here, so the operation that asked can still send its answer
        // through a living web view. The pointer is tested again in the task because another close
        // may have come first.
        post_to_main([this] {
            if (window_) gtk_widget_destroy(window_);
        });
    }
    void queue_dialog_answers(const nlohmann::json& answers) override { dialogs_.queue_answers(answers); }
    nlohmann::json automation_log() override {
        // Reading the log empties it: the next call reports only addresses opened after this one.
        nlohmann::json urls = std::exchange(opened_urls_, nlohmann::json::array());
        return {{"dialogs", dialogs_.take_log()}, {"openedUrls", std::move(urls)}};
    }
    nlohmann::json window_state() override;
    void drop_files(const std::vector<std::string>& paths) override { deliver_dropped_paths(paths); }

    GtkWidget* window() const { return window_; }
    WebKitWebView* web_view() const { return web_view_; }

private:
    friend class GtkMainWindow;

    std::string create_window();
    void on_script_message(JSCValue* value, WebKitScriptMessageReply* reply);
    void on_scheme_request(WebKitURISchemeRequest* request);
    void serve_ipc(WebKitURISchemeRequest* request);
    void take_handed_text(WebKitUserMessage* message);
    void call(const std::string& cmd, Payload payload, ResponderPtr responder);
    void call_facility(FacilityCall call, ResponderPtr responder);
    bool page_is_ours() const;
    void deliver_dropped_paths(const std::vector<std::string>& paths);
    gboolean on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

    AppContext context_;
    SetupStep setup_;
    std::vector<Facility> facilities_;
    CommandHandler handler_;
    // Made anew for each run and given to the page inside the bridge script. Calls on all three
    // ways in (script message, scheme request, extension message) must bring it back.
    std::string key_;
    bool automation_;
    // This and web_view_ are null before create_window() and again once the window is destroyed.
    // Work that can come late has to test them.
    GtkWidget* window_ = nullptr;
    WebKitWebView* web_view_ = nullptr;
    std::unique_ptr<GtkMainWindow> main_window_;
    gtk::DialogService dialogs_;
    FileWork file_work_{4};
    LocalImageLedger local_images_;
    std::set<std::string> page_listens_;
    nlohmann::json opened_urls_ = nlohmann::json::array();
    // Once true, a close goes through without asking the page.
    bool closing_ = false;
    // True between a drop and the arrival of its data; tells dropped data from data fetched while
    // a drag merely passes over.
    bool dropping_ = false;
};

// The window as the program's commands and set-up step see it. The methods hand the window and
// view to GTK untested; main_window_lookup() does the testing and gives this out only while both
// exist. Call it afresh rather than keeping the pointer across tasks.
class GtkMainWindow final : public MainWindow {
public:
    explicit GtkMainWindow(WebViewApp& app) : app_(app) {}
    bool set_background_color(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) override {
        GtkCssProvider* provider = gtk_css_provider_new();
        // Written without the locale: a German one would put a decimal comma into the alpha.
        char alpha[16];
        // Three decimals: 128 becomes "0.502" and 255 "1.000". to_chars writes no closing NUL, so
        // the text is cut at `end`.
        const auto end = std::to_chars(alpha, alpha + sizeof alpha, a / 255.0, std::chars_format::fixed, 3).ptr;
        const std::string css = "window { background-color: rgba(" + std::to_string(r) + "," + std::to_string(g) + "," +
                                std::to_string(b) + "," + std::string(alpha, end) + "); }";
        const bool ok = gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
        if (ok) {
            gtk_style_context_add_provider(gtk_widget_get_style_context(app_.window()), GTK_STYLE_PROVIDER(provider),
                                           GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        }
        // Gives up only our own reference. A style context that took the provider keeps it alive;
        // after CSS that failed to load, this frees it.
        g_object_unref(provider);
        return ok;
    }
    bool set_webview_background_color(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) override {
        // GDK's channels run from 0 to 1, so 255 becomes 1.0.
        GdkRGBA color{r / 255.0, g / 255.0, b / 255.0, a / 255.0};
        webkit_web_view_set_background_color(app_.web_view(), &color);
        return true;
    }
    bool show() override {
        gtk_widget_show_all(app_.window());
        return true;
    }
    bool set_icon(const RgbaPicture& picture) override {
        // The pixbuf is told only width, height and row length, never the buffer's size, so a
        // short buffer would be read past its end. A 2 by 2 picture needs 16 bytes. The cast comes
        // first so that the product is computed in size_t.
        if (picture.width <= 0 || picture.height <= 0 ||
            picture.pixels.size() != static_cast<std::size_t>(picture.width) * picture.height * 4) {
            return false;
        }
        // The pixbuf borrows these pixels instead of copying them, and the window keeps the icon
        // after this returns. The copy therefore lives on the heap until the pixbuf's last
        // reference goes and its callback deletes it.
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
    // With no web view, before creation or after the window is gone, the event is dropped.
    if (!web_view_) return;
    // The event reaches the page as a script carrying the key and the payload as JSON. Nothing
    // waits for its result. Like other WebKitGTK calls this belongs on the window's thread, so
    // work elsewhere posts first.
    const std::string script = event_script(key_, event, json_text(payload));
    webkit_web_view_evaluate_javascript(web_view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void WebViewApp::post_to_main(std::function<void()> task) { post_to_main_thread(std::move(task)); }

}  // namespace

// g_idle_add_full may be called from any thread. The sources share one priority, which is what
// makes tasks run in the order posted, and the default priority keeps them from waiting behind
// GTK's redraws as ordinary idle work would.
void post_to_main_thread(std::function<void()> task) {
    // GLib carries only a plain pointer, so the task moves to the heap. It is deleted by the
    // source's destroy callback, which also runs if the source is removed before its turn.
    auto* heap = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

namespace {

MainWindow* WebViewApp::main_window_lookup(const std::string& label) {
    // An unknown label and a window already destroyed give the same null, so callers must expect
    // it at any time.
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
nlohmann::json WebViewApp::window_state() {
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    GdkPixbuf* icon = gtk_window_get_icon(GTK_WINDOW(window_));
    GdkRGBA background{};
    webkit_web_view_get_background_color(web_view_, &background);
    GdkRGBA window_background{};
    GdkRGBA* styled = nullptr;
    // Returns an allocated copy of the resolved colour, freed below. If none comes back, the
    // report shows four zeros.
    gtk_style_context_get(gtk_widget_get_style_context(window_), GTK_STATE_FLAG_NORMAL, "background-color", &styled,
                          nullptr);
    if (styled) {
        window_background = *styled;
        gdk_rgba_free(styled);
    }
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
        {"windowBackground",
         {window_background.red, window_background.green, window_background.blue, window_background.alpha}},
        {"icon", icon ? nlohmann::json{{"width", gdk_pixbuf_get_width(icon)}, {"height", gdk_pixbuf_get_height(icon)}}
                      : nlohmann::json(nullptr)},
    };
}

void WebViewApp::open_url(const std::string& url) {
    // Noted before the test below, because an automated run stops there: its log shows the address
    // though no other program is started.
    opened_urls_.push_back(url);
    if (automation_) return;
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        if (error) g_error_free(error);
    }
}

void WebViewApp::on_script_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    // Made before any check, so every refusal below can answer the page's waiting call.
    auto responder = gtk::message_responder(reply, jsc_value_get_context(value));
    if (!jsc_value_is_string(value)) {
        responder->json(false, error_json("Malformed call"));
        return;
    }
    gchar* text = jsc_value_to_string(value);
    nlohmann::json message = parse_call_json(text);
    g_free(text);
    if (message.is_discarded()) {
        responder->json(false, error_json("Malformed call: the message is not JSON"));
        return;
    }
    // The order counts: a member of something that is not an object cannot be looked up, and get()
    // throws on a value of the wrong type. The page's address is checked as well as the key, so a
    // key alone is not enough.
    if (!message.is_object() || !message.contains("key") || !message["key"].is_string() ||
        message["key"].get<std::string>() != key_ || !page_is_ours()) {
        responder->json(false, error_json(kNotOurs));
        return;
    }
    if (!message.contains("cmd") || !message["cmd"].is_string()) {
        responder->json(false, error_json("Malformed call: no command name"));
        return;
    }
    // A call without arguments is treated as one with an empty object.
    nlohmann::json args = message.contains("args") ? message["args"] : nlohmann::json::object();
    call(message["cmd"].get<std::string>(), std::move(args), responder);
}

// Splits calls by name: "plugin:" names go to the facility table, everything else to the program's
// own handler as a queued job. The payload is JSON from a script message or raw bytes from the
// scheme.
void WebViewApp::call(const std::string& cmd, Payload payload, ResponderPtr responder) {
    if (cmd.rfind("plugin:", 0) == 0) {
        FacilityCall facility{cmd, nlohmann::json::object(), std::nullopt};
        if (auto* json = std::get_if<nlohmann::json>(&payload)) {
            facility.args = std::move(*json);
        } else {
            // A bytes payload becomes the body, and the JSON arguments stay an empty object.
            facility.body = std::move(std::get<RawBytes>(payload));
        }
        call_facility(std::move(facility), std::move(responder));
        return;
    }
    // The reply path goes to the worker and back by a plain pointer, so that the responder is
    // only ever answered and released on the window's thread.
    auto* held = new ResponderPtr(std::move(responder));
    auto app = shared_from_this();
    // May be called from any thread but just once per command, since the posted task deletes
    // `held`. It captures `app`, which keeps the application alive until the answer is delivered.
    auto answer = [app, held](InvokeReply reply) {
        app->post_to_main([held, reply = std::move(reply)] {
            (*held)->json(reply.ok, reply.json);
            delete held;
        });
    };
    // Shared because a std::function must be copyable; the job then moves the call out of it into
    // the handler.
    auto command = std::make_shared<CommandCall>();
    command->name = cmd;
    command->payload = std::move(payload);
    command->app = app;
    command->reply = answer;
    // The shared key puts all commands in a single queue, while FileWork still runs file jobs
    // beside them. It begins with a NUL byte, which no path that can be opened contains, so it
    // does not hold up work on a file.
    file_work_.submit({kCommandsInOrder}, [this, command, answer, cmd] {
        bool handled = false;
        try {
            // A handler that returns true has taken the call over and answers through `reply`.
            // False, or having no handler at all, leads to the "not found" answer below.
            handled = handler_ && handler_(std::move(*command));
        } catch (const std::exception& error) {
            // Caught here because FileWork runs the job with nothing around it: an exception
            // leaving a thread would end the whole program.
            answer({false, error_json(std::string("Command ") + cmd + " failed: " + error.what())});
            return;
        }
        if (!handled) answer({false, error_json("Command " + cmd + " not found")});
    });
}

void WebViewApp::call_facility(FacilityCall call, ResponderPtr responder) {
    // Set here, from the responder that will carry the answer, so none of the callers has to know
    // which kind it holds.
    call.text_reply = responder->carries_text();
    // run_facility answers on the window's thread, where the responder has to be used. A refused
    // call answers before this returns, so nothing after it may assume the call is still open.
    run_facility(std::move(call), context_.permissions, *this, file_work_, [responder](FacilityReply reply) {
        switch (reply.kind) {
        case FacilityReply::Kind::Json:
            responder->json(true, reply.text);
            break;
        case FacilityReply::Kind::Bytes:
            responder->bytes(std::move(reply.bytes), reply.meta);
            break;
        case FacilityReply::Kind::Error:
            // An error arrives as plain text and needs quoting, while a Json reply is JSON text
            // already.
            responder->json(false, error_json(reply.text));
            break;
        case FacilityReply::Kind::File:
            responder->file(std::move(reply.file), reply.meta);
            break;
        }
    });
}

void WebViewApp::serve_ipc(WebKitURISchemeRequest* request) {
    auto responder = gtk::scheme_responder(request);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const char* key = headers ? soup_message_headers_get_one(headers, "Tolvane-Key") : nullptr;
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    const char* referer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
    const std::string ours = std::string(kOrigin) + "/";
    // Origin must match exactly. Referer counts only when no Origin was sent, so a foreign Origin
    // cannot be made up for by a fitting Referer.
    const bool from_us = (origin && std::strcmp(origin, kOrigin) == 0) ||
                         (!origin && referer && g_str_has_prefix(referer, ours.c_str()));
    // `key` is tested for null before the comparison, which would otherwise read through a null
    // pointer.
    if (!method || std::strcmp(method, "POST") != 0 || !key || key_ != key || !from_us || !page_is_ours()) {
        responder->json(false, error_json(kNotOurs));
        return;
    }
    // `headers` is not null from here on: without headers there was no key, and the call was
    // refused above.
    const char* invoke = soup_message_headers_get_one(headers, "Tolvane-Invoke");
    const char* args_header = soup_message_headers_get_one(headers, "Tolvane-Args");
    if (!invoke) {
        responder->json(false, error_json("Malformed call: no command name"));
        return;
    }
    // Name and arguments travel percent-escaped in headers: "plugin%3Afs" becomes "plugin:fs". A
    // broken escape gives null, which turns into an empty name here and into empty arguments
    // below.
    gchar* cmd = g_uri_unescape_string(invoke, nullptr);
    gchar* args_text = args_header ? g_uri_unescape_string(args_header, nullptr) : nullptr;
    std::string command = cmd ? cmd : "";
    nlohmann::json args = args_text ? parse_call_json(args_text) : nlohmann::json::object();
    g_free(cmd);
    g_free(args_text);
    if (args.is_discarded()) {
        responder->json(false, error_json("Malformed call: the arguments are not JSON"));
        return;
    }

    if (command.rfind("plugin:", 0) == 0) {
        FacilityCall facility{command, std::move(args), std::nullopt};
        // Only the source is attached. The body is read later, where the file work runs, so a
        // large one does not hold up the window.
        facility.body_source = gtk::request_body(request);
        call_facility(std::move(facility), responder);
    } else {
        // The program's commands take no body; they run in order on the file work anyway.
        std::variant<RawBytes, std::string> body = gtk::request_body(request)->read();
        if (auto* failed = std::get_if<std::string>(&body)) {
            responder->json(false, error_json(*failed));
            return;
        }
        // A program command gets the raw body as its payload; the arguments header is not passed
        // on.
        call(command, std::move(std::get<RawBytes>(body)), responder);
    }
}

// A facility call through the page extension: its text handed over as a memory file, or its
// answer wanted as one. The same checks as on the other paths; files are read and made where
// the work runs.
void WebViewApp::take_handed_text(WebKitUserMessage* message) {
    platform::trace_stage("host: call arrives");
    const bool hands_text = g_strcmp0(webkit_user_message_get_name(message), kTextMessage) == 0;
    // The second argument says whether the answer's text is wanted in a memory file, which is so
    // for the message that hands over none.
    auto responder = gtk::user_message_responder(message, !hands_text);
    GUnixFDList* files = webkit_user_message_get_fd_list(message);
    std::shared_ptr<BodySource> body;
    // Exactly one descriptor is expected. With none or several, `body` stays empty and the call is
    // refused as malformed below.
    if (hands_text && files && g_unix_fd_list_get_length(files) == 1) {
        // g_unix_fd_list_get returns a duplicate, so the body does not depend on the message
        // keeping its own list alive.
        body = descriptor_body(g_unix_fd_list_get(files, 0, nullptr));
    }
    GVariant* parameters = webkit_user_message_get_parameters(message);
    // The type is checked before unpacking, because g_variant_get requires a value that fits its
    // format. The three strings are key, command and JSON arguments.
    if ((hands_text && !body) || !parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) {
        responder->json(false, error_json("Malformed call"));
        return;
    }
    const char* key = nullptr;
    const char* command = nullptr;
    const char* args_text = nullptr;
    // "&s" lends pointers into the message's own data: there is nothing to free, and they hold
    // only while the message lives. The command is copied and the arguments are parsed before this
    // function returns.
    g_variant_get(parameters, "(&s&s&s)", &key, &command, &args_text);
    if (key_ != key || !page_is_ours()) {
        responder->json(false, error_json(kNotOurs));
        return;
    }
    // The extension's way is for facilities only; the program's own commands are turned away.
    if (!g_str_has_prefix(command, "plugin:")) {
        responder->json(false, error_json(std::string("Command ") + command + " cannot be called this way"));
        return;
    }
    nlohmann::json args = parse_call_json(args_text);
    if (args.is_discarded()) {
        responder->json(false, error_json("Malformed call: the arguments are not JSON"));
        return;
    }
    FacilityCall facility{command, std::move(args), std::nullopt};
    // Empty for a call that only wants its answer as text. Such a call counts as one on the JSON
    // path, not the byte path.
    facility.body_source = std::move(body);
    facility.text_in_file = !hands_text;
    platform::trace_stage("host: call checked");
    call_facility(std::move(facility), responder);
}

void WebViewApp::on_scheme_request(WebKitURISchemeRequest* request) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    const std::string request_path = path ? path : "/";
    // The two reserved paths are taken before the assets, so an asset with the same name would
    // never be served.
    if (request_path == kIpcPath) {
        serve_ipc(request);
        return;
    }
    if (request_path == kLocalImagePath) {
        serve_local_image(request, local_images_);
        return;
    }
    // A program without assets answers every other path with "Not found", just as for a missing
    // file.
    std::optional<ServedAsset> asset = context_.assets ? serve_asset(*context_.assets, request_path) : std::nullopt;
    if (!asset) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    gtk::finish_scheme_request(request, 200, asset->content_type, std::move(asset->bytes));
}

// Returning TRUE means the matter is settled here, FALSE leaves it to WebKit's default. In effect
// the view stays on the program's page, and a link to anywhere else is at most handed to the
// desktop.
gboolean WebViewApp::on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        // A response the view cannot display is dropped, so it neither replaces the page nor
        // starts a download.
        if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    // The two remaining kinds, a navigation and a request for a new window, both carry a
    // navigation decision, so the cast fits either.
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const std::string uri = webkit_uri_request_get_uri(request);
    // Accepts the origin followed by a slash, or the origin alone; a longer host name that merely
    // begins the same fails both tests.
    const bool ours = uri.rfind(std::string(kOrigin) + "/", 0) == 0 || uri == kOrigin;
    // Only a navigation may go ahead in the view. A request for a new window skips this block,
    // even for the program's own address, and is refused below.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        if (ours) return FALSE;
        // The page's frames show documents written into them (about:srcdoc, loaded by the web
        // view, never by following a link). The decision cannot tell a frame from the main frame,
        // which must never leave the page, so about:blank is refused: a frame asked for it keeps
        // the empty document it starts with. A frame made shortly after a click still carries
        // the click's gesture, so the gesture is no sign of a link here.
        if (uri == "about:srcdoc" &&
            webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_OTHER) {
            return FALSE;
        }
        // Stops the other "about:" addresses here, so that they are never passed to the desktop as
        // links.
        if (uri.rfind("about:", 0) == 0) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    webkit_policy_decision_ignore(decision);
    // Opens the address outside only after a user's gesture and with the permission that
    // "plugin:opener|open_url" needs for this address. An empty result from check_permission means
    // it is allowed. A script that navigates by itself is just ignored.
    if (webkit_navigation_action_is_user_gesture(action) &&
        !check_permission(context_.permissions, "plugin:opener|open_url", {{"url", uri}})) {
        open_url(uri);
    }
    return TRUE;
}

// Builds from the inside out: storage, web context, scripts, view, window. The first load comes
// last, when the handlers it can set off are connected. An empty string means success.
std::string WebViewApp::create_window() {
    WebKitWebsiteDataManager* data_manager = nullptr;
    {
        // Page data and cache lie in directories named after the program's identifier, so changing
        // the identifier starts with empty storage.
        gchar* data_dir = g_build_filename(g_get_user_data_dir(), context_.identity.identifier.c_str(), nullptr);
        gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), context_.identity.identifier.c_str(), nullptr);
        data_manager = webkit_website_data_manager_new("base-data-directory", data_dir, "base-cache-directory", cache_dir,
                                                       nullptr);
        g_free(data_dir);
        g_free(cache_dir);
        if (const std::optional<std::string> proxy = gtk::configured_proxy()) {
            WebKitNetworkProxySettings* proxy_settings = webkit_network_proxy_settings_new(proxy->c_str(), gtk::kDirectHosts);
            webkit_website_data_manager_set_network_proxy_settings(data_manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
                                                                   proxy_settings);
            webkit_network_proxy_settings_free(proxy_settings);
        }
    }
    WebKitMemoryPressureSettings* memory = page_memory_settings();
    // WebKit takes the memory settings only while the context is being constructed, so they are
    // passed as a property here and cannot be set later.
    auto* web_context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_manager,
                                                        "memory-pressure-settings", memory, nullptr));
    webkit_memory_pressure_settings_free(memory);
    g_object_unref(data_manager);
    webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    {
        const std::vector<std::string> languages = preferred_languages();
        // Holds pointers into the strings of `languages`, which must therefore stay unchanged
        // until the call. The list ends with a null pointer, and with no languages WebKit keeps
        // its own choice.
        std::vector<const gchar*> list;
        for (const std::string& language : languages) list.push_back(language.c_str());
        list.push_back(nullptr);
        if (!languages.empty()) webkit_web_context_set_preferred_languages(web_context, list.data());
    }
    follow_desktop_color_scheme();
    // Has to be registered before the first "app" address is loaded; from then on
    // on_scheme_request() serves the page, its images and its byte calls alike.
    webkit_web_context_register_uri_scheme(
        web_context, kScheme,
        [](WebKitURISchemeRequest* request, gpointer data) { static_cast<WebViewApp*>(data)->on_scheme_request(request); },
        this, nullptr);
    if (const std::optional<std::string> extensions = page_extension_directory()) {
        webkit_web_context_set_web_extensions_directory(web_context, extensions->c_str());
        // Gives the extension the origin, which it cannot take from the host's constants because
        // it runs in the page's process. Both settings must be made before that process starts.
        webkit_web_context_set_web_extensions_initialization_user_data(web_context, g_variant_new_string(kOrigin));
    }
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    // Counts the scheme as secure like https, so features that browsers keep to secure pages work
    // in the program's page.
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
                                                  // Gives the driver the program's existing view
                                                  // instead of a new one. The view is fetched when
                                                  // asked for, since it does not exist yet when this
                                                  // handler is connected.
                                                  return static_cast<WebViewApp*>(data)->web_view();
                                              }),
                                              data);
                         }),
                         this);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const char* allow_list[] = {"app://*/*", nullptr};
    // The bridge comes first, so the facilities' scripts that follow it in the same text can rely
    // on it.
    std::string scripts = bridge_script(key_, kOrigin);
    for (const Facility& facility : facilities_) {
        if (!facility.page_script.empty()) scripts += "\n" + facility.page_script;
    }
    // The text contains the key, so it goes only into the top frame and only into pages of the
    // "app" scheme. Running at document start puts the bridge in place before the page's own
    // scripts.
    WebKitUserScript* script =
        webkit_user_script_new(scripts.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // The name is what the page's script posts to, and it must equal the detail after "::" in the
    // signal below.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "tolvane", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::tolvane",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) -> gboolean {
                         static_cast<WebViewApp*>(data)->on_script_message(value, reply);
                         // TRUE tells WebKit that the reply is taken care of; the responder may
                         // send it later, after this handler has returned.
                         return TRUE;
                     }),
                     this);

    // The context, the content manager and the automation flag can be given only at construction,
    // hence g_object_new with properties.
    web_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                             content, "is-controlled-by-automation", automation_ ? TRUE : FALSE,
                                             nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(web_view_);
    // The variable's presence decides, not its value: even an empty one turns the developer tools
    // on.
    webkit_settings_set_enable_developer_extras(settings, automation_ || g_getenv("TOLVANE_DEVTOOLS") != nullptr);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    if (g_getenv("TOLVANE_CONSOLE")) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    // A canvas drawn through the software OpenGL driver compiles each new kind of drawing on the
    // page's thread first: a diagram drawn onto one for an export held the window for half a second.
    if (paints_on_cpu()) webkit_settings_set_enable_2d_canvas_acceleration(settings, FALSE);
    g_signal_connect(web_view_, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer data) -> gboolean {
                         return static_cast<WebViewApp*>(data)->on_decide_policy(decision, type);
                     }),
                     this);
    g_signal_connect(web_view_, "user-message-received",
                     G_CALLBACK(+[](WebKitWebView*, WebKitUserMessage* message, gpointer data) -> gboolean {
                         const char* name = webkit_user_message_get_name(message);
                         // Messages with other names are left to WebKit's default handling.
                         if (g_strcmp0(name, kTextMessage) != 0 && g_strcmp0(name, kForTextMessage) != 0) return FALSE;
                         static_cast<WebViewApp*>(data)->take_handed_text(message);
                         return TRUE;
                     }),
                     this);
    g_signal_connect(web_view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         if (event == WEBKIT_LOAD_STARTED) static_cast<WebViewApp*>(data)->local_images_.start_page();
                     }),
                     this);
    g_signal_connect(web_view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                         auto* app = static_cast<WebViewApp*>(data);
                         // The page closed itself by script, so it is not asked again.
                         app->closing_ = true;
                         if (app->window()) gtk_widget_destroy(app->window());
                     }),
                     this);

    // A drop of files is the host's: the page gets their paths and the web view never sees
    // them. Text drops, and the data asked for while a drag only passes over, stay WebKit's.
    g_signal_connect(web_view_, "drag-drop", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer data) -> gboolean {
                         // GTK may send drag-leave just before a drop, which is harmless because
                         // this sets the flag afterwards. FALSE lets WebKit go on with the drop
                         // and ask for the data.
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
                         // Null when the data is not a list of addresses, as for dropped text; the
                         // loop then does not run.
                         gchar** uris = gtk_selection_data_get_uris(selection);
                         std::vector<std::string> paths;
                         for (gchar** uri = uris; uri && *uri; ++uri) {
                             // Undoes the escaping ("a%20b.md" becomes "a b.md") and gives null
                             // for an address that is no local file, which is skipped.
                             if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
                                 paths.emplace_back(path);
                                 g_free(path);
                             }
                         }
                         g_strfreev(uris);
                         // Without a single local path the signal runs on to WebKit, which treats
                         // the drop as its own.
                         if (paths.empty()) return;
                         app->dropping_ = false;
                         // This handler runs before WebKit's own, so stopping the signal keeps the
                         // files from the page. WebKit then never finishes the drag, which is why
                         // the next line must: successful, and without deleting the source.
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
                             // TRUE keeps the window open while the page asks the user. The other
                             // branch lets GTK destroy it: when a close is already under way, when
                             // the page does not listen, or when its process is stuck and could
                             // not answer.
                             app->emit("tolvane://close-requested", nullptr);
                             return TRUE;
                         }
                         return FALSE;
                     }),
                     this);
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         // Work that finishes later (the icon, a reply) finds no window from here on.
                         auto* app = static_cast<WebViewApp*>(data);
                         app->window_ = nullptr;
                         app->web_view_ = nullptr;
                         // Ends gtk_main() in run(), and with it the program.
                         gtk_main_quit();
                     }),
                     this);
    main_window_ = std::make_unique<GtkMainWindow>(*this);

    // Lies under the origin with its slash, as page_is_ours() demands; a start page elsewhere
    // would have all its calls refused.
    const std::string start = std::string(kOrigin) + "/" + context_.window.start_page;
    webkit_web_view_load_uri(web_view_, start.c_str());
    return {};
}

std::string WebViewApp::run() {
    if (std::string error = create_window(); !error.empty()) return "Failed to setup app: " + error;
    // Runs after the window is created, so the step can find it through main_window_lookup(), and
    // before the main loop, so tasks it posts wait until gtk_main().
    if (setup_ && !setup_(*this)) return "Failed to setup app: the set-up step failed";
    gtk_main();
    // A normal end leaves the process here, so a string returned from run() always reports a
    // failed start.
    std::exit(0);
}

}  // namespace

Facility dialog_facility() { return {FacilityKind::Dialog, dialog_script()}; }
// Has no page script; create_window() skips the empty text.
Facility file_system_facility() { return {FacilityKind::FileSystem, {}}; }
Facility link_opener_facility(bool link_click_script) {
    // Without the click script the facility is still listed, but it adds nothing to the page.
    return {FacilityKind::LinkOpener, link_click_script ? link_opener_script() : std::string()};
}

Builder Builder::with_defaults() { return Builder(); }
Builder& Builder::setup(SetupStep step) {
    setup_ = std::move(step);
    return *this;
}
Builder& Builder::facility(Facility facility) {
    // The order of these calls is the order in which the page scripts are joined.
    facilities_.push_back(std::move(facility));
    return *this;
}
Builder& Builder::command_line(std::vector<std::string> arguments) {
    arguments_ = std::move(arguments);
    return *this;
}
Builder& Builder::invoke_handler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
}

// Moves the stored parts out of the builder, so one builder makes one application.
std::variant<std::unique_ptr<BuiltApplication>, std::string> Builder::build(AppContext context) {
    // Comes first because it changes the environment, which should be settled before GTK and
    // WebKit start threads and processes.
    paint_on_cpu_without_gpu();
    if (!gtk_init_check(nullptr, nullptr)) return std::string("cannot open a display for the window");
    // Both names are read from `context` before it is moved into the application below.
    g_set_prgname(context.identity.identifier.c_str());
    g_set_application_name(context.identity.product_name.c_str());
    // Automation is on only if one argument is exactly "--automation".
    auto app = std::make_shared<WebViewApp>(std::move(context), std::move(setup_), std::move(facilities_),
                                                std::move(handler_),
                                            std::find(arguments_.begin(), arguments_.end(), "--automation") != arguments_.end());
    // The application lives as long as the process; commands hold it through shared handles.
    struct Holder final : BuiltApplication {
        // The caller gets a unique_ptr, while the application needs shared ownership for its
        // handles; this small wrapper joins the two.
        std::shared_ptr<WebViewApp> app;
        std::string run() override { return app->run(); }
    };
    auto holder = std::make_unique<Holder>();
    holder->app = app;
    return std::unique_ptr<BuiltApplication>(std::move(holder));
}

}  // namespace tolvane::shell
