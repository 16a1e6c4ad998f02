// Every menu item, toolbar button and tray entry of the main window, walked as a user would: each
// is listed in the table below with what it does, is enabled only when it can act, and when used
// shows its window or dialog, says something to the user, or changes the state it names. A command
// that does nothing fails here, and so does a new command that nobody has put in the table. Every
// window the walk opens, the main window too, lies inside the screen's available area with its
// frame; the walk runs again on a private X server with a window manager (MenuWalkUnderX).
//
// The window keeps every part it installs itself; only what would reach this computer is replaced:
// the fax printer's installation, the devices the settings dialog lists, NetworkManager, and CUPS
// (a private cupsd with a paper printer and the fax printer's queue, both on a port where nothing
// listens) and SANE (its test scanner only).
#include "app/history/history_log.h"
#include "app/settings/settings_part.h"
#include "app/main_window/tray_icon.h"
#include "platform/imaging/annotations.h"
#include "tests/app/main_window_fixture.h"
#include "tests/peers/cups/private_cups.h"
#include "tests/peers/sane/sane_test_backend.h"
#include "tests/platform/imaging_fixtures.h"

#include <QAction>
#include <QDBusConnection>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTextBrowser>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>
#include <QWindow>
#include <gtest/gtest.h>
#include <map>
#include <set>

