/*
 * Carries an incoming fax from the line's events to a stored document. A call first gets an unused
 * file name; the receive-start log event notes the file and opens the status window, status events
 * fill that window and the station ids, and the finish event converts, logs, forwards and prints
 * the fax before the line is set up again. The handlers share the counter, the current file and
 * the station ids as members, so each relies on what the earlier events of the session left there.
 */
#include "app/receiving/receive_workflow.h"

#include "app/job_control.h"
#include "app/program_folder.h"
#include "app/receiving/connection_manager.h"
#include "app/receiving/receive_line.h"
#include "app/services.h"
#include "app_core/clock.h"
#include "app_core/data_files.h"
#include "app_core/settings.h"
#include "fax_documents/fax_unpacker.h"
#include "fax_transmission/fax_session.h"
#include "fax_transmission/fax_status.h"
#include "platform/core/data_root.h"
#include "platform/core/fax_errors.h"
#include "platform/core/log.h"
#include "platform/desktop/window_placement.h"
#include "platform/imaging/tiff_document.h"

#include <QApplication>
#include <QGridLayout>
#include <QLocale>
#include <QVBoxLayout>
#include <cstdio>
#include <filesystem>

namespace ov::app {
namespace fs = std::filesystem;

namespace {

// "#,###,###,###": thousands separated by commas, nothing for 0.
QString GroupedNumber(long long n, bool zero_as_digit) {
    // Bytes and page stay blank until there is something to count, while the speed asks for the
    // digit so that its unit does not stand alone. The fixed English locale gives 1234567 as
    // "1,234,567" whatever the system's language.
    if (n == 0) return zero_as_digit ? QStringLiteral("0") : QString();
    return QLocale(QLocale::English).toString(n);
}

fs::path ReceivedFolder() {
    const std::string& dir = Globals().ReceivedFaxesDir;
    return dir.empty() ? platform::DataRoot() / "ReceivedFaxes" : fs::path(dir);
}

// The error_code overload does not throw: a path that cannot be examined counts as absent.
bool Exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

} // namespace

// The counter is padded to at least three digits and grows beyond them: 7 gives "007", 1000 gives
// "1000". With the day key "070425", number 7 is named "070425007.apf".
std::string ReceivedFileName(const fs::path& folder, const QDate& day, int counter) {
    char number[16];
    std::snprintf(number, sizeof number, "%03d", counter);
    std::string name = (folder / (DayKey(day) + number + ".apf")).string();
    if (name.size() > 255) name.resize(255);
    return name;
}

// ---------------------------------------------------------------------------------------------
// The receiving status window

TFmReceiveFaxStatus::TFmReceiveFaxStatus(QWidget* parent) : QDialog(parent, Qt::Tool) {
    setWindowTitle("Receiving Fax");
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    const char* captions[] = {
        "Receiving From:", "Session Resolution:", "Connect Speed:", "Bytes Received:", "Current Page #:"};
    // Paired with the captions by index, so both arrays must keep the same order and the loop
    // bound their length. The pointers to the members let the loop create each label and store it
    // in its field.
    QLabel** values[] = {&lblFrom, &lblResolution, &lblSpeed, &lblBytes, &lblPage};
    for (int i = 0; i < 5; ++i) {
        grid->addWidget(new QLabel(captions[i], this), i, 0);
        *values[i] = new QLabel(this);
        grid->addWidget(*values[i], i, 1);
    }
    layout->addLayout(grid);
    lblClock = new QLabel("00:00:00", this);
    layout->addWidget(lblClock);
    Button1 = new QPushButton("Cancel", this);
    layout->addWidget(Button1);
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setSizeGripEnabled(false);
    layout->addWidget(StatusBar1);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    tick_.setInterval(1000);
    // The timer is only prepared here; it begins to tick in StartClock.
    connect(&tick_, &QTimer::timeout, this, [this] { lblClock->setText(ElapsedText()); });
    FormCreate();
}

void TFmReceiveFaxStatus::FormCreate() {
    desktop::PlaceOnScreen(this, Qt::AlignRight | Qt::AlignBottom);
}

// Restarting an already running clock is fine: both timers begin again. The label is set at once
// because the first tick comes a second later.
void TFmReceiveFaxStatus::StartClock() {
    elapsed_.start();
    lblClock->setText(ElapsedText());
    tick_.start();
}

// 3725 seconds give "01:02:05". Before the first StartClock the timer is not valid and the text is
// "00:00:00".
QString TFmReceiveFaxStatus::ElapsedText() const {
    qint64 s = elapsed_.isValid() ? elapsed_.elapsed() / 1000 : 0;
    return QString::asprintf("%02lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
}

// ---------------------------------------------------------------------------------------------
// Receive events

void TReceiveWorkflow::NextReceiveNumber() {
    // A counter that cannot be read must not stop the call from being received. Starting at 1 is
    // enough, since ReceiveFax1FaxName steps past numbers already in use.
    try {
        ReceiveCounter = NextReceiveFileNumber();
    } catch (const std::exception& e) {
        platform::LogWarning(std::string("Reading the received-fax counter: ") + e.what());
        ReceiveCounter = 1;
    }
}

// Counts up until neither the APF file nor its TIFF twin exists: with 005 and 006 taken, a counter
// of 5 ends at 7. The twin has to be tested because the APF file is removed after a successful
// conversion. The raised number stays in ReceiveCounter, which the error and finish handlers
// store.
void TReceiveWorkflow::ReceiveFax1FaxName(std::string& name) {
    NextReceiveNumber();
    fs::path folder = ReceivedFolder();
    QDate today = CurrentDateTime().date();
    name = ReceivedFileName(folder, today, ReceiveCounter);
    // A counter file that was lost or reset must not lead to an earlier fax being overwritten.
    while (Exists(name) || Exists(TiffTwin(name)))
        name = ReceivedFileName(folder, today, ++ReceiveCounter);
}

void TReceiveWorkflow::ReceiveFax1FaxLog(int log_code) {
    // Only the start of a reception matters here. The file name is kept because the error and
    // finish handlers work from FileReceiving.
    if (log_code != fax::lcReceiveStart) return;
    FileReceiving = ReceiveFax1 ? ReceiveFax1->FaxFile() : std::string();
    if (!FmReceiveFaxStatus) FmReceiveFaxStatus = new TFmReceiveFaxStatus(window_);
    FmReceiveFaxStatus->show();
    FmReceiveFaxStatus->StartClock();
    QApplication::processEvents();
}

// The window is created here too, so status events do not depend on the log event having come
// first. Exceptions are logged and go no further than this handler.
void TReceiveWorkflow::ReceiveFax1FaxStatus(bool first, bool /*last*/) {
    if (!ReceiveFax1) return;
    try {
        if (!FmReceiveFaxStatus) FmReceiveFaxStatus = new TFmReceiveFaxStatus(window_);
        TFmReceiveFaxStatus& w = *FmReceiveFaxStatus;
        ReceiveLine& line = *ReceiveFax1;
        if (first) {
            w.StartClock();
            w.show();
        }
        w.lblBytes->setText(GroupedNumber(line.BytesTransferred(), false));
        w.lblPage->setText(GroupedNumber(line.CurrentPage(), false));
        QString text;
        switch (line.StatusCode()) {
        case fax::fsAnswering:
            w.StatusBar1->showMessage("Answering Call...");
            QApplication::processEvents();
            break;
        case fax::fsGetPage:
            w.StatusBar1->showMessage("Get Page Data");
            break;
        case fax::fsGetPageEnd:
            w.StatusBar1->showMessage("Getting Page Result");
            break;
        case fax::fsGetDocEnd:
            w.StatusBar1->showMessage("Checking pages...");
            break;
        case fax::fsGetHangup:
            w.StatusBar1->showMessage("Getting Hangup Code");
            break;
        case fax::fsGotHangup:
            w.StatusBar1->showMessage("Got Hangup Code");
            break;
        case fax::fsGetParams:
            w.StatusBar1->showMessage("Getting Session Parameters");
            // The resolution is written only in this state; the label keeps it for the other
            // states.
            w.lblResolution->setText(line.SessionResolution() ? "High" : "Normal");
            break;
        case fax::fsGotStationID:
            w.StatusBar1->showMessage("Got Remote ID");
            // What the line reports is stored in the log and shown: no control characters.
            RemoteId = TrimSpaces(fax::CleanStationId(line.RemoteID()));
            StationId = TrimSpaces(fax::CleanStationId(line.StationID()));
            w.lblFrom->setText(QString::fromStdString(RemoteId));
            break;
        case fax::fsUserAbort:
            w.StatusBar1->showMessage("User Cancelled");
            break;
        case fax::fsFinished:
            w.StatusBar1->showMessage("Completed");
            break;
        default:
            break;
        }
        w.lblSpeed->setText(GroupedNumber(line.SessionBPS(), true) + " Bps");
    } catch (const std::exception& e) {
        platform::LogWarning(std::string("Receive status: ") + e.what());
    }
}

// Records the failure under the TIFF name the fax would have had and uses up its number. Removing
// the partial file and setting the line up again are left to the finish handler.
void TReceiveWorkflow::ReceiveFax1FaxError(int error_code) {
    try {
        StoreReceiveFileNumber(ReceiveCounter);
        std::string text = fax::FaxErrorText(error_code);
        history_.LogReceivedFax(TiffTwin(FileReceiving), StationId, RemoteId, text);
        emit StatusText(0, QString::fromStdString(text));
        if (FmReceiveFaxStatus) FmReceiveFaxStatus->hide();
    } catch (const std::exception& e) {
        platform::LogWarning(std::string("Receive error handling: ") + e.what());
    }
}

// A cancelled session, or one ended by switching monitoring off, stops here: Rearm turns
// monitoring off and on, so going on would bring back a line that was just given up.
void TReceiveWorkflow::ReceiveFax1FaxFinish(int error_code) {
    if (error_code == fax::ecCancelRequested || (connections_ && connections_->CallMonitorSwitchingOff()))
        return;
    // Re-arming waits in the line set-up: a close asked for meanwhile waits for us.
    TJobControl::RunningJob job(jobs_);
    // Declared outside the try block because the clean-up below needs it: if the conversion
    // throws, it is still false and the APF file is kept.
    bool converted = false;
    try {
        if (FmReceiveFaxStatus) FmReceiveFaxStatus->hide();
        if (error_code == 0) {
            // Stored before the conversion, so a failure later on does not leave the number
            // unrecorded.
            StoreReceiveFileNumber(ReceiveCounter);
            emit StatusText(0, "Fax Received Ok");
            std::string tif = TiffTwin(FileReceiving);
            converted = ConvertToTiff && ConvertToTiff(FileReceiving, tif);
            if (converted) {
                history_.LogReceivedFax(tif, StationId, RemoteId, "Ok");
                if (connections_ && connections_->ForwardReceivedFaxes()) {
                    emit Forwarding(tif);
                    emit StatusText(0, "Forwarding Fax...");
                    // Set before the mail is sent: if sending throws, the Rearm below still finds
                    // the forwarding question switched off.
                    RearmWithoutAsking();
                    services_.mail->SendReceivedFaxByEmail(tif);
                } else {
                    RearmWithoutAsking();
                }
                // Printing reads the APF file, so it has to come before the removal below.
                if (Globals().AutoPrintIncomingFaxes) services_.printing->PrintReceivedFax(FileReceiving);
            } else {
                // The fax stays as its APF file, and the received list says so.
                platform::LogError("A received fax could not be converted; it is kept as " + FileReceiving);
                history_.LogReceivedFax(tif, StationId, RemoteId, "Not converted");
                emit StatusText(0, "Fax received, not converted");
                RearmWithoutAsking();
            }
        }
    } catch (const std::exception& e) {
        platform::LogWarning(std::string("Receive finish: ") + e.what());
    } catch (...) {
        platform::LogWarning("Receive finish failed");
    }
    // Closing steps: they run whatever happened above.
    if (!FileReceiving.empty() && Exists(FileReceiving) && (error_code != 0 || converted)) {
        // Reached for a failed session, whose file is incomplete, and for a converted one, whose
        // TIFF replaces it. A fax that arrived but was not converted keeps its APF file as the
        // only copy. A failed removal is ignored.
        std::error_code ec;
        fs::remove(FileReceiving, ec);
    }
    // Waiting events are handled first, so a close request among them can still keep the line from
    // being set up again.
    QApplication::processEvents();
    if (connections_ && !jobs_.CloseDeferred()) connections_->Rearm();
    emit SessionEnded();
}

// Only references are kept: the history, job control and services must outlive this object.
TReceiveWorkflow::TReceiveWorkflow(FaxHistory& history, TJobControl& jobs, TServices& services,
                                   QWidget* window, QObject* parent)
    : QObject(parent), history_(history), jobs_(jobs), services_(services), window_(window) {}

// Defined here because the header only forward-declares ReceiveLine, and deleting it through
// unique_ptr needs the full type.
TReceiveWorkflow::~TReceiveWorkflow() = default;

// Takes ownership and destroys the previous line. The handlers capture this object, which is sound
// because the line is its member and dies with it.
void TReceiveWorkflow::SetLine(std::unique_ptr<ReceiveLine> line) {
    ReceiveFax1 = std::move(line);
    if (!ReceiveFax1) return;
    ReceiveFax1->OnFaxName = [this](std::string& name) { ReceiveFax1FaxName(name); };
    ReceiveFax1->OnFaxLog = [this](int code) { ReceiveFax1FaxLog(code); };
    ReceiveFax1->OnFaxStatus = [this](bool first, bool last) { ReceiveFax1FaxStatus(first, last); };
    ReceiveFax1->OnFaxError = [this](int code) { ReceiveFax1FaxError(code); };
    ReceiveFax1->OnFaxFinish = [this](int code) { ReceiveFax1FaxFinish(code); };
}

// Without this, a call that reports no station id would be logged with those of the previous
// caller.
void TReceiveWorkflow::ClearCaller() {
    RemoteId.clear();
    StationId.clear();
}

void TReceiveWorkflow::RearmWithoutAsking() {
    if (connections_) connections_->SkipForwardingQuestion();
}

} // namespace ov::app
