// The print-job hand-over and the send queue: documents printed through the in-process fax
// printer are named, converted and queued; the job message, the queue timer and its rules; and
// faxing the shown document (PrintToFaxDriver), whose APF pages netpbm's g3topbm must decode to
// the document's own pages.
#include "app/sending/send_queue.h"
#include "app_core/data_files.h"
#include "app_core/settings.h"
#include "fax_documents/apf_file.h"
#include "platform/core/atom_table.h"
#include "platform/core/log.h"
#include "platform/imaging/tiff_document.h"
#include "platform/print/fax_driver_interface.h"
#include "tests/app/queue_window.h"
#include "tests/fax_documents/apf_fixtures.h"
#include "tests/peers/cups/fax_pages.h"
#include "tests/platform/imaging_fixtures.h"
#include "tests/platform/raw_fax_printer.h"

#include <QTreeWidget>
#include <gtest/gtest.h>
#include <set>
#include <stdexcept>

namespace ov::test {
namespace {
namespace fs = std::filesystem;

class SendQueueTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        w_ = std::make_unique<QueueWindow>(QStringList{}, &prompts_);
        Create(*w_);
        w_->Queue().QueueTimer->stop(); // ticks are run by hand below
    }
    void TearDown() override {
        w_.reset();
        MainWindowTest::TearDown();
    }
    // A TIFF document of `pages` fax pages (1728 pixels at 204 x 196 dpi), made by netpbm and libtiff.
    fs::path MakeDocument(const std::string& name, int pages, int height = 400) {
        const fs::path file = home_ / name;
        std::string join = "tiffcp";
        for (int i = 0; i < pages; ++i) {
            const fs::path pbm = home_ / (name + std::to_string(i) + ".pbm");
            WriteFile(pbm, PbmBytes(PatternPbm(1728, height + 40 * i)));
            const fs::path part = home_ / (name + std::to_string(i) + ".tif");
            Sh("pnmtotiff -g3 -xresolution 204 -yresolution 196 '" + pbm.string() + "' > '" + part.string() +
               "'");
            join += " '" + part.string() + "'";
        }
        Sh(join + " '" + file.string() + "'");
        return file;
    }
    // Prints the document through the in-process fax printer (or the cover pages' printer) and
    // lets the job message arrive.
    void Print(const fs::path& document, const std::string& doc_name, bool cover_printer = false) {
        faxprinter::TFaxPrinter& printer =
            cover_printer ? *w_->Queue().CoverPrinter : *w_->Queue().FaxPrinter;
        ASSERT_EQ(printer.PrintPages(document.string(), 1, 1, doc_name), 0);
        QApplication::processEvents();
    }
    std::vector<std::string> Queue() const {
        std::vector<std::string> files;
        for (const app::AtomicRecord* r : *w_->Queue().SendQueue)
            files.push_back(r->FileName);
        return files;
    }
    QString Cell(int row, int column) const { return w_->QueueView->topLevelItem(row)->text(column); }
    QString Panel(int i) const { return w_->StatusPanels[i]->text(); }

    std::unique_ptr<QueueWindow> w_;
};

TEST_F(SendQueueTest, PrintedJobsAreConvertedQueuedAndServedOldestFirst) {
    const fs::path doc = MakeDocument("doc.tif", 1);
    Print(doc, "First");
    Print(doc, "Second");
    const std::vector<std::string> queue = Queue();
    ASSERT_EQ(queue.size(), 2u);
    const fs::path sent = fs::path(app::Globals().SentFaxesDir);
    for (const std::string& file : queue) {
        EXPECT_EQ(fs::path(file).parent_path(), sent);
        EXPECT_EQ(fs::path(file).extension(), ".apf");
        EXPECT_TRUE(fs::exists(fs::path(file).replace_extension(".tif"))) << file;
    }
    EXPECT_NE(queue[0], queue[1]);
    EXPECT_LT(queue[0], queue[1]); // the day's counter runs on
    ASSERT_EQ(w_->QueueView->topLevelItemCount(), 2);
    EXPECT_EQ(Cell(0, 0).toStdString(), fs::path(queue[0]).filename().string());
    EXPECT_EQ(Cell(0, app::kQueueStatusColumn), "Queued");
    // The date, and the time in the locale's format (as the history lists show theirs).
    EXPECT_TRUE(QRegularExpression("^\\d\\d/\\d\\d/\\d{4} \\d?\\d:\\d\\d:\\d\\d( [AP]M)?$")
                    .match(Cell(0, 1))
                    .hasMatch())
        << Cell(0, 1).toStdString();
    EXPECT_EQ(Cell(0, app::kQueueJobIdColumn).toUInt(), w_->Queue().GetQueueJobId(queue[0]));
    EXPECT_GE(w_->Queue().GetQueueJobId(queue[0]), platform::kFirstTextAtom);
    EXPECT_EQ(Panel(3), "Jobs in Queue: 2");
    EXPECT_EQ(Panel(4), "Timer On");
    EXPECT_TRUE(w_->Queue().QueueTimer->isActive());
    EXPECT_FALSE(w_->Queue().PrintJob); // handed over

    // As job processing does: the entry goes when the job has been handled.
    w_->Queue().QueueTimer->stop();
    w_->processed.clear();
    w_->process = [this](const std::string& file) { w_->Queue().RemoveFromQueue(file); };
    // While a job is sent, ticks only refresh the panels.
    w_->Queue().SetBusy(true);
    w_->Queue().QueueTimerTimer();
    EXPECT_TRUE(w_->processed.empty());
    EXPECT_EQ(Panel(5), "Busy");
    w_->Queue().SetBusy(false);
    w_->Queue().QueueTimerTimer();
    w_->Queue().QueueTimerTimer();
    EXPECT_EQ(w_->processed, queue);
    EXPECT_EQ(Panel(5), "Not Busy");
    EXPECT_EQ(Panel(3), "Jobs in Queue: 0");
    w_->Queue().QueueTimerTimer();
    EXPECT_EQ(w_->processed.size(), 2u);
    EXPECT_EQ(w_->QueueView->topLevelItemCount(), 2); // rows stay
}