namespace ov::test {
namespace {
namespace fs = std::filesystem;
using app::Prompts;

// The window as the walk uses it: its own parts, and stand-ins only where the system is reached.
class WalkWindow : public app::TfmOV2Main {
public:
    explicit WalkWindow(Prompts* prompts) : TfmOV2Main({}, prompts) {
        Services().fax_printer = std::make_unique<FaxPrinterThere>();
        if (auto* part = dynamic_cast<app::TSettingsDialogPart*>(Services().settings_dialog.get())) {
            part->Sources.printers = [] { return std::vector<print::CupsPrinter>{}; };
            part->Sources.ports = [] { return std::vector<std::string>{"/dev/ttyS0"}; };
            part->Sources.line_devices = nullptr;
            part->Sources.modems = [] { return std::vector<comm::ModemDevice>{}; };
        }
    }
    struct FaxPrinterThere : app::FaxPrinterService {
        bool InstallFaxPrinter() override { return true; }
        void ReleaseHeldFaxJobs() override {}
    };

protected:
    std::unique_ptr<app::TConnectionManager> NewConnectionManager() override {
        return std::make_unique<app::TConnectionManager>(
            Ask(), Jobs(), QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "ov-no-bus"));
    }
};

// A command as the user reaches it: "Menu/Submenu/Item", "Toolbar/Button", "Tray/Item",
// "History list/Item".
struct Command {
    QString path;
    std::function<bool()> enabled;
    std::function<void()> run;
};

QString Caption(QString text) {
    text.replace("&&", QChar(0x1));
    text.remove('&');
    text.replace(QChar(0x1), '&');
    return text;
}

void ListMenu(QMenu* menu, const QString& prefix, std::vector<Command>& out, std::set<QMenu*>& seen) {
    if (!menu || !seen.insert(menu).second) return;
    emit menu->aboutToShow(); // items enable themselves as the menu opens
    for (QAction* a : menu->actions()) {
        if (a->isSeparator()) continue;
        const QString path = prefix + "/" + Caption(a->text());
        if (a->menu()) {
            ListMenu(a->menu(), path, out, seen);
            continue;
        }
        out.push_back({path, [a] { return a->isEnabled(); }, [a] { a->trigger(); }});
    }
}

// True when `menu` belongs to the main window itself, not to one of its dialogs.
bool OwnMenu(QMenu* menu, QWidget* window) {
    for (QWidget* p = menu->parentWidget(); p; p = p->parentWidget()) {
        if (p == window) return true;
        if (p->isWindow() && !qobject_cast<QMenu*>(p)) return false;
    }
    return false;
}

std::vector<Command> Commands(app::TfmOV2Main& w) {
    std::vector<Command> out;
    std::set<QMenu*> seen;
    for (QAction* top : w.menuBar()->actions())
        if (top->menu()) ListMenu(top->menu(), Caption(top->menu()->title()), out, seen);
    for (QToolBar* bar : w.findChildren<QToolBar*>()) {
        if (bar->window() != &w) continue; // a dialog's own toolbar
        for (QAction* a : bar->actions()) {
            if (a->isSeparator()) continue;
            auto* holder = qobject_cast<QWidgetAction*>(a);
            if (auto* button = holder ? qobject_cast<QToolButton*>(bar->widgetForAction(a)) : nullptr) {
                const QString path = "Toolbar/" + Caption(button->text());
                out.push_back(
                    {path, [button] { return button->isEnabled(); }, [button] { button->click(); }});
                ListMenu(button->menu(), path, out, seen);
            } else if (!holder) {
                out.push_back(
                    {"Toolbar/" + Caption(a->text()), [a] { return a->isEnabled(); }, [a] { a->trigger(); }});
            }
        }
    }
    ListMenu(w.IconMenu, "Tray", out, seen);
    ListMenu(w.ImageTab().AnnMenu, "Annotation menu", out, seen);
    // The history lists' menu, as a right click on the sent list opens it.
    w.SentFaxMenuPopup(w.SentView);
    ListMenu(w.SentFaxMenu, "History list", out, seen);
    // Any other menu of the window (a context menu of a tab, say).
    for (QMenu* menu : w.findChildren<QMenu*>())
        if (!seen.count(menu) && OwnMenu(menu, &w))
            ListMenu(menu, "Popup " + (menu->title().isEmpty() ? menu->objectName() : Caption(menu->title())),
                     out, seen);
    return out;
}

bool UnderX() {
    return QGuiApplication::platformName() == "xcb";
}

QRect AvailableArea(const QWidget& w) {
    QScreen* screen = w.screen() ? w.screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

// The window's frame as the window system has it now (a widget may keep an older one until it moves).
QRect Frame(const QWidget& w) {
    return w.windowHandle() ? w.windowHandle()->frameGeometry() : w.frameGeometry();
}

// Where a window's frame lies, with the screen's available area, for the messages.
QString Where(const QWidget& w) {
    const QRect f = Frame(w), a = AvailableArea(w);
    return QString("%1 frame %2,%3 %4x%5 on %6x%7")
        .arg(w.metaObject()->className())
        .arg(f.x())
        .arg(f.y())
        .arg(f.width())
        .arg(f.height())
        .arg(a.width())
        .arg(a.height());
}

// The window has its frame (under X once the window manager has put it around the window), and the
// frame lies inside the screen's available area.
bool FramedInside(const QWidget& w) {
    return Frame(w) != w.geometry() && AvailableArea(w).contains(Frame(w));
}

// Under X the screen with the window on it, as the user sees it, once the window is painted.
void ScreenShot(QWidget& w) {
    if (!UnderX() || !w.screen()) return;
    if (!QTest::qWaitForWindowExposed(&w, 5000)) return;
    w.repaint();
    QApplication::processEvents();
    const QString dir = QString(OV_SCREENSHOT_DIR) + "/menu-walk-x";
    QDir().mkpath(dir);
    w.screen()->grabWindow(0).save(dir + "/" + QString(w.metaObject()->className()).replace("::", "-") +
                                   ".png");
}

// What a command was seen to do.
struct Seen {
    QStringList dialogs;  // modal dialogs that opened (class names), closed again by the walk
    QStringList windows;  // windows that showed without holding the program (class names)
    QStringList outside;  // windows whose frame did not come to lie inside the screen's area
    QStringList messages; // what the user was told or asked
    bool closed = false;  // the main window closed
    QWidget* window(const char* cls) const {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible() && cls == QString(top->metaObject()->className())) return top;
        return nullptr;
    }
};

// Runs a command and watches what it does; modal dialogs are cancelled as they show.
// A command whose work goes on after it returns (a queued job) is watched until `until` holds, at
// most ten seconds.
Seen Watch(app::TfmOV2Main& w, ScriptedPrompts& prompts, const std::function<void()>& run,
           const std::function<bool(const Seen&)>& until = nullptr) {
    Seen seen;
    std::set<QWidget*> before;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible()) before.insert(top);
    const size_t asked = prompts.asked.size(), informed = prompts.informed.size(),
                 warned = prompts.warned.size(), errors = prompts.errors.size();
    QTimer closer;
    closer.setInterval(10);
    QElapsedTimer progress_shown;
    QPointer<QWidget> progress;
    bool progress_placed = false;
    QElapsedTimer judging;
    QPointer<QWidget> judged; // the dialog whose place on the screen is being looked at
    bool shooting = false;    // a screenshot waits for the window to be painted; the timer goes on
    QObject::connect(&closer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || shooting) return;
        const QString cls = modal->metaObject()->className();
        // A progress window closes itself when its work is done; one that stays is a fault, said
        // by name instead of the walk waiting for ever.
        if (cls == "ov::app::Tfmzip" || cls == "ov::print::TFmPrintStatus" || cls == "ov::app::TFmProgress") {
            if (!seen.dialogs.contains(cls)) seen.dialogs << cls;
            if (progress != modal) {
                progress = modal;
                progress_shown.start();
                progress_placed = false;
            }
            // Its place once the window manager has framed it, judged within half a minute.
            if (!progress_placed && (FramedInside(*modal) || progress_shown.elapsed() > 30000)) {
                progress_placed = true;
                if (!FramedInside(*modal)) seen.outside << Where(*modal);
            }
            if (progress_shown.elapsed() < 60000) return;
            ADD_FAILURE() << cls.toStdString() << " stayed open for a minute";
            progress_shown.start();
        }
        // A dialog stays until it lies inside the screen (under X: framed by the window manager
        // and placed), at most half a minute.
        if (judged != modal) {
            judged = modal;
            judging.start();
        }
        if (!FramedInside(*modal) && judging.elapsed() < 30000) return;
        if (FramedInside(*modal)) {
            QPointer<QWidget> shown = modal;
            shooting = true;
            ScreenShot(*modal);
            shooting = false;
            if (!shown) return;
        } else {
            seen.outside << Where(*modal);
        }
        seen.dialogs << cls;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    });
    QObject::connect(&w, &app::TfmOV2Main::Closed, &closer, [&] { seen.closed = true; });
    closer.start();
    run();
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    if (until) static_cast<void>(QTest::qWaitFor([&] { return until(seen); }, 60000));
    closer.stop();
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && !before.count(top) && !qobject_cast<QMenu*>(top) && top != &w) {
            seen.windows << top->metaObject()->className();
            QPointer<QWidget> window = top;
            if (QTest::qWaitFor([&] { return !window || FramedInside(*window); }, 30000)) {
                if (window) ScreenShot(*window);
            } else {
                seen.outside << Where(*window);
            }
        }
    auto add = [&](const std::vector<QString>& from, size_t start) {
        for (size_t i = start; i < from.size(); ++i)
            seen.messages << from[i];
    };
    add(prompts.asked, asked);
    add(prompts.informed, informed);
    add(prompts.warned, warned);
    add(prompts.errors, errors);
    return seen;
}

