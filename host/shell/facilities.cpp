/*
 * Answers the page's calls for files, dialogs, window state, events and the like. run_facility
 * takes a call through the permission on its name, the table lookup, the argument check and the
 * permission on its arguments; a refusal at one of these steps ends the call with an error reply.
 * A window operation then runs at once and answers through a callback, while a file operation goes
 * to FileWork and its reply is posted back to the window's thread. The argument specs in the table
 * drive the check, which is why the operation bodies read required arguments without testing them
 * again.
 */
#include "shell/facilities.h"

#include <algorithm>
#include <utility>

#include <cerrno>
#include <unistd.h>

#include "commands/paths.h"
#include "platform/atomic_write.h"
#include "platform/os_error.h"
#include "platform/stage_trace.h"
#include "platform/text.h"
#include "shell/arguments.h"
#include "shell/descriptor_body.h"
#include "shell/file_facility.h"
#include "shell/permissions.h"

namespace tolvane::shell {

namespace {

// With the library's default handler, dump throws on a string that is not valid UTF-8. Replacing
// the bad bytes instead lets the reply still go out.
std::string json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

FacilityReply null_reply() { return FacilityReply::json("null"); }

// Turns a file helper's result into a reply: its error text goes out unchanged, otherwise
// `success` gets the value by reference and may move from it. `success` is a plain function
// pointer, so the lambdas passed in carry a unary plus, which also gives both arms of a
// conditional the same type.
template <class T>
FacilityReply reply_of(FacilityResult<T> result, FacilityReply (*success)(T&)) {
    if (auto* error = std::get_if<FacilityError>(&result)) return FacilityReply::error(std::move(error->message));
    return success(std::get<T>(result));
}

FacilityReply done(std::monostate&) { return null_reply(); }

FacilityReply file_reply(std::shared_ptr<MemoryFile> file, bool valid) {
    FacilityReply reply;
    reply.kind = FacilityReply::Kind::File;
    reply.file = std::move(file);
    reply.meta = {{"valid", valid}};
    return reply;
}

// Making a memory file can itself fail; the text it then holds becomes the error reply.
FacilityReply file_reply(std::variant<std::shared_ptr<MemoryFile>, std::string> made, bool valid) {
    if (auto* failed = std::get_if<std::string>(&made)) return FacilityReply::error(std::move(*failed));
    return file_reply(std::move(std::get<std::shared_ptr<MemoryFile>>(made)), valid);
}

// The file's text as the page reads it: bytes that were not valid UTF-8 are read back and
// replaced, which only such files pay for.
FacilityReply well_formed_file(TextInMemory text) {
    if (text.valid) return file_reply(std::move(text.file), true);
    // descriptor_body closes the descriptor it is given, and text.file still owns the original, so
    // it gets a duplicate. The body is read with pread, which leaves the file offset shared by the
    // two untouched.
    const int copy = ::dup(text.file->fd());
    if (copy < 0) return FacilityReply::error("failed to read the text back: " + platform::os_error_text(errno));
    std::variant<RawBytes, std::string> bytes = descriptor_body(copy)->read();
    if (auto* failed = std::get_if<std::string>(&bytes)) return FacilityReply::error(std::move(*failed));
    const RawBytes& read = std::get<RawBytes>(bytes);
    const std::string replaced = paths::to_text({reinterpret_cast<const char*>(read.data()), read.size()});
    // The flag stays false although the new file holds the replaced text: it reports on the file
    // as it was read, so the page can tell that characters were replaced.
    return file_reply(memory_file_of({reinterpret_cast<const std::uint8_t*>(replaced.data()), replaced.size()}), false);
}

// ---- file work ----

FacilityReply read_text_file(const FacilityArgs& args) {
    // The same text leaves in one of three forms: a memory file, a JSON object with "text" and
    // "valid", or the raw bytes with "valid" in the reply's meta.
    if (args.text_in_file()) {
        return reply_of<TextInMemory>(read_text_to_memory_file(args.text("path")),
                                      +[](TextInMemory& text) { return well_formed_file(std::move(text)); });
    }
    return reply_of<RawBytes>(read_file_bytes(args.text("path")), args.text_reply()
        // A call on the JSON path gets the decoded text; the byte path gets the file's own bytes.
        ? +[](RawBytes& bytes) { return FacilityReply::value(decoded_text(bytes)); }
        : +[](RawBytes& bytes) { return text_bytes(std::move(bytes)); });
}

FacilityReply read_file(const FacilityArgs& args) {
    // On the JSON path the bytes become an array of numbers, so a file holding "Hi" is sent as
    // [72,105]. Otherwise they are moved into the reply as they are.
    return reply_of<RawBytes>(read_file_bytes(args.text("path")), args.text_reply()
        ? +[](RawBytes& bytes) { return FacilityReply::value(nlohmann::json(bytes)); }
        : +[](RawBytes& bytes) { return FacilityReply::data(std::move(bytes)); });
}

FacilityReply write_file(const FacilityArgs& args) {
    // This has to be tested first. When the body came as a file, run_facility sets body_file just
    // before this runs, and contents() would then give an empty placeholder.
    if (const auto& file = args.body_file()) {
        return reply_of<std::monostate>(write_file_from(args.text("path"), file->fd, file->size), done);
    }
    const std::span<const std::uint8_t> contents = args.contents();
    return reply_of<std::monostate>(write_file_bytes(args.text("path"), contents.data(), contents.size()), done);
}

FacilityReply read_directory(const FacilityArgs& args) {
    return reply_of<nlohmann::json>(read_dir(args.text("path")),
                                    +[](nlohmann::json& entries) { return FacilityReply::value(entries); });
}

FacilityReply remove(const FacilityArgs& args) { return reply_of<std::monostate>(remove_path(args.text("path")), done); }

FacilityReply rename(const FacilityArgs& args) {
    return reply_of<std::monostate>(rename_path(args.text("oldPath"), args.text("newPath")), done);
}

// ---- window work ----

void dialog(const FacilityArgs& args, FacilityHost& host, FacilityAnswer answer, const char* kind) {
    // The host gets the arguments whole, and the JSON it passes back is the reply. The answer
    // moves into the callback, so it lives for as long as the host keeps that callback.
    host.show_dialog(kind, args.all(), [answer = std::move(answer)](nlohmann::json chosen) {
        answer(FacilityReply::value(chosen));
    });
}

// A spec refers to the specs of its members by address, so the nested lists stand at namespace
// scope, where they last as long as the table that points to them.
const std::vector<ArgSpec> kFileFilter = {{"name", ArgType::Text, true}, {"extensions", ArgType::TextList, true}};
const std::vector<ArgSpec> kChooserOptions = {
    {"title", ArgType::Text, true},     {"defaultPath", ArgType::Text, true},
    {"directory", ArgType::Flag, true}, {"multiple", ArgType::Flag, true},
    {"filters", ArgType::RecordList, true, &kFileFilter},
};
const std::vector<ArgSpec> kDialogOptions = {{"options", ArgType::Record, true, &kChooserOptions}};
const std::vector<ArgSpec> kDialogAnswer = {{"kind", ArgType::Text}};
const std::vector<ArgSpec> kMessage = {
    {"message", ArgType::Text}, {"title", ArgType::Text, true}, {"kind", ArgType::Text, true}};

// A row holds the name, the argument specs, the arguments whose values become work keys, then a
// body for the worker or one for the window. run_facility looks at the window body first, so a
// file operation leaves it unset. The final `true` on plugin:fs|write_file lets "contents" be an
// array of bytes as well as a string; write_text_file shares the body but takes a string alone.
std::vector<FacilityOperation> make_table() {
    using Args = const FacilityArgs&;
    using Host = FacilityHost&;
    using Answer = FacilityAnswer;
    const std::vector<ArgSpec> path = {{"path", ArgType::Text}};
    const std::vector<ArgSpec> write = {{"path", ArgType::Text}, {"contents", ArgType::Contents}};
    return {
        // File system.
        {"plugin:fs|read_text_file", path, {"path"}, read_text_file},
        {"plugin:fs|read_file", path, {"path"}, read_file},
        {"plugin:fs|write_text_file", write, {"path"}, write_file},
        {"plugin:fs|write_file", write, {"path"}, write_file, nullptr, true},
        {"plugin:fs|read_dir", path, {"path"}, read_directory},
        {"plugin:fs|remove", path, {"path"}, remove},
        {"plugin:fs|rename", {{"oldPath", ArgType::Text}, {"newPath", ArgType::Text}}, {"oldPath", "newPath"}, rename},
        // Dialogs.
        {"plugin:dialog|open", kDialogOptions, {}, nullptr,
         [](Args a, Host h, Answer done) { dialog(a, h, std::move(done), "open"); }},
        {"plugin:dialog|save", kDialogOptions, {}, nullptr,
         [](Args a, Host h, Answer done) { dialog(a, h, std::move(done), "save"); }},
        {"plugin:dialog|message", kMessage, {}, nullptr,
         [](Args a, Host h, Answer done) { dialog(a, h, std::move(done), "message"); }},
        {"plugin:dialog|confirm", kMessage, {}, nullptr,
         [](Args a, Host h, Answer done) { dialog(a, h, std::move(done), "confirm"); }},
        // Link opener.
        {"plugin:opener|open_url", {{"url", ArgType::Text}}, {}, nullptr,
         [](Args a, Host h, Answer done) {
             h.open_url(a.text("url"));
             done(null_reply());
         }},
        // Bytes of an http or https address the page's own fetch may not read (pictures of a document).
        {"plugin:http|fetch_bytes", {{"url", ArgType::Text}}, {}, nullptr,
         [](Args a, Host h, Answer done) {
             h.fetch_web_bytes(a.text("url"), [done = std::move(done)](RawBytes bytes, std::string error) {
                 // An empty error text marks success, so a fetch that brought zero bytes is still
                 // answered with data.
                 done(error.empty() ? FacilityReply::data(std::move(bytes)) : FacilityReply::error(std::move(error)));
             });
         }},
        // Application queries.
        {"plugin:app|name", {}, {}, nullptr,
         [](Args, Host h, Answer done) { done(FacilityReply::value(h.identity().product_name)); }},
        {"plugin:app|version", {}, {}, nullptr,
         [](Args, Host h, Answer done) { done(FacilityReply::value(h.identity().version)); }},
        {"plugin:app|identifier", {}, {}, nullptr,
         [](Args, Host h, Answer done) { done(FacilityReply::value(h.identity().identifier)); }},
        // Events.
        {"plugin:event|listen", {{"event", ArgType::Text}}, {}, nullptr,
         [](Args a, Host h, Answer done) {
             h.set_listening(a.text("event"), true);
             done(null_reply());
         }},
        {"plugin:event|unlisten", {{"event", ArgType::Text}}, {}, nullptr,
         [](Args a, Host h, Answer done) {
             h.set_listening(a.text("event"), false);
             done(null_reply());
         }},
        // Window queries, the maximize toggle and the page's close.
        {"plugin:window|title", {}, {}, nullptr,
         [](Args, Host h, Answer done) { done(FacilityReply::value(h.window_title())); }},
        {"plugin:window|inner_size", {}, {}, nullptr,
         [](Args, Host h, Answer done) { done(FacilityReply::value(h.window_size())); }},
        {"plugin:window|outer_size", {}, {}, nullptr,
         [](Args, Host h, Answer done) { done(FacilityReply::value(h.window_size())); }},
        {"plugin:window|is_maximized", {}, {}, nullptr,
         [](Args, Host h, Answer done) { done(FacilityReply::value(h.window_maximized())); }},
        {"plugin:window|is_fullscreen", {}, {}, nullptr,
         [](Args, Host h, Answer done) { done(FacilityReply::value(h.window_fullscreen())); }},
        {"plugin:window|is_visible", {}, {}, nullptr,
         [](Args, Host h, Answer done) { done(FacilityReply::value(h.window_visible())); }},
        {"plugin:window|toggle_maximize", {}, {}, nullptr,
         [](Args, Host h, Answer done) {
             h.toggle_maximize();
             done(null_reply());
         }},
        {"plugin:window|close", {}, {}, nullptr,
         [](Args, Host h, Answer done) {
             // The reply goes out first, since closing the window may take away the page that
             // waits for it.
             done(null_reply());
             h.close_window();
         }},
        // Automated runs.
        {"plugin:automation|answer_dialogs", {{"answers", ArgType::RecordList, false, &kDialogAnswer}}, {}, nullptr,
         [](Args a, Host h, Answer done) {
             h.queue_dialog_answers(a.json("answers"));
             done(null_reply());
         }},
        {"plugin:automation|log", {}, {}, nullptr,
         [](Args, Host h, Answer done) { done(FacilityReply::value(h.automation_log())); }},
        {"plugin:automation|window_state", {}, {}, nullptr,
         [](Args, Host h, Answer done) { done(FacilityReply::value(h.window_state())); }},
        {"plugin:automation|drop_files", {{"paths", ArgType::TextList}}, {}, nullptr,
         [](Args a, Host h, Answer done) {
             h.drop_files(a.texts("paths"));
             done(null_reply());
         }},
    };
}

// What a rejection names: the value found and the words for what was expected.
struct Mistyped {
    // Points into the JSON being checked, so it must be used before that value is moved or freed.
    const nlohmann::json* found = nullptr;
    std::string expected;
};

// Declared ahead because has_type and has_members call each other for nested records.
bool has_type(const nlohmann::json& value, const ArgSpec& spec, bool byte_contents, Mistyped& why);

// Whether every listed member of the record is present (or optional) and of its type; a member
// of another type is what the rejection then names.
bool has_members(const nlohmann::json& record, const std::vector<ArgSpec>& members, Mistyped& why) {
    for (const ArgSpec& member : members) {
        const auto found = record.find(std::string(member.key));
        // Inside a record, null counts as absent: {"title": null} passes while the title is
        // optional, but a required member given as null is refused. The rejection then names the
        // record itself, as there is no member value to show.
        if (found == record.end() || found->is_null()) {
            if (member.optional) continue;
            why = {&record, "a map with the member `" + std::string(member.key) + "`"};
            return false;
        }
        if (!has_type(*found, member, false, why)) return false;
    }
    return true;
}

bool has_type(const nlohmann::json& value, const ArgSpec& spec, bool byte_contents, Mistyped& why) {
    // Filled in before the test, so that `why` is complete whenever a case returns false. After a
    // true result its content means nothing.
    why.found = &value;
    switch (spec.type) {
    case ArgType::Text:
        why.expected = "a string";
        return value.is_string();
    case ArgType::Object:
        why.expected = "a map";
        return value.is_object();
    case ArgType::Flag:
        why.expected = "a boolean";
        return value.is_boolean();
    case ArgType::List:
        why.expected = "a sequence";
        return value.is_array();
    case ArgType::TextList:
        why.expected = "a sequence of strings";
        if (!value.is_array()) return false;
        for (const auto& item : value) {
            if (!item.is_string()) return false;
        }
        return true;
    case ArgType::Record:
        why.expected = "a map";
        // A failing member overwrites `why`. Options of {"title": 5} are thus refused for the
        // integer `5` where a string was expected, not for being a bad map.
        return value.is_object() && has_members(value, *spec.members, why);
    case ArgType::RecordList: {
        Mistyped inner;
        // A value that is not an array is swapped for an empty one, so the loop does nothing and
        // the last test refuses it. The conditional yields a copy that ends with the loop; `inner`
        // may point into that copy, so the rejection names the whole list through `value` instead.
        for (const auto& item : value.is_array() ? value : nlohmann::json::array()) {
            if (!item.is_object() || !has_members(item, *spec.members, inner)) {
                why = {&value, "a sequence of maps"};
                return false;
            }
        }
        why = {&value, "a sequence of maps"};
        return value.is_array();
    }
    case ArgType::Contents:
        if (!byte_contents) {
            why.expected = "a string";
            return value.is_string();
        }
        why.expected = "a string or a sequence of bytes (0 to 255)";
        if (value.is_string()) return true;
        if (!value.is_array()) return false;
        for (const auto& item : value) {
            // Fractions must be stopped here, because reading 1.5 as an integer would cut it to 1.
            // 0 and 255 pass, -1 fails here and 256 on the next line.
            if (!item.is_number_unsigned() && !(item.is_number_integer() && item.get<std::int64_t>() >= 0)) return false;
            if (item.get<std::uint64_t>() > 255) return false;
        }
        return true;
    }
    return false;
}

}  // namespace

FacilityReply FacilityReply::value(const nlohmann::json& value) { return json(json_text(value)); }

// Relies on take_facility_args having checked the key: `at` throws when it is missing and get_ref
// when it is not a string. The reference lasts as long as these arguments.
const std::string& FacilityArgs::text(std::string_view key) const {
    return args_.at(std::string(key)).get_ref<const std::string&>();
}

std::optional<std::string> FacilityArgs::optional_text(std::string_view key) const {
    const auto member = args_.find(std::string(key));
    if (member == args_.end()) return std::nullopt;
    return member->get<std::string>();
}

const nlohmann::json& FacilityArgs::json(std::string_view key) const {
    // Static, so that an absent key can be answered with a reference to a null value that outlives
    // the call.
    static const nlohmann::json kAbsent;
    const auto member = args_.find(std::string(key));
    return member == args_.end() ? kAbsent : *member;
}

std::vector<std::string> FacilityArgs::texts(std::string_view key) const {
    return args_.at(std::string(key)).get<std::vector<std::string>>();
}

std::span<const std::uint8_t> FacilityArgs::contents() const {
    // A body wins even when it is empty; next comes the string's own bytes, then the array that
    // take_facility_args has already converted. The span borrows from these arguments and must not
    // outlive them.
    if (body_) return *body_;
    const nlohmann::json& value = json("contents");
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
    }
    return json_bytes_;
}

