#pragma once
// Receiving faxes: the name of each incoming file, the receiving status window, and the end of a
// session (the APF file becomes a TIFF document, is logged, forwarded and printed, the line is
// set up for the next call and the tray icon blinks). The handlers themselves are members of the
// main window; this header holds the two windows they show and the file helpers.
#include <QDate>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <filesystem>
#include <string>

namespace ov::app {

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

// "Processing Fax File...": the page being converted and the progress through it.
class TFmStatus : public QDialog {
    Q_OBJECT
public:
    explicit TFmStatus(QWidget* parent = nullptr);
    QLabel* Label1;
    QProgressBar* ProgressBar1;
};

} // namespace ov::app