// What a command must be seen to do.
struct Check {
    std::function<void(WalkWindow&, const Seen&)> test;
    std::function<bool(const Seen&)> until; // the work goes on after the command returns
};
Check Expect(std::function<void(WalkWindow&, const Seen&)> test) {
    Check c;
    c.test = std::move(test);
    return c;
}

Check OpensDialog(const char* cls) {
    return Expect([cls](WalkWindow&, const Seen& seen) {
        EXPECT_TRUE(seen.dialogs.contains(cls))
            << "wanted the dialog " << cls << "; opened: " << seen.dialogs.join(", ").toStdString();
    });
}
// A dialog that opens once a queued job is taken up.
Check OpensDialogLater(const char* cls) {
    Check c = OpensDialog(cls);
    c.until = [cls](const Seen& seen) { return seen.dialogs.contains(cls); };
    return c;
}
Check Tells(const char* text) {
    return Expect([text](WalkWindow&, const Seen& seen) {
        EXPECT_TRUE(seen.messages.join('\n').contains(text))
            << "wanted a message with \"" << text << "\"; said: " << seen.messages.join(" | ").toStdString();
    });
}
// The help window shows this page.
Check ShowsHelp(const char* page) {
    return Expect([page](WalkWindow&, const Seen& seen) {
        auto* help = seen.window("ov::app::THelpWindow");
        ASSERT_TRUE(help) << "no help window; windows: " << seen.windows.join(", ").toStdString();
        auto* browser = help->findChild<QTextBrowser*>();
        ASSERT_TRUE(browser);
        EXPECT_EQ(browser->source().fileName(), page);
        EXPECT_FALSE(browser->toPlainText().contains("could not be found"));
    });
}
Check ClosesTheProgram() {
    return Expect([](WalkWindow&, const Seen& seen) { EXPECT_TRUE(seen.closed); });
}

// What a command waits for before it is enabled, and how the walk brings it about: the settings
// the program starts with, then `prepare` on the started window.
struct Need {
    const char* condition = nullptr;
    std::function<void(WalkWindow&)> prepare;
    std::string settings;
};
Need Always() {
    return {};
}
Need When(const char* condition, std::function<void(WalkWindow&)> prepare, std::string settings = "") {
    Need n;
    n.condition = condition;
    n.prepare = std::move(prepare);
    n.settings = std::move(settings);
    return n;
}

// A command that is always enabled, used after `prepare`.
Need After(std::function<void(WalkWindow&)> prepare, std::string settings = "") {
    Need n;
    n.prepare = std::move(prepare);
    n.settings = std::move(settings);
    return n;
}

// A two-page document shown in the Image tab, opened with "Open Document" as the user opens one.
void DocumentShown(WalkWindow& w) {
    const QString doc = QString::fromStdString((fs::path(app::Globals().DataDir) / "letter.tif").string());
    if (!fs::exists(doc.toStdString())) MakeMultiPageTiff(doc.toStdString(), {400, 600});
    w.ImageTab().GetOpenFileName = [doc] { return doc; };
    w.ImageTab().OpenFax1Click();
    ASSERT_TRUE(w.ImgEdit1->ImageDisplayed());
}

// A text mark on the shown document, selected, and the annotation menu opened on it by a right
// click; editing its text answers "Edited".
void TextMarkSelected(WalkWindow& w) {
    DocumentShown(w);
    imaging::Mark mark = imaging::NewMark(imaging::MarkType::Text);
    mark.bounds = QRect(10, 10, 120, 40);
    mark.text = "Note";
    w.ImgEdit1->AddMark(mark);
    w.ImgEdit1->SelectMark(0);
    w.ImageTab().ImgEdit1MarkSelect(Qt::LeftButton, {}, 10, 10, 120, 40, int(imaging::MarkType::Text), "");
    w.ImageTab().ImgEdit1MouseUp(Qt::RightButton, {}, QPoint(20, 20));
    w.ImageTab().AnnMenu->hide();
    w.ImgEdit1->AskText = [](QString& text) {
        text = "Edited";
        return true;
    };
}

