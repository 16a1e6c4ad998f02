// The program's cover pages at send time: the template chosen for a job is filled for the
// recipient, printed to the fax printer and sent in front of the fax; a template that cannot be
// filled warns and sends the fax without a cover page; "Fax Cover Page Only" faxes each recipient
// the page filled for them; a page made in the editor, chosen in the chooser, goes out with a fax.
#include "app/sending/cover_page_filling.h"
#include "cover_pages/cover_editor.h"
#include "cover_pages/cover_template.h"
#include "cover_pages/pick_cover.h"
#include "fax_documents/apf_file.h"
#include "platform/print/fax_driver_interface.h"
#include "tests/app/fake_send_window.h"
#include "tests/cover_pages/template_bytes.h"
#include "tests/fax_documents/apf_fixtures.h"
#include "tests/platform/raw_fax_printer.h"

#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace ov::test {
namespace {

namespace fs = std::filesystem;
using Ev = FakeSendComponent::Event;
using S = FakeSendComponent::Session;

class CoverPagesAppTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        w_ = std::make_unique<FakeSendWindow>(QStringList{}, &prompts_);
        w_->FormCreate();
        QApplication::processEvents();
        w_->Queue().QueueTimer->stop();
        w_->Job().MonitorOffWaitMs = 0;
        app::SaveAddressBook({{"Ann", "555-0101", ""}, {"Bob", "555-0102", ""}, {"Cid", "555-0103", ""}});
        covers_ = fs::path(app::Globals().ProgramDir) / "CoverPages";
        fs::create_directories(covers_);
        WriteFile(covers_ / "Memo.fcp", TemplateBytes()
                                            .Header()
                                            .I32(3)
                                            .TextField(1, 1, 3, 0.3, "To: $R")
                                            .TextField(1, 2, 6, 0.3, "$A")
                                            .TextField(1, 3, 6, 1, "$M")
                                            .str());
        WriteFile(covers_ / "Broken.fcp",
                  TemplateBytes().Header().I32(4).TextField(1, 1, 3, 0.3, "To: $R").str());
        // The cover page chooser as the user answers it.
        w_->Job().FmSelect->PickCover = [this](app::CoverChoice& c) {
            c.Caption = chosen_;
            c.Action = 0;
            c.Message = "Call me.";
            c.Subject = "Quote";
            return true;
        };
    }
    void TearDown() override {
        w_.reset();
        MainWindowTest::TearDown();
    }
    // A captured job in "SentFaxes", queued.
    std::string Queue() {
        const fs::path dir = app::Globals().SentFaxesDir;
        fs::create_directories(dir);
        const std::string apf = (dir / "Job.apf").string();
        WriteFile(apf, "apf");
        w_->Queue().AddToQueue(1, apf);
        return apf;
    }
    // The recipient dialog: the recipients ticked, the cover page chosen (unless none), OK.
    void Answer(std::vector<int> rows, bool choose_cover) {
        w_->Job().FmSelect->Execute = [rows, choose_cover](app::TFmSelect& d) {
            d.show();
            for (int r : rows)
                d.ListView1->topLevelItem(r)->setSelected(true);
            if (choose_cover) d.btnSelectCoverClick();
            d.Button1Click();
            return d.result();
        };
    }
    int ApfPages(const std::string& file) {
        docs::TFaxFileHeader header;
        return docs::ReadFaxHeader(file, header) == 0 ? header.PageCount : -1;
    }

    std::unique_ptr<FakeSendWindow> w_;
    fs::path covers_;
    std::string chosen_ = "Memo";
};

TEST_F(CoverPagesAppTest, ChosenCoverPageGoesInFrontOfTheFax) {
    w_->fake->script = {S{false, {{Ev::Finish, 0}}}};
    Answer({0}, true);
    w_->ProcessQueueItem(Queue());
    ASSERT_EQ(w_->fake->started.size(), 1u);
    const std::string cover = w_->fake->started[0].cover;
    EXPECT_EQ(fs::path(cover).filename(), "SendCover.apf");
    EXPECT_EQ(ApfPages(cover), 1);
    EXPECT_EQ(w_->Job().CoverAction, 0);
    // The filled copy held the recipient's details: it is gone.
    EXPECT_FALSE(fs::exists(covers_ / "ov2k2temp.fcp"));
    EXPECT_TRUE(prompts_.warned.empty());
    EXPECT_EQ(SentLogEntries(), (std::vector<std::pair<std::string, std::string>>{{"Ann", "Ok"}}));
}