TEST_F(SendQueueTest, ASecondMessageForAQueuedFileAddsNothing) {
    const std::string file = (home_ / "SentFaxes" / "Fax1.apf").string();
    const platform::Atom first = platform::GlobalAddAtom("Doc\x1b" + file);
    const platform::Atom second = platform::GlobalAddAtom("Other\x1b" + file);
    app::PostWindowMessage(w_.get(), app::WM_QUEUEFAXJOB, w_.get(), first);
    QApplication::processEvents();
    w_->Queue().QueueTimer->stop();
    app::PostWindowMessage(w_.get(), app::WM_QUEUEFAXJOB, w_.get(), second);
    QApplication::processEvents();
    EXPECT_EQ(Queue(), std::vector<std::string>{file});
    EXPECT_EQ(w_->QueueView->topLevelItemCount(), 1);
    EXPECT_EQ(w_->Queue().GetQueueJobId(file), first);
    EXPECT_EQ(platform::GlobalGetAtomName(first), "");                  // taken
    EXPECT_EQ(platform::GlobalGetAtomName(second), "Other\x1b" + file); // left alone
    EXPECT_EQ(w_->Queue().NotifyWindow, w_.get());
    // Not busy and set up: the duplicate switches the timer on again.
    EXPECT_TRUE(w_->Queue().QueueTimer->isActive());
    EXPECT_EQ(Panel(4), "Timer On");
    platform::GlobalDeleteAtom(second);

    // Busy: a job still switches the timer on, the duplicate does not.
    w_->Queue().SetBusy(true);
    w_->Queue().QueueTimer->stop();
    const platform::Atom third = platform::GlobalAddAtom("Again\x1b" + file);
    app::PostWindowMessage(w_.get(), app::WM_QUEUEFAXJOB, w_.get(), third);
    QApplication::processEvents();
    EXPECT_FALSE(w_->Queue().QueueTimer->isActive());
    platform::GlobalDeleteAtom(third);
    w_->Queue().AddToQueue(7, file + "2");
    EXPECT_TRUE(w_->Queue().QueueTimer->isActive());
    w_->Queue().SetBusy(false);
}

// Cover pages are printed on a printer of their own: what the program's other printers print
// meanwhile is queued as always.
TEST_F(SendQueueTest, CoverPagesAreNeitherConvertedNorQueued) {
    const fs::path doc = MakeDocument("cover.tif", 1);
    w_->Queue().SetCoverPrinting(true);
    Print(doc, "Cover", true);
    const fs::path cover = fs::path(app::Globals().ProgramDir) / "SendCover.apf";
    EXPECT_EQ(w_->Queue().CoverApf(), cover.string());
    EXPECT_TRUE(fs::exists(cover));
    EXPECT_FALSE(fs::exists(fs::path(cover).replace_extension(".tif")));
    Print(doc, "Cover again", true); // the same file every time
    EXPECT_EQ(w_->Queue().CoverApf(), cover.string());
    EXPECT_TRUE(Queue().empty());
    EXPECT_EQ(w_->QueueView->topLevelItemCount(), 0);
    Print(doc, "The shown document");
    EXPECT_EQ(w_->Queue().CoverApf(), cover.string());
    ASSERT_EQ(Queue().size(), 1u);
    EXPECT_EQ(Queue()[0], w_->ImageTab().CurrentDocument);
    w_->Queue().SetCoverPrinting(false);

    // The cover-page-only command: its page is converted for viewing and sent by the command
    // itself; a document printed meanwhile is a job.
    w_->Job().CoverOnlyMode = true;
    std::vector<std::string> captured;
    const QObject listening;
    QObject::connect(&w_->Queue(), &app::TSendQueue::PageCaptured, &listening,
                     [&captured](const std::string& apf) { captured.push_back(apf); });
    Print(doc, "Cover only", true);
    EXPECT_EQ(captured, std::vector<std::string>{w_->ImageTab().CurrentDocument});
    EXPECT_TRUE(fs::exists(fs::path(w_->ImageTab().CurrentDocument).replace_extension(".tif")))
        << w_->ImageTab().CurrentDocument;
    EXPECT_EQ(Queue().size(), 1u);
    Print(doc, "Printed meanwhile");
    EXPECT_EQ(captured.size(), 1u);
    ASSERT_EQ(Queue().size(), 2u);
    EXPECT_EQ(Queue()[1], w_->ImageTab().CurrentDocument);
    w_->Job().CoverOnlyMode = false;
}