fs::path SentFaxFile() {
    return app::ProgramFolder() / "SentFaxes" / "SF0001.tif";
}

// A fax in the sent list, selected, as the user leaves it before opening the list's menu.
void SelectedSentFax(WalkWindow& w) {
    const fs::path tif = SentFaxFile();
    fs::create_directories(tif.parent_path());
    WriteFile(tif, std::string("II*\0", 4));
    w.History().Append(app::HistoryKind::Sent, app::SentFaxRecord(tif.string(), "Jo", "555 0100", "Ok", ""));
    w.History().List(app::HistoryKind::Sent).SelectOnly(0);
    w.SentFaxMenuPopup(w.SentView);
}

// A fax in the history of `kind`, as the command that logs it writes it.
std::function<void(WalkWindow&)> FaxIn(app::HistoryKind kind) {
    return [kind](WalkWindow& w) {
        const std::string file = app::Globals().DataDir + "/walk.tif";
        switch (kind) {
        case app::HistoryKind::Sent:
            w.History().Append(kind, app::SentFaxRecord(file, "Jo", "555 0100", "Ok", ""));
            break;
        case app::HistoryKind::Received:
            w.History().Append(kind, app::ReceivedFaxRecord(file, "Our station", "Far station", "Ok"));
            break;
        case app::HistoryKind::VirtualSent:
            w.History().Append(kind, app::VirtualFaxSentRecord(file, "Jo", "Ok"));
            break;
        case app::HistoryKind::VirtualReceived:
            w.History().Append(kind,
                               app::VirtualFaxReceivedRecord(file, "Jo", "Ok", "12/17/2026", "10:00:00 AM"));
            break;
        }
    };
}

// The selected fax of the sent list moved into its archive with the list's own command, and
// selected again.
void ArchivedSentFax(WalkWindow& w) {
    SelectedSentFax(w);
    w.MoveSent1Click();
    ASSERT_TRUE(w.History().List(app::HistoryKind::Sent).Archived(0));
    w.History().List(app::HistoryKind::Sent).SelectOnly(0);
    w.SentFaxMenuPopup(w.SentView);
}

struct Row {
    const char* path;
    const char* does; // what the command does
    Need need;
    Check check;
};

