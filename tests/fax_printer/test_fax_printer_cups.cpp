// The fax printer from end to end: a PDF printed with `lp` to our queue in a private cupsd goes
// through CUPS's own filters, our raster filter and our backend to the running program (here
// TFaxDriverInterface with test handlers), and its APF pages decode with netpbm's g3topbm to
// Ghostscript's rendering of the same PDF.
//
// Run as root (CI), cupsd runs our filter as user "lp" and our backend (mode 0700) as root,
// which becomes the job's owner "root"; run as a normal user, everything runs as that user.
// Either way the job's owner is the user running this test, whose program serves the socket.
#include "fax_documents/apf_file.h"
#include "platform/print/fax_driver_interface.h"
#include "platform/print/fax_driver_protocol.h"
#include "tests/fax_documents/apf_fixtures.h"
#include "tests/peers/cups/fax_pages.h"
#include "tests/peers/cups/private_cups.h"
#include "tests/platform/raw_fax_printer.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ov::test {
namespace {
namespace fs = std::filesystem;
using ov::print::TFaxDriverInterface;

const fs::path kBuild = OV_BINARY_DIR;
const fs::path kFilter = kBuild / "cups/filter/rastertoorvanefax";
const fs::path kBackend = kBuild / "cups/backend/orvanefax";
const fs::path kQueueScript = kBuild / "cups/orvanefax-fax-printer";
const fs::path kPpd = fs::path(OV_SOURCE_DIR) / "fax_printer/cups/orvanefax.ppd";

TEST(FaxPrinterFilter, RasterPagesBecomeFaxPages) {
    TempDir tmp;
    const fs::path pdf = tmp / "doc.pdf";
    MakePdf(pdf);
    for (const std::string dpi : {"204x196", "204x98"}) {
        SCOPED_TRACE(dpi);
        // Ghostscript's CUPS raster device, as CUPS's gstoraster drives it for our PPD.
        const fs::path raster = tmp / ("doc-" + dpi + ".ras");
        RunResult r = ov::test::Run({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=cups",
                                     "-r" + dpi, "-dcupsColorSpace=3", "-dcupsBitsPerColor=1",
                                     "-sOutputFile=" + raster.string(), pdf.string()});
        ASSERT_EQ(r.exit_code, 0) << r.out;
        const fs::path apf = tmp / ("doc-" + dpi + ".apf");
        r = ov::test::Run({"sh", "-c",
                           "'" + kFilter.string() + "' 1 user title 1 '' '" + raster.string() + "' > '" +
                               apf.string() + "'"});
        ASSERT_EQ(r.exit_code, 0) << r.out;
        ExpectSamePages(DecodeApf(apf, tmp.path()), RenderWithGhostscript(pdf, dpi, tmp / ("gs-" + dpi)),
                        dpi == "204x196");
    }
}

TEST(FaxPrinterFilter, BadInputWritesNothing) {
    TempDir tmp;
    struct Case {
        const char* what;
        std::string input;
    };
    const std::vector<Case> cases = {
        {"empty", ""},
        {"not a raster", "%PDF-1.4\n"},
        {"raster header only", "RaS2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(tmp / "in", c.input);
        const RunResult r = ov::test::Run({"sh", "-c",
                                           "'" + kFilter.string() + "' 1 u t 1 '' '" + (tmp / "in").string() +
                                               "' > '" + (tmp / "out").string() + "'"});
        EXPECT_NE(r.exit_code, 0);
        EXPECT_EQ(ReadFile(tmp / "out"), "");
    }
}

// The running program (TFaxDriverInterface with test handlers) and a private cupsd with the fax
// printer's queue added as the installation adds it.
class FaxPrinterCups : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* program : {"cupsd", "lp", "lpadmin", "gs", "ps2pdf", "g3topbm"})
            if (!HaveProgram(program) && !fs::exists(std::string("/usr/sbin/") + program))
                GTEST_SKIP() << program << " is missing";
        ::chmod(tmp.path().c_str(), 0755);

