/*
 * Tests the layer between the program and Linux: environment variables, memory and graphics
 * detection, text conversion, and a JSON file that answers like the Windows registry. Environment
 * and store tests set their variables or file first, through scoped helpers, because the calls
 * look them up by themselves. Registry tests then open a key, query it through the handle and
 * close it. A store that is missing or malformed in any place acts as an empty one, so callers see
 * a key that is not found rather than a parse error.
 */
#include "platform/os_error.h"
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "environment_fixture.h"
#include "platform/environment.h"
#include "platform/registry_store.h"
#include "platform/text.h"

namespace tolvane::platform {
namespace {

using tolvane::testing::product_key;
using tolvane::testing::ScopedEnv;
using tolvane::testing::ScopedRegistryStore;
using Bytes = std::vector<std::uint8_t>;
using json = nlohmann::json;

TEST(Environment, AbsentEmptyAndRawBytesStayApart) {
    ScopedEnv env;
    env.set("TOLVANE_TEST_VAR", std::nullopt);
    // Unset and empty are different answers: nullopt here, an empty string after the next set.
    EXPECT_EQ(env_var("TOLVANE_TEST_VAR"), std::nullopt);
    env.set("TOLVANE_TEST_VAR", "");
    EXPECT_EQ(env_var("TOLVANE_TEST_VAR"), "");
    EXPECT_EQ(env_text("TOLVANE_TEST_VAR"), "");
    env.set("TOLVANE_TEST_VAR", "caf\xc3\xa9\xff");
    EXPECT_EQ(env_var("TOLVANE_TEST_VAR"), "caf\xc3\xa9\xff");
    // The raw call returns the bytes as they are, while the text call gives nothing when they are
    // not UTF-8. A nullopt from env_text can therefore also mean a variable that is set.
    EXPECT_EQ(env_text("TOLVANE_TEST_VAR"), std::nullopt);
}

TEST(Environment, UserAndProfileComeFromTheirVariables) {
    ScopedEnv env;
    env.set("USER", "alice");
    env.set("HOME", "/home/al\xff");
    EXPECT_EQ(user_name(), "alice");
    // The folder keeps its invalid byte because Linux paths are plain bytes and replacing one
    // would name another folder. The user name is text, so a bad byte makes it absent.
    EXPECT_EQ(profile_folder(), "/home/al\xff");
    env.set("USER", "bad\xff");
    EXPECT_EQ(user_name(), std::nullopt);
    env.set("USER", std::nullopt);
    env.set("HOME", std::nullopt);
    EXPECT_EQ(user_name(), std::nullopt);
    EXPECT_EQ(profile_folder(), std::nullopt);
}

TEST(Environment, PhysicalMemoryIsTheTotalTheKernelReports) {
    std::ifstream meminfo("/proc/meminfo");
    std::string label;
    std::uint64_t kilobytes = 0;
    while (meminfo >> label && label != "MemTotal:") meminfo.ignore(1 << 10, '\n');
    // The loop above stops right after the label, so the next field is the amount in kilobytes. If
    // the label was never found, the stream has already failed and the test ends here.
    ASSERT_TRUE(meminfo >> kilobytes);
    const std::optional<std::uint64_t> bytes = physical_memory_bytes();
    ASSERT_TRUE(bytes.has_value());
    // the kernel keeps a little of the memory for itself, never more than a tenth of it
    EXPECT_GE(*bytes, kilobytes * 1024);
    // If the kernel keeps at most a tenth, the reported total is at least nine tenths of the real
    // one, so the real one is at most ten ninths of the report. For 9,000,000 kB that is a range
    // from 9,216,000,000 up to 10,240,000,000 bytes.
    EXPECT_LT(*bytes, kilobytes * 1024 / 9 * 10);
}

TEST(Environment, AGpuIsARenderNodeAmongTheGraphicsDevices) {
    // An array rather than a pointer to a literal, because mkdtemp writes the chosen name over the
    // X characters.
    char pattern[] = "/tmp/tolvane-dri-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path devices(pattern);
    EXPECT_FALSE(has_gpu_render_node(devices.string())) << "empty folder";
    // The temporary stream closes at the end of the statement, so the file exists before the next
    // check.
    std::ofstream(devices / "card0").put('\n');
    EXPECT_FALSE(has_gpu_render_node(devices.string())) << "a display card only";
    std::ofstream(devices / "renderD128").put('\n');
    // An ordinary file with this name is enough: the entry's name decides, not whether it is a
    // real device.
    EXPECT_TRUE(has_gpu_render_node(devices.string()));
    std::filesystem::remove_all(devices);
    EXPECT_FALSE(has_gpu_render_node(devices.string())) << "no such folder";
}

TEST(Environment, CpuPaintingIsChosenByAnyValueButZero) {
    // An empty value still counts as chosen; among these cases only an unset variable and "0"
    // leave CPU painting off.
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {std::nullopt, false}, {std::string("0"), false}, {std::string("1"), true}, {std::string(""), true}};
    for (const auto& [value, chosen] : cases) EXPECT_EQ(cpu_painting_chosen(value), chosen) << value.value_or("(not set)");
}

TEST(Text, Utf8Validity) {
    // The limits are tested from both sides: F4 8F BF BF is the last code point, U+10FFFF, and F4
    // 90 80 80 would be the next one.
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain", true},
        {"\xe4\xb8\xad\xe6\x96\x87", true},
        {"\xf0\x9f\x98\x80", true},
        {"\xf4\x8f\xbf\xbf", true},
        {"\xc0\x80", false},          // overlong NUL
        {"\xe0\x9f\xbf", false},      // overlong three-byte form
        {"\xed\xa0\x80", false},      // surrogate
        {"\xf4\x90\x80\x80", false},  // past U+10FFFF
        {"\xe4\xb8", false},          // cut short
        {"\x80", false},
        {"a\xff", false},
        // Long ASCII runs around the faults: within a word, after whole words, in the last bytes.
        {"abcdefghijklmnop\xe4\xb8\xadqrstuvwxyz", true},
        {"abc\xffdefghijklmnop", false},
        {"abcdefghijklmnop\xe4\xb8", false},
        {"abcdefghijklmnopq\x80", false},
        {"abcdefgh\xe4\xb8\xadabcdefgh\xed\xa0\x80abcdefgh", false},
    };
    // PrintToString escapes the bytes, so a failing case can be read even when it is not valid
    // text.
    for (const auto& [bytes, valid] : cases) EXPECT_EQ(is_valid_utf8(bytes), valid) << ::testing::PrintToString(bytes);
}

