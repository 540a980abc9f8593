/*
 * Turns a named call from the page into a native command and its JSON reply. `dispatch_command`
 * looks the name up in a fixed table; `answer` then takes the command's text arguments out of the
 * payload in their listed order and runs it. Results, command errors, rejected arguments and
 * exceptions all end as an InvokeReply, whose flag tells success from failure and whose text is
 * compact JSON. The table is the single shared state and does not change once built.
 */
#include "dispatch.h"

#include <exception>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/files.h"
#include "commands/update.h"
#include "commands/watcher.h"
#include "commands/workbench.h"
#include "shell/arguments.h"

namespace tolvane {
namespace {

using nlohmann::ordered_json;
using shell::InvokeReply;
using Texts = std::vector<std::string>;
using App = std::shared_ptr<shell::AppHandle>;

InvokeReply success(const ordered_json& value) {
    return {true, compact_json(value)};
}

InvokeReply failure(const ordered_json& value) {
    return {false, compact_json(value)};
}

// A Status holds an error or nothing, so an empty one is the success case and is answered with
// JSON null.
InvokeReply reply_of(Status status) {
    // The error text is serialised JSON already. Sent through `failure`, it would be encoded a
    // second time and reach the page as a string instead of an object.
    if (status) return {false, app_error_to_invoke_error(std::move(*status))};
    return success(nullptr);
}

template <typename T>
InvokeReply reply_of(Result<T> result) {
    if (auto* error = std::get_if<AppError>(&result)) return {false, app_error_to_invoke_error(std::move(*error))};
    return success(std::get<T>(result));
}

ordered_json text_or_null(const std::optional<std::string>& text) {
    return text ? ordered_json(*text) : ordered_json(nullptr);
}

// One row of the table. `run` indexes `texts` by position in `keys`, so the two must change
// together: for rename_file, t[0] is "oldPath" and t[1] is "newName". A `run` that reads t[1]
// needs two keys, as nothing checks the index.
struct Command {
    std::string_view name;
    std::vector<std::string_view> keys;  // the text arguments, in the order they are taken
    InvokeReply (*run)(Texts& texts, const App& app);
};

// Built on the first call and kept until the program ends, so the pointers `find_command` hands
// out stay valid.
const std::vector<Command>& command_table() {
    static const std::vector<Command> table = {
        {"list_directory", {"dirPath"},
         [](Texts& t, const App&) { return reply_of(commands::list_directory(t[0])); }},
        {"rename_file", {"oldPath", "newName"},
         [](Texts& t, const App&) { return reply_of(commands::rename_file(t[0], t[1])); }},
        {"delete_file", {"filePath"},
         [](Texts& t, const App&) { return reply_of(commands::delete_file(t[0])); }},
        {"move_file", {"source", "destDir"},
         [](Texts& t, const App&) { return reply_of(commands::move_file(t[0], t[1])); }},
        {"get_parent_dir", {"path"},
         [](Texts& t, const App&) {
             const auto parent = commands::get_parent_dir(t[0]);
             return success(parent ? ordered_json(*parent) : ordered_json(nullptr));
         }},
        {"create_directory", {"parentPath", "dirName"},
         [](Texts& t, const App&) { return reply_of(commands::create_directory(t[0], t[1])); }},
        {"watch_directory", {"dirPath"},
         [](Texts& t, const App& app) { return reply_of(commands::watch_directory(t[0], app)); }},
        {"unwatch_directory", {},
         [](Texts&, const App&) {
             commands::unwatch_directory();
             return success(nullptr);
         }},
        {"save_theme", {"theme"},
         [](Texts& t, const App& app) {
             // The error here is plain text, not an AppError record, so `failure` has to encode it
             // as a JSON string.
             const auto error = commands::save_theme(*app, t[0]);
             return error ? failure(*error) : success(nullptr);
         }},
        {"get_system_locale", {}, [](Texts&, const App&) { return success(commands::get_system_locale()); }},
        {"get_machine_id", {}, [](Texts&, const App&) { return success(commands::get_machine_id()); }},
        {"get_update_urls", {},
         [](Texts&, const App&) {
             const auto [update_url, download_url] = commands::get_update_addresses();
             // Both members are present in the reply even when an address is absent; that one is
             // then null.
             return success({{"update_url", text_or_null(update_url)}, {"download_url", text_or_null(download_url)}});
         }},
    };
    return table;
}

const Command* find_command(const std::string& name) {
    for (const Command& command : command_table()) {
        if (command.name == name) return &command;
    }
    return nullptr;
}

// The text argument `key`, or the error value that rejects it.
std::variant<std::string, InvokeReply> take_text(const shell::Payload& payload, std::string_view command,
                                                 std::string_view key) {
    // Rejections name the command and the key, and are built as failure replies that `answer` can
    // return unchanged.
    const auto reject = [&](const std::string& detail) { return failure(shell::argument_rejection(command, key, detail)); };
    const std::string missing = shell::missing_key_detail(command, key);

    const auto* json = std::get_if<nlohmann::json>(&payload);
    // Named arguments need a JSON payload; one of raw bytes has no keys to look up.
    if (!json) {
        return reject(shell::bytes_payload_detail(command, key));
    }
    if (!json->is_object()) return reject(missing);
    const auto member = json->find(std::string(key));
    if (member == json->end()) return reject(missing);
    // A key that is present with null is a wrong type, not a missing key: {"dirPath": null} is
    // rejected here.
    if (!member->is_string()) return reject(shell::wrong_type_detail(*member, "a string"));
    return member->get<std::string>();
}

// Gives a reply on each path, exceptions included, so that `dispatch_command` can pass one on for
// any command it finds.
InvokeReply answer(const Command& command, const shell::CommandCall& call) {
    try {
        Texts texts;
        for (const std::string_view key : command.keys) {
            auto taken = take_text(call.payload, command.name, key);
            // The first bad argument settles the reply, and the command does not run. With both
            // rename_file keys missing, the page hears of "oldPath". Members of the payload that
            // are not in `keys` are ignored.
            if (auto* rejection = std::get_if<InvokeReply>(&taken)) return std::move(*rejection);
            texts.push_back(std::move(std::get<std::string>(taken)));
        }
        return command.run(texts, call.app);
    } catch (const std::exception& error) {
        return failure(std::string("internal error: ") + error.what());
    } catch (...) {
        return failure("internal error");
    }
}

}  // namespace

bool command_handler(shell::CommandCall call) {
    return dispatch_command(std::move(call));
}

// False means that the name is not in the table and `reply` was not called; true means that the
// call has been answered.
bool dispatch_command(shell::CommandCall call) {
    const Command* command = find_command(call.name);
    if (!command) return false;
    call.reply(answer(*command, call));
    return true;
}

std::string app_error_to_invoke_error(AppError error) {
    return compact_json(ordered_json(std::move(error)));
}

}  // namespace tolvane
