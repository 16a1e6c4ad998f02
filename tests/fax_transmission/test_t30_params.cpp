/*
 * Checks how fax call parameters are worked out from modem replies and from DIS and DCS bytes, and
 * how they are turned back into such bytes. A T30Params object carries the state from step to
 * step. For a sender the order counts: the modem's speed reply and the desired rate go in first,
 * then decoding a DIS picks the best common speed, and stepping down starts from there. A DCS
 * instead dictates the speed, resolution, width and scan time. The minimum line length follows
 * from the rate and the scan time, so it must be recalculated when either changes.
 */
#include "fax_transmission/t30_params.h"

#include "platform/core/fax_errors.h"

#include <gtest/gtest.h>

#include <vector>

namespace ov::test {
namespace {

using namespace ov::fax;

// A sender whose modem can do every speed, so that only the remote side and the desired rate limit
// the choice. The check is an EXPECT because an ASSERT can't be used in a function that returns a
// value.
T30Params AllLocalSpeeds(std::uint16_t desired = 14400) {
    T30Params p;
    EXPECT_TRUE(ApplyClass1SpeedReply(p, "24,48,72,73,74,96,97,98,121,122,145,146"));
    p.desiredRate = desired;
    return p;
}

// Turns the flags into an ascending list of speed indexes, so a failed comparison shows the speeds
// and back() is the highest.
std::vector<int> Offered(const std::array<bool, kMaxSpeedIndex + 1>& speeds) {
    std::vector<int> out;
    for (int i = kMinSpeedIndex; i <= kMaxSpeedIndex; ++i)
        if (speeds[i]) out.push_back(i);
    return out;
}

TEST(T30Params, SpeedTableAndModulations) {
    // The V.17 columns differ only at 7200 and 9600, the two rates that exist in both V.29 and
    // V.17. There, training and page data also use different codes, such as 73 and 74.
    struct Row {
        int index;
        unsigned bps;
        const char *train, *page, *train17, *page17;
        char digit;
    } rows[] = {
        {1, 2400, "24", "24", "24", "24", '0'},      {2, 4800, "48", "48", "48", "48", '1'},
        {3, 7200, "72", "72", "73", "74", '2'},      {4, 9600, "96", "96", "97", "98", '3'},
        {5, 12000, "121", "122", "121", "122", '4'}, {6, 14400, "145", "146", "145", "146", '5'},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.index);
        EXPECT_EQ(SpeedTable(r.index).bps, r.bps);
        EXPECT_EQ(SpeedTable(r.index).class2Digit, r.digit);
        EXPECT_EQ(TrainModulation(r.index, false), r.train);
        EXPECT_EQ(PageModulation(r.index, false), r.page);
        EXPECT_EQ(TrainModulation(r.index, true), r.train17);
        EXPECT_EQ(PageModulation(r.index, true), r.page17);
    }
    // An index outside 1 to 6 falls back to the 2400 row instead of reading past the table.
    EXPECT_EQ(SpeedTable(0).bps, 2400u);
    EXPECT_EQ(SpeedTable(7).bps, 2400u);
}

TEST(T30Params, MinLineBytes) {
    // Bytes are rate * ms / 8000, rounded down: code 5 is 20 ms, so 9600 gives 24, and code 1 is 5
    // ms, so 2400 gives 1.5, stored as 1. Codes 2, 4 and 6 halve the time for fine pages: code 4
    // at 9600 is 24 bytes in normal and 12 in fine resolution.
    struct Row {
        std::uint32_t rate;
        int code;
        bool fine;
        int bytes;
    } rows[] = {
        {9600, 5, false, 24}, {9600, 4, true, 12},   {9600, 4, false, 24}, {9600, 0, false, 0},
        {14400, 7, true, 72}, {2400, 1, false, 1},   {7200, 2, true, 4},   {12000, 6, true, 30},
        {4800, 3, false, 6},  {14400, 6, false, 72},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.rate << " code " << r.code << " fine " << r.fine);
        T30Params p;
        p.lineRate = r.rate;
        p.scanTimeCode = static_cast<std::uint8_t>(r.code);
        p.fine = r.fine;
        CalcMinLineBytes(p);
        EXPECT_EQ(p.minimumLineBytes, r.bytes);
    }
}

