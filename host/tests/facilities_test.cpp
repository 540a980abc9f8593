/*
 * Runs facility calls, such as file access, dialogs and URL opening, against a fake window and
 * checks the replies, the files on disk and what reached the window. The fixture's call() hands a
 * FacilityCall to run_facility and then works through the host's queue on the test's thread until
 * the reply is there. Writes can take their content from a JSON member, from raw bytes or from a
 * body source; text can come back as JSON, as bytes or in a memory file. The last tests use
 * FileWork directly for its promises on order and concurrency.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>

#include "app_settings.h"
#include "shell/descriptor_body.h"
#include "shell/facilities.h"
#include "shell/file_facility.h"
#include "shell/file_work.h"
#include "memory_file_support.h"

namespace tolvane::shell {
namespace {

// The window side, with a queue standing in for the window's thread.
class FakeHost final : public FacilityHost {
public:
    // Can be called from any thread; the mutex guards the queue, and the task itself runs later,
    // in run_until.
    void post_to_main(std::function<void()> task) override {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        posted_.notify_all();
    }
    // Runs posted tasks until `done` holds.
    void run_until(const std::function<bool()>& done) {
        // `done` is looked at only between tasks, on the test's thread. Whatever makes it true has
        // to happen before the wait or inside a posted task; a change made elsewhere would go
        // unnoticed until the 20 seconds are over.
        while (!done()) {
            std::unique_lock lock(mutex_);
            if (!posted_.wait_for(lock, std::chrono::seconds(20), [&] { return !tasks_.empty(); })) {
                FAIL() << "nothing came back to the window's thread";
            }
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            // Released before the task runs, because the mutex is not recursive and a task that
            // posts another one would lock it again.
            lock.unlock();
            task();
        }
    }
    const AppIdentity& identity() const override { return identity_; }
    void show_dialog(const std::string& kind, const nlohmann::json&, std::function<void(nlohmann::json)> done) override {
        touched.push_back("dialog " + kind);
        // Answers with null at once, inside the call, so no test waits for a user.
        done(nullptr);
    }
    void open_url(const std::string& url) override { touched.push_back("open " + url); }
    void fetch_web_bytes(const std::string& url, std::function<void(RawBytes, std::string)> done) override {
        touched.push_back("fetch " + url);
        done({}, "refused");
    }
    void set_listening(const std::string& event, bool) override { touched.push_back("listen " + event); }
    std::string window_title() override { return "TolvaneMD"; }
    nlohmann::json window_size() override { return {{"width", 1}, {"height", 1}}; }
    bool window_maximized() override { return false; }
    bool window_fullscreen() override { return false; }
    bool window_visible() override { return true; }
    void toggle_maximize() override { touched.push_back("maximize"); }
    void close_window() override { touched.push_back("close"); }
    void queue_dialog_answers(const nlohmann::json&) override { touched.push_back("answers"); }
    nlohmann::json automation_log() override { return nullptr; }
    nlohmann::json window_state() override { return nullptr; }
    void drop_files(const std::vector<std::string>&) override { touched.push_back("drop"); }

    // A log of the calls that would act on the window or the outside world, in order. The plain
    // getters leave no entry, so an empty list means that none of the recorded actions was
    // reached.
    std::vector<std::string> touched;

private:
    AppIdentity identity_{"TolvaneMD", "0.9.0", "com.tolvane.scrivlano.app"};
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> tasks_;
};

// Grants each operation in the table, in the table's order, which the permission test relies on
// when it takes away the first grant. Only open_url has a scope, and the single pattern admits
// https addresses.
PermissionSet everything() {
    PermissionSet set;
    for (const FacilityOperation& operation : facility_table()) {
        set.granted.push_back({std::string(operation.name),
                               operation.name == "plugin:opener|open_url" ? Scope::OpenerUrls : Scope::None});
    }
    set.url_patterns = {"https://*"};
    return set;
}

class FacilitiesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run side by side out of each other's files;
        // within one process TearDown clears the directory before the next test makes it again.
        dir_ = std::filesystem::temp_directory_path() / ("tolvane-facilities-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    FacilityReply call(FacilityCall facility_call) {
        std::optional<FacilityReply> reply;
        // The callback stores the reply in a local variable by reference, so this function must
        // not return before the reply has come. That is why the queue is run right after.
        run_facility(std::move(facility_call), permissions_, host_, work_, [&](FacilityReply r) { reply = std::move(r); });
        host_.run_until([&] { return reply.has_value(); });
        return std::move(*reply);
    }
    FacilityReply call(const std::string& operation, nlohmann::json args) {
        // The empty third member means that there is no separate body, so content has to come from
        // the arguments.
        return call({operation, std::move(args), std::nullopt});
    }

    // Reads in binary mode to keep NULs and line ends as they are. A file that cannot be opened
    // reads as empty text.
    std::string read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::filesystem::path dir_;
    PermissionSet permissions_ = everything();
    FakeHost host_;
    // Declared after host_ and so destroyed before it. The destructor of FileWork lets the
    // submitted jobs finish, and the host they may post to is still there.
    FileWork work_{3};
};

TEST_F(FacilitiesTest, AMalformedCallIsRefusedWithOneErrorAndTouchesNothing) {
    const std::string file = (dir_ / "notes.md").string();
    std::ofstream(file) << "kept";
    const std::string op_write = "plugin:fs|write_text_file";
    const std::string op_bytes = "plugin:fs|write_file";
    // Builds the full text for an absent key. Comparing whole messages also pins down which
    // argument is reported when several could be.
    const auto missing = [](const std::string& op, const std::string& key) {
        return "invalid args `" + key + "` for command `" + op + "`: command " + op + " missing required key " + key;
    };
    const auto wrong = [](const std::string& op, const std::string& key, const std::string& found,
                          const std::string& expected) {
        return "invalid args `" + key + "` for command `" + op + "`: invalid type: " + found + ", expected " + expected;
    };
    // The expected type for bytes names the range, because a list with one number outside it, such
    // as 256 or -1, is refused as a whole and reported as a sequence.
    const std::string bytes = "a string or a sequence of bytes (0 to 255)";
    // A fault deep inside an argument is reported under the outer key: a `multiple` of 1 within
    // options gives an error for `options` that names integer `1`. The file exists and holds
    // "kept", so a write, rename or removal that went ahead would show.
    const struct {
        std::string op;
        nlohmann::json args;
        std::string error;
    } cases[] = {
        {op_write, {{"path", file}}, missing(op_write, "contents")},
        {op_write, {{"path", file}, {"contents", nullptr}}, wrong(op_write, "contents", "null", "a string")},
        {op_write, {{"path", file}, {"contents", 5}}, wrong(op_write, "contents", "integer `5`", "a string")},
        {op_write, {{"path", file}, {"contents", {1, 2}}}, wrong(op_write, "contents", "sequence", "a string")},
        {op_write, {{"contents", "x"}}, missing(op_write, "path")},
        {op_write, {{"path", 1.5}, {"contents", "x"}}, wrong(op_write, "path", "floating point `1.5`", "a string")},
        {op_write, nlohmann::json::array({file, "x"}), missing(op_write, "path")},
        {op_bytes, {{"path", file}}, missing(op_bytes, "contents")},
        {op_bytes, {{"path", file}, {"contents", {{"a", 1}}}}, wrong(op_bytes, "contents", "map", bytes)},
        {op_bytes, {{"path", file}, {"contents", {1, 256}}}, wrong(op_bytes, "contents", "sequence", bytes)},
        {op_bytes, {{"path", file}, {"contents", {-1}}}, wrong(op_bytes, "contents", "sequence", bytes)},
        {op_bytes, {{"path", nullptr}, {"contents", {1}}}, wrong(op_bytes, "path", "null", "a string")},
        {"plugin:fs|remove", {{"path", true}}, wrong("plugin:fs|remove", "path", "boolean `true`", "a string")},
        {"plugin:fs|rename", {{"oldPath", file}}, missing("plugin:fs|rename", "newPath")},
        {"plugin:fs|rename", {{"newPath", file + ".2"}}, missing("plugin:fs|rename", "oldPath")},
        {"plugin:fs|read_dir", nlohmann::json::object(), missing("plugin:fs|read_dir", "path")},
        {"plugin:dialog|message", {{"message", 3}}, wrong("plugin:dialog|message", "message", "integer `3`", "a string")},
        {"plugin:dialog|open", {{"options", "x"}}, wrong("plugin:dialog|open", "options", "string", "a map")},
        {"plugin:dialog|open", {{"options", {{"multiple", 1}}}}, wrong("plugin:dialog|open", "options", "integer `1`", "a boolean")},
        {"plugin:dialog|open", {{"options", {{"directory", "yes"}}}}, wrong("plugin:dialog|open", "options", "string", "a boolean")},
        {"plugin:dialog|save", {{"options", {{"defaultPath", 2.5}}}}, wrong("plugin:dialog|save", "options", "floating point `2.5`", "a string")},
        {"plugin:dialog|open", {{"options", {{"filters", {{{"name", "Text"}, {"extensions", "md"}}}}}}},
         wrong("plugin:dialog|open", "options", "sequence", "a sequence of maps")},
        {"plugin:automation|answer_dialogs", {{"answers", {{{"kind", 1}}}}},
         wrong("plugin:automation|answer_dialogs", "answers", "sequence", "a sequence of maps")},
        {"plugin:automation|answer_dialogs", {{"answers", {"open"}}},
         wrong("plugin:automation|answer_dialogs", "answers", "sequence", "a sequence of maps")},
        {"plugin:event|listen", nlohmann::json::object(), missing("plugin:event|listen", "event")},
        {"plugin:automation|drop_files", {{"paths", {"/a", 1}}},
         wrong("plugin:automation|drop_files", "paths", "sequence", "a sequence of strings")},
    };
    for (const auto& c : cases) {
        const FacilityReply reply = call(c.op, c.args);
        EXPECT_EQ(reply.kind, FacilityReply::Kind::Error) << c.op << " " << c.args;
        EXPECT_EQ(reply.text, c.error) << c.args;
        // Checked after each case, so the row that did the damage is the one named.
        EXPECT_EQ(read(file), "kept") << c.op << " " << c.args;
    }
    EXPECT_TRUE(std::filesystem::exists(file));
    // The dialog, event and automation rows leave no file behind; this shows that they were
    // refused before they reached the window.
    EXPECT_TRUE(host_.touched.empty());
}

TEST_F(FacilitiesTest, EveryRowRefusesACallWithoutItsArguments) {
    for (const FacilityOperation& operation : facility_table()) {
        // Takes the first argument that is not optional, as that is the one the error must name.
        // Rows are read from the table, so a new operation is covered without a change here.
        const auto required = std::find_if(operation.args.begin(), operation.args.end(),
                                           [](const ArgSpec& spec) { return !spec.optional; });
        if (required == operation.args.end()) continue;
        // Null and a plain string are treated like an empty object: the same key is reported as
        // missing.
        for (const nlohmann::json& args : {nlohmann::json::object(), nlohmann::json(nullptr), nlohmann::json("x")}) {
            const FacilityReply reply = call(std::string(operation.name), args);
            EXPECT_EQ(reply.kind, FacilityReply::Kind::Error) << operation.name;
            EXPECT_NE(reply.text.find("missing required key " + std::string(required->key)), std::string::npos)
                << operation.name << ": " << reply.text;
        }
    }
    EXPECT_TRUE(host_.touched.empty());
}

TEST_F(FacilitiesTest, WritesTakeTheBodyOnTheBytePathAndTheMemberOnTheJsonPath) {
    const std::string file = (dir_ / "a.bin").string();
    // When raw bytes come with the call, they are what is written, and the `contents` member is
    // passed over.
    EXPECT_EQ(call({"plugin:fs|write_file", {{"path", file}, {"contents", "ignored"}}, RawBytes{0, 255, 1}}).text, "null");
    // The length of 3 is needed because the first byte is a NUL, where a plain literal would end.
    EXPECT_EQ(read(file), std::string("\0\xff\x01", 3));
    EXPECT_EQ(call("plugin:fs|write_file", {{"path", file}, {"contents", {104, 105}}}).text, "null");
    EXPECT_EQ(read(file), "hi");
    // Empty content is a valid write: the file that held "hi" must end up empty and not be left as
    // it was.
    EXPECT_EQ(call("plugin:fs|write_text_file", {{"path", file}, {"contents", ""}}).text, "null");
    EXPECT_EQ(read(file), "");
    FacilityCall read_call{"plugin:fs|read_text_file", {{"path", file}}, std::nullopt};
    read_call.text_reply = true;
    std::ofstream(file) << "\xEF\xBB\xBFh\xFF";
    // With text_reply the text travels inside JSON: the byte order mark is dropped, the stray byte
    // FF becomes the replacement character, and `valid` turns false to tell that something was
    // replaced.
    EXPECT_EQ(call(std::move(read_call)).text, R"({"text":"h�","valid":false})");
}

TEST_F(FacilitiesTest, TextOnTheBytePathIsTheFilesOwnBytesWithItsValidityBeside) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const std::string file = (dir_ / "text.md").string();
    // Without text_reply nothing is altered: the byte order mark and the broken bytes come back as
    // they are, and only the meta data says whether they are valid UTF-8. The second case has a
    // stray byte and a sequence cut off by the end of the file; an empty file counts as valid.
    for (const Case& c : {Case{"\xEF\xBB\xBFh\xC3\xA9\n", true}, Case{"h\xFF\xC3", false}, Case{"", true}}) {
        std::ofstream(file, std::ios::binary) << c.bytes;
        const FacilityReply reply = call("plugin:fs|read_text_file", {{"path", file}});
        EXPECT_EQ(reply.kind, FacilityReply::Kind::Bytes);
        EXPECT_EQ(std::string(reply.bytes.begin(), reply.bytes.end()), c.bytes);
        EXPECT_EQ(reply.meta, nlohmann::json({{"valid", c.valid}})) << c.bytes;
    }
}

TEST_F(FacilitiesTest, ABodyThatCannotBeReadWholeWritesNothing) {
    // A string in place of bytes is how a body source reports failure, and that string has to
    // reach the caller unchanged.
    struct CutShort final : BodySource {
        std::variant<RawBytes, std::string> read() override { return std::string("failed to read the call's body: cut"); }
    };
    struct Whole final : BodySource {
        std::variant<RawBytes, std::string> read() override { return RawBytes{'n', 'e', 'w'}; }
    };
    const std::string file = (dir_ / "kept.md").string();
    std::ofstream(file) << "kept";
    FacilityCall cut{"plugin:fs|write_file", {{"path", file}}, std::nullopt};
    cut.body_source = std::make_shared<CutShort>();
    EXPECT_EQ(call(std::move(cut)).text, "failed to read the call's body: cut");
    // The old content survives only if the body is read in full before the target is opened for
    // writing, since opening it that way could already empty it.
    EXPECT_EQ(read(file), "kept");
    FacilityCall whole{"plugin:fs|write_text_file", {{"path", file}}, std::nullopt};
    whole.body_source = std::make_shared<Whole>();
    EXPECT_EQ(call(std::move(whole)).text, "null");
    EXPECT_EQ(read(file), "new");
}

TEST_F(FacilitiesTest, ABodyHandedOverAsAFileIsWrittenFromItAndOnlyARegularFileIsTaken) {
    const std::string file = (dir_ / "kept.md").string();
    std::ofstream(file) << "kept";
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    FacilityCall piped{"plugin:fs|write_text_file", {{"path", file}}, std::nullopt};
    // The test closes only the writing end itself. That end stays open, with nothing written,
    // during the call, so an attempt to read the pipe would wait forever; the refusal has to come
    // from the kind of file.
    piped.body_source = descriptor_body(ends[0]);
    EXPECT_EQ(call(std::move(piped)).text, "failed to read the call's body: it is not a regular file");
    EXPECT_EQ(read(file), "kept");
    ::close(ends[1]);
    const int memory = ::memfd_create("body", MFD_CLOEXEC);
    // The text is 4 + 300000 bytes, with a NUL and a two-byte letter near the start, so cutting it
    // at the NUL would show.
    const std::string text = std::string("h\xc3\xa9\0", 4) + std::string(300000, 'y');
    // Writing leaves the file position at the end. The later comparison with the whole text
    // therefore also shows that the body is taken from the start and not from the current
    // position.
    ASSERT_EQ(::write(memory, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    FacilityCall handed{"plugin:fs|write_text_file", {{"path", file}}, std::nullopt};
    handed.body_source = descriptor_body(memory);
    EXPECT_EQ(call(std::move(handed)).text, "null");
    EXPECT_EQ(read(file), text);
}

TEST_F(FacilitiesTest, PermissionComesBeforeTheArgumentsAndTheScopeAfterThem) {
    permissions_.granted.erase(permissions_.granted.begin());  // the first row, read_text_file
    // The empty arguments lack a path as well, but the missing permission is what gets reported,
    // so it is checked first.
    EXPECT_EQ(call("plugin:fs|read_text_file", nlohmann::json::object()).text,
              "plugin:fs|read_text_file not allowed by the permissions granted to this window");
    // The argument has the right form and the operation is granted; only the scope, which admits
    // https, turns this address down.
    EXPECT_EQ(call("plugin:opener|open_url", {{"url", "file:///etc/passwd"}}).text,
              "Not allowed to open url file:///etc/passwd");
    EXPECT_EQ(call("plugin:opener|open_url", {{"url", "https://example.org/"}}).text, "null");
    // Comparing the whole list shows that the refused address never reached the window and that
    // the allowed one did so once.
    EXPECT_EQ(host_.touched, std::vector<std::string>{"open https://example.org/"});
}

TEST_F(FacilitiesTest, ReadsRefuseWhatIsNotARegularFileWithoutWaiting) {
    // Named like an ordinary note on purpose: only the file's type, not its name, tells that it
    // cannot be read to an end.
    const std::string fifo = (dir_ / "notes.md").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // No writer ever comes: a blocking open would never return.
    const FacilityReply reply = call("plugin:fs|read_text_file", {{"path", fifo}});
    EXPECT_EQ(reply.text, "failed to read file at path: " + fifo + " with error: it is a FIFO, not a regular file");
    // This device opens without waiting but has no end, so reading until the end would never stop.
    // It too has to be refused by its type.
    const auto zero = read_file_bytes("/dev/zero");
    ASSERT_TRUE(std::holds_alternative<FacilityError>(zero));
    EXPECT_NE(std::get<FacilityError>(zero).message.find("a character device"), std::string::npos);
}

TEST_F(FacilitiesTest, TextWantedInAMemoryFileIsReadStraightIntoASealedOne) {
    // The file is read in pieces: a long one has sequences cut at each piece's end.
    std::string long_text;
    while (long_text.size() < 700000) long_text += "ab\xe4\xb8\xad\xf0\x9f\x98\x80";
    // Only one leading byte order mark is removed; a second one stays as part of the text. An
    // unfinished character at the end gives one replacement character, not one for each of its
    // bytes. The long text repeats a 9-byte unit and has 700002 bytes, so a piece of 65536 bytes,
    // for example, would end 7 bytes into a unit, inside a four-byte character.
    const struct {
        std::string bytes;
        std::string text;
        bool valid;
    } cases[] = {
        {"\xEF\xBB\xBFh\xC3\xA9\n", "h\xC3\xA9\n", true},
        {"\xEF\xBB\xBF\xEF\xBB\xBFx", "\xEF\xBB\xBFx", true},
        {"\xEF\xBB\xBF", "", true},
        {"h\xFF" "i", "h\xEF\xBF\xBDi", false},
        {"\xEF\xBB\xBF\xEF\xBB\xBF\xFF", "\xEF\xBB\xBF\xEF\xBF\xBD", false},
        {std::string("a\0b", 3), std::string("a\0b", 3), true},
        {"", "", true},
        {long_text, long_text, true},
        {long_text + "\xe4\xb8", long_text + "\xEF\xBF\xBD", false},
    };
    const std::string file = (dir_ / "notes.md").string();
    for (const auto& c : cases) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
        FacilityCall wanted{"plugin:fs|read_text_file", {{"path", file}}, std::nullopt};
        // Asks for the text in a memory file, which changes the kind of the reply and leaves
        // `valid` in the meta data as on the byte path.
        wanted.text_in_file = true;
        const FacilityReply reply = call(std::move(wanted));
        ASSERT_EQ(reply.kind, FacilityReply::Kind::File) << reply.text;
        // Prints the size on failure, because the content can be 700000 bytes long.
        EXPECT_EQ(file_text(*reply.file), c.text) << c.bytes.size();
        EXPECT_EQ(reply.meta, nlohmann::json({{"valid", c.valid}}));
        const int seals = ::fcntl(reply.file->fd(), F_GET_SEALS);
        // With these three seals neither the bytes nor the length can change any more, so a reader
        // can map the file without it shrinking underneath. The mask leaves room for further
        // seals.
        EXPECT_EQ(seals & (F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW), F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW);
    }
    ::unlink(file.c_str());
    // mkfifo fails on a name that exists, so the regular file is unlinked first. The error must be
    // the same as for a read that returns bytes.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    FacilityCall fifo{"plugin:fs|read_text_file", {{"path", file}}, std::nullopt};
    fifo.text_in_file = true;
    EXPECT_EQ(call(std::move(fifo)).text, "failed to read file at path: " + file + " with error: it is a FIFO, not a regular file");
    const auto refused = read_text_to_memory_file((dir_ / "missing.md").string());
    ASSERT_TRUE(std::holds_alternative<FacilityError>(refused));
    EXPECT_NE(std::get<FacilityError>(refused).message.find("failed to open file"), std::string::npos);
}

TEST_F(FacilitiesTest, AFileOverTheLimitIsRefusedWithItsSize) {
    const std::string file = (dir_ / "big.md").string();
    // Five bytes over 3 MiB make 3145733 bytes. The message gives this exact number and next to it
    // the size in whole MiB.
    std::ofstream(file) << std::string(3 * 1024 * 1024 + 5, 'x');
    const auto refused = read_file_bytes(file, 2 * 1024 * 1024);
    ASSERT_TRUE(std::holds_alternative<FacilityError>(refused));
    EXPECT_EQ(std::get<FacilityError>(refused).message,
              "failed to read file at path: " + file + " with error: the file is 3145733 bytes (3 MiB), over the limit of 2 MiB");
    // The same file passes under a higher limit, so it was the limit that refused it and nothing
    // else about the file.
    EXPECT_TRUE(std::holds_alternative<RawBytes>(read_file_bytes(file, 4 * 1024 * 1024)));
}

TEST(FileWork, JobsOfOnePathRunInOrderAndNeverTogether) {
    // A plain vector without a lock: that is sound only because jobs of one path never overlap,
    // which is the very thing under test.
    std::vector<int> order;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    {
        // The inner scope matters: its end destroys the FileWork, which finishes the 40 jobs, and
        // only then are the results read.
        FileWork work(4);
        for (int i = 0; i < 40; ++i) {
            // `i` is captured by value, since the job may run after the loop has moved on.
            work.submit({"/same"}, [&, i] {
                // fetch_add returns the count from before, so anything but 0 means that another
                // job was already inside.
                if (inside.fetch_add(1) != 0) overlapped = true;
                // Makes a job last long enough for an overlap to be seen if the four workers ever
                // shared this path.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                order.push_back(i);
                inside.fetch_sub(1);
            });
        }
    }
    EXPECT_FALSE(overlapped);
    std::vector<int> expected(40);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(order, expected);
}

TEST(FileWork, AJobOfAnotherPathIsNotHeldUpByALongOne) {
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false, other_done = false;
    // Declared after the mutex, the condition and the flags, and so destroyed before them, because
    // jobs still running use them.
    FileWork work(2);
    work.submit({"/big"}, [&] {
        std::unique_lock lock(mutex);
        // Waiting gives up the mutex, so the short job can lock it and report while this one still
        // occupies its worker.
        changed.wait(lock, [&] { return release; });
    });
    work.submit({"/small"}, [&] {
        std::lock_guard lock(mutex);
        other_done = true;
        changed.notify_all();
    });
    std::unique_lock lock(mutex);
    // The long job waits for the short one: if they were serialised this would never end.
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return other_done; }));
    // The long job ends only when this is set, and the destructor of FileWork waits for it. The
    // check above is an EXPECT, so this line is reached even when that check fails.
    release = true;
    changed.notify_all();
}

}  // namespace
}  // namespace tolvane::shell
