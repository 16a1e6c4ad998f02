#include "app/history/history_archives.h"

#include "app/guarded.h"
#include "app/wait_cursor.h"
#include "app_core/settings.h"
#include "platform/core/atomic_file.h"
#include "platform/core/log.h"
#include "platform/core/text_codec.h"
#include "platform/desktop/window_placement.h"
#include "platform/net/ui_transfer.h"
#include "platform/zip/zip_archive.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>
#include <filesystem>
#include <map>
#include <sys/stat.h>

namespace ov::app {
namespace fs = std::filesystem;
using zip::ZipArchive;

namespace {

// Resets a flag when the scope ends.
struct Busy {
    explicit Busy(bool& flag) : flag(flag) { flag = true; }
    ~Busy() { flag = false; }
    bool& flag;
};

// A folder made private to the user when it is made here.
void MakeFolder(const fs::path& folder) {
    std::error_code ec;
    if (!platform::CreatePrivateDirectories(folder, ec))
        platform::LogWarning("Cannot create folder " + folder.string() + ": " + ec.message());
}

// A few names, one a line; the rest counted.
QString NameLines(const QStringList& names) {
    constexpr int kShown = 10;
    QStringList lines = names.mid(0, kShown);
    if (names.size() > kShown) lines << QString("... and %1 more").arg(names.size() - kShown);
    return lines.join('\n');
}

// Seconds a file may be younger than its archived copy and still count as that copy (zip files
// keep times to two seconds).
constexpr std::time_t kTimeSlack = 2;

std::time_t ModifiedTime(const fs::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_mtime : 0;
}

} // namespace

Tfmzip::Tfmzip(QWidget* parent) : QDialog(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
    setObjectName("fmzip");
    setWindowTitle("Archiving...");
    auto* layout = new QVBoxLayout(this);
    Panel1 = new QLabel(this);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel1->setAlignment(Qt::AlignCenter);
    Panel1->setMinimumWidth(300);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    layout->addWidget(Panel1);
    layout->addWidget(ProgressBar1);
    desktop::PlaceOnScreen(this);
}

THistoryArchives::THistoryArchives(Prompts& prompts, QWidget* window) : prompts_(prompts), window_(window) {
    connect(this, &THistoryArchives::Zip1TotalPercentDone, this, [this](int percent) {
        if (fmzip_ && fmzip_->isVisible()) fmzip_->ProgressBar1->setValue(percent);
    });
    connect(this, &THistoryArchives::Zip1StartZip, this, [this](const QString& file) {
        if (fmzip_ && fmzip_->isVisible()) fmzip_->Panel1->setText(file);
    });
}

void THistoryArchives::Fail(const QString& text) {
    prompts_.Sound("error.wav");
    prompts_.Error(text);
}

void THistoryArchives::MoveToArchive(HistoryList& list) {
    if (busy_) return;
    Busy busy(busy_);
    MakeFolder(GlobalsWithPaths().ArchivesDir);
    const fs::path archive = list.ArchiveFile();

    // The documents of the selected rows, each once; those that are not in their folder.
    std::map<std::string, fs::path> documents; // by the name the rows hold
    QStringList missing;
    for (int row : list.SelectedRows()) {
        const std::string name = list.RecordFileName(row);
        if (documents.count(name)) continue;
        const std::optional<fs::path> path = list.DocumentPath(row);
        std::error_code ec;
        if (path && fs::is_regular_file(*path, ec))
            documents[name] = *path;
        else if (!list.Archived(row) && !missing.contains(list.FileName(row)))
            missing << list.FileName(row);
    }

    bool stored = false;
    if (!documents.empty()) {
        MakeFolder(archive.parent_path());
        QPointer<Tfmzip> window = new Tfmzip(window_);
        fmzip_ = window;
        fmzip_->ProgressBar1->setValue(0);
        fmzip_->setWindowModality(Qt::ApplicationModal); // the lists stay as they are meanwhile
        fmzip_->show();
        try {
            ZipArchive zip(archive, ZipArchive::Mode::Create);
            std::map<int, QString> entries; // index -> file name shown
            for (const auto& [name, path] : documents)
                entries[zip.Add(path, path.filename().string())] =
                    QString::fromStdString(path.filename().string());
            // Progress from the writing thread, handed to this one.
            int current = -1;
            auto progress = [this, &entries, &current](double done, int entry) {
                QMetaObject::invokeMethod(
                    this,
                    [this, &entries, &current, done, entry] {
                        if (entry != current && entries.count(entry)) {
                            if (entries.count(current)) emit Zip1EndZip(entries[current]);
                            current = entry;
                            emit Zip1StartZip(entries[entry]);
                        }
                        emit Zip1TotalPercentDone(int(done * 100));
                    },
                    Qt::QueuedConnection);
            };
            net::RunOffUiThread([&] { zip.Write(progress); });
            // Reports still queued refer to this scope.
            QCoreApplication::sendPostedEvents(this);
            if (entries.count(current)) emit Zip1EndZip(entries[current]);
            emit Zip1TotalPercentDone(100);
            stored = true;
        } catch (const std::exception& e) {
            platform::LogWarning(std::string("Moving fax documents to the archive: ") + e.what());
            Fail(QString("The archive could not be written:\n%1\n\nNo document was moved; each stays in its "
                         "folder.")
                     .arg(QString::fromStdString(archive.string())));
        }
        fmzip_ = nullptr;
        delete window;
    }

    if (stored) {
        // Only now that the archive holds them do the documents leave their folder.
        for (const auto& [name, path] : documents) {
            std::error_code ec;
            if (!fs::remove(path, ec) && ec)
                platform::LogWarning("Cannot remove archived " + path.string() + ": " + ec.message());
        }
        // Every row naming a stored document, selected or not.
        for (int row = 0; row < list.RowCount(); ++row)
            if (documents.count(list.RecordFileName(row))) list.SetArchived(row, true);
    }
    Guarded("Writing a fax history", [&] { list.Save(); });
    if (!missing.isEmpty())
        Fail("These documents could not be found and were not moved to the archive:\n\n" +
             NameLines(missing));
}

void THistoryArchives::RecoverSelectedFromArchive(HistoryList& list) {
    if (busy_) return;
    Busy busy(busy_);
    const fs::path archive = list.ArchiveFile();
    std::error_code ec;
    if (!fs::exists(archive, ec)) {
        platform::LogWarning("No archive " + archive.string() + " to recover documents from");
        return;
    }
    WaitCursor wait;
    std::unique_ptr<ZipArchive> zip;
    try {
        zip = std::make_unique<ZipArchive>(archive, ZipArchive::Mode::Update);
    } catch (const zip::ZipError& e) {
        platform::LogWarning(e.what());
        Fail(QString("The archive could not be read:\n%1").arg(QString::fromStdString(archive.string())));
        return;
    }
    // The rows of each document, for the rows that share one.
    std::map<std::string, std::vector<int>> rows_naming;
    for (int row = 0; row < list.RowCount(); ++row)
        rows_naming[list.RecordFileName(row)].push_back(row);
    bool changed = false;
    for (int row = 0; row < list.RowCount(); ++row) {
        if (!list.IsSelected(row)) continue; // also rows deselected by an earlier row of the same file
        const QString shown = list.FileName(row);
        const std::optional<fs::path> destination = list.DocumentPath(row);
        const int entry = destination ? zip->Find(destination->filename().string()) : -1;
        if (entry < 0) {
            platform::LogWarning(shown.toStdString() + " is not in " + archive.string());
            continue;
        }
        if (fs::exists(*destination, ec) && ModifiedTime(*destination) > zip->Modified(entry) + kTimeSlack) {
            prompts_.Sound("alert.wav");
            if (prompts_.Ask(QString("The file %1 in its folder is newer than its copy in the archive.\n\n"
                                     "Replace it with the archived copy?")
                                 .arg(shown),
                             Prompts::Buttons::YesNo) != Prompts::Answer::Yes)
                continue;
        }
        MakeFolder(destination->parent_path());
        try {
            // Put on the disk all at once before the archive lets go of them.
            zip->Extract(entry, *destination, false);
        } catch (const zip::ZipError& e) {
            platform::LogWarning(e.what()); // the row keeps its "Yes", the entry stays
            continue;
        }
        for (int other : rows_naming[list.RecordFileName(row)]) {
            list.SetArchived(other, false);
            list.Select(other, false);
        }
        zip->Remove(entry);
        changed = true;
    }
    if (changed) {
        try {
            if (!zip::SyncFolder(list.Folder()))
                throw zip::ZipError("Cannot put the recovered documents on the disk in " + list.Folder());
            zip->Write();
        } catch (const zip::ZipError& e) {
            // The documents are back in their folder; their copies stay in the archive.
            platform::LogWarning(e.what());
        }
    }
    Guarded("Writing a fax history", [&] { list.Save(); });
    prompts_.Sound("beep.wav");
}

void THistoryArchives::DeleteFromArchive(HistoryList& list) {
    const fs::path archive = list.ArchiveFile();
    std::error_code ec;
    if (!fs::exists(archive, ec)) return;
    if (busy_) throw zip::ZipError(archive.string() + " is being written");
    Busy busy(busy_);
    WaitCursor wait;
    NameSet names;
    for (int row : list.SelectedRows())
        names.insert(list.RecordFileName(row));
    for (int row : list.UnselectedRowsNaming(names))
        names.erase(list.RecordFileName(row));
    try {
        ZipArchive zip(archive, ZipArchive::Mode::Update);
        bool removed = false;
        for (const std::string& name : names) {
            // Entries carry the names as the file system has them.
            const int entry = zip.Find(platform::FromCp1252(name).toStdString());
            if (entry < 0) continue;
            zip.Remove(entry);
            removed = true;
        }
        if (removed) zip.Write();
    } catch (const zip::ZipError& e) {
        Fail(QString("The archive could not be changed:\n%1\n\nThe entries stay in the history.")
                 .arg(QString::fromStdString(archive.string())));
        throw;
    }
}

} // namespace ov::app