// `root`: a folder of the test's own.
std::vector<Row> Table(const fs::path& root) {
    const Check no_modem = Expect([](WalkWindow& w, const Seen& seen) {
        Tells("No modem is set").test(w, seen);
        EXPECT_FALSE(w.MonitoringCalls);
        EXPECT_EQ(w.FaxMonitor1->text(), "Monitor Incoming Calls");
    });
    const std::string lan = (root / "shared").string();
    const std::string vf_settings = "vf_UseLan=1\nvf_LanPath=" + lan + "\n";
    const Need vf_transport = When("a virtual-fax transport is set", nullptr, vf_settings);
    const Check vf_monitoring = Expect([](WalkWindow& w, const Seen&) {
        EXPECT_TRUE(w.VFMonitoring());
        EXPECT_EQ(w.MonitorVirtualFaxes1->text(), "Stop Monitoring Virtual Faxes");
    });
    // Client 002 has left a virtual fax for this machine (001) in the shared folder.
    const auto fax_waiting = [lan](WalkWindow&) {
        app::SaveClientList({{"002", "Branch", ""}});
        fs::create_directories(lan);
        const fs::path tif = fs::path(lan) / "Fax1.tif";
        MakeTiff(tif, 300, 200, "-packbits");
        Sh("cd '" + lan +
           "' && python3 -c \"import zipfile; zipfile.ZipFile('001VF002Fax1.zip', 'w').write('Fax1.tif')\"");
        fs::remove(tif);
    };
    const Need document_shown = When("a document is shown", DocumentShown);
    const Need pages_shown = When("a document of more than one page is shown", DocumentShown);
    const Need row_selected = When("a row is selected", SelectedSentFax);
    const Check listing = OpensDialog("ov::app::TFmPrintView");
    // One page from the flatbed at once: no question before or after the scan.
    const std::string one_page =
        "UseSelelectedSize=1\nShowScannerSetupBeforeScan=0\nPauseAfterScan=0\nFlatBed=1\nScanUntilDone=0\n";
    const Check scanned = Expect([](WalkWindow& w, const Seen&) {
        ASSERT_TRUE(w.ImgEdit1->ImageDisplayed());
        EXPECT_EQ(fs::path(w.ImgEdit1->Image().toStdString()).parent_path(),
                  app::ProgramFolder() / "Scanning");
    });
    const Check printer_setup = OpensDialog("QInputDialog");
    const Check print_options = OpensDialogLater("ov::print::TFmGetNumCopies");
    const Check mailbox = Tells("email options have not been set");
    const Check settings = OpensDialog("ov::app::TfmOptions");
    const Check scan_and_send = OpensDialogLater("ov::app::TFmSelect");
    return {
        {"File/Settings...", "opens the settings dialog", Always(), settings},
        {"File/Company Information...", "opens the company information dialog", Always(),
         OpensDialog("ov::app::TFmCompany")},
        {"File/Address Book...", "opens the address book", Always(), OpensDialog("ov::app::TFmBook")},
        {"File/Virtual Fax Clients...", "opens the virtual-fax client list", Always(),
         OpensDialog("ov::app::TFmClients")},
        {"File/Quit", "closes the program through the close question", Always(), ClosesTheProgram()},
        {"Fax/Monitor Incoming Calls",
         "switches call monitoring on or off; without a modem says that none is set", Always(), no_modem},
        {"Fax/Monitor Virtual Faxes", "switches the virtual-fax listener on or off", vf_transport,
         vf_monitoring},
        {"Fax/Retrieve Virtual Faxes",
         "fetches the virtual faxes waiting for this machine and shows their list",
         After(fax_waiting, vf_settings), Expect([](WalkWindow& w, const Seen&) {
             EXPECT_TRUE(fs::exists(fs::path(app::Globals().VirtualFaxReceivedDir) / "Fax1.tif"));
             EXPECT_EQ(w.PageControl1->currentIndex(), 4);
             EXPECT_EQ(w.History().List(app::HistoryKind::VirtualReceived).RowCount(), 1);
         })},
        {"Fax/Retrieve Virtual Faxes", "with no transport set says so and where to set one", Always(),
         Expect([](WalkWindow& w, const Seen& seen) {
             Tells("No virtual-fax transport is set").test(w, seen);
             Tells("Virtual Fax page of Settings").test(w, seen);
             EXPECT_NE(w.PageControl1->currentIndex(), 4) << "no empty list shown in place of an answer";
         })},
        {"Fax/Scan & Send Fax",
         "with no document shown scans one, then faxes it: the job asks for its recipients",
         After(nullptr, one_page), scan_and_send},
        {"Fax/Fax Cover Page Only", "asks for the recipients of a cover page", Always(),
         OpensDialog("ov::app::TFmSelect")},
        {"Fax/Cover Page Designer...", "opens the cover page editor", Always(),
         OpensDialog("ov::cover::TFmCover")},
        {"Email/Check Email", "reads the mailbox; without e-mail settings says they are not set", Always(),
         mailbox},
        {"Email/Send Email", "opens the e-mail form", Always(), OpensDialog("ov::app::TFmRegMail")},
        {"Help/General Help", "shows the help's contents", Always(), ShowsHelp("index.html")},
        {"Help/Scanning Problems", "shows the help on scanning", Always(), ShowsHelp("scanning.html")},
        {"Help/Printing Problems", "shows the help on printing", Always(), ShowsHelp("printing.html")},
        {"Help/Faxing Problems", "shows the help on faxing", Always(), ShowsHelp("faxing.html")},
        {"Help/About...", "shows the About box", Always(), OpensDialog("ov::app::TFmAbout")},
        {"Toolbar/Clear", "clears the shown document", document_shown, Expect([](WalkWindow& w, const Seen&) {
             EXPECT_FALSE(w.ImgEdit1->ImageDisplayed());
             EXPECT_FALSE(w.btnReset->isEnabled());
         })},
        {"Toolbar/Fax", "as Fax/Scan & Send Fax; a document shown is faxed as it is", After(DocumentShown),
         scan_and_send},
        {"Toolbar/Scan", "as Scan/Scan Documents", Always(), OpensDialog("ov::app::TfmGetSize")},
        {"Toolbar/Copy", "scans without asking the page size (the scanner's set-up first), then prints",
         Always(), OpensDialog("ov::app::TFmScannerSetup")},
        {"Toolbar/Print", "without a document shown as Toolbar/Print/Printer Setup...", Always(),
         OpensDialog("QInputDialog")},
        {"Toolbar/Print/Print", "asks the print options for the shown document", document_shown,
         OpensDialog("ov::print::TFmGetNumCopies")},
        {"Toolbar/Print/Printer Setup...", "asks the printer for documents", Always(),
         OpensDialog("QInputDialog")},
        {"Scan/Scan Documents", "scans a new document: first the page size is asked", Always(),
         OpensDialog("ov::app::TfmGetSize")},
        {"Scan/Select Scanner...", "lists the scanners to choose from", Always(),
         OpensDialog("QInputDialog")},
        {"Scan/Scanner Setup...", "shows the scanner's own options", Always(),
         OpensDialog("ov::app::TFmScannerSetup")},
        {"Toolbar/Email", "as Email/Check Email", Always(), mailbox},
        {"Toolbar/Fax Selected Pages", "asks which pages of the shown document to fax", pages_shown,
         OpensDialog("ov::app::TFmGetPagesToFax")},
        {"Toolbar/Help", "as Help/General Help", Always(), ShowsHelp("index.html")},
        {"File/Open Document", "shows a TIFF document in the Image tab", Always(),
         Expect([](WalkWindow& w, const Seen& seen) {
             EXPECT_TRUE(seen.dialogs.contains("QFileDialog")) << seen.dialogs.join(", ").toStdString();
             // With a file chosen:
             DocumentShown(w);
             EXPECT_TRUE(w.btnReset->isEnabled());
             EXPECT_TRUE(w.FaxSelectedPages1->isEnabled());
         })},
        {"Annotation menu/Edit Text", "edits the text of the selected text mark",
         When("a mark with a text is selected", TextMarkSelected), Expect([](WalkWindow& w, const Seen&) {
             ASSERT_EQ(w.ImgEdit1->Marks().size(), 1u);
             EXPECT_EQ(w.ImgEdit1->Marks()[0].text, "Edited");
         })},
        {"Annotation menu/Delete Annotation", "deletes the selected mark", After(TextMarkSelected),
         Expect([](WalkWindow& w, const Seen&) { EXPECT_TRUE(w.ImgEdit1->Marks().empty()); })},
        {"Toolbar/Settings", "as File/Settings...", Always(), settings},
        {"Tray/Show Window", "brings the window back from the tray", After([](WalkWindow& w) { w.hide(); }),
         Expect([](WalkWindow& w, const Seen&) { EXPECT_TRUE(w.isVisible()); })},
        {"Tray/Settings...", "as File/Settings...", Always(), settings},
        {"Tray/Monitor Incoming Calls", "as Fax/Monitor Incoming Calls (the same command)", Always(),
         no_modem},
        {"Tray/Monitor Virtual Faxes", "as Fax/Monitor Virtual Faxes", vf_transport, vf_monitoring},
        {"Tray/Check Email", "as Email/Check Email", Always(), mailbox},
        {"Tray/Quit", "as File/Quit", Always(), ClosesTheProgram()},
        {"History list/Move Selected Files To Archive",
         "moves the selected rows' faxes into the list's archive", row_selected,
         Expect([](WalkWindow& w, const Seen&) {
             EXPECT_TRUE(w.History().List(app::HistoryKind::Sent).Archived(0));
             EXPECT_FALSE(fs::exists(SentFaxFile()));
         })},
        {"History list/Delete Selected Entries", "deletes the selected rows after asking", row_selected,
         Expect([](WalkWindow& w, const Seen& seen) {
             Tells("Delete the Selected Entries from History ?").test(w, seen);
             EXPECT_EQ(w.History().List(app::HistoryKind::Sent).RowCount(), 0);
         })},
        {"History list/Recover Selected Files from Archive",
         "brings the selected rows' faxes back from the archive",
         When("an archived row is selected", ArchivedSentFax), Expect([](WalkWindow& w, const Seen&) {
             EXPECT_FALSE(w.History().List(app::HistoryKind::Sent).Archived(0));
             EXPECT_TRUE(fs::exists(SentFaxFile()));
         })},
        {"History list/Print...", "shows the listing of the list in use, to print",
         When("the list has a row", SelectedSentFax), listing},
        {"Toolbar/Print/Fax Listing/Faxes Sent", "shows the listing of the sent faxes, to print",
         When("its history has a row", FaxIn(app::HistoryKind::Sent)), listing},
        {"Toolbar/Print/Fax Listing/Faxes Received", "shows the listing of the received faxes, to print",
         When("its history has a row", FaxIn(app::HistoryKind::Received)), listing},
        {"Toolbar/Print/Fax Listing/Virtual Faxes Sent",
         "shows the listing of the virtual faxes sent, to print",
         When("its history has a row", FaxIn(app::HistoryKind::VirtualSent)), listing},
        {"Toolbar/Print/Fax Listing/Virtual Faxes Received",
         "shows the listing of the virtual faxes received, to print",
         When("its history has a row", FaxIn(app::HistoryKind::VirtualReceived)), listing},
        {"Scan/Scan Documents", "scans pages into a new document and shows it", After(nullptr, one_page),
         scanned},
        {"Toolbar/Scan", "as Scan/Scan Documents", After(nullptr, one_page), scanned},
        {"Toolbar/Copy", "scans pages, then asks how to print them", After(nullptr, one_page), print_options},
        {"Scan/Select Scanner...", "asks which scanner to use", Always(), OpensDialog("QInputDialog")},
        {"Scan/Scanner Setup...", "shows the scanner's own options", After(nullptr, one_page),
         OpensDialogLater("ov::app::TFmScannerSetup")},
        {"Toolbar/Print", "prints the shown document; with none shown asks for the printer", Always(),
         printer_setup},
        {"Toolbar/Print/Print", "asks how to print the shown document, then prints it",
         When("a document is shown", DocumentShown), print_options},
        {"Toolbar/Print/Printer Setup...", "asks which printer documents go to", Always(), printer_setup},
    };
}

