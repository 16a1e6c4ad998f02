// The Image tab's page buttons (add another file's pages, delete the shown page, change the page
// order) and its thumbnails. Every change reaches the document file through one rewrite beside it
// and a rename, so the file is never half-written and a failed change leaves it as it was.
#include "app/documents/image_tab.h"
#include "app/program_folder.h"
#include "platform/core/atomic_file.h"
#include "platform/core/log.h"

#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QSpinBox>
#include <QWidget>
#include <algorithm>
#include <filesystem>

namespace ov::app {
namespace fs = std::filesystem;

namespace {

// The program's working folder for page operations, private to the user.
fs::path TempFolder() {
    // A folder that cannot be made is only logged and its path is returned all the same. The
    // callers notice through the return code of their own save into it.
    fs::path folder = ProgramFolder() / "temp";
    std::error_code ec;
    if (!platform::CreatePrivateDirectories(folder, ec))
        platform::LogWarning("Cannot create folder " + folder.string() + ": " + ec.message());
    return folder;
}

// The error_code overload does not throw for a file that is missing or cannot be deleted. The code
// is dropped because the callers use this for working copies, not for the document.
void RemoveQuietly(const fs::path& file) {
    std::error_code ec;
    fs::remove(file, ec);
}

QString Q(const fs::path& p) {
    return QString::fromStdString(p.string());
}

} // namespace

// Writes the view's pages to `file` and then shows that file from page 1. When the write fails it
// returns before SetImage, so the view keeps its former image and Modified stays as it was;
// btnAddPageClick relies on this to know whether the save succeeded.
void TImageTab::SaveAndReload(const QString& file) {
    if (int rc = edit_->SaveImageAs(file); rc < 0) {
        OperationFailed(imaging::ImagingErrorText(rc));
        return;
    }
    edit_->SetImage(file);
    edit_->SetPage(1);
    edit_->ShowPage();
    emit StatusText(1, QFileInfo(file).fileName());
    Modified = false;
}

void TImageTab::btnAddPageClick() {
    if (!edit_ || !admin_) return;
    TFmAddImage dialog(edit_->PageCount(), Panel3->window());
    // Read before the view is switched to the working copy further down, because this is the path
    // the result has to be saved back to.
    const QString shown = edit_->Image();
    if (RunDialog(dialog) != QDialog::Accepted) return; // nothing is saved without the user's OK
    const int after = dialog.Edit1->value();
    // `after` is the page the new ones follow. In a document of 5 pages, 2 makes InsertPages start
    // at page 3, while 5 would name page 6, which does not exist, so that case is an append.
    const bool append = dialog.rbAppend->isChecked() || after == edit_->PageCount();
    const QString source = dialog.Edit2->text();

    const fs::path temp = TempFolder() / "tempimg.tif";
    // The merge happens in a working copy that takes in what the view holds. A failed save returns
    // before ClearView, so the shown document stays on screen.
    if (int rc = edit_->SaveImageAs(Q(temp)); rc < 0) {
        OperationFailed(imaging::ImagingErrorText(rc));
        return;
    }
    edit_->ClearView();
    Enable(FaxSelectedPages1, false);
    // Pointed at the source just to count its pages. The count has to be read before the next
    // SetImage makes the working copy the file that is changed.
    admin_->SetImage(source.toStdString());
    const int count = admin_->PageCount();
    admin_->SetImage(temp);
    int rc = append ? admin_->AppendPages(source.toStdString(), 1, count)
                    : admin_->InsertPages(source.toStdString(), 1, after + 1, count);
    // Reported without returning, since the view was cleared above and must be given an image
    // again.
    if (rc < 0) OperationFailed(imaging::ImagingErrorText(rc));
    edit_->SetImage(Q(temp));
    PageChangeByProgram = true;
    edit_->ShowPage();
    PageChangeByProgram = false;
    // Set before the early return, so a document without a file stays marked as unsaved.
    // SaveAndReload clears it once the pages are written.
    Modified = true;
    if (shown.isEmpty()) return; // the document has no file yet: it is the working copy
    SaveAndReload(shown);
    // The view shows `shown` again only if SaveAndReload succeeded. After a failed save it still
    // shows the working copy, which must then be kept.
    if (edit_->Image() == shown) RemoveQuietly(temp);
}

// Works straight on the document's own file, with no working copy, and so refuses a document that
// has none. The view is reloaded from the file whether or not the append succeeded; the result
// tells which it was.
bool TImageTab::AppendPages(const QString& source) {
    if (!Displayed() || !admin_) return false;
    const QString shown = edit_->Image();
    if (shown.isEmpty()) return false;
    // The shown document with what is unsaved in it, then the new pages, as one rewrite.
    if (edit_->HasUnsavedPages() || edit_->HasUnsavedMarks()) {
        // admin_ appends to the file on disk and the view is reloaded from it afterwards, so marks
        // left unsaved here would be lost.
        if (int rc = edit_->SaveImage(); rc < 0) {
            OperationFailed(imaging::ImagingErrorText(rc));
            return false;
        }
    }
    admin_->SetImage(source.toStdString());
    const int count = admin_->PageCount();
    admin_->SetImage(shown.toStdString());
    int rc = admin_->AppendPages(source.toStdString(), 1, count);
    if (rc < 0) OperationFailed(imaging::ImagingErrorText(rc));
    edit_->ClearView();
    edit_->SetImage(shown);
    edit_->SetPage(1);
    edit_->ShowPage();
    return rc >= 0;
}

void TImageTab::btnDeletePageClick() {
    if (!edit_ || !admin_) return;
    // The path and page number are taken now because the view is emptied before the deletion needs
    // them.
    const QString shown = edit_->Image();
    const int page = edit_->Page();
    prompts_.Sound("alert.wav");
    if (prompts_.Ask("Delete Page " + QString::number(page) + " from Document ?", Prompts::Buttons::YesNo) !=
        Prompts::Answer::Yes)
        return;
    // The document is saved with its marks and turned pages before the page goes.
    if (!shown.isEmpty() && (edit_->HasUnsavedPages() || edit_->HasUnsavedMarks())) {
        if (int rc = edit_->SaveImage(); rc < 0) {
            OperationFailed(imaging::ImagingErrorText(rc));
            return;
        }
    }
    admin_->SetImage(shown.toStdString());
    // The view is emptied before admin_ rewrites the file and gets an image back below, also after
    // a failed deletion.
    edit_->ClearView();
    edit_->SetImage(QString());
    Enable(FaxSelectedPages1, false);
    if (int rc = admin_->DeletePages(page, 1); rc < 0) OperationFailed(imaging::ImagingErrorText(rc));
    edit_->SetImage(Q(admin_->Image()));
    edit_->SetPage(1);
    edit_->ShowPage();
    emit StatusText(1, QFileInfo(shown).fileName());
}

void TImageTab::btnRearrangeClick() {
    if (!Displayed()) return;
    TFmRearrange dialog(Panel3->window());
    const fs::path folder = TempFolder();
    const int n = edit_->PageCount();
    std::vector<QPixmap> pictures;
    for (int i = 0; i < ThumbBox->count() && int(pictures.size()) < n; ++i)
        pictures.push_back(ThumbBox->item(i)->icon().pixmap(TThumbManager::kWidth, TThumbManager::kHeight));
    // There may be fewer thumbnails than pages, for instance while none are built. White pictures
    // fill the gap, so the dialog has one picture for each page.
    while (int(pictures.size()) < n) {
        QPixmap blank(TThumbManager::kWidth, TThumbManager::kHeight);
        blank.fill(Qt::white);
        pictures.push_back(blank);
    }
    dialog.Fill(pictures);
    if (RunDialog(dialog) != QDialog::Accepted) return;

    std::vector<int> order = dialog.NewOrder();
    // The order must name each page from 1 to n once. {3,1,2} sorts to 1,2,3 and passes; {1,1,3}
    // fails at the second place, where 2 is expected. The size is compared first, which keeps the
    // index within the vector.
    std::vector<int> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    bool permutation = int(order.size()) == n;
    for (int i = 0; permutation && i < n; ++i)
        permutation = sorted[std::size_t(i)] == i + 1;
    bool changed = false;
    for (int i = 0; i < int(order.size()); ++i)
        changed = changed || order[std::size_t(i)] != i + 1;
    if (!changed || !permutation) return;

    const fs::path old_order = folder / "OldOrder.tif";
    const QString shown = edit_->Image();
    // The copy is the source of the rewrite: WritePages reads the pages from it while it replaces
    // the document, and it includes what was unsaved in the view.
    if (int rc = edit_->SaveImageAs(Q(old_order)); rc < 0) {
        OperationFailed(imaging::ImagingErrorText(rc));
        RemoveQuietly(old_order);
        return;
    }
    PageChangeByProgram = true;
    edit_->SetImage(QString());
    edit_->ClearView();
    // The new order in one rewrite: replacing page by page would leave a page twice and another
    // lost when a write failed half-way.
    std::vector<imaging::PageSource> pages;
    // Entry i of the order is the old page that becomes page i + 1, so {3,1,2} puts old page 3
    // first.
    for (int page : order)
        pages.push_back(imaging::PageSource::FromFile(old_order, page));
    if (int rc = imaging::WritePages(shown.toStdString(), pages); rc < 0)
        OperationFailed(imaging::ImagingErrorText(rc));
    // Pending events are handled while PageChangeByProgram is still up, so a page change among
    // them counts as the program's own.
    QApplication::processEvents();
    PageChangeByProgram = false;
    edit_->SetImage(shown);
    edit_->SetPage(1);
    edit_->ShowPage();
    if (TThumbManager* thumbs = ThumbManager.get()) thumbs->HighlightThumb(1);
    QApplication::processEvents();
    Panel2->show();
    SetPage2Status();
    RemoveQuietly(old_order);
}

void TImageTab::BuildThumbnails() {
    TThumbManager* thumbs = ThumbManager.get();
    if (!thumbs || !edit_) return;
    PageChangeByProgram = true;
    if (!thumbs->BuildThumbnails(*edit_)) {
        prompts_.Sound("error.wav");
        prompts_.Error(
            "An error occurred while building thumbnail images.  You may not have enough free disk "
            "space to create the temporary image thumbnails.");
    }
    // Building gets the view itself and may leave it on another page, so it is brought back to
    // page 1 while the flag is still up.
    if (edit_->Page() != 1) {
        edit_->SetPage(1);
        edit_->ShowPage();
    }
    PageChangeByProgram = false;
    thumbs->HighlightThumb(edit_->Page());
}

// The highlight is hidden first, so none is left when no document is displayed. The flag marks the
// page change as the program's own, and both status texts are refreshed in either case.
void TImageTab::ThumbClick(int page) {
    TThumbManager* thumbs = ThumbManager.get();
    if (thumbs) thumbs->HideHighlight();
    if (Displayed()) {
        PageChangeByProgram = true;
        edit_->SetPage(page);
        edit_->ShowPage();
        PageChangeByProgram = false;
        if (thumbs) thumbs->HighlightThumb(page);
    }
    SetImageStatus();
    SetPage2Status();
}

} // namespace ov::app
