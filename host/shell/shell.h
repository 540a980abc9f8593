#pragma once
// The web-view application shell as the program sees it: a builder that takes a set-up
// step, facilities and a command handler, and an application that runs until its window
// closes. The backend (GTK + WebKitGTK here) lives under shell/gtk.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/call.h"
#include "shell/settings.h"

namespace tolvane::shell {

// A picture as 8-bit RGBA, four bytes per pixel, rows from the top.
struct RgbaPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

// The window "main" together with its own web view.
class MainWindow {
public:
    virtual ~MainWindow() = default;
    virtual bool set_background_color(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) = 0;
    virtual bool set_webview_background_color(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) = 0;
    virtual bool show() = 0;
    virtual bool set_icon(const RgbaPicture& picture) = 0;
};

// The running application, as the set-up step and the commands see it.
class Application : public AppHandle {
public:
    virtual MainWindow* main_window_lookup(const std::string& label) = 0;
    // A handle for work that may finish after the application has gone: it finds nothing then.
    virtual std::weak_ptr<Application> weak_handle() = 0;
};

// Runs `task` on the window's thread, soon; callable from any thread, and needs no application.
void post_to_main_thread(std::function<void()> task);

enum class FacilityKind { Dialog, FileSystem, LinkOpener };

struct Facility {
    FacilityKind kind;
    std::string page_script;  // run in the page before its own scripts; may be empty
};

Facility dialog_facility();
Facility file_system_facility();
Facility link_opener_facility(bool link_click_script);

using SetupStep = std::function<bool(Application&)>;

class BuiltApplication {
public:
    virtual ~BuiltApplication() = default;
    // Creates the window, runs the set-up step and the event loop; ends the process when
    // the window closes. Returns only with an error description.
    virtual std::string run() = 0;
};

class Builder {
public:
    static Builder with_defaults();
    Builder& setup(SetupStep step);
    Builder& facility(Facility facility);
    Builder& invoke_handler(CommandHandler handler);
    // The program's arguments after its name; "--automation" lets WebDriver drive the window.
    Builder& command_line(std::vector<std::string> arguments);
    std::variant<std::unique_ptr<BuiltApplication>, std::string> build(AppContext context);

private:
    SetupStep setup_;
    std::vector<Facility> facilities_;
    CommandHandler handler_;
    std::vector<std::string> arguments_;
};

// Decodes a picture file of the named format ("png", "jpeg", ...) through a buffered reader,
// refusing pictures that need more than `max_bytes` of memory: their size is read from the
// header and nothing more is decoded. A picture wider or taller than `max_side` (when above 0)
// comes out scaled down to fit it. Safe on any thread.
std::optional<RgbaPicture> decode_picture(const std::string& path, const std::string& format, std::size_t max_bytes,
                                          int max_side = 0);

}  // namespace tolvane::shell
