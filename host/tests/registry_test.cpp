/*
 * Checks how registry values become UTF-8 text and how that text becomes an icon path and an image
 * format. Most tests install a ScopedRegistryStore built from JSON, then read through the same
 * functions the program uses, so the store must be alive while a key is opened and queried. Reads
 * yield either text or a status, which describe() flattens into one comparable string. The icon
 * path tests add a scratch folder with real files and links, because a stored path counts only if
 * it leads to something that exists.
 */
#include "registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "environment_fixture.h"

namespace tolvane {
namespace {

using json = nlohmann::json;
using tolvane::testing::product_key;
using tolvane::testing::key_with_value;
using tolvane::testing::ScopedEnv;
using tolvane::testing::ScopedRegistryStore;
using tolvane::testing::ScratchFolder;

RegistryText read_product_value(const std::string& name) {
    return read_registry_key_string(platform::hkey_local_machine, product_registry_key, name);
}

// Folds both alternatives into one string, so a single EXPECT_EQ covers success and failure and
// prints readably. PrintToString adds quotes and escapes, which keeps an empty text or an inner
// NUL visible: "ab" becomes text "ab" with its quotes, status 2 becomes error 2.
std::string describe(const RegistryText& text) {
    if (const auto* value = std::get_if<std::string>(&text)) return "text " + ::testing::PrintToString(*value);
    return "error " + std::to_string(std::get<RegistryStatus>(text));
}

TEST(ReadRegistryString, ValuesThroughTheStore) {
    struct Case {
        const char* what;
        json value;
        RegistryText expected;
    };
    // The hex bytes are UTF-16 in little-endian order: 3dd8 00de is D83D DE00, the pair for
    // U+1F600. Trailing NULs go first, whatever their number, and for type 7 the remaining ones
    // become line feeds, so a NUL NUL b NUL NUL NUL gives "a\n\nb". A surrogate without its
    // partner becomes U+FFFD and decoding resumes at the next unit. The literals before "A" are
    // split because a hex escape would otherwise take in the A as a further digit.
    const Case cases[] = {
        {"plain text", {{"type", 1}, {"string", "hello"}}, "hello"},
        {"two trailing NULs", {{"type", 1}, {"hex", "6100620000000000"}}, "ab"},
        {"no terminator", {{"type", 1}, {"hex", "61006200"}}, "ab"},
        {"NULs only", {{"type", 1}, {"hex", "00000000"}}, ""},
        {"no bytes", {{"type", 1}, {"hex", ""}}, ""},
        {"inner NUL kept", {{"type", 1}, {"hex", "610000006200"}}, std::string("a\0b", 3)},
        {"final odd byte ignored", {{"type", 1}, {"hex", "610062"}}, "a"},
        {"multi-string", {{"type", 7}, {"strings", {"a", "b"}}}, "a\nb"},
        {"multi-string with an empty one", {{"type", 7}, {"hex", "6100000000006200000000000000"}}, "a\n\nb"},
        {"expandable text not expanded", {{"type", 2}, {"string", "%HOME%\\x"}}, "%HOME%\\x"},
        {"Chinese", {{"type", 1}, {"string", "\xe4\xb8\xad\xe6\x96\x87"}}, "\xe4\xb8\xad\xe6\x96\x87"},
        {"surrogate pair", {{"type", 1}, {"hex", "3dd800de0000"}}, "\xf0\x9f\x98\x80"},
        {"unpaired high surrogate", {{"type", 1}, {"hex", "3d0000d841000000"}}, "=\xef\xbf\xbd" "A"},
        {"high surrogate at the end", {{"type", 1}, {"hex", "410000d8"}}, "A\xef\xbf\xbd"},
        {"lone low surrogate", {{"type", 1}, {"hex", "00dc4100"}}, "\xef\xbf\xbd" "A"},
        {"high then pair", {{"type", 1}, {"hex", "00d83dd800de"}}, "\xef\xbf\xbd\xf0\x9f\x98\x80"},
        {"double word", {{"type", 4}, {"dword", 5}}, platform::error_bad_file_type},
        {"quad word", {{"type", 11}, {"qword", 5}}, platform::error_bad_file_type},
        {"binary holding text", {{"type", 3}, {"hex", "61000000"}}, platform::error_bad_file_type},
        {"type above 11", {{"type", 12}, {"hex", "61000000"}}, platform::error_bad_file_type},
        {"highest type number", {{"type", 4294967295u}, {"hex", "6100"}}, platform::error_bad_file_type},
        {"no type", {{"type", 0}, {"hex", "6100"}}, platform::error_bad_file_type},
    };
    ScopedEnv env;
    // With HOME set, an expansion of %HOME% would change the text and fail the case; without it
    // the case could pass by accident.
    env.set("HOME", "/home/someone");
    for (const Case& c : cases) {
        ScopedRegistryStore store(json{{product_key, {{"Value", c.value}}}});
        EXPECT_EQ(describe(read_product_value("Value")), describe(c.expected)) << c.what;
    }
}

TEST(ReadRegistryString, MissingKeyOrValueIsErrorTwo) {
    ScopedRegistryStore store(json{{product_key, {{"Value", {{"type", 1}, {"string", "x"}}}}}});
    EXPECT_EQ(describe(read_product_value("Other")), "error 2");
    EXPECT_EQ(describe(read_registry_key_string(platform::hkey_local_machine, u"Software\\Nobody", "Value")),
              "error 2");
    // The value was stored as "Value", so this lookup succeeds only if names are matched without
    // regard to case.
    EXPECT_EQ(describe(read_product_value("VALUE")), "text \"x\"");
}

// Counts the queries made through it and remembers what each answered.
struct QueryLog {
    // Static because query is a static function with no object to keep state in. The list
    // therefore outlives a single read and has to be cleared before the next one is measured.
    static inline std::vector<RegistryStatus> answers;
    static RegistryStatus query(RegistryKey key, const char16_t* name, std::uint32_t* reserved, std::uint32_t* type,
                                std::uint8_t* data, std::uint32_t* size) {
        answers.push_back(platform::registry_query_value(key, name, reserved, type, data, size));
        return answers.back();
    }
};

TEST(ReadRegistryString, BufferGrowsOnceForALargeValue) {
    struct Case {
        std::size_t characters;  // plus the terminating NUL, two bytes each
        std::vector<RegistryStatus> answers;
    };
    // The sizes sit on both sides of the 2048-byte first buffer: (1023 + 1) * 2 = 2048 fits, (1024
    // + 1) * 2 = 2050 does not. A larger value must cost exactly one refused query and one
    // successful one, so the retry has to use a big enough buffer at once rather than grow in
    // steps.
    const Case cases[] = {
        {1023, {platform::error_success}},                            // 2048 bytes: fits the first buffer
        {1024, {platform::error_more_data, platform::error_success}},  // 2050 bytes
        {2499, {platform::error_more_data, platform::error_success}},  // 5000 bytes
    };
    for (const Case& c : cases) {
        const std::string text(c.characters, 'x');
        ScopedRegistryStore store(json{{product_key, {{"Large", {{"type", 1}, {"string", text}}}}}});
        RegistryKey key = 0;
        // The key is opened by hand because read_registry_string takes an open key and the query
        // function to use, which lets QueryLog stand in between. ASSERT stops the test here, as
        // the read below would mean nothing with an unopened key.
        ASSERT_EQ(platform::registry_open_key(platform::hkey_local_machine, product_registry_key, 0,
                                              platform::key_read, &key),
                  platform::error_success);
        QueryLog::answers.clear();
        const RegistryText read = read_registry_string(key, "Large", &QueryLog::query);
        close_registry_key(key);
        EXPECT_EQ(describe(read), describe(text)) << c.characters;
        EXPECT_EQ(QueryLog::answers, c.answers) << c.characters;
    }
}

TEST(RegistryValueToString, AcceptsOnlyTextTypes) {
    // "ab" with its terminator as UTF-16 bytes. The type 0 is only a start value; the loop
    // replaces it, so the bytes stay equal and the type alone decides between text and error 222.
    const RegistryValue ab{{'a', 0, 'b', 0, 0, 0}, 0};
    for (std::uint32_t type = 0; type <= 11; ++type) {
        RegistryValue value = ab;
        value.type = type;
        const bool text_type = type == 1 || type == 2 || type == 7;
        EXPECT_EQ(describe(registry_value_to_string(value)), text_type ? "text \"ab\"" : "error 222") << type;
    }
}

TEST(Utf16ToStringLossy, DecodesPairsAndReplacesLoneSurrogates) {
    EXPECT_EQ(utf16_to_string_lossy(u""), "");
    EXPECT_EQ(utf16_to_string_lossy(u"a\u00e9\u4e2d"), "a\xc3\xa9\xe4\xb8\xad");
    EXPECT_EQ(utf16_to_string_lossy(u"\U0010FFFF"), "\xf4\x8f\xbf\xbf");
    EXPECT_EQ(utf16_to_string_lossy(std::u16string{0xDC00, 0xD800}), "\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(CloseRegistryKey, LeavesRootKeysAlone) {
    ScopedRegistryStore store(json{{product_key, json::object()}});
    RegistryKey key = 0;
    ASSERT_EQ(platform::registry_open_key(platform::hkey_local_machine, product_registry_key, 0, platform::key_read,
                                          &key),
              platform::error_success);
    close_registry_key(platform::hkey_local_machine);
    // "V" does not exist in the empty key, which is enough here: a live handle answers "file not
    // found" and a closed one "invalid handle", so the status alone tells the two states apart.
    std::uint32_t size = 0;
    // The open key still answers after the root was "closed", and no longer once it is closed itself.
    EXPECT_EQ(platform::registry_query_value(key, u"V", nullptr, nullptr, nullptr, &size), platform::error_file_not_found);
    close_registry_key(key);
    EXPECT_EQ(platform::registry_query_value(key, u"V", nullptr, nullptr, nullptr, &size), platform::error_invalid_handle);
}

class IconPathTest : public ::testing::Test {
protected:
    // "spaced.png " ends in a space and has no twin without it, so a path that got trimmed would
    // lead nowhere. The target gone.png is not created; a symbolic link can be made without its
    // target, which gives the dangling case.
    void SetUp() override {
        std::ofstream(folder / "icon.png") << "picture";
        std::ofstream(folder / "spaced.png ") << "picture";
        std::filesystem::create_symlink(folder / "icon.png", folder / "link.png");
        std::filesystem::create_symlink(folder / "gone.png", folder / "dangling.png");
    }
    std::string in_folder(const std::string& name) const { return (folder / name).string(); }

    ScratchFolder folder;
};

TEST_F(IconPathTest, ReturnsTheStoredTextWhenItNamesSomethingReachable) {
    struct Case {
        const char* what;
        // nullopt stands for a key without this value, as opposed to a value with unusable
        // content.
        std::optional<json> value;
        std::optional<std::string> expected;
    };
    // A found path comes back as stored, so the link case expects the link's own path and not its
    // target. The inner NUL case starts with the path of an existing file: a C call that stops at
    // the NUL would find icon.png, yet the result must be nothing.
    const Case cases[] = {
        {"existing file", json{{"type", 1}, {"string", in_folder("icon.png")}}, in_folder("icon.png")},
        {"not trimmed", json{{"type", 1}, {"string", in_folder("spaced.png ")}}, in_folder("spaced.png ")},
        {"trailing NULs dropped", json{{"type", 1}, {"strings", {in_folder("icon.png")}}}, in_folder("icon.png")},
        {"link followed", json{{"type", 1}, {"string", in_folder("link.png")}}, in_folder("link.png")},
        {"dangling link", json{{"type", 1}, {"string", in_folder("dangling.png")}}, std::nullopt},
        {"missing file", json{{"type", 1}, {"string", in_folder("none.png")}}, std::nullopt},
        {"empty text", json{{"type", 1}, {"string", ""}}, std::nullopt},
        {"inner NUL", json{{"type", 1}, {"string", in_folder("icon.png") + std::string(1, '\0') + "x"}}, std::nullopt},
        {"unexpanded reference", json{{"type", 2}, {"string", "%ICON_DIR%/icon.png"}}, std::nullopt},
        {"double word", json{{"type", 4}, {"dword", 1}}, std::nullopt},
        {"no value", std::nullopt, std::nullopt},
    };
    ScopedEnv env;
    // Points at the folder that holds icon.png, so expanding %ICON_DIR% would find the file. The
    // case expects nothing, which shows the text is used literally.
    env.set("ICON_DIR", folder.path().string());
    for (const Case& c : cases) {
        ScopedRegistryStore store(key_with_value(product_key, "IconPath", c.value));
        EXPECT_EQ(get_icon_path(), c.expected) << c.what;
    }
}

TEST_F(IconPathTest, NothingWithoutTheKey) {
    // The path names an existing file, so only the different key can be the reason for an empty
    // result.
    ScopedRegistryStore store(json{{"HKEY_LOCAL_MACHINE\\Software\\Other", {{"IconPath", {{"type", 1}, {"string", in_folder("icon.png")}}}}}});
    EXPECT_EQ(get_icon_path(), std::nullopt);
}

TEST_F(IconPathTest, RelativePathIsTakenFromTheCurrentFolder) {
    ScopedRegistryStore store(json{{product_key, {{"IconPath", {{"type", 1}, {"string", "icon.png"}}}}}});
    // The current folder belongs to the whole process. It is changed just for the call and put
    // back before the check, and the result must be the stored relative text, not an absolute
    // path.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder.path());
    const auto found = get_icon_path();
    std::filesystem::current_path(previous);
    EXPECT_EQ(found, "icon.png");
}

TEST(IconFormat, ChosenByExtensionInAnyCase) {
    // Only the last path component counts: "dir.png/" and "dir.png/." still mean dir.png, while
    // "dir.png/file" has no extension. A leading dot starts a name, so ".png" has none either.
    // Case is ignored but nothing is trimmed, so "a.png " does not match.
    const std::pair<const char*, std::optional<std::string_view>> cases[] = {
        {"/icons/app.png", "PNG"},          {"APP.PNG", "PNG"},          {"a.apng", "PNG"},
        {"a.jpg", "JPEG"},                  {"a.JPEG", "JPEG"},          {"a.JfIf", "JPEG"},
        {"a.gif", "GIF"},                   {"a.webp", "WebP"},          {"a.tif", "TIFF"},
        {"a.tiff", "TIFF"},                 {"a.bmp", "BMP"},            {"a.ico", "ICO"},
        {"a.tga", "TGA"},                   {"a.dds", "DDS"},            {"a.hdr", "Radiance HDR"},
        {"a.exr", "OpenEXR"},               {"a.pbm", "PNM family"},     {"a.pam", "PNM family"},
        {"a.ppm", "PNM family"},            {"a.pgm", "PNM family"},     {"a.pnm", "PNM family"},
        {"a.ff", "Farbfeld"},               {"a.avif", "AVIF"},          {"a.qoi", "QOI"},
        {"archive.tar.png", "PNG"},         {"dir.png/", "PNG"},         {"dir.png/.", "PNG"},
        {"noextension", std::nullopt},      {".png", std::nullopt},      {"dir.png/..", std::nullopt},
        {"a.", std::nullopt},               {"a.png.txt", std::nullopt}, {"a.pngx", std::nullopt},
        {"a.png ", std::nullopt},           {"a.svg", std::nullopt},     {"dir.png/file", std::nullopt},
        {"", std::nullopt},                 {"/", std::nullopt},         {"a.P\xc3\x91G", std::nullopt},
    };
    for (const auto& [path, format] : cases) EXPECT_EQ(icon_format_for_path(path), format) << path;
}

}  // namespace
}  // namespace tolvane
