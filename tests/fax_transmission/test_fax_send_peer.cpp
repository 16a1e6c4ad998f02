// The send machine end to end against a Class 1 modem on a simulated line (spandsp's T.31) with a
// real fax terminal (spandsp's T.30) at the far end, in real time. Each row checks the engine's
// events, log codes and finish code, and what the far end received: its pages read through
// libtiff and compared with the source rasters.
#include "fax_transmission/fax_modem.h"
#include "fax_transmission/fax_send.h"
#include "send_fixture.h"
#include "tests/peers/class1/class1_peer.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <tiffio.h>

namespace ov::fax {
namespace {

using test::Class1Peer;

struct TiffPage {
    std::uint32_t width = 0;
    std::vector<std::vector<bool>> rows; // true = black
    float yres = 0;
};

std::vector<TiffPage> ReadTiffPages(const std::filesystem::path& file) {
    std::vector<TiffPage> pages;
    TIFF* tif = TIFFOpen(file.c_str(), "r");
    if (!tif) return pages;
    do {
        TiffPage p;
        std::uint32_t length = 0;
        std::uint16_t photometric = PHOTOMETRIC_MINISWHITE;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length);
        TIFFGetField(tif, TIFFTAG_YRESOLUTION, &p.yres);
        TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        std::vector<std::uint8_t> line(std::size_t(TIFFScanlineSize(tif)));
        for (std::uint32_t y = 0; y < length; ++y) {
            if (TIFFReadScanline(tif, line.data(), y, 0) < 0) break;
            std::vector<bool> row(p.width);
            for (std::uint32_t x = 0; x < p.width; ++x) {
                const bool set = (line[x / 8] >> (7 - x % 8)) & 1;
                row[x] = photometric == PHOTOMETRIC_MINISWHITE ? set : !set;
            }
            p.rows.push_back(std::move(row));
        }
        pages.push_back(std::move(p));
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return pages;
}

// Pixels of the source raster that differ from the bottom of the received page (the header and
// blank lines stand above it).
std::size_t DiffFromBottom(const TiffPage& got, const test::Raster& want) {
    if (got.rows.size() < want.height || got.width != want.width) return SIZE_MAX;
    const std::size_t top = got.rows.size() - want.height;
    std::size_t diff = 0;
    for (std::uint32_t y = 0; y < want.height; ++y)
        for (std::uint32_t x = 0; x < want.width; ++x)
            diff += got.rows[top + y][x] != want.black(x, y);
    return diff;
}

std::size_t BlackPixels(const TiffPage& p, std::size_t firstRow, std::size_t rows) {
    std::size_t n = 0;
    for (std::size_t y = firstRow; y < std::min(p.rows.size(), firstRow + rows); ++y)
        n += std::count(p.rows[y].begin(), p.rows[y].end(), true);
    return n;
}

struct SendCase {
    const char* name = "";
    int pages = 1;
    bool fine = false;
    // Page by page resolution, 'n' normal or 'f' fine; when set it gives the page count.
    std::string resolutions;
    bool cover = false;
    // An APF cover page of this resolution ('n' or 'f') in place of the text cover.
    char apfCover = 0;
    bool header = false;
    std::uint16_t desiredRate = 9600;
    Class1Peer::CallFailure failure = Class1Peer::CallFailure::None;
    Class1Peer::HangUp hangUp;
    int noisyTrainings = 0;
    int noisyPages = 0;
    std::uint32_t dialAttempts = 1;
    bool cancelMidPage = false;
    int finish = 0;                 // the finish code
    std::vector<int> logs = {1, 2}; // log codes in order
    int bitRate = 0;                // the far end's rate at the end, 0: not checked
    // The states of the call in order, as the protocol log tells them; empty: not checked.
    std::vector<std::string> story;
};

// The state changes in the port's dispatch log ("from -> to" entries of the fax engine), told as
// the states one after the other.
std::vector<std::string> StoryOf(const std::string& log) {
    std::vector<std::string> story;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;)
            w.push_back(word);
        if (w.size() < 3 || w[w.size() - 2] != "->" || line.find("type 11") == std::string::npos) continue;
        if (story.empty() || story.back() != w[w.size() - 3]) story.push_back(w[w.size() - 3]);
        story.push_back(w.back());
    }
    return story;
}

