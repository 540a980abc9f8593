/*
 * Exercises the parts behind the page: serving compressed assets, checking command permissions,
 * building scripts to inject, and reading and writing files. Asset tests build a small Brotli
 * table in memory and look paths up in it, and the permission tests take the set that
 * make_app_context grants. File tests work in a temporary folder named after the process, and
 * receive either a result or a FacilityError in a variant, so they check which one is held before
 * taking it out.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app_settings.h"
#include "command_test_support.h"
#include "shell/assets.h"
#include "shell/file_facility.h"
#include "shell/page_scripts.h"
#include "shell/permissions.h"

namespace tolvane::shell {
namespace {

std::string compress(const std::string& plain) {
    // size works both ways: it goes in as the capacity of the buffer and comes back as the number
    // of bytes written. The final resize uses it to cut off the unused tail, which would otherwise
    // be stored as part of the asset.
    std::size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
    std::string out(size, '\0');
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                          reinterpret_cast<const uint8_t*>(plain.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

class AssetTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::pair<const char*, std::string> files[] = {
            {"/assets/app-x1.js", "console.log(1)"}, {"/docs.html", "<p>docs</p>"},
            {"/guide/index.html", "<p>guide</p>"},   {"/index.html", "<div id=\"app\"></div>"},
            {"/na me.css", "body{}"},
        };
        for (const auto& [key, plain] : files) {
            const std::string stored = compress(plain);
            // The offset is the blob's length before this asset is appended, so the entry has to
            // be added before the blob grows.
            entries_.push_back({key, blob_.size(), stored.size(), "x"});
            blob_ += stored;
        }
        // The table holds bare pointers into entries_ and blob_. It is filled in after the loop
        // because growing either container may move its storage, and both must stay unchanged
        // while table_ is in use.
        table_ = {entries_.data(), entries_.size(), reinterpret_cast<const std::uint8_t*>(blob_.data())};
    }
    // Joins the key that was chosen with the unpacked content, so one comparison shows both which
    // entry a path led to and that its bytes were cut from the right place in the blob.
    std::string served(std::string_view path) {
        auto asset = serve_asset(table_, path);
        return asset ? asset->key + "=" + std::string(asset->bytes.begin(), asset->bytes.end()) : "none";
    }
    std::string blob_;
    std::vector<AssetEntry> entries_;
    AssetTable table_;
};

TEST_F(AssetTableTest, ResolvesPathsWithTheFallbacks) {
    // A trailing slash is ignored, "/docs" finds docs.html and "/guide" finds guide/index.html.
    // Anything still unmatched gets /index.html, even a name ending in .js, and so does
    // "/ASSETS/app-x1.js" because keys are case-sensitive. Escapes are decoded before the lookup,
    // so %20 matches the space in the key.
    const std::pair<const char*, const char*> cases[] = {
        {"/", "/index.html=<div id=\"app\"></div>"},
        {"", "/index.html=<div id=\"app\"></div>"},
        {"/assets/app-x1.js", "/assets/app-x1.js=console.log(1)"},
        {"/assets/app-x1.js/", "/assets/app-x1.js=console.log(1)"},
        {"/docs", "/docs.html=<p>docs</p>"},
        {"/guide", "/guide/index.html=<p>guide</p>"},
        {"/guide/", "/guide/index.html=<p>guide</p>"},
        {"/na%20me.css", "/na me.css=body{}"},
        {"/no/such/thing.js", "/index.html=<div id=\"app\"></div>"},
        {"/ASSETS/app-x1.js", "/index.html=<div id=\"app\"></div>"},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(served(path), expected) << path;
}

TEST(ContentTypes, FollowTheExtension) {
    EXPECT_EQ(content_type_for("/index.html"), "text/html");
    // The extension is compared without regard to case, unlike the asset keys themselves.
    EXPECT_EQ(content_type_for("/assets/a-B1.JS"), "text/javascript");
    EXPECT_EQ(content_type_for("/fonts/KaTeX_Main.woff2"), "font/woff2");
    // The dot belongs to a folder, so the file has no extension and gets the generic type.
    EXPECT_EQ(content_type_for("/dir.v2/file"), "application/octet-stream");
}

TEST(PercentDecoding, LeavesBrokenEscapesAlone) {
    // Hex digits work in either case, and an escaped slash becomes a plain one. The three bytes e4
    // b8 ad form one UTF-8 character.
    EXPECT_EQ(percent_decode("a%2Fb%e4%b8%ad"), "a/b\xe4\xb8\xad");
    EXPECT_EQ(percent_decode("100%"), "100%");
    // "zz" is not hex and "%4" lacks its second digit, so both stay as written instead of being
    // dropped or reported.
    EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
}

TEST(Permissions, TheGrantedSetAllowsWhatThePageUsesAndNothingElse) {
    static const AssetTable empty;
    // The asset table can be empty because only the permissions of the context are used.
    const PermissionSet set = make_app_context(empty).permissions;
    const nlohmann::json none = nlohmann::json::object();
    for (const char* allowed : {"plugin:fs|read_text_file", "plugin:fs|write_text_file", "plugin:fs|write_file",
                                "plugin:fs|read_dir", "plugin:dialog|open", "plugin:dialog|save",
                                "plugin:dialog|message", "plugin:dialog|confirm", "plugin:app|version",
                                "plugin:window|toggle_maximize", "plugin:event|listen"}) {
        EXPECT_EQ(check_permission(set, allowed, {{"path", "/etc/any/absolute/path"}}), std::nullopt) << allowed;
    }
    // Besides commands that are not granted, the list has near misses of a granted one: names must
    // match exactly, so other letter case or a trailing space is refused.
    for (const char* refused : {"plugin:window|set_fullscreen", "plugin:window|set_size", "plugin:window|set_title",
                                "plugin:window|hide", "plugin:shell|execute", "plugin:fs|READ_DIR", "plugin:fs|read_dir "}) {
        const auto error = check_permission(set, refused, none);
        ASSERT_TRUE(error.has_value()) << refused;
        EXPECT_NE(error->find("not allowed"), std::string::npos);
    }
}

TEST(Permissions, TheLinkOpenerKeepsToItsAddresses) {
    static const AssetTable empty;
    const PermissionSet set = make_app_context(empty).permissions;
    const std::pair<const char*, bool> cases[] = {
        {"https://example.org/a?b#c", true}, {"http://localhost:8080/", true}, {"mailto:a@b.c", true},
        {"tel:+4912345", true},              {"file:///etc/passwd", false},   {"javascript:alert(1)", false},
        {"smb://server/share", false},       {"HTTPS://example.org", false},  {"app://localhost/index.html", false},
        {" https://example.org", false},
    };
    for (const auto& [url, allowed] : cases) {
        EXPECT_EQ(!check_permission(set, "plugin:opener|open_url", {{"url", url}}).has_value(), allowed) << url;
    }
    // A url that is not a string, or arguments that are not an object, must end in a refusal and
    // not in an exception.
    EXPECT_TRUE(check_permission(set, "plugin:opener|open_url", {{"url", 5}}).has_value());
    EXPECT_TRUE(check_permission(set, "plugin:opener|open_url", nlohmann::json::array()).has_value());
}

TEST(GlobMatch, StarsMatchAnyRun) {
    EXPECT_TRUE(glob_match("**", ""));
    EXPECT_TRUE(glob_match("a*c*e", "abcde"));
    EXPECT_FALSE(glob_match("a*c*e", "abcd"));
    // The star has to run past the first dot and take "x.y", so a match that stops at the earliest
    // possible place would fail.
    EXPECT_TRUE(glob_match("*.md", "x.y.md"));
    EXPECT_FALSE(glob_match("https://*", "http://x"));
}

TEST(PageScripts, EventsCannotBreakOutOfTheirScript) {
    // An HTML parser ends a script element at the first "</script>", even inside a JavaScript
    // string. Text placed in a script must therefore not contain that sequence.
    const std::string script = event_script("k", "fs-change", R"({"paths":["</script><b>\u2028"]})");
    EXPECT_EQ(script.find("</script>"), std::string::npos);
    EXPECT_EQ(script.find("\u2028"), std::string::npos);
    const std::string bridge = bridge_script("key\"</script>", "app://localhost");
    EXPECT_EQ(bridge.find("key\"</script>"), std::string::npos);
    // "<\/script>" is the same string to JavaScript but no end tag to the HTML parser, and the
    // quote in the key is escaped so that it does not end the literal.
    EXPECT_NE(bridge.find(R"("key\"<\/script>")"), std::string::npos);
}

class FileFacilityTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs that run at the same time apart. Tests within one
        // process reuse the same name, so TearDown has to remove the folder before the next one
        // starts.
        dir_ = std::filesystem::temp_directory_path() / ("tolvane-facility-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

TEST_F(FileFacilityTest, WritesReadAndListsWithFlags) {
    const std::string file = (dir_ / "a.md").string();
    const std::string text = "# hi\n";
    ASSERT_TRUE(std::holds_alternative<std::monostate>(
        write_file_bytes(file, reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
    auto read = read_file_bytes(file);
    ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(read));
    EXPECT_EQ(std::string(std::get<0>(read).begin(), std::get<0>(read).end()), text);

    std::filesystem::create_directory(dir_ / "sub");
    std::filesystem::create_symlink(dir_ / "sub", dir_ / "link");
    auto listing = read_dir(dir_.string());
    ASSERT_TRUE(std::holds_alternative<nlohmann::json>(listing));
    // Directory order is not fixed, so entries are looked up by name. A name missing from the
    // listing would give three false flags, which matches none of the expectations below.
    std::map<std::string, std::tuple<bool, bool, bool>> flags;
    for (const auto& entry : std::get<0>(listing)) {
        flags[entry["name"]] = {entry["isDirectory"], entry["isFile"], entry["isSymlink"]};
    }
    EXPECT_EQ(flags["a.md"], std::make_tuple(false, true, false));
    EXPECT_EQ(flags["sub"], std::make_tuple(true, false, false));
    // The link points to a folder but is reported as neither folder nor file: the flags describe
    // the entry itself, not its target.
    EXPECT_EQ(flags["link"], std::make_tuple(false, false, true));
}

TEST_F(FileFacilityTest, ErrorsCarryThePathAndTheSystemText) {
    auto missing = read_file_bytes((dir_ / "none").string());
    ASSERT_TRUE(std::holds_alternative<FacilityError>(missing));
    EXPECT_NE(std::get<FacilityError>(missing).message.find("No such file or directory (os error 2)"), std::string::npos);
    auto directory = read_file_bytes(dir_.string());
    ASSERT_TRUE(std::holds_alternative<FacilityError>(directory));
    EXPECT_NE(std::get<FacilityError>(directory).message.find("(os error 21)"), std::string::npos);
    // System calls end a path at the first NUL, so passing this one on would create "a". The write
    // must fail, and the check after it confirms that no such file appeared.
    const std::string with_nul = (dir_ / "a").string() + std::string(1, '\0') + "b";
    EXPECT_TRUE(std::holds_alternative<FacilityError>(write_file_bytes(with_nul, nullptr, 0)));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "a"));
}

TEST_F(FileFacilityTest, TheDirectoryReadLeavesOutNamesThatAreNotUtf8) {
    std::ofstream((dir_ / "note\xFF.md").string()) << "a";
    // This name really contains U+FFFD and is valid UTF-8, so it must be listed. If the name with
    // the byte 0xFF were converted instead of left out, the same text would appear twice and the
    // one-element array would not match.
    std::ofstream((dir_ / "note\xEF\xBF\xBD.md").string()) << "b";
    auto listing = read_dir(dir_.string());
    ASSERT_TRUE(std::holds_alternative<nlohmann::json>(listing));
    nlohmann::json names = nlohmann::json::array();
    for (const auto& entry : std::get<nlohmann::json>(listing)) names.push_back(entry["name"]);
    EXPECT_EQ(names, nlohmann::json::array({"note\xEF\xBF\xBD.md"}));
}

// The file is read-only and its folder takes no new entries, so neither writing in place nor
// replacing the file can succeed. The folder's mode is restored before the checks, because an
// ordinary user could not delete its content in TearDown otherwise.
TEST_F(FileFacilityTest, AFailedWriteLeavesTheOldFile) {
    const std::string file = (dir_ / "keep.md").string();
    std::ofstream(file) << "old";
    ::chmod(file.c_str(), 0444);
    ::chmod(dir_.c_str(), 0555);  // no temporary file can be made beside it
    // As "nobody" when the tests run as root, for whom the folder's mode would not count.
    const std::string outcome = tolvane::testing::without_privileges([&] {
        const std::string text = "new";
        auto result = write_file_bytes(file, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        if (const auto* error = std::get_if<FacilityError>(&result)) return error->message;
        // Spelled out as std::string because both returns of the lambda must deduce the same type;
        // a bare literal would not compile.
        return std::string("written");
    });
    ::chmod(dir_.c_str(), 0700);
    EXPECT_EQ(outcome, "failed to write file at path: " + file + " with error: Permission denied (os error 13)");
    std::ifstream in(file);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(now, "old");
}

}  // namespace
}  // namespace tolvane::shell
