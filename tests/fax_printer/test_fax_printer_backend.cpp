// The fax printer's CUPS backend, run as a program with CUPS's arguments, against the program's
// side of the conversation (TFaxDriverInterface with test handlers).
#include "platform/print/fax_driver_interface.h"
#include "tests/fax_documents/apf_fixtures.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <pwd.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace ov::test {
namespace {
namespace fs = std::filesystem;
using ov::print::TFaxDriverInterface;

// Starts the backend as a child process on a fresh temporary folder and judges it by its exit
// code, its output and what reaches the handlers in this process. SetUp prepares the runtime
// folder and a sound two-page document, and StartProgram opens the program's side there. While a
// backend talks to that side, the test thread has to keep processing Qt events. The handlers
// record each start and each accepted end in the fixture's lists, which the tests then compare
// with the job that was sent.
const std::string kBackend = std::string(OV_BINARY_DIR) + "/cups/backend/orvanefax";

// A uid without a passwd entry gives its number as text, so 1234 becomes "1234".
std::string UserName(uid_t uid) {
    const passwd* pw = ::getpwuid(uid);
    return pw ? pw->pw_name : std::to_string(uid);
}

// Runs the backend on another thread while this thread serves the interface's events.
RunResult RunBackend(const std::vector<std::string>& argv) {
    auto result = std::async(std::launch::async, [&] { return ov::test::Run(argv); });
    // Going straight to get() would block this thread, and the handlers the backend waits for
    // could not run. Waiting in 5 ms slices alternates between checking the child and serving
    // events.
    while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return result.get();
}

class FaxPrinterBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The runtime folders live under <tmp>/run/<uid>/orvanefax, as under /run/user.
        ::chmod(tmp.path().c_str(), 0755);
        // The modes are set explicitly afterwards because the umask affects those of newly created
        // folders. The outer folders can be entered by any user, since a backend started as root
        // changes to the job's owner; the innermost is open to its owner alone.
        fs::create_directories(runtime);
        fs::permissions(tmp / "run", fs::perms(0755));
        fs::permissions(runtime.parent_path(), fs::perms(0755));
        fs::permissions(runtime, fs::perms(0700));
        ::setenv("ORVANEFAX_RUNTIME_BASE", (tmp / "run").c_str(), 1);
        fs::create_directories(tmp / "SentFaxes");
        document = WriteFilterDocument(job, 2);
    }

    // Kept apart from SetUp so that a test can leave the program not running.
    void StartProgram() {
        driver = std::make_unique<TFaxDriverInterface>(nullptr, runtime);
        // The title is recorded before the size is read, so numbering begins at Fax1.apf and later
        // documents of the same test get names of their own.
        driver->OnDocStart = [this](TFaxDriverInterface* sender) {
            starts.push_back(sender->DocName);
            sender->FileName =
                (tmp / "SentFaxes" / ("Fax" + std::to_string(starts.size()) + ".apf")).string();
        };
        // The flag is read at each document end, so a test may set it after StartProgram. The
        // throw comes before the recording, which leaves a refused document out of both lists.
        driver->OnDocEnd = [this](TFaxDriverInterface* sender) {
            if (refuse) throw std::runtime_error("refused");
            ends.push_back(sender->FileName);
            end_names.push_back(sender->DocName);
        };
    }

    // Arguments in CUPS's order: job number, user, title, copies, options, file. The fixed number
    // 7 is the one the refusal messages are checked for.
    std::vector<std::string> Args(const std::string& user, const std::string& title,
                                  const fs::path& file = {}) {
        return {kBackend, "7", user, title, "1", "", (file.empty() ? job : file).string()};
    }

    // Declared first because the paths below are initialised from it; the driver is also destroyed
    // before this folder.
    TempDir tmp;
    fs::path runtime = tmp / "run" / std::to_string(::getuid()) / "orvanefax";
    fs::path job = tmp / "job.apf";
    std::string document; // the job's bytes: a whole two-page fax document
    std::unique_ptr<TFaxDriverInterface> driver;
    std::vector<std::string> starts, ends, end_names;
    bool refuse = false;
};

// CUPS runs a backend without arguments to ask which devices it offers.
TEST_F(FaxPrinterBackendTest, ListsItsDevice) {
    const RunResult r = ov::test::Run({kBackend});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("direct orvanefax:/ "), std::string::npos) << r.out;
}

TEST_F(FaxPrinterBackendTest, HandsTheJobToTheOwnersProgram) {
    StartProgram();
    // The title goes in as UTF-8, where each accented letter is the two bytes C3 A9; it must come
    // out as the single byte E9.
    const RunResult r = RunBackend(Args(UserName(::getuid()), "R\xc3\xa9sum\xc3\xa9 2026"));
    ASSERT_EQ(r.exit_code, 0) << r.out;
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0], "R\xe9sum\xe9 2026"); // single-byte, as the program keeps its texts
    // The backend reports success only once the program has taken the document.
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0], (tmp / "SentFaxes" / "Fax1.apf").string());
    EXPECT_EQ(ReadFile(ends[0]), document);
}