TEST_F(CoverPagesAppTest, TemplateThatCannotBeFilledSendsTheFaxWithoutACover) {
    chosen_ = "Broken";
    // A filled copy of an earlier job lies beside it: it must not go out as this one's cover.
    cover::WriteCoverTemplateFile(covers_ / "ov2k2temp.fcp", cover::CoverTemplate{});
    w_->fake->script = {S{false, {{Ev::Finish, 0}}}};
    Answer({1}, true);
    w_->ProcessQueueItem(Queue());
    ASSERT_EQ(w_->fake->started.size(), 1u);
    EXPECT_EQ(w_->fake->started[0].cover, "");
    EXPECT_EQ(prompts_.warned, std::vector<QString>{"Temporary cover page could not be created"});
    EXPECT_EQ(prompts_.sounds.front(), "alert.wav");
    EXPECT_FALSE(fs::exists(covers_ / "ov2k2temp.fcp"));
    EXPECT_FALSE(fs::exists(fs::path(app::Globals().ProgramDir) / "SendCover.apf"));
    EXPECT_EQ(SentLogEntries(), (std::vector<std::pair<std::string, std::string>>{{"Bob", "Ok"}}));
}

TEST_F(CoverPagesAppTest, CoverPageOnlyFaxesEachRecipientTheirPage) {
    w_->fake->script = {S{false, {{Ev::Finish, 0}}}, S{false, {{Ev::Finish, 0}}}};
    Answer({0, 2}, true);
    w_->FaxCoverPageOnly1Click();
    ASSERT_EQ(w_->fake->started.size(), 2u);
    for (const auto& s : w_->fake->started) {
        EXPECT_EQ(s.cover, ""); // the page is the fax
        ASSERT_EQ(s.files.size(), 1u);
        EXPECT_EQ(fs::path(s.files[0]).parent_path(), fs::path(app::Globals().SentFaxesDir));
    }
    EXPECT_EQ(w_->fake->started[0].phone, "5550101");
    EXPECT_EQ(w_->fake->started[1].phone, "5550103");
    EXPECT_EQ(SentLogEntries(),
              (std::vector<std::pair<std::string, std::string>>{{"Ann", "Ok"}, {"Cid", "Ok"}}));

    // A template that cannot be filled faxes nobody an empty or stale page.
    chosen_ = "Broken";
    prompts_.warned.clear();
    Answer({1}, true);
    w_->FaxCoverPageOnly1Click();
    EXPECT_EQ(w_->fake->started.size(), 2u);
    EXPECT_EQ(prompts_.warned, std::vector<QString>{"Temporary cover page could not be created"});
    EXPECT_FALSE(w_->Job().CoverOnlyMode);
}

// "Fax Cover Page Only" by the other routes: each virtual-fax client receives the page filled for
// them in the shared network folder, "Capture and Save Only" keeps one page; nothing is faxed, and
// no confirmed choice ends in silence.
TEST_F(CoverPagesAppTest, CoverPageOnlyGoesByTheRouteChosen) {
    app::Settings& s = app::Globals();
    TempDir lan;
    s.vf_UseLan = true;
    s.vf_LanPath = lan.path().string();
    s.vf_MachineID = "001";
    app::SaveClientList({{"002", "Branch", "branch@example.com"}, {"003", "Depot", "depot@example.com"}});
    const auto route = [this](QRadioButton* app::TFmSelect::*button, std::vector<int> rows) {
        w_->Job().FmSelect->Execute = [button, rows](app::TFmSelect& d) {
            d.show();
            (d.*button)->click();
            // The page is the document: its choice stays open on every route.
            EXPECT_TRUE(d.btnSelectCover->isEnabled());
            EXPECT_FALSE(d.cbNoCover->isChecked());
            for (int r : rows)
                d.ListView1->topLevelItem(r)->setSelected(true);
            d.btnSelectCoverClick();
            if (button == &app::TFmSelect::rbSendVirtualFax) Screenshot(&d, "cover_only_virtual_fax");
            d.Button1Click();
            return d.result();
        };
    };

    route(&app::TFmSelect::rbSendVirtualFax, {0, 1});
    w_->FaxCoverPageOnly1Click();
    EXPECT_TRUE(w_->fake->started.empty());
    std::vector<std::string> sent;
    for (const auto& e : fs::directory_iterator(lan.path()))
        sent.push_back(e.path().filename().string());
    std::sort(sent.begin(), sent.end());
    ASSERT_EQ(sent.size(), 2u) << ::testing::PrintToString(sent);
    EXPECT_EQ(sent[0].substr(0, 8), "002VF001");
    EXPECT_EQ(sent[1].substr(0, 8), "003VF001");
    // Each client's zip holds one fax page.
    for (const std::string& zip : sent)
        EXPECT_EQ(test::Run({"unzip", "-t", (lan.path() / zip).string()}).exit_code, 0) << zip;
    const auto vf_log = app::ReadRecordFile<app::VirtualFaxLogRecord>(s.VirtualFaxSentLogFile);
    ASSERT_EQ(vf_log.size(), 2u);
    EXPECT_EQ(vf_log[0].name, "Branch");
    EXPECT_EQ(vf_log[1].name, "Depot");
    EXPECT_TRUE(prompts_.warned.empty()) << prompts_.warned.front().toStdString();

    route(&app::TFmSelect::rbSaveOnly, {});
    w_->FaxCoverPageOnly1Click();
    EXPECT_TRUE(w_->fake->started.empty());
    EXPECT_EQ(SentLogEntries(), (std::vector<std::pair<std::string, std::string>>{{"Saved Image", "Ok"}}));
    EXPECT_FALSE(w_->Job().CoverOnlyMode);
}

