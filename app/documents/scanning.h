#pragma once
// Scanning and copying: pages from a SANE scanner into a new TIFF document that the window then
// shows, page by page on a flatbed (with its prompts) or from a document feeder; the scan itself
// runs off the UI thread behind a progress window with Cancel. Copying scans the same way and
// prints the pages through the printing part. Also the page-size question, the resolution
// warning, the scanner's set-up dialog built from its own options, and choosing the scanner.
#include "app/prompts.h"
#include "app/services.h"
#include "platform/imaging/scanner.h"

#include <QDialog>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace ov::print {
class TFmPrintStatus;
}

namespace ov::app {

// "Select Document Size": width and height in inches, or a paper from "papers.ini".
class TfmGetSize : public QDialog {
    Q_OBJECT
public:
    explicit TfmGetSize(QWidget* parent = nullptr);
    QLineEdit* Edit1; // "&Width in Inches:"
    QLineEdit* Edit2; // "&Height in Inches:"
    QComboBox* ComboBox1;
    QPushButton* Button1; // OK
    QPushButton* Button2; // Cancel
    // The two sizes; nothing when either is not a positive number.
    std::optional<std::pair<double, double>> Size() const;
};

// "Information": the warning about a resolution above what faxing needs.
class TFmResMsg : public QDialog {
    Q_OBJECT
public:
    explicit TFmResMsg(QWidget* parent = nullptr);
    QLabel* Label1;
    QPushButton* Button1; // "Ok"
    QCheckBox* CheckBox1; // "don't warn me in the future"
};

// "Scanner Setup": one row per option the scanner offers, as the scanner describes it.
class TFmScannerSetup : public QDialog {
    Q_OBJECT
public:
    TFmScannerSetup(const std::vector<imaging::ScanOption>& options, QWidget* parent = nullptr);
    // The options whose value the user changed, by name, as text.
    std::map<std::string, std::string> Changed() const;
    // The editor of an option (null when it has none).
    QWidget* Editor(const std::string& name) const;

private:
    struct Row {
        imaging::ScanOption option;
        QWidget* editor;
    };
    std::vector<Row> rows_;
};

class TScanning : public QObject, public ScanningService {
    Q_OBJECT
public:
    // What the window does for it.
    struct Wiring {
        std::function<void(int panel, const QString&)> Status; // status bar panels 0 to 2
        std::function<void()> ClearView;                       // nothing shown, tools off
        std::function<bool()> ClearDocument; // the clear command; false when the user keeps it
        // Dialog stand-ins for tests (null: the dialogs).
        std::function<std::optional<std::pair<double, double>>()> AskPageSize;
        std::function<bool(TFmScannerSetup&)> AskSetup;
        std::function<bool(TFmResMsg&)> ShowResMsg; // returns the check box
    };
    // `page_count`: the "Number of Pages" field (null: one page).
    TScanning(Prompts& prompts, TServices& services, QWidget* window, QSpinBox* page_count, Wiring wiring);
    ~TScanning() override;

    // --- ScanningService ---
    Outcome ScanPages() override;
    void ScanDocuments() override { ScanDocuments1Click(); }
    void CopyDocuments() override { btnCopyClick(); }
    void SelectScanner() override { SelectSource1Click(); }
    void ScannerSetup() override { ScannerSetup1Click(); }

    // "&Scan" / "Scan Documents".
    void ScanDocuments1Click();
    // "&Copy": scan, then print.
    void btnCopyClick();
    // "Select Scanner...": the SANE device, kept in "ScannerDevice".
    void SelectSource1Click();
    // "Scanner Setup...": the scanner's own options.
    void ScannerSetup1Click();
    // The page size for the scan frame; false when the user declines.
    bool GetScanPageSize();

    // The command that runs: a scan or a copy names its documents in its own folder.
    bool Scanning = false, Copying = false;
    double ScanPageWidth = 8.5, ScanPageLength = 11; // inches
    std::string CurrentDocument;
    std::unique_ptr<imaging::ScanControl> ImgScan1;
    QPointer<print::TFmPrintStatus> FmScanStatus; // "Scanning...", with Cancel

private:
    // Runs the scanner for one StartScan off the UI thread, the progress window up.
    int RunScan(int first_page);
    // Shows the set-up dialog of the open scanner; false when cancelled or it cannot open.
    bool ShowScannerSetup();
    void Cancelled();
    void Failed(const std::string& error);
    void SetupScanFrame();

    Prompts& prompts_;
    TServices& services_;
    QPointer<QWidget> window_;
    QPointer<QSpinBox> page_count_;
    Wiring wiring_;
};

} // namespace ov::app