TEST(T30Params, Class1SpeedReply) {
    // Unknown codes such as 3 are skipped and blanks are ignored. The index becomes the highest
    // speed found; a reply with no usable code is refused and leaves index 1 with no speeds.
    struct Row {
        const char* line;
        bool taken;
        std::vector<int> speeds;
        int index;
    } rows[] = {
        {"24,48,72,73,74,96,97,98,121,122,145,146", true, {1, 2, 3, 4, 5, 6}, 6},
        {"24,48,72,96", true, {1, 2, 3, 4}, 4},
        {"3,24,48", true, {1, 2}, 2},
        {" 24, 48, 72, 96, 121 ", true, {1, 2, 3, 4, 5}, 5},
        // Codes are compared whole: 172 and 1450 are not 72 and 145.
        {"24,48,172,1450", true, {1, 2}, 2},
        {"OK", false, {}, 1},
        {"AT+FTM=?", false, {}, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        T30Params p;
        EXPECT_EQ(ApplyClass1SpeedReply(p, r.line), r.taken);
        EXPECT_EQ(Offered(p.localSpeeds), r.speeds);
        EXPECT_EQ(p.speedIndex, r.index);
    }
}

// Every rate both ways: what we put in a DCS is what we read back from one, and the codes are
// T.30's (V.27 ter 2400/4800, V.29 7200/9600, V.17 7200..14400).
TEST(T30Params, DcsRateBitsBothWays) {
    struct Row {
        int index;
        bool v17;
        std::uint8_t bits;
        const char* train;
    } rows[] = {
        {1, false, 0x00, "24"}, {2, false, 0x08, "48"}, {3, false, 0x0C, "72"}, {4, false, 0x04, "96"},
        {3, true, 0x2C, "73"},  {4, true, 0x24, "97"},  {5, true, 0x28, "121"}, {6, true, 0x20, "145"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "index " << r.index << " v17 " << r.v17);
        EXPECT_EQ(DcsRateBits(r.index, r.v17), r.bits);
        T30Params sent;
        SetSpeedIndex(sent, r.index, r.v17);
        const auto field = DisOrDcsField(sent, false);
        // The byte holds more than the rate, such as the fine bit, so it is masked before
        // comparing.
        EXPECT_EQ(field[1] & kRateBitsMask, r.bits);

        // A fresh object, so that nothing set for sending can hide a decoding mistake.
        T30Params got;
        ASSERT_EQ(DecodeCapabilities(got, false, field[1], field[2]), 0);
        EXPECT_EQ(got.speedIndex, r.index);
        EXPECT_EQ(got.lineRate, SpeedTable(r.index).bps);
        // Checks that the V.17 flag survives the trip: 0x0C and 0x2C are both 7200, but train with
        // 72 and 73.
        EXPECT_EQ(TrainModulation(got.speedIndex, got.v17), r.train);
    }
    // 12000 and 14400 exist only over V.17.
    EXPECT_EQ(DcsRateBits(5, false), 0x28);
    // The flag matters only where a rate exists both ways. It is ignored at 14400, which has V.17
    // alone, and at 4800, which has V.27 ter alone.
    EXPECT_EQ(DcsRateBits(6, false), 0x20);
    EXPECT_EQ(DcsRateBits(2, true), 0x08);
}

TEST(T30Params, DcsWithUndefinedRateCodeIsRefused) {
    // The four rate bits have sixteen values. Eight are the valid rows of the test above; these
    // are the other eight, all with 0x10 set.
    for (std::uint8_t bits : {0x10, 0x14, 0x18, 0x1C, 0x30, 0x34, 0x38, 0x3C}) {
        SCOPED_TRACE(int(bits));
        T30Params p;
        EXPECT_EQ(DecodeCapabilities(p, false, bits, 0x00), ecFaxBadMachine);
    }
}

TEST(T30Params, DisRateBitsBothWays) {
    // A DIS names a group of speeds, not one, so some detail is lost: a highest index of 3 or 4
    // sends the same 0x0C, and the sender reads back 1 to 4 for both.
    struct Row {
        int highest;
        std::uint8_t bits;
        std::vector<int> remote;
    } rows[] = {
        {1, 0x00, {1, 2}},
        {2, 0x08, {1, 2}},
        {3, 0x0C, {1, 2, 3, 4}},
        {4, 0x0C, {1, 2, 3, 4}},
        {5, 0x2C, {1, 2, 3, 4, 5, 6}},
        {6, 0x2C, {1, 2, 3, 4, 5, 6}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.highest);
        T30Params receiver;
        SetSpeedIndex(receiver, r.highest);
        const auto field = DisOrDcsField(receiver, true);
        EXPECT_EQ(field[1] & kRateBitsMask, r.bits);
        T30Params sender = AllLocalSpeeds();
        DecodeCapabilities(sender, true, field[1], field[2]);
        EXPECT_EQ(Offered(sender.remoteSpeeds), r.remote);
        // With every local speed and 14400 desired, the remote list is the only limit, so its last
        // entry is chosen.
        EXPECT_EQ(sender.speedIndex, r.remote.back());
    }
    // A V.29-only receiver (bits 11..14 = 1,0,0,0) offers 7200 and 9600.
    T30Params sender = AllLocalSpeeds();
    // 0x44 is the rate code 0x04 plus the fine bit 0x40, which must not disturb the speed choice.
    DecodeCapabilities(sender, true, 0x44, 0x00);
    EXPECT_EQ(sender.speedIndex, 4);
}

TEST(T30Params, DisSelectsHighestCommonSpeedNotAboveDesired) {
    // Three limits meet here: the receiver's speeds, the modem's and the desired rate. 0x6C holds
    // rate bits 0x2C, all six speeds, but a modem that stops at 72 brings the result down to index
    // 3. A wish below the slowest speed, 1200, still gives 2400, since a call needs some rate.
    struct Row {
        std::uint8_t byte2;
        std::uint16_t desired;
        const char* modem;
        int index;
        std::uint32_t rate;
    } rows[] = {
        {0x4C, 9600, "24,48,72,96,121,145", 4, 9600},
        {0x4C, 14400, "24,48,72,96,121,145", 4, 9600},
        {0x4C, 4800, "24,48,72,96,121,145", 2, 4800},
        {0x6C, 14400, "24,48,72,96,121,145", 6, 14400},
        {0x6C, 12000, "24,48,72,96,121,145", 5, 12000},
        {0x6C, 14400, "24,48,72,96", 4, 9600},
        {0x6C, 14400, "24,48,72", 3, 7200},
        {0x48, 14400, "24,48,72,96,121,145", 2, 4800},
        {0x6C, 2400, "24,48,72,96,121,145", 1, 2400},
        {0x6C, 1200, "24,48,72,96,121,145", 1, 2400},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << int(r.byte2) << std::dec << " desired " << r.desired);
        T30Params p;
        ASSERT_TRUE(ApplyClass1SpeedReply(p, r.modem));
        p.desiredRate = r.desired;
        ASSERT_EQ(DecodeCapabilities(p, true, r.byte2, 0x00), 0);
        EXPECT_EQ(p.speedIndex, r.index);
        EXPECT_EQ(p.lineRate, r.rate);
        EXPECT_FALSE(p.v17 && p.speedIndex <= 4); // we send 7200/9600 over V.29
    }
}

