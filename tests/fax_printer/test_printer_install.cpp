// The start-up installation of the fax printer against a private cupsd: the queue is added over
// IPP with our PPD on our backend, a second start leaves it alone, missing pieces give their
// codes and messages, a PDF printed with `lp` to the queue it added reaches the program, and a job
// printed in another user's name does not.
#include "fax_printer/printer_install.h"
#include "platform/core/fax_errors.h"
#include "platform/print/fax_driver_interface.h"
#include "tests/fax_documents/apf_fixtures.h"
#include "tests/peers/cups/fax_pages.h"
#include "tests/peers/cups/private_cups.h"
#include "tests/support/test_support.h"

#include <cups/cups.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ov::test {
namespace {
namespace fs = std::filesystem;
using namespace ov::faxprinter;
using ov::print::TFaxDriverInterface;

const fs::path kBuild = OV_BINARY_DIR;
const fs::path kFilter = kBuild / "cups/filter/rastertoorvanefax";
const fs::path kBackend = kBuild / "cups/backend/orvanefax";
const fs::path kPpd = fs::path(OV_SOURCE_DIR) / "fax_printer/cups/orvanefax.ppd";
const std::string kQueue = "VED_Ize_Zedazez";
const fs::path kHelp = fs::path(OV_SOURCE_DIR) / "resources/help";

struct Shown {
    TFaxPrinterInstaller::MessageType type;
    std::string text;
};

// The installer as the program runs it on this computer, with the PPD of the source tree.
FaxPrinterPlaces Places() {
    FaxPrinterPlaces places = DefaultFaxPrinterPlaces();
    places.ppd = kPpd;
    return places;
}

// Runs the start-up installation; returns its result, the messages go to `shown`.
bool Install(const std::string& first_parameter, std::vector<Shown>& shown,
             FaxPrinterPlaces places = Places()) {
    TFaxPrinterInstaller installer(std::move(places));
    return installer.InstallFaxPrinterDriver(first_parameter, [&](auto type, const std::string& text) {
        shown.push_back({type, text});
    });
}

bool HavePeers() {
    return fs::exists("/usr/sbin/cupsd") && HaveProgram("lpstat") && HaveProgram("lpadmin");
}

std::string QueueDevices() {
    return ov::test::Run({"lpstat", "-v"}).out;
}

// This user's runtime folder for the program, laid out under `tmp` as under /run/user/<uid>;
// `tmp` is opened to the filters, which run as another user.
fs::path MakeRuntimeFolder(const TempDir& tmp) {
    ::chmod(tmp.path().c_str(), 0755);
    const fs::path runtime = tmp / "run" / std::to_string(::getuid()) / "orvanefax";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms(0700));
    return runtime;
}

// A private cupsd with our filter and backend; the backend is told where the runtime folders are.
PrivateCups::Options RuntimeCupsOptions(const TempDir& tmp) {
    return {{kFilter}, {kBackend}, {{"ORVANEFAX_RUNTIME_BASE", (tmp / "run").string()}}};
}

int AddModifyRequests(const PrivateCups& cups) {
    const std::string log = ReadFile(cups.Folder() / "log/access_log");
    int n = 0;
    for (std::size_t p = 0; (p = log.find("CUPS-Add-Modify-Printer", p)) != std::string::npos; ++p)
        ++n;
    return n;
}