void SaveScreenshot(QWidget& w, const char* name) {
    QDir().mkpath(OV_SCREENSHOT_DIR);
    EXPECT_TRUE(w.grab().save(QString(OV_SCREENSHOT_DIR) + "/" + name, "PNG")) << name;
}

// The program's cover page service, with the filled copy of each page read before it is drawn
// (it is removed once printed), and what happens `meanwhile`, as the page is printed.
struct ObservedCovers : app::CoverPageService {
    std::unique_ptr<app::CoverPageService> inner;
    std::vector<std::vector<std::string>> filled; // texts of each filled copy
    std::function<void()> meanwhile;
    std::string BuildCoverPage(const std::string& t, const std::string& number, int pages,
                               const std::string& recipient, const std::string& sender,
                               const std::string& subject) override {
        return inner->BuildCoverPage(t, number, pages, recipient, sender, subject);
    }
    void RenderCoverPage(const std::string& copy) override {
        std::vector<std::string> texts;
        for (const cover::CoverField& f : cover::ReadCoverTemplateFile(copy, true).Fields)
            texts.push_back(f.Text);
        filled.push_back(texts);
        if (meanwhile) meanwhile();
        inner->RenderCoverPage(copy);
    }
    bool PickCoverPage(app::CoverChoice& choice) override { return inner->PickCoverPage(choice); }
    void ShowCoverPageEditor() override { inner->ShowCoverPageEditor(); }
};