TEST_F(SendQueueTest, DocumentNamesTravelUnchangedUpToTheFileName) {
    const fs::path doc = MakeDocument("names.tif", 1);
    struct Row {
        const char* what;
        std::string doc_name, atom_name;
    } rows[] = {
        {"accents and symbols", "R\xe9sum\xe9 \x80 \xa9 na\xefve", "R\xe9sum\xe9 \x80 \xa9 na\xefve"},
        {"an ESC of its own",
         "Report\x1b"
         "2026",
         "Report 2026"},
        {"too long for an atom", std::string(300, 'n'), ""},
        {"empty", "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(w_->Queue().FaxPrinter->PrintPages(doc.string(), 1, 1, r.doc_name), 0);
        ASSERT_TRUE(w_->Queue().PrintJob);
        EXPECT_EQ(w_->Queue().PrintJob->DocName, r.doc_name);
        const std::string file = w_->ImageTab().CurrentDocument;
        const std::string text = platform::GlobalGetAtomName(w_->Queue().PrintJob->JobAtom);
        ASSERT_NE(text, "");
        EXPECT_LE(text.size(), platform::kAtomTextMax);
        EXPECT_EQ(text.substr(text.find('\x1b') + 1), file);
        if (!r.atom_name.empty()) {
            EXPECT_EQ(text.substr(0, text.find('\x1b')), r.atom_name);
        }
        QApplication::processEvents();
        ASSERT_FALSE(Queue().empty());
        EXPECT_EQ(Queue().back(), file);
    }
    EXPECT_EQ(Queue().size(), 4u);
}

TEST_F(SendQueueTest, FailuresAreLoggedAndNeverCostAQueuedJob) {
    // A document start that cannot name a file leaves no earlier name for the printer to reuse.
    std::string name = "/somewhere/old.apf";
    fs::remove_all(app::Globals().SentFaxesDir);
    WriteFile(app::Globals().SentFaxesDir, "a file where the folder belongs");
    w_->Queue().Driver1DocStart("Doc", name);
    EXPECT_EQ(name, "");
    const fs::path doc = MakeDocument("fail.tif", 1);
    EXPECT_LT(w_->Queue().FaxPrinter->PrintPages(doc.string(), 1, 1, "Doc"), 0);
    fs::remove(app::Globals().SentFaxesDir);

    // Processing that fails keeps the entry for the next tick.
    Print(doc, "Doc");
    ASSERT_EQ(Queue().size(), 1u);
    w_->Queue().QueueTimer->stop();
    w_->processed.clear();
    w_->process = [](const std::string&) { throw std::runtime_error("modem gone"); };
    w_->Queue().QueueTimerTimer();
    EXPECT_EQ(Queue().size(), 1u);
    w_->process = [this](const std::string& file) { w_->Queue().RemoveFromQueue(file); };
    w_->Queue().QueueTimerTimer();
    EXPECT_TRUE(Queue().empty());
    EXPECT_EQ(w_->processed.size(), 2u);

    // A job message whose atom is unknown queues nothing.
    app::PostWindowMessage(w_.get(), app::WM_QUEUEFAXJOB, w_.get(), 0xFFFE);
    QApplication::processEvents();
    EXPECT_TRUE(Queue().empty());
}

// Documents printed side by side: each end finishes the document its own start opened, and the
// whole document is checked before it is queued. A damaged one is refused with a message that
// names its own job (not the one started last), it is removed, and the fax printer is not
// answered, so that the printer fails the job instead of reporting it printed.
TEST_F(SendQueueTest, EachDocumentEndFinishesItsOwnDocumentAndDamagedOnesAreRefused) {
    app::TSendQueue& q = w_->Queue();
    ASSERT_TRUE(q.Driver1);
    std::string a, b, c;
    q.Driver1DocStart("Report A", a);
    q.Driver1DocStart("Report B", b);
    q.Driver1DocStart("Report C", c);
    ASSERT_EQ(std::set<std::string>({a, b, c}).size(), 3u);
    const std::string whole_b = WriteFilterDocument(b, 2, 1);
    const std::string whole_a = WriteFilterDocument(a, 1, 2);
    WriteFile(a, whole_a.substr(0, whole_a.size() - 30)); // cut short
    WriteFilterDocument(c, 3, 3);

    // B ends first, then A (damaged) through the fax printer's socket, then C.
    EXPECT_TRUE(q.Driver1DocEnd("Report B", b));
    q.Driver1->DocName = "Report A";
    q.Driver1->FileName = a;
    EXPECT_THROW(q.Driver1->OnDocEnd(q.Driver1.get()), std::runtime_error);
    EXPECT_TRUE(q.Driver1DocEnd("Report C", c));
    QApplication::processEvents();

    EXPECT_EQ(Queue(), (std::vector<std::string>{b, c}));
    EXPECT_EQ(ReadFile(b), whole_b);
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(fs::path(a).replace_extension(".tif")));
    ASSERT_EQ(prompts_.warned.size(), 1u);
    const std::string shown = prompts_.warned[0].toStdString();
    EXPECT_NE(shown.find("\"Report A\" is not a complete fax document and was not queued"), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("page 1 of 1"), std::string::npos) << shown;
    for (const int pages : {2, 3}) {
        const std::string& apf = pages == 2 ? b : c;
        int tiff_pages = 0;
        ASSERT_EQ(imaging::TiffPageCount(fs::path(apf).replace_extension(".tif"), tiff_pages), 0);
        EXPECT_EQ(tiff_pages, pages);
    }

    // Bad files of every kind come to the same end; a cover page that is damaged is left out.
    prompts_.warned.clear();
    for (const std::string& bytes : {std::string(), std::string("%PDF-1.4"), whole_b + "tail"}) {
        std::string file;
        q.Driver1DocStart("Bad", file);
        WriteFile(file, bytes);
        EXPECT_FALSE(q.Driver1DocEnd("Bad", file));
        EXPECT_FALSE(fs::exists(file));
    }
    QApplication::processEvents();
    EXPECT_EQ(prompts_.warned.size(), 3u);
    EXPECT_EQ(Queue().size(), 2u);
    q.SetCoverPrinting(true);
    faxprinter::TFaxPrinter& cover = *q.CoverPrinter;
    cover.DocName = "Cover";
    cover.OnDocStart(&cover);
    WriteFile(cover.FileName, "APF10\x1a");
    cover.OnDocEnd(&cover);
    EXPECT_EQ(q.CoverApf(), "");
    q.SetCoverPrinting(false);
}

