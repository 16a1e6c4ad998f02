// With "print received faxes" on, a fax from the Class 1 peer is printed once on the printer for
// documents: one job in a private cupsd, its pages the fax's pages at their fax scale.
#include "app/main_window/main_window.h"
#include "app/main_window/tray_icon.h"
#include "app_core/data_files.h"
#include "tests/app/main_window_fixture.h"
#include "tests/peers/class1/class1_peer.h"
#include "tests/peers/cups/printed_pages.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <gtest/gtest.h>

namespace ov::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class PrintReceivedPeer : public MainWindowTest {};

TEST_F(PrintReceivedPeer, AReceivedFaxIsPrintedOnce) {
    PrivateCups cups({});
    ASSERT_TRUE(cups.Error().empty()) << cups.Error();
    ASSERT_EQ(test::Run({"lpadmin", "-p", "paper", "-E", "-v", "file:/dev/null"}).exit_code, 0);

    // Two normal-resolution pages whose marks end well left of the fax line.
    const fs::path sent = home_.path() / "sent.tif";
    MakeMarkedTiff(sent, {{1400, 1000, 1, 204, 98, 1728, "-g3"}, {1400, 1000, 2, 204, 98, 1728, "-g3"}});
    Class1Peer::Options options;
    options.role = Class1Peer::FarRole::Send;
    options.tx_tiff = sent;
    options.ring_interval = 1500ms;
    options.max_rings = 6;
    Class1Peer peer(options);
    ASSERT_EQ(peer.Start(), 0);

    WriteIni("ComPort=" + peer.device_path() +
             "\nUseTapi=0\nFaxClass=1\nAnswerOnRing=2\nmo_recv_baud=9600\nNeverForward=1\n"
             "AutoPrintIncomingFaxes=1\nPrintTo=paper\n");
    auto w = std::make_unique<TestMainWindow>(QStringList{"-ns"}, &prompts_);
    w->Services().printing = w->NewPrintingPart();
    w->FormCreate();
    QApplication::processEvents();
    app::Globals().mo_recv_init = "ATM0";
    w->FaxMonitor1->trigger();
    ASSERT_TRUE(w->ConnectionManager->CallMonitorOn());

    peer.Ring();
    const fs::path tif =
        fs::path(app::Globals().ReceivedFaxesDir) / (app::DayKey(QDate::currentDate()) + "001.tif");
    QDeadlineTimer deadline(240000);
    while (!deadline.hasExpired() && !(fs::exists(tif) && w->CoolTrayIcon1->CycleIcons()))
        WaitForEvents(50);
    ASSERT_TRUE(fs::exists(tif)) << "the fax did not arrive";
    EXPECT_TRUE(peer.WaitForCallEnd(30s));

    // Printed once: one job (the edit control's way, the default) holding both pages.
    const std::vector<CupsJob> jobs = CompletedJobs(cups, "paper");
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].title, tif.filename().string());
    ASSERT_EQ(PdfPageCount(jobs[0].document), 2);
    for (int page = 1; page <= 2; ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        // Rendered at 204 x 196 dots per inch each received pixel is one pixel: the page is as
        // wide as its marks (not enlarged to the paper) and twice its sent lines tall.
        const Bitmap printed = RenderPdfPage(jobs[0].document, page, 204, 196, home_.path() / "render");
        const Box box = BlackBox(printed);
        EXPECT_NEAR(box.width, 1400, 2);
        EXPECT_NEAR(box.height, 2000, 6);
        EXPECT_EQ(PageMark(printed), page);
        EXPECT_LT(DifferenceInBox(printed, MarkedPage(1400, 1000, page)), 0.03);
    }
    EXPECT_TRUE(prompts_.errors.empty());
    EXPECT_TRUE(prompts_.warned.empty());
    w->close();
}

} // namespace
} // namespace ov::test
