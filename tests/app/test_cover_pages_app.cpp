// The program's cover pages at send time: the template chosen for a job is filled for the
// recipient, printed to the fax printer and sent in front of the fax; a template that cannot be
// filled warns and sends the fax without a cover page; "Fax Cover Page Only" faxes each recipient
// the page filled for them.
#include "cover_pages/cover_template.h"
#include "fax_documents/apf_file.h"
#include "tests/app/fake_send_window.h"
#include "tests/cover_pages/template_bytes.h"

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
        w_->MonitorOffWaitMs = 0;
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
        w_->FmSelect->PickCover = [this](app::CoverChoice& c) {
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
        w_->FmSelect->Execute = [rows, choose_cover](app::TFmSelect& d) {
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
    EXPECT_EQ(w_->CoverAction, 0);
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
    EXPECT_FALSE(w_->CoverOnlyMode);
}

} // namespace
} // namespace ov::test
