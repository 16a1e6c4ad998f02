/*
 * Scans pages into a new document file and shows it, or copies by passing that file on to the
 * printing service. ScanPages is the common core: it settles the page size and file name, sets up
 * ImgScan1, and takes pages from a feeder in one go or from a flatbed one by one. Its callers
 * raise Scanning or Copying first, because the file name depends on them. RunScan puts the
 * blocking scan on a worker thread while an event loop keeps the window alive. Runs that are
 * cancelled or fail while scanning end in Cancelled or Failed, which release the scanner and
 * delete the file.
 */
#include "app/documents/scanning.h"

#include "app/program_folder.h"
#include "app_core/settings.h"
#include "app_core/shared_services.h"
#include "platform/core/log.h"
#include "platform/core/text_codec.h"
#include "platform/imaging/tiff_document.h"
#include "platform/print/print_dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QEventLoop>
#include <QFormLayout>
#include <QGridLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>
#include <atomic>
#include <thread>

namespace ov::app {
namespace fs = std::filesystem;
using imaging::ScanOption;

namespace {
// Page sizes are kept in inches, while the scan frame is set in millimetres.
constexpr double kMmPerInch = 25.4;
// The page limit when scanning goes on until the user is done; it takes the place of the number in
// the page count box.
constexpr int kContinuousPages = 999;

// QString::number writes a point whatever the locale, so 8.5 becomes 8.50, which ParseInches reads
// back unchanged.
QString Inches(double v) {
    return QString::number(v, 'f', 2);
}
double ParseInches(const QString& text) {
    QString t = text;
    t.replace(',', '.');
    bool ok = false;
    const double v = t.toDouble(&ok);
    return ok ? v : 0;
}

// Holds a flag up while a scan or a copy runs, also when it ends in an exception.
struct FlagUp {
    explicit FlagUp(bool& flag) : flag_(flag) { flag_ = true; }
    ~FlagUp() { flag_ = false; }
    // A copy's destructor would take the flag down while the scan is still running.
    FlagUp(const FlagUp&) = delete;
    FlagUp& operator=(const FlagUp&) = delete;
    bool& flag_;
};
} // namespace

// ---------------------------------------------------------------------------------------------
// Dialogs

TfmGetSize::TfmGetSize(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Select Document Size");
    auto* form = new QFormLayout;
    // Allows digits with one comma or point. Empty text and a lone point also pass here; Size
    // turns those down.
    auto* numbers = new QRegularExpressionValidator(QRegularExpression("[0-9]*[.,]?[0-9]*"), this);
    Edit1 = new QLineEdit(Inches(8.5), this);
    Edit2 = new QLineEdit(Inches(11), this);
    for (QLineEdit* e : {Edit1, Edit2})
        e->setValidator(numbers);
    ComboBox1 = new QComboBox(this);
    FillPaperSizeList(ComboBox1);
    // No paper size is preselected, so the list does not claim that the starting numbers came from
    // it.
    ComboBox1->setCurrentIndex(-1);
    auto* width_label = new QLabel("&Width in Inches:", this);
    width_label->setBuddy(Edit1);
    auto* height_label = new QLabel("&Height in Inches:", this);
    height_label->setBuddy(Edit2);
    form->addRow(width_label, Edit1);
    form->addRow(height_label, Edit2);
    form->addRow(ComboBox1);
    // The activated signal comes from the user's choice and not from setCurrentIndex, so filling
    // the list leaves the numbers alone. The index goes straight to GetPaperSize, so its order
    // must match that of FillPaperSizeList.
    connect(ComboBox1, &QComboBox::activated, this, [this](int index) {
        double width = 0, length = 0;
        GetPaperSize(index, width, length);
        Edit1->setText(Inches(width));
        Edit2->setText(Inches(length));
    });
    Button1 = new QPushButton("OK", this);
    Button1->setDefault(true);
    Button2 = new QPushButton("Cancel", this);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
}

// Both sides must be above zero. An accepted dialog with an unreadable number gives nothing, which
// GetScanPageSize handles like a cancelled one.
std::optional<std::pair<double, double>> TfmGetSize::Size() const {
    const double width = ParseInches(Edit1->text()), length = ParseInches(Edit2->text());
    if (width <= 0 || length <= 0) return std::nullopt;
    return std::make_pair(width, length);
}

TFmResMsg::TFmResMsg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Information");
    Label1 = new QLabel(
        "The image was scanned at a resolution that exceeds that commonly required for faxing.  This may "
        "result in a much larger file size than is necessary.  Use Scan | Scanner Setup to reduce the "
        "resolution.  100 dots per inch is normally sufficient for faxes.",
        this);
    Label1->setWordWrap(true);
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);
    CheckBox1 = new QCheckBox("I'm using this resolution anyway, don't warn me in the future", this);
    Button1 = new QPushButton("Ok", this);
    Button1->setDefault(true);
    // The dialog result carries no answer; ScanPages reads the check box after the dialog closes,
    // however it was closed.
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addWidget(CheckBox1);
    layout->addWidget(Button1, 0, Qt::AlignCenter);
    setMinimumWidth(420);
}