TEST_F(FaxPrinterBackendTest, JobsPrintedTogetherEachReachTheProgramAsThemselves) {
    StartProgram();
    const int kJobs = 3;
    std::vector<std::string> documents;
    std::vector<std::future<RunResult>> backends;
    for (int i = 0; i < kJobs; ++i) {
        const fs::path file = tmp / ("job" + std::to_string(i) + ".apf");
        // Page counts of 1, 2 and 3 make the documents differ, so a mix-up between jobs shows when
        // the bytes are compared.
        documents.push_back(WriteFilterDocument(file, 1 + i, i));
        // Captured by value below, because the thread may still need the arguments after this loop
        // pass has ended.
        const std::vector<std::string> argv = Args(UserName(::getuid()), "Job " + std::to_string(i), file);
        backends.push_back(std::async(std::launch::async, [argv] { return ov::test::Run(argv); }));
    }
    for (auto& b : backends) {
        // Events processed while waiting for one backend serve the others too, so they may finish
        // in any order.
        while (b.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const RunResult r = b.get();
        EXPECT_EQ(r.exit_code, 0) << r.out;
    }
    ASSERT_EQ(ends.size(), std::size_t(kJobs));
    std::set<std::string> files(ends.begin(), ends.end());
    EXPECT_EQ(files.size(), std::size_t(kJobs));
    for (std::size_t i = 0; i < ends.size(); ++i) {
        SCOPED_TRACE(end_names[i]);
        // The last character of the title is the job's index: "Job 2" gives 2. This holds for
        // single-digit indexes, so kJobs must not exceed 10.
        const int n = end_names[i].back() - '0';
        ASSERT_TRUE(n >= 0 && n < kJobs);
        EXPECT_EQ(ReadFile(ends[i]), documents[n]); // the document its own start named
    }
}

TEST_F(FaxPrinterBackendTest, ProgramThatDoesNotTakeTheDocumentFailsTheJob) {
    StartProgram();
    refuse = true;
    const RunResult r = RunBackend(Args(UserName(::getuid()), "t"));
    EXPECT_EQ(r.exit_code, 6) << r.out; // retried later by CUPS
    EXPECT_NE(r.out.find("stopped before it took the document"), std::string::npos) << r.out;
}

TEST_F(FaxPrinterBackendTest, RefusedJobs) {
    StartProgram();
    const std::string me = UserName(::getuid());
    const std::string whole = document;
    struct Case {
        const char* what;
        std::string user;
        std::string data;
        int exit_code;      // CUPS backend codes: 5 cancel the job
        std::string reason; // in the message, after the job's number and title
    };
    // All but the last two cases with a reason are damaged in their own way from the start or the
    // end of the data. Replacing byte 32 with 3 makes the two-page document claim a third page,
    // and "trailing" supplies the 8 extra bytes. The signature is given its length of 6
    // explicitly. An empty reason means that only the exit code is checked.
    const std::vector<Case> cases = {
        {"not a fax document", me, "%PDF-1.4 not a fax", 5, "not an APF fax document"},
        {"empty job", me, "", 5, "empty"},
        {"signature only", me, std::string("APF10\x1a", 6), 5, "inside its 64-byte file header"},
        {"cut short", me, whole.substr(0, whole.size() - 100), 5, "ends inside page 2 of 2"},
        {"a page more counted", me, whole.substr(0, 32) + "\x03" + whole.substr(33), 5, "page 3 of 3"},
        {"bytes after the last page", me, whole + "trailing", 5, "8 bytes follow"},
        {"unknown owner", "no-such-user-ov2k", whole, 5, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(job, c.data);
        const RunResult r = RunBackend(Args(c.user, "Quarterly report"));
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
        if (!c.reason.empty()) {
            EXPECT_NE(r.out.find("ERROR: Job 7 \"Quarterly report\" is not a complete fax document"),
                      std::string::npos)
                << r.out;
            EXPECT_NE(r.out.find(c.reason), std::string::npos) << r.out;
        }
    }
    // The program was running throughout, so empty lists show that each document was refused
    // before a start was announced.
    EXPECT_TRUE(starts.empty());
    EXPECT_TRUE(ends.empty());
    EXPECT_TRUE(fs::is_empty(tmp / "SentFaxes"));
}

TEST_F(FaxPrinterBackendTest, DocumentArrivingOnStandardInputIsCheckedWhole) {
    // Behind CUPS's filters the backend reads the document from a pipe.
    StartProgram();
    // No file argument follows the options, which sends the backend to standard input. The quoted
    // empty string keeps the options argument in its place.
    const std::string backend = kBackend + " 8 '" + UserName(::getuid()) + "' piped 1 ''";
    // A shell pipeline returns the status of its last command, so the exit code is the backend's
    // and not that of cat.
    RunResult r = RunBackend({"sh", "-c", "cat '" + job.string() + "' | " + backend});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ReadFile(ends[0]), document);

    WriteFile(job, document.substr(0, document.size() / 2));
    r = RunBackend({"sh", "-c", "cat '" + job.string() + "' | " + backend});
    EXPECT_EQ(r.exit_code, 5) << r.out;
    EXPECT_NE(r.out.find("Job 8 \"piped\" is not a complete fax document"), std::string::npos) << r.out;
    // The one start is from the first, whole document; the half document added none.
    EXPECT_EQ(starts.size(), 1u);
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
    // This means something only because root's program was up and could have received the job.
    EXPECT_TRUE(starts.empty());
}

} // namespace
} // namespace ov::test
