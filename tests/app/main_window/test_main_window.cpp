#include "app/documents/image_tab.h"
#include "app/mail/email_forms.h"
#include "app/main_window/about_box.h"
#include "app/main_window/fax_printer_setup.h"
#include "app/main_window/help_window.h"
#include "app/main_window/tray_icon.h"
#include "app_core/settings.h"
#include "platform/core/data_root.h"
#include "platform/imaging/annotations.h"
#include "platform/imaging/page_view.h"
#include "platform/imaging/tiff_document.h"
#include "tests/app/main_window_fixture.h"

#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace ov::test {
namespace {
namespace fs = std::filesystem;
using app::Prompts;

TEST(CommandLine, SwitchesInEitherPlaceAndAnyCase) {
    struct Row {
        QStringList args;
        bool splash, minimised, with_file;
    } rows[] = {
        {{}, true, false, false},
        {{"-ns"}, false, true, true},
        {{"-NS"}, false, true, true},
        {{"fax.tif", "-ns"}, false, true, true},
        {{"a", "b", "-ns"}, true, true, true}, // only the first two count
        {{"-SM"}, true, true, true},
        {{"fax.tif"}, true, true, true},
    };
    for (const Row& r : rows) {
        app::CommandLine c = app::ParseCommandLine(r.args);
        EXPECT_EQ(c.SplashWanted, r.splash) << r.args.join(' ').toStdString();
        EXPECT_EQ(c.StartMinimized, r.minimised) << r.args.join(' ').toStdString();
        EXPECT_EQ(c.StartedWithFile, r.with_file) << r.args.join(' ').toStdString();
    }
    app::CommandLine c = app::ParseCommandLine({"one", "two", "three", "four"});
    EXPECT_EQ(c.CommandLineParam3, "three");
}

TEST_F(MainWindowTest, StartupOverCommandLineAndStartupSettings) {
    struct Row {
        const char* what;
        QStringList args;
        bool minimize_on_startup, monitor_on_startup;
        QString printer;        // the current printer (empty: PrintTo stays empty)
        Prompts::Answer answer; // to "Do you want to set options now ?"
        bool splash, minimised, question, options_opened;
        int monitor_at_create, monitor_after_activations;
    } rows[] = {
        // clang-format off
        {"plain", {}, false, false, "Laser", Prompts::Answer::No, true, false, false, false, 0, 0},
        {"monitor at first activation only", {}, false, true, "Laser", Prompts::Answer::No, true, false, false, false, 0, 1},
        {"minimised: monitor in FinishStartup", {}, true, true, "Laser", Prompts::Answer::No, true, true, false, false, 1, 1},
        {"-ns", {"-ns"}, false, true, "Laser", Prompts::Answer::No, false, true, false, false, 0, 0},
        {"file then -NS", {"fax.tif", "-NS"}, false, true, "Laser", Prompts::Answer::No, false, true, false, false, 0, 0},
        {"-SM", {"-SM"}, false, false, "Laser", Prompts::Answer::No, true, true, false, false, 0, 0},
        {"no printer, No", {}, false, true, "", Prompts::Answer::No, true, false, true, false, 0, 1},
        {"no printer, Yes", {}, false, false, "", Prompts::Answer::Yes, true, false, true, true, 0, 0},
        {"no printer, started with a switch", {"-ns"}, false, false, "", Prompts::Answer::No, false, true, false, false, 0, 0},
        {"no printer, minimised, No skips monitoring", {}, true, true, "", Prompts::Answer::No, true, true, true, false, 0, 1},
        {"-ns, minimised: FinishStartup still monitors", {"-ns"}, true, true, "Laser", Prompts::Answer::No, false, true, false, false, 1, 1},
        // clang-format on
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        app::Globals() = app::Settings{};
        WriteIni(std::string("MinimizeOnStartup=") + (r.minimize_on_startup ? "1" : "0") +
                 "\nMonitorOnStartup=" + (r.monitor_on_startup ? "1" : "0") + "\n");
        prompts_ = ScriptedPrompts{};
        prompts_.answers = {r.answer};
        auto w = Make(r.args);
        w->current_printer = r.printer;
        Create(*w);
        EXPECT_EQ(w->SplashShown(), r.splash);
        EXPECT_EQ(w->MinimiseRequested(), r.minimised);
        EXPECT_EQ(prompts_.asked.size(), r.question ? 1u : 0u);
        if (r.question) {
            EXPECT_EQ(prompts_.asked[0], "Do you want to set options now ?");
        }
        EXPECT_EQ(w->options_calls, r.options_opened ? 1 : 0);
        EXPECT_EQ(w->monitor_calls, r.monitor_at_create);
        EXPECT_TRUE(w->Initialised);
        w->FormActivate();
        w->FormActivate();
        EXPECT_EQ(w->monitor_calls, r.monitor_after_activations);
        // The tray menu is bound after the first activation in every case.
        EXPECT_EQ(w->CoolTrayIcon1->PopupMenu(), w->IconMenu);
        // "No" to the settings question leaves the end of start-up out, icon cycling included.
        EXPECT_EQ(w->CoolTrayIcon1->CycleIcons(), r.question && !r.options_opened);
    }
}

TEST_F(MainWindowTest, CreationFillsThePrintersAndOwnsItsObjects) {
    auto w = Make({"-ns"});
    w->printers = {"Office Laser", "Fax: VED Ize Zedazez", "vur aro rud eriveva 2"};
    Create(*w);
    EXPECT_EQ(app::Globals().FaxTo, "Fax: VED Ize Zedazez");
    EXPECT_EQ(app::Globals().PrintTo, "Office Laser");
    // Saved at creation.
    std::string ini = ReadFile(IniPath());
    EXPECT_NE(ini.find("FaxTo=Fax: VED Ize Zedazez"), std::string::npos);
    EXPECT_TRUE(w->Job().SendManager && w->ConnectionManager && w->Queue().QueuePanelManager &&
                w->ImageTab().ThumbManager);
    EXPECT_TRUE(w->Queue().SendQueue && w->Job().Recipients);
    EXPECT_TRUE(w->ImgEdit1 && w->ImgScan1 && w->ImgAdmin1);
    EXPECT_EQ(w->StatusPanels[0]->text(), "Ready");
    EXPECT_EQ(w->ZoomCombo->currentText(), "100%");
    EXPECT_EQ(w->PageControl1->count(), 5);
    EXPECT_EQ(w->PageControl1->tabText(4), "Virtual Fax ( F9 )");
    EXPECT_FALSE(w->MonitorVirtualFaxes1->isEnabled()); // no virtual-fax transport configured
    EXPECT_TRUE(prompts_.informed.empty());

    app::Globals() = app::Settings{};
    std::filesystem::remove(IniPath());
    auto none = Make({"-ns"});
    none->printers = {"Office Laser"};
    Create(*none);
    EXPECT_EQ(app::Globals().FaxTo, "VED Ize Zedazez");
}

// The main toolbar's buttons show icons under their captions: the desktop theme's where it has
// one (here a theme with a print icon only), the program's own otherwise.
TEST_F(MainWindowTest, ToolbarButtonsShowTheThemesIconsOrTheProgramsOwn) {
    const fs::path themes = home_ / "icons";
    const fs::path theme = themes / "desk";
    fs::create_directories(theme / "24x24" / "actions");
    WriteFile(theme / "index.theme", "[Icon Theme]\nName=desk\nDirectories=24x24/actions\n\n"
                                     "[24x24/actions]\nSize=24\nType=Fixed\n");
    QImage red(24, 24, QImage::Format_ARGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(
        red.save(QString::fromStdString((theme / "24x24" / "actions" / "document-print.png").string())));
    // The next tests get the desktop's theme back, also when an assertion below ends this one early.
    struct ThemeAfter {
        QStringList paths = QIcon::themeSearchPaths();
        QString name = QIcon::themeName();
        ~ThemeAfter() {
            QIcon::setThemeSearchPaths(paths);
            QIcon::setThemeName(name);
        }
    } theme_after;
    QIcon::setThemeSearchPaths({QString::fromStdString(themes.string())});
    QIcon::setThemeName("desk");
    auto w = Make({"-ns"});
    Create(*w);

    auto* bar = w->findChild<QToolBar*>("ToolBar1");
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    int buttons = 0;
    for (QAction* a : bar->actions()) {
        if (a->isSeparator()) continue;
        auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(a));
        ASSERT_TRUE(button);
        SCOPED_TRACE(button->text().toStdString());
        ++buttons;
        EXPECT_FALSE(button->icon().isNull());
        EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
        EXPECT_FALSE(button->text().isEmpty());
    }
    EXPECT_EQ(buttons, 9);
    // The theme's print icon; the program's own scanner, drawn for it.
    EXPECT_EQ(w->btnPrint->icon().pixmap(24).toImage().pixelColor(12, 12), QColor(Qt::red));
    const QImage own =
        QPixmap(QString::fromStdString((platform::ResourceDir() / "icons" / "scan-24.png").string()))
            .toImage();
    ASSERT_FALSE(own.isNull());
    const QImage scan = w->btnScan->icon().pixmap(24).toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(scan.size(), own.size());
    EXPECT_EQ(scan, own.convertToFormat(QImage::Format_ARGB32));
    Screenshot(bar, "main_toolbar");
}

// CUPS lists printers by queue name, where the fax printer's spaces are "_": start-up must find
// it there too, and store the name as listed, as other programs print to it.
TEST_F(MainWindowTest, FaxPrinterIsFoundByItsQueueName) {
    struct Row {
        QStringList printers;
        const char* chosen;
    } rows[] = {
        {{"Office_Laser", "VED_Ize_Zedazez"}, "VED_Ize_Zedazez"},
        {{"Office Laser", "ved_ize_zedazez@host"}, "ved_ize_zedazez@host"},
        {{"VUR_ARO_Rud_Eriveva_2", "VED_Ize_Zedazez"}, "VUR_ARO_Rud_Eriveva_2"}, // list order
        {{"Fax: VED Ize Zedazez"}, "Fax: VED Ize Zedazez"},                      // a description
        {{"VED_Ize", "Zedazez", "VEDIzeZedazez"}, "VED Ize Zedazez"},            // no match
        {{}, "VED Ize Zedazez"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.printers.join(" | ").toStdString());
        EXPECT_EQ(app::ChooseFaxPrinter(r.printers), r.chosen);
    }

    auto w = Make({"-ns"});
    w->printers = {"Office_Laser", "VED_Ize_Zedazez"};
    Create(*w);
    EXPECT_EQ(app::Globals().FaxTo, "VED_Ize_Zedazez");
    EXPECT_NE(ReadFile(IniPath()).find("FaxTo=VED_Ize_Zedazez"), std::string::npos);
}

// No CUPS at all: the start says so once, in plain words, with the command that adds the queue.
TEST_F(MainWindowTest, FaxPrinterThatWillNotInstallIsReportedAndLeavesFaxToEmpty) {
    ::setenv("CUPS_SERVER", (home_ / "no-cups.sock").c_str(), 1);
    auto w = Make();
    w->Services().fax_printer = std::make_unique<app::TFaxPrinterSetup>("", w->Ask());
    Create(*w);
    ASSERT_EQ(prompts_.informed.size(), 1u);
    EXPECT_TRUE(prompts_.informed[0].startsWith("CUPS, the printing system, is not running"))
        << prompts_.informed[0].toStdString();
    EXPECT_TRUE(prompts_.informed[0].contains("sudo orvanefax-fax-printer install"));
    EXPECT_EQ(prompts_.sounds.at(0), "alert.wav");
    EXPECT_TRUE(app::Globals().FaxTo.empty());
    ASSERT_EQ(prompts_.asked.size(), 1u);
    EXPECT_EQ(prompts_.asked[0], "Do you want to set options now ?");
}

// The fax printer's socket cannot be served (no usable runtime folder): the user is told so on
// screen, and the program runs on.
TEST_F(MainWindowTest, FaxPrinterThatCannotBeOfferedIsSaidOnScreen) {
    WriteFile(home_ / "not-a-folder", "");
    ::setenv("XDG_RUNTIME_DIR", (home_ / "not-a-folder").c_str(), 1);
    auto w = Make();
    Create(*w);
    EXPECT_FALSE(w->Queue().Driver1);
    ASSERT_EQ(prompts_.warned.size(), 1u);
    EXPECT_TRUE(
        prompts_.warned[0].startsWith("Orvane Fax 2000 cannot offer its fax printer to other programs"))
        << prompts_.warned[0].toStdString();
    EXPECT_TRUE(w->Initialised);
}

// A runtime folder for the fax printer's socket that another user made first (or that others may
// write to) is not used, and the user is told why.
TEST_F(MainWindowTest, ARuntimeFolderThatIsNotTheUsersOwnIsSaidAndNotUsed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    const fs::path folder = home_ / "run" / "orvanefax";
    const struct {
        uid_t owner;
        mode_t mode;
        std::string why;
    } rows[] = {
        {65534, 0777, folder.string() + " belongs to another user (nobody)"},
        {65534, 0700, folder.string() + " belongs to another user (nobody)"},
        {::getuid(), 0777, "others may change " + folder.string()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        fs::create_directories(folder);
        ASSERT_EQ(::chown(folder.c_str(), row.owner, row.owner), 0);
        ASSERT_EQ(::chmod(folder.c_str(), row.mode), 0);
        prompts_ = {};
        auto w = Make();
        Create(*w);
        EXPECT_FALSE(w->Queue().Driver1);
        ASSERT_EQ(prompts_.warned.size(), 1u);
        EXPECT_TRUE(prompts_.warned[0].startsWith(QString::fromStdString(
            "Orvane Fax 2000 cannot offer its fax printer to other programs (its folder "
            "for the fax printer cannot be used: " +
            row.why + ")")))
            << prompts_.warned[0].toStdString();
        EXPECT_TRUE(fs::is_empty(folder)) << "the folder was used";
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, row.mode) << "someone else's folder was changed";
        w.reset();
        fs::remove_all(folder);
    }
}

TEST_F(MainWindowTest, MissingImagingEndsTheProgramWithItsMessage) {
    auto w = Make();
    w->imaging_fails = true;
    try {
        w->FormCreate();
        FAIL() << "creation went on";
    } catch (const app::ProgramEnd& end) {
        EXPECT_NE(end.exit_code, 0);
    }
    ASSERT_EQ(prompts_.warned.size(), 1u);
    EXPECT_TRUE(prompts_.warned[0].startsWith("Orvane Fax could not set up its imaging (the document view, "
                                              "scanning and page editing)."));
    EXPECT_TRUE(
        prompts_.warned[0].endsWith("Orvane Fax 2000 will now terminate.  Please make sure the program "
                                    "is completely installed and try again."));
    EXPECT_EQ(prompts_.sounds, (std::vector<std::string>{"alert.wav"}));
    EXPECT_FALSE(w->Initialised);
}

class CloseTest : public MainWindowTest {
protected:
    void MakeFolders() {
        for (const char* folder : {"Temp", "Copies", "Scanning"}) {
            fs::create_directories(Root() / folder);
            WriteFile(Root() / folder / "doc.tif", "x");
        }
        fs::create_directories(Root() / "Temp" / "keep");
        WriteFile(home_.path() / "outside.txt", "precious");
        fs::create_symlink(home_.path() / "outside.txt", Root() / "Temp" / "link");
    }
    // A one-page document of 64 x 32 white pixels at `doc` (its folder made); 0 or an imaging code.
    static int WriteBlankPage(const fs::path& doc) {
        fs::create_directories(doc.parent_path());
        imaging::PageRaster page;
        page.Allocate(imaging::PixelKind::Bilevel, 64, 32);
        return imaging::WritePages(doc, {imaging::PageSource::FromRaster(page)});
    }
    // A running window (its folders made) that shows a blank page written at `doc`; null, with
    // the failure reported, when the page cannot be written or shown.
    std::unique_ptr<TestMainWindow> WindowShowingABlankPage(const fs::path& doc) {
        MakeFolders();
        auto w = Make({"-ns"});
        Create(*w);
        if (const int rc = WriteBlankPage(doc); rc != 0) {
            ADD_FAILURE() << "writing " << doc << ": " << rc;
            return nullptr;
        }
        if (!w->ImageTab().OpenDocument(QString::fromStdString(doc.string()))) {
            ADD_FAILURE() << doc << " is not shown";
            return nullptr;
        }
        return w;
    }
};

TEST_F(CloseTest, CloseEmptiesTheChosenFoldersWritesSettingsAndFreesInOrder) {
    WriteIni("ClearCopiesOnExit=1\nClearScanningOnExit=0\n");
    MakeFolders();
    auto w = Make({"-ns"});
    Create(*w);
    fs::remove(IniPath());
    app::Globals().vf_MachineID = "042";
    EXPECT_TRUE(w->close());
    // "Temp": files and the link are gone, the sub-folder and the link's target stay.
    EXPECT_FALSE(fs::exists(Root() / "Temp" / "doc.tif"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(Root() / "Temp" / "link")));
    EXPECT_TRUE(fs::exists(Root() / "Temp" / "keep"));
    EXPECT_EQ(ReadFile(home_.path() / "outside.txt"), "precious");
    // Each setting empties its own folder.
    EXPECT_FALSE(fs::exists(Root() / "Copies"));
    EXPECT_TRUE(fs::exists(Root() / "Scanning" / "doc.tif"));
    EXPECT_NE(ReadFile(IniPath()).find("vf_MachineID=042"), std::string::npos);
    EXPECT_EQ(w->diagnostics, 1);
    EXPECT_TRUE(w->Jobs().CancelAll());
    EXPECT_FALSE(w->Job().SendManager || w->ConnectionManager || w->Queue().QueuePanelManager ||
                 w->ImageTab().ThumbManager);
    EXPECT_FALSE(w->Queue().SendQueue || w->Job().Recipients);
    EXPECT_FALSE(w->ImgEdit1 || w->ImgScan1 || w->ImgAdmin1);

    app::Globals().ClearScanningOnExit = true;
    app::Globals().ClearCopiesOnExit = false;
    auto again = Make({"-ns"});
    Create(*again);
    app::Globals().ClearScanningOnExit = true;
    again->close();
    EXPECT_FALSE(fs::exists(Root() / "Scanning"));
}

TEST_F(CloseTest, CancelInTheSaveQuestionKeepsEverything) {
    MakeFolders();
    auto w = Make({"-ns"});
    Create(*w);
    fs::path doc = Root() / "SentFaxes" / "shown.tif";
    ASSERT_EQ(WriteBlankPage(doc), 0);
    ASSERT_EQ(w->ImgEdit1->Display(QString::fromStdString(doc.string())), 0);
    w->ImageTab().Modified = true;
    fs::remove(IniPath());
    prompts_.answers = {Prompts::Answer::Cancel};
    EXPECT_FALSE(w->close());
    EXPECT_EQ(prompts_.asked.back(), "Do you want to save the current document ?");
    EXPECT_TRUE(fs::exists(Root() / "Temp" / "doc.tif"));
    EXPECT_FALSE(fs::exists(IniPath()));
    EXPECT_TRUE(w->Job().SendManager && w->ConnectionManager && w->ImgEdit1);
    EXPECT_FALSE(w->Jobs().CancelAll());
    EXPECT_EQ(w->diagnostics, 0);

    // Yes saves the turned page over its file, then the window closes.
    w->ImgEdit1->RotatePageRight();
    prompts_.answers = {Prompts::Answer::Yes};
    EXPECT_TRUE(w->close());
    std::vector<imaging::PageInfo> infos;
    ASSERT_EQ(imaging::ReadPageInfos(doc, infos), 0);
    EXPECT_EQ(infos.at(0).width, 32u);
    EXPECT_FALSE(w->ImageTab().Modified);
}

// A page turned with the toolbar is unsaved work too: closing asks about it, and No closes without
// writing it.
TEST_F(CloseTest, ATurnedPageIsAskedAboutBeforeTheClose) {
    const fs::path doc = Root() / "SentFaxes" / "shown.tif";
    auto w = WindowShowingABlankPage(doc);
    ASSERT_TRUE(w);
    w->ImageTab().btnRotateRightClick();
    prompts_.answers = {Prompts::Answer::Cancel};
    EXPECT_FALSE(w->close());
    ASSERT_FALSE(prompts_.asked.empty());
    EXPECT_EQ(prompts_.asked.back(), "Do you want to save the current document ?");
    prompts_.answers = {Prompts::Answer::No};
    EXPECT_TRUE(w->close());
    std::vector<imaging::PageInfo> infos;
    ASSERT_EQ(imaging::ReadPageInfos(doc, infos), 0);
    EXPECT_EQ(infos.at(0).width, 64u);
}

// Yes to the save question, when the document cannot be written (a read-only fax): the user is
// told, and the window stays open with the notes instead of closing without them.
TEST_F(CloseTest, ASaveThatFailsKeepsTheWindowOpenWithTheNotes) {
    const fs::path doc = Root() / "ReceivedFaxes" / "shown.tif";
    auto w = WindowShowingABlankPage(doc);
    ASSERT_TRUE(w);
    imaging::Mark box = imaging::NewMark(imaging::MarkType::FilledRectangle);
    box.bounds = QRect(8, 8, 16, 8);
    w->ImgEdit1->AddMark(box);
    ASSERT_TRUE(w->ImageTab().Modified);
    const std::string bytes = ReadFile(doc);
    ASSERT_EQ(::chmod(doc.c_str(), 0444), 0);

    prompts_.answers = {Prompts::Answer::Yes};
    EXPECT_FALSE(w->close());
    EXPECT_EQ(prompts_.asked.back(), "Do you want to save the current document ?");
    ASSERT_EQ(prompts_.warned.size(), 1u);
    EXPECT_EQ(prompts_.warned.back(), "Operation failed with message The file is read-only");
    EXPECT_EQ(prompts_.sounds.back(), "alert.wav");
    EXPECT_EQ(ReadFile(doc), bytes);
    // Nothing of the close has happened: the document is still shown, modified, with its note.
    ASSERT_TRUE(w->ImgEdit1 && w->ImgEdit1->ImageDisplayed());
    EXPECT_TRUE(w->ImageTab().Modified);
    EXPECT_TRUE(w->ImgEdit1->HasUnsavedPages() || !w->ImgEdit1->Marks().empty());
    EXPECT_TRUE(w->Job().SendManager && w->ConnectionManager);
    EXPECT_FALSE(w->Jobs().CancelAll());

    // Once the file can be written, Yes saves the note into the page and the window closes.
    ASSERT_EQ(::chmod(doc.c_str(), 0600), 0);
    prompts_.answers = {Prompts::Answer::Yes};
    EXPECT_TRUE(w->close());
    imaging::PageRaster page;
    ASSERT_EQ(imaging::ReadPage(doc, 1, page), 0);
    EXPECT_TRUE(page.IsBlack(12, 10));
    EXPECT_FALSE(page.IsBlack(40, 20));
}

TEST_F(CloseTest, QuitDuringANestedWaitClosesOnlyAfterTheJob) {
    auto w = Make({"-ns"});
    Create(*w);
    bool managers_alive_in_job = false, cancel_seen = false;
    {
        TestMainWindow::RunningJob job(*w);
        QEventLoop nested;
        QTimer::singleShot(0, [&] {
            // The tray's Quit while the job waits.
            w->IconMenu->actions().last()->trigger();
            QApplication::processEvents();
            managers_alive_in_job = w->Job().SendManager && w->ConnectionManager && w->ImgEdit1;
            cancel_seen = w->Jobs().CancelAll();
            nested.quit();
        });
        nested.exec();
        EXPECT_TRUE(w->CloseDeferred());
        EXPECT_TRUE(w->Job().SendManager);
    }
    EXPECT_TRUE(managers_alive_in_job);
    EXPECT_TRUE(cancel_seen);
    QApplication::processEvents();
    EXPECT_FALSE(w->Job().SendManager);
    EXPECT_EQ(w->diagnostics, 1);
}

// Every Help item opens its page in the program's own help window (no desktop launcher needed),
// and the pages' links all lead to pages that ship.
TEST_F(MainWindowTest, HelpItemsOpenTheirPagesInTheHelpWindow) {
    auto w = Make({"-ns"});
    Create(*w);
    struct Row {
        QAction* item;
        const char* page;
        const char* heading;
    } rows[] = {{w->GeneralHelp1, "index.html", "Orvane Fax 2000"},
                {w->Scanning1, "scanning.html", "Scanning Problems"},
                {w->PrintingProblems1, "printing.html", "Printing Problems"},
                {w->FaxingProblems1, "faxing.html", "Faxing Problems"}};
    for (const Row& r : rows) {
        r.item->trigger();
        auto* help = w->findChild<app::THelpWindow*>();
        ASSERT_TRUE(help) << r.page;
        EXPECT_TRUE(help->isVisible()) << r.page;
        EXPECT_EQ(help->Browser()->source().fileName(), r.page);
        EXPECT_TRUE(help->Browser()->toPlainText().startsWith(r.heading)) << r.page;
        EXPECT_EQ(w->findChildren<app::THelpWindow*>().size(), 1) << "one help window, reused";
        QDir().mkpath(OV_SCREENSHOT_DIR);
        help->grab().save(QString(OV_SCREENSHOT_DIR) + "/help-" + r.page + ".png");
    }

    const QDir folder(QString(OV_RESOURCE_DIR) + "/help");
    const QRegularExpression link(R"(href="([^"#:]+)(#[^"]*)?")");
    int links = 0;
    for (const QString& name : folder.entryList({"*.html"})) {
        QFile f(folder.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(f.readAll());
        for (auto m = link.globalMatch(html); m.hasNext(); ++links) {
            const QString target = m.next().captured(1);
            EXPECT_TRUE(folder.exists(target)) << name.toStdString() << " links to " << target.toStdString();
        }
    }
    EXPECT_GT(links, 0);
}

// A key acts when it comes up in the window it went down in: one pressed in a dialog above the main
// window or the About box (as Escape closes that dialog) does nothing when it comes up there.
TEST_F(MainWindowTest, AKeyActsOnlyInTheWindowItWentDownIn) {
    auto w = Make({"-ns"});
    Create(*w);
    w->show();
    ASSERT_EQ(w->PageControl1->currentIndex(), 0);
    QDialog above(w.get());
    above.show();
    QTest::keyPress(&above, Qt::Key_F6);
    QTest::keyPress(&above, Qt::Key_T, Qt::ControlModifier);
    above.hide();
    QTest::keyRelease(w.get(), Qt::Key_F6);
    QTest::keyRelease(w.get(), Qt::Key_T, Qt::ControlModifier);
    EXPECT_EQ(w->PageControl1->currentIndex(), 0);
    EXPECT_EQ(w->options_calls, 0);
    // Pressed here, it acts as it comes up.
    QTest::keyClick(w.get(), Qt::Key_F6);
    EXPECT_EQ(w->PageControl1->currentIndex(), 1);

    app::TFmAbout about(w.get());
    about.show();
    QDialog other(w.get());
    other.show();
    QTest::keyPress(&other, Qt::Key_Escape);
    EXPECT_FALSE(other.isVisible());
    QTest::keyRelease(&about, Qt::Key_Escape);
    EXPECT_TRUE(about.isVisible());
    QTest::keyClick(&about, Qt::Key_Escape);
    EXPECT_FALSE(about.isVisible());
}

// Status panels are never narrower than their texts.
TEST_F(MainWindowTest, StatusPanelsShowTheirTextsWhole) {
    auto w = Make({"-ns"});
    Create(*w);
    w->show();
    const QString texts[] = {"Monitoring Virtual Faxes...", "11122600001.tif", "123,456,789 bytes",
                             "Jobs in Queue: 1234",         "Timer Off",       "Not Busy"};
    for (int i = 0; i < 6; ++i)
        w->SetStatusText(i, texts[i]);
    QApplication::processEvents();
    // The dark pixels a label draws inside its frame.
    const auto ink = [](QLabel& label) {
        const QImage image = label.grab().toImage().convertToFormat(QImage::Format_Grayscale8);
        const QRect inside = label.contentsRect();
        int dark = 0;
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            for (int x = inside.left(); x <= inside.right(); ++x)
                dark += qGray(image.pixel(x, y)) < 128;
        return dark;
    };
    for (int i = 0; i < 6; ++i) {
        desktop::ElidedLabel* panel = w->StatusPanels[i];
        EXPECT_EQ(panel->QLabel::text(), texts[i]);
        // Every letter drawn: as much ink as the same text in a panel with room to spare.
        desktop::ElidedLabel roomy;
        roomy.setFrameStyle(panel->frameStyle());
        roomy.setFont(panel->font());
        roomy.setAlignment(panel->alignment());
        roomy.setText(texts[i]);
        // (wider by an even number of pixels: a centred text keeps its place within a pixel)
        roomy.resize(panel->width() + 400, panel->height());
        EXPECT_EQ(ink(*panel), ink(roomy)) << texts[i].toStdString();
    }
    QDir().mkpath(OV_SCREENSHOT_DIR);
    w->statusBar()->grab().save(QString(OV_SCREENSHOT_DIR) + "/status-panels.png");
}

// Texts from outside (a mail's subject, a server's words, a file name) are cut to the window: the
// window keeps its width and can still be made narrow, and the whole text stays behind the label.
TEST_F(MainWindowTest, LongTextsFromOutsideAreCutToTheWindow) {
    const QString huge = QString(1 << 20, QLatin1Char('S'));
    auto w = Make({"-ns"});
    Create(*w);
    w->resize(900, 600);
    w->show();
    QApplication::processEvents();
    const int width = w->width();
    const ThreadCpuTimer took;
    w->SetStatusText(0, huge);
    w->ImageTab().StatusBar2Panels[1]->setText(huge);
    QApplication::processEvents();
    w->grab();
    EXPECT_EQ(w->width(), width);
    EXPECT_LT(w->minimumSizeHint().width(), width);
    for (desktop::ElidedLabel* label : {w->StatusPanels[0], w->ImageTab().StatusBar2Panels[1]}) {
        EXPECT_EQ(label->text().size(), huge.size());
        EXPECT_TRUE(label->QLabel::text().endsWith(QChar(0x2026)));
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->QLabel::text()),
                  label->contentsRect().width());
    }

