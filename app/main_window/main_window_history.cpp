// The main window's side of the fax history lists: the tabs, the lists' mouse and menu commands.
// The histories themselves are the history log part.
#include "app/main_window/main_window.h"

#include "app/guarded.h"
#include "platform/core/log.h"

#include <QTabBar>
#include <filesystem>

namespace ov::app {
namespace fs = std::filesystem;

// Loads the history lists as their tabs are entered and runs the mouse and menu commands on them.
// Every tab change ends in PageControl1Change; SelectTab calls it directly when the tab is already
// current, because Qt signals no change then and the list would stay stale. The delete, move and
// recover commands take their list from ActiveHistory and leave the archived files to the archive
// service, called inside Guarded.
void TfmOV2Main::SelectTab(int index) {
    if (PageControl1->currentIndex() == index)
        PageControl1Change();
    else
        PageControl1->setCurrentIndex(index); // runs PageControl1Change
}

void TfmOV2Main::PageControl1Change() {
    // Tabs 1 and 2 are the sent and received faxes and tab 4 holds both virtual fax lists; the
    // other tabs load nothing.
    int index = PageControl1->currentIndex();
    Panel1->setVisible(index == 0);
    for (int i = 0; i < PageControl1->count(); ++i)
        PageControl1->tabBar()->setTabTextColor(i, i == index ? QColor(Qt::blue) : QColor());
    if (index == 1) {
        LoadSentList();
        SentView->setFocus();
    } else if (index == 2) {
        LoadReceivedList();
        RecvView->setFocus();
    } else if (index == 4) {
        LoadVirtualFaxSentList();
        LoadVirtualFaxReceivedList();
    }
}

// A fax logged shows its list; a virtual fax logged refreshes its list when shown.
void TfmOV2Main::HistoryAppended(HistoryKind kind) {
    switch (kind) {
    case HistoryKind::Sent:
        SelectTab(1);
        break;
    case HistoryKind::Received:
        SelectTab(2);
        break;
    case HistoryKind::VirtualSent:
    case HistoryKind::VirtualReceived:
        // Nothing is lost by skipping the load on other tabs, since entering tab 4 loads both
        // virtual lists.
        if (PageControl1->currentIndex() == 4) history_->Load(kind);
        break;
    }
}

void TfmOV2Main::SentViewColumnClick(QTreeView* view, int column) {
    ListOf(view).Sort(column);
}

void TfmOV2Main::SentFaxMenuPopup(QTreeView* view) {
    const HistoryList& list = ListOf(view);
    const bool selected = list.HasSelection();
    MoveToArchive1->setEnabled(selected);
    DeleteSelectedEntries1->setEnabled(selected);
    RecoverFromArchive1->setEnabled(selected);
    // Printing depends on rows, not on a selection, because a listing is asked for by the kind of
    // list alone.
    PrintHistory1->setEnabled(list.RowCount() > 0);
}

void TfmOV2Main::SentViewDblClick(QTreeView* view) {
    HistoryList& list = ListOf(view);
    Guarded("Opening a fax history entry", [&] {
        const std::vector<int> selected = list.SelectedRows();
        if (selected.empty()) return;
        const int current = list.CurrentRow();
        // The current row counts only if it is also selected. With rows 2 and 5 selected, a
        // current row of 5 opens 5, while a current row of 3 or -1 opens the first entry of the
        // selection.
        const int row = current >= 0 && list.IsSelected(current) ? current : selected.front();
        std::optional<fs::path> path = list.DocumentPath(row);
        if (list.Text(row, 4).startsWith("???") || !path) {
            Ask().Sound("error.wav");
            Ask().Warn("There is no file associated with this entry");
            return;
        }
        // The shown document's unsaved work is settled before it is replaced.
        if (!image_tab_->MayReplaceDocument()) return;
        if (btnReset->isEnabled()) image_tab_->ClearDocument();
        // An archived document has to be extracted before it can be shown. The path was read
        // before the recovery, so it stays usable even if the list's rows change during it.
        if (list.Archived(row)) {
            services_.archives->RecoverSelectedFromArchive(list);
            // Recovery takes the whole selection; afterwards only the opened row stays selected,
            // provided that row number still exists.
            if (row < list.RowCount()) list.SelectOnly(row);
            std::error_code ec;
            // The error code form does not throw for a file system error: it returns false, so a
            // path that cannot be checked is reported like a missing file.
            if (!fs::exists(*path, ec)) {
                Ask().Sound("alert.wav");
                Ask().Error("The file could not be extracted from the archive");
                return;
            }
        }
        if (!ImgEdit1) return;
        ImgEdit1->ClearView();
        FaxSelectedPages1->setEnabled(false);
        // A document that cannot be shown (empty, cut short, not a TIFF file) is reported.
        Guarded("Showing a fax history document",
                [&] { image_tab_->OpenDocument(QString::fromStdString(path->string()), false); });
    });
}

// Gives null on tabs without a history, which callers must check. On tab 4 it is the virtual fax
// list whose selection changed last.
HistoryList* TfmOV2Main::ActiveHistory() {
    switch (PageControl1->currentIndex()) {
    case 1:
        return &history_->List(HistoryKind::Sent);
    case 2:
        return &history_->List(HistoryKind::Received);
    case 4:
        return &ListOf(last_vf_focus_);
    default:
        return nullptr;
    }
}

// The archive is dealt with first, and the rows go only if that step returns true; otherwise the
// list is saved as it then stands. With nothing selected the archive step is skipped.
void TfmOV2Main::DeleteSelectedEntries1Click() {
    Ask().Sound("alert.wav");
    if (Ask().Ask(
            "Delete the Selected Entries from History ?\n\nNote: If the file has been archived it will be "
            "deleted from\nthe archive as well.",
            Prompts::Buttons::YesNo) != Prompts::Answer::Yes)
        return;
    HistoryList* list = ActiveHistory();
    if (!list) return;
    // Rows whose archived files could not be deleted stay.
    if (!list->HasSelection() ||
        Guarded("Deleting fax history entries", [&] { services_.archives->DeleteFromArchive(*list); }))
        history_->DeleteSelected(*list);
    else
        history_->Save(list->Kind());
}

void TfmOV2Main::MoveSent1Click() {
    HistoryList* list = ActiveHistory();
    if (!list) return;
    Guarded("Moving fax documents to the archive", [&] { services_.archives->MoveToArchive(*list); });
    Ask().Sound("beep.wav");
}

void TfmOV2Main::RecoverSelectedFilesfromArchive1Click() {
    if (HistoryList* list = ActiveHistory())
        Guarded("Recovering fax documents from the archive",
                [&] { services_.archives->RecoverSelectedFromArchive(*list); });
}

void TfmOV2Main::Print2Click(std::optional<HistoryKind> listing) {
    // On a tab without a history the kind stays empty and nothing is printed.
    if (!listing) {
        // "Print...": the listing of the list in use.
        if (HistoryList* list = ActiveHistory()) listing = list->Kind();
    }
    if (listing) Guarded("Printing a fax listing", [&] { listings_->PrintListing(*listing); });
}

void TfmOV2Main::PrintMenuPopup() {
    const std::pair<QAction*, HistoryKind> items[] = {{FaxesSent1, HistoryKind::Sent},
                                                      {FaxesReceived1, HistoryKind::Received},
                                                      {VirtualFaxesSent1, HistoryKind::VirtualSent},
                                                      {VirtualFaxesReceived1, HistoryKind::VirtualReceived}};
    for (const auto& [item, kind] : items) {
        history_->Load(kind); // the rows a listing would hold
        item->setEnabled(history_->List(kind).RowCount() > 0);
    }
}

} // namespace ov::app
