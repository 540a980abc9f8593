/*
 * Feeds crafted bytes, query strings and real scratch files to the local picture reader and
 * compares one short string per attempt. Served pictures become their content type and refusals
 * their status number, so a table row can expect either. The ledger tests work differently: each
 * ledger remembers what it served, so the order of reads, releases and page starts decides the
 * results and rows cannot be reordered freely.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <vector>
#include <string>

#include "command_test_support.h"
#include "shell/local_image.h"

namespace tolvane::shell {
namespace {

using testing::ScratchDir;

// A literal's bytes, NUL bytes included.
template <std::size_t N>
std::string raw(const char (&text)[N]) {
    // The length is N - 1 to drop only the terminator the compiler adds. Building from the pointer
    // alone would stop at the first NUL and cut kPng down to its first 8 bytes.
    return std::string(text, N - 1);
}

// 16 bytes in all: the 8-byte signature, a 4-byte chunk length and the chunk name. The size checks
// below count on this.
const std::string kPng = raw("\x89PNG\r\n\x1a\n\0\0\0\rIHDR");
// Puts 0x28 at offset 14, after "BM" and 12 zero bytes, where a BMP file has the size of its
// second header. "BM" alone is not enough, as the "BMW notes" row below shows.
const std::string kBmp = raw("BM") + std::string(12, '\0') + raw("\x28\0\0\0") + std::string(8, '\0');

// The outcome as one line: the content type of a served picture, or the refusal's status.
std::string outcome(const LocalImageResult& result) {
    // A content type holds a slash and a status is all digits, so the two kinds of outcome cannot
    // be confused in one string.
    if (const auto* image = std::get_if<LocalImage>(&result)) return image->content_type;
    return std::to_string(std::get<LocalImageRefusal>(result).status);
}

std::string sniffed(const std::string& bytes) {
    return image_content_type(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()).value_or("none");
}

TEST(LocalImage, RecognisesPicturesByTheirContentOnly) {
    // An SVG may have a byte order mark, an XML declaration, comments and a doctype before its
    // root, but the root itself must be svg: an svg inside html does not count, nor does a longer
    // name such as svgfoo.
    const std::pair<std::string, std::string> cases[] = {
        {kPng, "image/png"},
        {raw("\xFF\xD8\xFF\xE0\0\x10JFIF"), "image/jpeg"},
        {raw("GIF89a\x01\0\x01\0"), "image/gif"},
        {raw("RIFF\x10\0\0\0WEBPVP8 "), "image/webp"},
        {kBmp, "image/bmp"},
        {raw("\0\0\1\0\1\0\x10\x10\0\0\1\0\x20\0") + std::string(8, '\0'), "image/x-icon"},
        {raw("\0\0\0\x1c" "ftypavif"), "image/avif"},
        {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "image/svg+xml"},
        {"\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- drawn -->\n<!DOCTYPE svg>\n<svg>", "image/svg+xml"},
        {"BMW notes: a text file", "none"},
        {"<html><svg></svg></html>", "none"},
        {"<svgfoo>", "none"},
        {"#!/bin/sh\necho hi\n", "none"},
        {"PNG", "none"},
        {"", "none"},
    };
    for (const auto& [bytes, type] : cases) EXPECT_EQ(sniffed(bytes), type) << bytes;
}

TEST(LocalImage, TakesThePathFromTheQuery) {
    // Percent escapes are decoded once: %2F gives a slash, %20 a space and %2B a plus sign.
    EXPECT_EQ(local_image_path_from_query("path=%2Fhome%2Fa%20b%2Fr%2Bd.png").value_or("none"), "/home/a b/r+d.png");
    EXPECT_EQ(local_image_path_from_query("v=1&path=/x/%E5%9B%BE.png").value_or("none"), "/x/图.png");
    EXPECT_EQ(local_image_path_from_query("file=/x.png").value_or("none"), "none");
    EXPECT_EQ(local_image_path_from_query("path=").value_or("none"), "none");
    // A decoded NUL has to be refused, since a C file call would end the path there and open "/x"
    // instead.
    EXPECT_EQ(local_image_path_from_query("path=/x%00.png").value_or("none"), "none");
}

TEST(LocalImage, ServesARegularPictureAndRefusesEverythingElse) {
    ScratchDir dir;
    dir.file("red.png", kPng);
    dir.file("odd name 图.bmp", kBmp);
    dir.file("notes.txt", "secret text");
    dir.file("fake.png", "secret text with a picture's name");
    dir.file("big.png", kPng + std::string(100, 'x'));
    ::mkdir((dir / "folder.png").c_str(), 0755);
    ::symlink((dir / "red.png").c_str(), (dir / "link.png").c_str());
    ::symlink("/dev/zero", (dir / "zero.png").c_str());

    // The status tells which check refused: 400 for a path that is not absolute, 404 for a missing
    // file, 403 for something other than a regular file, 415 for content that is no known picture.
    // Links are followed and their target is judged, so link.png is served while zero.png is
    // refused as a device.
    const std::pair<std::string, std::string> cases[] = {
        {dir / "red.png", "image/png"},
        {dir / "odd name 图.bmp", "image/bmp"},
        {dir / "link.png", "image/png"},
        {dir / "notes.txt", "415"},
        {dir / "fake.png", "415"},
        {dir / "folder.png", "403"},
        {dir / "zero.png", "403"},
        {"/dev/null", "403"},
        {dir / "missing.png", "404"},
        {"red.png", "400"},
        {"", "400"},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(outcome(read_local_image(path)), expected) << path;
    // big.png holds 16 + 100 = 116 bytes against a limit of 26, hence 413 although its content is
    // a PNG.
    EXPECT_EQ(outcome(read_local_image(dir / "big.png", kPng.size() + 10)), "413");
    EXPECT_EQ(std::get<LocalImage>(read_local_image(dir / "red.png")).bytes.size(), kPng.size());
}

TEST(LocalImage, RefusesAFifoWithoutWaitingForAWriter) {
    ScratchDir dir;
    const std::string fifo = dir / "pipe.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A plain open of a FIFO for reading blocks until a writer appears, so the read runs on its
    // own thread and the test can time it. The future is declared after dir and fifo, so its
    // destructor joins the thread before either of them goes away.
    auto read = std::async(std::launch::async, [&] { return outcome(read_local_image(fifo)); });
    if (read.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Release the reader so that the test can end, then fail.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        // A non-blocking open for writing fails when no reader has the FIFO open, so there may be
        // nothing to close. Closing the writer gives a waiting reader end of file, without which
        // the future's destructor would hang.
        if (writer >= 0) ::close(writer);
        FAIL() << "reading a FIFO waited for a writer";
    }
    EXPECT_EQ(read.get(), "403");
}

TEST(LocalImage, AnUnreadablePictureIsRefused) {
    ScratchDir dir;
    dir.open_to_everyone();
    const std::string path = dir.file("private.png", kPng);
    ::chmod(path.c_str(), 0600);
    // Mode bits do not stop root, so the read goes through without_privileges. The folder was
    // opened to everyone first so that the refusal comes from the file's own 0600 mode.
    EXPECT_EQ(testing::without_privileges([&] { return outcome(read_local_image(path)); }), "403");
}

TEST(LocalImageLedger, ServesEachFileUnderOneAddressPerPageLoad) {
    ScratchDir dir;
    const std::string path = dir.file("pic.png", kPng);
    // The folder must exist for "sub/../pic.png" to resolve; otherwise that row would end in 404
    // rather than 409.
    dir.dir("sub");
    std::filesystem::create_symlink(path, dir / "link.png");
    LocalImageLedger ledger;
    // Gives back the bytes right after each read, so the in-flight cap plays no part here and only
    // the address rule is tested.
    const auto served = [&](const std::string& asked) {
        std::uintmax_t taken = 0;
        const std::string result = outcome(ledger.read(asked, taken));
        ledger.release(taken);
        return result;
    };
    // The first address that serves the file owns it for the page. Repeating that exact text is
    // fine, while a different spelling or a link that leads to the same file gets 409.
    const std::pair<std::string, std::string> cases[] = {
        {path, "image/png"},
        {path, "image/png"},  // the same address again
        {"/proc/self/root" + path, "409"},
        {dir / "sub/../pic.png", "409"},
        {dir / "link.png", "409"},
        {dir / "absent.png", "404"},
        {"pic.png", "400"},
    };
    for (const auto& [asked, expected] : cases) EXPECT_EQ(served(asked), expected) << asked;
    // A new page load forgets which address was used, so now the link comes first and wins, and
    // the plain path is the one refused.
    ledger.start_page();
    EXPECT_EQ(served(dir / "link.png"), "image/png");
    EXPECT_EQ(served(path), "409");
}

TEST(LocalImageLedger, CapsTheBytesInFlightAndPerPage) {
    ScratchDir dir;
    // Padded to exactly 100 bytes, which makes the sums against the caps of 150 and 250 easy to
    // follow.
    const std::string picture = kPng + std::string(100 - kPng.size(), 'x');
    std::vector<std::string> paths;
    for (const char* name : {"a.png", "b.png", "c.png"}) paths.push_back(dir.file(name, picture));
    LocalImageLedger ledger({.in_flight = 150, .per_page = 250});
    std::uintmax_t a = 0, b = 0, c = 0;
    EXPECT_EQ(outcome(ledger.read(paths[0], a)), "image/png");
    // 100 bytes in flight plus 100 more pass the cap of 150. This refusal is temporary: the same
    // read succeeds once a is released.
    EXPECT_EQ(outcome(ledger.read(paths[1], b)), "503");  // a is still in flight
    ledger.release(a);
    EXPECT_EQ(outcome(ledger.read(paths[1], b)), "image/png");
    ledger.release(b);
    // Nothing is in flight now, but a and b have already used 200 of the page's 250 bytes, and
    // releasing them did not lower that count.
    EXPECT_EQ(outcome(ledger.read(paths[2], c)), "507");  // 300 bytes for the page
    EXPECT_EQ(outcome(ledger.read(paths[0], a)), "image/png");  // already the page's
    ledger.release(a);
    ledger.start_page();
    EXPECT_EQ(outcome(ledger.read(paths[2], c)), "image/png");
}

}  // namespace
}  // namespace tolvane::shell
