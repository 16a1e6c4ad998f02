#pragma once
// Receiving faxes: the name of each incoming file, the receiving status window, and the end of a
// session (the APF file becomes a TIFF document, is logged, forwarded and printed, and the line is
// set up for the next call).
#include "app/fax_records.h"

#include <QDate>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QObject>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace ov::app {

class ReceiveLine;
class TConnectionManager;
class TJobControl;
struct TServices;

// The received fax file for today's number `counter`: folder / "mmddyy" + "000" + ".apf".
std::string ReceivedFileName(const std::filesystem::path& folder, const QDate& day, int counter);

// "Receiving Fax": where the call comes from, its resolution and speed, the bytes and page so far
// and the time since the call was answered. "Cancel" only hides the window.
class TFmReceiveFaxStatus : public QDialog {
    Q_OBJECT
public:
    explicit TFmReceiveFaxStatus(QWidget* parent = nullptr);
    void FormCreate();
    void Button1Click() { hide(); }
    // The elapsed-time clock: restarts at zero.
    void StartClock();
    QString ElapsedText() const;

    QLabel *lblFrom, *lblResolution, *lblSpeed, *lblBytes, *lblPage, *lblClock;
    QStatusBar* StatusBar1;
    QPushButton* Button1;

private:
    QElapsedTimer elapsed_;
    QTimer tick_;
};

// The receive workflow: the receive fax component's events, from the file name of a call to the
// TIFF document, the log record, forwarding, printing and the re-armed line.
class TReceiveWorkflow : public QObject {
    Q_OBJECT
public:
    // `window`: the parent of the status window.
    TReceiveWorkflow(FaxHistory& history, TJobControl& jobs, TServices& services, QWidget* window,
                     QObject* parent = nullptr);
    ~TReceiveWorkflow() override;

    // --- What the window wires ---
    // The receive fax component whose events this handles (null: none).
    void SetLine(std::unique_ptr<ReceiveLine> line);
    // Call monitoring, which re-arms the line and knows whether faxes are forwarded.
    void SetConnections(TConnectionManager* connections) { connections_ = connections; }
    // Makes the TIFF document of an APF file; true when it exists afterwards.
    std::function<bool(const std::string& apf, const std::string& tif)> ConvertToTiff;

    // Sets ReceiveCounter from the received-fax counter file.
    void NextReceiveNumber();
    // Forgets the stations of the last call (call monitoring starts).
    void ClearCaller();

    // The component's events.
    void ReceiveFax1FaxName(std::string& name);
    void ReceiveFax1FaxLog(int log_code);
    void ReceiveFax1FaxStatus(bool first, bool last);
    void ReceiveFax1FaxError(int error_code);
    void ReceiveFax1FaxFinish(int error_code);

    std::unique_ptr<ReceiveLine> ReceiveFax1;
    TFmReceiveFaxStatus* FmReceiveFaxStatus = nullptr;
    int ReceiveCounter = 0;    // today's received-fax counter
    std::string FileReceiving; // the APF file of the session in progress
    std::string RemoteId;      // the calling station of the last receive
    std::string StationId;     // this station's fax id, as the last session gave it

signals:
    void StatusText(int panel, const QString& text);
    // A received fax (its TIFF document) is forwarded by e-mail.
    void Forwarding(const std::string& tif);
    // A session that was not cancelled has ended and the line is set up again.
    void SessionEnded();

private:
    void RearmWithoutAsking();

    FaxHistory& history_;
    TJobControl& jobs_;
    TServices& services_;
    QWidget* window_;
    TConnectionManager* connections_ = nullptr;
};

} // namespace ov::app
