/*
 * Tests two commands that depend on the user's surroundings: save_theme, which writes a small JSON
 * file into the folder named by HOME, and get_system_locale, which asks the registry, then the
 * environment, then falls back to a default. save_theme answers with an empty optional on success
 * and an error text otherwise, so the tests check both the answer and what is on disk. HOME, the
 * locale variables and the current folder belong to the whole process, so they are set before the
 * call, and tests that move the current folder put it back.
 */
#include "commands/workbench.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "environment_fixture.h"

namespace tolvane::commands {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using tolvane::testing::international_key;
using tolvane::testing::key_with_value;
using tolvane::testing::ScopedEnv;
using tolvane::testing::ScopedRegistryStore;
using tolvane::testing::ScratchFolder;

// Drops events and never runs posted tasks, so what save_theme does must be complete when it
// returns.
class QuietApp : public shell::AppHandle {
public:
    void emit(const std::string&, const nlohmann::json&) override {}
    void post_to_main(std::function<void()>) override {}
};

// Reads the raw bytes. A file that can't be opened reads as empty text, which then fails the
// comparison with the expected JSON.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class SaveThemeTest : public ::testing::Test {
protected:
    fs::path theme_file() const { return home / ".tolvane-md-theme.json"; }

    QuietApp app;
    ScratchFolder home;
    ScopedEnv env;
};

TEST_F(SaveThemeTest, WritesCompactJsonWithStandardEscaping) {
    const std::pair<std::string, std::string> cases[] = {
        {"dark", R"({"theme":"dark"})"},
        {"light", R"({"theme":"light"})"},
        {"", R"({"theme":""})"},
        {"say \"hi\" \\ there", R"({"theme":"say \"hi\" \\ there"})"},
        {"line\nfeed\ttab\r", R"({"theme":"line\nfeed\ttab\r"})"},
        {std::string("\x01\x1f\x7f", 3), "{\"theme\":\"\\u0001\\u001f\x7f\"}"},
        {"\xe6\x9a\x97\xe8\x89\xb2/</script>", "{\"theme\":\"\xe6\x9a\x97\xe8\x89\xb2/</script>\"}"},
    };
    env.set("HOME", home.path().string());
    for (const auto& [theme, file_text] : cases) {
        EXPECT_EQ(save_theme(app, theme), std::nullopt) << theme;
        EXPECT_EQ(read_file(theme_file()), file_text) << theme;
    }
}

TEST_F(SaveThemeTest, HomeWithTrailingSeparator) {
    env.set("HOME", home.path().string() + "/");
    EXPECT_EQ(save_theme(app, "dark"), std::nullopt);
    EXPECT_EQ(read_file(theme_file()), R"({"theme":"dark"})");
}

TEST_F(SaveThemeTest, ReplacesAnOlderLongerFileWholeAndKeepsItsMode) {
    // Longer than the new content, so a write that did not shorten the file would leave a visible
    // tail.
    std::ofstream(theme_file()) << R"({"theme":"a much longer earlier value"})";
    fs::permissions(theme_file(), fs::perms(0600));
    env.set("HOME", home.path().string());
    EXPECT_EQ(save_theme(app, "dark"), std::nullopt);
    EXPECT_EQ(read_file(theme_file()), R"({"theme":"dark"})");
    EXPECT_EQ(fs::status(theme_file()).permissions() & fs::perms::all, fs::perms(0600));
    // One entry in the folder means that no temporary file is left beside the theme file.
    EXPECT_EQ(std::distance(fs::directory_iterator(home.path()), fs::directory_iterator()), 1);
}

TEST_F(SaveThemeTest, AbsentHomeWritesNothing) {
    env.set("HOME", std::nullopt);
    const auto previous = fs::current_path();
    // Moves into the empty scratch folder so that a mistaken write to a relative path would land
    // there and be noticed.
    fs::current_path(home.path());
    const auto answer = save_theme(app, "dark");
    fs::current_path(previous);
    EXPECT_EQ(answer, "无法获取用户主目录");
    EXPECT_TRUE(fs::is_empty(home.path()));
}