TEST(Text, Utf8InPiecesSplitAnywhereIsCheckedAsTheWhole) {
    // The texts mix complete characters with ones that are cut short, wrongly continued or
    // forbidden, so a split can fall inside every kind of sequence.
    const std::string texts[] = {
        "a\xe4\xb8\xad\xf0\x9f\x98\x80\xc3\xa9z", "\xe4\xb8\xad\xe6\x96\x87", "ab\xe4\xb8",  "ab\xe4\xb8z",
        "\xed\xa0\x80", "\xf0\x9f\x98", "\xf0\x9f\x98\x80\x80", "\xc3", "\xc3\xc3\xa9", "x\xff\xe4\xb8\xad", "",
    };
    for (const std::string& text : texts) {
        for (std::size_t first = 0; first <= text.size(); ++first) {
            // Starting at first allows empty pieces, which must not disturb a sequence left open
            // by the piece before. A text of n bytes gives (n + 1)(n + 2) / 2 pairs of cuts: 78
            // for the first one, with its 11 bytes.
            for (std::size_t second = first; second <= text.size(); ++second) {
                Utf8Check check;
                check.add(std::string_view(text).substr(0, first));
                check.add(std::string_view(text).substr(first, second - first));
                check.add(std::string_view(text).substr(second));
                // The checker has to carry an unfinished sequence from one add to the next, and
                // valid() must be false when one is still open at the end, as with a lone C3.
                EXPECT_EQ(check.valid(), is_valid_utf8(text)) << ::testing::PrintToString(text) << " cut at " << first << ", " << second;
            }
        }
    }
}