TEST_F(CoverPagesAppTest, PageMadeInTheEditorAndChosenForAFaxGoesOutWithIt) {
    auto* covers = dynamic_cast<app::TCoverPageFilling*>(w_->Services().cover_pages.get());
    ASSERT_TRUE(covers);
    auto observed = std::make_unique<ObservedCovers>();
    ObservedCovers& seen = *observed;
    observed->inner = std::move(w_->Services().cover_pages);
    w_->Services().cover_pages = std::move(observed);

    // "Cover Page Designer...": four tag fields laid out, saved as "Quote" with its page.
    cover::TFmCover& editor = *covers->FmCover;
    editor.SaveDialog = [this](const QString& folder) {
        EXPECT_EQ(folder.toStdString(), covers_.string());
        return QString::fromStdString((covers_ / "Quote").string());
    };
    covers->ExecuteEditor = [this](cover::TFmCover& e) {
        e.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&e));
        cover::FaxPanelModel& page = e.Designer->Model().Panel;
        const std::pair<const char*, QRect> tags[] = {{"Recipient's Name", {40, 40, 400, 24}},
                                                      {"Title", {40, 70, 400, 24}},
                                                      {"Requested Action", {40, 100, 520, 20}},
                                                      {"Message Area", {40, 130, 520, 200}}};
        for (const auto& [caption, bounds] : tags) {
            QAction* entry = nullptr;
            for (QAction* a : e.TagMenu->actions())
                if (a->text() == caption) entry = a;
            ASSERT_TRUE(entry) << caption;
            entry->trigger();
            page.SetFieldBounds(page.SelectedField(), bounds);
        }
        e.Designer->Panel->Sync();
        e.ButtonTimerTimer(); // a page with fields can be saved
        ASSERT_TRUE(e.SaveTemplate1->isEnabled());
        e.SaveTemplate1->trigger();
        EXPECT_EQ(e.FileNameText->text(), "Quote.fcp");
        SaveScreenshot(e, "cover_editor_from_main_window.png");
        e.Exit1->trigger();
        EXPECT_FALSE(e.isVisible());
    };
    ASSERT_TRUE(w_->CoverPageEditor1->isEnabled());
    w_->CoverPageEditor1->trigger();
    EXPECT_TRUE(fs::is_regular_file(covers_ / "Quote.fcp"));
    EXPECT_EQ(ApfPages((covers_ / "Quote.APF").string()), 1);
    EXPECT_TRUE(prompts_.asked.empty()); // saved: closing asks nothing

    // The recipient dialog's "Select Cover Page...": the chooser lists it; title, message and action.
    covers->ExecutePicker = [](cover::TFmPickCover& p) {
        p.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&p));
        const QList<QListWidgetItem*> quote = p.ListView1->findItems("Quote.fcp", Qt::MatchExactly);
        EXPECT_EQ(quote.size(), 1);
        if (quote.size() != 1) return int(QDialog::Rejected);
        quote[0]->setSelected(true);
        EXPECT_TRUE(p.edTitle->isEnabled());
        EXPECT_TRUE(p.memoMessage->isEnabled());
        EXPECT_TRUE(p.gbAction->isEnabled());
        QTest::keyClicks(p.edTitle, "Quarterly figures");
        QTest::keyClicks(p.memoMessage, "Call me.");
        p.rbActions[2]->click(); // "Please &Comment"
        SaveScreenshot(p, "cover_chooser_from_recipients.png");
        p.btnOk->click();
        return p.result();
    };
    // The program's wiring again in place of the fixture's scripted chooser.
    w_->Job().FmSelect->PickCover = [this](app::CoverChoice& c) {
        return w_->Services().cover_pages->PickCoverPage(c);
    };
    w_->Job().FmSelect->Execute = [](app::TFmSelect& d) {
        d.show();
        d.ListView1->topLevelItem(0)->setSelected(true); // Ann
        d.btnSelectCover->click();
        EXPECT_EQ(d.cplabel->text(), "Selected Cover Page: Quote.fcp");
        d.Button1Click();
        return d.result();
    };
    w_->fake->script = {S{false, {{Ev::Finish, 0}}}};
    w_->ProcessQueueItem(Queue());

    // The job went to Ann with the page filled for her in front.
    ASSERT_EQ(w_->fake->started.size(), 1u);
    EXPECT_EQ(w_->fake->started[0].phone, "5550101");
    EXPECT_EQ(fs::path(w_->fake->started[0].cover).filename(), "SendCover.apf");
    EXPECT_EQ(ApfPages(w_->fake->started[0].cover), 1);
    ASSERT_EQ(seen.filled.size(), 1u);
    EXPECT_EQ(seen.filled[0],
              (std::vector<std::string>{"To: Ann", "Title: Quarterly figures",
                                        "[_]Urgent  [_]For your Review  [X]Please Comment  [_]Please Reply  "
                                        "[_]Please Recycle",
                                        "Call me."}));
    EXPECT_TRUE(prompts_.warned.empty());
    EXPECT_TRUE(prompts_.errors.empty());
    EXPECT_EQ(SentLogEntries(), (std::vector<std::pair<std::string, std::string>>{{"Ann", "Ok"}}));
}