TEST(FaxPrinterInstall, FirstStartAddsTheQueueAndAPrintedPdfReachesTheProgram) {
    if (!HavePeers() || !HaveProgram("lp") || !HaveProgram("g3topbm"))
        GTEST_SKIP() << "CUPS or netpbm missing";
    TempDir tmp;
    const fs::path runtime = MakeRuntimeFolder(tmp);
    PrivateCups cups(RuntimeCupsOptions(tmp));
    ASSERT_EQ(cups.Error(), "");

    std::vector<Shown> shown;
    ASSERT_TRUE(Install("", shown)) << cups.ErrorLog();
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(DriverInstallError, 0);
    EXPECT_NE(QueueDevices().find("device for " + kQueue + ": orvanefax:/"), std::string::npos)
        << QueueDevices();
    RunResult r = ov::test::Run({"lpstat", "-l", "-p", kQueue});
    EXPECT_NE(r.out.find("enabled"), std::string::npos) << r.out;
    // Print dialogs show the queue's description: the help names the printer the same way.
    const std::string shown_as = QueueAttribute(kQueue, "printer-info");
    EXPECT_EQ(shown_as, "Orvane Fax 2000");
    EXPECT_NE(ReadFile(kHelp / "index.html").find("print to the printer named \"" + shown_as + "\""),
              std::string::npos);
    EXPECT_NE(ReadFile(kHelp / "printing.html").find("the CUPS printer \"" + shown_as + "\""),
              std::string::npos);
    EXPECT_EQ(QueueAttribute(kQueue, "printer-op-policy"), "authenticated");
    r = ov::test::Run({"lpoptions", "-p", kQueue});
    EXPECT_NE(r.out.find("printer-is-shared=false"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("printer-is-accepting-jobs=true"), std::string::npos) << r.out;

    // The program serves its socket; a PDF printed by another program arrives as a fax document.
    fs::create_directories(tmp / "SentFaxes");
    TFaxDriverInterface driver(nullptr, runtime);
    std::vector<std::string> finished;
    driver.OnDocStart = [&](TFaxDriverInterface* sender) {
        sender->FileName = (tmp / "SentFaxes" / "Fax1.apf").string();
    };
    driver.OnDocEnd = [&](TFaxDriverInterface* sender) { finished.push_back(sender->FileName); };
    const fs::path pdf = tmp / "doc.pdf";
    MakePdf(pdf);
    r = ov::test::Run({"lp", "-d", kQueue, pdf.string()});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::string job = JobIdFromLp(r.out);
    WaitUntil([&] { return !finished.empty(); }, 60000);
    ASSERT_EQ(finished.size(), 1u) << cups.ErrorLog();
    EXPECT_TRUE(cups.WaitForJob(job, 120)) << cups.ErrorLog();
    ExpectSamePages(DecodeApf(finished[0], tmp.path()), RenderWithGhostscript(pdf, "204x196", tmp / "gs"),
                    true, kFaxPrinterMargin);
}

TEST(FaxPrinterInstall, SecondStartChangesNothing) {
    if (!HavePeers()) GTEST_SKIP() << "CUPS missing";
    PrivateCups cups({{kFilter}, {kBackend}, {}});
    ASSERT_EQ(cups.Error(), "");
    std::vector<Shown> shown;
    ASSERT_TRUE(Install("", shown)) << cups.ErrorLog();
    const int requests = AddModifyRequests(cups);
    const std::string devices = QueueDevices();

    EXPECT_TRUE(Install("", shown));
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(AddModifyRequests(cups), requests);
    EXPECT_EQ(QueueDevices(), devices);

    // A description changed by hand no longer matches the help: the next start puts the name back.
    ASSERT_EQ(ov::test::Run({"lpadmin", "-p", kQueue, "-D", "Fax (set by hand)"}).exit_code, 0);
    EXPECT_TRUE(Install("", shown));
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(QueueAttribute(kQueue, "printer-info"), "Orvane Fax 2000");
    EXPECT_EQ(QueueAttribute(kQueue, "printer-op-policy"), "authenticated");
    EXPECT_EQ(QueueDevices(), devices);
}

// CUPS hands each job to the program of the user it names as the job's owner. The queue the
// start-up adds makes CUPS check that name: a job that another user prints in this user's name
// (lp -U), over the local socket or over TCP, as a document or as a fax document sent raw, is
// refused. This user's own job arrives; the other user's own job waits for that user's program,
// which releases it when it starts.
TEST(FaxPrinterInstall, AJobPrintedInAnotherUsersNameIsRefused) {
    if (!HavePeers() || !HaveProgram("lp") || !HaveProgram("setsid")) GTEST_SKIP() << "CUPS missing";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to print as another user";
    TempDir tmp;
    const fs::path runtime = MakeRuntimeFolder(tmp);
    PrivateCups cups(RuntimeCupsOptions(tmp));
    ASSERT_EQ(cups.Error(), "");
    std::vector<Shown> shown;
    ASSERT_TRUE(Install("", shown)) << cups.ErrorLog();
    EXPECT_TRUE(shown.empty());

    fs::create_directories(tmp / "SentFaxes");
    TFaxDriverInterface driver(nullptr, runtime);
    std::vector<std::string> titles;
    driver.OnDocStart = [&](TFaxDriverInterface* sender) {
        titles.push_back(sender->DocName);
        sender->FileName = (tmp / "SentFaxes" / ("Fax" + std::to_string(titles.size()) + ".apf")).string();
    };
    std::vector<std::string> finished;
    driver.OnDocEnd = [&](TFaxDriverInterface* sender) { finished.push_back(sender->FileName); };

    const fs::path letter = tmp / "letter.txt", fax = tmp / "fax.apf";
    WriteFile(letter, "Dear Sir,\nplease find the figures below.\n");
    WriteFilterDocument(fax, 1);
    fs::permissions(letter, fs::perms(0644));
    fs::permissions(fax, fs::perms(0644));
    const std::string me = ::getpwuid(::getuid())->pw_name;
    struct Case {
        const char* what;
        std::string server;
        std::vector<std::string> options;
        fs::path file;
    };
    const std::vector<Case> cases = {
        {"local socket", cups.LocalSocket(), {}, letter},
        {"local socket, raw", cups.LocalSocket(), {"-o", "raw"}, fax},
        {"TCP", cups.TcpServer(), {}, letter},
        {"TCP, raw", cups.TcpServer(), {"-o", "raw"}, fax},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> lp = {"env", "CUPS_SERVER=" + c.server, "lp", "-U", me, "-d", kQueue, "-t",
                                       c.what};
        lp.insert(lp.end(), c.options.begin(), c.options.end());
        lp.push_back(c.file.string());
        const RunResult r = RunAsNobody(lp);
        EXPECT_NE(r.exit_code, 0) << r.out;
        EXPECT_EQ(JobIdFromLp(r.out), "") << r.out;
    }

    // This user's own job arrives, and alone: the queue hands its jobs over one after the other.
    RunResult r = ov::test::Run({"lp", "-d", kQueue, "-t", "Own letter", letter.string()});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    ASSERT_TRUE(WaitUntil([&] { return !finished.empty(); }, 60000)) << cups.ErrorLog();
    EXPECT_TRUE(cups.WaitForJob(JobIdFromLp(r.out), 60)) << cups.ErrorLog();
    EXPECT_EQ(titles, std::vector<std::string>{"Own letter"});

    // The other user's own job is taken, and held while that user's program does not run.
    r = RunAsNobody({"lp", "-d", kQueue, "-t", "Their letter", letter.string()});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::string number = JobIdFromLp(r.out).substr(kQueue.size() + 1);
    const std::string held = "[Job " + number + "] Orvane Fax 2000 is not running for user";
    const auto times_held = [&] {
        const std::string log = cups.ErrorLog();
        int n = 0;
        for (std::size_t p = 0; (p = log.find(held, p)) != std::string::npos; ++p)
            ++n;
        return n;
    };
    ASSERT_TRUE(WaitUntil([&] { return times_held() == 1; }, 60000)) << cups.ErrorLog();
    // Their program releases it: CUPS knows them over the local socket without a password. With
    // the program still not running, the job is held again.
    r = RunAsNobody({OV_RELEASE_HELD_FAX_JOBS});
    EXPECT_EQ(r.out, "1\n");
    EXPECT_TRUE(WaitUntil([&] { return times_held() == 2; }, 60000)) << cups.ErrorLog();
    EXPECT_EQ(titles.size(), 1u);
}

// An existing queue of ours that CUPS does not check, or that is described by another name, is
// changed at start when this user may; otherwise, or when cupsd.conf lacks the policy, the
// queue still counts as installed and the user hears what is wrong and how to mend it, once.
TEST(FaxPrinterInstall, AQueueThatDoesNotCheckWhoPrintsIsMendedOrReported) {
    if (!HavePeers()) GTEST_SKIP() << "CUPS missing";
    const std::string old_queue =
        "<Printer " + kQueue +
        ">\nInfo VED Ize Zedazez\nDeviceURI orvanefax:/\nState Idle\nAccepting Yes\n"
        "Shared No\nErrorPolicy retry-job\nOpPolicy default\n</Printer>\n";
    struct Case {
        const char* what;
        bool existing_queue;
        bool admin_needs_password;
        bool authenticated_policy;
        std::string policy_after;
        std::string info_after;
        std::vector<std::string> told; // words of the one message; none when empty
    };
    const std::vector<Case> cases = {
        {"may administer CUPS", true, false, true, "authenticated", "Orvane Fax 2000", {}},
        {"may not administer CUPS",
         true,
         true,
         true,
         "default",
         "VED Ize Zedazez",
         {"The fax printer \"Orvane Fax 2000\" does not check who prints to it", "another user's send queue",
          "this user may not change printers", "sudo orvanefax-fax-printer install"}},
        {"cupsd.conf lacks the policy",
         true,
         false,
         false,
         "default",
         "Orvane Fax 2000",
         {"does not check who prints to it", "no operation policy \"authenticated\"", "/etc/cups/cupsd.conf",
          "sudo orvanefax-fax-printer install"}},
        {"new queue, cupsd.conf lacks the policy",
         false,
         false,
         false,
         "default",
         "Orvane Fax 2000",
         {"does not check who prints to it", "no operation policy \"authenticated\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PrivateCups::Options options{{kFilter}, {kBackend}, {}};
        options.admin_needs_password = c.admin_needs_password;
        options.authenticated_policy = c.authenticated_policy;
        if (c.existing_queue)
            options.server_root_files = {{"printers.conf", old_queue},
                                         {"ppd/" + kQueue + ".ppd", ReadFile(kPpd)}};
        PrivateCups cups(options);
        ASSERT_EQ(cups.Error(), "");

        std::vector<Shown> shown;
        EXPECT_TRUE(Install("", shown)) << cups.ErrorLog();
        EXPECT_EQ(DriverInstallError, 0);
        EXPECT_EQ(QueueAttribute(kQueue, "printer-op-policy"), c.policy_after);
        EXPECT_EQ(QueueAttribute(kQueue, "printer-info"), c.info_after);
        ASSERT_EQ(shown.size(), c.told.empty() ? 0u : 1u);
        if (c.told.empty()) continue;
        EXPECT_EQ(shown[0].type, TFaxPrinterInstaller::MessageType::Information);
        for (const std::string& words : c.told)
            EXPECT_NE(shown[0].text.find(words), std::string::npos) << shown[0].text;
        // Quiet: nothing.
        shown.clear();
        EXPECT_FALSE(Install("-q", shown));
        EXPECT_TRUE(shown.empty());
    }
}

// Our own files missing from CUPS: the backend (CUPS cannot list or use the device), the filter
// (CUPS takes the queue but marks it unable to print), the PPD (nothing to send).
TEST(FaxPrinterInstall, MissingFilesOfOursGiveTheDriverFileMessage) {
    if (!HavePeers()) GTEST_SKIP() << "CUPS missing";
    struct Case {
        const char* what;
        std::vector<fs::path> filters, backends;
        fs::path ppd;
    };
    const std::vector<Case> cases = {
        {"no backend", {kFilter}, {}, kPpd},
        {"no filter", {}, {kBackend}, kPpd},
        {"no PPD", {kFilter}, {kBackend}, "/nonexistent/orvanefax.ppd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PrivateCups cups({c.filters, c.backends, {}});
        ASSERT_EQ(cups.Error(), "");
        FaxPrinterPlaces places = Places();
        places.ppd = c.ppd;
        std::vector<Shown> shown;
        EXPECT_FALSE(Install("", shown, places));
        EXPECT_EQ(DriverInstallError, ov::fax::ecDrvDriverNotFound);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].type, TFaxPrinterInstaller::MessageType::Error);
        EXPECT_EQ(shown[0].text, "A required printer driver file was not found");
    }
}

TEST(FaxPrinterInstall, QuietOnlyForTheSwitch) {
    if (!HavePeers()) GTEST_SKIP() << "CUPS missing";
    struct Case {
        std::string first_parameter;
        bool backend;
        bool result;
    };
    const std::vector<Case> cases = {
        {"-q", true, false},                         // installed, yet counted as failed
        {"-Q", false, false},                        // failed, and still no message
        {"/home/quentin/Quarterly.pdf", true, true}, // a document to open, not a switch
        {"-sm", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first_parameter);
        PrivateCups cups(
            {{kFilter}, c.backend ? std::vector<fs::path>{kBackend} : std::vector<fs::path>{}, {}});
        ASSERT_EQ(cups.Error(), "");
        std::vector<Shown> shown;
        EXPECT_EQ(Install(c.first_parameter, shown), c.result);
        EXPECT_TRUE(shown.empty());
        EXPECT_EQ(QueueDevices().find(kQueue) != std::string::npos, c.backend);
    }
}

TEST(FaxPrinterInstall, WithoutTheRightToAddPrintersSaysHowOnce) {
    if (!HavePeers()) GTEST_SKIP() << "CUPS missing";
    PrivateCups::Options options{{kFilter}, {kBackend}, {}};
    options.admin_needs_password = true;
    PrivateCups cups(options);
    ASSERT_EQ(cups.Error(), "");
    std::vector<Shown> shown;
    EXPECT_FALSE(Install("", shown));
    EXPECT_EQ(DriverInstallError, ov::fax::ecCannotAddPrinter);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].type, TFaxPrinterInstaller::MessageType::Information);
    EXPECT_NE(shown[0].text.find("sudo orvanefax-fax-printer install"), std::string::npos) << shown[0].text;
    EXPECT_EQ(QueueDevices().find(kQueue), std::string::npos);
}