        // The program's runtime folder, laid out as under /run/user/<uid>; the backend is told
        // the base through cupsd.conf's SetEnv.
        const fs::path runtime = tmp / "run" / std::to_string(::getuid()) / "orvanefax";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms(0700));
        fs::create_directories(tmp / "SentFaxes");
        driver = std::make_unique<TFaxDriverInterface>(nullptr, runtime);
        driver->OnDocStart = [this](TFaxDriverInterface* sender) {
            names.push_back(sender->DocName);
            sender->FileName = (tmp / "SentFaxes" / ("Fax" + std::to_string(names.size()) + ".apf")).string();
        };
        driver->OnDocEnd = [this](TFaxDriverInterface* sender) { finished.push_back(sender->FileName); };

        cups = std::make_unique<PrivateCups>(PrivateCups::Options{
            {kFilter}, {kBackend}, {{"ORVANEFAX_RUNTIME_BASE", (tmp / "run").string()}}});
        ASSERT_EQ(cups->Error(), "");
        ::setenv("ORVANEFAX_PPD", kPpd.c_str(), 1);
        const RunResult r = ov::test::Run({kQueueScript.string(), "install", "VED Ize Zedazez"});
        ASSERT_EQ(r.exit_code, 0) << r.out;
        EXPECT_NE(r.out.find("VED_Ize_Zedazez"), std::string::npos) << r.out;
    }

    TempDir tmp;
    std::unique_ptr<TFaxDriverInterface> driver;
    std::unique_ptr<PrivateCups> cups;
    std::vector<std::string> names;    // DocName at each document start
    std::vector<std::string> finished; // FileName at each document end
};