// A cover page is its own job's: after a fax with a cover page, title, message and action chosen,
// the next fax with none chosen goes without one, the default page goes out filled with nothing of
// the earlier choice, and a cover page only with none chosen is refused by every route.
TEST_F(CoverPagesAppTest, AnEarlierJobsCoverPageReachesNoLaterJob) {
    app::Settings& s = app::Globals();
    auto observed = std::make_unique<ObservedCovers>();
    ObservedCovers& seen = *observed;
    observed->inner = std::move(w_->Services().cover_pages);
    w_->Services().cover_pages = std::move(observed);
    const auto send = [this](std::vector<int> rows, bool choose_cover) {
        w_->fake->script = {S{false, {{Ev::Finish, 0}}}};
        Answer(std::move(rows), choose_cover);
        w_->ProcessQueueItem(Queue());
    };

    send({0}, true); // Memo, urgent, "Quote", "Call me."
    ASSERT_EQ(w_->fake->started.size(), 1u);
    EXPECT_EQ(fs::path(w_->fake->started[0].cover).filename(), "SendCover.apf");

    QString label;
    w_->Job().FmSelect->Execute = [&label](app::TFmSelect& d) {
        d.show();
        label = d.cplabel->text();
        d.ListView1->topLevelItem(1)->setSelected(true);
        d.Button1Click();
        return d.result();
    };
    w_->fake->script = {S{false, {{Ev::Finish, 0}}}};
    w_->ProcessQueueItem(Queue());
    EXPECT_EQ(label, "Default Cover Page: (None)");
    ASSERT_EQ(w_->fake->started.size(), 2u);
    EXPECT_EQ(w_->fake->started[1].cover, "");
    EXPECT_EQ(seen.filled.size(), 1u);

    // "Fax Cover Page Only" with no cover page chosen and no default: the warning, and nothing goes.
    TempDir lan;
    s.vf_UseLan = true;
    s.vf_LanPath = lan.path().string();
    s.vf_MachineID = "001";
    app::SaveClientList({{"002", "Branch", "branch@example.com"}});
    const std::string refused = "When faxing a cover page only, you should choose the cover page to \nbe faxed.";
    // Were a page faxed after all, its send ends at once.
    w_->fake->script.assign(3, S{false, {{Ev::Finish, 0}}});
    for (QRadioButton* app::TFmSelect::*route :
         {&app::TFmSelect::rbRegularFax, &app::TFmSelect::rbSendVirtualFax, &app::TFmSelect::rbSaveOnly}) {
        prompts_.warned.clear();
        w_->Job().FmSelect->Execute = [route](app::TFmSelect& d) {
            d.show();
            (d.*route)->click();
            if (route != &app::TFmSelect::rbSaveOnly) d.ListView1->topLevelItem(0)->setSelected(true);
            d.Button1Click();
            if (route == &app::TFmSelect::rbSendVirtualFax) Screenshot(&d, "cover_only_none_chosen");
            if (d.isVisible()) d.reject();
            return d.result();
        };
        w_->FaxCoverPageOnly1Click();
        EXPECT_EQ(prompts_.warned, std::vector<QString>{QString::fromStdString(refused)});
    }
    EXPECT_EQ(w_->fake->started.size(), 2u);
    EXPECT_EQ(seen.filled.size(), 1u);
    EXPECT_TRUE(fs::is_empty(lan.path()));
    EXPECT_EQ(SentLogEntries(), (std::vector<std::pair<std::string, std::string>>{{"Ann", "Ok"}, {"Bob", "Ok"}}));

    // The default page, not chosen in the chooser: no title, message or action of the first fax.
    prompts_.warned.clear();
    s.DefaultCoverPage = (covers_ / "Memo.fcp").string();
    send({2}, false);
    ASSERT_EQ(w_->fake->started.size(), 3u);
    EXPECT_EQ(fs::path(w_->fake->started[2].cover).filename(), "SendCover.apf");
    ASSERT_EQ(seen.filled.size(), 2u);
    EXPECT_EQ(seen.filled[1], (std::vector<std::string>{"To: Cid", "", ""}));
    EXPECT_EQ(w_->Job().CoverSubject, "");
    EXPECT_TRUE(prompts_.warned.empty());
}

