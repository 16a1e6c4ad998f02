// The fax printer from end to end with the program: a PDF printed with `lp` to our queue in a
// private cupsd while the program is not running is held; the program (a main window made here)
// releases it at start, and it arrives through CUPS's filters, our raster filter and our backend
// as one row "Queued" whose APF pages decode with netpbm's g3topbm to Ghostscript's rendering of
// the same PDF. A first start against a CUPS without the fax printer adds its queue, and a PDF
// printed to it reaches the running program the same way.
#include "app/main_window/fax_printer_setup.h"
#include "app/sending/send_queue.h"
#include "app_core/settings.h"
#include "platform/imaging/tiff_document.h"
#include "platform/ini/ini_file.h"
#include "tests/app/queue_window.h"
#include "tests/fax_documents/apf_fixtures.h"
#include "tests/peers/cups/fax_pages.h"
#include "tests/peers/cups/private_cups.h"
#include "tests/support/test_support.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <algorithm>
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

const fs::path kBuild = OV_BINARY_DIR;
const fs::path kFilter = kBuild / "cups/filter/rastertoorvanefax";
const fs::path kBackend = kBuild / "cups/backend/orvanefax";
const fs::path kQueueScript = kBuild / "cups/orvanefax-fax-printer";
const fs::path kPpd = fs::path(OV_SOURCE_DIR) / "fax_printer/cups/orvanefax.ppd";

// Handles events until `done` or the time is up.
template <class F> bool WaitFor(F&& done, int seconds) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < seconds * 1000)
        WaitForEvents(50);
    return done();
}

class FaxPrinterProgram : public MainWindowTest {
protected:
    bool HavePeers() const {
        for (const char* program : {"cupsd", "lp", "lpadmin", "gs", "ps2pdf", "g3topbm"})
            if (!HaveProgram(program) && !fs::exists(std::string("/usr/sbin/") + program)) return false;
        return true;
    }
    // A private cupsd with our filter and backend. The program's runtime folder is laid out as
    // under /run/user/<uid>; the backend is told the base.
    std::unique_ptr<PrivateCups> StartCups() {
        ::chmod(home_.path().c_str(), 0755);
        const fs::path base = home_ / "run";
        ::setenv("XDG_RUNTIME_DIR", (base / std::to_string(::getuid())).c_str(), 1);
        fs::create_directories(base / std::to_string(::getuid()));
        fs::permissions(base / std::to_string(::getuid()), fs::perms(0700));
        return std::make_unique<PrivateCups>(
            PrivateCups::Options{{kFilter}, {kBackend}, {{"ORVANEFAX_RUNTIME_BASE", base.string()}}});
    }
    // Adds the fax printer's queue with our set-up script: "" when added, else what it said.
    static std::string AddFaxPrinterQueue() {
        ::setenv("ORVANEFAX_PPD", kPpd.c_str(), 1);
        const RunResult r = ov::test::Run({kQueueScript.string(), "install", "VED Ize Zedazez"});
        return r.exit_code == 0 ? std::string() : r.out;
    }
};

TEST_F(FaxPrinterProgram, HeldPrintJobReachesTheProgramsQueue) {
    if (!HavePeers()) GTEST_SKIP() << "CUPS, Ghostscript or netpbm missing";
    const std::unique_ptr<PrivateCups> started = StartCups();
    const PrivateCups& cups = *started;
    ASSERT_EQ(cups.Error(), "");
    ASSERT_EQ(AddFaxPrinterQueue(), "");

    // Printed while the program is not running: CUPS holds the job.
    const fs::path pdf = home_ / "doc.pdf";
    MakePdf(pdf);
    RunResult r = ov::test::Run({"lp", "-d", "VED_Ize_Zedazez", "-t", "R\xc3\xa9sum\xc3\xa9", pdf.string()});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::string job = JobIdFromLp(r.out);
    ASSERT_NE(job, "") << r.out;
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::string jobs = ov::test::Run({"lpstat", "-l", "-o", "VED_Ize_Zedazez"}).out;
            return jobs.find("job-hold-until-specified") != std::string::npos;
        },
        90))
        << ov::test::Run({"lpstat", "-l", "-o"}).out << cups.ErrorLog();

    // The program starts and serves its socket: the job comes in and is queued.
    auto w = std::make_unique<QueueWindow>(QStringList{}, &prompts_);
    w->release_held_jobs = true;
    Create(*w);
    ASSERT_TRUE(w->Queue().Driver1);
    ASSERT_TRUE(WaitFor([&] { return w->Queue().SendQueue && w->Queue().SendQueue->size() == 1; }, 120))
        << cups.ErrorLog();
    EXPECT_TRUE(cups.WaitForJob(job, 60)) << cups.ErrorLog();
    QApplication::processEvents();
    ASSERT_EQ(w->Queue().SendQueue->size(), 1);
    ASSERT_EQ(w->QueueView->topLevelItemCount(), 1);
    EXPECT_EQ(w->QueueView->topLevelItem(0)->text(app::kQueueStatusColumn), "Queued");
    const fs::path apf = w->Queue().SendQueue->first()->FileName;
    EXPECT_EQ(apf.parent_path(), fs::path(app::Globals().SentFaxesDir));
    EXPECT_EQ(w->QueueView->topLevelItem(0)->text(0).toStdString(), apf.filename().string());
    EXPECT_TRUE(fs::exists(fs::path(apf).replace_extension(".tif")));

    ExpectSamePages(DecodeApf(apf, home_.path()), RenderWithGhostscript(pdf, "204x196", home_ / "gs"), true,
                    kFaxPrinterMargin);
    w.reset();
    ov::test::Run({kQueueScript.string(), "remove", "VED Ize Zedazez"});
}

