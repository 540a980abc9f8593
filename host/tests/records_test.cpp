/*
 * Pins the codes and messages that the AppError constructors produce, and the exact JSON text of
 * AppError and FileEntry. Records pass through ordered_json, which keeps fields in insertion
 * order, and then compact_json, so a reordered field, an added space or a changed escape fails a
 * comparison. The cases are literals local to their test and share no state.
 */
#include "commands/records.h"

#include <gtest/gtest.h>

#include <cerrno>

using tolvane::AppError;
using tolvane::compact_json;
using tolvane::FileEntry;
using nlohmann::ordered_json;

namespace {

TEST(AppErrorRecord, Constructors) {
    // An empty path still yields the whole prefix, while invalid_input passes its text through
    // with nothing added. System errors end in their number, such as 2 for ENOENT, but the NUL
    // error has a text of its own and no number.
    const struct {
        AppError error;
        std::string code, message;
    } cases[] = {
        {AppError::not_found(""), "NOT_FOUND", "路径不存在: "},
        {AppError::not_found("/a b/c.md"), "NOT_FOUND", "路径不存在: /a b/c.md"},
        {AppError::already_exists("x"), "ALREADY_EXISTS", "文件或目录已存在: x"},
        {AppError::invalid_input(""), "INVALID_INPUT", ""},
        {AppError::from_io_error({ENOENT, std::system_category()}), "IO_ERROR",
         "No such file or directory (os error 2)"},
        {AppError::from_io_error(std::make_error_code(std::errc::permission_denied)), "IO_ERROR",
         "Permission denied (os error 13)"},
        {AppError::from_io_error(tolvane::nul_in_path_error()), "IO_ERROR", "path contains a NUL character"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.code, c.code);
        EXPECT_EQ(c.error.message, c.message);
    }
}

TEST(AppErrorRecord, JsonHasCodeThenMessage) {
    EXPECT_EQ(compact_json(ordered_json(AppError::not_found("C:\\docs\\\"x\""))),
              R"({"code":"NOT_FOUND","message":"路径不存在: C:\\docs\\\"x\""})");
}

TEST(FileEntryRecord, JsonFieldsInOrderAndCompact) {
    // 5368709120 is 5 * 2^30, so a size cut to 32 bits would show up as a different number.
    const FileEntry entry{"a.md", "/docs/a.md", false, "md", 5368709120ULL, 0};
    EXPECT_EQ(compact_json(ordered_json(entry)),
              R"({"name":"a.md","path":"/docs/a.md","is_dir":false,"ext":"md","size":5368709120,"modified":0})");
    // UINT64_MAX does not fit a signed 64-bit integer or a double exactly, so both numbers must
    // stay unsigned up to the output.
    const FileEntry largest{"d", "d", true, "", UINT64_MAX, UINT64_MAX};
    EXPECT_EQ(compact_json(ordered_json(largest)),
              R"({"name":"d","path":"d","is_dir":true,"ext":"","size":18446744073709551615,)"
              R"("modified":18446744073709551615})");
}

TEST(FileEntryRecord, StringEscaping) {
    // The NUL case passes its length, 6, because a string built from the bare literal would end
    // after "nul". Control characters below 0x20 become escapes, 0x7F and "/" stay as they are,
    // and the invalid byte 0xFF turns into U+FFFD (EF BF BD).
    const struct {
        std::string name, json;
    } cases[] = {
        {"say \"hi\".md", R"("say \"hi\".md")"},
        {"back\\slash", R"("back\\slash")"},
        {"line\nfeed\ttab\r", R"("line\nfeed\ttab\r")"},
        {std::string("nul\0\x01\x1F", 6), R"("nul\u0000\u0001\u001f")"},
        {"\x7F", "\"\x7F\""},
        {"中文 文档.md", "\"中文 文档.md\""},
        {"</script>", "\"</script>\""},
        {"bad\xFF", "\"bad\xEF\xBF\xBD\""},  // never an exception
    };
    for (const auto& c : cases) {
        const FileEntry entry{c.name, "p", false, "", 0, 0};
        EXPECT_EQ(compact_json(ordered_json(entry)), R"({"name":)" + c.json +
                                                         R"(,"path":"p","is_dir":false,"ext":"","size":0,"modified":0})");
    }
}

TEST(FileEntryRecord, ListingIsAnArray) {
    // An empty listing must still be an array, not null.
    EXPECT_EQ(compact_json(ordered_json(std::vector<FileEntry>{})), "[]");
    const std::vector<FileEntry> two{{"a", "/a", true, "", 0, 1}, {"b.txt", "/b.txt", false, "txt", 3, 2}};
    EXPECT_EQ(compact_json(ordered_json(two)),
              R"([{"name":"a","path":"/a","is_dir":true,"ext":"","size":0,"modified":1},)"
              R"({"name":"b.txt","path":"/b.txt","is_dir":false,"ext":"txt","size":3,"modified":2}])");
}

}  // namespace
