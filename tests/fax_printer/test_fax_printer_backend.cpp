// The fax printer's CUPS backend, run as a program with CUPS's arguments, against the program's
// side of the conversation (TFaxDriverInterface with test handlers).
#include "platform/print/fax_driver_interface.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ov::test {
namespace {
namespace fs = std::filesystem;
using ov::print::TFaxDriverInterface;

const std::string kBackend = std::string(OV_BINARY_DIR) + "/cups/backend/orvanefax";

std::string UserName(uid_t uid) {
    const passwd* pw = ::getpwuid(uid);
    return pw ? pw->pw_name : std::to_string(uid);
}

// Runs the backend on another thread while this thread serves the interface's events.
RunResult RunBackend(const std::vector<std::string>& argv) {
    auto result = std::async(std::launch::async, [&] { return ov::test::Run(argv); });
    while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return result.get();
}

// The document end may still be on its way when the backend has exited.
template <class Pred> bool PumpUntil(Pred done, int timeout_ms = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done() && std::chrono::steady_clock::now() < end)
        ov::test::WaitForEvents(10);
    return done();
}

class FaxPrinterBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The runtime folders live under <tmp>/run/<uid>/orvanefax, as under /run/user.
        ::chmod(tmp.path().c_str(), 0755);
        fs::create_directories(runtime);
        fs::permissions(tmp / "run", fs::perms(0755));
        fs::permissions(runtime.parent_path(), fs::perms(0755));
        fs::permissions(runtime, fs::perms(0700));
        ::setenv("ORVANEFAX_RUNTIME_BASE", (tmp / "run").c_str(), 1);
        fs::create_directories(tmp / "SentFaxes");
        WriteFile(job, std::string("APF10\x1a", 6) + std::string(70000, 'x'));
    }

    void StartProgram() {
        driver = std::make_unique<TFaxDriverInterface>(nullptr, runtime);
        driver->OnDocStart = [this](TFaxDriverInterface* sender) {
            starts.push_back(sender->DocName);
            sender->FileName =
                (tmp / "SentFaxes" / ("Fax" + std::to_string(starts.size()) + ".apf")).string();
        };
        driver->OnDocEnd = [this](TFaxDriverInterface* sender) { ends.push_back(sender->FileName); };
    }

    std::vector<std::string> Args(const std::string& user, const std::string& title) {
        return {kBackend, "7", user, title, "1", "", job.string()};
    }

    TempDir tmp;
    fs::path runtime = tmp / "run" / std::to_string(::getuid()) / "orvanefax";
    fs::path job = tmp / "job.apf";
    std::unique_ptr<TFaxDriverInterface> driver;
    std::vector<std::string> starts, ends;
};

TEST_F(FaxPrinterBackendTest, ListsItsDevice) {
    const RunResult r = ov::test::Run({kBackend});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("direct orvanefax:/ "), std::string::npos) << r.out;
}

TEST_F(FaxPrinterBackendTest, HandsTheJobToTheOwnersProgram) {
    StartProgram();
    const RunResult r = RunBackend(Args(UserName(::getuid()), "R\xc3\xa9sum\xc3\xa9 2026"));
    ASSERT_EQ(r.exit_code, 0) << r.out;
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0], "R\xe9sum\xe9 2026"); // single-byte, as the program keeps its texts
    ASSERT_TRUE(PumpUntil([&] { return !ends.empty(); }));
    EXPECT_EQ(ends[0], (tmp / "SentFaxes" / "Fax1.apf").string());
    EXPECT_EQ(ReadFile(ends[0]), ReadFile(job));
}

TEST_F(FaxPrinterBackendTest, RefusedJobs) {
    StartProgram();
    struct Case {
        const char* what;
        std::string user;
        std::string data;
        int exit_code; // CUPS backend codes: 3 hold the job, 5 cancel it
    };
    const std::vector<Case> cases = {
        {"not a fax document", UserName(::getuid()), "%PDF-1.4 not a fax", 5},
        {"empty job", UserName(::getuid()), "", 5},
        {"unknown owner", "no-such-user-ov2k", std::string("APF10\x1a", 6), 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(job, c.data);
        const RunResult r = RunBackend(Args(c.user, "t"));
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
    }
    EXPECT_TRUE(starts.empty());
    EXPECT_TRUE(ends.empty());
}

TEST_F(FaxPrinterBackendTest, JobWaitsWhileTheProgramIsNotRunning) {
    const RunResult r = RunBackend(Args(UserName(::getuid()), "t"));
    EXPECT_EQ(r.exit_code, 3) << r.out; // held
    EXPECT_NE(r.out.find("not running"), std::string::npos) << r.out;
}

TEST_F(FaxPrinterBackendTest, AnotherUsersJobNeverReachesThisProgram) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: CUPS runs the backend as root";
    StartProgram(); // serves as root
    // The backend becomes "nobody", whose program does not run; root's program must not get it.
    const RunResult r = RunBackend(Args("nobody", "secret"));
    EXPECT_EQ(r.exit_code, 3) << r.out;
    EXPECT_TRUE(starts.empty());
}

} // namespace
} // namespace ov::test
