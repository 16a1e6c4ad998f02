#include "app/documents/fax_pages_dialog.h"
#include "app_core/data_files.h"
#include "app_core/settings.h"
#include "platform/imaging/annotations.h"
#include "tests/app/fake_send_window.h"
#include "tests/fax_documents/apf_fixtures.h"
#include "tests/platform/imaging_fixtures.h"

#include "platform/core/log.h"
#include "platform/imaging/tiff_document.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTest>
#include <QTreeWidget>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace ov::test {
namespace {

namespace fs = std::filesystem;
using Ev = FakeSendComponent::Event;
using S = FakeSendComponent::Session;

class JobWindow : public FakeSendWindow {
public:
    JobWindow(const QStringList& args, app::Prompts* prompts) : FakeSendWindow(args, prompts) {
        Services().mail = std::make_unique<Mail>(*this);
        Services().virtual_faxes = std::make_unique<VirtualFaxes>(*this);
        Services().cover_pages = std::make_unique<Covers>(*this);
    }
    std::vector<std::string> mailed, virtual_faxed;
    int resumed = 0, terminated = 0;
    std::vector<std::string> covers;
    void TerminateListener() override { ++terminated; }

    struct Mail : app::MailService {
        explicit Mail(JobWindow& w) : w(w) {}
        JobWindow& w;
        bool SendFaxByEmail(const std::string& file) override {
            w.mailed.push_back(file);
            return true;
        }
    };
    struct VirtualFaxes : app::VirtualFaxService {
        explicit VirtualFaxes(JobWindow& w) : w(w) {}
        JobWindow& w;
        void SendVirtualFaxes(const std::string& file) override { w.virtual_faxed.push_back(file); }
        void ResumeListener() override { ++w.resumed; }
    };
    // The cover page "printed": a one-page capture named like a printed document.
    struct Covers : app::CoverPageService {
        explicit Covers(JobWindow& w) : w(w) {}
        JobWindow& w;
        std::string BuildCoverPage(const std::string& cover_template, const std::string& fax_number,
                                   int pages, const std::string& recipient, const std::string&,
                                   const std::string&) override {
            w.covers.push_back(cover_template + "|" + fax_number + "|" + std::to_string(pages) + "|" +
                               recipient);
            return cover_template + ".filled";
        }
        void RenderCoverPage(const std::string&) override {
            const std::string apf =
                app::Globals().SentFaxesDir + "/Cover" + std::to_string(w.covers.size()) + ".apf";
            fs::create_directories(app::Globals().SentFaxesDir);
            WriteFilterDocument(apf, 1);
            emit w.Queue().PageCaptured(apf);
        }
    };
};

class JobProcessingTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        window_ = std::make_unique<JobWindow>(QStringList{}, &prompts_);
        window_->FormCreate();
        QApplication::processEvents();
        window_->Job().MonitorOffWaitMs = 50;
        window_->Job().SendManager->RetryPauseMs = 50;
        app::SaveAddressBook({{"Ann", "555-0101", "ann@example.com"},
                              {"Bob", "555-0102", "bob@example.com"},
                              {"Cid", "555-0103", "cid@example.com"}});
        app::SaveClientList({{"7", "Dee", "dee@example.com"}});
        app::Globals().vf_UseLan = true;
    }
    void TearDown() override {
        window_.reset();
        MainWindowTest::TearDown();
    }
    // A captured job: its one-page APF file and TIFF twin in "SentFaxes", queued.
    std::string Queue(const std::string& name) {
        static const std::string page = TiffBytes(1728, 100);
        fs::path dir = app::Globals().SentFaxesDir;
        fs::create_directories(dir);
        std::string apf = (dir / (name + ".apf")).string();
        WriteFilterDocument(apf, 1);
        WriteFile((dir / (name + ".tif")).string(), page);
        window_->Queue().AddToQueue(1, apf);
        return apf;
    }
    void Answer(std::function<void(app::TFmSelect&)> act) {
        AnswerRecipients(window_->Job().FmSelect, std::move(act));
    }
    static void SelectAll(app::TFmSelect& d) { SelectAllRows(d); }
    QString RowStatus(const std::string& apf) { return QueueRowStatus(window_->QueueView, apf); }
    std::vector<std::pair<std::string, std::string>> SentLog() { return SentLogEntries(); }
    std::unique_ptr<JobWindow> window_;
};

