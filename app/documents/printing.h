#pragma once
// Printing documents on paper: the Print command with its options dialog, the two ways of printing
// (through the edit control's page printing, one job per copy, or the program's own spooled
// printing, one job per page and copy), received faxes printed at their fax scale, a picture file
// printed as one page, and the program's own current printer, which never changes the system's
// default printer.
#include "app/prompts.h"
#include "app/services.h"
#include "platform/imaging/page_printer.h"
#include "platform/print/print_dialogs.h"
#include "platform/print/print_jobs.h"
#include "platform/print/printers.h"

#include <QPointer>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace ov::imaging {
class PageView;
}

namespace ov::app {

class TPrinting : public PrintingService {
public:
    // Stand-ins for tests.
    struct Wiring {
        std::function<void()> Beep; // a plain message beep; null: the system's
        // Runs the print options dialog; nothing when it is not confirmed. Null: the dialog.
        std::function<bool(print::PrintOptionsForm&)> AskOptions;
        // "Printer Setup...": the printer chosen among `printers`; nothing when cancelled. Null: a
        // chooser dialog.
        std::function<std::optional<std::string>(const std::vector<std::string>& printers,
                                                 const std::string& current)>
            ChoosePrinter;
    };
    // `services`: the shown document (its edit control prints and shows received faxes); `window`:
    // the parent of the dialogs and of the progress window.
    TPrinting(Prompts& prompts, TServices& services, QWidget* window, Wiring wiring = {});
    ~TPrinting() override;

    // --- PrintingService ---
    // Every printer CUPS offers (the fax printer too), and the program's current printer.
    QStringList InstalledPrinterNames() const override;
    QString CurrentPrinterName() const override;
    std::string GetNormalPrinterName() override;
    void RestoreNormalPrinter() override;
    void PrintReceivedFax(const std::string& apf_file) override;
    void PrintShownDocument() override; // Print1Click
    void PrinterSetup() override;       // PrinterSetup1Click
    std::optional<print::PrintOptions> AskPrintOptions(int page_count, bool range) override;
    void PrintPages(const std::string& tiff_file, const print::PrintOptions& options) override;
    bool PrintBitmapFile(const std::string& printer, const std::string& file) override;

    // --- The ways of printing (names in the settings' code page, files as native paths) ---
    // Through the edit control's page printing: pages first..last (-1: the first, the last) of
    // `document`, one job per copy on SelectedPrinterName, else PrintTo; a printer that is not
    // listed is warned about and nothing is printed. False when nothing was printed.
    bool PrintToDefaultPrinter(const std::string& document, int first_page, int last_page, int copies,
                               imaging::PageScale scale = imaging::PageScale::ActualSize);
    // The spooled way: every page of the range as its own job per copy on SelectedPrinterName, else
    // PrintTo, else the system default. `document` is a TIFF document or a picture file (its only
    // page). A job the printer refuses beeps. False when nothing was printed.
    bool PrintDocument(const std::string& printer, const std::string& document, int first_page, int last_page,
                       int copies, bool collate, bool reverse,
                       imaging::PageScale scale = imaging::PageScale::PaperWidth);
    // Sends a file unchanged to a printer (the system default when it is not listed) and deletes it;
    // a refused job beeps.
    bool RawPrintFile(const std::string& printer, const std::string& file);

    // --- State ---
    std::string SelectedPrinterName; // the printer last chosen in the options dialog (or by copying)
    bool ImagingPrintBusy = false;   // a print through the edit control is running
    QPointer<print::TFmPrintStatus> FmPrintStatus; // made with the part, shown while printing
    // The paper printers and the current one, with the fax printer ("FaxTo") left out.
    print::PrinterSelection& Printers() const;

private:
    // Prints with the progress window up; false when nothing was printed.
    print::PrintResult Run(const std::function<print::PrintResult(print::DocumentPrinter&)>& print);
    // The printer of the edit control's printing, selected; empty (the user warned) when it is not
    // listed.
    std::string DirectPrinter();
    // The edit control's way for `job` (its printer and title are filled in here): one job per copy
    // of the range, or with `each_page` one job per page and copy. Busy while it runs.
    bool PrintThroughEditControl(print::DocumentPrint job, bool each_page);
    void ShowInView(const std::string& file);
    void Beep();

    Prompts& prompts_;
    TServices& services_;
    QPointer<QWidget> window_;
    Wiring wiring_;
    mutable print::PrinterSelection printers_;
    mutable std::string fax_printer_; // the fax printer the selection leaves out
};

} // namespace ov::app
