// The virtual-fax listener thread on its own: a network folder it polls once a second, an FTP
// server that never answers. The thread sanitizer build runs these tests (label "thread").
#include "app/virtual_faxes/vf_listener.h"
#include "tests/app/virtual_fax_fixture.h"
#include "tests/peers/mail/mail_servers.h"

#include <QObject>
#include <chrono>
#include <gtest/gtest.h>

namespace ov::test {
namespace {

using Clock = std::chrono::steady_clock;

class Listener : public ::testing::Test {
protected:
    void SetUp() override {
        settings_.machine_id = "002";
        settings_.use_lan = true;
        settings_.lan_path = folder_.path().string();
        settings_.delay_seconds = 1;
        settings_.known_clients = {"001"};
    }
    std::unique_ptr<app::TVFListener> Start() {
        auto l = std::make_unique<app::TVFListener>(settings_);
        QObject::connect(l.get(), &app::TVFListener::VirtualFaxWaiting, &context_, [this] { ++posts_; });
        l->start();
        return l;
    }
    app::VirtualFaxSettings settings_;
    TempDir folder_;
    QObject context_;
    int posts_ = 0;
};

TEST_F(Listener, PostsOncePerCycleWhileAFaxWaitsAndPausesWhenSuspended) {
    WriteFile(folder_ / "002VF009Fax1.zip", "from a stranger");
    WriteFile(folder_ / "003VF001Fax1.zip", "for another machine");
    WriteFile(folder_ / "002VF001Fax1.txt", "no zip");
    auto l = Start();
    ASSERT_TRUE(WaitUntil([&] { return l->Cycles() >= 2; }, 30000));
    EXPECT_EQ(posts_, 0);

    WriteFile(folder_ / "002VF001Fax2.zip", "waits");
    const int before = l->Cycles();
    // A cycle posts after it has counted itself: the posts are waited for as well.
    EXPECT_TRUE(WaitUntil([&] { return l->Cycles() >= before + 3 && posts_ >= 2; }, 30000))
        << posts_ << " posts in " << l->Cycles() - before << " cycles";
    EXPECT_LE(posts_, l->Cycles() - before);

    l->Suspend();
    const int held = l->Cycles(), posted = posts_;
    WaitForEvents(1500);
    EXPECT_EQ(l->Cycles(), held);
    EXPECT_EQ(posts_, posted);
    app::VirtualFaxSettings none = settings_;
    none.use_lan = false; // new settings come with the resumption
    l->Resume(none);
    ASSERT_TRUE(WaitUntil([&] { return l->Cycles() >= held + 2; }, 30000));
    EXPECT_EQ(posts_, posted);
    l->TerminateAndJoin();
    EXPECT_TRUE(l->isFinished());
}

TEST_F(Listener, ATerminationEndsASleepAndADeadTransferAtOnce) {
    settings_.delay_seconds = 600;
    auto l = Start();
    ASSERT_TRUE(WaitUntil([&] { return l->Cycles() >= 1; }, 30000));
    auto start = Clock::now();
    l->TerminateAndJoin();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30)); // not the ten minutes

    // An FTP server that never answers, with a long time-out.
    SilentServer silent;
    settings_.use_lan = false;
    settings_.use_ftp = true;
    settings_.ftp.server = silent.Address();
    settings_.ftp.timeout = std::chrono::seconds(120);
    auto dead = Start();
    ASSERT_TRUE(WaitUntil([&] { return silent.Connections() >= 1; }, 30000));
    dead->Suspend(); // the pause does not wait for the server either: the poll ends, cancelled
    EXPECT_EQ(dead->Cycles(), 1);
    dead->Resume(settings_);
    ASSERT_TRUE(WaitUntil([&] { return silent.Connections() >= 2; }, 30000));
    start = Clock::now();
    dead->TerminateAndJoin();
    // Not the server's two minutes.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(dead->Cycles(), 2); // both polls ended, cancelled, none posted
    EXPECT_EQ(posts_, 0);
}

} // namespace
} // namespace ov::test