TEST(T30Params, DisAndDcsResolutionWidthAndScanTime) {
    // Bits 17, 18 of a DIS: 0,0 = 1728 only; 1,0 = 2048 too; 0,1 = 2048 and 2432 too; 1,1 invalid.
    struct Width {
        std::uint8_t bits;
        bool remoteWide;
    } widths[] = {{0x00, false}, {0x01, true}, {0x02, true}, {0x03, false}};
    for (const Width& w : widths) {
        T30Params p = AllLocalSpeeds();
        // The last two arguments are the page's own resolution and width. The remote flags come
        // from the bytes, while fine and wide describe what this page will use.
        DecodeCapabilities(p, true, 0x4C, w.bits, true, false);
        EXPECT_EQ(p.remoteWide, w.remoteWide) << int(w.bits);
        EXPECT_TRUE(p.remoteFine);
        EXPECT_TRUE(p.fine); // the page's resolution
    }
    T30Params p = AllLocalSpeeds();
    // 0x0C is the earlier byte without the fine bit 0x40, so remoteFine turns false; width bits
    // 0x01 allow the wide page.
    DecodeCapabilities(p, true, 0x0C, 0x01, false, true);
    EXPECT_FALSE(p.remoteFine);
    EXPECT_TRUE(p.wide);

    // Bits 21..23 of byte 3 to the scan time code.
    const int codes[8] = {5, 1, 3, 4, 7, 6, 2, 0};
    for (int bits = 0; bits < 8; ++bits) {
        T30Params q;
        // The scan time bits sit at 4 to 6, and the shift binds before the OR: value 4 gives 0x88
        // | 0x40 = 0xC8, which is read as code 7.
        DecodeCapabilities(q, false, 0x04, static_cast<std::uint8_t>(0x88 | bits << 4));
        EXPECT_EQ(q.scanTimeCode, codes[bits]) << bits;
    }

    // A DCS says fine (bit 15) and 2048 pixels (bits 17, 18 = 1,0) for the call.
    T30Params r;
    DecodeCapabilities(r, false, 0x46, 0x89);
    EXPECT_TRUE(r.fine);
    EXPECT_TRUE(r.wide);
    EXPECT_EQ(r.scanTimeCode, 5);
    EXPECT_EQ(r.minimumLineBytes, 24); // 20 ms at 9600
    // Decodes into the same object on purpose: fine and wide must be cleared again, not just set.
    // The width bits 0,1 in 0x8A don't mean 2048 pixels, so wide ends up false.
    DecodeCapabilities(r, false, 0x06, 0x8A);
    EXPECT_FALSE(r.fine);
    EXPECT_FALSE(r.wide);
}