// A program that ends between a document's end and its queuing (killed, or closed with jobs
// still waiting) queues the job again at its next start; a job whose document was damaged
// meanwhile is named to the user instead, and one that is gone is dropped.
TEST_F(SendQueueTest, JobsLeftByTheLastRunAreQueuedAtTheNextStart) {
    const fs::path doc = MakeDocument("doc.tif", 2);
    std::vector<std::string> printed;
    for (const char* name : {"Left", "Damaged", "Vanished"}) {
        ASSERT_EQ(w_->Queue().FaxPrinter->PrintPages(doc.string(), 1, 2, name), 0);
        printed.push_back(w_->ImageTab().CurrentDocument);
    }
    // The job messages were posted but never handled: the program ends here, as when killed,
    // with a TIFF document that holds one page of two (as an older version left one).
    w_.reset();
    const std::string &left = printed[0], &damaged = printed[1], &vanished = printed[2];
    WriteFile(damaged, ReadFile(damaged).substr(0, 200));
    fs::remove(vanished);
    ASSERT_EQ(imaging::TiffDocument(fs::path(left).replace_extension(".tif")).DeletePages(2, 1), 0);
    // A queue file of an older version: the files alone.
    WriteFile(fs::path(app::Globals().DataDir) / "queue.lst", left + "\n" + damaged + "\n" + vanished + "\n");

    w_ = std::make_unique<QueueWindow>(QStringList{}, &prompts_);
    Create(*w_);
    w_->Queue().QueueTimer->stop();
    EXPECT_EQ(Queue(), std::vector<std::string>{left});
    // The panels show the queue as it is from the start, before the timer's first tick.
    EXPECT_EQ(Panel(3), "Jobs in Queue: 1");
    EXPECT_EQ(Panel(4), "Timer On");
    EXPECT_EQ(Panel(5), "Not Busy");
    ASSERT_EQ(w_->QueueView->topLevelItemCount(), 1);
    EXPECT_EQ(Cell(0, app::kQueueStatusColumn), "Queued");
    int pages = 0;
    ASSERT_EQ(imaging::TiffPageCount(fs::path(left).replace_extension(".tif"), pages), 0);
    EXPECT_EQ(pages, 2);
    ASSERT_EQ(prompts_.warned.size(), 1u);
    const std::string shown = prompts_.warned[0].toStdString();
    EXPECT_NE(shown.find(fs::path(damaged).filename().string()), std::string::npos) << shown;
    EXPECT_EQ(shown.find(fs::path(vanished).filename().string()), std::string::npos) << shown;
    EXPECT_TRUE(fs::exists(damaged)); // the user's to look at

    // Processed (and closed with nothing waiting): the next start queues nothing again.
    w_->process = [this](const std::string& file) { w_->Queue().RemoveFromQueue(file); };
    w_->Queue().QueueTimerTimer();
    EXPECT_TRUE(Queue().empty());
    w_.reset();
    prompts_.warned.clear();
    w_ = std::make_unique<QueueWindow>(QStringList{}, &prompts_);
    Create(*w_);
    EXPECT_TRUE(Queue().empty());
    EXPECT_TRUE(prompts_.warned.empty());
    EXPECT_EQ(Panel(3), "Jobs in Queue: 0");
    EXPECT_EQ(Panel(4), "Timer On");
    EXPECT_EQ(Panel(5), "Not Busy");
}