std::variant<FacilityArgs, std::string> take_facility_args(const FacilityOperation& operation, FacilityCall& call) {
    const std::string_view name = operation.name;
    for (const ArgSpec& spec : operation.args) {
        if (spec.type == ArgType::Contents && call.on_byte_path()) continue;  // the body is the contents
        // Arguments that are not a JSON object count as having no members, so the first required
        // one is reported as missing.
        const auto member = call.args.is_object() ? call.args.find(std::string(spec.key)) : call.args.end();
        // Only a missing key is absent at this level. A null goes on to the type check, so
        // {"options": null} is refused, unlike a null inside a record.
        if (member == call.args.end()) {
            if (spec.optional) continue;
            return argument_rejection(name, spec.key, missing_key_detail(name, spec.key));
        }
        Mistyped why;
        if (!has_type(*member, spec, operation.byte_contents, why)) {
            return argument_rejection(name, spec.key, wrong_type_detail(*why.found, why.expected));
        }
    }
    FacilityArgs args;
    // Moved after the checks, because a rejection quotes values that live in call.args. The call
    // keeps its operation name and body source, which run_facility still needs.
    args.args_ = std::move(call.args);
    if (!args.args_.is_object()) args.args_ = nlohmann::json::object();
    args.body_ = std::move(call.body);
    if (!args.body_ && call.body_source) args.body_.emplace();  // filled where the work runs
    args.text_reply_ = call.text_reply;
    args.text_in_file_ = call.text_in_file;
    if (!args.body_) {
        const auto contents = args.args_.find("contents");
        // Converted once here so that contents() can hand out a span of real bytes. The type check
        // has limited each number to 0 to 255, so nothing is lost: [72,105] becomes two bytes.
        if (operation.byte_contents && contents != args.args_.end() && contents->is_array()) {
            for (const auto& item : *contents) args.json_bytes_.push_back(item.get<std::uint8_t>());
        }
    }
    return args;
}

