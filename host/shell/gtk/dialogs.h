#pragma once
// The one dialog service: native GTK dialogs, asynchronous only, or in automation mode
// answers that the test queued beforehand.
#include <deque>
#include <functional>
#include <string>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

namespace tolvane::shell::gtk {

class DialogService {
public:
    using Done = std::function<void(nlohmann::json)>;

    void set_parent(GtkWindow* parent) { parent_ = parent; }
    void set_automation(bool on) { automation_ = on; }

    // `kind` is "open", "save", "message" or "confirm"; `args` as the page sent them.
    // `done` receives the answer: a path, a list of paths, null, true/false.
    void show(const std::string& kind, const nlohmann::json& args, Done done);

    void queue_answers(const nlohmann::json& answers);
    nlohmann::json take_log();

private:
    void show_file_chooser(bool save, const nlohmann::json& options, Done done);
    void show_message(bool confirm, const nlohmann::json& args, Done done);

    GtkWindow* parent_ = nullptr;
    bool automation_ = false;
    std::deque<nlohmann::json> answers_;
    nlohmann::json log_ = nlohmann::json::array();
};

}  // namespace tolvane::shell::gtk