    // The mailbox with a subject of a megabyte: the list cell and the subject line are cut.
    app::TFmEmail mailbox(prompts_, (home_.path() / "Attachments").string());
    mailbox.AddMessage(0, "sender@example.com", huge, 1 << 20);
    mailbox.AddMessage(1, "other@example.com", "A short one", 100);
    QString reply_subject;
    mailbox.Reply = [&](const QString&, const QString& subject) { reply_subject = subject; };
    mailbox.show();
    mailbox.ListView1->setCurrentItem(mailbox.ListView1->topLevelItem(0));
    QApplication::processEvents();
    mailbox.grab();
    EXPECT_LE(mailbox.width(), 600);
    EXPECT_LT(mailbox.minimumSizeHint().width(), 600);
    EXPECT_LE(mailbox.ListView1->topLevelItem(0)->text(1).size(), desktop::kShownChars + 1);
    EXPECT_EQ(mailbox.Panel1->text(), "Subject: " + huge);
    EXPECT_TRUE(mailbox.Panel1->QLabel::text().endsWith(QChar(0x2026)));
    mailbox.ReplytoSender1Click();
    EXPECT_EQ(reply_subject, huge);
    mailbox.ListView1->setCurrentItem(mailbox.ListView1->topLevelItem(1));
    EXPECT_EQ(mailbox.Panel1->QLabel::text(), "Subject: A short one");
    EXPECT_LT(took.ElapsedMs(), 5000);
}

TEST_F(MainWindowTest, ClearDataFolderTouchesOnlyWorkingFoldersOfTheProgramFolder) {
    app::LoadSettings();
    WriteFile(home_.path() / "victim.txt", "keep");
    fs::create_directories(Root() / "Temp");
    WriteFile(Root() / "keep.ini", "keep");
    for (const char* name : {"", ".", "..", "../", "/tmp", "a/b", "..\\x", "Temp/.."}) {
        app::ClearDataFolder(name);
        EXPECT_TRUE(fs::exists(home_.path() / "victim.txt")) << name;
        EXPECT_TRUE(fs::exists(Root() / "keep.ini")) << name;
    }
    app::ClearDataFolder("NoSuchFolder"); // nothing happens
    app::ClearDataFolder("Temp");
    EXPECT_FALSE(fs::exists(Root() / "Temp"));
}

} // namespace
} // namespace ov::test
