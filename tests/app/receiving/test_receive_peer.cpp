// A whole receive with call monitoring on: the Class 1 peer, or a Class 2.0 modem found by
// detection, calls (two rings before the answer) and sends a two-page normal-resolution fax; the program
// answers, makes the TIFF document, logs it, deletes the APF file, sets the line up again and makes the tray
// icon blink.
#include "app/main_window/main_window.h"
#include "app/main_window/tray_icon.h"
#include "app_core/data_files.h"
#include "tests/app/main_window_fixture.h"
#include "tests/peers/class1/class1_peer.h"
#include "tests/peers/class2/class2_peer.h"
#include "tests/peers/mail/mail_servers.h"
#include "tests/peers/support/fax_test_helpers.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <gtest/gtest.h>

namespace ov::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ReceivePeer : public MainWindowTest {
protected:
    // Two normal-resolution pages for the far end to send.
    fs::path TwoPages() {
        p1 = MakeTextPage(home_.path(), "RECEIVED PAGE ONE", "p1");
        p2 = MakeTextPage(home_.path(), "RECEIVED PAGE TWO", "p2");
        const fs::path two = home_.path() / "two.tif";
        auto joined = ov::test::Run({"tiffcp", p1.string(), p2.string(), two.string()});
        EXPECT_EQ(joined.exit_code, 0) << joined.out;
        return two;
    }

    // Call monitoring on the peer's port with the "FaxClass" setting given (0 detect, 1 Class 1,
    // 2 Class 2), then the far end calls: the fax becomes a logged TIFF document, the APF file
    // goes, and the line is set up again. `prepare` runs on the window before monitoring starts
    // (NeverForward=0 then asks about forwarding).
    template <typename Peer>
    void ReceiveThroughTheProgram(Peer& peer, int faxClass,
                                  std::function<void(TestMainWindow&)> prepare = {}) {
        WriteIni("ComPort=" + peer.device_path() + "\nUseTapi=0\nFaxClass=" + std::to_string(faxClass) +
                 "\nAnswerOnRing=2\nmo_recv_baud=9600\nusedialupnetworking=0\nNeverForward=" +
                 (prepare ? "0" : "1") + "\n");
        auto w = std::make_unique<TestMainWindow>(QStringList{"-ns"}, &prompts_);
        w->FormCreate();
        QApplication::processEvents();
        app::Globals().mo_recv_init = "ATM0";
        if (prepare) prepare(*w);
        w->FaxMonitor1->trigger();
        ASSERT_TRUE(w->ConnectionManager->CallMonitorOn())
            << (prompts_.errors.empty() ? "" : prompts_.errors[0].toStdString());
        const auto inits_before = [&] {
            int n = 0;
            for (const auto& c : peer.at_commands())
                n += c.find("M0") != std::string::npos;
            return n;
        };
        const int first_inits = inits_before();
        EXPECT_GE(first_inits, 1);

        peer.Ring();
        const fs::path folder = fs::path(app::Globals().ReceivedFaxesDir);
        const std::string day = app::DayKey(QDate::currentDate());
        const fs::path tif = folder / (day + "001.tif"), apf = folder / (day + "001.apf");
        QDeadlineTimer deadline(240000);
        while (!deadline.hasExpired() && !(fs::exists(tif) && w->CoolTrayIcon1->CycleIcons()))
            WaitForEvents(50);
        ASSERT_TRUE(fs::exists(tif)) << "the fax did not arrive: "
                                     << testing::PrintToString(peer.at_commands());
        EXPECT_TRUE(peer.WaitForCallEnd(30s));
        EXPECT_EQ(peer.result().completion_code, 0) << Peer::CompletionText(peer.result().completion_code);

        // Two pages, each the page that was sent with every line twice (normal resolution), read
        // through libtiff.
        ASSERT_EQ(TiffPageCount(tif), 2);
        for (int n = 0; n < 2; ++n) {
            SCOPED_TRACE("page " + std::to_string(n + 1));
            const Bitmap sent = ReadTiff(n == 0 ? p1 : p2), got = ReadTiff(tif, n);
            ASSERT_EQ(sent.width, 1728u);
            EXPECT_EQ(got.length, 2 * sent.length);
            ASSERT_LE(got.width, sent.width);
            std::size_t differing = 0;
            for (std::uint32_t y = 0; y < sent.length && 2 * y + 1 < got.length; ++y)
                for (std::uint32_t x = 0; x < sent.width; ++x)
                    for (std::uint32_t twice = 0; twice < 2; ++twice) {
                        // Lines end where their last black pixel does: what is cut off was white.
                        std::uint8_t pixel = x < got.width ? got.rows[2 * y + twice][x] : 0;
                        differing += pixel != sent.rows[y][x];
                    }
            EXPECT_EQ(differing, 0u);
        }
        EXPECT_FALSE(fs::exists(apf));

        auto log = app::ReadRecordFile<app::FaxLogRecord>(app::Globals().ReceivedLogFile);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].file, day + "001.tif");
        EXPECT_EQ(log[0].number, "+1 555 0123");
        EXPECT_EQ(log[0].status, "Ok");

        // Re-armed: the init string went out again, monitoring is on and the tray blinks.
        EXPECT_GT(inits_before(), first_inits);
        EXPECT_TRUE(w->ConnectionManager->CallMonitorOn());
        EXPECT_TRUE(w->MonitoringCalls);
        EXPECT_TRUE(w->CoolTrayIcon1->CycleIcons());
        EXPECT_EQ(app::NextReceiveFileNumber(), 2);
        received_tif = tif;

        w->close();
    }

    // The Class 1 far end that calls and sends the two pages.
    Class1Peer::Options FarSender() {
        Class1Peer::Options options;
        options.role = Class1Peer::FarRole::Send;
        options.tx_tiff = TwoPages();
        options.far_ident = "+1 555 0123";
        options.ring_interval = 1500ms;
        options.max_rings = 6;
        return options;
    }

    fs::path p1, p2;
    fs::path received_tif;
};