// The fax printer hands a job over again when the program ended before it said that it took it
// (killed while the document was converted): the job, known by its print job id and document
// name, is queued once, also when it was processed meanwhile, and also after a restart; each
// copy dropped is named to the user.
TEST_F(SendQueueTest, AJobHandedOverAgainIsQueuedOnce) {
    std::unique_ptr<QueueWindow>& w = w_;
    const auto print = [&w](const std::string& doc, const std::string& job, int seed) {
        std::string file;
        w->Queue().Driver1DocStart(doc, file);
        WriteFilterDocument(file, 2, seed);
        EXPECT_TRUE(w->Queue().Driver1DocEnd(doc, file, job));
        QApplication::processEvents();
        return file;
    };
    const std::string first = print("Report", "17", 1);
    EXPECT_TRUE(prompts_.warned.empty());
    const std::string again = print("Report", "17", 1);
    EXPECT_FALSE(fs::exists(again));
    EXPECT_FALSE(fs::exists(fs::path(again).replace_extension(".tif")));
    EXPECT_EQ(Queue(), std::vector<std::string>{first});
    ASSERT_EQ(prompts_.warned.size(), 1u);
    EXPECT_TRUE(
        prompts_.warned[0].startsWith("The print job \"Report\" (job 17, 2 pages) came a second time"))
        << prompts_.warned[0].toStdString();
    // Another document under that id (the print system started counting anew) is another job, and
    // so is a document without one (the program's own, or a printer that names no job).
    const std::string other = print("Other report", "17", 2);
    const std::string own = print("Report", "", 3);
    const std::string own_again = print("Report", "", 3);
    EXPECT_EQ(Queue(), (std::vector<std::string>{first, other, own, own_again}));

    // Processed, it is still known...
    w_->Queue().RemoveFromQueue(first);
    EXPECT_FALSE(fs::exists(print("Report", "17", 1)));
    // ...and after a restart, where the jobs left are queued again.
    w_.reset();
    w_ = std::make_unique<QueueWindow>(QStringList{}, &prompts_);
    Create(*w_);
    w_->Queue().QueueTimer->stop();
    EXPECT_EQ(Queue(), (std::vector<std::string>{other, own, own_again}));
    const std::string late = print("Report", "17", 1);
    EXPECT_FALSE(fs::exists(late));
    EXPECT_EQ(Queue().size(), 3u);
    EXPECT_EQ(prompts_.warned.size(), 3u);

    // Two documents printed at once never get one name, even when the names made collide.
    std::vector<std::string> names = {(home_ / "X.tif").string(), (home_ / "X.tif").string(),
                                      (home_ / "Y.tif").string()};
    w_->Queue().NewDocumentName = [&names] {
        const std::string name = names.front();
        names.erase(names.begin());
        return name;
    };
    std::string a, b;
    w_->Queue().Driver1DocStart("A", a);
    w_->Queue().Driver1DocStart("B", b);
    EXPECT_EQ(a, (home_ / "X.apf").string());
    EXPECT_EQ(b, (home_ / "Y.apf").string());
}

// The print system's job ids start anew when its state is wiped or it is set up again: a new job
// whose id and document name are those of a job taken before is known by its document, which has
// other pages or another size, and is queued. A job remembered by an older version, whose line
// does not say whether its printer was told that it was taken, was told: its job is over, and
// the same job again is a new one.
TEST_F(SendQueueTest, ANewJobUnderATakenJobsIdAndNameIsQueued) {
    const fs::path log = home_ / "program.log";
    platform::SetLogFile(log);
    const auto print = [this](const std::string& doc, const std::string& job, int pages, int seed) {
        std::string file;
        w_->Queue().Driver1DocStart(doc, file);
        WriteFilterDocument(file, pages, seed);
        EXPECT_TRUE(w_->Queue().Driver1DocEnd(doc, file, job));
        QApplication::processEvents();
        return file;
    };
    const std::string first = print("Report", "17", 2, 1);
    w_->Queue().RemoveFromQueue(first); // processed, and remembered
    const std::string more_pages = print("Report", "17", 3, 1);
    const std::string bigger = print("Report", "17", 2, 4);
    EXPECT_EQ(Queue(), (std::vector<std::string>{more_pages, bigger}));
    EXPECT_TRUE(fs::exists(more_pages));
    ASSERT_TRUE(fs::exists(bigger));
    EXPECT_NE(fs::file_size(bigger), fs::file_size(first)); // the same pages, another document
    // The same document again is the same job: dropped, with a warning in the log.
    const std::string again = print("Report", "17", 2, 1);
    EXPECT_FALSE(fs::exists(again));
    EXPECT_EQ(Queue().size(), 2u);
    platform::SetLogFile({});
    EXPECT_NE(ReadFile(log).find("warning: Fax printer: the print job 17 \"Report\""), std::string::npos)
        << ReadFile(log);

    // Jobs taken by older versions: lines without pages and size, or without the answer.
    const fs::path list = fs::path(app::Globals().DataDir) / "queue.lst";
    const std::string five_pages = WriteFilterDocument(home_ / "five.apf", 5, 2);
    WriteFile(list, ReadFile(list) + std::string("\x1b") + "21" + "\x1b" + "Old report\n" + "\x1b" + "22" +
                        "\x1b" + "Old report\x1b" + "5\x1b" + std::to_string(five_pages.size()) + "\n");
    EXPECT_TRUE(fs::exists(print("Old report", "21", 5, 2)));
    EXPECT_TRUE(fs::exists(print("Old report", "22", 5, 2)));
    EXPECT_EQ(Queue().size(), 4u);
}