// CUPS's own reprint of a job the program took (`lp -i N -H restart`) is a new job: queued a
// second time, and completed again in CUPS.
TEST_F(FaxPrinterProgram, AJobRestartedInCupsIsQueuedAgain) {
    if (!HavePeers()) GTEST_SKIP() << "CUPS, Ghostscript or netpbm missing";
    const std::unique_ptr<PrivateCups> started = StartCups();
    const PrivateCups& cups = *started;
    ASSERT_EQ(cups.Error(), "");
    ASSERT_EQ(AddFaxPrinterQueue(), "");
    auto w = std::make_unique<QueueWindow>(QStringList{}, &prompts_);
    Create(*w);
    ASSERT_TRUE(w->Queue().Driver1);
    w->Queue().QueueTimer->stop();

    const fs::path pdf = home_ / "doc.pdf";
    MakePdf(pdf);
    RunResult r = ov::test::Run({"lp", "-d", "VED_Ize_Zedazez", "-t", "Quarterly report", pdf.string()});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::string job = JobIdFromLp(r.out);
    ASSERT_NE(job, "") << r.out;
    const std::string completed = "[Job " + job.substr(job.rfind('-') + 1) + "] Job completed.";
    const auto completions = [&] {
        const std::string log = cups.ErrorLog();
        int n = 0;
        for (std::size_t at = log.find(completed); at != std::string::npos; at = log.find(completed, at + 1))
            ++n;
        return n;
    };
    ASSERT_TRUE(WaitFor([&] { return w->Queue().SendQueue->size() == 1 && completions() == 1; }, 120))
        << cups.ErrorLog();

    r = ov::test::Run({"lp", "-i", job, "-H", "restart"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    ASSERT_TRUE(WaitFor([&] { return w->Queue().SendQueue->size() == 2 && completions() == 2; }, 120))
        << cups.ErrorLog();
    QApplication::processEvents();
    const std::string first = w->Queue().SendQueue->at(0)->FileName,
                      second = w->Queue().SendQueue->at(1)->FileName;
    EXPECT_NE(first, second);
    // The same pages again (the filter dates each document it writes).
    EXPECT_EQ(fs::file_size(first), fs::file_size(second));
    const std::vector<ApfPage> pages = DecodeApf(first, home_.path()),
                               again = DecodeApf(second, home_.path());
    ASSERT_EQ(again.size(), pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i)
        EXPECT_TRUE(again[i].image.bits == pages[i].image.bits) << "page " << i + 1;
    EXPECT_TRUE(fs::exists(fs::path(second).replace_extension(".tif")));
    EXPECT_EQ(w->QueueView->topLevelItemCount(), 2);
    EXPECT_TRUE(prompts_.warned.empty()) << prompts_.warned.front().toStdString();
    w.reset();
    ov::test::Run({kQueueScript.string(), "remove", "VED Ize Zedazez"});
}

// Three jobs printed at the same moment reach the running program through three real backends:
// three queue rows, each with the pages of its own job.
TEST_F(FaxPrinterProgram, JobsPrintedTogetherArriveAsThreeQueueRowsWithTheirPages) {
    const fs::path base = home_ / "run";
    ::chmod(home_.path().c_str(), 0755);
    fs::create_directories(base / std::to_string(::getuid()));
    fs::permissions(base / std::to_string(::getuid()), fs::perms(0700));
    ::setenv("XDG_RUNTIME_DIR", (base / std::to_string(::getuid())).c_str(), 1);
    ::setenv("ORVANEFAX_RUNTIME_BASE", base.c_str(), 1);
    auto w = std::make_unique<QueueWindow>(QStringList{}, &prompts_);
    Create(*w);
    ASSERT_TRUE(w->Queue().Driver1);
    w->Queue().QueueTimer->stop();

    const passwd* me = ::getpwuid(::getuid());
    ASSERT_TRUE(me);
    std::vector<std::string> documents;
    std::vector<std::future<RunResult>> backends;
    for (int i = 0; i < 3; ++i) {
        const fs::path job = home_ / ("job" + std::to_string(i) + ".apf");
        documents.push_back(WriteFilterDocument(job, i + 1, i));
        const std::vector<std::string> argv = {
            kBackend.string(), std::to_string(20 + i), me->pw_name, "Job " + std::to_string(i), "1", "",
            job.string()};
        backends.push_back(std::async(std::launch::async, [argv] { return ov::test::Run(argv); }));
    }
    for (auto& b : backends) {
        while (b.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        const RunResult r = b.get();
        EXPECT_EQ(r.exit_code, 0) << r.out;
    }
    QApplication::processEvents();
    ASSERT_EQ(w->Queue().SendQueue->size(), 3);
    ASSERT_EQ(w->QueueView->topLevelItemCount(), 3);
    std::set<std::string> contents;
    for (int row = 0; row < 3; ++row) {
        const fs::path apf = w->Queue().SendQueue->at(row)->FileName;
        SCOPED_TRACE(apf.string());
        EXPECT_EQ(w->QueueView->topLevelItem(row)->text(0).toStdString(), apf.filename().string());
        EXPECT_EQ(w->QueueView->topLevelItem(row)->text(app::kQueueStatusColumn), "Queued");
        const std::string bytes = ReadFile(apf);
        const auto job = std::find(documents.begin(), documents.end(), bytes);
        ASSERT_NE(job, documents.end()) << "the document of no job";
        contents.insert(bytes);
        int pages = 0;
        ASSERT_EQ(imaging::TiffPageCount(fs::path(apf).replace_extension(".tif"), pages), 0);
        EXPECT_EQ(pages, job - documents.begin() + 1);
    }
    EXPECT_EQ(contents.size(), 3u);
    EXPECT_TRUE(prompts_.warned.empty());
    // No document was left behind unqueued.
    int apf_files = 0;
    for (const auto& entry : fs::directory_iterator(app::Globals().SentFaxesDir))
        apf_files += entry.path().extension() == ".apf";
    EXPECT_EQ(apf_files, 3);
}

// A fresh start: no fax printer in CUPS yet. The start-up adds it, takes it as the fax printer,
// and a PDF another program prints to it lands in the send queue.
TEST_F(FaxPrinterProgram, FirstStartAddsTheQueueThatAPrintedPdfReaches) {
    if (!HavePeers()) GTEST_SKIP() << "CUPS, Ghostscript or netpbm missing";
    const std::unique_ptr<PrivateCups> started = StartCups();
    const PrivateCups& cups = *started;
    ASSERT_EQ(cups.Error(), "");
    ASSERT_EQ(ov::test::Run({"lpstat", "-v"}).out.find("VED_Ize_Zedazez"), std::string::npos);

    auto w = std::make_unique<QueueWindow>(QStringList{}, &prompts_);
    faxprinter::FaxPrinterPlaces places = faxprinter::DefaultFaxPrinterPlaces();
    places.ppd = kPpd;
    w->Services().fax_printer = std::make_unique<app::TFaxPrinterSetup>("", prompts_, places);
    w->Services().printing = std::make_unique<app::PrintingService>(); // the printers CUPS lists
    Create(*w);
    EXPECT_TRUE(prompts_.errors.empty()) << prompts_.errors.front().toStdString();
    EXPECT_TRUE(prompts_.informed.empty()) << prompts_.informed.front().toStdString();
    EXPECT_EQ(app::Globals().FaxTo, "VED_Ize_Zedazez");
    const std::string devices = ov::test::Run({"lpstat", "-v"}).out;
    EXPECT_NE(devices.find("device for VED_Ize_Zedazez: orvanefax:/"), std::string::npos) << devices;
    ASSERT_TRUE(w->Queue().Driver1);

    const fs::path pdf = home_ / "doc.pdf";
    MakePdf(pdf);
    const RunResult r = ov::test::Run({"lp", "-d", "VED_Ize_Zedazez", pdf.string()});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    ASSERT_TRUE(WaitFor([&] { return w->Queue().SendQueue && w->Queue().SendQueue->size() == 1; }, 120))
        << cups.ErrorLog();
    EXPECT_TRUE(cups.WaitForJob(JobIdFromLp(r.out), 60)) << cups.ErrorLog();
    ASSERT_EQ(w->QueueView->topLevelItemCount(), 1);
    EXPECT_EQ(w->QueueView->topLevelItem(0)->text(app::kQueueStatusColumn), "Queued");
    ExpectSamePages(DecodeApf(w->Queue().SendQueue->first()->FileName, home_.path()),
                    RenderWithGhostscript(pdf, "204x196", home_ / "gs"), true, kFaxPrinterMargin);

    // At the close the diagnostics snapshot lists the printer beside the settings.
    w->Services().diagnostics = std::make_unique<app::TDiagnosticsSnapshot>();
    w->FormClose();
    const ini::IniFile ini(IniPath());
    EXPECT_EQ(ini.ReadSectionValues("Installed Printers"), std::vector<std::string>{"0=VED_Ize_Zedazez"});
    EXPECT_EQ(ini.ReadString("settings", "FaxTo", ""), "VED_Ize_Zedazez");
}

} // namespace
} // namespace ov::test
