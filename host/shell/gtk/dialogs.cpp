#include "shell/gtk/dialogs.h"

#include <cctype>
#include <memory>

namespace tolvane::shell::gtk {

namespace {

std::string text_member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool flag_member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return false;
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

// "md" becomes "*.[mM][dD]", so a filter matches whatever the letter case of the name.
std::string case_blind_pattern(const std::string& extension) {
    std::string pattern = "*.";
    for (unsigned char c : extension) {
        if (std::isalpha(c)) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(c));
            pattern += static_cast<char>(std::toupper(c));
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
            pattern += '[';
            pattern += static_cast<char>(c);
            pattern += ']';
        } else {
            pattern += static_cast<char>(c);
        }
    }
    return pattern;
}

nlohmann::json default_answer(const std::string& kind) {
    if (kind == "confirm") return false;
    return nullptr;
}

struct ChooserState {
    GtkFileChooserNative* dialog;
    DialogService::Done done;
    bool multiple;
};

struct MessageState {
    DialogService::Done done;
    bool confirm;
};

}  // namespace

void DialogService::queue_answers(const nlohmann::json& answers) {
    if (!answers.is_array()) return;
    for (const auto& answer : answers) answers_.push_back(answer);
}

nlohmann::json DialogService::take_log() {
    nlohmann::json log = std::move(log_);
    log_ = nlohmann::json::array();
    return log;
}

void DialogService::show(const std::string& kind, const nlohmann::json& args, Done done) {
    if (automation_) {
        log_.push_back({{"kind", kind}, {"args", args}});
        for (auto it = answers_.begin(); it != answers_.end(); ++it) {
            if (text_member(*it, "kind") == kind) {
                nlohmann::json value = it->contains("value") ? (*it)["value"] : default_answer(kind);
                answers_.erase(it);
                done(value);
                return;
            }
        }
        done(default_answer(kind));
        return;
    }
    if (kind == "open" || kind == "save") {
        const nlohmann::json options = args.is_object() && args.contains("options") ? args["options"] : nlohmann::json::object();
        show_file_chooser(kind == "save", options, std::move(done));
    } else {
        show_message(kind == "confirm", args, std::move(done));
    }
}

void DialogService::show_file_chooser(bool save, const nlohmann::json& options, Done done) {
    const bool directory = flag_member(options, "directory");
    const bool multiple = flag_member(options, "multiple");
    const std::string title = text_member(options, "title");
    GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                       : (directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), parent_, action,
                                                               nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple && !save);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);

    if (options.is_object() && options.contains("filters") && options["filters"].is_array()) {
        for (const auto& filter : options["filters"]) {
            GtkFileFilter* file_filter = gtk_file_filter_new();
            gtk_file_filter_set_name(file_filter, text_member(filter, "name").c_str());
            if (filter.is_object() && filter.contains("extensions") && filter["extensions"].is_array()) {
                for (const auto& extension : filter["extensions"]) {
                    if (extension.is_string()) {
                        gtk_file_filter_add_pattern(file_filter, case_blind_pattern(extension.get<std::string>()).c_str());
                    }
                }
            }
            gtk_file_chooser_add_filter(chooser, file_filter);
        }
    }
    const std::string default_path = text_member(options, "defaultPath");
    if (!default_path.empty()) {
        gchar* base = g_path_get_basename(default_path.c_str());
        if (g_path_is_absolute(default_path.c_str())) {
            gchar* folder = g_path_get_dirname(default_path.c_str());
            if (g_file_test(default_path.c_str(), G_FILE_TEST_IS_DIR)) {
                gtk_file_chooser_set_current_folder(chooser, default_path.c_str());
            } else {
                gtk_file_chooser_set_current_folder(chooser, folder);
                if (save) gtk_file_chooser_set_current_name(chooser, base);
            }
            g_free(folder);
        } else if (save) {
            gtk_file_chooser_set_current_name(chooser, base);
        }
        g_free(base);
    }

    auto* state = new ChooserState{dialog, std::move(done), multiple && !save};
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
                         std::unique_ptr<ChooserState> state(static_cast<ChooserState*>(data));
                         nlohmann::json answer = nullptr;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
                             nlohmann::json paths = nlohmann::json::array();
                             for (GSList* item = files; item; item = item->next) {
                                 paths.push_back(static_cast<const char*>(item->data));
                             }
                             g_slist_free_full(files, g_free);
                             if (state->multiple) {
                                 answer = paths;
                             } else if (!paths.empty()) {
                                 answer = paths[0];
                             }
                         }
                         g_object_unref(native);
                         state->done(answer);
                     }),
                     state);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void DialogService::show_message(bool confirm, const nlohmann::json& args, Done done) {
    const std::string message = text_member(args, "message");
    const std::string title = text_member(args, "title");
    const std::string kind = text_member(args, "kind");
    GtkMessageType type = confirm ? GTK_MESSAGE_QUESTION
                                  : kind == "error" ? GTK_MESSAGE_ERROR
                                  : kind == "warning" ? GTK_MESSAGE_WARNING
                                                      : GTK_MESSAGE_INFO;
    GtkWidget* dialog = gtk_message_dialog_new(parent_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                               confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.empty() ? "TolvaneMD" : title.c_str());
    auto* state = new MessageState{std::move(done), confirm};
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
                         std::unique_ptr<MessageState> state(static_cast<MessageState*>(data));
                         gtk_widget_destroy(GTK_WIDGET(dialog));
                         if (state->confirm) {
                             state->done(response == GTK_RESPONSE_OK);
                         } else {
                             state->done(nullptr);
                         }
                     }),
                     state);
    gtk_widget_show(dialog);
}

}  // namespace tolvane::shell::gtk
