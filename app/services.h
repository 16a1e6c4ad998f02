#pragma once
// The operations that the program's features provide to the main window and its parts. Each
// feature has a small interface here; its default does what the program does without that
// feature (mostly nothing). A feature's part implements the interface in its own files, and the
// window installs it in one place (TfmOV2Main::CreateParts, main_window_parts.cpp). Parts call the
// features through TServices at the moment they need them, so tests can install fakes any time
// before they act.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/net/transfer.h"
#include "platform/print/print_options.h"

namespace ov::imaging {
class PageView;
}

namespace ov::app {

class HistoryList;
struct CoverChoice;

// The virtual-fax listener thread, as the owner of the line starts and ends it (the virtual-fax
// part makes it and holds it while a job runs).
class VirtualFaxListener {
public:
    virtual ~VirtualFaxListener() = default;
    virtual void StartListening() = 0;
    // Asks the thread to end; the second also waits until it has.
    virtual void Terminate() = 0;
    virtual void TerminateAndJoin() = 0;
};

// The line and the network connection as mail and virtual faxes use them: dial-up networking
// (dialled when in use), and the call and virtual-fax monitoring they pause while they exchange.
class LineConnections {
public:
    virtual ~LineConnections() = default;
    // Dials when dial-up networking is in use and no connection is up; true when online.
    virtual bool Connect() = 0;
    virtual bool UsesDialUp() const = 0;
    // A dial-up connection this program made is up; hangs it up.
    virtual bool ConnectedByUs() = 0;
    virtual void Disconnect() = 0;
    // The last dialling was stopped by the user / failed; the stop asked for or cleared.
    virtual bool DialAborted() const = 0;
    virtual void SetDialAborted(bool on) = 0;
    virtual bool DialError() const = 0;
    // Call monitoring, and whether received faxes are forwarded by e-mail meanwhile; monitoring
    // restarted without the forwarding question.
    virtual bool CallMonitorOn() const = 0;
    virtual void SetCallMonitor(bool on) = 0;
    virtual bool ForwardReceivedFaxes() const = 0;
    virtual void SetRearmWithoutAsking(bool on) = 0;
    // Virtual-fax monitoring and its listener (null while none runs).
    virtual bool VFMonitoring() const = 0;
    virtual void SetVirtualFaxMonitor(bool on) = 0;
    virtual VirtualFaxListener* Listener() const = 0;
};

// A mail or FTP server from the settings (texts in the settings' code page), with the mail time-out.
net::ServerSettings MailServerSettings(const std::string& server, const std::string& user,
                                       const std::string& password);
// The SMTP server of the settings; it is logged in to, with the mail password, when a user name is
// set.
net::ServerSettings SmtpServerSettings();

// Exchanges with mail and FTP servers in the mail progress window, which the e-mail part keeps and
// virtual faxes use too: the window's caption, lines, bar and "Cancel", and the work run off the
// user-interface thread while it shows.
class ServerExchange {
public:
    virtual ~ServerExchange() = default;
    // A new exchange: what an earlier "Cancel" left set is cleared, and the window shows under
    // `caption`, emptied, with or without its bar.
    virtual void StartExchange(const QString& caption, bool with_bar) = 0;
    virtual void ExchangeLine(const QString& line) = 0;
    virtual void ExchangePercent(int percent) = 0;
    // Hides the window; its bar shows again for the next exchange.
    virtual void EndExchange() = 0;
    // Runs a mail or FTP exchange off the user-interface thread; its percentages (and with `smtp`
    // the SMTP client's steps) go to the window, whose "Cancel" stops it. Throws what the exchange
    // throws.
    virtual void RunTransfer(const std::function<void(const net::TransferEvents&)>& work,
                             bool smtp = false) = 0;
    // The switch that "Cancel" and the program's close throw; the clients of an exchange take it.
    virtual net::TransferControl* Control() = 0;
};

// Cover pages: filling and rendering at send time, the chooser, the editor.
class CoverPageService {
public:
    virtual ~CoverPageService() = default;
    // Fills a copy of the template for one recipient; returns the filled copy (empty: none).
    virtual std::string BuildCoverPage(const std::string& /*cover_template*/,
                                       const std::string& /*fax_number*/, int /*pages*/,
                                       const std::string& /*recipient*/, const std::string& /*sender*/,
                                       const std::string& /*subject*/) {
        return {};
    }
    // Draws a filled template and prints it to the fax printer.
    virtual void RenderCoverPage(const std::string& /*filled_template*/) {}
    // The cover page chooser of the recipient dialog; false when cancelled.
    virtual bool PickCoverPage(CoverChoice& /*choice*/) { return false; }
    // The cover page editor ("Cover Page Designer...").
    virtual void ShowCoverPageEditor() {}
};

// E-mail: a queued job sent as an attachment, a received fax forwarded.
class MailService {
public:
    virtual ~MailService() = default;
    // Mails a queued job's TIFF file to the job's recipients; true when the message went.
    virtual bool SendFaxByEmail(const std::string& /*file_name*/) { return false; }
    // Mails a received fax's TIFF file to the forwarding recipients.
    virtual void SendReceivedFaxByEmail(const std::string& file);
};

// Virtual faxes: a queued job sent to other workstations, the listener after a job.
class VirtualFaxService {
public:
    virtual ~VirtualFaxService() = default;
    virtual void SendVirtualFaxes(const std::string& /*file_name*/) {}
    // Holds the virtual-fax listener at its next safe point (the mailbox check, the retrieval)
    // until ResumeListener.
    virtual void SuspendListener() {}
    // Lets the virtual-fax listener go on after a job.
    virtual void ResumeListener() {}
};

// Scanning into the document view.
class ScanningService {
public:
    virtual ~ScanningService() = default;
    enum class Outcome { Done, Failed, Cancelled };
    // Scans pages into a new document and shows it (the fax command's "Scan & Send").
    virtual Outcome ScanPages() { return Outcome::Failed; }
    // "&Scan" / "Scan Documents".
    virtual void ScanDocuments() {}
    // "&Copy": scans, then prints.
    virtual void CopyDocuments() {}
    // "Select Scanner...".
    virtual void SelectScanner() {}
    // "Scanner Setup...".
    virtual void ScannerSetup() {}
};

// Printing documents, and the printers of the system.
class PrintingService {
public:
    virtual ~PrintingService() = default;
    // The installed printers in the order of the printer list, and the current one.
    virtual QStringList InstalledPrinterNames() const;
    virtual QString CurrentPrinterName() const;
    // The printer to return to at the close ("NormalPrinterName", in the settings' code page).
    virtual std::string GetNormalPrinterName();
    // Selects the remembered normal printer again.
    virtual void RestoreNormalPrinter() {}
    // Prints a received fax, named by its APF file (the TIFF file beside it is printed).
    virtual void PrintReceivedFax(const std::string& file);
    // The Print command: the shown document, with the options the user chooses.
    virtual void PrintShownDocument() {}
    // "Printer Setup...": the printer for documents is chosen and saved.
    virtual void PrinterSetup() {}
    // The print options dialog for a document of `page_count` pages ("Print &All Pages"; with
    // `range` off the page range cannot be changed); nothing when it is not confirmed or a field is
    // left empty.
    virtual std::optional<print::PrintOptions> AskPrintOptions(int /*page_count*/, bool /*range*/) {
        return std::nullopt;
    }
    // Prints pages of a TIFF document with the caller's options (copying), the way the settings say.
    virtual void PrintPages(const std::string& /*tiff_file*/, const print::PrintOptions& /*options*/) {}
    // Prints a picture file as one page; false when the printer is not listed.
    virtual bool PrintBitmapFile(const std::string& /*printer*/, const std::string& /*file*/) {
        return false;
    }
};

// The shown document of the Image tab: its annotations, and showing documents in it (scanning
// shows its new document and appends further scanned pages).
class DocumentService {
public:
    virtual ~DocumentService() = default;
    virtual int AnnotationGroupCount() { return 0; }
    // Burns the annotations into the image.
    virtual void BurnIn() {}
    // BurnIn when the image has annotations (a count that fails counts as none).
    void BurnInIfAnnotated();
    // Shows a TIFF file from page 1 as the document being worked on (CurrentDocument); a file that
    // cannot be shown is reported to the user. True when it is shown.
    virtual bool ShowDocument(const std::string& /*file*/) { return false; }
    // Shows a received TIFF file (a native path) that is printed on arrival, without the edit tools; a shown
    // document with unsaved changes stays. True when it is shown.
    virtual bool ShowReceivedDocument(const std::string& /*file*/) { return false; }
    // Appends the pages of a TIFF file to the shown document, saves and shows it again.
    virtual bool AppendPages(const std::string& /*source*/) { return false; }
    // The question before the shown document is replaced, when it has work not yet saved; false
    // when the user keeps it.
    virtual bool MayReplaceDocument() { return true; }
    // Empties the view and its tools without a question.
    virtual void ClearDocument() {}
    virtual void ShowEditTools(bool /*show*/) {}
    virtual void ResetAnnotationTools() {}
    // Selects the zoom box entry for a zoom in percent.
    virtual void SyncZoomCombo(int /*percent*/) {}
    // The edit control that shows the document (null: none).
    virtual imaging::PageView* View() { return nullptr; }
    // Set while the program, not the user, turns the shown pages (printing shows a fax first).
    virtual void SetPageChangeByProgram(bool /*on*/) {}
};

// The settings dialog.
class SettingsDialogService {
public:
    virtual ~SettingsDialogService() = default;
    virtual void ShowSettings() {}
};

// Archives of the history lists: the selected rows' files moved into the list's archive, recovered
// into the list's folder, or deleted from the archive.
class ArchiveService {
public:
    virtual ~ArchiveService() = default;
    virtual void MoveToArchive(HistoryList&) {}
    virtual void RecoverSelectedFromArchive(HistoryList&) {}
    virtual void DeleteFromArchive(HistoryList&) {}
};

// The diagnostics snapshot in the program INI file.
class DiagnosticsService {
public:
    virtual ~DiagnosticsService() = default;
    virtual void WriteDiagnostics() {}
};

// The fax printer's installation, and the print jobs CUPS held while the program was not running.
class FaxPrinterService {
public:
    virtual ~FaxPrinterService() = default;
    // Installs the fax printer for other programs; true when it is there. When it is not, the user
    // has been told (the program's own documents are faxed without it).
    virtual bool InstallFaxPrinter() { return true; }
    // Lets CUPS hand over the held jobs (asked off the user-interface thread).
    virtual void ReleaseHeldFaxJobs();
};

// One of each, the default until a feature installs its own.
struct TServices {
    std::unique_ptr<CoverPageService> cover_pages = std::make_unique<CoverPageService>();
    std::unique_ptr<MailService> mail = std::make_unique<MailService>();
    std::unique_ptr<VirtualFaxService> virtual_faxes = std::make_unique<VirtualFaxService>();
    std::unique_ptr<ScanningService> scanning = std::make_unique<ScanningService>();
    std::unique_ptr<PrintingService> printing = std::make_unique<PrintingService>();
    std::unique_ptr<DocumentService> document = std::make_unique<DocumentService>();
    std::unique_ptr<SettingsDialogService> settings_dialog = std::make_unique<SettingsDialogService>();
    std::unique_ptr<ArchiveService> archives = std::make_unique<ArchiveService>();
    std::unique_ptr<DiagnosticsService> diagnostics = std::make_unique<DiagnosticsService>();
    std::unique_ptr<FaxPrinterService> fax_printer = std::make_unique<FaxPrinterService>();
};

} // namespace ov::app