// Another program's document that ends while a fax's cover page is printed (through the fax
// printer's socket, as our backend hands it over) is a job of its own: queued, its printer told
// that it was taken, while the fax goes out with its own cover page in front.
TEST_F(CoverPagesAppTest, ADocumentEndingWhileTheCoverPageIsPrintedIsQueuedNotSentAsTheCover) {
    ASSERT_TRUE(w_->Queue().Driver1);
    auto observed = std::make_unique<ObservedCovers>();
    ObservedCovers& covers = *observed;
    observed->inner = std::move(w_->Services().cover_pages);
    w_->Services().cover_pages = std::move(observed);
    const fs::path list = fs::path(app::Globals().DataDir) / "queue.lst";
    struct Row {
        const char* what;
        bool starts_meanwhile;
    } rows[] = {{"started before the fax", false}, {"started while the cover page is printed", true}};
    std::size_t n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ++n;
        const std::string letter = WriteFilterDocument(home_ / "letter.apf", 3, int(n));
        RawPrinter printer(w_->Queue().Driver1->SocketPath());
        std::string file, answer;
        if (!r.starts_meanwhile) file = Pumped([&] { return printer.Start("Letter", letter); });
        covers.meanwhile = [&] {
            if (r.starts_meanwhile) file = Pumped([&] { return printer.Start("Letter", letter); });
            answer = Pumped([&] { return printer.End(std::to_string(40 + n)); });
        };
        w_->fake->script = {S{false, {{Ev::Finish, 0}}}};
        Answer({0}, true);
        w_->ProcessQueueItem(Queue());
        covers.meanwhile = nullptr;
        w_->Queue().QueueTimer->stop();
        QApplication::processEvents();

        ASSERT_EQ(w_->fake->started.size(), n);
        const std::string cover = w_->fake->started.back().cover;
        EXPECT_EQ(fs::path(cover).filename(), "SendCover.apf");
        EXPECT_EQ(ApfPages(cover), 1);
        EXPECT_TRUE(ReadFile(cover) != letter) << "the fax went with the letter as its cover page";
        EXPECT_EQ(answer, file);
        ASSERT_EQ(w_->Queue().SendQueue->size(), qsizetype(n));
        EXPECT_EQ(w_->Queue().SendQueue->back()->FileName, file);
        EXPECT_EQ(fs::path(file).parent_path(), fs::path(app::Globals().SentFaxesDir));
        EXPECT_TRUE(ReadFile(file) == letter);
        EXPECT_NE(ReadFile(list).find(file + "\x1b"), std::string::npos) << ReadFile(list);
    }
    EXPECT_TRUE(prompts_.warned.empty()) << prompts_.warned.front().toStdString();
}

// A print job that arrives while "Fax Cover Page Only" asks for its recipients is queued, and
// stays queued through the command: only the cover page the command prints is its page.
TEST_F(CoverPagesAppTest, APrintJobDuringCoverPageOnlyIsQueued) {
    ASSERT_TRUE(w_->Queue().Driver1);
    const std::string letter = WriteFilterDocument(home_ / "letter.apf", 3, 1);
    std::string file, answer;
    w_->fake->script = {S{false, {{Ev::Finish, 0}}}};
    w_->Job().FmSelect->Execute = [&](app::TFmSelect& d) {
        d.show();
        RawPrinter printer(w_->Queue().Driver1->SocketPath());
        file = Pumped([&] { return printer.Start("printed during cover only", letter); });
        answer = Pumped([&] { return printer.End("52"); });
        QApplication::processEvents();
        // A tick of the queue timer while the dialog is open takes no job.
        w_->Queue().QueueTimerTimer();
        d.ListView1->topLevelItem(1)->setSelected(true); // Bob
        d.btnSelectCoverClick();
        d.Button1Click();
        return d.result();
    };
    w_->FaxCoverPageOnly1Click();
    w_->Queue().QueueTimer->stop();
    QApplication::processEvents();

    EXPECT_EQ(answer, file);
    // Bob got the one cover page the command printed.
    ASSERT_EQ(w_->fake->started.size(), 1u);
    EXPECT_EQ(w_->fake->started[0].phone, "5550102");
    ASSERT_EQ(w_->fake->started[0].files.size(), 1u);
    EXPECT_NE(w_->fake->started[0].files[0], file);
    EXPECT_EQ(SentLogEntries(), (std::vector<std::pair<std::string, std::string>>{{"Bob", "Ok"}}));
    // The print job waits in the queue, its document and TIFF document in the sent folder.
    ASSERT_EQ(w_->Queue().SendQueue->size(), 1);
    EXPECT_EQ(w_->Queue().SendQueue->first()->FileName, file);
    EXPECT_TRUE(ReadFile(file) == letter);
    EXPECT_TRUE(fs::exists(fs::path(file).replace_extension(".tif")));
    const std::string lines = ReadFile(fs::path(app::Globals().DataDir) / "queue.lst");
    EXPECT_NE(lines.find(file + "\x1b"), std::string::npos) << lines;
    EXPECT_TRUE(prompts_.warned.empty()) << prompts_.warned.front().toStdString();
}

} // namespace
} // namespace ov::test