TEST(T30Params, DisAndDcsFieldsByteForByte) {
    // A DIS states abilities, so its fine and width bits are set although the rows have both flags
    // false. A DCS states one scan time for the call, so a code that depends on resolution is
    // settled first: code 2 goes out as 5 ms when fine (0x99) and as 10 ms when not (0xA9).
    struct Row {
        bool dis;
        int index;
        int scan_code;
        bool fine, wide;
        std::array<std::uint8_t, 4> field;
    } rows[] = {
        {true, 6, 0, false, false, {0x00, 0x6E, 0xF9, 0x00}},
        {true, 5, 0, false, false, {0x00, 0x6E, 0xF9, 0x00}},
        {true, 4, 0, false, false, {0x00, 0x4E, 0xF9, 0x00}},
        {true, 2, 0, false, false, {0x00, 0x4A, 0xF9, 0x00}},
        {true, 1, 0, false, false, {0x00, 0x42, 0xF9, 0x00}},
        {false, 4, 5, false, false, {0x00, 0x06, 0x88, 0x00}},
        {false, 4, 5, true, false, {0x00, 0x46, 0x88, 0x00}},
        {false, 5, 2, true, true, {0x00, 0x6A, 0x99, 0x00}},
        {false, 5, 2, false, true, {0x00, 0x2A, 0xA9, 0x00}},
        {false, 6, 0, false, false, {0x00, 0x22, 0xF8, 0x00}},
        {false, 3, 6, false, false, {0x00, 0x0E, 0xC8, 0x00}},
        {false, 3, 6, true, false, {0x00, 0x4E, 0x88, 0x00}},
        {false, 1, 7, true, false, {0x00, 0x42, 0xC8, 0x00}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << (r.dis ? "DIS" : "DCS") << " index " << r.index << " code "
                                        << r.scan_code << " fine " << r.fine << " wide " << r.wide);
        T30Params p;
        SetSpeedIndex(p, r.index);
        p.scanTimeCode = static_cast<std::uint8_t>(r.scan_code);
        p.fine = r.fine;
        p.wide = r.wide;
        EXPECT_EQ(DisOrDcsField(p, r.dis), r.field);
    }
}

TEST(T30Params, StepDownSequences) {
    // Each step goes to the next lower speed that both sides have: without 72 and 121 in the
    // modem's reply, 14400 steps to 9600 and then to 4800.
    struct Row {
        const char* modem;
        std::uint8_t dis_byte2;
        std::uint16_t desired;
        std::vector<int> sequence; // the speed chosen, then each step down
    } rows[] = {
        {"24,48,72,96,121,145", 0x6C, 14400, {6, 5, 4, 3, 2, 1}},
        {"24,48,72,96,121,145", 0x4C, 14400, {4, 3, 2, 1}},
        {"24,48,96,145", 0x6C, 14400, {6, 4, 2, 1}},
        {"24,48,72,96", 0x48, 9600, {2, 1}},
        {"24,48,72,96,121,145", 0x40, 9600, {2, 1}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.modem);
        T30Params p;
        ASSERT_TRUE(ApplyClass1SpeedReply(p, r.modem));
        p.desiredRate = r.desired;
        p.scanTimeCode = 5;
        DecodeCapabilities(p, true, r.dis_byte2, 0x80 | 0x00);
        std::vector<int> seen{p.speedIndex};
        while (StepDownSpeed(p)) {
            seen.push_back(p.speedIndex);
            EXPECT_EQ(p.lineRate, SpeedTable(p.speedIndex).bps);
            // The line length has to follow every step, or lines would be padded for the old rate:
            // at 20 ms, 14400 needs 36 bytes and 2400 only 6.
            EXPECT_EQ(p.minimumLineBytes, 20 * p.lineRate / 8000);
            // After a drop from V.17 to 9600 or 7200, the V.29 codes 96 and 72 must be used, not
            // 97 and 73.
            EXPECT_EQ(TrainModulation(p.speedIndex, p.v17), SpeedTable(p.speedIndex).trainModulation);
        }
        EXPECT_EQ(seen, r.sequence);
        EXPECT_EQ(p.speedIndex, 1); // nothing left below: the index stays where it was
    }
}