class MenuWalk : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        // A CUPS of the test's own with a paper printer and the fax printer's queue, so that no
        // job reaches this computer's printers.
        if (!fs::exists("/usr/sbin/cupsd") || !fs::exists("/usr/lib/cups/backend/socket") ||
            !HaveProgram("lpadmin"))
            GTEST_SKIP() << "CUPS missing";
        cups_ = std::make_unique<PrivateCups>(PrivateCups::Options{{}, {"/usr/lib/cups/backend/socket"}, {}});
        ASSERT_EQ(cups_->Error(), "");
        for (const char* queue : {"Office_Laser", "VED_Ize_Zedazez"}) {
            const RunResult r = ov::test::Run({"lpadmin", "-p", queue, "-E", "-v", "socket://127.0.0.1:9"});
            ASSERT_EQ(r.exit_code, 0) << r.out;
        }
        // SANE's test scanner only (read once per process).
        UseSaneTestBackend(home_.path() / "sane",
                           "number_of_devices 1\nresolution 50.0\ngeometry_max 400.0\ngeometry_quant 0.0\n");
    }
    // A user who has set the printers, and no modem or e-mail; `settings`: more lines.
    // Each start has a program folder of its own.
    std::unique_ptr<WalkWindow> Start(const std::string& settings = "") {
        const fs::path root = home_.path() / ("start" + std::to_string(++starts_));
        fs::create_directories(root);
        ::setenv("ORVANEFAX_HOME", root.c_str(), 1);
        WriteFile(root / "ov2k2.ini", "[settings]\nPrintTo=Office_Laser\nFaxTo=VED_Ize_Zedazez\n" + settings);
        app::Globals() = app::Settings{};
        auto w = std::make_unique<WalkWindow>(&prompts_);
        w->FormCreate();
        w->show();
        QApplication::processEvents();
        EXPECT_TRUE(QTest::qWaitFor([&] { return FramedInside(*w); }, 30000)) << Where(*w).toStdString();
        return w;
    }
    int starts_ = 0;
    std::unique_ptr<PrivateCups> cups_;
    static const Row* Find(const std::vector<Row>& table, const QString& path) {
        for (const Row& r : table)
            if (path == r.path) return &r;
        return nullptr;
    }
};

