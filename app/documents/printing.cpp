/*
 * Prints documents, received faxes and picture files in two ways, spooled or through the edit
 * control's printing. Both ways describe the work as a DocumentPrint built by Job and hand it to
 * Run, which looks after the progress window, the wait cursor and exceptions. Names go through
 * ListName on their way to the printer list and through SettingName on their way back to the
 * settings. Both ways prefer SelectedPrinterName to PrintTo, so a choice from the options dialog
 * must be stored there before printing starts. The list is refreshed before a printer is selected
 * for a print.
 */
#include "app/documents/printing.h"

#include "app/program_folder.h"
#include "app_core/settings.h"
#include "fax_printer/printer_install.h"
#include "platform/core/atomic_file.h"
#include "platform/core/log.h"
#include "platform/core/text_codec.h"
#include "platform/imaging/page_view.h"
#include "platform/print/printer_list.h"

#include <QApplication>
#include <QGroupBox>
#include <QInputDialog>
#include <algorithm>

namespace ov::app {
namespace fs = std::filesystem;
using imaging::PageScale;

namespace {
// Printer names are kept in the settings' code page; CUPS names them in UTF-8.
std::string ListName(const std::string& setting) {
    return platform::Cp1252ToUtf8(setting);
}
// The reverse of ListName, needed before a name picked from the list goes into PrintTo or
// SelectedPrinterName, since those are converted again when they are read.
std::string SettingName(const std::string& list_name) {
    return platform::Utf8ToCp1252(list_name);
}
// Pages of a TIFF document; a picture file is one page.
int DocumentPages(const std::string& file) {
    // Starts at 0 because it is returned as it stands for errors other than kErrNotTiff.
    int count = 0;
    const int rc = imaging::TiffPageCount(file, count);
    return rc == imaging::kErrNotTiff ? 1 : count;
}
// A bound of -1 is open: -1 and -1 on a document of 5 pages give 1 to 5. The file is opened for
// counting only when the last page is open.
print::DocumentPrint Job(const std::string& printer, const std::string& document, int first, int last,
                         int copies, bool collate, bool reverse, PageScale scale, const std::string& title) {
    return {.printer = printer,
            .document = document,
            .first_page = first == -1 ? 1 : first,
            .last_page = last == -1 ? DocumentPages(document) : last,
            .copies = copies,
            .collate = collate,
            .reverse = reverse,
            .scale = scale,
            .title = title};
}
} // namespace

TPrinting::TPrinting(Prompts& prompts, TServices& services, QWidget* window, Wiring wiring)
    : prompts_(prompts), services_(services), window_(window), wiring_(std::move(wiring)) {
    FmPrintStatus = new print::TFmPrintStatus(window);
}

TPrinting::~TPrinting() {
    // The parent window may have destroyed the progress window already. The QPointer is null then
    // and the delete does nothing.
    delete FmPrintStatus.data();
}

// Compares FaxTo with the name last used on each call, so a change in the settings takes effect at
// the next use without a notice. The members are mutable because const methods such as
// CurrentPrinterName come through here.
print::PrinterSelection& TPrinting::Printers() const {
    const std::string& fax_to = Globals().FaxTo;
    const std::string fax = ListName(fax_to.empty() ? faxprinter::kFaxPrinterName : fax_to);
    if (fax != fax_printer_) {
        fax_printer_ = fax;
        printers_.SetFaxPrinterName(fax);
    }
    return printers_;
}

void TPrinting::Beep() {
    if (wiring_.Beep)
        wiring_.Beep();
    else
        QApplication::beep();
}

QStringList TPrinting::InstalledPrinterNames() const {
    QStringList names;
    // When CUPS gives no answer the list is empty, which a caller cannot tell from a system
    // without printers.
    for (const std::string& name : print::CupsPrinterNames().value_or(std::vector<std::string>{}))
        names << QString::fromStdString(name);
    return names;
}

QString TPrinting::CurrentPrinterName() const {
    return QString::fromStdString(Printers().Current());
}

std::string TPrinting::GetNormalPrinterName() {
    // PrintTo goes in as UTF-8 to match the list, and the answer is turned back into the settings'
    // code page for the caller.
    return SettingName(print::GetNormalPrinterName(Printers(), ListName(Globals().PrintTo)));
}

void TPrinting::RestoreNormalPrinter() {
    // The result of Select is not looked at, so a normal printer that is no longer listed brings
    // up no message.
    Printers().Select(ListName(Globals().NormalPrinterName));
}

// `print` picks the DocumentPrinter method; the rest is the same for both ways. Failures, also
// thrown ones derived from std::exception, come back as a negative code, so callers check the
// result and need no try block.
print::PrintResult TPrinting::Run(const std::function<print::PrintResult(print::DocumentPrinter&)>& print) {
    print::DocumentPrinter printer(ProgramFolder() / "Temp");
    printer.OnProgress = [this](int percent, const std::string& text) {
        // The window belongs to its parent and may be gone while a print runs; the callback then
        // answers true without it.
        if (!FmPrintStatus) return true;
        // Shown at the first progress report rather than before the print, so a job that fails at
        // once does not flash a window.
        if (!FmPrintStatus->isVisible()) FmPrintStatus->Start(QString::fromStdString(text));
        return FmPrintStatus->Step(percent, QString::fromStdString(text));
    };
    QApplication::setOverrideCursor(Qt::WaitCursor);
    print::PrintResult result;
    // Catching here lets the lines below restore the cursor and hide the window after an exception
    // too. Override cursors are stacked, so a missed restore would leave the wait cursor on.
    try {
        result = print(printer);
    } catch (const std::exception& e) {
        result = {imaging::kErrDevice, 0, 0, e.what()};
    }
    QApplication::restoreOverrideCursor();
    if (FmPrintStatus) FmPrintStatus->hide();
    if (result.code < 0) platform::LogWarning("Printing: " + result.error);
    return result;
}

// Refreshes before selecting, so a printer added since the last print is found. The empty string
// is the sign to give up, and the user has been told by then.
std::string TPrinting::DirectPrinter() {
    const std::string& chosen = SelectedPrinterName.empty() ? Globals().PrintTo : SelectedPrinterName;
    Printers().Refresh();
    if (!Printers().Select(ListName(chosen))) {
        Beep();
        prompts_.Warn("Use Options to select the default printer");
        return {};
    }
    return ListName(chosen);
}

bool TPrinting::PrintThroughEditControl(print::DocumentPrint job, bool each_page) {
    // Showing progress can let the user act again while a job runs. A second call is turned away,
    // not queued, and returns false.
    if (ImagingPrintBusy) {
        platform::LogInfo("Printing " + job.document.string() + " skipped: a print is running");
        return false;
    }
    ImagingPrintBusy = true;
    // Takes the flag down on each return below and also when an exception passes through. It is
    // declared after the flag is raised, so the refused call above does not clear a running
    // print's flag.
    struct Clear {
        bool& busy;
        ~Clear() { busy = false; }
    } clear{ImagingPrintBusy};
    // Replaces whatever printer the job came with, which is why the callers in this class leave it
    // empty.
    job.printer = DirectPrinter();
    if (job.printer.empty()) return false;
    job.title = job.document.filename().string();
    const print::PrintResult result =
        Run([&](print::DocumentPrinter& p) { return each_page ? p.PrintSpooled(job) : p.PrintDirect(job); });
    // A cancel is the user's own choice and gets no message. The result depends on the jobs sent,
    // so a print that fails after its second job shows the error and still returns true.
    if (result.code < 0 && result.code != imaging::kErrCancelled)
        prompts_.Error(QString::fromStdString("The document could not be printed: " + result.error));
    return result.jobs > 0;
}

bool TPrinting::PrintToDefaultPrinter(const std::string& document, int first_page, int last_page, int copies,
                                      PageScale scale) {
    // Collation and reverse order are off because this way hands the page range to PrintDirect in
    // one call.
    return PrintThroughEditControl(Job({}, document, first_page, last_page, copies, false, false, scale, {}),
                                   false);
}

bool TPrinting::PrintDocument(const std::string& printer, const std::string& document, int first_page,
                              int last_page, int copies, bool collate, bool reverse, PageScale scale) {
    Settings& s = Globals();
    Printers().Refresh();
    if (printer.empty()) {
        // Fills the setting in memory for later prints as well; nothing is saved to the settings
        // file here.
        if (s.PrintTo.empty()) s.PrintTo = s.NormalPrinterName;
        Printers().Select(ListName(s.PrintTo));
    } else {
        Printers().Select(ListName(printer));
    }
    // Takes the first of the two names that is listed, the dialog's choice before PrintTo, and the
    // system default when neither is.
    const std::string target =
        Printers().FirstListedOrDefault({ListName(SelectedPrinterName), ListName(s.PrintTo)});
    const print::DocumentPrint job =
        Job(target, document, first_page, last_page, copies, collate, reverse, scale, std::string());
    const print::PrintResult result = Run([&](print::DocumentPrinter& p) { return p.PrintSpooled(job); });
    // The spooler's way fails with a beep only.
    if (result.code < 0 && result.code != imaging::kErrCancelled) Beep();
    return result.jobs > 0;
}

bool TPrinting::RawPrintFile(const std::string& printer, const std::string& file) {
    const std::string name = Printers().FirstListedOrDefault({ListName(printer)});
    std::string error;
    // A positive result counts as accepted; zero or less beeps and returns false.
    if (print::RawPrintFile(name, file, &error) > 0) return true;
    Beep();
    return false;
}

void TPrinting::ShowInView(const std::string& file) {
    DocumentService& shown = *services_.document;
    imaging::PageView* view = shown.View();
    // Notes or turned pages not yet saved on the shown document are not thrown away for a print;
    // the fax prints from its file anyway.
    if (!view || view->HasUnsavedChanges()) return;
    // Raised around Display so that the page change it causes is not taken for the user's.
    shown.SetPageChangeByProgram(true);
    view->Display(QString::fromStdString(file));
    shown.SetPageChangeByProgram(false);
}

void TPrinting::PrintReceivedFax(const std::string& apf_file) {
    std::error_code ec;
    platform::CreatePrivateDirectories(ProgramFolder() / "Temp", ec);
    // The printed file is the TIFF beside the given one: in/0001.apf leads to in/0001.tif. The
    // given file itself is not opened here.
    const std::string tif = fs::path(apf_file).replace_extension(".tif").string();
    if (fs::exists(tif, ec)) {
        ShowInView(tif);
        // A received page keeps its fax scale, whichever way it is printed.
        if (!Globals().UseImagingPrinter)
            PrintDocument(Globals().PrintTo, tif, -1, -1, 1, false, false, PageScale::Fax);
        else
            PrintToDefaultPrinter(tif, -1, -1, 1, PageScale::Fax);
    } else {
        platform::LogWarning("Printing a received fax: " + tif + " does not exist");
    }
    if (FmPrintStatus) FmPrintStatus->hide();
}

void TPrinting::PrintShownDocument() {
    DocumentService& shown = *services_.document;
    imaging::PageView* view = shown.View();
    // The print reads from a file, so an image without a file name is refused along with an empty
    // view.
    if (!view || view->Image().isEmpty() || !view->ImageDisplayed()) return;
    const std::string file = view->Image().toStdString();
    const std::optional<print::PrintOptions> options = AskPrintOptions(view->PageCount(), true);
    if (!options) return;
    const Settings& s = Globals();
    // Must come before either way of printing, as both read the printer from here. The choice
    // stays for later prints.
    SelectedPrinterName = SettingName(options->printer);
    if (!s.UseImagingPrinter) {
        shown.SetPageChangeByProgram(true);
        PrintDocument("", file, options->first_page, options->last_page, options->copies, options->collate,
                      options->reverse);
        shown.SetPageChangeByProgram(false);
        return;
    }
    // The edit control's way, a job for each page and copy so that order and collation hold.
    PrintThroughEditControl(Job({}, file, options->first_page, options->last_page, options->copies,
                                options->collate, options->reverse, PageScale::ActualSize, {}),
                            true);
}

std::optional<print::PrintOptions> TPrinting::AskPrintOptions(int page_count, bool range) {
    const Settings& s = Globals();
    Printers().Refresh();
    // The page count is raised to at least 1, so the form gets a usable range for a count of 0 as
    // well.
    print::PrintOptionsForm form(std::max(page_count, 1), Printers().Printers(), ListName(s.PrintTo),
                                 ListName(s.NormalPrinterName), Printers().Current());
    // A printer picked in the form becomes the current one at once, before the dialog is
    // confirmed.
    form.OnPrinterChosen = [this](const std::string& name) { Printers().Select(name); };
    bool confirmed = false;
    if (wiring_.AskOptions) {
        confirmed = wiring_.AskOptions(form);
    } else {
        print::TFmGetNumCopies dialog(form, window_);
        // With `range` false the user cannot choose pages and the caller sets them itself, as the
        // copy command does.
        dialog.GroupBox1->setEnabled(range);
        confirmed = dialog.exec() == QDialog::Accepted;
    }
    return confirmed ? form.Result() : std::nullopt;
}

void TPrinting::PrinterSetup() {
    Printers().Refresh();
    const std::vector<std::string>& printers = Printers().Printers();
    const std::string current = ListName(Globals().PrintTo);
    std::optional<std::string> chosen;
    if (wiring_.ChoosePrinter) {
        chosen = wiring_.ChoosePrinter(printers, current);
    } else {
        QStringList items;
        for (const std::string& name : printers)
            items << QString::fromStdString(name);
        // Preselects the present printer; one that is no longer listed falls back to the first
        // entry.
        const auto at = std::find(printers.begin(), printers.end(), current);
        bool ok = false;
        const QString item =
            QInputDialog::getItem(window_, "Printer Setup", "Print documents on:", items,
                                  at == printers.end() ? 0 : int(at - printers.begin()), false, &ok);
        if (ok && !item.isEmpty()) chosen = item.toStdString();
    }
    if (!chosen) return;
    // Changed in memory before saving. When the save fails the user sees the error, but the choice
    // still holds for this run.
    Globals().PrintTo = SettingName(*chosen);
    try {
        SaveSettings();
    } catch (const std::exception& e) {
        prompts_.Error(QString::fromStdString(e.what()));
    }
}

// An empty printer in the options leaves the earlier choice in place. Collation and reverse order
// reach only the spooled way, because PrintToDefaultPrinter has no parameters for them.
void TPrinting::PrintPages(const std::string& tiff_file, const print::PrintOptions& options) {
    if (!options.printer.empty()) SelectedPrinterName = SettingName(options.printer);
    if (Globals().UseImagingPrinter)
        PrintToDefaultPrinter(tiff_file, options.first_page, options.last_page, options.copies);
    else
        PrintDocument("", tiff_file, options.first_page, options.last_page, options.copies, options.collate,
                      options.reverse);
}

// Has no fallback, unlike PrintDocument: a printer that is not listed returns false without a
// message or beep. The range is fixed at page 1, so the file is not opened for counting.
bool TPrinting::PrintBitmapFile(const std::string& printer, const std::string& file) {
    Printers().Refresh();
    const std::string name = ListName(printer);
    if (!Printers().Select(name)) return false;
    const print::DocumentPrint job =
        Job(name, file, 1, 1, 1, false, false, PageScale::PaperWidth, fs::path(file).filename().string());
    return Run([&](print::DocumentPrinter& p) { return p.PrintSpooled(job); }).jobs > 0;
}

} // namespace ov::app