TEST(Text, Utf8ToUtf16) {
    // The last character lies beyond U+FFFF and so takes two UTF-16 units, D83D and DE00.
    EXPECT_EQ(utf8_to_utf16("a\xe4\xb8\xad\xf0\x9f\x98\x80"), u"a\u4e2d\U0001F600");
    // Each bad byte gets its own replacement here, so the cut-short E4 B8 gives two, where
    // paths::to_text gives one.
    EXPECT_EQ(utf8_to_utf16("a\xffz\xe4\xb8"), u"a\uFFFDz\uFFFD\uFFFD");
    EXPECT_EQ(utf8_to_utf16(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
}

TEST(RegistryStorePath, EnvironmentOverridesTheDefault) {
    ScopedEnv env;
    env.set("TOLVANE_REGISTRY", std::nullopt);
    EXPECT_EQ(registry_store_path(), "/etc/tolvane/registry.json");
    // An empty variable counts as unset, so the default path is used rather than an empty one.
    env.set("TOLVANE_REGISTRY", "");
    EXPECT_EQ(registry_store_path(), "/etc/tolvane/registry.json");
    env.set("TOLVANE_REGISTRY", "/tmp/other.json");
    EXPECT_EQ(registry_store_path(), "/tmp/other.json");
}

// Opens the product key, or fails the test.
RegistryKey open_product_key() {
    RegistryKey key = 0;
    // EXPECT is used because ASSERT returns without a value and does not compile in a function
    // that returns one. After a failure the key stays 0. The caller must close the key it gets.
    EXPECT_EQ(registry_open_key(hkey_local_machine, u"Software\\Tolvane\\Scrivla", 0, key_read, &key), error_success);
    return key;
}

TEST(RegistryStore, ValueFormsGiveTheBytesWindowsStores) {
    struct Case {
        json value;
        std::uint32_t type;
        Bytes bytes;
    };
    // Strings are stored as UTF-16, low byte first, with a final NUL: "ab" takes 6 bytes. A string
    // list ends each item with a NUL and then adds one for the list, so "a" and "b" take 10 bytes
    // and an empty list takes 2. Numbers are also low byte first. Hex digits may be in either
    // case, and raw bytes may carry a type the code does not know, such as 99.
    const Case cases[] = {
        {{{"type", 1}, {"string", "ab"}}, 1, {'a', 0, 'b', 0, 0, 0}},
        {{{"type", 1}, {"string", ""}}, 1, {0, 0}},
        {{{"type", 2}, {"string", "\xe4\xb8\xad"}}, 2, {0x2d, 0x4e, 0, 0}},
        {{{"type", 1}, {"string", "\xf0\x9f\x98\x80"}}, 1, {0x3d, 0xd8, 0x00, 0xde, 0, 0}},
        {{{"type", 7}, {"strings", {"a", "b"}}}, 7, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
        {{{"type", 7}, {"strings", json::array()}}, 7, {0, 0}},
        {{{"type", 4}, {"dword", 0x01020304}}, 4, {4, 3, 2, 1}},
        {{{"type", 11}, {"qword", 0x0102030405060708ULL}}, 11, {8, 7, 6, 5, 4, 3, 2, 1}},
        {{{"type", 3}, {"hex", "00fFa1"}}, 3, {0x00, 0xff, 0xa1}},
        {{{"type", 99}, {"hex", ""}}, 99, {}},
    };
    for (const Case& c : cases) {
        ScopedRegistryStore store(json{{product_key, {{"V", c.value}}}});
        const RegistryKey key = open_product_key();
        std::uint32_t type = 0;
        // Larger than any value in the table and filled with 0xEE, so bytes that the call failed
        // to write would show up in the comparison.
        Bytes data(64, 0xEE);
        // Goes in as the room in the buffer and comes back as the bytes used, which is what the
        // resize below relies on.
        auto size = static_cast<std::uint32_t>(data.size());
        ASSERT_EQ(registry_query_value(key, u"V", nullptr, &type, data.data(), &size), error_success) << c.value;
        data.resize(size);
        EXPECT_EQ(type, c.type) << c.value;
        EXPECT_EQ(data, c.bytes) << c.value;
        EXPECT_EQ(registry_close_key(key), error_success);
    }
}

TEST(RegistryStore, QueryAnswersLikeTheWindowsCall) {
    // The entry with the empty name is the key's unnamed value, read below by passing a null name.
    ScopedRegistryStore store(json{{product_key, {{"Name", {{"type", 1}, {"string", "abc"}}}, {"", {{"type", 4}, {"dword", 1}}}}}});
    const RegistryKey key = open_product_key();
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    std::uint8_t buffer[16] = {};

    // Size alone.
    EXPECT_EQ(registry_query_value(key, u"Name", nullptr, &type, nullptr, &size), error_success);
    // Three characters and a NUL at two bytes each. A null buffer makes this a question about
    // size, so it succeeds although size was 0.
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(type, 1u);
    // Short buffer: more data, with the size needed.
    size = 7;
    // Cleared so that the check after the call proves the type is written even when the buffer is
    // too short.
    type = 0;
    EXPECT_EQ(registry_query_value(key, u"Name", nullptr, &type, buffer, &size), error_more_data);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(type, 1u);
    // Exactly enough.
    EXPECT_EQ(registry_query_value(key, u"NAME", nullptr, &type, buffer, &size), error_success);
    // The short call left size at 8, so that is the exact room this call was given. It asked for
    // NAME and still found Name, since value names ignore case.
    EXPECT_EQ(Bytes(buffer, buffer + size), (Bytes{'a', 0, 'b', 0, 'c', 0, 0, 0}));
    // The unnamed value.
    size = sizeof buffer;
    EXPECT_EQ(registry_query_value(key, nullptr, nullptr, &type, buffer, &size), error_success);
    EXPECT_EQ(type, 4u);
    EXPECT_EQ(size, 4u);
    // Errors.
    std::uint32_t reserved = 0;
    // A missing name is an answer about the data; the next two are wrong calls: the reserved
    // pointer must be null, and a buffer needs a size to go with it.
    EXPECT_EQ(registry_query_value(key, u"Missing", nullptr, &type, buffer, &size), error_file_not_found);
    EXPECT_EQ(registry_query_value(key, u"Name", &reserved, &type, buffer, &size), error_invalid_parameter);
    EXPECT_EQ(registry_query_value(key, u"Name", nullptr, &type, buffer, nullptr), error_invalid_parameter);

    EXPECT_EQ(registry_close_key(key), error_success);
    // Closing ends the handle's life at once, so both a query and a second close report an invalid
    // handle.
    EXPECT_EQ(registry_query_value(key, u"Name", nullptr, &type, buffer, &size), error_invalid_handle);
    EXPECT_EQ(registry_close_key(key), error_invalid_handle);
}

TEST(RegistryStore, OpeningKeys) {
    ScopedRegistryStore store(json{{product_key, {{"V", {{"type", 4}, {"dword", 7}}}}}});
    const RegistryKey roots[] = {hkey_local_machine, hkey_current_user};
    struct Case {
        RegistryKey root;
        const char16_t* sub_key;
        std::uint32_t access;
        RegistryStatus status;
    };
    // Key names ignore case. Each parent of a stored key exists without being written in the file,
    // but only whole parts match, so "Tolv" finds nothing. A null sub-key opens the root itself.
    // The store can only be read, so asking for full access is denied even for a key that exists.
    const Case cases[] = {
        {roots[0], u"Software\\Tolvane\\Scrivla", key_read, error_success},
        {roots[0], u"SOFTWARE\\tolvane\\SCRIVLA", key_read, error_success},
        {roots[0], u"Software\\Tolvane", key_read, error_success},  // a parent of a stored key
        {roots[0], u"Software\\Tolv", key_read, error_file_not_found},
        {roots[0], u"Software\\Tolvane\\Scrivla\\Deeper", key_read, error_file_not_found},
        {roots[1], u"Software\\Tolvane\\Scrivla", key_read, error_file_not_found},
        {roots[0], nullptr, key_read, error_success},
        {roots[0], u"Software\\Tolvane\\Scrivla", 0xF003F /* all access */, error_access_denied},
        {0x1234, u"Software", key_read, error_invalid_handle},
    };
    // Counts by index because a sub-key may be null and could not be printed as the case's name.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        RegistryKey key = 0;
        EXPECT_EQ(registry_open_key(c.root, c.sub_key, 0, c.access, &key), c.status) << "case " << i;
        // Only a successful open gives a handle that must be closed.
        if (c.status == error_success) {
            EXPECT_EQ(registry_close_key(key), error_success);
        }
    }
}

TEST(RegistryStore, SubKeyOfAnOpenKey) {
    ScopedRegistryStore store(json{{product_key, {{"V", {{"type", 4}, {"dword", 7}}}}}});
    RegistryKey software = 0;
    RegistryKey product = 0;
    ASSERT_EQ(registry_open_key(hkey_local_machine, u"Software", 0, key_read, &software), error_success);
    // The path is relative to the key opened before, so the two steps reach the same place as the
    // full path from the root.
    ASSERT_EQ(registry_open_key(software, u"Tolvane\\Scrivla", 0, key_read, &product), error_success);
    std::uint32_t size = 0;
    // Both the type and the data pointers may be null when only the size is wanted.
    EXPECT_EQ(registry_query_value(product, u"V", nullptr, nullptr, nullptr, &size), error_success);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(registry_close_key(product), error_success);
    EXPECT_EQ(registry_close_key(software), error_success);
    // A predefined root is never opened, yet closing it succeeds and is harmless.
    EXPECT_EQ(registry_close_key(hkey_local_machine), error_success);
}

TEST(RegistryStore, MissingOrMalformedStoreHoldsNoKeys) {
    // Where a row has the product key but a bad value, the key is still not found, so one bad
    // value discards everything. The rows include a value with two forms at once, an odd number of
    // hex digits, and 4294967296, one more than 32 bits can hold.
    const std::string stores[] = {
        "",
        "not json",
        "[]",
        R"({"HKEY_LOCAL_MACHINE\\Software\\Tolvane\\Scrivla": []})",
        R"({"HKEY_LOCAL_MACHINE\\Software\\Tolvane\\Scrivla": {"V": {"string": "no type"}}})",
        R"({"HKEY_LOCAL_MACHINE\\Software\\Tolvane\\Scrivla": {"V": {"type": -1, "string": "x"}}})",
        R"({"HKEY_LOCAL_MACHINE\\Software\\Tolvane\\Scrivla": {"V": {"type": 1, "string": "x", "hex": "00"}}})",
        R"({"HKEY_LOCAL_MACHINE\\Software\\Tolvane\\Scrivla": {"V": {"type": 3, "hex": "abc"}}})",
        R"({"HKEY_LOCAL_MACHINE\\Software\\Tolvane\\Scrivla": {"V": {"type": 3, "hex": "zz"}}})",
        R"({"HKEY_LOCAL_MACHINE\\Software\\Tolvane\\Scrivla": {"V": {"type": 4, "dword": 4294967296}}})",
        R"({"HKEY_LOCAL_MACHINE\\Software\\Tolvane\\Scrivla": {"V": {"type": 7, "strings": ["a", 1]}}})",
        // One bad key spoils the whole file.
        R"({"HKEY_LOCAL_MACHINE\\Software\\Tolvane\\Scrivla": {}, "HKEY_USERS\\X": {"V": {"type": 1}}})",
    };
    for (const std::string& text : stores) {
        ScopedRegistryStore store(text);
        RegistryKey key = 0;
        EXPECT_EQ(registry_open_key(hkey_local_machine, u"Software\\Tolvane\\Scrivla", 0, key_read, &key),
                  error_file_not_found)
            << text;
    }
    ScopedEnv env;
    // A path to no file must look the same as a malformed file: the open fails with not found, not
    // with an error of its own.
    env.set("TOLVANE_REGISTRY", "/nonexistent/registry.json");
    RegistryKey key = 0;
    EXPECT_EQ(registry_open_key(hkey_local_machine, u"Software\\Tolvane\\Scrivla", 0, key_read, &key),
              error_file_not_found);
}

}  // namespace
}  // namespace tolvane::platform

