// The print-job hand-over and the send queue: documents printed through the in-process fax
// printer are named, converted and queued; the job message, the queue timer and its rules; and
// faxing the shown document (PrintToFaxDriver), whose APF pages netpbm's g3topbm must decode to
// the document's own pages.
#include "app/sending/send_queue.h"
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
    // Prints the document through the in-process fax printer and lets the job message arrive.
    void Print(const fs::path& document, const std::string& doc_name) {
        ASSERT_EQ(w_->Queue().FaxPrinter->PrintPages(document.string(), 1, 1, doc_name), 0);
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
    EXPECT_TRUE(QRegularExpression("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d (am|pm)$")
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

TEST_F(SendQueueTest, CoverPagesAreNeitherConvertedNorQueued) {
    const fs::path doc = MakeDocument("cover.tif", 1);
    w_->Queue().SetCoverPrinting(true);
    Print(doc, "Cover");
    const fs::path cover = fs::path(app::Globals().ProgramDir) / "SendCover.apf";
    EXPECT_EQ(w_->Queue().CoverApf(), cover.string());
    EXPECT_TRUE(fs::exists(cover));
    EXPECT_FALSE(fs::exists(fs::path(cover).replace_extension(".tif")));
    Print(doc, "Cover again"); // the same file every time
    EXPECT_EQ(w_->Queue().CoverApf(), cover.string());
    EXPECT_TRUE(Queue().empty());
    EXPECT_EQ(w_->QueueView->topLevelItemCount(), 0);
    w_->Queue().SetCoverPrinting(false);

    // The cover-page-only command: converted for viewing, sent by the command itself.
    w_->Job().CoverOnlyMode = true;
    Print(doc, "Cover only");
    EXPECT_EQ(w_->Queue().CoverApf(), "");
    EXPECT_TRUE(fs::exists(fs::path(w_->ImageTab().CurrentDocument).replace_extension(".tif"))) << w_->ImageTab().CurrentDocument;
    EXPECT_TRUE(Queue().empty());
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
    std::string cover;
    q.Driver1DocStart("Cover", cover);
    WriteFile(cover, "APF10\x1a");
    EXPECT_TRUE(q.Driver1DocEnd("Cover", cover));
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
// name, is queued once, also when it was processed meanwhile, and also after a restart.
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
    const std::string again = print("Report", "17", 1);
    EXPECT_FALSE(fs::exists(again));
    EXPECT_FALSE(fs::exists(fs::path(again).replace_extension(".tif")));
    EXPECT_EQ(Queue(), std::vector<std::string>{first});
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
    EXPECT_TRUE(prompts_.warned.empty());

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
// other pages or another size, and is queued. A job remembered by an older version, without its
// document's pages and size, is known by its id and name alone, as it was then.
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

    // A job taken by an older version: a line without pages and size.
    const fs::path list = fs::path(app::Globals().DataDir) / "queue.lst";
    WriteFile(list, ReadFile(list) + std::string("\x1b") + "21" + "\x1b" + "Old report\n");
    EXPECT_FALSE(fs::exists(print("Old report", "21", 5, 2)));
    EXPECT_EQ(Queue().size(), 2u);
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