TEST_F(SendQueueTest, RowStatusChangesEveryRowOfTheFile) {
    w_->Queue().AddToQueue(1, "/a/Fax1.apf");
    w_->Queue().AddToQueue(2, "/b/Fax2.apf");
    w_->Queue().AddToQueue(3, "/c/Fax1.apf");
    app::TQueuePanelManager& m = *w_->Queue().QueuePanelManager;
    m.FileName = "Fax1.apf";
    m.Status = "Sent via Email";
    m.SetRowStatus();
    EXPECT_EQ(Cell(0, app::kQueueStatusColumn), "Sent via Email");
    EXPECT_EQ(Cell(1, app::kQueueStatusColumn), "Queued");
    EXPECT_EQ(Cell(2, app::kQueueStatusColumn), "Sent via Email");
    EXPECT_EQ(m.FileName, "");
    EXPECT_EQ(m.Status, "");
    w_->Queue().RemoveFromQueue("/b/Fax2.apf");
    w_->Queue().RemoveFromQueue("/nowhere.apf");
    EXPECT_EQ(Panel(3), "Jobs in Queue: 2");
    EXPECT_EQ(w_->Queue().GetQueueJobId("/c/Fax1.apf"), 3u);
    EXPECT_EQ(w_->Queue().GetQueueJobId("/C/fax1.apf"), 0u); // exact names only
}

// A caller may pass the entry's own name: it leaves the queue file too, so the next start does not
// queue the job again.
TEST_F(SendQueueTest, AnEntryRemovedByItsOwnNameIsNotQueuedAgain) {
    Print(MakeDocument("doc.tif", 1), "Own name");
    ASSERT_EQ(Queue().size(), 1u);
    w_->Queue().RemoveFromQueue(w_->Queue().SendQueue->first()->FileName);
    EXPECT_TRUE(Queue().empty());
    EXPECT_EQ(Panel(3), "Jobs in Queue: 0");
    w_.reset();
    w_ = std::make_unique<QueueWindow>(QStringList{}, &prompts_);
    Create(*w_);
    w_->Queue().QueueTimer->stop();
    EXPECT_TRUE(Queue().empty());
}