namespace tolvane::platform {
namespace {

TEST(SystemTexts, ReachThePageAsUtf8WhateverTheLocaleCharacterSet) {
    const struct {
        std::string text;
        const char* codeset;
        std::string utf8;
    } cases[] = {
        {"Datei ist zu gro\xdf", "ISO-8859-1", "Datei ist zu groß"},
        {"Zugriff verweigert", "ISO-8859-1", "Zugriff verweigert"},
        {"\xa4", "ISO-8859-15", "€"},
        {"caf\xc3\xa9", "UTF-8", "café"},
        {"caf\xc3\xa9", "ISO-8859-1", "café"},  // already UTF-8: left alone
        {"a\x80z", "ANSI_X3.4-1968", "a\xEF\xBF\xBDz"},
    };
    // Valid UTF-8 is recognised before the character set is considered; converting the fourth row
    // from ISO-8859-1 would turn its last letter into two wrong ones. Otherwise the set decides:
    // A4 is the euro sign only in ISO-8859-15. A byte the set does not have, such as 80 in plain
    // ASCII, becomes U+FFFD and the text around it is kept.
    for (const auto& c : cases) EXPECT_EQ(locale_text_to_utf8(c.text, c.codeset), c.utf8) << c.codeset;
}

}  // namespace
}  // namespace tolvane::platform