TEST_F(MenuWalk, EveryCommandIsInTheTableAndEnabledOnlyWhenItCanAct) {
    const std::vector<Row> table = Table(Root());
    auto w = Start();
    EXPECT_TRUE(prompts_.asked.empty()) << "the printers are set: no question at start";
    QStringList found;
    for (const Command& c : Commands(*w)) {
        found << c.path;
        const Row* row = Find(table, c.path);
        if (!row) {
            ADD_FAILURE() << "\"" << c.path.toStdString()
                          << "\" is not in the table of this test: add what it does and check it";
            continue;
        }
        const char* condition = row->need.condition;
        EXPECT_EQ(c.enabled(), condition == nullptr)
            << c.path.toStdString() << (condition ? " waits until " + std::string(condition) : "");
    }
    for (const Row& r : table)
        EXPECT_TRUE(found.contains(r.path)) << "no command " << r.path;
}

TEST_F(MenuWalk, EveryCommandDoesItsJob) {
    for (const Row& r : Table(Root())) {
        SCOPED_TRACE(r.path);
        prompts_ = ScriptedPrompts{};
        prompts_.fallback = Prompts::Answer::Yes;
        auto w = Start(r.need.settings);
        if (r.need.prepare) r.need.prepare(*w);
        const std::vector<Command> commands = Commands(*w);
        auto c = std::find_if(commands.begin(), commands.end(),
                              [&](const Command& c) { return c.path == r.path; });
        ASSERT_NE(c, commands.end());
        ASSERT_TRUE(c->enabled()) << "still disabled after "
                                  << (r.need.condition ? r.need.condition : "start");
        const Seen seen = Watch(*w, prompts_, c->run, r.check.until);
        r.check.test(*w, seen);
        EXPECT_TRUE(seen.outside.isEmpty())
            << "not inside the screen: " << seen.outside.join("; ").toStdString();
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top != w.get() && top->isVisible()) top->hide();
    }
}

