// The program's progress windows on the screen: shown first and filled while their work goes on,
// each stays with its whole frame inside the screen's available area. Run offscreen, and again on
// a private X server with a window manager that frames the windows (tests/support/under_x.sh).
#include "app/documents/apf_to_tiff.h"
#include "app/history/history_archives.h"
#include "app/mail/email_forms.h"
#include "app/receiving/receive_workflow.h"
#include "app/sending/send_manager.h"
#include "platform/print/print_dialogs.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QStatusBar>
#include <QTest>
#include <QWindow>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace ov::test {
namespace {

bool UnderX() {
    return QGuiApplication::platformName() == "xcb";
}

// Where the X server has put the window's client area (screen coordinates), as xwininfo reads it:
// what the user sees once the window manager has done what was asked.
QRect ServerGeometry(const QWidget& w) {
    const RunResult r = Run({"xwininfo", "-id", std::to_string(w.winId())});
    const auto field = [&](const std::string& name) {
        const std::size_t at = r.out.find(name + ":");
        return at == std::string::npos ? -1 : std::atoi(r.out.c_str() + at + name.size() + 1);
    };
    return {field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")};
}

// What a user sees of a window: its frame's place, with the screen's area, for the messages.
std::string Where(const QWidget& w, const QRect& area) {
    const QRect f = w.frameGeometry();
    return "frame " + std::to_string(f.x()) + "," + std::to_string(f.y()) + " " + std::to_string(f.width()) +
           "x" + std::to_string(f.height()) + " on " + std::to_string(area.width()) + "x" +
           std::to_string(area.height());
}

struct ProgressWindow {
    const char* name;
    std::function<QWidget*()> make;     // shown by the test
    std::function<void(QWidget*)> fill; // the texts that come while the work goes on
    Qt::Alignment corner;               // where it sits: a corner of the screen, or 0 (anywhere inside)
};

const QString kLongStation = "Head Office Accounts Department Fax +44 20 7946 0958";
const QString kLongFile = "/home/someone/.local/share/orvanefax/ReceivedFaxes/012526003.tif";

std::vector<ProgressWindow> Windows() {
    return {
        {"Receiving Fax", [] { return new app::TFmReceiveFaxStatus; },
         [](QWidget* w) {
             auto* s = static_cast<app::TFmReceiveFaxStatus*>(w);
             s->lblFrom->setText(kLongStation);
             s->lblResolution->setText("High");
             s->lblSpeed->setText("14,400 Bps");
             s->lblBytes->setText("1,234,567");
             s->lblPage->setText("12");
             s->StatusBar1->showMessage("Receiving Page Data");
         },
         Qt::AlignRight | Qt::AlignBottom},
        {"Processing Fax File...",
         [] { return new app::TFmStatus; },
         [](QWidget* w) { static_cast<app::TFmStatus*>(w)->Label1->setText("Converting " + kLongFile); },
         {}},
        {"Sending Fax",
         [] { return new app::TFmFaxProgress; },
         [](QWidget* w) {
             auto* p = static_cast<app::TFmFaxProgress*>(w);
             p->ToValue->setText(kLongStation);
             p->FileValue->setText(kLongFile);
             p->PhoneValue->setText("9,,+44 20 7946 0958");
             p->StatusBar1->showMessage("Sending page 3 of 12 to " + kLongStation);
         },
         {}},
        {"Sending Mail", [] { return new app::TFmProgress; },
         [](QWidget* w) {
             auto* p = static_cast<app::TFmProgress*>(w);
             for (int i = 0; i < 40; ++i)
                 p->AddLine("Sending Virtual Fax To: " + kLongStation);
         },
         Qt::AlignRight | Qt::AlignBottom},
        {"Archiving...",
         [] { return new app::Tfmzip(nullptr); },
         [](QWidget* w) { static_cast<app::Tfmzip*>(w)->Panel1->setText(kLongFile); },
         {}},
        {"Printing...",
         [] { return new print::TFmPrintStatus; },
         [](QWidget* w) {
             static_cast<print::TFmPrintStatus*>(w)->Step(40, "Printing page 2 of 5 of " + kLongFile);
         },
         {}},
    };
}

TEST(ProgressWindows, StayInsideTheScreenFrameIncludedWhileTheirTextsGrow) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    const QRect area = screen->availableGeometry();
    if (UnderX() && !HaveProgram("xwininfo")) GTEST_SKIP() << "xwininfo is missing";
    for (const ProgressWindow& p : Windows()) {
        SCOPED_TRACE(p.name);
        std::unique_ptr<QWidget> w(p.make());
        w->show();
        QApplication::processEvents();
        if (UnderX()) {
            // The window manager puts its frame (title bar, borders) around the window.
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return w->frameGeometry().height() > w->geometry().height(); }, 30000))
                << "no window manager frames the windows";
        }
        p.fill(w.get());
        // The window grows for its texts and is moved back inside; under X both go through the
        // window manager, which takes its time on a busy machine, until the server shows the
        // window where the program has it.
        const auto placed = [&] {
            const QRect frame = w->frameGeometry();
            return area.contains(frame) && (!(p.corner & Qt::AlignRight) || frame.right() == area.right()) &&
                   (!(p.corner & Qt::AlignBottom) || frame.bottom() == area.bottom()) &&
                   w->width() >= w->minimumSizeHint().width() &&
                   (!UnderX() || (w->windowHandle()->isExposed() && ServerGeometry(*w) == w->geometry()));
        };
        static_cast<void>(QTest::qWaitFor(placed, 30000));
        const QRect frame = w->frameGeometry();
        EXPECT_TRUE(area.contains(frame)) << Where(*w, area);
        if (p.corner & Qt::AlignRight) {
            EXPECT_EQ(frame.right(), area.right()) << Where(*w, area);
        }
        if (p.corner & Qt::AlignBottom) {
            EXPECT_EQ(frame.bottom(), area.bottom()) << Where(*w, area);
        }
        // Every text that was set is there to be read: the window is as wide as its contents want.
        EXPECT_GE(w->width(), w->minimumSizeHint().width()) << Where(*w, area);

        const QString dir = QString(OV_SCREENSHOT_DIR) + "/progress-windows" + (UnderX() ? "-x" : "");
        QDir().mkpath(dir);
        QString file = QString(p.name).remove("...").replace(' ', '-');
        // Under X the whole screen, with the window manager's frame, once the window's contents are
        // on it (the server takes them in order, before the grab); offscreen the window itself.
        if (UnderX()) w->repaint();
        const QPixmap shot = UnderX() ? screen->grabWindow(0) : w->grab();
        EXPECT_TRUE(shot.save(dir + "/" + file + ".png"));
    }
}

} // namespace
} // namespace ov::test
