// The work forms of the job in hand; faxing the shown document through the in-process fax printer.
#include "app/documents/fax_pages_dialog.h"
#include "app/main_window/main_window.h"
#include "app/sending/send_fax_line.h"
#include "app_core/data_files.h"
#include "app_core/settings.h"
#include "platform/core/atomic_file.h"
#include "platform/core/log.h"
#include "platform/core/text_codec.h"
#include "platform/print/fax_printer_queue.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>

namespace ov::app {

// Faxes the document in view, scanning one first if nothing is shown, or faxes chosen pages of it
// through a temporary copy. Both ways end in PrintToFaxDriver, which prints whatever file ImgEdit1
// names at that moment, so the view must hold the right file before the call. The send component
// made here is null when its constructor throws, and the work forms are made and freed through the
// job and mail parts.
std::unique_ptr<FaxSendComponent> TfmOV2Main::NewSendFaxComponent() {
    try {
        return std::make_unique<TSendFaxLine>();
    } catch (const std::exception& e) {
        platform::LogError(std::string("The send fax component cannot be made: ") + e.what());
        return nullptr;
    }
}

void TfmOV2Main::CreateWorkForms() {
    job_->CreateForms(this);
}

// The mail part's forms are freed here as well, although CreateWorkForms makes only the job's.
void TfmOV2Main::FreeWorkForms() {
    job_->FreeForms();
    email_->FreeForms();
}

void TfmOV2Main::btnFaxClick() {
    try {
        image_tab_->CurrentDocument = ImgEdit1 ? platform::ToCp1252(ImgEdit1->Image()) : std::string();
        if (!ImgEdit1 || !ImgEdit1->ImageDisplayed()) {
            ScanningService::Outcome outcome = services_.scanning->ScanPages();
            if (outcome == ScanningService::Outcome::Failed) {
                SetStatusText(0, "Ready");
                return;
            }
            // Unlike a failed scan, a cancelled one also empties the view and its file name, so no
            // half-finished scan is left to be faxed.
            if (outcome == ScanningService::Outcome::Cancelled) {
                if (ImgEdit1) {
                    ImgEdit1->ClearView();
                    ImgEdit1->SetImage(QString());
                }
                SetStatusText(0, "Ready");
                return;
            }
        }
        try {
            // The two -1 values ask for all pages. The result can be ignored because
            // PrintToFaxDriver warns the user itself.
            PrintToFaxDriver(-1, -1);
        } catch (const std::exception& e) {
            platform::LogWarning(std::string("Faxing the shown document: ") + e.what());
        }
    } catch (const std::exception& e) {
        platform::LogWarning(std::string("Scan and send: ") + e.what());
    }
}

void TfmOV2Main::FaxSelectedPages1Click() {
    if (!ImgEdit1 || !ImgEdit1->ImageDisplayed()) {
        Ask().Sound("alert.wav");
        Ask().Warn("There is no current image or document in view.");
        return;
    }
    std::error_code ec;
    std::filesystem::path folder = ProgramFolder();
    platform::CreatePrivateDirectories(folder, ec);
    std::filesystem::path temp = folder / "tempfax.tif";
    // Clears away a copy left by an earlier run; with the error code a missing file is no failure.
    std::filesystem::remove(temp, ec);
    {
        TFmGetPagesToFax dialog(this);
        QList<QIcon> thumbs;
        for (int i = 0; ThumbBox && i < ThumbBox->count(); ++i)
            thumbs.append(ThumbBox->item(i)->icon());
        // Rows are added in page order, so row i stands for page i + 1, which the deletion below
        // relies on. Pages beyond the last thumbnail get no icon.
        for (int page = 1; page <= ImgEdit1->PageCount(); ++page) {
            auto* item = new QListWidgetItem("Page " + QString::number(page), dialog.ListView1);
            if (page - 1 < thumbs.size()) item->setIcon(thumbs[page - 1]);
        }
        // ExecutePagesToFax, when set, takes the place of the modal dialog and must return a
        // dialog result code.
        int result = ExecutePagesToFax ? ExecutePagesToFax(dialog) : dialog.exec();
        if (result == QDialog::Accepted) {
            int rc = ImgEdit1->SaveImageAs(QString::fromStdString(temp.string()));
            if (rc < 0) {
                platform::LogWarning("Saving the pages to fax failed: " + imaging::ImagingErrorText(rc));
            } else {
                // Pages are cut from the temporary copy, so the document that was in view keeps
                // all of its own.
                ImgAdmin1->SetImage(temp);
                ImgEdit1->SetPage(1);
                ImgEdit1->ClearView();
                FaxSelectedPages1->setEnabled(false);
                ImgEdit1->SetImage(QString());
                int deleted = 0;
                for (int i = 0; i < dialog.ListView1->count(); ++i) {
                    if (dialog.ListView1->item(i)->isSelected()) continue;
                    // Each deletion moves the later pages down by one. With pages 2 and 3 of 4
                    // unselected, page 2 goes first, then 2 + 1 - 1 = 2 removes the former page 3.
                    // A failed deletion is not counted, since nothing moved.
                    if (ImgAdmin1->DeletePages(i + 1 - deleted, 1) == 0) ++deleted;
                }
                // The view must show the shortened copy before printing, as both the file and the
                // page count are read from it.
                ImgEdit1->Display(QString::fromStdString(temp.string()));
                PrintToFaxDriver(-1, -1);
            }
        }
    }
    // Also reached after a cancelled dialog or a failed save.
    std::filesystem::remove(temp, ec);
}

// Faxing the shown document

bool TfmOV2Main::PrintToFaxDriver(int first_page, int last_page) {
    // An empty FaxTo counts as not installed, whatever printers exist.
    const std::string fax_to = Globals().FaxTo;
    const QStringList printers = services_.printing->InstalledPrinterNames();
    // The printer list shows CUPS queue names; the fax printer's queue is named after it.
    const bool installed =
        !fax_to.empty() && (printers.contains(platform::FromCp1252(fax_to)) ||
                            printers.contains(QString::fromStdString(print::FaxPrinterQueueName(fax_to))));
    if (!installed) {
        QApplication::beep();
        Ask().Warn(
            "The Orvane Fax Print to Fax Driver is not installed. Refer to the help file documentation "
            "on installing the driver manually.");
        return false;
    }
    try {
        if (!ImgEdit1 || ImgEdit1->Image().isEmpty())
            throw std::runtime_error("There is no document to print");
        // Either end can be left open with -1: for five pages, -1 and -1 give 1 to 5, and 2 and -1
        // give 2 to 5.
        const int first = first_page == -1 ? 1 : first_page;
        const int last = last_page == -1 ? ImgEdit1->PageCount() : last_page;
        const std::string document = ImgEdit1->Image().toStdString();
        const std::string doc_name =
            platform::Utf8ToCp1252(std::filesystem::path(document).filename().string());
        // A negative result is an imaging error code; throwing its text sends it through the same
        // warning as other failures.
        if (int rc = queue_->FaxPrinter->PrintPages(document, first, last, doc_name); rc < 0)
            throw std::runtime_error(imaging::ImagingErrorText(rc));
        return true;
    } catch (const std::exception& e) {
        Ask().Warn(QString("Error: ") + QString::fromStdString(e.what()));
    } catch (...) {
        Ask().Warn("Error: unknown error");
    }
    return false;
}

} // namespace ov::app