// The window's shortcut keys, pressed and released wherever the focus is: each does what its
// toolbar button does, in every situation the table tries that button in. Other keys do nothing.
TEST_F(MenuWalk, EveryShortcutDoesWhatItsToolbarButtonDoes) {
    struct Key {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::vector<QString>
            rows; // the table's rows whose situations and checks apply; none: nothing happens
    } keys[] = {
        {Qt::Key_E, Qt::ControlModifier, {"Toolbar/Email"}},
        {Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier, {"Toolbar/Email"}},
        // With nothing shown "&Fax" scans first: the row of the menu's "Scan & Send Fax".
        {Qt::Key_F, Qt::ControlModifier, {"Toolbar/Fax", "Fax/Scan & Send Fax"}},
        {Qt::Key_H, Qt::ControlModifier, {"Toolbar/Help"}},
        // "&Print" prints the shown document, or with none asks for the printer.
        {Qt::Key_P, Qt::ControlModifier, {"Toolbar/Print", "Toolbar/Print/Print"}},
        {Qt::Key_S, Qt::ControlModifier, {"Toolbar/Scan"}},
        {Qt::Key_T, Qt::ControlModifier, {"Toolbar/Settings"}},
        {Qt::Key_P, {}, {}},
        {Qt::Key_Q, Qt::ControlModifier, {}},
        {Qt::Key_C, Qt::ControlModifier, {}},
        {Qt::Key_F5, Qt::ControlModifier, {}},
    };
    const auto press = [](WalkWindow& w, const Key& k) {
        QWidget* target = QApplication::focusWidget();
        if (!target || target->window() != &w) target = &w;
        QTest::keyPress(target, k.key, k.modifiers);
        QTest::keyRelease(target, k.key, k.modifiers);
    };
    const std::vector<Row> table = Table(Root());
    for (const Key& k : keys) {
        const QString name = QKeySequence(QKeyCombination(k.modifiers, k.key)).toString();
        if (k.rows.empty()) {
            SCOPED_TRACE(name.toStdString() + " does nothing");
            prompts_ = ScriptedPrompts{};
            auto w = Start();
            const int tab = w->PageControl1->currentIndex();
            const Seen seen = Watch(*w, prompts_, [&] { press(*w, k); });
            EXPECT_TRUE(seen.dialogs.isEmpty()) << seen.dialogs.join(", ").toStdString();
            EXPECT_TRUE(seen.windows.isEmpty()) << seen.windows.join(", ").toStdString();
            EXPECT_TRUE(seen.messages.isEmpty()) << seen.messages.join(" | ").toStdString();
            EXPECT_EQ(w->PageControl1->currentIndex(), tab);
            continue;
        }
        int tried = 0;
        for (const Row& r : table) {
            if (std::find(k.rows.begin(), k.rows.end(), QString(r.path)) == k.rows.end()) continue;
            ++tried;
            SCOPED_TRACE(name.toStdString() + " as " + r.path + ": " + r.does);
            prompts_ = ScriptedPrompts{};
            prompts_.fallback = Prompts::Answer::Yes;
            auto w = Start(r.need.settings);
            if (r.need.prepare) r.need.prepare(*w);
            const Seen seen = Watch(
                *w, prompts_, [&] { press(*w, k); }, r.check.until);
            r.check.test(*w, seen);
            EXPECT_TRUE(seen.outside.isEmpty())
                << "not inside the screen: " << seen.outside.join("; ").toStdString();
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top != w.get() && top->isVisible()) top->hide();
        }
        EXPECT_GE(tried, int(k.rows.size())) << name.toStdString() << ": a row is missing from the table";
    }
}

// The window and each of its menus as the user sees them.
TEST_F(MenuWalk, Screenshots) {
    auto w = Start();
    const QString dir = QString(OV_SCREENSHOT_DIR) + "/menus";
    QDir().mkpath(dir);
    ASSERT_TRUE(w->grab().save(dir + "/main-window.png"));
    std::vector<std::pair<QString, QMenu*>> menus;
    for (QAction* top : w->menuBar()->actions())
        if (top->menu()) menus.push_back({Caption(top->menu()->title()), top->menu()});
    menus.push_back({"Tray", w->IconMenu});
    w->SentFaxMenuPopup(w->SentView);
    menus.push_back({"History list", w->SentFaxMenu});
    for (auto& [name, menu] : menus) {
        menu->popup(w->mapToGlobal(QPoint(20, 40)));
        QApplication::processEvents();
        EXPECT_TRUE(menu->grab().save(dir + "/menu-" + name.replace(' ', '-') + ".png"));
        menu->hide();
    }
    // The Print button's menu with its "Fax Listing" submenu open beside it, one fax logged.
    w->History().Append(app::HistoryKind::Sent, app::SentFaxRecord("walk.tif", "Jo", "555 0100", "Ok", ""));
    w->PrintMenu->popup(w->btnPrint->mapToGlobal(QPoint(0, w->btnPrint->height())));
    QApplication::processEvents();
    w->FaxListing1->popup(w->PrintMenu->geometry().topRight());
    QApplication::processEvents();
    const QPixmap print = w->PrintMenu->grab(), listing = w->FaxListing1->grab();
    QPixmap both(print.width() + listing.width(), std::max(print.height(), listing.height()));
    both.fill(Qt::white);
    QPainter painter(&both);
    painter.drawPixmap(0, 0, print);
    painter.drawPixmap(print.width(), 0, listing);
    painter.end();
    EXPECT_TRUE(both.save(dir + "/menu-Print.png"));
    w->FaxListing1->hide();
    w->PrintMenu->hide();
}

} // namespace
} // namespace ov::test
