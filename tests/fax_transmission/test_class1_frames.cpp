#include "fax_transmission/class1_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ov::test {
namespace {

using namespace ov::fax;
using Bytes = std::vector<std::uint8_t>;

Bytes B(std::initializer_list<int> v) {
    Bytes out;
    for (int x : v)
        out.push_back(static_cast<std::uint8_t>(x));
    return out;
}

Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Text(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

TEST(Class1Frames, FramesBuiltByteForByte) {
    T30Params p;
    SetSpeedIndex(p, 5); // 12000 over V.17
    p.scanTimeCode = 5;
    p.fine = true;
    T30Params rx;
    SetSpeedIndex(rx, 6);
    struct Row {
        const char* name;
        Bytes got, want;
    } rows[] = {
        {"MPS", SimpleFrameBytes(fcfMPS | kXBit, true), B({0xFF, 0x13, 0x4F, 0x10, 0x03})},
        {"EOP", SimpleFrameBytes(fcfEOP | kXBit, true), B({0xFF, 0x13, 0x2F, 0x10, 0x03})},
        {"DCN", SimpleFrameBytes(fcfDCN | kXBit, true), B({0xFF, 0x13, 0xFB, 0x10, 0x03})},
        {"CFR", SimpleFrameBytes(fcfCFR, true), B({0xFF, 0x13, 0x84, 0x10, 0x03})},
        {"FTT", SimpleFrameBytes(fcfFTT, true), B({0xFF, 0x13, 0x44, 0x10, 0x03})},
        {"MCF not final", SimpleFrameBytes(fcfMCF, false), B({0xFF, 0x03, 0x8C, 0x10, 0x03})},
        {"DCS 12000", DISorDCSFrameBytes(p, false),
         B({0xFF, 0x13, 0x83, 0x00, 0x6A, 0x88, 0x00, 0x10, 0x03})},
        {"DIS", DISorDCSFrameBytes(rx, true), B({0xFF, 0x13, 0x80, 0x00, 0x6E, 0xF9, 0x00, 0x10, 0x03})},
        {"TSI", TSIFrameBytes("5551234"),
         Cat(Cat(B({0xFF, 0x03, 0x43}), Text("             4321555")), B({0x10, 0x03}))},
        {"CSI", CSIFrameBytes("+1 555"),
         Cat(Cat(B({0xFF, 0x03, 0x40}), Text("              555 1+")), B({0x10, 0x03}))},
        {"TSI empty", TSIFrameBytes(""), Cat(Cat(B({0xFF, 0x03, 0x43}), Bytes(20, ' ')), B({0x10, 0x03}))},
        {"TSI cut", TSIFrameBytes("ABCDEFGHIJKLMNOPQRSTUVWXYZ"),
         Cat(Cat(B({0xFF, 0x03, 0x43}), Text("TSRQPONMLKJIHGFEDCBA")), B({0x10, 0x03}))},
        // A DLE in the field goes out twice, so the modem does not take it for the frame's end.
        {"TSI with DLE", TSIFrameBytes(std::string("\x10") + "1"),
         Cat(Cat(B({0xFF, 0x03, 0x43}), Cat(Bytes(18, ' '), B({'1', 0x10, 0x10}))), B({0x10, 0x03}))},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.got, r.want) << r.name;
}

TEST(Class1Frames, StationIdsReversed) {
    const Bytes field = StationIdField("5551234");
    ASSERT_EQ(field.size(), 20u);
    EXPECT_EQ(std::string(field.begin(), field.end()), "             4321555");
    // Received: 13 blanks and the number reversed give the number and 13 blanks.
    EXPECT_EQ(RemoteIdFromField(field), "5551234             ");
    EXPECT_EQ(RemoteIdFromField(Text("CBA")), "ABC");
    // Bytes past the 20 of the field (a check sequence some modems pass on) are not part of it.
    EXPECT_EQ(RemoteIdFromField(Cat(field, B({0x12, 0x34}))), "5551234             ");
}

TEST(Class1Frames, TrainingCheckLength) {
    struct Row {
        std::uint32_t rate;
        std::size_t bytes;
    } rows[] = {{2400, 432},   {4800, 864},   {7200, 1296}, {9600, 1728},
                {12000, 2160}, {14400, 2592}, {56000, 8192}};
    for (const Row& r : rows)
        EXPECT_EQ(TrainingCheckLength(r.rate), r.bytes) << r.rate;
}

TEST(Class1Frames, TrainingCheckOfZeroRuns) {
    using R = TrainingCheck::Result;
    auto run = [](std::initializer_list<std::pair<int, std::size_t>> parts, bool end) {
        Bytes b;
        for (auto [value, count] : parts)
            b.insert(b.end(), count, static_cast<std::uint8_t>(value));
        if (end) {
            b.push_back(kDLE);
            b.push_back(kETX);
        }
        return b;
    };
    struct Row {
        const char* name;
        Bytes data;
        R result;
        unsigned counted, non_zero;
    } rows[] = {
        {"1.5 s of zeros at 9600", run({{0, 1728}}, true), R::Passed, 1729, 1},
        {"zeros with a burst of 9 %", run({{0, 1500}, {0xFF, 150}}, true), R::Passed, 1651, 151},
        {"zeros with a burst of 10 %", run({{0, 1500}, {0x7F, 170}}, true), R::Failed, 1671, 171},
        {"noise only", run({{0x55, 1728}}, true), R::Failed, 1729, 1729},
        {"nothing but the end", run({}, true), R::Failed, 1, 1},
        {"ten zeros", run({{0, 10}}, true), R::Passed, 11, 1},
        {"nine zeros", run({{0, 9}}, true), R::Failed, 10, 1},
        {"no end yet", run({{0, 500}}, false), R::Pending, 500, 0},
        // A doubled DLE is one data byte: the second one is not counted and ends nothing.
        {"stuffed DLE inside", Cat(run({{0, 100}}, false), Cat(B({0x10, 0x10}), run({{0, 100}}, true))),
         R::Passed, 202, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TrainingCheck check;
        EXPECT_EQ(check.Feed(r.data), r.result);
        EXPECT_EQ(check.counted(), r.counted);
        EXPECT_EQ(check.nonZero(), r.non_zero);
    }
    // Bytes after the end do not change the outcome.
    TrainingCheck check;
    EXPECT_EQ(check.Feed(run({{0, 100}}, true)), R::Passed);
    EXPECT_EQ(check.Feed(run({{0x33, 100}}, true)), R::Passed);
    check.Reset();
    EXPECT_EQ(check.Feed(run({{0x33, 100}}, true)), R::Failed);
}

struct DecodeRow {
    const char* name;
    Bytes frame;
    bool page_fine, page_wide;
    int result;
    bool retrain;
    int status;
    std::uint8_t lastFrame;
    bool finalFrame;
};

TEST(Class1Frames, DecodeFrame) {
    const Bytes tsi = Cat(B({0xFF, 0x03, 0x43}), Text("             4321555"));
    const DecodeRow rows[] = {
        {"DIS V.27ter+V.29 fine", B({0xFF, 0x13, 0x80, 0x00, 0x4C, 0x80}), true, false, 0, false, 40, 0x80,
         true},
        {"DIS with check sequence", B({0xFF, 0x13, 0x80, 0x00, 0x4C, 0x80, 0x12, 0x34}), false, false, 0,
         false, 40, 0x80, true},
        {"DIS without fine, fine page", B({0xFF, 0x13, 0x80, 0x00, 0x0C, 0x80}), true, false, ecFaxBadMachine,
         false, 0, 0x80, true},
        {"DIS without 2048, wide page", B({0xFF, 0x13, 0x80, 0x00, 0x4C, 0x80}), false, true, ecFaxBadMachine,
         false, 0, 0x80, true},
        {"DIS with A3 width, wide page", B({0xFF, 0x13, 0x80, 0x00, 0x4C, 0x82}), false, true, 0, false, 40,
         0x80, true},
        {"DIS cut short", B({0xFF, 0x13, 0x80, 0x00}), false, false, 0, false, 40, 0x80, true},
        {"DCS V.17 12000 (X bit)", B({0xFF, 0x13, 0x83, 0x00, 0x6A, 0x88, 0x00}), false, false, 0, false, 40,
         0x83, true},
        {"DCS with undefined rate", B({0xFF, 0x13, 0x83, 0x00, 0x52, 0x88, 0x00}), false, false,
         ecFaxBadMachine, false, 0, 0x83, true},
        {"CFR", B({0xFF, 0x13, 0x84}), false, false, 0, false, 0, 0x84, true},
        {"FTT", B({0xFF, 0x13, 0x44}), false, false, 0, true, 0, 0x44, true},
        {"RTN", B({0xFF, 0x13, 0x4C}), false, false, 0, true, 0, 0x4C, true},
        {"MCF", B({0xFF, 0x13, 0x8C}), false, false, 0, false, 0, 0x8C, true},
        {"RTP", B({0xFF, 0x13, 0xCC}), false, false, 0, false, 0, 0xCC, true},
        {"DCN", B({0xFF, 0x13, 0xFB}), false, false, ecCancelRequested, false, 0, 0xFB, true},
        {"TSI not final", tsi, false, false, 0, false, 41, 0x43, false},
        {"garbage before the address", Cat(B({0x0D, 0x0A, 0x33}), B({0xFF, 0x13, 0x84})), false, false, 0,
         false, 0, 0x84, true},
        {"no address", B({0x13, 0x84}), false, false, 0, false, 0, 0x00, false},
        {"empty", B({}), false, false, 0, false, 0, 0x00, false},
    };
    for (const DecodeRow& r : rows) {
        SCOPED_TRACE(r.name);
        T30Params p;
        ASSERT_TRUE(ApplyClass1SpeedReply(p, "24,48,72,96,121,145"));
        p.lastFrame = 0x55;
        p.finalFrame = !r.finalFrame;
        const DecodedFrame d = DecodeFrame(p, r.frame, r.page_fine, r.page_wide);
        EXPECT_EQ(d.result, r.result);
        EXPECT_EQ(d.retrain, r.retrain);
        EXPECT_EQ(d.status, r.status);
        EXPECT_EQ(p.lastFrame, r.lastFrame);
        EXPECT_EQ(p.finalFrame, r.finalFrame);
        EXPECT_EQ(p.cfrReceived, r.lastFrame == 0x84);
    }
}

TEST(Class1Frames, DecodeFrameSetsSessionParameters) {
    T30Params p;
    ASSERT_TRUE(ApplyClass1SpeedReply(p, "24,48,72,96,121,145"));
    p.desiredRate = 9600;
    DecodedFrame d = DecodeFrame(p, B({0xFF, 0x13, 0x80, 0x00, 0x4C, 0x80, 0x00}), true, false);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(p.speedIndex, 4);
    EXPECT_EQ(p.lineRate, 9600u);
    EXPECT_TRUE(p.fine);
    EXPECT_EQ(p.scanTimeCode, 5);
    EXPECT_EQ(p.minimumLineBytes, 24);

    // A received DCS: V.17 at 9600 trains with V.17's code, not with V.29's.
    T30Params rx;
    d = DecodeFrame(rx, B({0xFF, 0x13, 0x83, 0x00, 0x66, 0x98, 0x00}), false, false);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(rx.speedIndex, 4);
    EXPECT_TRUE(rx.v17);
    EXPECT_EQ(rx.modulation, "97");
    EXPECT_TRUE(rx.fine);
    EXPECT_EQ(rx.scanTimeCode, 1);
    d = DecodeFrame(rx, B({0xFF, 0x13, 0x83, 0x00, 0x22, 0x88, 0x00}), false, false);
    EXPECT_EQ(rx.modulation, "145");
    EXPECT_EQ(rx.lineRate, 14400u);

    T30Params id;
    d = DecodeFrame(id, Cat(B({0xFF, 0x03, 0x43}), Text("             4321555")), false, false);
    ASSERT_TRUE(d.remoteId.has_value());
    EXPECT_EQ(*d.remoteId, "5551234             ");
}

// Feeds a byte stream; returns the events with the line or frame of each.
std::vector<std::string> Collect(Class1Collector& c, const Bytes& stream) {
    std::vector<std::string> events;
    for (std::uint8_t b : stream) {
        switch (c.Feed(b)) {
        case Class1Collector::Event::Line:
            events.push_back("line:" + c.response());
            c.Reset();
            break;
        case Class1Collector::Event::Frame:
            events.push_back("frame:" + std::string(c.frame().begin(), c.frame().end()));
            c.Reset();
            break;
        case Class1Collector::Event::None:
            break;
        }
    }
    return events;
}

std::string S(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

TEST(Class1Frames, CollectorSeparatesLinesAndFrames) {
    // A TSI whose ID holds CR LF and a DLE (doubled on the line), a DCS, then the modem's OK.
    const Bytes id_field = Text("          \r\n\x10"
                                "4321555");
    Bytes stream = Text("\r\nCONNECT\r\n");
    Bytes tsi_wire = B({0xFF, 0x03, 0x43});
    AppendDLEStuffed(tsi_wire, id_field);
    stream = Cat(stream, tsi_wire);
    stream = Cat(stream, B({0x12, 0x34, 0x10, 0x03}));
    stream = Cat(stream, B({0xFF, 0x13, 0x83, 0x00, 0x46, 0x88, 0x00, 0x10, 0x10, 0x10, 0x03}));
    stream = Cat(stream, Text("\r\nOK\r\n"));

    Class1Collector c;
    const auto events = Collect(c, stream);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0], "line:CONNECT");
    EXPECT_EQ(events[1], "frame:" + S(Cat(Cat(B({0xFF, 0x03, 0x43}), id_field), B({0x12, 0x34}))));
    EXPECT_EQ(events[2], "frame:" + S(B({0xFF, 0x13, 0x83, 0x00, 0x46, 0x88, 0x00, 0x10})));
    EXPECT_EQ(events[3], "line:OK");

    T30Params p;
    const Bytes tsi(events[1].begin() + 6, events[1].end());
    const DecodedFrame d = DecodeFrame(p, tsi, false, false);
    EXPECT_EQ(*d.remoteId, "5551234\x10\n\r          ");
}

TEST(Class1Frames, CollectorLinesAndLimits) {
    Class1Collector c;
    // Empty lines are no lines; blanks and control characters are trimmed.
    EXPECT_EQ(Collect(c, Text("\r\n\r\n  \r\n\tNO CARRIER \r\n")),
              std::vector<std::string>{"line:NO CARRIER"});
    // A CR alone or an LF alone does not end a line.
    EXPECT_EQ(Collect(c, Text("AB\rC\nD\r\r\n")), std::vector<std::string>{"line:AB\rC\nD"});
    // At most 128 characters are kept; the CR LF still ends the line.
    const auto long_line = Collect(c, Cat(Bytes(200, 'x'), Text("\r\n")));
    ASSERT_EQ(long_line.size(), 1u);
    EXPECT_EQ(long_line[0], "line:" + std::string(128, 'x'));
    // DLE SUB stands for two DLEs; a DLE and any other byte are dropped.
    EXPECT_EQ(Collect(c, B({0xFF, 0x13, 0x10, 0x1A, 0x10, 0x41, 0x42, 0x10, 0x03})),
              std::vector<std::string>{"frame:" + S(B({0xFF, 0x13, 0x10, 0x10, 0x42}))});
    // A frame that lost its address still ends at DLE ETX and decodes to nothing.
    EXPECT_EQ(Collect(c, B({'x', 0x10, 0x03})), std::vector<std::string>{"frame:"});
    // A frame of noise is cut at the limit and still ends at DLE ETX.
    Bytes noise = B({0xFF});
    noise.insert(noise.end(), 1000, 0x55);
    const auto cut = Collect(c, Cat(noise, B({0x10, 0x03})));
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].size(), std::string("frame:").size() + kMaxFrameBytes);
    // Reset drops a half-collected frame.
    Collect(c, B({0xFF, 0x13, 0x84}));
    EXPECT_TRUE(c.inFrame());
    c.Reset();
    EXPECT_EQ(Collect(c, Text("OK\r\n")), std::vector<std::string>{"line:OK"});
}

TEST(Class1Frames, CollectorTextOnly) {
    Class1Collector c;
    // A DLE that does not end a frame does not hide the lines after it.
    EXPECT_EQ(Collect(c, Text("\x10OK\r\nCONNECT\r\n")),
              (std::vector<std::string>{"line:OK", "line:CONNECT"}));
    // In a Class 2 session nothing is a frame: a stray 0xFF stays in its line.
    c.SetFramesEnabled(false);
    EXPECT_EQ(Collect(c, Cat(B({0xFF}), Text("+FHNG:50\r\nOK\r\n"))),
              (std::vector<std::string>{"line:\xFF+FHNG:50", "line:OK"}));
}

} // namespace
} // namespace ov::test