// A hand-over the program answered is over: the print system's next delivery of that job (its own
// reprint, `lp -i N -H restart`, or a new job under an id it counts anew) is a new job, also once
// the first was processed and after a restart. Only a delivery that repeats a hand-over the
// program took and never answered (it ended before the printer heard so) is dropped, and the user
// is told. Deliveries come through the fax printer's socket, as our backend hands them over.
TEST_F(SendQueueTest, OnlyARepeatOfAnUnansweredHandOverIsDroppedAndTheUserIsTold) {
    const std::string report = WriteFilterDocument(home_ / "report.apf", 2, 1);
    const fs::path list = fs::path(app::Globals().DataDir) / "queue.lst";
    // The queue file's line of `file` notes the answer (the printer has been told).
    const auto answered = [&](const std::string& file) {
        const std::string lines = ReadFile(list);
        const std::size_t at = lines.find(file + "\x1b");
        return at != std::string::npos && lines.substr(lines.find('\n', at) - 2, 2) == "\x1b"
                                                                                       "1";
    };
    const auto deliver = [&](const std::string& job) {
        RawPrinter printer(w_->Queue().Driver1->SocketPath());
        const std::string file = Pumped([&] { return printer.Start("Report", report); });
        EXPECT_EQ(Pumped([&] { return printer.End(job); }), file) << "the printer was not told it was taken";
        QApplication::processEvents();
        return file;
    };
    // Taken, and the program ended before it answered: as the print system's first delivery
    // leaves it when the program is killed.
    const auto unanswered = [&](const std::string& job) {
        std::string file;
        w_->Queue().Driver1DocStart("Report", file);
        WriteFile(file, report);
        EXPECT_TRUE(w_->Queue().Driver1DocEnd("Report", file, job));
        QApplication::processEvents();
        return file;
    };
    const auto wait_answered = [&](const std::string& file) {
        return WaitUntil([&] { return answered(file); }, 30000);
    };
    ASSERT_TRUE(w_->Queue().Driver1);

    const std::string first = deliver("17");
    ASSERT_TRUE(wait_answered(first)) << ReadFile(list);
    const std::string reprint = deliver("17");
    EXPECT_EQ(Queue(), (std::vector<std::string>{first, reprint}));
    EXPECT_TRUE(fs::exists(reprint) && ReadFile(reprint) == report);
    ASSERT_TRUE(wait_answered(reprint));
    w_->Queue().RemoveFromQueue(first); // processed, and remembered as answered
    const std::string third = deliver("17");
    EXPECT_EQ(Queue(), (std::vector<std::string>{reprint, third}));

    // The program ended before it answered: the repeat is dropped and named to the user...
    const std::string taken = unanswered("23");
    EXPECT_TRUE(prompts_.warned.empty());
    const std::string repeat = deliver("23");
    EXPECT_FALSE(fs::exists(repeat));
    EXPECT_FALSE(fs::exists(fs::path(repeat).replace_extension(".tif")));
    EXPECT_EQ(Queue(), (std::vector<std::string>{reprint, third, taken}));
    ASSERT_EQ(prompts_.warned.size(), 1u);
    const std::string shown = prompts_.warned[0].toStdString();
    EXPECT_NE(shown.find("\"Report\" (job 23, 2 pages) came a second time"), std::string::npos) << shown;
    EXPECT_NE(shown.find("was not queued"), std::string::npos) << shown;
    // ...and, answered now, its hand-over is over: the next delivery is a reprint.
    ASSERT_TRUE(wait_answered(taken)) << ReadFile(list);
    const std::string reprint_23 = deliver("23");
    EXPECT_EQ(Queue(), (std::vector<std::string>{reprint, third, taken, reprint_23}));

    // The queue file keeps both kinds across a restart.
    const std::string left = unanswered("31");
    ASSERT_TRUE(wait_answered(third));
    ASSERT_TRUE(wait_answered(reprint_23));
    w_.reset();
    w_ = std::make_unique<QueueWindow>(QStringList{}, &prompts_);
    Create(*w_);
    w_->Queue().QueueTimer->stop();
    EXPECT_EQ(Queue(), (std::vector<std::string>{reprint, third, taken, reprint_23, left}));
    EXPECT_FALSE(fs::exists(deliver("31")));
    EXPECT_EQ(prompts_.warned.size(), 2u);
    EXPECT_TRUE(fs::exists(deliver("17")));
    EXPECT_EQ(Queue().size(), 6u);
    EXPECT_EQ(prompts_.warned.size(), 2u);
}

// A run killed between a printed document's last rename and its queue-file line leaves a whole
// document that no queue line names, without its TIFF document: the next start removes it (the
// printer hands its job over again). What a queue line, a sent fax's record or the user still
// needs stays.
TEST_F(SendQueueTest, ADocumentAKillLeftUnqueuedIsRemovedAtTheNextStart) {
    std::string queued;
    w_->Queue().Driver1DocStart("Queued", queued);
    WriteFilterDocument(queued, 1, 1);
    ASSERT_TRUE(w_->Queue().Driver1DocEnd("Queued", queued, "5"));
    QApplication::processEvents();
    const fs::path sent = fs::path(queued).parent_path();
    // A fax mailed: its document stays beside its TIFF document, which its record names.
    std::string mailed;
    w_->Queue().Driver1DocStart("Mailed", mailed);
    WriteFilterDocument(mailed, 1, 2);
    ASSERT_TRUE(w_->Queue().Driver1DocEnd("Mailed", mailed));
    QApplication::processEvents();
    w_->Queue().RemoveFromQueue(mailed);
    w_.reset();

    // As the kill leaves it: the document under its name, in no queue line, no TIFF document.
    const fs::path left = sent / "Fax01022600042.apf";
    WriteFilterDocument(left, 2, 3);
    // A sent fax whose TIFF document went to the archive: its record names it.
    const fs::path archived = sent / "Fax01022600043.apf";
    WriteFilterDocument(archived, 1, 4);
    app::FaxLogRecord record;
    record.name = "Ann";
    record.file = "Fax01022600043.tif";
    record.status = "Sent via Email";
    app::WriteRecordFile<app::FaxLogRecord>(app::Globals().SentLogFile, {record});
    // Not what the program writes: damaged, named otherwise, or in another folder.
    const fs::path damaged = sent / "Fax01022600044.apf";
    WriteFile(damaged, WriteFilterDocument(home_ / "x.apf", 1, 5).substr(0, 300));
    const fs::path users = sent / "Letter.apf";
    WriteFilterDocument(users, 1, 6);
    const fs::path elsewhere = fs::path(app::Globals().ReceivedFaxesDir) / "Fax01022600045.apf";
    fs::create_directories(elsewhere.parent_path());
    WriteFilterDocument(elsewhere, 1, 7);

    w_ = std::make_unique<QueueWindow>(QStringList{}, &prompts_);
    Create(*w_);
    w_->Queue().QueueTimer->stop();
    EXPECT_FALSE(fs::exists(left));
    EXPECT_EQ(Queue(), std::vector<std::string>{queued});
    for (const fs::path& kept :
         {fs::path(queued), fs::path(mailed), fs::path(mailed).replace_extension(".tif"), archived, damaged,
          users, elsewhere})
        EXPECT_TRUE(fs::exists(kept)) << kept;
}