void PrintTo(const SendCase& c, std::ostream* os) {
    *os << c.name;
}

class SendToClass1Peer : public ::testing::TestWithParam<SendCase> {};

TEST_P(SendToClass1Peer, Row) {
    const SendCase& c = GetParam();
    test::TempDir dir;
    Class1Peer::Options options;
    options.rx_tiff = dir / "rx.tif";
    options.ecm = false;
    options.failure = c.failure;
    options.hang_up = c.hangUp;
    options.noise.trainings = c.noisyTrainings;
    options.noise.pages = c.noisyPages;
    options.answer_after = std::chrono::milliseconds(300);
    options.no_answer_after = std::chrono::milliseconds(1000);
    Class1Peer peer(options);
    ASSERT_EQ(peer.Start(), 0);
    comm::ComDispatcher port;
    port.SetLogging(true, (dir / "FAXCOMM.LOG").string());
    ASSERT_EQ(port.Open(peer.device_path(), comm::LineSettings{}), 0);

    std::vector<test::ApfPage> pages;
    const std::string resolutions =
        c.resolutions.empty() ? std::string(c.pages, c.fine ? 'f' : 'n') : c.resolutions;
    for (std::size_t i = 0; i < resolutions.size(); ++i) {
        const bool fine = resolutions[i] == 'f';
        pages.push_back({test::PatternPage(fine ? 360 : 180, std::uint32_t(i)), fine, i % 2 == 1});
    }
    // Names as a user gives them: mixed case, the extension left off.
    test::WriteApf(dir / "Report.apf", pages);
    test::SendWindow window;
    std::string cover;
    std::vector<test::ApfPage> sent = pages; // what the far end gets, cover first
    if (c.apfCover) {
        const bool fine = c.apfCover == 'f';
        sent.insert(sent.begin(), test::ApfPage{test::PatternPage(fine ? 240 : 120, 5), fine, false});
        test::WriteApf(dir / "cover.apf", {sent.front()});
        cover = (dir / "cover.apf").string();
    } else if (c.cover) {
        test::WriteFile(dir / "cover.txt", "To: the far end\r\nPage $P of $N\r\n\r\nThree pages follow.\r\n");
        cover = (dir / "cover.txt").string();
    }
    window.entries.push_back({"5550100", (dir / "Report").string(), cover});

    FaxSendData* send = nullptr;
    ASSERT_EQ(CreateSendRecord(send, "5551234", &port, &window), 0);
    send->session->faxClass = fcClass1;
    send->session->dialAttempts = c.dialAttempts;
    send->session->dialRetryWait = 18;
    send->modem->t30.desiredRate = c.desiredRate;
    if (c.header) SetHeaderLine(send, "$I  Page $P of $N");
    bool cancelled = false;
    if (c.cancelMidPage)
        window.onStatus = [&](FaxEngineData* e) {
            if (!cancelled && e->session->status == fsSendingPage && e->session->bytesSent > 2000) {
                cancelled = true;
                // From inside the engine's own event: acted on when the running step allows.
                CallStateMachine(e, WM_FAXCANCEL, 0);
            }
        };

    ASSERT_EQ(StartFaxSession(send, SendPrepare, SendStateMachine), 0)
        << testing::PrintToString(window.events);
    ASSERT_TRUE(window.WaitFinished(240000)) << testing::PrintToString(window.events);
    if (c.noisyPages == 0) {
        EXPECT_EQ(window.finishError, c.finish) << testing::PrintToString(window.events);
        EXPECT_EQ(window.logs, c.logs) << testing::PrintToString(window.events);
    }
    if (c.finish == 0 && c.noisyPages == 0) {
        EXPECT_TRUE(window.errors.empty()) << testing::PrintToString(window.events);
    }
    if (c.finish == ecCancelRequested) {
        EXPECT_TRUE(window.errors.empty()) << "a cancel is not reported as an error";
        // The modem is back in command mode.
        EXPECT_TRUE(ModemCommandWait(send, "AT")) << send->modem->response;
    } else if (c.finish != 0) {
        EXPECT_EQ(window.errors.back(), c.finish);
    }
    FreeSendRecord(send);
    port.Close();
    if (!c.story.empty()) {
        EXPECT_EQ(StoryOf(test::ReadFile(dir / "FAXCOMM.LOG")), c.story);
    }
    peer.WaitForCallEnd(std::chrono::seconds(15));
    peer.Stop();
    const auto result = peer.result();

    if (c.failure == Class1Peer::CallFailure::Busy) {
        EXPECT_EQ(peer.dialled().size(), c.dialAttempts);
    }
    if (c.noisyPages > 0) {
        // The refused page goes again after a new DCS and training. (spandsp 0.0.6 answers that
        // DCS with DCN, so the call then ends without the page: never reported as sent.)
        const auto dcs =
            std::count(result.frames.begin(), result.frames.end(), Class1Peer::Frame{false, 0x82});
        EXPECT_GE(dcs, 2);
        EXPECT_TRUE(result.Sent(Class1Peer::kRTN));
        if (window.finishError != 0) {
            RecordProperty("events", testing::PrintToString(window.events));
            EXPECT_EQ(std::count(window.logs.begin(), window.logs.end(), int(lcTransmitOk)), 0);
            return;
        }
    } else if (c.finish != 0) {
        return;
    }
    EXPECT_EQ(result.completion_code, 0) << Class1Peer::CompletionText(result.completion_code);
    if (c.bitRate) {
        EXPECT_EQ(result.bit_rate, c.bitRate);
    }
    EXPECT_EQ(result.remote_ident.substr(0, 7), "5551234");
    const std::size_t first = c.cover ? 1 : 0; // a text cover page
    if (c.noisyTrainings == 0 && c.noisyPages == 0) {
        // Each change of resolution ends the message with EOM, and the next page gets a DCS of
        // its own after the far end's DIS; pages of one resolution follow each other after MPS.
        std::ptrdiff_t changes = 0;
        for (std::size_t i = 1; i < sent.size(); ++i)
            changes += sent[i].fine != sent[i - 1].fine;
        const auto count = [&](bool farEndSent, int fcf) {
            return std::count(result.frames.begin(), result.frames.end(), Class1Peer::Frame{farEndSent, fcf});
        };
        EXPECT_EQ(count(false, Class1Peer::kEOM), changes);
        EXPECT_EQ(count(false, Class1Peer::kDCS), changes + 1);
        EXPECT_EQ(count(true, Class1Peer::kDIS), changes + 1);
        EXPECT_EQ(count(false, Class1Peer::kMPS), std::ptrdiff_t(sent.size() + first) - 1 - changes);
    }
    const auto got = ReadTiffPages(result.rx_tiff);
    ASSERT_EQ(got.size(), first + sent.size());
    if (c.cover) {
        EXPECT_GT(BlackPixels(got[0], 0, got[0].rows.size()), 1000u) << "the cover text";
        // A text cover is drawn at the resolution of the file's first page.
        EXPECT_EQ(got[0].yres > 150.0f, pages.front().fine) << got[0].yres;
    }
    for (std::size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1) + (c.apfCover ? " (the cover first)" : ""));
        const TiffPage& page = got[first + i];
        // A fine page filed as normal would print twice as tall, and the other way round.
        EXPECT_EQ(page.yres > 150.0f, sent[i].fine) << page.yres;
        EXPECT_EQ(DiffFromBottom(page, sent[i].raster), 0u);
        const std::size_t above = page.rows.size() - sent[i].raster.height;
        if (c.header) {
            EXPECT_GT(above, 8u);
            EXPECT_GT(BlackPixels(page, 0, above), 50u) << "the header line";
        } else {
            EXPECT_EQ(above, 8u) << "eight blank lines start the page";
        }
    }
}

