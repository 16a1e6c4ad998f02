// Modem output as a Class 1 modem might send it: lines and frames through the collector, each
// frame decoded, each line also read as a Class 2 parameter report.
#include "fax_transmission/class1_frames.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ov::fax;
    Class1Collector collector;
    T30Params p;
    ApplyClass1SpeedReply(p, "24,48,72,96,121,145");
    TrainingCheck check;
    for (size_t i = 0; i < size; ++i) {
        check.Feed(data[i]);
        switch (collector.Feed(data[i])) {
        case Class1Collector::Event::Line:
            if (collector.response().size() > kMaxResponseChars) std::abort();
            ParseClass2Parameters(p, collector.response());
            collector.Reset();
            break;
        case Class1Collector::Event::Frame: {
            if (collector.frame().size() > kMaxFrameBytes) std::abort();
            const DecodedFrame d = DecodeFrame(p, collector.frame(), data[0] & 1, data[0] & 2);
            if (d.remoteId && d.remoteId->size() > kStationIdLength) std::abort();
            if (p.speedIndex < kMinSpeedIndex || p.speedIndex > kMaxSpeedIndex) std::abort();
            if (p.scanTimeCode > 7) std::abort();
            collector.Reset();
            break;
        }
        case Class1Collector::Event::None:
            break;
        }
    }
    return 0;
}
