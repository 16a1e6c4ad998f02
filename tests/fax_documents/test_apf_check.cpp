// The whole-document check of APF files: documents our writers make pass; every way a document
// can be cut, padded or have its lengths disagree is found, with a reason that says where.
#include "fax_documents/apf_check.h"

#include "fax_documents/apf_file.h"
#include "platform/core/fax_errors.h"
#include "tests/fax_documents/apf_fixtures.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace ov::test {
namespace {
namespace fs = std::filesystem;
using namespace ov::docs;

// Stores the value low byte first, the order the APF header fields use. The string is overwritten
// in place and not grown, so both bytes must already exist.
void Put16(std::string& s, std::size_t at, std::uint16_t v) {
    s[at] = char(v & 0xFF);
    s[at + 1] = char(v >> 8);
}
// Same byte order for four bytes: 10 is stored as 0A 00 00 00.
void Put32(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s[at + i] = char((v >> (8 * i)) & 0xFF);
}

// A document of one line record page (two records) and one raw page, as the receiver writes them.
std::string MixedDocument() {
    // Each record is a two-byte length and its data, so the page is 2 + 3 + 2 + 1 = 8 bytes. The
    // explicit size is needed because the literal holds zero bytes, at the first of which a plain
    // C string would end.
    return ApfBytes({{PageFlagLineLengths, std::string("\x03\x00\xAA\xBB\xCC\x01\x00\xDD", 8)},
                     {PageFlagHighRes, std::string(300, '\x5A')}});
}

TEST(ApfDocumentCheck, DocumentsOurWritersMakeAreWhole) {
    TempDir dir;
    const std::string filter = WriteFilterDocument(dir / "filter.apf", 3);
    WriteFile(dir / "mixed.apf", MixedDocument());
    ApfDocumentCheck c = CheckApfDocument((dir / "filter.apf").string());
    EXPECT_EQ(c.Result, 0) << c.Reason;
    EXPECT_EQ(c.Pages, 3);
    EXPECT_EQ(c.Reason, "");
    c = CheckApfDocument((dir / "mixed.apf").string());
    EXPECT_EQ(c.Result, 0) << c.Reason;
    EXPECT_EQ(c.Pages, 2);
}

TEST(ApfDocumentCheck, DamagedDocuments) {
    TempDir dir;
    const std::string filter = WriteFilterDocument(dir / "filter.apf", 3);
    const std::string mixed = MixedDocument();
    // Comes to 88. Page 1's data begins at 80, so byte 80 is the low byte of its first record
    // length, which the line record cases change. The whole document is 88 + 16 + 300 = 404 bytes.
    const std::size_t page2 = 64 + 16 + 8; // the raw page's header in the mixed document
    // Takes the string by value, so each change works on a fresh copy and the shared document
    // stays whole for the next case.
    auto with = [](std::string s, auto change) {
        change(s);
        return s;
    };
    struct Case {
        const char* what;
        std::string bytes;
        int result;
        std::string reason_part;
    };
    // Some numbers behind the reasons: with one page counted, page 2's 16 + 300 = 316 bytes are
    // left over. A first record length of 7 needs 9 bytes where page 1 has 8; a length of 5 uses 7
    // and leaves one byte, too few for another length. Page length 0xFFFFFFFF needs 64-bit
    // offsets, since 104 plus it would wrap to 103 in 32 bits and seem to lie inside the file.
    const std::vector<Case> cases = {
        {"empty", "", fax::ecFaxBadFormat, "empty"},
        {"not a fax document", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n", fax::ecFaxBadFormat, "not an APF"},
        {"signature off by one byte", with(mixed, [](std::string& s) { s[5] = 0x1B; }), fax::ecFaxBadFormat,
         "not an APF"},
        {"cut inside the file header", mixed.substr(0, 40), fax::ecReadBeyondEOF, "file header"},
        {"file header only", mixed.substr(0, 64), fax::ecReadBeyondEOF, "header of page 1 of 2"},
        {"cut inside a page header", mixed.substr(0, page2 + 10), fax::ecReadBeyondEOF, "header of page 2"},
        {"cut inside the last page", mixed.substr(0, mixed.size() - 1), fax::ecReadBeyondEOF,
         "inside page 2 of 2: 1 bytes"},
        {"filter document cut in half", filter.substr(0, filter.size() / 2), fax::ecReadBeyondEOF, "page"},
        {"one page more counted than there is",
         with(mixed, [](std::string& s) { Put16(s, kPageCountOffset, 3); }), fax::ecReadBeyondEOF,
         "header of page 3 of 3"},
        {"one page less counted than there is",
         with(mixed, [](std::string& s) { Put16(s, kPageCountOffset, 1); }), fax::ecFaxBadFormat,
         "316 bytes follow the last of the 1 pages"},
        {"bytes appended", mixed + "junk", fax::ecFaxBadFormat, "4 bytes follow"},
        {"no pages", with(mixed.substr(0, 64), [](std::string& s) { Put16(s, kPageCountOffset, 0); }),
         fax::ecFaxBadFormat, "no pages"},
        {"first page inside the header", with(mixed, [](std::string& s) { Put32(s, 34, 10); }),
         fax::ecFaxBadFormat, "inside the file header"},
        {"page length beyond 4 GiB of file",
         with(mixed, [&](std::string& s) { Put32(s, page2, 0xFFFFFFFF); }), fax::ecReadBeyondEOF,
         "inside page 2"},
        {"page length one short", with(mixed, [&](std::string& s) { Put32(s, page2, 299); }),
         fax::ecFaxBadFormat, "1 bytes follow"},
        {"line record past the page's end", with(mixed, [](std::string& s) { s[80] = 7; }),
         fax::ecFaxBadFormat, "line record of page 1 runs past"},
        {"line record count cut off", with(mixed, [](std::string& s) { s[80] = 5; }), fax::ecFaxBadFormat,
         "last line record of page 1 is cut off"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = dir / "damaged.apf";
        WriteFile(file, c.bytes);
        const ApfDocumentCheck check = CheckApfDocument(file.string());
        EXPECT_EQ(check.Result, c.result) << check.Reason;
        EXPECT_FALSE(check.Whole());
        // Only part of the reason is compared, enough to show that the right page and the right
        // kind of damage were found.
        EXPECT_NE(check.Reason.find(c.reason_part), std::string::npos) << check.Reason;
    }
}

TEST(ApfDocumentCheck, OpenDescriptorsAndFilesThatAreNotThere) {
    TempDir dir;
    // A document held in memory, as the fax printer's backend spools a job.
    const int fd = ::memfd_create("apf-check", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string doc = MixedDocument();
    ASSERT_EQ(::write(fd, doc.data(), doc.size()), ssize_t(doc.size()));
    // After the write the descriptor stands at the end of the document, so both pages are found
    // only if the check does not start reading at the current position.
    EXPECT_EQ(CheckApfDocument(fd).Pages, 2);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), off_t(doc.size())); // the position is left alone
    ::close(fd);

    EXPECT_EQ(CheckApfDocument("").Result, fax::ecFileNotFound);
    EXPECT_EQ(CheckApfDocument((dir / "missing.apf").string()).Result, fax::ecFileNotFound);
    // A directory exists, so this is not the missing file case; the test fixes only that the
    // result is an error, not which one.
    EXPECT_LT(CheckApfDocument(dir.path().string()).Result, 0);
    // A plain blocking open of a FIFO for reading waits until a writer comes, so a check that
    // opened it that way would hang here instead of failing.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_LT(CheckApfDocument((dir / "fifo").string()).Result, 0); // refused without waiting for a writer
}

} // namespace
} // namespace ov::test
