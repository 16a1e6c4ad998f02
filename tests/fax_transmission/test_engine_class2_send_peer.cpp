// The send engine against the Class 2 / 2.0 modem emulator (spandsp's T.30 in the modem and at the
// far end of a simulated line): whole faxes out, the far end's pages read through libtiff and
// compared with the source rasters, and the modem's fault rows ending in their error codes.
#include "fax_transmission/fax_modem.h"
#include "fax_transmission/fax_send.h"
#include "send_fixture.h"
#include "tests/peers/class2/class2_peer.h"
#include "tests/peers/support/fax_test_helpers.h"

#include <gtest/gtest.h>

namespace ov::fax {
namespace {

using namespace std::chrono_literals;
using test::Class2Peer;

// Pixels of the source raster that differ from the bottom of the received page (blank lines may
// stand above it).
size_t DiffFromBottom(const test::Bitmap& got, const test::Raster& want) {
    // A page that is too short or of another width returns SIZE_MAX instead of a count, so the
    // caller's comparison with 0 fails. The check also keeps the unsigned subtraction below from
    // wrapping and the row index inside the page.
    if (got.rows.size() < want.height || got.width != want.width) return SIZE_MAX;
    // The source is lined up with the last rows: 190 received rows against a source of 180 give
    // top 10, so source row 0 is compared with received row 10.
    const size_t top = got.rows.size() - want.height;
    size_t diff = 0;
    for (uint32_t y = 0; y < want.height; ++y)
        for (uint32_t x = 0; x < want.width; ++x)
            diff += (got.rows[top + y][x] != 0) != want.black(x, y);
    return diff;
}

// The defaults describe a one-page, normal-resolution Class 2 fax that succeeds, so a row names
// only what differs from that.
struct SendRow {
    const char* name = "";
    uint8_t fax_class = fcClass2;
    int pages = 1;
    bool fine = false;
    bool second_page_fine = false; // the pages after the first are fine (a resolution change)
    Class2Peer::CallFailure failure = Class2Peer::CallFailure::None;
    // The one row that sets this to 1 sends a fine page and expects the call to end with
    // ecFaxBadMachine and no page delivered.
    int far_resolutions = 0;
    Class2Peer::PageStatusFault page_status{};
    Class2Peer::HangUpFault hang_up{};
    // Expected finish code. When it isn't 0, the last error event must carry the same code.
    int finish = 0;
    int far_pages = -1; // pages the far end must have, -1: all
};

// GoogleTest finds this overload by argument-dependent lookup and shows the row's name in messages
// instead of dumping the struct's bytes.
void PrintTo(const SendRow& row, std::ostream* os) {
    *os << row.name;
}

class EngineSendsThroughClass2Peer : public ::testing::TestWithParam<SendRow> {};

// Writes an APF file of pattern pages, sends it through the emulated modem, then checks the
// engine's events first and the far end's TIFF after the call is over.
TEST_P(EngineSendsThroughClass2Peer, Row) {
    const SendRow& row = GetParam();
    test::TempDir dir;
    Class2Peer::Options options;
    options.rx_tiff = dir / "rx.tif";
    options.far_ident = "+1 555 0100";
    options.failure = row.failure;
    options.far_resolutions = row.far_resolutions;
    options.page_status = row.page_status;
    options.hang_up = row.hang_up;
    Class2Peer peer(options);
    ASSERT_EQ(peer.Start(), 0);
    comm::ComDispatcher port;
    ASSERT_EQ(port.Open(peer.device_path(), comm::LineSettings{}), 0);

    std::vector<test::ApfPage> pages;
    for (int i = 0; i < row.pages; ++i) {
        // The first page follows `fine` alone. Later pages are fine if either flag is set, so a
        // row with just second_page_fine sends a normal page followed by a fine one.
        const bool fine = i == 0 ? row.fine : (row.second_page_fine || row.fine);
        // A fine page gets twice the rows, 360 against 180, because fine mode doubles the vertical
        // resolution. Both kinds therefore cover the same height on paper.
        pages.push_back({test::PatternPage(fine ? 360 : 180, uint32_t(i)), fine, false});
    }
    test::WriteApf(dir / "fax.apf", pages);
    test::SendWindow window;
    window.entries.push_back({"5550100", (dir / "fax.apf").string(), ""});

    FaxSendData* send = nullptr;
    ASSERT_EQ(CreateSendRecord(send, "5551234", &port, &window), 0);
    // Class and options are set between creating the record and starting the session, so they are
    // in place when SendPrepare runs.
    send->session->faxClass = row.fax_class;
    send->session->options = foExitOnError;
    ASSERT_EQ(StartFaxSession(send, SendPrepare, SendStateMachine), 0)
        << testing::PrintToString(window.events);
    ASSERT_TRUE(window.WaitFinished(240000)) << testing::PrintToString(window.events);
    EXPECT_EQ(window.finishError, row.finish) << testing::PrintToString(window.events);
    if (row.finish == 0) {
        EXPECT_TRUE(window.errors.empty()) << testing::PrintToString(window.events);
        EXPECT_EQ(window.logs, (std::vector<int>{lcTransmitStart, lcTransmitOk}));
    } else {
        // An ASSERT is needed here because back() on an empty vector is undefined. The last error
        // is compared, so earlier ones may precede it.
        ASSERT_FALSE(window.errors.empty());
        EXPECT_EQ(window.errors.back(), row.finish) << testing::PrintToString(window.events);
        EXPECT_EQ(window.logs, (std::vector<int>{lcTransmitStart, lcTransmitFail}));
    }
    // The record goes first because it was created with a pointer to the port. The emulator then
    // gets up to 15 seconds to end its side of the call before it is stopped and its result and
    // TIFF are read.
    FreeSendRecord(send);
    port.Close();
    peer.WaitForCallEnd(15s);
    peer.Stop();
    // The fax file is never touched by sending.
    EXPECT_TRUE(std::filesystem::exists(dir / "fax.apf"));

    const auto result = peer.result();
    const int far_pages = row.far_pages < 0 ? row.pages : row.far_pages;
    // In rows where no page may arrive, the call did not complete normally, so the completion
    // code, identity and TIFF are not looked at.
    if (far_pages == 0) {
        EXPECT_EQ(result.pages_rx, 0);
        return;
    }
    EXPECT_EQ(result.completion_code, 0) << Class2Peer::CompletionText(result.completion_code);
    EXPECT_EQ(result.remote_ident, "5551234");
    ASSERT_EQ(test::TiffPageCount(options.rx_tiff), far_pages);
    for (int i = 0; i < far_pages; ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        EXPECT_EQ(DiffFromBottom(test::ReadTiff(options.rx_tiff, i), pages[size_t(i)].raster), 0u);
    }
}

// Designated initializers must follow the declaration order of SendRow, so a field added or moved
// there affects these rows. The last argument turns the row name into the test name, which
// GoogleTest requires to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, EngineSendsThroughClass2Peer,
    ::testing::Values(
        SendRow{.name = "Class2OnePageNormal", .fax_class = fcClass2},
        SendRow{.name = "Class2ThreePagesFine", .fax_class = fcClass2, .pages = 3, .fine = true},
        SendRow{.name = "Class20OnePageFine", .fax_class = fcClass2_0, .fine = true},
        SendRow{.name = "Class20ThreePagesNormal", .fax_class = fcClass2_0, .pages = 3},
        SendRow{
            .name = "Class20ResolutionChange", .fax_class = fcClass2_0, .pages = 2, .second_page_fine = true},
        SendRow{
            .name = "Class2ResolutionChange", .fax_class = fcClass2, .pages = 2, .second_page_fine = true},
        SendRow{.name = "Class2Busy",
                .failure = Class2Peer::CallFailure::Busy,
                .finish = ecFaxBusy,
                .far_pages = 0},
        SendRow{.name = "Class20Voice",
                .fax_class = fcClass2_0,
                .failure = Class2Peer::CallFailure::Voice,
                .finish = ecFaxVoiceCall,
                .far_pages = 0},
        SendRow{.name = "Class2NoFineAtTheFarEnd",
                .fine = true,
                .far_resolutions = 1,
                .finish = ecFaxBadMachine,
                .far_pages = 0},
        SendRow{.name = "Class2PageRefusedEveryTime",
                .pages = 2,
                .page_status = {1, 2, 100},
                .finish = ecFaxSessionError,
                .far_pages = 0},
        SendRow{.name = "Class2PageRefusedOnce", .pages = 2, .page_status = {2, 2, 1}},
        SendRow{
            .name = "Class20PageRefusedOnce", .fax_class = fcClass2_0, .pages = 2, .page_status = {2, 2, 1}},
        SendRow{.name = "Class2HangUpAfterFirstPage",
                .pages = 2,
                .hang_up = {1, 52},
                .finish = ecFaxBadModemResult,
                .far_pages = 0},
        SendRow{.name = "Class20HangUpAfterFirstPage",
                .fax_class = fcClass2_0,
                .pages = 2,
                .hang_up = {1, 52},
                .finish = ecFaxBadModemResult,
                .far_pages = 0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace ov::fax