TEST_F(JobProcessingTest, RoutesAndRecipientsOfAJob) {
    using Log = std::vector<std::pair<std::string, std::string>>;
    struct Row {
        const char* what;
        std::function<void(app::TFmSelect&)> answer;
        std::vector<S> sessions;
        std::function<void(JobWindow&)> during; // runs while the job waits
        QString row;
        Log log;
        bool apf_stays, tif_stays;
        int mailed, virtual_faxed;
    } rows[] = {
        {"three recipients, the second cancelled",
         SelectAll,
         {S{false, {{Ev::Finish, 0}}}, S{false, {{Ev::Status, 1, 5, true}, {Ev::Status, 2}}, true}},
         nullptr,
         "Cancelled",
         Log{{"Ann", "Ok"}, {"Bob", "User Cancel"}},
         false,
         true,
         0,
         0},
        {"all failing",
         SelectAll,
         {S{false, {{Ev::Error, -8064}}}, S{false, {{Ev::Error, -8064}}}, S{false, {{Ev::Finish, -8067}}},
          S{false, {{Ev::Finish, -8067}}}, S{false, {{Ev::Log, 3}, {Ev::Finish, -8074}}},
          S{false, {{Ev::Log, 3}, {Ev::Finish, -8074}}}},
         nullptr,
         "Not Sent",
         Log{{"Ann", "Busy"}, {"Bob", "No Dial Tone"}, {"Cid", "No Answer"}},
         false,
         true,
         0,
         0},
        {"one of three reached",
         SelectAll,
         {S{false, {{Ev::Error, -8064}}}, S{false, {{Ev::Error, -8064}}}, S{false, {{Ev::Finish, 0}}},
          S{true, {}}, S{true, {}}},
         nullptr,
         "Sent",
         Log{{"Ann", "Busy"}, {"Bob", "Ok"}, {"Cid", "Unknown Error"}},
         false,
         true,
         0,
         0},
        {"save only",
         [](app::TFmSelect& d) { d.rbSaveOnly->click(); },
         {},
         nullptr,
         "Saved Ok",
         Log{{"Saved Image", "Ok"}},
         false,
         true,
         0,
         0},
        {"dialog cancelled", [](app::TFmSelect&) {}, {}, nullptr, "Cancelled", Log{}, false, false, 0, 0},
        {"save only checked, then cancelled",
         [](app::TFmSelect& d) {
             d.rbSaveOnly->click();
             d.Button2->click();
         },
         {},
         nullptr,
         "Cancelled",
         Log{},
         false,
         false,
         0,
         0},
        {"e-mail route",
         [](app::TFmSelect& d) {
             d.rbSendByAttachment->click();
             SelectAll(d);
         },
         {},
         nullptr,
         "Sent via Email",
         Log{},
         true,
         true,
         1,
         0},
        {"virtual-fax route",
         [](app::TFmSelect& d) {
             d.rbSendVirtualFax->click();
             SelectAll(d);
         },
         {},
         nullptr,
         "Queued",
         Log{},
         true,
         true,
         0,
         1},
    };
    for (Row& r : rows) {
        SCOPED_TRACE(r.what);
        fs::remove(app::Globals().SentLogFile);
        std::string apf = Queue(std::string("Job") + std::to_string(&r - rows));
        window_->fake->script.assign(r.sessions.begin(), r.sessions.end());
        Answer(r.answer);
        if (std::string(r.what).find("cancelled") != std::string::npos && !r.sessions.empty()) {
            // Cancel once Bob's send is under way (his number is on screen).
            WhenReady(
                [this] {
                    return window_->fake->started.size() == 2 &&
                           !window_->Job().FmFaxProgress->PhoneValue->text().isEmpty();
                },
                [this] { window_->Job().FmFaxProgress->cancelbuttonClick(); });
        }
        window_->ProcessQueueItem(apf);
        EXPECT_EQ(RowStatus(apf), r.row);
        EXPECT_EQ(SentLog(), r.log);
        EXPECT_EQ(fs::exists(apf), r.apf_stays);
        EXPECT_EQ(fs::exists(fs::path(apf).replace_extension(".tif")), r.tif_stays);
        EXPECT_EQ(static_cast<int>(window_->mailed.size()), r.mailed);
        EXPECT_EQ(static_cast<int>(window_->virtual_faxed.size()), r.virtual_faxed);
        window_->mailed.clear();
        window_->virtual_faxed.clear();
        EXPECT_EQ(window_->Queue().FindQueueItem(apf), -1);
        EXPECT_FALSE(window_->Queue().Busy());
        EXPECT_TRUE(window_->Queue().QueueTimer->isActive());
    }
}

