/*
 * Sends command calls to dispatch_command and checks three things: whether the name was taken, how
 * many replies came, and the exact JSON of the reply. Calls go through call(), which records
 * replies in an Answer, and reply_line() turns that into one comparable line. Fixed tables cover
 * names, argument errors and reply texts; a seeded generator then mixes near-miss names with odd
 * payloads. Commands act on the real file system and environment, so the tests point HOME and the
 * paths at scratch directories, and a watch that was started lasts beyond its call until
 * unwatch_directory.
 */
#include "dispatch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "command_test_support.h"
#include "commands/files.h"
#include "commands/watcher.h"
#include "shell/arguments.h"

namespace fs = std::filesystem;
using namespace tolvane;
using nlohmann::json;
using shell::InvokeReply;
using shell::Payload;
using shell::RawBytes;
using tolvane::testing::FakeApp;
using tolvane::testing::ScratchDir;
using tolvane::testing::WorkingDirectory;

namespace {

// Counting replies, instead of only keeping the last, lets a test tell no reply and a double reply
// from a single one.
struct Answer {
    bool handled = false;
    int replies = 0;
    InvokeReply reply;
};

// The reply callback writes to the local `answer` by reference, so a command has to reply before
// dispatch_command returns. Without an `app` the call gets a FakeApp of its own, whose posted
// tasks nobody runs.
Answer call(const std::string& name, Payload payload, std::shared_ptr<shell::AppHandle> app = nullptr) {
    if (!app) app = std::make_shared<FakeApp>();
    Answer answer;
    shell::CommandCall command{name, std::move(payload), std::move(app), [&](InvokeReply reply) {
                                   ++answer.replies;
                                   answer.reply = std::move(reply);
                               }};
    answer.handled = dispatch_command(std::move(command));
    return answer;
}

// Goes through parse_call_json so that a number reaches the dispatcher as it was spelled: `1E2`,
// or an integer too long for 64 bits, could not be written as a C++ json value.
Answer call_with_text(const std::string& name, const std::string& payload_json) {
    return call(name, shell::parse_call_json(payload_json));
}

// The reply as one line: "ok <json>" or "error <json>".
std::string reply_line(const Answer& answer) {
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
    // void.
    EXPECT_TRUE(answer.handled);
    EXPECT_EQ(answer.replies, 1);
    return (answer.reply.ok ? "ok " : "error ") + answer.reply.json;
}

// An argument error is a bare JSON string, not an object with a code, so dump() adds the quotes
// and escapes. For save_theme, theme and a detail of x the line is: error "invalid args `theme`
// for command `save_theme`: x".
std::string rejection(const std::string& command, const std::string& key, const std::string& detail) {
    return "error " + json("invalid args `" + key + "` for command `" + command + "`: " + detail).dump();
}

// Sets an environment variable, or removes it, until the end of the scope.
class EnvironmentValue {
public:
    // The old value is copied before the change, since setenv and unsetenv may invalidate the
    // pointer that getenv returned.
    EnvironmentValue(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) previous_ = old;
        value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    }
    // A variable that did not exist before is removed again; setting it to an empty text would
    // leave a different environment behind.
    ~EnvironmentValue() { previous_ ? ::setenv(name_, previous_->c_str(), 1) : ::unsetenv(name_); }

private:
    // Kept as a pointer without a copy, so the name must outlive the object; the tests pass string
    // literals.
    const char* name_;
    std::optional<std::string> previous_;
};

// The first key listed is the one an empty payload must be rejected for. The random test also uses
// the names to decide which calls have to be handled, so it expects a name without a row here to
// be left alone.
const std::vector<std::pair<std::string, std::vector<std::string>>> kCommands = {
    {"list_directory", {"dirPath"}},
    {"rename_file", {"oldPath", "newName"}},
    {"delete_file", {"filePath"}},
    {"move_file", {"source", "destDir"}},
    {"get_parent_dir", {"path"}},
    {"create_directory", {"parentPath", "dirName"}},
    {"watch_directory", {"dirPath"}},
    {"unwatch_directory", {}},
    {"save_theme", {"theme"}},
    {"get_system_locale", {}},
    {"get_machine_id", {}},
    {"get_update_urls", {}},
};

