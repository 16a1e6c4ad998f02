// The program killed (SIGKILL) while it takes in a 40-page document printed with `lp` to the fax
// printer of a private cupsd, through our filter and backend: after the restart the document is
// in the send queue once, its TIFF document holds every page, and CUPS's job is done, although
// CUPS handed the job over a second time.
#include "platform/imaging/tiff_document.h"
#include "tests/peers/cups/private_cups.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace ov::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kBuild = OV_BINARY_DIR;
const fs::path kFilter = kBuild / "cups/filter/rastertoorvanefax";
const fs::path kBackend = kBuild / "cups/backend/orvanefax";
const fs::path kQueueScript = kBuild / "cups/orvanefax-fax-printer";
const fs::path kPpd = fs::path(OV_SOURCE_DIR) / "fax_printer/cups/orvanefax.ppd";
constexpr int kPages = 40;

class HandOverCrash : public ::testing::Test {
protected:
    void SetUp() override {
        ::chmod(home_.c_str(), 0755);
        runtime_ = home_ / "run" / std::to_string(::getuid());
        fs::create_directories(runtime_);
        fs::permissions(runtime_, fs::perms::owner_all);
        fs::create_directories(data_);
        ::setenv("ORVANEFAX_HOME", data_.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
        ::setenv("ORVANEFAX_RESOURCES", OV_RESOURCE_DIR, 1);
        ::setenv("ORVANEFAX_PPD", kPpd.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    void TearDown() override {
        if (program_ > 0) Kill();
    }
    // The program as the user starts it; "-ns" asks no questions at the first start.
    void Start() {
        const std::string log = (home_ / ("program" + std::to_string(++starts_) + ".log")).string();
        program_ = ::fork();
        if (program_ == 0) {
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::execl(OV2K2_BINARY, OV2K2_BINARY, "-ns", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    void Kill() {
        ::kill(program_, SIGKILL);
        ::waitpid(program_, nullptr, 0);
        program_ = -1;
    }
    std::string Logs() const {
        std::string all;
        for (int i = 1; i <= starts_; ++i) {
            const fs::path log = home_ / ("program" + std::to_string(i) + ".log");
            if (fs::exists(log)) all += "--- run " + std::to_string(i) + "\n" + ReadFile(log);
        }
        return all;
    }
    // The queue file's jobs: their APF files.
    std::vector<std::string> QueuedFiles() const {
        std::vector<std::string> files;
        std::ifstream in(data_ / "Data" / "queue.lst");
        for (std::string line; std::getline(in, line);)
            if (const std::string file = line.substr(0, line.find('\x1b')); !file.empty())
                files.push_back(file);
        return files;
    }
    static int TiffPages(const fs::path& tif) {
        int pages = 0;
        return imaging::TiffPageCount(tif, pages) == 0 ? pages : 0;
    }

    TempDir dir_;
    fs::path home_ = dir_.path();
    fs::path data_ = home_ / "data";
    fs::path runtime_;
    pid_t program_ = -1;
    int starts_ = 0;
};

TEST_F(HandOverCrash, AJobKilledDuringTheHandOverIsQueuedOnceWithAllItsPages) {
    for (const char* program : {"lp", "lpstat", "ps2pdf", "gs"})
        if (!HaveProgram(program)) GTEST_SKIP() << program << " missing";
    if (!fs::exists("/usr/sbin/cupsd")) GTEST_SKIP() << "cupsd missing";
    PrivateCups cups({{kFilter}, {kBackend}, {{"ORVANEFAX_RUNTIME_BASE", (home_ / "run").string()}}});
    ASSERT_EQ(cups.Error(), "");
    RunResult r = ov::test::Run({kQueueScript.string(), "install", "VED Ize Zedazez"});
    ASSERT_EQ(r.exit_code, 0) << r.out;

    // 40 pages of text.
    const fs::path ps = home_ / "long.ps", pdf = home_ / "long.pdf";
    std::string text = "%!PS\n/Times-Roman findfont 14 scalefont setfont\n";
    for (int page = 1; page <= kPages; ++page) {
        text += "72 760 moveto (Page " + std::to_string(page) + " of a long report) show\n";
        text +=
            "0 1 40 { /i exch def 72 730 i 16 mul sub moveto (The quick brown fox jumps over the lazy dog "
            "0123456789) show } for\nshowpage\n";
    }
    WriteFile(ps, text);
    r = ov::test::Run({"ps2pdf", "-sPAPERSIZE=a4", ps.string(), pdf.string()});
    ASSERT_EQ(r.exit_code, 0) << r.out;

    Start();
    const fs::path socket = runtime_ / "orvanefax" / "OvFaxCnv";
    for (int i = 0; i < 1200 && !fs::exists(socket); ++i)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(fs::exists(socket)) << Logs();
    r = ov::test::Run({"lp", "-d", "VED_Ize_Zedazez", "-t", "Long report", pdf.string()});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::string job = JobIdFromLp(r.out);
    ASSERT_NE(job, "");

    // Killed once the document is with the program, before its TIFF document is whole.
    const auto until = std::chrono::steady_clock::now() + 300s;
    bool killed = false;
    while (!killed && std::chrono::steady_clock::now() < until) {
        const std::vector<std::string> queued = QueuedFiles();
        if (!queued.empty() && TiffPages(fs::path(queued[0]).replace_extension(".tif")) < kPages) {
            Kill();
            killed = true;
        } else {
            std::this_thread::sleep_for(1ms);
        }
    }
    ASSERT_TRUE(killed) << Logs() << cups.ErrorLog();
    // The printer heard nothing back: CUPS keeps the job and hands it over again.
    const auto heard = std::chrono::steady_clock::now() + 30s;
    while (cups.ErrorLog().find("stopped before it took the document") == std::string::npos &&
           std::chrono::steady_clock::now() < heard)
        std::this_thread::sleep_for(50ms);
    ASSERT_NE(cups.ErrorLog().find("stopped before it took the document"), std::string::npos)
        << cups.ErrorLog();

    Start();
    EXPECT_TRUE(cups.WaitForJob(job, 240)) << Logs() << cups.ErrorLog();
    // The job left by the killed run is queued again once its TIFF document is whole.
    const auto whole = std::chrono::steady_clock::now() + 120s;
    std::vector<std::string> queued = QueuedFiles();
    while ((queued.size() != 1 || TiffPages(fs::path(queued[0]).replace_extension(".tif")) != kPages) &&
           std::chrono::steady_clock::now() < whole) {
        std::this_thread::sleep_for(100ms);
        queued = QueuedFiles();
    }
    ASSERT_EQ(queued.size(), 1u) << Logs();
    const fs::path apf = queued[0];
    EXPECT_EQ(TiffPages(fs::path(apf).replace_extension(".tif")), kPages) << Logs();
    // Nothing else in the sent folder: no second copy, no file left half written.
    std::vector<std::string> sent;
    for (const auto& entry : fs::directory_iterator(apf.parent_path()))
        sent.push_back(entry.path().filename().string());
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<std::string>{apf.filename().string(),
                                              fs::path(apf).replace_extension(".tif").filename().string()}))
        << Logs();
}

} // namespace
} // namespace ov::test