// Files of this process may grow to `bytes` at most while it lives (a disk that is full); a write
// past it fails with EFBIG instead of ending the process.
class WriteLimit {
public:
    explicit WriteLimit(rlim_t bytes) {
        old_signal_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~WriteLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_signal_);
    }

private:
    rlimit old_{};
    void (*old_signal_)(int) = nullptr;
};

// Capture and Save Only keeps nothing but the TIFF document: when that cannot be written (the
// disk is full) the fax file stays, the failure is logged with its reason and said, no row reads
// "Ok", and the job comes back at the next start, where its document is made whole.
TEST_F(JobProcessingTest, SaveOnlyOfADocumentThatCannotBeWrittenKeepsTheFax) {
    const fs::path log = home_ / "program.log";
    platform::SetLogFile(log);
    const fs::path dir = app::Globals().SentFaxesDir;
    fs::create_directories(dir);
    const std::string apf = (dir / "Fax1218260001.apf").string();
    const std::string tif = fs::path(apf).replace_extension(".tif").string();
    const std::string document = WriteFilterDocument(apf, 3);
    window_->Queue().AddToQueue(1, apf); // its TIFF document could not be made when it came
    {
        const WriteLimit full_disk(4096);
        Answer([](app::TFmSelect& d) { d.rbSaveOnly->click(); });
        window_->ProcessQueueItem(apf);
    }
    platform::SetLogFile({});
    EXPECT_EQ(ReadFile(apf), document);
    EXPECT_FALSE(fs::exists(tif));
    EXPECT_EQ(RowStatus(apf), "Not Saved");
    EXPECT_EQ(SentLog(), (std::vector<std::pair<std::string, std::string>>{{"Saved Image", "Not Saved"}}));
    // The reason is the write that failed, in the log and on the screen.
    ASSERT_EQ(prompts_.warned.size(), 1u);
    const QString prefix = "The fax could not be saved: ";
    ASSERT_TRUE(prompts_.warned[0].startsWith(prefix)) << prompts_.warned[0].toStdString();
    const std::string reason = prompts_.warned[0].mid(prefix.size()).section('\n', 0, 0).toStdString();
    EXPECT_NE(reason.find("page 1"), std::string::npos) << reason;
    EXPECT_NE(ReadFile(log).find(apf + " could not be saved: " + reason), std::string::npos) << ReadFile(log);
    EXPECT_EQ(window_->Queue().FindQueueItem(apf), -1);

    // The next start queues it again, with its TIFF document whole.
    window_.reset();
    window_ = std::make_unique<JobWindow>(QStringList{}, &prompts_);
    window_->FormCreate();
    QApplication::processEvents();
    window_->Queue().QueueTimer->stop();
    EXPECT_EQ(window_->Queue().FindQueueItem(apf), 0);
    int pages = 0;
    ASSERT_EQ(imaging::TiffPageCount(tif, pages), 0);
    EXPECT_EQ(pages, 3);
}

// A cover page only, saved when its TIFF document cannot be written: the page is in no queue file
// and is gone once the command ends, so the warning says that it is not kept, not that it comes
// back, and the next start queues nothing.
TEST_F(JobProcessingTest, SaveOnlyOfACoverPageThatCannotBeWrittenSaysThePageIsNotKept) {
    app::Settings& s = app::Globals();
    s.DefaultCoverPage = (Root() / "CoverPages" / "Basic.fcp").string();
    {
        const WriteLimit full_disk(4096);
        Answer([](app::TFmSelect& d) { d.rbSaveOnly->click(); });
        window_->FaxCoverPageOnly1Click();
    }
    const fs::path apf = s.SentFaxesDir + "/Cover1.apf";
    EXPECT_FALSE(fs::exists(apf));
    EXPECT_FALSE(fs::exists(fs::path(apf).replace_extension(".tif")));
    EXPECT_EQ(SentLog(), (std::vector<std::pair<std::string, std::string>>{{"Saved Image", "Not Saved"}}));
    ASSERT_EQ(prompts_.warned.size(), 1u);
    const QString& warning = prompts_.warned[0];
    EXPECT_TRUE(warning.startsWith("The fax could not be saved: ")) << warning.toStdString();
    EXPECT_FALSE(warning.contains("queued again")) << warning.toStdString();
    EXPECT_TRUE(warning.contains("The cover page is not kept")) << warning.toStdString();

    window_.reset();
    window_ = std::make_unique<JobWindow>(QStringList{}, &prompts_);
    window_->FormCreate();
    QApplication::processEvents();
    window_->Queue().QueueTimer->stop();
    EXPECT_TRUE(window_->Queue().SendQueue->isEmpty());
    EXPECT_EQ(prompts_.warned.size(), 1u);
}