// Builds one row for each option that can be set now. Each row keeps a copy of the option as it
// was, and Changed later compares the editors with those copies.
TFmScannerSetup::TFmScannerSetup(const std::vector<ScanOption>& options, QWidget* parent) : QDialog(parent) {
    setWindowTitle("Scanner Setup");
    auto* inner = new QWidget;
    auto* form = new QFormLayout(inner);
    QString group;
    for (const ScanOption& o : options) {
        if (o.kind == ScanOption::Kind::Group) {
            // The title is held back until an option of the group gets a row, so a group with
            // nothing to set shows no heading.
            group = QString::fromStdString(o.title);
            continue;
        }
        // Only what can be set now: the rest changes with other options (mode, source...).
        if (!o.settable || o.kind == ScanOption::Kind::Button || o.name.empty()) continue;
        if (!group.isEmpty()) {
            auto* heading = new QLabel("<b>" + group.toHtmlEscaped() + "</b>", inner);
            form->addRow(heading);
            group.clear();
        }
        QWidget* editor = nullptr;
        const QString value = QString::fromStdString(o.value);
        // The order of the tests decides the editor: a list of choices wins over a range, so a
        // number with fixed choices gets a combo box and not a spin box. Text is the last resort.
        if (o.kind == ScanOption::Kind::Bool) {
            auto* box = new QCheckBox(inner);
            box->setChecked(o.value == "yes");
            editor = box;
        } else if (!o.choices.empty()) {
            auto* combo = new QComboBox(inner);
            for (const std::string& c : o.choices)
                combo->addItem(QString::fromStdString(c));
            combo->setCurrentText(value);
            editor = combo;
        } else if (o.has_range) {
            auto* spin = new QDoubleSpinBox(inner);
            const bool whole = o.kind == ScanOption::Kind::Int;
            // Decimals and range come before the value, because a spin box rounds and limits what
            // it is given. Its default maximum is 99.99, so a value of 300 set first would be cut
            // down to that.
            spin->setDecimals(whole ? 0 : 2);
            spin->setRange(o.min, o.max);
            if (o.step > 0) spin->setSingleStep(o.step);
            // Text that is no number reads as 0 and is then moved into the range.
            spin->setValue(ParseInches(value));
            if (!o.unit.empty()) spin->setSuffix(" " + QString::fromStdString(o.unit));
            editor = spin;
        } else {
            editor = new QLineEdit(value, inner);
        }
        // The editor carries the option's name, so it can be found by that name among the dialog's
        // children.
        editor->setObjectName(QString::fromStdString(o.name));
        editor->setToolTip(QString::fromStdString(o.description));
        form->addRow(QString::fromStdString(o.title.empty() ? o.name : o.title) + ":", editor);
        rows_.push_back({o, editor});
    }
    auto* scroll = new QScrollArea(this);
    scroll->setWidget(inner);
    scroll->setWidgetResizable(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(scroll);
    layout->addWidget(buttons);
    resize(460, 420);
}

// Null for an option that got no row, such as a button or one that cannot be set now.
QWidget* TFmScannerSetup::Editor(const std::string& name) const {
    for (const Row& r : rows_)
        if (r.option.name == name) return r.editor;
    return nullptr;
}

// Returns just the options whose editor differs from the value the dialog opened with, so
// ShowScannerSetup does not store settings the user left alone. Check boxes are turned back into
// the same yes and no the constructor reads.
std::map<std::string, std::string> TFmScannerSetup::Changed() const {
    std::map<std::string, std::string> changed;
    for (const Row& r : rows_) {
        std::string now;
        if (auto* box = qobject_cast<QCheckBox*>(r.editor))
            now = box->isChecked() ? "yes" : "no";
        else if (auto* combo = qobject_cast<QComboBox*>(r.editor))
            now = combo->currentText().toStdString();
        else if (auto* spin = qobject_cast<QDoubleSpinBox*>(r.editor))
            now = QString::number(spin->value(), 'g', 10).toStdString();
        else if (auto* edit = qobject_cast<QLineEdit*>(r.editor))
            now = edit->text().toStdString();
        // Numbers are compared as numbers, since the same value can be written in two ways: 300.0
        // from the scanner and 300 from the spin box count as equal.
        const bool same = qobject_cast<QDoubleSpinBox*>(r.editor)
                              ? std::abs(ParseInches(QString::fromStdString(now)) -
                                         ParseInches(QString::fromStdString(r.option.value))) < 1e-6
                              : now == r.option.value;
        if (!same) changed[r.option.name] = now;
    }
    return changed;
}

// ---------------------------------------------------------------------------------------------
// The part

TScanning::TScanning(Prompts& prompts, TServices& services, QWidget* window, QSpinBox* page_count,
                     Wiring wiring)
    : prompts_(prompts), services_(services), window_(window), page_count_(page_count),
      wiring_(std::move(wiring)) {
    ImgScan1 = std::make_unique<imaging::ScanControl>();
    FmScanStatus = new print::TFmPrintStatus(window);
    FmScanStatus->setWindowTitle("Scanning...");
    // RunScan handles events while it waits. Blocking the other windows keeps the user from
    // starting a second scan meanwhile, and the Cancel button still works.
    FmScanStatus->setWindowModality(Qt::ApplicationModal);
}

TScanning::~TScanning() {
    delete FmScanStatus.data();
}

// Leaves the size in ScanPageWidth and ScanPageLength, in inches, where SetupScanFrame picks it
// up. The settings' size is used without asking when UseSelelectedSize is on. When the user gives
// no size the members keep their old values and the result is false.
bool TScanning::GetScanPageSize() {
    const Settings& s = Globals();
    if (s.UseSelelectedSize) {
        ScanPageWidth = s.DefaultPageWidth;
        ScanPageLength = s.DefaultPageLength;
        return true;
    }
    std::optional<std::pair<double, double>> size;
    if (wiring_.AskPageSize) {
        size = wiring_.AskPageSize();
    } else {
        TfmGetSize dialog(window_);
        if (dialog.exec() == QDialog::Accepted) size = dialog.Size();
    }
    if (!size) return false;
    ScanPageWidth = size->first;
    ScanPageLength = size->second;
    return true;
}

// Needs the page size members to be set already. It writes into ImgScan1's settings, so it has to
// run before the scan starts.
void TScanning::SetupScanFrame() {
    const Settings& s = Globals();
    imaging::ScanSettings& scan = ImgScan1->Settings();
    // Black and white, as faxes are; the scanner set-up may choose otherwise.
    scan.mode = "Lineart";
    scan.depth = 1;
    scan.feeder = s.FlatBed ? 0 : 1;
    scan.tl_x = scan.tl_y = 0;
    // The frame starts at the corner 0,0, so these are width and length in millimetres: 8.5 by 11
    // inches gives 215.9 by 279.4.
    scan.br_x = ScanPageWidth * kMmPerInch;
    scan.br_y = ScanPageLength * kMmPerInch;
}

// Scans with the progress window up and returns StartScan's code. `first_page` is used for the
// window's first text and does not affect what is scanned.
int TScanning::RunScan(int first_page) {
    imaging::ScanControl* scan = ImgScan1.get();
    const QString first = "Scanning Page " + QString::number(first_page);
    // Cancel works from the moment the window shows (its showing handles events).
    scan->ClearStop();
    QMetaObject::Connection cancel;
    if (FmScanStatus)
        cancel = connect(FmScanStatus->CancelButton, &QPushButton::clicked, this,
                         [scan] { scan->StopScanning(); });
    if (FmScanStatus) {
        FmScanStatus->Start(first);
        FmScanStatus->ProgressBar1->setRange(0, 0); // busy: the page's end is the scanner's
    }
    // The callback holds a QPointer and not the member, so a window destroyed before the queued
    // call runs is noticed.
    QPointer<print::TFmPrintStatus> status = FmScanStatus;
    // Widgets may be touched only on the GUI thread, so the new text is queued to qApp instead of
    // being set inside the callback. A finished page announces the next one: after page 1 the
    // window says page 2.
    scan->on_page_done = [status](int page) {
        QMetaObject::invokeMethod(
            qApp,
            [status, page] {
                if (status) status->Label1->setText("Scanning Page " + QString::number(page + 1));
            },
            Qt::QueuedConnection);
    };
    QEventLoop loop;
    std::atomic<int> rc = 0;
    // StartScan blocks until the scan ends, so it runs beside the event loop. The quit is queued
    // because a scan can end before exec has started; a direct quit would be lost then and the
    // loop would never return.
    std::thread worker([&] {
        rc = scan->StartScan();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    // The worker refers to `loop` and `rc`, which live on this stack, so it must have ended before
    // they go. After the join the code is final.
    worker.join();
    scan->on_page_done = nullptr;
    // The window is reused, so without this each scan would leave one more connection on the
    // Cancel button.
    disconnect(cancel);
    if (FmScanStatus) {
        FmScanStatus->ProgressBar1->setRange(0, 100);
        FmScanStatus->hide();
    }
    return rc;
}

// Drops the whole document, not just the last page: a cancel at the question after page 2 loses
// pages 1 and 2 as well. The scanner is released before the file is removed.
void TScanning::Cancelled() {
    ImgScan1->ReleaseScanner();
    std::error_code ec;
    if (!CurrentDocument.empty()) fs::remove(CurrentDocument, ec);
    services_.document->ClearDocument();
    if (wiring_.Status) {
        wiring_.Status(0, "Ready");
        wiring_.Status(1, "");
        wiring_.Status(2, "");
    }
}

// Cleans up as Cancelled does and then tells the user. The view is not cleared here, since
// ScanPages emptied it through ClearView before the scan, where that is wired.
void TScanning::Failed(const std::string& error) {
    ImgScan1->ReleaseScanner();
    std::error_code ec;
    if (!CurrentDocument.empty()) fs::remove(CurrentDocument, ec);
    platform::LogWarning("Scanning: " + error);
    if (wiring_.Status) {
        wiring_.Status(0, "Scanner Error ");
        wiring_.Status(1, "");
        wiring_.Status(2, "");
    }
    prompts_.Sound("alert.wav");
    prompts_.Error("An error has occurred while attempting to scan the document(s)\rThe error is: " +
                   QString::fromStdString(error) +
                   ".\rPlease make sure your scanner is properly connected to your computer.");
}

// False stands for a scanner that cannot be opened, options that cannot be listed, or a dialog
// that was declined. Callers tell the last case by an empty LastError. The scanner is left open
// for a scan to follow, so releasing it is the caller's job.
bool TScanning::ShowScannerSetup() {
    ImgScan1->SetScanner(Globals().ScannerDevice);
    std::map<std::string, ScannerOptions> kept = LoadScannerSetups();
    ImgScan1->SetKeptOptions(kept);
    std::vector<ScanOption> options;
    if (ImgScan1->PrepareScanner() < 0) {
        platform::LogWarning("Scanner setup: " + ImgScan1->LastError());
        return false;
    }
    // The dialog starts from what was chosen before, in this run or an earlier one.
    ImgScan1->ApplyChosenOptions();
    if (ImgScan1->ListOptions(options) < 0) {
        platform::LogWarning("Scanner setup: " + ImgScan1->LastError());
        return false;
    }
    TFmScannerSetup dialog(options, window_);
    const bool ok = wiring_.AskSetup ? wiring_.AskSetup(dialog) : dialog.exec() == QDialog::Accepted;
    if (!ok) return false;
    // The options are kept under the name of the scanner that was opened, which is asked for here
    // and not assumed to equal ScannerDevice.
    const std::string device = ImgScan1->OpenedScanner();
    // A reference into `kept`, so the changes below are part of the map handed to SetKeptOptions.
    // A scanner without an entry gets an empty one.
    ScannerOptions& keep = kept[device];
    bool changed = false;
    for (const auto& [name, value] : dialog.Changed()) {
        // An option the scanner refuses is skipped and not kept, so it does not come back in the
        // next run; the others are still applied.
        if (ImgScan1->SetOption(name, value) != imaging::kImagingOk) continue;
        ImgScan1->ChosenOptions()[name] = value;
        keep[name] = value;
        changed = true;
    }
    if (changed) {
        // Kept for the next runs too; this run has them also when the file cannot take them.
        ImgScan1->SetKeptOptions(kept);
        try {
            SaveScannerSetup(device, keep);
        } catch (const std::exception& e) {
            prompts_.Error(QString::fromStdString(e.what()));
        }
    }
    return true;
}

// Returns Done only when the pages were scanned and the document could be shown. One of the flags
// Scanning and Copying must be up before the call.
ScanningService::Outcome TScanning::ScanPages() {
    Settings& s = Globals();
    // A copy does not ask for a size; it uses what ScanPageWidth and ScanPageLength hold.
    if (!Copying && !GetScanPageSize()) return Outcome::Failed;
    // At least one page is scanned, also when there is no page count box or it says 0.
    const int total =
        s.ScanUntilDone ? kContinuousPages : std::max(1, page_count_ ? page_count_->value() : 1);
    if (wiring_.ClearView) wiring_.ClearView();
    // Lets the emptied view repaint before the scan begins.
    QApplication::processEvents();
    CurrentDocument = NewDocumentFileName(Copying, Scanning);
    if (CurrentDocument.empty()) {
        // Never a scan into a file without a name (or the current folder).
        if (wiring_.Status) wiring_.Status(0, "Ready");
        prompts_.Sound("alert.wav");
        prompts_.Error("The scanned document cannot be named: its folder cannot be written.");
        return Outcome::Failed;
    }
    ImgScan1->SetScanner(s.ScannerDevice);
    ImgScan1->SetKeptOptions(LoadScannerSetups());
    ImgScan1->SetImage(CurrentDocument);
    SetupScanFrame();

    int pages = 0;
    // The flatbed loop calls this once for each page, so with ShowScannerSetupBeforeScan on, the
    // set-up dialog comes up before each page. The feeder calls it once for the whole stack.
    auto scan_step = [&](int page) -> int {
        // The set-up declined ends the scan; a scanner that cannot be opened is reported by the scan.
        if (s.ShowScannerSetupBeforeScan && !ShowScannerSetup() && ImgScan1->LastError().empty())
            return imaging::kErrCancelled;
        if (wiring_.Status) wiring_.Status(0, "Scanning Page " + QString::number(page));
        return RunScan(page);
    };
    // A scan that did not give its pages ends the run: cancelled, or failed with the error shown.
    auto ended = [&](int rc) -> std::optional<Outcome> {
        // Tested before the general error below, so that a cancel brings up no error message.
        if (rc == imaging::kErrCancelled) {
            Cancelled();
            return Outcome::Cancelled;
        }
        if (rc < 0) {
            // The scanner's own message is preferred; the text for the code stands in when there
            // is none.
            Failed(ImgScan1->LastError().empty() ? imaging::ImagingErrorText(rc) : ImgScan1->LastError());
            return Outcome::Failed;
        }
        return std::nullopt;
    };
    if (!s.FlatBed) {
        // A document feeder: its pages in one go, up to the number asked for; no prompts.
        ImgScan1->SetPageOption(imaging::ScanControl::PageOption::NewFile);
        ImgScan1->SetMultiPage(true, total);
        if (const std::optional<Outcome> end = ended(scan_step(1))) return *end;
        // The feeder may run empty early: with 10 pages asked for and 4 loaded, the status shows
        // the number really scanned.
        pages = ImgScan1->PagesScanned();
    } else {
        ImgScan1->SetMultiPage(false);
        for (int page = 1; page <= total; ++page) {
            // Page 1 starts the file and later pages are added to it, so a run of 3 uses NewFile
            // once and AppendPage twice.
            ImgScan1->SetPageOption(page == 1 ? imaging::ScanControl::PageOption::NewFile
                                              : imaging::ScanControl::PageOption::AppendPage);
            if (const std::optional<Outcome> end = ended(scan_step(page))) return *end;
            // Counted after the page has succeeded, so the number is right when the user stops
            // with No.
            pages = page;
            prompts_.Sound("alert.wav");
            if (s.ScanUntilDone) {
                // No ends the run and keeps the pages so far, while Cancel throws them away.
                const Prompts::Answer a =
                    prompts_.Ask("Page " + QString::number(page) + " Scanned.  More Pages to Scan ?",
                                 Prompts::Buttons::YesNoCancel);
                if (a == Prompts::Answer::Cancel) {
                    Cancelled();
                    return Outcome::Cancelled;
                }
                if (a == Prompts::Answer::No) break;
            } else if (total > page) {
                // Asked only while another page is due: with 3 pages the question comes after
                // pages 1 and 2 but not after 3.
                const Prompts::Answer a =
                    prompts_.Ask("Page " + QString::number(page) + " Scanned.  Load Page " +
                                     QString::number(page + 1) + " in Scanner",
                                 Prompts::Buttons::OkCancel);
                if (a == Prompts::Answer::Cancel) {
                    Cancelled();
                    return Outcome::Cancelled;
                }
            }
        }
    }
    // Runs that were cancelled or failed have released the scanner already, in Cancelled or
    // Failed.
    ImgScan1->ReleaseScanner();

    const bool shown = services_.document->ShowDocument(CurrentDocument);
    if (wiring_.Status) {
        wiring_.Status(0, QString::number(pages) + (pages == 1 ? " Page" : " Pages"));
        if (shown) {
            std::error_code ec;
            const auto size = fs::file_size(CurrentDocument, ec);
            wiring_.Status(1, QString::fromStdString(fs::path(CurrentDocument).filename().string()));
            // file_size returns a huge number on error, so the error code is checked and 0 is
            // shown instead.
            wiring_.Status(2, QLocale(QLocale::English).toString(qulonglong(ec ? 0 : size)) + " bytes");
        }
    }
    std::vector<imaging::PageInfo> infos;
    // Looks at the first page alone, and either direction is enough: 200 by 200 passes without a
    // word, 300 by 300 brings up the message.
    if (shown && imaging::ReadPageInfos(CurrentDocument, infos) == imaging::kImagingOk && !infos.empty() &&
        (infos[0].x_resolution >= 201 || infos[0].y_resolution >= 201) && !s.DontShowResMsg) {
        TFmResMsg message(window_);
        // Without the wiring, the comma runs the dialog first and then reads its check box. The
        // answer is saved either way, and a failed save is only logged.
        s.DontShowResMsg = wiring_.ShowResMsg ? wiring_.ShowResMsg(message)
                                              : (message.exec(), message.CheckBox1->isChecked());
        try {
            SaveSettings();
        } catch (const std::exception& e) {
            platform::LogWarning(std::string("Saving the resolution warning's answer: ") + e.what());
        }
    }
    if (window_) window_->activateWindow();
    // A document that was scanned but cannot be shown counts as failed, though its file is left in
    // place.
    return shown ? Outcome::Done : Outcome::Failed;
}

void TScanning::ScanDocuments1Click() {
    // The new scan replaces the shown document: its unsaved notes are saved or let go first.
    if (!services_.document->MayReplaceDocument()) return;
    // Raised after the question above, so the flag is not up while the user decides, and lowered
    // when the scan returns.
    const FlagUp scanning(Scanning);
    ScanPages();
}

void TScanning::btnCopyClick() {
    if (wiring_.ClearDocument && !wiring_.ClearDocument()) return;
    // Stays up to the end of the method, through the questions and the printing as well as the
    // scan.
    const FlagUp copying(Copying);
    if (ScanPages() != Outcome::Done) return;
    // A cancel here skips the printing; the scanned document stays as it is.
    if (Globals().PauseAfterScan) {
        prompts_.Sound("alert.wav");
        if (prompts_.Ask("Ready to Print, Click Ok to Continue", Prompts::Buttons::OkCancel) ==
            Prompts::Answer::Cancel)
            return;
    }
    int pages = 0;
    // The number of pages is read from the file because ScanPages returns just its outcome. A file
    // that cannot be read or has no pages ends the copy before any options are asked for.
    if (imaging::TiffPageCount(CurrentDocument, pages) < 0 || pages < 1) return;
    std::optional<print::PrintOptions> options = services_.printing->AskPrintOptions(pages, false);
    if (!options) return;
    // The options dialog was opened without a page range, so the whole document is set here: 1 to
    // 3 for a copy of three pages.
    options->first_page = 1;
    options->last_page = pages;
    services_.printing->PrintPages(CurrentDocument, *options);
}

void TScanning::SelectSource1Click() {
    std::vector<imaging::ScannerDevice> devices;
    imaging::ListScanners(devices);
    if (devices.empty()) {
        prompts_.Warn("No scanner was found.");
        return;
    }
    QStringList items;
    int current = 0;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const imaging::ScannerDevice& d = devices[i];
        items << QString::fromStdString(d.vendor + " " + d.model + " (" + d.name + ")");
        // Preselects the scanner in the settings; when it is not found the first entry stays
        // selected.
        if (d.name == Globals().ScannerDevice) current = int(i);
    }
    bool ok = false;
    const QString item =
        QInputDialog::getItem(window_, "Select Scanner", "Scan with:", items, current, false, &ok);
    if (!ok) return;
    // The dialog returns the chosen text, so its position is looked up again. The device name in
    // brackets tells two scanners of the same model apart.
    const int index = int(items.indexOf(item));
    if (index < 0) return;
    // The old scanner is let go and its chosen options are dropped before the switch, because
    // option names and values belong to one device and need not exist on another.
    ImgScan1->ReleaseScanner();
    ImgScan1->ChosenOptions().clear();
    Globals().ScannerDevice = platform::ToCp1252(QString::fromStdString(devices[std::size_t(index)].name));
    // The new scanner is already in use for this run; a failed save is shown but does not undo the
    // choice.
    try {
        SaveSettings();
    } catch (const std::exception& e) {
        prompts_.Error(QString::fromStdString(e.what()));
    }
}

void TScanning::ScannerSetup1Click() {
    // A declined dialog leaves LastError empty and passes without a warning.
    if (!ShowScannerSetup() && !ImgScan1->LastError().empty())
        prompts_.Warn(QString::fromStdString(ImgScan1->LastError()) + ".");
    // The set-up opened the scanner and no scan follows here, so it is released on success and
    // failure alike.
    ImgScan1->ReleaseScanner();
}

} // namespace ov::app