// A queue an administrator shared with the network would take faxes "printed" from other
// computers in a local user's name: sharing goes off at start, or the user hears how once.
// The printers.conf of a shared queue under our name on `device_uri`.
std::string SharedQueueConf(const std::string& device_uri) {
    return "<Printer " + kQueue + ">\nInfo VED Ize Zedazez\nDeviceURI " + device_uri +
           "\nState Idle\nAccepting Yes\nShared Yes\nErrorPolicy retry-job\n</Printer>\n";
}

TEST(FaxPrinterInstall, ASharedQueueIsUnsharedAtStart) {
    if (!HavePeers()) GTEST_SKIP() << "CUPS missing";
    const std::string printers_conf = SharedQueueConf("orvanefax:/");
    struct Case {
        bool admin_needs_password;
        bool shared_after;
        bool told;
    };
    for (const Case& c : std::vector<Case>{{false, false, false}, {true, true, true}}) {
        SCOPED_TRACE(c.admin_needs_password ? "may not administer CUPS" : "may administer CUPS");
        PrivateCups::Options options{{kFilter}, {kBackend}, {}};
        options.admin_needs_password = c.admin_needs_password;
        options.server_root_files = {{"printers.conf", printers_conf},
                                     {"ppd/" + kQueue + ".ppd", ReadFile(kPpd)}};
        PrivateCups cups(options);
        ASSERT_EQ(cups.Error(), "");
        ASSERT_NE(ov::test::Run({"lpoptions", "-p", kQueue}).out.find("printer-is-shared=true"),
                  std::string::npos);

        std::vector<Shown> shown;
        EXPECT_TRUE(Install("", shown)) << cups.ErrorLog();
        EXPECT_EQ(DriverInstallError, 0);
        const std::string options_now = ov::test::Run({"lpoptions", "-p", kQueue}).out;
        EXPECT_NE(options_now.find(c.shared_after ? "printer-is-shared=true" : "printer-is-shared=false"),
                  std::string::npos)
            << options_now;
        ASSERT_EQ(shown.size(), c.told ? 1u : 0u);
        if (c.told) {
            EXPECT_EQ(shown[0].type, TFaxPrinterInstaller::MessageType::Information);
            EXPECT_NE(shown[0].text.find("shared"), std::string::npos) << shown[0].text;
            EXPECT_NE(shown[0].text.find("sudo orvanefax-fax-printer install"), std::string::npos)
                << shown[0].text;
        }
    }
}