// Names must match exactly: no case folding, no trimming, no prefixes. An unhandled call must also
// stay unanswered, so that whoever handles it next can give the only reply.
TEST(Dispatch, UnknownNamesAreLeftToTheShell) {
    for (const std::string name : {"List_directory", "LIST_DIRECTORY", "list_directory ", " list_directory",
                                   "listdirectory", "list_dir", "list_directoryx", "", "get_machine_id\n",
                                   "unwatch-directory"}) {
        const Answer answer = call(name, json::object());
        EXPECT_FALSE(answer.handled) << name;
        EXPECT_EQ(answer.replies, 0) << name;
    }
    // The length 15 takes in the 14 letters of the name and the NUL after them. A comparison that
    // stopped at the NUL would wrongly accept it.
    const Answer with_nul = call(std::string("get_machine_id\0", 15), json::object());
    EXPECT_FALSE(with_nul.handled);
    EXPECT_EQ(with_nul.replies, 0);
}

TEST(Dispatch, EveryCommandTakesItsFirstArgumentFirst) {
    for (const auto& [name, keys] : kCommands) {
        if (keys.empty()) continue;
        EXPECT_EQ(reply_line(call_with_text(name, "{}")),
                  rejection(name, keys[0], "command " + name + " missing required key " + keys[0]));
    }
}

TEST(Dispatch, ArgumentRejections) {
    // Payloads that are not objects get this same text as an object without the key, and an object
    // inside an array is not searched. Keys are compared exactly, so `DirPath` counts as missing.
    const std::string missing = "command list_directory missing required key dirPath";
    // Floating point values are expected in plain decimals without an exponent: 1E2 becomes `100`,
    // 2.0 becomes `2`, and 5e-324 becomes 323 zeros after the point and then a 5. Integers beyond
    // 64 bits keep their digits and are still called integers; -18446744073709551617 would lose
    // its last digit if it passed through a double.
    const struct {
        std::string payload, detail;
    } cases[] = {
        {"{}", missing},
        {"[]", missing},
        {R"([{"dirPath":"x"}])", missing},
        {R"("dirPath")", missing},
        {"1", missing},
        {"null", missing},
        {R"({"DirPath":"x"})", missing},
        {R"({"dirPath ":"x"})", missing},
        {R"({"dirPath":null})", "invalid type: null, expected a string"},
        {R"({"dirPath":true})", "invalid type: boolean `true`, expected a string"},
        {R"({"dirPath":false})", "invalid type: boolean `false`, expected a string"},
        {R"({"dirPath":0})", "invalid type: integer `0`, expected a string"},
        {R"({"dirPath":-5})", "invalid type: integer `-5`, expected a string"},
        {R"({"dirPath":18446744073709551615})", "invalid type: integer `18446744073709551615`, expected a string"},
        {R"({"dirPath":-9223372036854775808})", "invalid type: integer `-9223372036854775808`, expected a string"},
        {R"({"dirPath":1.5})", "invalid type: floating point `1.5`, expected a string"},
        {R"({"dirPath":-0.25})", "invalid type: floating point `-0.25`, expected a string"},
        {R"({"dirPath":0.1})", "invalid type: floating point `0.1`, expected a string"},
        {R"({"dirPath":2.0})", "invalid type: floating point `2`, expected a string"},
        {R"({"dirPath":1E2})", "invalid type: floating point `100`, expected a string"},
        {R"({"dirPath":1e23})", "invalid type: floating point `100000000000000000000000`, expected a string"},
        {R"({"dirPath":100000000000000000000000})", "invalid type: integer `100000000000000000000000`, expected a string"},
        {R"({"dirPath":-18446744073709551617})", "invalid type: integer `-18446744073709551617`, expected a string"},
        {R"({"dirPath":18446744073709551615})", "invalid type: integer `18446744073709551615`, expected a string"},
        {R"({"dirPath":5e-324})", "invalid type: floating point `0." + std::string(323, '0') + "5`, expected a string"},
        {R"({"dirPath":1e-7})", "invalid type: floating point `0.0000001`, expected a string"},
        {R"({"dirPath":1e21})", "invalid type: floating point `1000000000000000000000`, expected a string"},
        {R"({"dirPath":[]})", "invalid type: sequence, expected a string"},
        {R"({"dirPath":["a"]})", "invalid type: sequence, expected a string"},
        {R"({"dirPath":{}})", "invalid type: map, expected a string"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reply_line(call_with_text("list_directory", c.payload)),
                  rejection("list_directory", "dirPath", c.detail))
            << c.payload;
    }
    // The two bytes spell an empty JSON object, yet a bytes payload is not parsed as JSON: it has
    // its own message instead of the missing key one.
    EXPECT_EQ(reply_line(call("list_directory", RawBytes{'{', '}'})),
              rejection("list_directory", "dirPath",
                        "command list_directory expected a value for key dirPath but the IPC call used a bytes payload"));
    // Spelled out in full, so that the text built by rejection() is itself held against a literal
    // once.
    EXPECT_EQ(reply_line(call_with_text("save_theme", R"({"theme":1})")),
              "error \"invalid args `theme` for command `save_theme`: invalid type: integer `1`, expected a string\"");
}