const std::vector<FacilityOperation>& facility_table() {
    // Built at the first call, once even if several threads arrive together, and constant from
    // then on. Pointers from find_facility therefore stay valid on the worker.
    static const std::vector<FacilityOperation> table = make_table();
    return table;
}

const FacilityOperation* find_facility(std::string_view name) {
    for (const FacilityOperation& operation : facility_table()) {
        if (operation.name == name) return &operation;
    }
    return nullptr;
}

void run_facility(FacilityCall call, const PermissionSet& permissions, FacilityHost& host, FileWork& work,
                  FacilityAnswer answer) {
    // The grant is tested before the lookup, so a name without one gets the same refusal whether
    // or not the table knows it.
    if (!is_granted(permissions, call.operation)) {
        answer(FacilityReply::error(call.operation + " not allowed by the permissions granted to this window"));
        return;
    }
    const FacilityOperation* operation = find_facility(call.operation);
    if (!operation) {
        answer(FacilityReply::error(call.operation + " is not supported by this program"));
        return;
    }
    auto taken = take_facility_args(*operation, call);
    if (auto* refused = std::get_if<std::string>(&taken)) {
        answer(FacilityReply::error(std::move(*refused)));
        return;
    }
    // Shared, because the worker's closure needs the arguments after this function has returned
    // and fills in the body through the same pointer.
    auto args = std::make_shared<FacilityArgs>(std::move(std::get<FacilityArgs>(taken)));
    // This second check sees the argument values, so it follows the type check and comes before an
    // operation body runs or a body source is read.
    if (auto refused = check_permission(permissions, call.operation, args->all())) {
        answer(FacilityReply::error(std::move(*refused)));
        return;
    }
    if (operation->window_body) {
        // Nothing thrown by a body may reach the event loop, which would end the program.
        auto shared = std::make_shared<FacilityAnswer>(std::move(answer));
        // The shared answer lets the catch block reply even though the body was already given a
        // callback, and it stays alive when that callback is kept for later, as a dialog's may be.
        try {
            operation->window_body(*args, host, [shared](FacilityReply reply) { (*shared)(std::move(reply)); });
        } catch (const std::exception& error) {
            (*shared)(FacilityReply::error(std::string("internal error: ") + error.what()));
        }
        return;
    }
    std::vector<std::string> keys;
    // A rename submits both its old and its new path as keys; the other file operations submit
    // one.
    for (const std::string_view key : operation->file_keys) keys.push_back(args->text(key));
    // The answer is made, called and released on the window's thread only; the work holds it
    // by a plain pointer.
    auto* held = new FacilityAnswer(std::move(answer));
    // An operation that declares no contents argument leaves the body unread, even if the call
    // brought one.
    const bool reads_body = operation->args.end() != std::find_if(operation->args.begin(), operation->args.end(),
                                                                   [](const ArgSpec& spec) { return spec.type == ArgType::Contents; });
    std::shared_ptr<BodySource> source = reads_body ? call.body_source : nullptr;
    const bool in_file = call.text_in_file;
    // The operation lies in the static table and the arguments and source are shared, but the host
    // is held by reference: it must live until the work has run and posted its answer.
    work.submit(std::move(keys), [operation, args, source, held, in_file, &host] {
        platform::trace_stage("host: work starts");
        // Declared outside the try, so that after an exception there is still an error reply to
        // post. Without that post, `held` would be neither called nor released.
        FacilityReply reply;
        try {
            std::variant<RawBytes, std::string> body;
            // A body in a file is copied from it where it is written, never read into memory.
            const auto file = source ? source->file() : std::nullopt;
            // An error from file() is put in `body`, where an error from read() lands too, so the
            // single test below covers both.
            if (file && std::holds_alternative<std::string>(*file)) body = std::get<std::string>(*file);
            if (file && std::holds_alternative<BodyFile>(*file)) args->body_file_ = std::get<BodyFile>(*file);
            if (source && !file) body = source->read();
            if (source) platform::trace_stage("host: body taken");
            if (auto* failed = std::get_if<std::string>(&body)) {
                // A body cut short is never taken for the whole of it.
                reply = FacilityReply::error(std::move(*failed));
            } else {
                if (source && !file) args->body_ = std::move(std::get<RawBytes>(body));
                reply = operation->file_body(*args);
                platform::trace_stage("host: operation done");
                // Byte replies become a memory file here. An error, a JSON value or a reply that
                // already is a file comes back unchanged.
                if (in_file) reply = text_in_memory_file(std::move(reply));
                if (in_file) platform::trace_stage("host: text in memory file");
            }
        } catch (const std::exception& error) {
            reply = FacilityReply::error(std::string("internal error: ") + error.what());
        }
        // Holding the reply through a shared pointer keeps the closure copyable, yet lets it move
        // the reply out when it is called.
        host.post_to_main([held, reply = std::make_shared<FacilityReply>(std::move(reply))] {
            platform::trace_stage("host: answer on the window's thread");
            (*held)(std::move(*reply));
            delete held;
        });
        // The old file of a save is freed once the save has been answered.
        platform::release_replaced_files();
    });
}

