#pragma once
// The facilities the page calls by name ("plugin:fs|write_text_file"): one table with a row per
// operation giving its arguments (taken and checked here, before anything is touched), where
// its body runs and the body itself. The backend only carries calls in and answers out, and
// offers the window-side services of FacilityHost. Adding an operation is adding a row.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/call.h"
#include "shell/file_work.h"
#include "shell/memory_file.h"
#include "shell/permissions.h"
#include "shell/settings.h"

namespace tolvane::shell {

// One answer: a JSON value (compact text), bytes for the byte path, or an error text.
struct FacilityReply {
    enum class Kind { Json, Bytes, Error, File };
    Kind kind = Kind::Json;
    std::string text;  // the JSON text, or the error message
    RawBytes bytes;
    nlohmann::json meta;  // what travels beside the bytes (a file's text: whether it is valid UTF-8)
    std::shared_ptr<MemoryFile> file;  // the bytes as a text in memory, for the page's process

    static FacilityReply json(std::string text) { return {Kind::Json, std::move(text), {}, {}, {}}; }
    static FacilityReply value(const nlohmann::json& value);
    static FacilityReply data(RawBytes bytes, nlohmann::json meta = nullptr) {
        return {Kind::Bytes, {}, std::move(bytes), std::move(meta), {}};
    }
    static FacilityReply error(std::string message) { return {Kind::Error, std::move(message), {}, {}, {}}; }
};
using FacilityAnswer = std::function<void(FacilityReply)>;

// What the window side offers to the bodies that run on the window's thread.
class FacilityHost {
public:
    virtual ~FacilityHost() = default;
    // Callable from any thread: runs `task` on the window's thread, in the order posted.
    virtual void post_to_main(std::function<void()> task) = 0;

    virtual const AppIdentity& identity() const = 0;
    // `kind` is "open", "save", "message" or "confirm"; `done` gets the user's answer.
    virtual void show_dialog(const std::string& kind, const nlohmann::json& args,
                             std::function<void(nlohmann::json)> done) = 0;
    virtual void open_url(const std::string& url) = 0;
    // The bytes at an http or https address, or an error text; `done` runs on the window's thread.
    virtual void fetch_web_bytes(const std::string& url, std::function<void(RawBytes, std::string)> done) = 0;
    virtual void set_listening(const std::string& event, bool listening) = 0;

    virtual std::string window_title() = 0;
    virtual nlohmann::json window_size() = 0;  // {"width", "height"}
    virtual bool window_maximized() = 0;
    virtual bool window_fullscreen() = 0;
    virtual bool window_visible() = 0;
    virtual void toggle_maximize() = 0;
    virtual void close_window() = 0;

