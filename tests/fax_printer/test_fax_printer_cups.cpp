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
#include "tests/peers/cups/fax_pages.h"
#include "tests/peers/cups/private_cups.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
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

TEST(FaxPrinterCups, PrintedPdfReachesTheRunningProgram) {
    for (const char* program : {"cupsd", "lp", "lpadmin", "gs", "ps2pdf", "g3topbm"})
        if (!HaveProgram(program) && !fs::exists(std::string("/usr/sbin/") + program))
            GTEST_SKIP() << program << " is missing";
    TempDir tmp;
    ::chmod(tmp.path().c_str(), 0755);

    // The program's runtime folder, laid out as under /run/user/<uid>; the backend is told the
    // base through cupsd.conf's SetEnv.
    const fs::path runtime = tmp / "run" / std::to_string(::getuid()) / "orvanefax";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms(0700));
    fs::create_directories(tmp / "SentFaxes");
    TFaxDriverInterface driver(nullptr, runtime);
    std::vector<std::string> names;
    std::vector<std::string> finished;
    driver.OnDocStart = [&](TFaxDriverInterface* sender) {
        names.push_back(sender->DocName);
        sender->FileName = (tmp / "SentFaxes" / ("Fax" + std::to_string(names.size()) + ".apf")).string();
    };
    driver.OnDocEnd = [&](TFaxDriverInterface* sender) { finished.push_back(sender->FileName); };

    PrivateCups cups({{kFilter}, {kBackend}, {{"ORVANEFAX_RUNTIME_BASE", (tmp / "run").string()}}});
    ASSERT_EQ(cups.Error(), "");

    // The queue, as the installation adds it: a name without spaces, the printer name as its
    // description.
    ::setenv("ORVANEFAX_PPD", kPpd.c_str(), 1);
    RunResult r = ov::test::Run({kQueueScript.string(), "install", "VED Ize Zedazez"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("VED_Ize_Zedazez"), std::string::npos) << r.out;
    r = ov::test::Run({"lpstat", "-l", "-p", "VED_Ize_Zedazez"});
    EXPECT_NE(r.out.find("Description: VED Ize Zedazez"), std::string::npos) << r.out;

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
    ASSERT_EQ(finished.size(), 1u) << cups.ErrorLog();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], "R\xe9sum\xe9 \x80 1"); // the title in the program's single-byte text
    EXPECT_TRUE(cups.WaitForJob(job, 30)) << cups.ErrorLog();

    ExpectSamePages(DecodeApf(finished[0], tmp.path()), RenderWithGhostscript(pdf, "204x196", tmp / "gs"),
                    true);

    r = ov::test::Run({kQueueScript.string(), "remove", "VED Ize Zedazez"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(ov::test::Run({"lpstat", "-p", "VED_Ize_Zedazez"}).exit_code, 0);
}

} // namespace
} // namespace ov::test