// ---------------------------------------------------------------------------------------------
// Faxing the shown document

class PrintToFaxTest : public SendQueueTest {
protected:
    void SetUp() override {
        SendQueueTest::SetUp();
        w_->printers = {"Office Laser", "VED_Ize_Zedazez"};
        app::Globals().FaxTo = "VED Ize Zedazez";
    }
};

// The program's own documents go through its in-process fax printer: without the CUPS queue for
// other programs (no printers at all, or the fax printer not among them) they are queued all the same.
TEST_F(PrintToFaxTest, WithoutTheCupsQueueTheShownDocumentIsFaxedAllTheSame) {
    const fs::path doc = MakeDocument("doc.tif", 1);
    ASSERT_EQ(w_->ImgEdit1->Display(QString::fromStdString(doc.string())), 0);
    struct Row {
        QStringList printers;
        const char* fax_to;
    } rows[] = {{{}, ""}, {{"Office Laser"}, "VED Ize"}, {{"Office Laser"}, "Office"}};
    int queued = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.fax_to);
        w_->printers = r.printers;
        app::Globals().FaxTo = r.fax_to;
        EXPECT_TRUE(w_->PrintToFaxDriver(-1, -1));
        QApplication::processEvents();
        EXPECT_EQ(int(Queue().size()), ++queued);
    }
    EXPECT_TRUE(prompts_.warned.empty()) << prompts_.warned.front().toStdString();
}

TEST_F(PrintToFaxTest, PagesReachTheQueueAsTheyAre) {
    const fs::path doc = MakeDocument("three.tif", 3, 600);
    ASSERT_EQ(w_->ImgEdit1->Display(QString::fromStdString(doc.string())), 0);
    struct Row {
        int first, last;
        std::vector<int> pages;
    } rows[] = {{-1, -1, {1, 2, 3}}, {2, 3, {2, 3}}, {-1, 1, {1}}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.first) + ".." + std::to_string(r.last));
        ASSERT_TRUE(w_->PrintToFaxDriver(r.first, r.last))
            << (prompts_.warned.empty() ? "" : prompts_.warned.back().toStdString());
        QApplication::processEvents();
        ASSERT_FALSE(Queue().empty());
        const fs::path apf = Queue().back();
        // Fax pages at fax resolution are printed pixel for pixel, padded with white to the page.
        const std::vector<ApfPage> pages = DecodeApf(apf, home_.path());
        ASSERT_EQ(pages.size(), r.pages.size());
        for (std::size_t i = 0; i < pages.size(); ++i) {
            const Pbm expected = PatternPbm(1728, 600 + 40 * (r.pages[i] - 1));
            const Bitmap& got = pages[i].image;
            EXPECT_TRUE(pages[i].flags & docs::PageFlagHighRes);
            ASSERT_EQ(got.width, 1728);
            EXPECT_EQ(got.height, 2292);
            EXPECT_TRUE(std::equal(expected.bits.begin(), expected.bits.end(), got.bits.begin()));
            EXPECT_TRUE(std::all_of(got.bits.begin() + long(expected.bits.size()), got.bits.end(),
                                    [](std::uint8_t b) { return b == 0; }));
        }
    }
    EXPECT_EQ(Queue().size(), 3u);
    EXPECT_EQ(w_->Queue().PrintJob, nullptr);
}

TEST_F(PrintToFaxTest, PrintingErrorsAreShown) {
    const fs::path doc = MakeDocument("one.tif", 1);
    EXPECT_FALSE(w_->PrintToFaxDriver(-1, -1)); // nothing shown
    ASSERT_EQ(prompts_.warned.size(), 1u);
    EXPECT_TRUE(prompts_.warned[0].startsWith("Error: ")) << prompts_.warned[0].toStdString();
    ASSERT_EQ(w_->ImgEdit1->Display(QString::fromStdString(doc.string())), 0);
    EXPECT_FALSE(w_->PrintToFaxDriver(1, 2)); // past the last page
    ASSERT_EQ(prompts_.warned.size(), 2u);
    EXPECT_TRUE(prompts_.warned[1].startsWith("Error: "));
    QApplication::processEvents();
    EXPECT_TRUE(Queue().empty());
}

} // namespace
} // namespace ov::test
