/*
 * Exercises the two ways bytes pass through descriptors: a body that reads everything from a
 * descriptor it is given, and a reply whose text is put into a memory file. The body takes over
 * its descriptor and closes it when released, so the tests hand descriptors over and do not close
 * them. Text goes into the memory file as clean UTF-8, with a flag beside it that tells whether
 * the bytes were valid.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "shell/descriptor_body.h"
#include "memory_file_support.h"

namespace tolvane::shell {
namespace {

// Returns the descriptor with its offset after the last byte, so a reader that starts at the
// current offset would get nothing. The caller owns it until it is given to a body.
int memory_file(const std::string& bytes) {
    const int fd = ::memfd_create("body", MFD_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    return fd;
}

// The string alternative is the error message; the prefix keeps it apart from file content in
// comparisons.
std::string text_of(std::variant<RawBytes, std::string> read) {
    if (auto* failed = std::get_if<std::string>(&read)) return "error: " + *failed;
    const RawBytes& bytes = std::get<RawBytes>(read);
    return std::string(bytes.begin(), bytes.end());
}

TEST(DescriptorBodyTest, ReadsTheWholeFileFromItsStartWhereverItsOffsetIs) {
    // Covers an empty file, a NUL inside the text, kept by the explicit length of 5, and a size
    // that a single small read would not cover.
    for (const std::string& bytes : {std::string(""), std::string("h\xC3\xA9\0x", 5), std::string(300000, 'a')}) {
        const int fd = memory_file(bytes);  // the offset is at the end after writing
        EXPECT_EQ(text_of(descriptor_body(fd)->read()), bytes) << bytes.size();
    }
}

TEST(DescriptorBodyTest, RefusesWhatIsNotARegularFileWithoutWaiting) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // Nothing is ever written: a read of the pipe would never return.
    EXPECT_EQ(text_of(descriptor_body(ends[0])->read()), "error: failed to read the call's body: it is not a regular file");
    ::close(ends[1]);
    // This device never reaches end of file, so reading until the end would not stop; the kind of
    // file has to be checked before the first read.
    const int device = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(device, 0);
    EXPECT_EQ(text_of(descriptor_body(device)->read()), "error: failed to read the call's body: it is not a regular file");
}

TEST(DescriptorBodyTest, ClosesItsFileWhenReleased) {
    const int fd = memory_file("x");
    descriptor_body(fd).reset();
    // fcntl fails on a closed descriptor number. The check holds because nothing opens another
    // file in between, which could reuse the number.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

}  // namespace
}  // namespace tolvane::shell

namespace tolvane::shell {
namespace {

TEST(TextInMemoryFileTest, HoldsTheTextThePageReadsWithTheHostsWordBeside) {
    struct Case {
        std::string bytes;
        std::string text;
        bool valid;
    };
    // A leading byte order mark is dropped and the text still counts as valid. The byte FF becomes
    // U+FFFD, three bytes in UTF-8, and clears the flag. An empty text still gives a file rather
    // than no file.
    for (const Case& c : {Case{"\xEF\xBB\xBFh\xC3\xA9\n", "h\xC3\xA9\n", true}, Case{"h\xFF" "i", "h\xEF\xBF\xBDi", false},
                          Case{std::string("a\0b", 3), std::string("a\0b", 3), true}, Case{"", "", true}}) {
        const FacilityReply reply = text_in_memory_file(text_bytes(RawBytes(c.bytes.begin(), c.bytes.end())));
        ASSERT_EQ(reply.kind, FacilityReply::Kind::File) << c.bytes;
        EXPECT_EQ(file_text(*reply.file), c.text);
        EXPECT_EQ(reply.meta, nlohmann::json({{"valid", c.valid}}));
    }
}

TEST(TextInMemoryFileTest, LeavesRepliesWithoutBytesAsTheyAre) {
    // A null value and an error carry no bytes, so both must come back with kind and text
    // unchanged and without a file.
    for (const FacilityReply& reply : {FacilityReply::value(nullptr), FacilityReply::error("failed")}) {
        const FacilityReply kept = text_in_memory_file(reply);
        EXPECT_EQ(kept.kind, reply.kind);
        EXPECT_EQ(kept.text, reply.text);
        EXPECT_EQ(kept.file, nullptr);
    }
}

}  // namespace
}  // namespace tolvane::shell