// Runs `act` each time `widget` is shown.
class ShowWatch : public QObject {
public:
    ShowWatch(QWidget* widget, std::function<void()> act) : act_(std::move(act)) {
        widget->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Show) act_();
        return false;
    }

private:
    std::function<void()> act_;
};

// The "Sending Fax" window is on screen while a job is sent and closes when it has been sent;
// its Cancel button and the Escape key cancel the send in hand and close it at once.
TEST_F(JobProcessingTest, SendingFaxWindowClosesAfterTheSendAndCancelStopsIt) {
    app::TFmFaxProgress* p = window_->Job().FmFaxProgress;
    const S dialling{false, {{Ev::Status, 1, 5, true}, {Ev::Status, 2}}, true};
    struct Row {
        const char* what;
        S session;
        std::function<void()> user; // what the user does once the dialling is on screen
        QString row;
        std::string result;
    } rows[] = {
        {"sent", S{false, {{Ev::Status, 1, 5, true}, {Ev::Status, 4}, {Ev::Finish, 0, 100}}}, nullptr, "Sent",
         "Ok"},
        {"Cancel button", dialling, [p] { QTest::mouseClick(p->cancelbutton, Qt::LeftButton); }, "Cancelled",
         "User Cancel"},
        {"Escape key", dialling, [p] { QTest::keyClick(p, Qt::Key_Escape); }, "Cancelled", "User Cancel"},
    };
    for (Row& r : rows) {
        SCOPED_TRACE(r.what);
        fs::remove(app::Globals().SentLogFile);
        const std::string apf = Queue(std::string("Progress") + std::to_string(&r - rows));
        window_->fake->script = {r.session};
        Answer([](app::TFmSelect& d) { d.ListView1->topLevelItem(0)->setSelected(true); });
        bool shown = false, closed_by_user = false;
        // What the window shows as it opens: nothing of the send before, which would pass for
        // this send's dialling.
        QStringList phone_on_opening;
        ShowWatch opening(p, [&] { phone_on_opening << p->PhoneValue->text(); });
        QPointer<QTimer> poll = WhenReady([p] { return p->isVisible() && !p->PhoneValue->text().isEmpty(); },
                                          [&, p] {
                                              shown = true;
                                              if (!r.user) return;
                                              r.user();
                                              // at once, before the send has wound down
                                              closed_by_user = !p->isVisible();
                                          });
        window_->ProcessQueueItem(apf);
        delete poll; // when it never acted
        EXPECT_EQ(phone_on_opening, QStringList{QString()});
        EXPECT_TRUE(shown);
        EXPECT_EQ(closed_by_user, r.user != nullptr);
        EXPECT_FALSE(p->isVisible());
        EXPECT_EQ(p->ProgressBar1->value(), 0);
        EXPECT_EQ(RowStatus(apf), r.row);
        EXPECT_EQ(SentLog(), (std::vector<std::pair<std::string, std::string>>{{"Ann", r.result}}));
        // The clock of a closed window stands still.
        const QString clock = p->ClockValue->text();
        QElapsedTimer second;
        second.start();
        while (second.elapsed() < 1100)
            WaitForEvents(50);
        EXPECT_EQ(p->ClockValue->text(), clock);
    }
    // A cancelled send leaves the next one free to go.
    EXPECT_EQ(window_->fake->started.size(), 3u);
}

TEST_F(JobProcessingTest, CallMonitoringWaitsForTheWholeQueueThenComesBack) {
    window_->MonitoringCalls = true;
    std::string first = Queue("First");
    std::string second = Queue("Second");
    window_->fake->script = {S{false, {{Ev::Finish, 0}}}, S{false, {{Ev::Finish, 0}}}};
    Answer([](app::TFmSelect& d) { d.ListView1->topLevelItem(0)->setSelected(true); });
    window_->ProcessQueueItem(first);
    EXPECT_EQ(window_->monitor_calls, 1); // off for the job, not yet back: a job waits
    EXPECT_FALSE(window_->MonitoringCalls);
    EXPECT_TRUE(window_->Queue().QueueTimer->isActive());
    window_->ProcessQueueItem(second);
    EXPECT_EQ(window_->monitor_calls, 2); // monitoring is switched on again
    // No modem is set here, so it cannot start, and the tick says so.
    EXPECT_FALSE(window_->MonitoringCalls);
    EXPECT_TRUE(window_->ConnectionManager->RearmWithoutAsking());
    EXPECT_EQ(RowStatus(first), "Sent");
    EXPECT_EQ(RowStatus(second), "Sent");
}