TEST_F(FaxPrinterCups, PrintedPdfReachesTheRunningProgram) {
    // The queue, as the installation adds it: a name without spaces, described by the name the
    // help gives, not shared, and checked by CUPS: a job from another computer or another user
    // naming a local user must never reach that user's program.
    RunResult r = ov::test::Run({"lpstat", "-l", "-p", "VED_Ize_Zedazez"});
    EXPECT_NE(r.out.find("Description: Orvane Fax 2000"), std::string::npos) << r.out;
    r = ov::test::Run({"lpoptions", "-p", "VED_Ize_Zedazez"});
    EXPECT_NE(r.out.find("printer-is-shared=false"), std::string::npos) << r.out;
    EXPECT_EQ(QueueAttribute("VED_Ize_Zedazez", "printer-op-policy"), "authenticated");

    const fs::path pdf = tmp / "doc.pdf";
    MakePdf(pdf);
    r = ov::test::Run(
        {"lp", "-d", "VED_Ize_Zedazez", "-t", "R\xc3\xa9sum\xc3\xa9 \xe2\x82\xac 1", pdf.string()});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::string job = JobIdFromLp(r.out);
    ASSERT_NE(job, "") << r.out;

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (finished.empty() && std::chrono::steady_clock::now() < end)
        WaitForEvents(50);
    ASSERT_EQ(finished.size(), 1u) << cups->ErrorLog();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], "R\xe9sum\xe9 \x80 1"); // the title in the program's single-byte text
    EXPECT_TRUE(cups->WaitForJob(job, 120)) << cups->ErrorLog();

    ExpectSamePages(DecodeApf(finished[0], tmp.path()), RenderWithGhostscript(pdf, "204x196", tmp / "gs"),
                    true, kFaxPrinterMargin);

    r = ov::test::Run({kQueueScript.string(), "remove", "VED Ize Zedazez"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(ov::test::Run({"lpstat", "-p", "VED_Ize_Zedazez"}).exit_code, 0);
}

// A text file printed with `lp`, on each paper size of the PPD, reaches the program with its text
// inside the quarter-inch margins the PPD declares: the fax machine at the other end cannot print
// at the very edge of the sheet. The raster of a page is centred on the 1728-pixel fax line.
TEST_F(FaxPrinterCups, PrintedTextStaysInsideTheDeclaredMargins) {
    const std::string ppd = ReadFile(kPpd);
    std::string line(300, 'M');
    WriteFile(tmp / "note.txt", "Dear Sir,\n" + line + "\n" + line + "\n");
    struct Paper {
        const char* name;
        double width, height; // points
    } papers[] = {{"A4", 595, 842}, {"Letter", 612, 792}, {"Legal", 612, 1008}};
    const double margin = 18; // points: a quarter inch
    for (const Paper& paper : papers) {
        SCOPED_TRACE(paper.name);
        // The declared area: the margin all round.
        const std::string area_line = std::string("*ImageableArea ") + paper.name + "/";
        const std::size_t at = ppd.find(area_line);
        ASSERT_NE(at, std::string::npos);
        double llx = 0, lly = 0, urx = 0, ury = 0;
        ASSERT_EQ(std::sscanf(ppd.c_str() + ppd.find('"', at), "\"%lf %lf %lf %lf\"", &llx, &lly, &urx, &ury),
                  4);
        EXPECT_GE(llx, margin);
        EXPECT_GE(lly, margin);
        EXPECT_LE(urx, paper.width - margin);
        EXPECT_LE(ury, paper.height - margin);

        finished.clear();
        RunResult r = ov::test::Run({"lp", "-d", "VED_Ize_Zedazez", "-o", std::string("media=") + paper.name,
                                     (tmp / "note.txt").string()});
        ASSERT_EQ(r.exit_code, 0) << r.out;
        const std::string job = JobIdFromLp(r.out);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (finished.empty() && std::chrono::steady_clock::now() < end)
            WaitForEvents(50);
        ASSERT_EQ(finished.size(), 1u) << cups->ErrorLog();
        EXPECT_TRUE(cups->WaitForJob(job, 120)) << cups->ErrorLog();
        const std::vector<ApfPage> pages = DecodeApf(finished[0], tmp.path());
        ASSERT_FALSE(pages.empty());
        const Bitmap& page = pages[0].image;
        ASSERT_EQ(page.width, 1728);

        // Fine pages: 204 by 196 dpi. The page's raster is centred on the fax line.
        const int raster_width = int(paper.width * 204 / 72 + 0.5);
        const int shift = (1728 - raster_width) / 2;
        int left = page.width, right = -1, top = -1;
        for (int y = 0; y < page.height; ++y)
            for (int x = 0; x < page.width; ++x)
                if (page.Black(x, y)) {
                    if (top < 0) top = y;
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        ASSERT_GE(top, 0) << "the page is blank";
        const int slack = 2; // pixels of rounding
        EXPECT_GE(left, int(llx * 204 / 72) + shift - slack) << "first black column";
        EXPECT_LE(right, int(urx * 204 / 72) + shift + slack) << "last black column";
        EXPECT_GE(top, int((paper.height - ury) * 196 / 72) - slack) << "first black row";
    }
}

TEST_F(FaxPrinterCups, DamagedDocumentIsRefusedAndTheJobFails) {
    // A fax document cut short, sent as it is (raw) so that it reaches the backend unchanged.
    const std::string whole = WriteFilterDocument(tmp / "whole.apf", 2);
    WriteFile(tmp / "cut.apf", whole.substr(0, whole.size() - 50));
    RunResult r = ov::test::Run(
        {"lp", "-d", "VED_Ize_Zedazez", "-o", "raw", "-t", "Cut short", (tmp / "cut.apf").string()});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::string job = JobIdFromLp(r.out);
    ASSERT_NE(job, "") << r.out;
    std::string log;
    EXPECT_FALSE(cups->WaitForJob(job, 60, &log)) << log;
    const std::string number = job.substr(job.rfind('-') + 1);
    // The message names the job (CUPS's log shows its quotes escaped).
    const std::size_t at =
        log.find("[Job " + number + "] Job " + number + " \\\"Cut short\\\" is not a complete fax document");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find("was not handed to Orvane Fax 2000: The document ends inside page 2 of 2", at),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[Job " + number + "] Job canceled at printer.", at), std::string::npos) << log;
    // CUPS holds it as a failed job, not as one printed.
    r = ov::test::Run({"lpstat", "-W", "completed", "-o", "VED_Ize_Zedazez"});
    EXPECT_NE(r.out.find(job + " "), std::string::npos) << r.out;
    EXPECT_EQ(ov::test::Run({"lpstat", "-W", "not-completed", "-o", "VED_Ize_Zedazez"}).out, "");
    EXPECT_TRUE(fs::is_empty(tmp / "SentFaxes"));
    // The program serves printers in the order they connected: once a start sent now is
    // answered, anything the backend had sent has been handled.
    EXPECT_NE(Pumped([&] { return RawPrinter(driver->SocketPath()).Start("probe", ""); }), "");
    EXPECT_EQ(names, std::vector<std::string>{"probe"});
}

// Where cupsd.conf lacks the policy that makes CUPS check who prints, the script still adds the
// queue, and says what is wrong and how to mend it.
TEST(FaxPrinterQueueScript, WithoutThePolicyTheQueueIsAddedAndTheScriptSaysSo) {
    if (!fs::exists("/usr/sbin/cupsd") || !HaveProgram("lpadmin")) GTEST_SKIP() << "CUPS missing";
    PrivateCups::Options options{{kFilter}, {kBackend}, {}};
    options.authenticated_policy = false;
    PrivateCups cups(options);
    ASSERT_EQ(cups.Error(), "");
    ::setenv("ORVANEFAX_PPD", kPpd.c_str(), 1);
    const RunResult r = ov::test::Run({kQueueScript.string(), "install"});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    for (const char* words : {"does not check who prints to it", "\"authenticated\"", "/etc/cups/cupsd.conf"})
        EXPECT_NE(r.out.find(words), std::string::npos) << r.out;
    EXPECT_NE(ov::test::Run({"lpstat", "-v"}).out.find("device for VED_Ize_Zedazez: orvanefax:/"),
              std::string::npos);
    EXPECT_EQ(QueueAttribute("VED_Ize_Zedazez", "printer-info"), "Orvane Fax 2000");
}

} // namespace
} // namespace ov::test