// Arguments are examined in the command's own order, whatever is wrong with the later ones: with a
// numeric newName and no oldPath, the error is about oldPath. The file and the folder really
// exist, so a command that ran in spite of the error would leave a trace.
TEST(Dispatch, OnlyTheFirstBadArgumentIsReportedAndNothingRuns) {
    ScratchDir d;
    const std::string file = d.file("a.md");
    const std::string dest = d.dir("dest");
    const struct {
        std::string command;
        json payload;
        std::string key, detail;
    } cases[] = {
        {"move_file", json::object(), "source", "command move_file missing required key source"},
        {"move_file", {{"source", file}}, "destDir", "command move_file missing required key destDir"},
        {"move_file", {{"source", 1}, {"destDir", 2}}, "source", "invalid type: integer `1`, expected a string"},
        {"move_file", {{"destDir", dest}}, "source", "command move_file missing required key source"},
        {"rename_file", {{"newName", 1}}, "oldPath", "command rename_file missing required key oldPath"},
        {"rename_file", {{"oldPath", file}, {"newName", nullptr}}, "newName", "invalid type: null, expected a string"},
        {"create_directory", {{"parentPath", d.path()}}, "dirName",
         "command create_directory missing required key dirName"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reply_line(call(c.command, c.payload)), rejection(c.command, c.key, c.detail)) << c.payload;
    }
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(fs::is_empty(dest));
}

TEST(Dispatch, CommandsWithoutArgumentsNeverLookAtThePayload) {
    for (const std::string name : {"unwatch_directory", "get_system_locale", "get_machine_id"}) {
        // Bytes that are not text, a bare number and an empty object must make no difference to
        // these commands, while a command with an argument would reject them.
        for (const Payload& payload : {Payload(RawBytes{0xFF, 0x00}), Payload(json(5)), Payload(json::object())}) {
            const Answer answer = call(name, payload);
            EXPECT_TRUE(answer.handled);
            EXPECT_EQ(answer.replies, 1);
            EXPECT_TRUE(answer.reply.ok) << name << " " << answer.reply.json;
        }
    }
    EXPECT_EQ(reply_line(call("unwatch_directory", RawBytes{})), "ok null");
}

TEST(Dispatch, ReplyForms) {
    ScratchDir d;
    // Quotes in the file name show that both name and path are escaped in the reply, and the two
    // bytes of content give the size of 2.
    const std::string file = d.file("docs/a \"q\".md", "12");
    struct stat status;
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    // The listing is put together as text because the order of its members is part of the check. A
    // default nlohmann object sorts its keys, so dumping one would put ext first and not name.
    const std::string listed = R"([{"name":"a \"q\".md","path":)" + json(file).dump() +
                               R"(,"is_dir":false,"ext":"md","size":2,"modified":)" +
                               std::to_string(status.st_mtim.tv_sec) + "}]";
    // The rows run in order and build on each other: `new` is created, renamed to `renamed`, moved
    // into docs and deleted there. The listing comes first, while docs holds only the one file.
    // The second unwatch_directory shows that stopping with nothing watched still succeeds, and
    // the extra `app` member is ignored.
    const struct {
        std::string command;
        json payload;
        std::string reply;
    } cases[] = {
        {"list_directory", {{"dirPath", d / "docs"}}, "ok " + listed},
        {"list_directory", {{"dirPath", d / "missing"}},
         "error {\"code\":\"NOT_FOUND\",\"message\":\"路径不存在: " + d / "missing" + "\"}"},
        {"list_directory", {{"dirPath", ""}}, "error {\"code\":\"NOT_FOUND\",\"message\":\"路径不存在: \"}"},
        {"get_parent_dir", {{"path", "/"}}, "ok null"},
        {"get_parent_dir", {{"path", "a.md"}}, "ok \"\""},
        {"get_parent_dir", {{"path", "/docs/a.md"}}, "ok \"/docs\""},
        {"create_directory", {{"parentPath", d.path()}, {"dirName", "new"}}, "ok " + json(d / "new").dump()},
        {"rename_file", {{"oldPath", d / "new"}, {"newName", "renamed"}}, "ok " + json(d / "renamed").dump()},
        {"move_file", {{"source", d / "renamed"}, {"destDir", d / "docs"}}, "ok " + json(d / "docs/renamed").dump()},
        {"delete_file", {{"filePath", d / "docs/renamed"}}, "ok null"},
        {"watch_directory", {{"dirPath", d.path()}, {"app", 5}}, "ok null"},
        {"unwatch_directory", json::object(), "ok null"},
        {"unwatch_directory", json::object(), "ok null"},
        {"watch_directory", {{"dirPath", d / "docs/a \"q\".md"}},
         "error {\"code\":\"INVALID_INPUT\",\"message\":\"无效的目录路径\"}"},
    };
    for (const auto& c : cases) EXPECT_EQ(reply_line(call(c.command, c.payload)), c.reply) << c.command;
}