// An administrator's own printer that happens to bear our name is refused, and left shared.
TEST(FaxPrinterInstall, AnotherPrinterUnderOurNameKeepsItsSharing) {
    if (!HavePeers()) GTEST_SKIP() << "CUPS missing";
    PrivateCups::Options options{{kFilter}, {kBackend}, {}};
    options.server_root_files = {{"printers.conf", SharedQueueConf("socket://192.0.2.10:9100")},
                                 {"ppd/" + kQueue + ".ppd", ReadFile(kPpd)}};
    PrivateCups cups(options);
    ASSERT_EQ(cups.Error(), "");
    ASSERT_NE(ov::test::Run({"lpoptions", "-p", kQueue}).out.find("printer-is-shared=true"),
              std::string::npos);
    const int requests = AddModifyRequests(cups);

    std::vector<Shown> shown;
    try {
        Install("", shown);
        ADD_FAILURE() << "another printer was taken for the fax printer";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("is not the fax printer"), std::string::npos) << e.what();
    }
    EXPECT_EQ(DriverInstallError, ov::fax::ecCannotAddPrinter);
    EXPECT_EQ(AddModifyRequests(cups), requests);
    const std::string options_now = ov::test::Run({"lpoptions", "-p", kQueue}).out;
    EXPECT_NE(options_now.find("printer-is-shared=true"), std::string::npos) << options_now;
    EXPECT_NE(QueueDevices().find("socket://192.0.2.10:9100"), std::string::npos) << QueueDevices();
}

