// The connection manager's dial-up side against a stand-in NetworkManager on a private bus:
// four tries, a busy line retried, the user's abort, and a connection of another program left up.
#include "tests/app/call_monitor_fixture.h"
#include "tests/peers/dialup/fake_network_manager.h"

#include <QApplication>
#include <QTimer>
#include <gtest/gtest.h>

namespace ov::test {
namespace {

class DialUpConnections : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        WriteIni("ComPort=COM1\nusedialupnetworking=1\ndialupservice=ISP\nNeverForward=1\n");
    }
    // The window with the stand-in started from `outcomes` and `active` (JSON list items).
    std::unique_ptr<CallMonitorWindow> Start(const std::string& outcomes, const std::string& active = "") {
        EXPECT_TRUE(nm_.Start(R"({"connections": [{"id": "ISP", "type": "gsm"}], "outcomes": [)" + outcomes +
                              R"(], "active": [)" + active + "]}"))
            << nm_.Failure();
        auto w = std::make_unique<CallMonitorWindow>(QStringList{"-ns"}, &prompts_);
        w->bus = nm_.Bus();
        w->FormCreate();
        QApplication::processEvents();
        return w;
    }
    std::vector<std::string> Activations() {
        std::vector<std::string> out;
        for (const auto& r : nm_.Requests())
            if (r.rfind("activate", 0) == 0) out.push_back(r);
        return out;
    }
    FakeNetworkManager nm_;
};

TEST_F(DialUpConnections, FourTriesThenGiveUp) {
    auto w = Start(R"("busy", "busy", "nodialtone", "busy", "ok")");
    auto& m = w->Connections();
    ASSERT_TRUE(m.UsesDialUp());
    std::vector<QString> lines;
    m.ProgressLine = [&](const QString& l) { lines.push_back(l); };
    EXPECT_FALSE(m.Connect());
    EXPECT_EQ(Activations().size(), 4u);
    EXPECT_FALSE(m.Connected());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), QString()), 4);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Dialer: Line is busy"), lines.end());
}

TEST_F(DialUpConnections, ABusyLineIsRetriedAndOurConnectionHungUp) {
    auto w = Start(R"("busy", "busy", "ok")");
    auto& m = w->Connections();
    EXPECT_TRUE(m.Connect());
    EXPECT_EQ(Activations().size(), 3u);
    EXPECT_TRUE(m.WeDialed());
    EXPECT_TRUE(m.ConnectedByUs());
    EXPECT_TRUE(m.Connect()); // already up: no new dial
    EXPECT_EQ(Activations().size(), 3u);

    // Starting call monitoring hangs up the connection we made.
    w->FaxMonitor1->trigger();
    EXPECT_TRUE(m.CallMonitorOn());
    EXPECT_EQ(nm_.Requests().back(), "deactivate ISP");
    EXPECT_FALSE(m.IsConnected());
    EXPECT_FALSE(m.WeDialed());
}

TEST_F(DialUpConnections, TheUsersAbortEndsDialling) {
    auto w = Start(R"("hang", "hang")");
    auto& m = w->Connections();
    m.ProgressLine = [&](const QString& l) {
        if (l == "Dialer: Connecting") QTimer::singleShot(50, [&] { m.SetDialAborted(true); });
    };
    EXPECT_FALSE(m.Connect());
    EXPECT_EQ(Activations().size(), 1u);
}

TEST_F(DialUpConnections, AConnectionAnotherProgramMadeIsLeftUp) {
    auto w = Start("", R"({"id": "Neighbour", "type": "gsm"})");
    auto& m = w->Connections();
    EXPECT_TRUE(m.IsConnected());
    EXPECT_FALSE(m.ConnectedByUs());
    EXPECT_TRUE(m.Connect()); // uses it, dials nothing
    m.Disconnect();
    w->FaxMonitor1->trigger(); // call monitoring does not end it either
    EXPECT_TRUE(m.CallMonitorOn());
    EXPECT_TRUE(nm_.Requests().empty());
    EXPECT_TRUE(m.IsConnected());
}

TEST_F(DialUpConnections, NoEntryNameOrNoDialUp) {
    auto w = Start(R"("ok")");
    auto& m = w->Connections();
    app::Globals().dialupservice.clear();
    EXPECT_FALSE(m.Connect());
    m.SetVirtualFaxMonitor(true); // needs the connection: does not start
    EXPECT_FALSE(m.VFMonitoring());
    m.SetUseDialUp(false);
    app::Globals().dialupservice = "ISP";
    EXPECT_TRUE(m.Connect()); // nothing to dial
    EXPECT_TRUE(nm_.Requests().empty());
}

} // namespace
} // namespace ov::test