TEST_F(JobProcessingTest, VirtualFaxListenerGoesOnAfterAJob) {
    window_->ConnectionManager->SetVFMonitoring(true);
    std::string apf = Queue("Listen");
    Answer([](app::TFmSelect& d) { d.rbSaveOnly->click(); });
    window_->ProcessQueueItem(apf);
    EXPECT_EQ(window_->resumed, 1);
    EXPECT_EQ(window_->terminated, 0);
    EXPECT_TRUE(window_->VFMonitoring());
}

TEST_F(JobProcessingTest, CoverPageOnlyFaxesEachRecipientItsOwnPage) {
    app::Settings& s = app::Globals();
    s.DefaultCoverPage = (Root() / "CoverPages" / "Basic.fcp").string();
    window_->fake->script = {S{false, {{Ev::Finish, 0}}}, S{false, {{Ev::Finish, 0}}}};
    Answer([](app::TFmSelect& d) {
        d.ListView1->topLevelItem(0)->setSelected(true);
        d.ListView1->topLevelItem(2)->setSelected(true);
    });
    window_->FaxCoverPageOnly1Click();
    EXPECT_EQ(window_->covers, (std::vector<std::string>{s.DefaultCoverPage + "|555-0101|1|Ann",
                                                         s.DefaultCoverPage + "|555-0103|1|Cid"}));
    ASSERT_EQ(window_->fake->started.size(), 2u);
    EXPECT_EQ(window_->fake->started[0].phone, "5550101");
    EXPECT_EQ(window_->fake->started[1].phone, "5550103");
    EXPECT_EQ(window_->fake->started[0].cover, ""); // the page is the fax: no cover in front
    EXPECT_EQ(SentLog(), (std::vector<std::pair<std::string, std::string>>{{"Ann", "Ok"}, {"Cid", "Ok"}}));
    EXPECT_FALSE(fs::exists(s.SentFaxesDir + "/Cover1.apf"));
    EXPECT_FALSE(window_->Job().CoverOnlyMode);
    EXPECT_EQ(window_->Job().CoverTemplate, s.DefaultCoverPage);
}

// A job cancelled on the virtual-fax route greyed the typed recipient's entries: the next job's
// dialog, open on "Regular Fax", takes a recipient typed with the keyboard, and so does the
// dialog of a cover page only.
TEST_F(JobProcessingTest, NextDialogAfterAVirtualFaxCancelledTakesATypedRecipient) {
    struct Row {
        const char* what;
        std::function<void()> next;
    } rows[] = {
        {"queued job", [this] { window_->ProcessQueueItem(Queue("Next")); }},
        {"cover page only",
         [this] {
             app::Globals().DefaultCoverPage = (Root() / "CoverPages" / "Basic.fcp").string();
             window_->FaxCoverPageOnly1Click();
         }},
    };
    for (Row& r : rows) {
        SCOPED_TRACE(r.what);
        window_->fake->started.clear();
        window_->fake->script = {S{false, {{Ev::Finish, 0}}}};
        const std::string cancelled = Queue(std::string("Cancelled") + std::to_string(&r - rows));
        Answer([](app::TFmSelect& d) { d.rbSendVirtualFax->click(); }); // then Cancel: nothing chosen
        window_->ProcessQueueItem(cancelled);
        ASSERT_EQ(RowStatus(cancelled), "Cancelled");

        bool regular = false, entries = false, cover_label = false;
        Answer([&](app::TFmSelect& d) {
            regular = d.rbRegularFax->isChecked();
            entries = d.Edit1->isEnabled() && d.Edit2->isEnabled() && d.cbAddToBook->isEnabled();
            cover_label = d.cplabel->isEnabled();
            QTest::keyClicks(d.Edit1, "Eve");
            QTest::keyClicks(d.Edit2, "555-0199");
            if (&r == rows) Screenshot(&d, "recipients_after_cancelled_virtual_fax");
        });
        r.next();
        EXPECT_TRUE(regular);
        EXPECT_TRUE(entries);
        EXPECT_TRUE(cover_label);
        EXPECT_EQ(window_->fake->started.size(), 1u);
        if (!window_->fake->started.empty()) {
            EXPECT_EQ(window_->fake->started[0].phone, "5550199");
        }
    }
}