TEST(Dispatch, WorkbenchAndUpdateReplies) {
    ScratchDir d;
    {
        // With HOME removed, save_theme answers with a plain string, unlike the file commands,
        // whose errors are objects with a code and a message. The inner scope puts HOME back
        // before the next value is set.
        EnvironmentValue home("HOME", std::nullopt);
        EXPECT_EQ(reply_line(call_with_text("save_theme", R"({"theme":"dark"})")), "error \"无法获取用户主目录\"");
    }
    // Points the home directory at the scratch directory, so that the theme file is not written to
    // the real one.
    EnvironmentValue home("HOME", d.path());
    EXPECT_EQ(reply_line(call_with_text("save_theme", R"({"app":null,"theme":"dark"})")), "ok null");
    EXPECT_TRUE(fs::exists(d / ".tolvane-md-theme.json"));
    for (const std::string name : {"get_system_locale", "get_machine_id"}) {
        const Answer answer = call(name, json::object());
        // Errors can be JSON strings too, so the type of the reply proves nothing until ok is
        // known. The values depend on the machine and are not compared.
        ASSERT_TRUE(answer.reply.ok);
        EXPECT_TRUE(json::parse(answer.reply.json).is_string()) << answer.reply.json;
    }
}

// The backslash and the line break in the message must both come out as JSON escapes, `\\` and
// `\n`.
TEST(Dispatch, AppErrorAsInvokeError) {
    EXPECT_EQ(app_error_to_invoke_error(AppError::already_exists("C:\\a\n")),
              R"({"code":"ALREADY_EXISTS","message":"文件或目录已存在: C:\\a\n"})");
}

// ---- random payloads ------------------------------------------------------------------------

class PayloadMaker {
public:
    // A fixed seed gives the same calls on every run with the same standard library. The draws
    // share one generator, so an added or removed draw changes everything that comes after it.
    explicit PayloadMaker(std::uint32_t seed) : random_(seed) {}

    std::string name() {
        const std::string known = kCommands[below(kCommands.size())].first;
        // Cases 3 to 5 keep the name, so about half of the calls are real commands: some 750 of
        // the 1500, well above the 500 the test asks for.
        switch (below(6)) {
        case 0: {
            std::string changed = known;
            // Flipping this bit turns a lower-case letter into its capital and `_` into the DEL
            // character, so the result is no longer a command name.
            changed[below(changed.size())] ^= 0x20;
            return changed;
        }
        case 1:
            return known + text(1);
        case 2:
            // below() stays under the length, so this is a true prefix and can be empty.
            return known.substr(0, below(known.size()));
        default:
            return known;
        }
    }

    Payload payload() {
        // One payload in ten is raw bytes, up to 63 of them. A quarter of the rest is an arbitrary
        // value, and the others are objects with plausible keys, which get past the missing key
        // check more often.
        if (below(10) == 0) {
            RawBytes bytes(below(64));
            for (auto& byte : bytes) byte = static_cast<std::uint8_t>(below(256));
            return bytes;
        }
        if (below(4) == 0) return value(3);
        json object = json::object();
        for (size_t i = below(5); i > 0; --i) {
            static const char* keys[] = {"dirPath", "oldPath",    "newName", "filePath", "source", "destDir",
                                         "path",    "parentPath", "dirName", "theme",    "app",    "other"};
            // A key drawn twice overwrites its earlier value, so the object can have fewer members
            // than the loop has rounds. Two values in three are short texts, to reach the commands
            // themselves and not just the type check.
            object[keys[below(std::size(keys))]] = below(3) == 0 ? value(3) : json(text(below(8)));
        }
        return object;
    }

private:
    // The distribution includes its upper end, hence bound - 1. A bound of 0 is caught first,
    // because 0 - 1 would wrap to the largest size_t.
    size_t below(size_t bound) { return bound == 0 ? 0 : std::uniform_int_distribution<size_t>(0, bound - 1)(random_); }

