// Dial-up networking against a stand-in NetworkManager on a private D-Bus bus.
#include "platform/dialup/dialup.h"
#include "tests/peers/dialup/fake_network_manager.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace ov::test {
namespace {

using dialup::TDialUp;

// The JSON object is left open here; Config adds the other members and the closing brace. The gsm
// and pppoe profiles count as dial-up, the ethernet one does not.
const char* kProfiles = R"({"connections": [{"id": "ISP", "type": "gsm"},
                                             {"id": "Office LAN", "type": "802-3-ethernet"},
                                             {"id": "DSL", "type": "pppoe"}])";

// Both arguments are JSON fragments placed between brackets as they are, so an outcome carries its
// own quotes: passing "ok" with them gives "outcomes": ["ok"].
std::string Config(const std::string& outcomes, const std::string& active = "") {
    return std::string(kProfiles) + R"(, "outcomes": [)" + outcomes + R"(], "active": [)" + active + "]}";
}

TEST(DialUp, WithoutNetworkManagerThereAreNoEntriesAndDiallingFails) {
    FakeNetworkManager nm;
    // Only the bus is started, with no NetworkManager on it.
    ASSERT_TRUE(nm.StartBus()) << nm.Failure();
    TDialUp d("ISP", nm.Bus());
    EXPECT_FALSE(d.Available());
    EXPECT_TRUE(d.GetEntries().empty());
    EXPECT_EQ(d.GetConnections(), 0);
    QSignalSpy errors(&d, &TDialUp::Error);
    EXPECT_EQ(d.Dial(), dialup::kDialNoService);
    EXPECT_EQ(errors.count(), 1);

    // No bus at all behaves the same.
    TDialUp none("ISP", QDBusConnection(QStringLiteral("no such bus")));
    EXPECT_TRUE(none.GetEntries().empty());
    EXPECT_EQ(none.Dial(), dialup::kDialNoService);
}

TEST(DialUp, EntriesAreModemAndPppConnectionsOnly) {
    FakeNetworkManager nm;
    ASSERT_TRUE(nm.Start(Config(""))) << nm.Failure();
    TDialUp d("ISP", nm.Bus());
    EXPECT_EQ(d.GetEntries(), (std::vector<std::string>{"ISP", "DSL"}));
    d.SetEntryName("Office LAN");
    // The name exists but not as a dial-up entry, so Dial refuses it before a request goes out.
    EXPECT_EQ(d.Dial(), dialup::kDialNoEntry);
    EXPECT_TRUE(nm.Requests().empty());
}

TEST(DialUp, DialConnectsAndHangUpEndsOurConnection) {
    FakeNetworkManager nm;
    ASSERT_TRUE(nm.Start(Config(R"("ok")"))) << nm.Failure();
    TDialUp d("ISP", nm.Bus());
    QSignalSpy connected(&d, &TDialUp::Connected), errors(&d, &TDialUp::Error),
        gone(&d, &TDialUp::Disconnected), status(&d, &TDialUp::Status);
    ASSERT_EQ(d.Dial(), 0);
    // Dial only starts the connection: 0 means the try has begun, and its outcome comes later as a
    // signal, which wait receives by running the event loop.
    ASSERT_TRUE(connected.wait(20000));
    EXPECT_EQ(errors.count(), 0);
    bool saw_connected = false;
    for (const auto& s : status)
        saw_connected |= s.at(0).toString().toLower() == "connected";
    EXPECT_TRUE(saw_connected);

    // GetConnections announces the connection by a signal before it returns, so the count can be
    // checked without waiting. The signal carries the handle, the state and the name.
    QSignalSpy active(&d, &TDialUp::ActiveConnection);
    EXPECT_EQ(d.GetConnections(), 1);
    ASSERT_EQ(active.count(), 1);
    auto handle = active.at(0).at(0).value<std::uint32_t>();
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(active.at(0).at(1).toString(), "Connected");
    EXPECT_EQ(active.at(0).at(2).toString(), "ISP");
    EXPECT_TRUE(d.ActivatedByUs(handle));

    EXPECT_EQ(d.HangUp(), 0);
    EXPECT_EQ(gone.count(), 1);
    EXPECT_EQ(nm.Requests(), (std::vector<std::string>{"activate ISP", "deactivate ISP"}));
}

// Each activation ends once: a busy line is a failure text, with no error after it.
TEST(DialUp, BusyLineEndsTheTryWithItsText) {
    FakeNetworkManager nm;
    // Each of the three Dial calls below meets the next outcome in this list.
    ASSERT_TRUE(nm.Start(Config(R"("busy", "nodialtone", "fail")"))) << nm.Failure();
    TDialUp d("ISP", nm.Bus());
    QSignalSpy errors(&d, &TDialUp::Error), status(&d, &TDialUp::Status), connected(&d, &TDialUp::Connected);
    // Texts already received are searched before waiting, since the wanted one may have come
    // earlier. 200 waits of at most 100 ms limit this to about 20 seconds. The spy keeps old
    // texts, so one left by an earlier try would also match.
    auto wait_for_text = [&](const QString& text) {
        for (int i = 0; i < 200; ++i) {
            for (const auto& s : status)
                if (s.at(0).toString() == text) return true;
            status.wait(100);
        }
        return false;
    };
    ASSERT_EQ(d.Dial(), 0);
    EXPECT_TRUE(wait_for_text("Line is busy"));
    EXPECT_TRUE(wait_for_text("Disconnected"));
    EXPECT_EQ(errors.count(), 0);

    ASSERT_EQ(d.Dial(), 0);
    EXPECT_TRUE(wait_for_text("No dial tone"));

    // No modem reason: the deactivation itself is the error.
    ASSERT_EQ(d.Dial(), 0);
    ASSERT_TRUE(errors.wait(20000));
    EXPECT_EQ(connected.count(), 0);
}

TEST(DialUp, AConnectionAnotherProgramMadeIsNeverHungUp) {
    FakeNetworkManager nm;
    ASSERT_TRUE(
        nm.Start(Config("", R"({"id": "Other", "type": "gsm"}, {"id": "Cable", "type": "802-3-ethernet"})")))
        << nm.Failure();
    TDialUp d("ISP", nm.Bus());
    QSignalSpy active(&d, &TDialUp::ActiveConnection);
    EXPECT_EQ(d.GetConnections(), 1); // the ethernet connection is not dial-up
    ASSERT_EQ(active.count(), 1);
    auto handle = active.at(0).at(0).value<std::uint32_t>();
    EXPECT_EQ(active.at(0).at(2).toString(), "Other");
    EXPECT_FALSE(d.ActivatedByUs(handle));
    // Asking for the other program's connection by its handle is refused, while a plain HangUp
    // finds nothing of our own to end and succeeds. Neither sends a request.
    EXPECT_EQ(d.HangUpConnection(handle), dialup::kDialNotOurs);
    EXPECT_EQ(d.HangUp(), 0);
    EXPECT_TRUE(nm.Requests().empty());
}

} // namespace
} // namespace ov::test
