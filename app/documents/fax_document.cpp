// Faxing the shown document: its pages printed to the in-process fax printer, which makes them a
// job of the send queue.
#include "app/documents/fax_pages_dialog.h"
#include "app/documents/image_tab.h"
#include "app/program_folder.h"
#include "platform/core/atomic_file.h"
#include "platform/core/log.h"
#include "platform/core/text_codec.h"

#include <QListWidget>
#include <filesystem>
#include <stdexcept>

namespace ov::app {

// With a document displayed this goes straight to printing; otherwise a scan is asked for first,
// and whatever image the view holds afterwards is printed.
void TImageTab::btnFaxClick() {
    try {
        CurrentDocument = edit_ ? platform::ToCp1252(edit_->Image()) : std::string();
        if (!edit_ || !edit_->ImageDisplayed()) {
            ScanningService::Outcome outcome = services_.scanning->ScanPages();
            if (outcome == ScanningService::Outcome::Failed) {
                emit StatusText(0, "Ready");
                return;
            }
            // A cancelled scan also empties the view, while a failed one leaves it as it is.
            if (outcome == ScanningService::Outcome::Cancelled) {
                if (edit_) {
                    edit_->ClearView();
                    edit_->SetImage(QString());
                }
                emit StatusText(0, "Ready");
                return;
            }
        }
        try {
            // The two -1 values ask for the whole document. The result is not needed here, because
            // FaxPages has already told the user of a failure.
            PrintToFaxDriver(-1, -1);
        } catch (const std::exception& e) {
            platform::LogWarning(std::string("Faxing the shown document: ") + e.what());
        }
    } catch (const std::exception& e) {
        platform::LogWarning(std::string("Scan and send: ") + e.what());
    }
}

void TImageTab::FaxSelectedPages1Click() {
    if (!edit_ || !edit_->ImageDisplayed()) {
        prompts_.Sound("alert.wav");
        prompts_.Warn("There is no current image or document in view.");
        return;
    }
    std::error_code ec;
    std::filesystem::path folder = ProgramFolder();
    platform::CreatePrivateDirectories(folder, ec);
    std::filesystem::path temp = folder / "tempfax.tif";
    // A copy left from an earlier run goes first; with the error code a removal that fails does
    // not throw.
    std::filesystem::remove(temp, ec);
    {
        TFmGetPagesToFax dialog(Panel3->window());
        QList<QIcon> thumbs;
        // The thumbnail list may be missing or hold fewer icons than there are pages; such pages
        // are listed below without an icon.
        for (int i = 0; ThumbBox && i < ThumbBox->count(); ++i)
            thumbs.append(ThumbBox->item(i)->icon());
        // Row i stands for page i + 1, which the deletion loop relies on, so the rows must stay in
        // page order.
        for (int page = 1; page <= edit_->PageCount(); ++page) {
            auto* item = new QListWidgetItem("Page " + QString::number(page), dialog.ListView1);
            if (page - 1 < thumbs.size()) item->setIcon(thumbs[page - 1]);
        }
        int result = ExecutePagesToFax ? ExecutePagesToFax(dialog) : dialog.exec();
        if (result == QDialog::Accepted) {
            // A copy of the document with its notes, cut to the chosen pages, is faxed; the shown
            // document stays as it is, with its work not yet saved.
            int rc = edit_->SaveImageAs(QString::fromStdString(temp.string()));
            if (rc < 0) {
                platform::LogWarning("Saving the pages to fax failed: " + imaging::ImagingErrorText(rc));
            } else {
                admin_->SetImage(temp);
                int deleted = 0;
                for (int i = 0; i < dialog.ListView1->count(); ++i) {
                    if (dialog.ListView1->item(i)->isSelected()) continue;
                    // Each deletion moves the later pages down by one, hence the subtraction. With
                    // pages 2 and 4 chosen out of 5, the calls delete page 1, then 3 - 1 = 2, then
                    // 5 - 2 = 3, which leaves the two chosen pages. A deletion that fails is not
                    // counted, so the numbers stay in step.
                    if (admin_->DeletePages(i + 1 - deleted, 1) == 0) ++deleted;
                }
                // The count is read after the deletions, so the range covers exactly the pages
                // left in the copy.
                FaxPages(temp.string(), 1, admin_->PageCount());
            }
        }
    }
    // Cancel and a failed save come through here too, so that they leave no copy behind either.
    std::filesystem::remove(temp, ec);
}

bool TImageTab::PrintToFaxDriver(int first_page, int last_page) {
    if (!edit_ || edit_->Image().isEmpty()) {
        prompts_.Warn("Error: There is no document to print");
        return false;
    }
    // Each -1 is replaced on its own: for a document of 5 pages, (2, -1) means pages 2 to 5 and
    // (-1, 3) means pages 1 to 3.
    return FaxPages(edit_->Image().toStdString(), first_page == -1 ? 1 : first_page,
                    last_page == -1 ? edit_->PageCount() : last_page);
}

// Failures, exceptions included, are shown to the user here and come back as false, so callers
// need no message of their own.
bool TImageTab::FaxPages(const std::string& document, int first, int last) {
    // The program's own documents go through its in-process fax printer: the CUPS queue is only for
    // other programs, and need not be there.
    try {
        // The job is named after the file without its folder, in code page 1252.
        const std::string doc_name =
            platform::Utf8ToCp1252(std::filesystem::path(document).filename().string());
        if (!PrintToFaxPrinter) throw std::runtime_error("There is no fax printer");
        if (int rc = PrintToFaxPrinter(document, first, last, doc_name); rc < 0)
            throw std::runtime_error(imaging::ImagingErrorText(rc));
        return true;
    } catch (const std::exception& e) {
        prompts_.Warn(QString("Error: ") + QString::fromStdString(e.what()));
    } catch (...) {
        prompts_.Warn("Error: unknown error");
    }
    return false;
}

} // namespace ov::app
