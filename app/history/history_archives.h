#pragma once
// The fax history archives: one zip file per history ("Archives/SentFaxes.zip",
// "Archives/RecvFaxes.zip", "VirtualFaxes/SentFaxes.zip", "VirtualFaxes/RecvFaxes.zip") into
// which the selected rows' documents move, out of which they are recovered, and from which they
// are deleted with their rows. Entries are the documents' file names.
//
// Nothing is lost on the way: a document leaves its folder only once the archive holding it has
// been written; a row reads "Yes" only when its document was stored; a document comes back only
// into its own folder, through a new file renamed into place, and a newer file there is replaced
// only when the user says so.
#include "app/history/history_lists.h"
#include "app/prompts.h"
#include "app/services.h"

#include <QDialog>
#include <QObject>

class QLabel;
class QProgressBar;

namespace ov::app {

// The archiving window: the file being compressed and the share of the work done.
class Tfmzip : public QDialog {
    Q_OBJECT
public:
    explicit Tfmzip(QWidget* parent);
    QLabel* Panel1;
    QProgressBar* ProgressBar1;
};

class THistoryArchives : public QObject, public ArchiveService {
    Q_OBJECT
public:
    // `window`: the owner of the archiving window and of messages.
    THistoryArchives(Prompts& prompts, QWidget* window);

    // Moves the selected rows' documents into the list's archive.
    void MoveToArchive(HistoryList& list) override;
    // Brings the selected rows' documents back into the list's folder.
    void RecoverSelectedFromArchive(HistoryList& list) override;
    // Deletes the selected rows' documents from the archive, unless an unselected row still names
    // them. Throws when the archive cannot be read or written (the rows then stay).
    void DeleteFromArchive(HistoryList& list) override;

    // The archiving window while it is shown; null otherwise.
    Tfmzip* fmzip() const { return fmzip_; }

signals:
    // The share of the archive written, 0 to 100.
    void Zip1TotalPercentDone(int percent);
    // A document starts and ends being compressed (its file name, without folder).
    void Zip1StartZip(const QString& file);
    void Zip1EndZip(const QString& file);

private:
    void Fail(const QString& text);

    Prompts& prompts_;
    QWidget* window_;
    Tfmzip* fmzip_ = nullptr;
    bool busy_ = false;
};

} // namespace ov::app