TEST(T30Params, Class2RateDigit) {
    // Only exact rates have a digit. Others, even 9601, get '3', the digit for 9600.
    struct Row {
        std::uint32_t bps;
        char digit;
    } rows[] = {{2400, '0'},  {4800, '1'}, {7200, '2'},  {9600, '3'}, {12000, '4'},
                {14400, '5'}, {0, '3'},    {33600, '3'}, {9601, '3'}};
    for (const Row& r : rows)
        EXPECT_EQ(Class2RateDigit(r.bps), r.digit) << r.bps;
}

TEST(T30Params, Class2ParametersParsed) {
    // The first field gives resolution, the second the rate digit, the third the width, the sixth
    // error correction and the eighth the scan time. Width 1 sets both wide flags, while 2 sets
    // only remoteWide. A rate field of D has no table entry and falls back to 9600, and any
    // non-zero sixth field turns error correction on.
    struct Row {
        const char* text;
        std::uint32_t rate;
        bool fine, wide, remoteWide, ecm;
        int scan_code;
        int min_bytes;
    } rows[] = {
        {"1,5,0,2,0,0,0,0", 14400, true, false, false, false, 0, 0},
        {"0,3,1,2,0,1,0,5", 9600, false, true, true, true, 5, 24},
        {"1, 4, 0, 2, 0, 2, 0, 3", 12000, true, false, false, true, 3, 15},
        {"0,0,0,2,0,0,0,7", 2400, false, false, false, false, 7, 12},
        {"0,1,0,2,0,0,0,1", 4800, false, false, false, false, 1, 3},
        {"0,2,2,2,0,0,0,4", 7200, false, false, true, false, 4, 18},
        // Class 2.0: a ninth field, rates above V.17 and capability masks in hexadecimal.
        {"0,5,0,2,0,0,0,0,0", 14400, false, false, false, false, 0, 0},
        {"3F,D,2,2,3,1,0,7,0", 9600, true, false, true, true, 7, 48},
        {" 1,3,0,2,0,0,0,6 ", 9600, true, false, false, false, 6, 24},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        T30Params p;
        ASSERT_EQ(ParseClass2Parameters(p, r.text), 0);
        EXPECT_EQ(p.lineRate, r.rate);
        EXPECT_EQ(p.fine, r.fine);
        EXPECT_EQ(p.remoteFine, r.fine);
        EXPECT_EQ(p.wide, r.wide);
        EXPECT_EQ(p.remoteWide, r.remoteWide);
        EXPECT_EQ(p.errorCorrection, r.ecm);
        EXPECT_EQ(p.scanTimeCode, r.scan_code);
        EXPECT_EQ(p.minimumLineBytes, r.min_bytes);
    }
}

TEST(T30ParamsBadInput, MalformedClass2ParametersAreRefused) {
    const std::string rows[] = {
        "",
        "1,5,0",
        "1,5,0,2,0,0,0",
        "1,X,0,2,0,0,0,0",
        "1,,0,2,0,0,0,0",
        "1,5,0,2,0,0,0,8", // scan time codes are 0..7
        "1,5,0,2,0,0,0,-1",
        "+FDCS:1,5,0,2,0,0,0,0", // the prefix must be gone
        "1;5;0;2;0;0;0;0",
        "11111,5,0,2,0,0,0,0",
        "1,5,0,2,0,\x01\x02,0,0",
        std::string(300, ','),
        std::string(1000, '1'),
    };
    for (const std::string& text : rows) {
        SCOPED_TRACE(text);
        T30Params p;
        // Starts from known values so that a partial update would show. Code 3 is 10 ms, so 7200
        // gives a line length of 7200 * 10 / 8000 = 9.
        p.lineRate = 7200;
        p.fine = true;
        p.scanTimeCode = 3;
        CalcMinLineBytes(p);
        // All fields must be valid before any is stored: "1,5,0,2,0,0,0,8" fails only at its last
        // field, yet the rate must still be 7200 and not 14400.
        EXPECT_EQ(ParseClass2Parameters(p, text), ecFaxBadModemResult);
        EXPECT_EQ(p.lineRate, 7200u); // nothing changed
        EXPECT_TRUE(p.fine);
        EXPECT_EQ(p.scanTimeCode, 3);
        EXPECT_EQ(p.minimumLineBytes, 9);
    }
}

} // namespace
} // namespace ov::test