    // Path-like text that stays inside the working directory: no "/" and no ".".
    std::string text(size_t length) {
        // The NUL needs the sized constructor, as a literal would end before it. Some pieces take
        // several bytes, so `length` counts pieces and not bytes.
        static const std::vector<std::string> pieces = {"a", "b", "A", " ", "\n", "é", "中", std::string(1, '\0'),
                                                        "\\", "\"", "\x7F"};
        std::string out;
        for (size_t i = 0; i < length; ++i) out += pieces[below(pieces.size())];
        return out;
    }

    json value(int depth) {
        // Only the first eight cases are open at depth 0, which ends the recursion: the cases that
        // call value() again need depth left and pass on one less.
        switch (below(depth > 0 ? 11 : 8)) {
        case 0: return nullptr;
        case 1: return below(2) == 0;
        case 2: return static_cast<std::int64_t>(random_()) - (1LL << 31);
        // Gives the top three unsigned 64-bit values, which do not fit a signed integer.
        case 3: return std::numeric_limits<std::uint64_t>::max() - below(3);
        case 4: {
            const double mantissa = std::uniform_real_distribution<double>(-1, 1)(random_);
            // The exponent runs from -1074 to 2096 - 1074 = 1022 and the mantissa stays within -1
            // and 1, so the result covers tiny subnormals up to huge values but is never infinite,
            // which JSON cannot express.
            return std::ldexp(mantissa, static_cast<int>(below(2097)) - 1074);
        }
        case 5: return text(below(16));
        case 6: return std::string(below(2) == 0 ? 1 << 20 : 5000, 'a');  // far beyond any path length
        case 7: {
            json deep = json::array();
            json* inner = &deep;
            // Nests 20000 arrays without recursion. Each array receives one element only, so the
            // pointer to the newest one stays valid while the next is added.
            for (int i = 0; i < 20000; ++i) inner = &inner->emplace_back(json::array());
            return deep;
        }
        case 8: return json::array({value(depth - 1), value(depth - 1)});
        case 9: return json{{"dirPath", value(depth - 1)}};
        default: return json::object();
        }
    }

    std::mt19937 random_;
};

TEST(DispatchFuzz, EveryRecognisedCallIsAnsweredOnceWithJson) {
    ScratchDir d;
    // Generated paths are relative, so they land in the scratch directory. Declared after `d`,
    // this object is destroyed first and leaves the directory before it is removed.
    WorkingDirectory here(d.path());
    EnvironmentValue home("HOME", d.path());
    EnvironmentValue registry("TOLVANE_REGISTRY", d / "no-registry.json");
    auto app = std::make_shared<FakeApp>();
    PayloadMaker make(20261217);
    int handled = 0;
    for (int i = 0; i < 1500; ++i) {
        const std::string name = make.name();
        // Looked up afresh in the table, because name() does not tell whether it changed the name.
        const bool known = std::any_of(kCommands.begin(), kCommands.end(), [&](const auto& c) { return c.first == name; });
        const Answer answer = call(name, make.payload(), app);
        ASSERT_EQ(answer.handled, known) << name;
        ASSERT_EQ(answer.replies, known ? 1 : 0) << name;
        if (!known) continue;
        ++handled;
        json reply;
        ASSERT_NO_THROW(reply = json::parse(answer.reply.json)) << answer.reply.json;
        // An error is either a plain string, as for a rejected argument, or an object with exactly
        // the two strings code and message.
        if (!answer.reply.ok && !reply.is_string()) {
            ASSERT_TRUE(reply.is_object() && reply.size() == 2 && reply["code"].is_string() &&
                        reply["message"].is_string())
                << answer.reply.json;
        }
        // The app is shared by the whole loop, so tasks that a watch has posted are run here and
        // do not pile up.
        app->pump_posted();
    }
    EXPECT_GT(handled, 500);
    // A random call may have left a watch on the scratch directory. It is ended before the
    // directory goes, and the tasks posted up to then are run.
    commands::unwatch_directory();
    app->pump_posted();
}

}  // namespace