TEST(FaxPrinterInstall, CupsNotRunningIsSaidInPlainWords) {
    // A port nobody listens on: the private cupsd's, after it has stopped.
    std::string server;
    {
        PrivateCups cups({{}, {}, {}});
        ASSERT_EQ(cups.Error(), "");
        server = cups.Server();
    }
    cupsSetServer(server.c_str());
    // Said in plain words: CUPS is not running, the program's own documents are faxed without it,
    // and how the queue is added.
    std::vector<Shown> shown;
    EXPECT_FALSE(Install("", shown));
    EXPECT_EQ(DriverInstallError, ov::fax::ecCannotAddPrinter);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].type, TFaxPrinterInstaller::MessageType::Information);
    for (const char* words : {"CUPS, the printing system, is not running", "faxes its own documents",
                              "sudo orvanefax-fax-printer install"})
        EXPECT_NE(shown[0].text.find(words), std::string::npos) << shown[0].text;
    EXPECT_EQ(shown[0].text.find("Bad file descriptor"), std::string::npos) << shown[0].text;
    // Quiet: nothing.
    shown.clear();
    EXPECT_FALSE(Install("-q", shown));
    EXPECT_TRUE(shown.empty());
}

// The CUPS filters and Ghostscript the queue needs, looked for in a ServerBin folder of our own.
TEST(FaxPrinterSupportFiles, AllPresentOrTheMissingPackagesNamed) {
    TempDir tmp;
    const fs::path gs = tmp / "gs";
    FaxPrinterPlaces places = Places();
    places.support_files = FaxPrinterSupportFiles(tmp / "cups", gs);
    for (const SupportFile& f : places.support_files) {
        fs::create_directories(f.path.parent_path());
        WriteFile(f.path, "#!/bin/sh\n");
    }
    TFaxPrinterInstaller installer(places);
    EXPECT_EQ(installer.CheckPrinterSupportFiles(), ov::fax::ecUniAlreadyInstalled);
    EXPECT_TRUE(installer.MissingPackages().empty());

    struct Case {
        fs::path remove;
        std::string package;
    };
    for (const Case& c : std::vector<Case>{{tmp / "cups/filter/gstoraster", "cups-filters"},
                                           {tmp / "cups/filter/pdftopdf", "cups-filters-core-drivers"},
                                           {gs, "ghostscript"}}) {
        SCOPED_TRACE(c.remove.string());
        const std::string kept = ReadFile(c.remove);
        fs::remove(c.remove);
        EXPECT_EQ(installer.CheckPrinterSupportFiles(), ov::fax::ecUniCannotInstallFile);
        EXPECT_EQ(installer.MissingPackages(), std::vector<std::string>{c.package});

        // At start-up: the installation stops there, before CUPS is asked, with the message
        // and the package to install.
        std::vector<Shown> shown;
        EXPECT_FALSE(Install("", shown, places));
        EXPECT_EQ(DriverInstallError, ov::fax::ecUniCannotInstallFile);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].type, TFaxPrinterInstaller::MessageType::Error);
        EXPECT_EQ(shown[0].text.rfind(
                      "The printing filters of the fax printer are not installed.  The fax printer\nmay "
                      "not be configured properly.",
                      0),
                  0u)
            << shown[0].text;
        EXPECT_NE(shown[0].text.find(c.package), std::string::npos) << shown[0].text;
        WriteFile(c.remove, kept);
    }
}

} // namespace
} // namespace ov::test