TEST_F(ReceivePeer, AFaxFromThePeerBecomesALoggedTiffAndTheLineIsRearmed) {
    Class1Peer peer(FarSender());
    ASSERT_EQ(peer.Start(), 0);
    ASSERT_NO_FATAL_FAILURE(ReceiveThroughTheProgram(peer, 1));
    EXPECT_EQ(peer.result().pages_transferred, 2);
}

// With forwarding chosen when monitoring starts, the received fax goes by e-mail to the chosen
// address as it arrived, and monitoring comes back without asking again.
TEST_F(ReceivePeer, AForwardedFaxArrivesInTheMaildir) {
    Mailbox box;
    SmtpServer smtp(box);
    ASSERT_EQ(smtp.Error(), "");
    Class1Peer peer(FarSender());
    ASSERT_EQ(peer.Start(), 0);
    prompts_.answers = {app::Prompts::Answer::Yes}; // "Do you want to forward received faxes via email ?"
    ASSERT_NO_FATAL_FAILURE(ReceiveThroughTheProgram(peer, 1, [&](TestMainWindow& w) {
        app::Settings& s = app::Globals();
        s.mailserver = smtp.Address();
        s.mailaddress = "fax@example.com";
        app::SaveAddressBook({{"Ann", "555-0101", "ann@example.com"}});
        AnswerRecipients(w.Job().FmSelect, SelectAllRows);
    }));
    ASSERT_EQ(prompts_.asked.size(), 1u);
    ASSERT_TRUE(box.WaitForMessages(1, 20000));
    ASSERT_EQ(box.Messages().size(), 1u);
    const MessageView m = ReadMessage(box.Messages()[0]);
    ASSERT_TRUE(m.ok) << m.error;
    EXPECT_EQ(m.to, std::vector<std::string>{"ann@example.com"});
    EXPECT_EQ(m.subject, "Fax Received: " + received_tif.filename().string());
    ASSERT_EQ(m.attachments.size(), 1u);
    EXPECT_TRUE(m.attachments[0].data == ReadFile(received_tif)) << "the mailed fax differs from the TIFF";
    EXPECT_FALSE(fs::exists(app::Globals().SentLogFile) && fs::file_size(app::Globals().SentLogFile) > 0);
}

struct Class2Row {
    const char* name;
    int faxClassSetting; // 0 detect, 2 Class 2
    const char* classes; // what the modem offers
    const char* classCommand;
};

void PrintTo(const Class2Row& row, std::ostream* os) {
    *os << row.name;
}

class ReceiveClass2Peer : public ReceivePeer, public ::testing::WithParamInterface<Class2Row> {};

// The same through a Class 2 modem chosen in the settings, and a Class 2.0 modem found by the
// program's class detection.
TEST_P(ReceiveClass2Peer, AFaxThroughTheModemBecomesALoggedTiff) {
    const Class2Row& row = GetParam();
    Class2Peer::Options options;
    options.tx_tiff = TwoPages();
    options.far_ident = "+1 555 0123";
    options.classes = row.classes;
    options.ring_interval = 1500ms;
    options.max_rings = 6;
    Class2Peer peer(options);
    ASSERT_EQ(peer.Start(), 0);
    ASSERT_NO_FATAL_FAILURE(ReceiveThroughTheProgram(peer, row.faxClassSetting));
    EXPECT_EQ(peer.result().pages_tx, 2);
    const auto commands = peer.at_commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), row.classCommand), commands.end());
}

INSTANTIATE_TEST_SUITE_P(Modems, ReceiveClass2Peer,
                         ::testing::Values(Class2Row{"Class2", 2, "0,2", "AT+FCLASS=2"},
                                           Class2Row{"Class20Detected", 0, "0,2.0", "AT+FCLASS=2.0"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace ov::test
