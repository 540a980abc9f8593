/*
 * Pins down path handling that works on the text alone, without touching the disk. Parent, file
 * name and extension return nothing when there is no such part, which differs from an empty part,
 * so each table tells the two apart. The last test covers turning path bytes into valid UTF-8 for
 * display.
 */
#include "commands/paths.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace paths = tolvane::paths;

namespace {

using Maybe = std::optional<std::string>;

// Copies the view into an owning string so that both sides of a comparison have one type, while
// absent and empty stay distinct.
Maybe text(std::optional<std::string_view> view) {
    return view ? Maybe(std::string(*view)) : std::nullopt;
}

TEST(PathRules, Parent) {
    const struct {
        std::string path;
        Maybe parent;
    } cases[] = {
        {"/docs/a.md", "/docs"},
        {"/docs/", "/"},  // std::filesystem answers "/docs"
        {"/", std::nullopt},
        {"//", std::nullopt},
        {"", std::nullopt},
        {"a.md", ""},
        {"a.md/", ""},
        {"/docs/../a.md", "/docs/.."},
        {"/a/./b", "/a"},  // std::filesystem answers "/a/."
        {"/a/b/..", "/a/b"},
        {"a//b//", "a"},
        {"a/.", ""},
        {"a/./.", ""},
        {"./a", "."},
        {".", ""},
        {"./", ""},
        {"..", ""},
        {"../a", ".."},
        {"//a", "/"},
        {"/a", "/"},
        {"a/b/c.md", "a/b"},
    };
    for (const auto& c : cases) EXPECT_EQ(text(paths::parent(c.path)), c.parent) << '"' << c.path << '"';
}

TEST(PathRules, FileName) {
    const struct {
        std::string path;
        Maybe name;
    } cases[] = {
        {"/docs/a.md", "a.md"}, {"/docs/", "docs"}, {"/", std::nullopt},  {"", std::nullopt},
        {".", std::nullopt},    {"..", std::nullopt}, {"a/..", std::nullopt}, {"a/.", "a"},
        {"a/./", "a"},          {"./a", "a"},        {"a//", "a"},          {"/a/./b", "b"},
    };
    for (const auto& c : cases) EXPECT_EQ(text(paths::file_name(c.path)), c.name) << '"' << c.path << '"';
}

TEST(PathRules, Extension) {
    const struct {
        std::string name;
        Maybe ext;
    } cases[] = {
        {"Report.TXT", "TXT"}, {"archive.tar.gz", "gz"}, {"README", std::nullopt},
        {"name.", ""},         {".bashrc", std::nullopt}, {"..a", "a"},
        {"..", std::nullopt},  {"a.b.", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(text(paths::extension(c.name)), c.ext) << '"' << c.name << '"';
}

TEST(PathRules, Join) {
    const struct {
        std::string base, part, joined;
    } cases[] = {
        {"/docs", "a.md", "/docs/a.md"}, {"/docs/", "a.md", "/docs/a.md"}, {"/docs//", "a.md", "/docs//a.md"},
        {"", "a.md", "a.md"},            {"/docs", "/etc", "/etc"},       {"/docs", "", "/docs/"},
        {"", "", ""},                    {"/", "a", "/a"},                {"a/./b", "c", "a/./b/c"},
    };
    for (const auto& c : cases) EXPECT_EQ(paths::join(c.base, c.part), c.joined) << c.base << " + " << c.part;
}

TEST(PathRules, InvalidUtf8BecomesReplacementCharacters) {
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        std::string bytes, text;
    } cases[] = {
        {"plain.md", "plain.md"},
        {"中文.md", "中文.md"},
        {"bad\xFF.md", "bad" + fffd + ".md"},
        {"\xC3", fffd},                                // cut short at the end
        {"\xE4\xB8", fffd},                            // one maximal subpart, one replacement
        {"\xE4\xB8x", fffd + "x"},
        {"\xC0\xAF", fffd + fffd},                     // overlong form
        {"\xED\xA0\x80", fffd + fffd + fffd},          // a surrogate encoded in UTF-8
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // beyond U+10FFFF
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(paths::to_text(c.bytes), c.text);
}

}  // namespace