// The bytes leave as they were read, with a byte-order mark or malformed sequences still in them;
// "valid" in the meta tells the receiver whether they are proper UTF-8.
FacilityReply text_bytes(RawBytes bytes) {
    platform::trace_stage("host: file read");
    const bool valid = platform::is_valid_utf8({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    platform::trace_stage("host: UTF-8 checked");
    return FacilityReply::data(std::move(bytes), {{"valid", valid}});
}

namespace {

// The text of the bytes: themselves when valid, else with each malformed sequence replaced
// (kept in `storage`); a leading byte-order mark is left out.
std::string_view well_formed_text(std::span<const std::uint8_t> bytes, bool valid, std::string& storage) {
    // The result is a view into `bytes` or, after a replacement, into `storage`, so both must
    // outlive it. The mark is the three bytes EF BB BF and is cut from the view without copying.
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!valid) text = storage = paths::to_text(text);
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return text;
}

}  // namespace

nlohmann::json decoded_text(std::span<const std::uint8_t> bytes) {
    const bool valid = platform::is_valid_utf8({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    std::string storage;
    // The view is copied into a string of its own, because `storage` ends with this function.
    return {{"text", std::string(well_formed_text(bytes, valid, storage))}, {"valid", valid}};
}

FacilityReply text_in_memory_file(FacilityReply reply) {
    if (reply.kind != FacilityReply::Kind::Bytes) return reply;
    // Uses the verdict that text_bytes left in the meta, which spares a second pass over a large
    // file. If it is missing or not a boolean, the bytes are checked here.
    const auto said = reply.meta.is_object() ? reply.meta.find("valid") : reply.meta.end();
    const bool valid = said != reply.meta.end() && said->is_boolean()
                           ? said->get<bool>()
                           : platform::is_valid_utf8({reinterpret_cast<const char*>(reply.bytes.data()), reply.bytes.size()});
    std::string storage;
    const std::string_view text = well_formed_text(reply.bytes, valid, storage);
    // `valid` describes the original bytes, not the text now in the file. For the bytes 41 FF it
    // is false, although FF has already been replaced.
    return file_reply(memory_file_of({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}), valid);
}

}  // namespace tolvane::shell