// A HOME that is set but empty is not an error, unlike an absent one: the file name is then
// relative to the current folder.
TEST_F(SaveThemeTest, EmptyHomeMeansTheCurrentFolder) {
    env.set("HOME", "");
    const auto previous = fs::current_path();
    fs::current_path(home.path());
    const auto answer = save_theme(app, "light");
    fs::current_path(previous);
    EXPECT_EQ(answer, std::nullopt);
    EXPECT_EQ(read_file(theme_file()), R"({"theme":"light"})");
}

TEST_F(SaveThemeTest, WriteFailuresGiveTheSystemText) {
    std::ofstream(home / "plain-file") << "x";
    const std::pair<fs::path, std::string> cases[] = {
        {home / "missing", "No such file or directory (os error 2)"},
        {home / "plain-file", "Not a directory (os error 20)"},
    };
    for (const auto& [folder, text] : cases) {
        env.set("HOME", folder.string());
        EXPECT_EQ(save_theme(app, "dark"), text) << folder;
    }
    // The failed save must not have created the folder on its own.
    EXPECT_FALSE(fs::exists(home / "missing"));

    fs::create_directory(home / "taken");
    // A directory occupies the file's own name, so the folder is usable but the file can't be put
    // in place.
    fs::create_directory(home / "taken" / ".tolvane-md-theme.json");
    env.set("HOME", (home / "taken").string());
    EXPECT_EQ(save_theme(app, "dark"), "Is a directory (os error 21)");
}

TEST(GetSystemLocale, RegistryThenEnvironmentThenDefault) {
    struct Case {
        const char* what;
        std::optional<json> locale_name;
        // An absent value leaves the variable unset, which differs from an empty string: an empty
        // LANG is taken as the answer, while an empty registry value is passed over.
        std::optional<std::string> lang, lc_all, lc_messages;
        std::string expected;
    };
    const json zh{{"type", 1}, {"string", "zh-CN"}};
    // The environment is tried in the order LANG, LC_ALL, LC_MESSAGES, and the first one that is
    // set and valid UTF-8 wins. In the last row an overlong form, a lone 0xFF and an encoded
    // surrogate all fail that test, which leaves en-US.
    const Case cases[] = {
        {"registry wins", zh, "fr_FR.UTF-8", "de_DE", "it_IT", "zh-CN"},
        {"registry with trailing NULs", json{{"type", 1}, {"hex", "6a0061000000"}}, "fr_FR", {}, {}, "ja"},
        {"empty registry value", json{{"type", 1}, {"string", ""}}, {}, "fr_FR.UTF-8", {}, "fr_FR.UTF-8"},
        {"registry NULs only", json{{"type", 1}, {"hex", "0000"}}, "de_DE", {}, {}, "de_DE"},
        {"registry number", json{{"type", 4}, {"dword", 1}}, "C.UTF-8", {}, {}, "C.UTF-8"},
        {"no value, LANG first", {}, "pt_BR", "fr_FR", "de_DE", "pt_BR"},
        {"LANG absent", {}, {}, "fr_FR", "de_DE", "fr_FR"},
        {"LANG empty", {}, "", "fr_FR", "de_DE", ""},
        {"LANG not text", {}, "x\xff", {}, "de_DE", "de_DE"},
        {"only LC_MESSAGES, empty", {}, {}, {}, "", ""},
        {"nothing", {}, {}, {}, {}, "en-US"},
        {"nothing valid", {}, "\xc0\x80", "\xff", "\xed\xa0\x80", "en-US"},
    };
    for (const Case& c : cases) {
        ScopedRegistryStore store(key_with_value(international_key, "LocaleName", c.locale_name));
        ScopedEnv env;
        // All three variables are set or cleared in each row, so the locale of the machine running
        // the tests can't leak in.
        env.set("LANG", c.lang);
        env.set("LC_ALL", c.lc_all);
        env.set("LC_MESSAGES", c.lc_messages);
        EXPECT_EQ(get_system_locale(), c.expected) << c.what;
    }
}

TEST(GetSystemLocale, NoStoreFallsToEnvironment) {
    ScopedEnv env;
    env.set("TOLVANE_REGISTRY", "/nonexistent/registry.json");
    // LANG is enough here because it is tried first, whatever the other two variables hold.
    env.set("LANG", "ko_KR.UTF-8");
    EXPECT_EQ(get_system_locale(), "ko_KR.UTF-8");
}

}  // namespace
}  // namespace tolvane::commands