using F = Class1Peer::CallFailure;
SendCase Row(const char* name, const std::function<void(SendCase&)>& set = {}) {
    SendCase c;
    c.name = name;
    if (set) set(c);
    return c;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SendToClass1Peer,
    ::testing::Values(Row("OnePage",
                          [](SendCase& c) {
                              c.story = {"tfNone",      "tfGetEntry",   "tfInit",       "tf1Init1",
                                         "tfDial",      "tf1Connect",   "tf1SendTSI",   "tf1TSIRespns",
                                         "tf1DCSRspns", "tf1TrainStrt", "tf1TrainFnsh", "tf1WaitCFR",
                                         "tf1WaitPgCn", "tfWaitXon",    "tfWaitFrHead", "tfSndPgeHdr",
                                         "tfPrepPage",  "tfSendPage",   "tfDrainPage",  "tf1PageEnd",
                                         "tf1PrepEOP",  "tf1SendEOP",   "tf1WaitMPS",   "tf1WaitMCF",
                                         "tf1SendDCN",  "tf1Hangup",    "tf1WaitHngp",  "tfClose",
                                         "tfGetEntry",  "tfCompleteOK", "tfDone"};
                          }),
                      Row("ThreeFinePagesWithCoverAndHeader",
                          [](SendCase& c) {
                              c.pages = 3;
                              c.fine = c.cover = c.header = true;
                          }),
                      // The resolution changes between pages: each page reaches the far end at
                      // its own resolution.
                      Row("NormalThenFine", [](SendCase& c) { c.resolutions = "nf"; }),
                      Row("FineThenNormal", [](SendCase& c) { c.resolutions = "fn"; }),
                      Row("ThreeMixedPagesWithCoverAndHeader",
                          [](SendCase& c) {
                              c.resolutions = "nff";
                              c.cover = c.header = true;
                          }),
                      Row("NormalApfCoverThenFinePages",
                          [](SendCase& c) {
                              c.resolutions = "ff";
                              c.apfCover = 'n';
                          }),
                      Row("At14400",
                          [](SendCase& c) {
                              c.desiredRate = 14400;
                              c.bitRate = 14400;
                          }),
                      Row("At12000",
                          [](SendCase& c) {
                              c.desiredRate = 12000;
                              c.bitRate = 12000;
                          }),
                      Row("BusyThreeTimes",
                          [](SendCase& c) {
                              c.failure = F::Busy;
                              c.dialAttempts = 3;
                              c.finish = ecFaxBusy;
                              c.logs = {1, 3};
                          }),
                      Row("NoAnswer",
                          [](SendCase& c) {
                              c.failure = F::NoAnswer;
                              c.finish = ecFaxBusy;
                              c.logs = {1, 3};
                          }),
                      Row("NoDialtone",
                          [](SendCase& c) {
                              c.failure = F::NoDialtone;
                              c.finish = ecFaxNoDialTone;
                              c.logs = {1, 3};
                          }),
                      Row("SilentAfterEOP",
                          [](SendCase& c) {
                              c.hangUp = {0x2E, 1};
                              c.finish = ecTimeout;
                              c.logs = {1, 3};
                          }),
                      Row("HangsUpBetweenPages",
                          [](SendCase& c) {
                              c.pages = 2;
                              c.hangUp = {0x4E, 1};
                              c.finish = ecTimeout;
                              c.logs = {1, 3};
                          }),
                      Row("NoiseOnTrainingStepsDown",
                          [](SendCase& c) {
                              c.noisyTrainings = 1;
                              c.bitRate = 7200;
                          }),
                      Row("NoiseOnPageIsRefusedAndSentAgain", [](SendCase& c) { c.noisyPages = 1; }),
                      Row("CancelMidPage",
                          [](SendCase& c) {
                              c.pages = 2;
                              c.cancelMidPage = true;
                              c.finish = ecCancelRequested;
                              c.logs = {1, 3};
                          })),
    [](const ::testing::TestParamInfo<SendCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace ov::fax
