#pragma once
// Helpers of the send engine tests: an APF file written page by page from rasters (raw coded
// pages or line-record pages), and an event window that hands out entries and records what the
// engine reports.
#include "fax_documents/apf_file.h"
#include "fax_documents/fax_codec.h"
#include "fax_transmission/fax_send.h"
#include "platform/comm/dispatcher.h"
#include "tests/fax_documents/raster_fixtures.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace ov::test {

struct ApfPage {
    Raster raster;
    bool fine = false;
    bool lineRecords = false;
};

// Codes the rasters (1728 wide) and writes them as an APF file.
inline void WriteApf(const std::filesystem::path& file, const std::vector<ApfPage>& pages) {
    std::string out(docs::kFaxFileHeaderSize, '\0');
    docs::TFaxFileHeader h;
    h.PageCount = static_cast<std::uint16_t>(pages.size());
    docs::PackFaxFileHeader(h, reinterpret_cast<std::uint8_t*>(out.data()));
    for (const ApfPage& p : pages) {
        std::string data;
        docs::FaxEncoderData enc;
        for (std::uint32_t y = 0; y < p.raster.height; ++y) {
            docs::EncodeRasterLine(enc, p.raster.row(y), p.raster.pitch());
            if (p.lineRecords) {
                data += char(enc.ByteOfs & 0xFF);
                data += char(enc.ByteOfs >> 8);
            }
            data.append(reinterpret_cast<const char*>(enc.DataLine), enc.ByteOfs);
        }
        const auto& eop = docs::EndOfPageSequence();
        if (p.lineRecords) {
            data += char(eop.size());
            data += '\0';
        }
        data.append(eop.begin(), eop.end());
        docs::TFaxPageHeader ph;
        ph.ImageLength = static_cast<std::uint32_t>(data.size());
        ph.ImageFlags = static_cast<std::uint16_t>((p.fine ? docs::PageFlagHighRes : 0) |
                                                   (p.lineRecords ? docs::PageFlagLineLengths : 0));
        std::uint8_t raw[docs::kFaxPageHeaderSize];
        docs::PackFaxPageHeader(ph, raw);
        out.append(reinterpret_cast<const char*>(raw), sizeof raw);
        out += data;
    }
    WriteFile(file, out);
}

// A page with a pattern that shows shifted, dropped or damaged rows: bars of different widths and
// a block of fine detail, with some 0x10 bytes in the coded data.
inline Raster PatternPage(std::uint32_t height, std::uint32_t seed) {
    Raster r(1728, height);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint32_t band = (y / 8 + seed) % 11;
        r.fill(100 + band * 37, y, 40 + band * 13, 1);
        if ((y / 4) % 3 == seed % 3) r.fill(900, y, 300, 1);
        if (y % 16 < 3) r.fill(1300 + (y % 7) * 20, y, 4, 1);
    }
    return r;
}

struct Entry {
    std::string phone;
    std::string fax;
    std::string cover;
};

class SendWindow : public fax::FaxEventWindow {
public:
    bool OnFaxNextFile(fax::FaxEngineData* engine) override {
        events.push_back("next");
        if (entries.empty()) return false;
        const Entry e = entries.front();
        entries.pop_front();
        fax::SetNextFaxEntry(engine, e.phone, e.fax, e.cover);
        return true;
    }
    void OnFaxStatus(fax::FaxEngineData* engine, bool first, bool last) override {
        statuses.push_back(engine->session->status);
        if (first) events.push_back("status first");
        if (last) events.push_back("status last");
        if (onStatus) onStatus(engine);
    }
    void OnFaxLog(fax::FaxEngineData*, fax::TFaxLogCode code) override {
        events.push_back("log " + std::to_string(code));
        logs.push_back(code);
    }
    void OnFaxError(int code) override {
        events.push_back("error " + std::to_string(code));
        errors.push_back(code);
    }
    void OnFaxFinish(fax::FaxEngineData*, int error) override {
        events.push_back("finish " + std::to_string(error));
        finished = true;
        finishError = error;
    }
    // Runs the event loop until the session has finished; false on timeout.
    // With a port, waits through it, so that a fake clock moves on while the line is idle.
    bool WaitFinished(int ms, comm::ComDispatcher* port = nullptr) {
        QElapsedTimer t;
        t.start();
        while (!finished && t.elapsed() < ms) {
            if (port && comm::ComDispatcher::IsLive(port) && port->IsOpen()) {
                QCoreApplication::processEvents();
                port->ProcessCommunications();
                port->WaitForInput(5);
            } else {
                WaitForEvents(50);
            }
        }
        return finished;
    }

    std::deque<Entry> entries;
    std::vector<std::string> events;
    std::vector<int> statuses;
    std::vector<int> logs;
    std::vector<int> errors;
    std::function<void(fax::FaxEngineData*)> onStatus;
    bool finished = false;
    int finishError = 1;
};

} // namespace ov::test
