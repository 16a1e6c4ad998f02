// Outgoing page data: DLE doubling, minimum line fill, blank lines, line records, and the opening
// of fax files (names, case, bad files).
#include "fax_transmission/fax_modem.h"
#include "fax_transmission/fax_pages.h"
#include "fax_transmission/fax_send.h"
#include "send_fixture.h"
#include "tests/peers/fake_clock.h"
#include "tests/peers/scripted_modem.h"

#include <gtest/gtest.h>

namespace ov::fax {
namespace {

// Writes page data through an open port and compares the raw bytes that reach the fake modem. The
// record works with the address of the port, so the port is opened before the record is created,
// and TearDown frees the record while the port still exists.
class PageOutput : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(port.Open(modem.SlavePath(), comm::LineSettings{}), 0);
        ASSERT_EQ(CreateSendRecord(send, "station", &port, nullptr), 0);
        send->session->faxClass = fcClass2;
        page = test::PatternPage(40, 1);
    }
    void TearDown() override { FreeSendRecord(send); }
    // Polls until at least the expected number of bytes has arrived, or gives up after 500 rounds
    // and returns what there is. The result is everything received since the start of the test, so
    // expected values have to be added up from one call to the next.
    std::string Sent(std::size_t expect) {
        port.ProcessCommunications();
        for (int i = 0; i < 500 && modem.RawInput().size() < expect; ++i) {
            port.ProcessCommunications();
            port.WaitForInput(5);
        }
        return modem.RawInput();
    }

    test::FakeClockScope clock{20};
    test::TempDir dir;
    test::ScriptedModem modem;
    comm::ComDispatcher port;
    FaxSendData* send = nullptr;
    test::Raster page;
};

TEST_F(PageOutput, LinesAreDoubledAtDleAndFilledToTheMinimum) {
    struct Row {
        std::string data;
        std::uint16_t minimum;
        std::string wire;
    };
    const std::vector<Row> rows = {
        {std::string(10, '\x01'), 24, std::string(10, '\x01') + std::string(14, '\0')},
        {"\x10\x02\x10", 0, "\x10\x10\x02\x10\x10"},
        {std::string(30, 'a'), 24, std::string(30, 'a')},
    };
    std::string expect;
    int bytes = 0;
    for (const Row& r : rows) {
        send->modem->t30.minimumLineBytes = r.minimum;
        ASSERT_EQ(SendLineDLE(send, reinterpret_cast<const std::uint8_t*>(r.data.data()), r.data.size()), 0);
        expect += r.wire;
        // Fill bytes count as sent, but the second byte of a doubled DLE does not: the rows add 24
        // + 3 + 30 = 57, while 59 bytes go over the wire.
        bytes += int(std::max<std::size_t>(r.data.size(), r.minimum));
    }
    EXPECT_EQ(Sent(expect.size()), expect);
    EXPECT_EQ(send->session->bytesSent, bytes);
}

TEST_F(PageOutput, ManyDleBytesAreNeverDropped) {
    const std::string dles(5000, '\x10');
    // The writes go out while the modem reads them: the port's queue grows beyond its buffer.
    ASSERT_EQ(PutBlockDLE(send, reinterpret_cast<const std::uint8_t*>(dles.data()), dles.size()), 0);
    EXPECT_EQ(Sent(10000), std::string(10000, '\x10'));
}

TEST_F(PageOutput, BlankLinesFollowTheMinimumLineLength) {
    send->modem->t30.minimumLineBytes = 0;
    ASSERT_EQ(SendBlankLines(send, 2), 0);
    const std::string blank(reinterpret_cast<const char*>(kBlankLine.data()), kBlankLine.size());
    EXPECT_EQ(Sent(12), blank + blank);
    send->modem->t30.minimumLineBytes = 20;
    ASSERT_EQ(SendBlankLines(send, 1), 0);
    // The 12 bytes from before are still at the front. The new line is the six-byte blank line
    // followed by 15 zero bytes, 21 in total for a minimum of 20.
    EXPECT_EQ(Sent(12 + 21), blank + blank + blank + std::string(15, '\0'));
}

TEST_F(PageOutput, LineRecordShorterThanTheMinimumIsFilled) {
    std::vector<test::ApfPage> pages = {{page, false, true}};
    test::WriteApf(dir / "rec.apf", pages);
    ASSERT_EQ(OpenFaxFile(send, (dir / "rec.apf").string()), 0);
    // The steps build on each other: the file is opened, the page found and its header read, which
    // sets lineRecords, before a record can be read.
    ASSERT_EQ(FindFaxPage(send, 1), 0);
    ASSERT_EQ(ReadFaxPageHeader(send), 0);
    EXPECT_EQ(send->modem->lineRecords, 1);
    send->modem->t30.minimumLineBytes = 600;
    ASSERT_EQ(ReadLineRecord(send), 0);
    // The record itself is shorter than 600 bytes, so the block length is raised to the minimum
    // and the rest of the buffer, up to index 599, is zero.
    EXPECT_EQ(send->modem->blockLength, 600u);
    EXPECT_EQ(send->modem->dataBuffer[599], 0);
}

TEST_F(PageOutput, FaxFileOpening) {
    test::WriteApf(dir / "report.apf", {{page}, {page}, {page}});
    // No extension: ".APF" is added and matched without regard to case; the name is kept.
    EXPECT_EQ(OpenFaxFile(send, (dir / "report").string()), 0);
    EXPECT_EQ(send->modem->fileName, (dir / "report.apf").string());
    EXPECT_EQ(FindFaxPage(send, 3), 0);
    // Pages count from 1 and the file has three, so 4 and 0 are both outside it and give the same
    // error.
    EXPECT_EQ(FindFaxPage(send, 4), ecReadBeyondEOF);
    EXPECT_EQ(FindFaxPage(send, 0), ecReadBeyondEOF);
    test::WriteFile(dir / "Upper.APF", test::ReadFile(dir / "report.apf"));
    EXPECT_EQ(OpenFaxFile(send, (dir / "Upper").string()), 0);

    struct Bad {
        const char* name;
        std::string bytes;
        int error;
    };
    // Six bytes that begin with the signature give ecReadBeyondEOF, while an empty file or one of
    // plain text gives ecFaxBadFormat.
    const std::vector<Bad> bad = {
        {"text.apf", "this is not a fax file, it is text of more than sixty-four bytes......",
         ecFaxBadFormat},
        {"short.apf", std::string("APF10\x1A", 6), ecReadBeyondEOF},
        {"empty.apf", "", ecFaxBadFormat},
    };
    for (const Bad& b : bad) {
        test::WriteFile(dir / b.name, b.bytes);
        EXPECT_EQ(OpenFaxFile(send, (dir / b.name).string()), b.error) << b.name;
        // "Upper" was still open before the first bad file, so a failed open must also let go of
        // the earlier file.
        EXPECT_FALSE(send->modem->faxFile.IsOpen());
    }
    EXPECT_EQ(OpenFaxFile(send, (dir / "missing.apf").string()), ecFileNotFound);

    // The test creates neither of these covers; the answer comes from the extension, whatever its
    // case.
    send->session->coverFile = "/tmp/Cover.apf";
    EXPECT_TRUE(CoverIsFaxFile(send));
    send->session->coverFile = "/tmp/cover.txt";
    EXPECT_FALSE(CoverIsFaxFile(send));
}

} // namespace
} // namespace ov::fax