    // Automated runs only (their operations are granted only then).
    virtual void queue_dialog_answers(const nlohmann::json& answers) = 0;
    virtual nlohmann::json automation_log() = 0;
    virtual nlohmann::json window_state() = 0;
    virtual void drop_files(const std::vector<std::string>& paths) = 0;
};

enum class ArgType {
    Text,      // a JSON string
    Object,    // a JSON object
    List,      // a JSON array
    TextList,  // a JSON array of strings
    Flag,      // a JSON boolean
    // A JSON object whose listed members (`ArgSpec::members`) have their types; null stands for
    // an absent optional member.
    Record,
    // A JSON array of such objects.
    RecordList,
    // The bytes to write: the body on the byte path; on the JSON path a string, or for
    // `byte_contents` rows also an array of numbers 0 to 255.
    Contents,
};

struct ArgSpec {
    std::string_view key;
    ArgType type;
    bool optional = false;
    const std::vector<ArgSpec>* members = nullptr;  // for Record and RecordList
};

// A body that is an open regular file: its first `size` bytes, the size taken once.
struct BodyFile {
    int fd = -1;
    std::size_t size = 0;
};

// The byte path's body, read where the file work runs: a large body takes long to arrive.
class BodySource {
public:
    virtual ~BodySource() = default;
    // The whole body, or the error text when it could not be read whole.
    virtual std::variant<RawBytes, std::string> read() = 0;
    // For a body held in a file, the file (or the error text), so that it can be copied without
    // being read; nothing for a body that must be read. The file lives as long as this source.
    virtual std::optional<std::variant<BodyFile, std::string>> file() { return std::nullopt; }
};

// A call as it arrived, before anything is checked.
struct FacilityCall {
    std::string operation;
    nlohmann::json args = nlohmann::json::object();  // the JSON arguments of either path
    std::optional<RawBytes> body;                    // the byte path's body, when already read
    std::shared_ptr<BodySource> body_source;         // or where to read it
    bool text_reply = false;                         // answers travel as text, not bytes
    bool text_in_file = false;                       // bytes answer as a text in a memory file
    bool on_byte_path() const { return body.has_value() || body_source != nullptr; }
};

// The arguments of one call after they passed their row's checks.
class FacilityArgs {
public:
    const std::string& text(std::string_view key) const;
    std::optional<std::string> optional_text(std::string_view key) const;
    const nlohmann::json& json(std::string_view key) const;  // null when an optional one is absent
    std::vector<std::string> texts(std::string_view key) const;
    std::span<const std::uint8_t> contents() const;
    const nlohmann::json& all() const { return args_; }
    bool text_reply() const { return text_reply_; }
    bool text_in_file() const { return text_in_file_; }
    // The body as a file, when it came as one; contents() is then empty.
    const std::optional<BodyFile>& body_file() const { return body_file_; }

private:
    friend std::variant<FacilityArgs, std::string> take_facility_args(const struct FacilityOperation&, FacilityCall&);
    friend void run_facility(FacilityCall, const PermissionSet&, FacilityHost&, FileWork&, FacilityAnswer);
    nlohmann::json args_;
    std::optional<RawBytes> body_;
    RawBytes json_bytes_;  // contents given as an array of numbers
    bool text_reply_ = false;
    bool text_in_file_ = false;
    std::optional<BodyFile> body_file_;
};

struct FacilityOperation {
    std::string_view name;
    std::vector<ArgSpec> args;  // checked in this order; the first bad one is reported
    // File work: runs away from the window's thread, in call order with every other call
    // that names one of the same paths (the text arguments listed here).
    std::vector<std::string_view> file_keys;
    FacilityReply (*file_body)(const FacilityArgs&) = nullptr;
    // Window work: runs on the window's thread and answers when it is done.
    void (*window_body)(const FacilityArgs&, FacilityHost&, FacilityAnswer) = nullptr;
    bool byte_contents = false;  // `Contents` may be a JSON array of byte values
};

const std::vector<FacilityOperation>& facility_table();
const FacilityOperation* find_facility(std::string_view name);

// The row's arguments taken from the call, or the one error text that refuses the call.
std::variant<FacilityArgs, std::string> take_facility_args(const FacilityOperation& operation, FacilityCall& call);

// Checks the permission and the arguments and runs the body where its row says. `answer` is
// called exactly once, on the window's thread; a refused call answers before this returns.
void run_facility(FacilityCall call, const PermissionSet& permissions, FacilityHost& host, FileWork& work,
                  FacilityAnswer answer);

// A file's text as the page reads it: UTF-8 with each malformed sequence replaced by U+FFFD,
// a leading byte-order mark removed, and whether the bytes were valid UTF-8 to begin with.
nlohmann::json decoded_text(std::span<const std::uint8_t> bytes);
// A file's text on the byte path: the bytes as they are, for the page to decode, and beside
// them whether they are valid UTF-8.
FacilityReply text_bytes(RawBytes bytes);
// A bytes reply as the text the page reads (as decoded_text makes it) in a memory file, with
// the same word beside it; any other reply as it is.
FacilityReply text_in_memory_file(FacilityReply reply);

}  // namespace tolvane::shell