// The dialog of a cover page only, opened after a fax was sent, names no file: the sent one is
// gone, and the page it will fax is not made yet.
TEST_F(JobProcessingTest, CoverPageOnlyDialogNamesNoFileOfAnEarlierFax) {
    window_->fake->script = {S{false, {{Ev::Finish, 0}}}};
    QString during_job;
    Answer([&](app::TFmSelect& d) {
        during_job = d.StatusBar1->currentMessage();
        d.ListView1->topLevelItem(0)->setSelected(true);
    });
    window_->ProcessQueueItem(Queue("Fax0101010003"));
    ASSERT_EQ(SentLog(), (std::vector<std::pair<std::string, std::string>>{{"Ann", "Ok"}}));
    EXPECT_EQ(during_job, "Fax File: Fax0101010003.apf");

    QString cover_only = "(not shown)";
    Answer([&](app::TFmSelect& d) {
        QApplication::processEvents();
        cover_only = d.StatusBar1->currentMessage();
        Screenshot(&d, "cover_only_after_sent_fax");
    });
    window_->FaxCoverPageOnly1Click();
    EXPECT_EQ(cover_only, "");
}

TEST_F(JobProcessingTest, FaxSelectedPagesQueuesOnlyTheChosenPages) {
    window_->FaxSelectedPages1Click();
    ASSERT_EQ(prompts_.warned.size(), 1u);
    EXPECT_EQ(prompts_.warned[0], "There is no current image or document in view.");

    window_->printers = {"Office Laser", "VED_Ize_Zedazez"};
    app::Globals().FaxTo = "VED Ize Zedazez";
    window_->Queue().QueueTimer->stop();
    const fs::path doc = home_ / "three.tif";
    MakeMultiPageTiff(doc, {1728, 1728, 1728});
    ASSERT_EQ(window_->ImgEdit1->Display(QString::fromStdString(doc.string())), 0);
    // A note not yet saved: it goes with the faxed pages and stays on the screen.
    imaging::Mark note = imaging::NewMark(imaging::MarkType::FilledRectangle);
    note.bounds = QRect(10, 10, 50, 20);
    window_->ImgEdit1->AddMark(note);
    bool ok_without_selection = true;
    QStringList captions;
    QString told;
    window_->ImageTab().ExecutePagesToFax = [&](app::TFmGetPagesToFax& d) {
        ok_without_selection = d.OkButton->isEnabled();
        // The dialog says what to do.
        d.show();
        QApplication::processEvents();
        if (d.Label1->isVisible()) told = d.Label1->text();
        for (int i = 0; i < d.ListView1->count(); ++i)
            captions << d.ListView1->item(i)->text();
        d.ListView1->item(0)->setSelected(true);
        d.ListView1->item(2)->setSelected(true);
        Screenshot(&d, "fax_selected_pages");
        return int(QDialog::Accepted);
    };
    window_->FaxSelectedPages1Click();
    QApplication::processEvents();
    EXPECT_FALSE(ok_without_selection);
    EXPECT_TRUE(told.startsWith("Click the pages to fax")) << told.toStdString();
    EXPECT_EQ(captions, (QStringList{"Page 1", "Page 2", "Page 3"}));
    ASSERT_EQ(window_->Queue().SendQueue->size(), 1);
    const fs::path tif = fs::path(window_->Queue().SendQueue->first()->FileName).replace_extension(".tif");
    int pages = 0;
    ASSERT_EQ(imaging::TiffPageCount(tif, pages), 0);
    EXPECT_EQ(pages, 2);
    EXPECT_FALSE(fs::exists(Root() / "tempfax.tif"));
    // The shown document is the user's own still, with its three pages and its note.
    EXPECT_EQ(window_->ImgEdit1->Image(), QString::fromStdString(doc.string()));
    EXPECT_EQ(window_->ImgEdit1->PageCount(), 3);
    EXPECT_EQ(window_->ImgEdit1->Marks(1).size(), 1u);
    EXPECT_TRUE(window_->ImgEdit1->HasUnsavedChanges());
}

} // namespace
} // namespace ov::test
