/*
 * Runs the recipient dialog of a job in the main window and checks what the job holds afterwards.
 * A test puts its own function into the Execute member of FmSelect; that function shows the
 * dialog, works its controls, presses the button or rejects, and returns the dialog's result.
 * SelectRecipients, ProcessQueueItem and the e-mail pickers then bring the dialog up through that
 * function, so no user is needed. The outcome is read from the job's recipients, cover and prefix
 * fields, from the address book file, and from the warnings recorded in prompts_.
 */
#include "app/mail/email_forms.h"
#include "app/mail/email_part.h"
#include "app/sending/recipients.h"
#include "app_core/data_files.h"
#include "app_core/settings.h"
#include "tests/app/main_window_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTreeWidget>
#include <functional>
#include <gtest/gtest.h>

namespace ov::test {
namespace {

using app::TFmSelect;

// Gives each test a new main window and the same small address book and client list. The entries
// are uneven on purpose for the routes: Ann has only a fax number, Bob only an e-mail address, Cid
// both, and Dee is only in the client list. A wrong filter therefore shows up as a wrong list of
// names. Changing an entry here changes the row numbers and counts the tests expect.
class RecipientDialogTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        window_ = Make();
        Create(*window_);
        app::SaveAddressBook({{"Ann", "555-0101", ""},
                              {"Bob", "", "bob@example.com"},
                              {"Cid", "555-0103", "cid@example.com"}});
        app::SaveClientList({{"7", "Cid", "cid@example.com"}, {"8", "Dee", "dee@example.com"}});
    }
    void TearDown() override {
        // The window goes before the base fixture is taken down, the reverse of the order in
        // SetUp.
        window_.reset();
        MainWindowTest::TearDown();
    }
    // Rows are positions in the list as it stands at the moment of the call, and a route change
    // refills that list. Choose the route first, then the rows. A row past the end makes
    // topLevelItem return null, which this dereferences.
    static void Select(TFmSelect& d, std::initializer_list<int> rows) {
        for (int r : rows)
            d.ListView1->topLevelItem(r)->setSelected(true);
    }
    static QStringList Names(TFmSelect& d) {
        QStringList out;
        for (int i = 0; i < d.ListView1->topLevelItemCount(); ++i)
            out << d.ListView1->topLevelItem(i)->text(0);
        return out;
    }
    std::unique_ptr<TestMainWindow> window_;
};

// Walks one window through a table of dialog sessions. Because the rows share the window, a value
// left over from one session would show in the next: the last row expects SaveOnly to be false
// right after two rows that set it.
TEST_F(RecipientDialogTest, RouteSelectionAndTypedEntriesBuildTheRecipients) {
    struct Want {
        std::string name, fax, email, machine;
    };
    struct Row {
        const char* what;
        bool from_queue;
        // Acts on the shown dialog before the list and the button state are read, so both are
        // expected as they stand after the action.
        std::function<void(TFmSelect&)> act;
        QStringList listed;
        bool ok_enabled;
        bool result;
        std::vector<Want> recipients;
        // Last and defaulted, so that only the save-only rows need to spell it out.
        bool save_only = false;
    } rows[] = {
        {"fax route, two entries chosen",
         true,
         [](TFmSelect& d) {
             // A chosen fax entry is expected with its number in both FaxNumber and Email. Cid
             // also gets machine number 7, which SetUp stores only in the client list; Ann is not
             // in that list and stays without one.
             Select(d, {0, 1});
         },
         {"Ann", "Cid"},
         true,
         true,
         {{"Ann", "555-0101", "555-0101", ""}, {"Cid", "555-0103", "555-0103", "7"}}},
        {"fax route, nothing chosen", true, [](TFmSelect&) {}, {"Ann", "Cid"}, false, false, {}},
        {"fax route, name typed without number",
         true,
         [](TFmSelect& d) { d.Edit1->setText("Eve"); },
         {"Ann", "Cid"},
         false,
         false,
         {}},
        {"fax route, typed recipient",
         true,
         [](TFmSelect& d) {
             d.Edit1->setText("Eve");
             // A typed number is kept as written, brackets and space included, and unlike a chosen
             // entry it leaves Email empty.
             d.Edit2->setText("(555) 0199");
         },
         {"Ann", "Cid"},
         true,
         true,
         {{"Eve", "(555) 0199", "", ""}}},
        {"typing a name deselects the list",
         true,
         [](TFmSelect& d) {
             Select(d, {0});
             d.Edit1->setFocus();
             d.Edit1->setText("Eve");
             // QLineEdit sends textEdited only for a user's typing, not for setText, so the signal
             // is emitted by hand. Only Eve is expected as recipient, which shows that Ann's
             // selection is gone.
             emit d.Edit1->textEdited("Eve");
             d.Edit2->setText("5550199");
         },
         {"Ann", "Cid"},
         true,
         true,
         {{"Eve", "5550199", "", ""}}},
        {"e-mail route, typed address",
         true,
         [](TFmSelect& d) {
             d.rbSendByAttachment->click();
             d.Edit1->setText("Fay");
             d.Edit2->setText("fay@example.com");
         },
         {"Bob", "Cid"},
         true,
         true,
         {{"Fay", "fay@example.com", "fay@example.com", ""}}},
        {"e-mail route, chosen entry",
         true,
         [](TFmSelect& d) {
             d.rbSendByAttachment->click();
             // Row 0 is Bob here because the click has already switched the list to entries with
             // an e-mail address; on the fax route it would be Ann.
             Select(d, {0});
         },
         {"Bob", "Cid"},
         true,
         true,
         {{"Bob", "bob@example.com", "bob@example.com", ""}}},
        {"virtual-fax route",
         true,
         [](TFmSelect& d) {
             d.rbSendVirtualFax->click();
             // This route lists the clients, so row 1 is Dee, and her machine number 8 comes
             // along.
             Select(d, {1});
         },
         {"Cid", "Dee"},
         true,
         true,
         {{"Dee", "dee@example.com", "dee@example.com", "8"}}},
        {"save only",
         true,
         [](TFmSelect& d) { d.rbSaveOnly->click(); },
         {"Ann", "Cid"},
         true,
         true,
         {},
         true},
        {"save only wins over a selection",
         true,
         [](TFmSelect& d) {
             Select(d, {0});
             d.rbSaveOnly->click();
         },
         {"Ann", "Cid"},
         true,
         true,
         {},
         true},
        {"e-mail mode for forwarding",
         false,
         [](TFmSelect& d) { Select(d, {1}); },
         {"Bob", "Cid"},
         true,
         true,
         {{"Cid", "cid@example.com", "cid@example.com", "7"}}},
    };
    app::Globals().vf_UseLan = true;
    for (Row& r : rows) {
        SCOPED_TRACE(r.what);
        window_->Job().JobFromQueue = r.from_queue;
        QStringList listed;
        bool ok_enabled = false;
        window_->Job().FmSelect->Execute = [&](TFmSelect& d) {
            d.show();
            r.act(d);
            listed = Names(d);
            ok_enabled = d.Button1->isEnabled();
            // Button1Click is a direct call that a disabled button would not stop, so the state is
            // checked first. A session with the button disabled falls through to reject and ends
            // with a false result.
            if (ok_enabled) d.Button1Click();
            if (d.isVisible()) d.reject();
            return d.result();
        };
        EXPECT_EQ(window_->Job().SelectRecipients(), r.result);
        EXPECT_EQ(listed, r.listed);
        EXPECT_EQ(ok_enabled, r.ok_enabled);
        EXPECT_EQ(window_->Job().SaveOnly, r.save_only);
        // An assertion rather than an expectation, since the loop below indexes Recipients by the
        // expected count. A mismatch ends the whole test, not just this row.
        ASSERT_EQ(window_->Job().Recipients->size(), static_cast<qsizetype>(r.recipients.size()));
        for (std::size_t i = 0; i < r.recipients.size(); ++i) {
            const app::RecipientRecord& got = *window_->Job().Recipients->at(static_cast<qsizetype>(i));
            EXPECT_EQ(got.Name, r.recipients[i].name);
            EXPECT_EQ(got.FaxNumber, r.recipients[i].fax);
            EXPECT_EQ(got.Email, r.recipients[i].email);
            EXPECT_EQ(got.MachineNumber, r.recipients[i].machine);
        }
    }
    // Nothing typed went into the address book.
    EXPECT_EQ(app::ReadRecordFile<app::AddressBookRecord>(app::Globals().AddressBookFile).size(), 3u);
}

// Follows one session in which the first number is refused and the second accepted, then checks
// that the new prefix reaches both the job and the settings and that the ticked box adds exactly
// one address book entry.
TEST_F(RecipientDialogTest, PrefixAddressBookAndNumbersThatCannotBeDialled) {
    app::Settings& s = app::Globals();
    s.SaveDialoutPrefix = true;
    s.DialoutPrefix = "9,";
    window_->Job().JobFromQueue = true;
    // Starts as true, the opposite of what is expected, so the check fails if the function below
    // never runs.
    bool prefix_box_enabled_when_empty = true;
    window_->Job().FmSelect->Execute = [&](TFmSelect& d) {
        d.show();
        EXPECT_EQ(d.Edit3->text(), "9,");
        EXPECT_TRUE(d.cbAlwaysUsePrefix->isChecked());
        d.Edit3->clear();
        prefix_box_enabled_when_empty = d.cbAlwaysUsePrefix->isEnabled();
        d.Edit3->setText("8");
        d.cbAlwaysUsePrefix->setChecked(true);
        d.Edit1->setText("Gus");
        d.Edit2->setText("555;H");
        d.cbAddToBook->setChecked(true);
        d.Button1Click(); // refused: the dialog stays
        EXPECT_TRUE(d.isVisible());
        d.Edit2->setText("555 0177");
        d.Button1Click();
        return d.result();
    };
    EXPECT_TRUE(window_->Job().SelectRecipients());
    EXPECT_FALSE(prefix_box_enabled_when_empty);
    // Two presses but one warning: "555;H" was refused and "555 0177" passed.
    ASSERT_EQ(prompts_.warned.size(), 1u);
    EXPECT_TRUE(prompts_.warned[0].contains("cannot be dialled")) << prompts_.warned[0].toStdString();
    EXPECT_EQ(window_->Job().JobDialPrefix, "8");
    EXPECT_EQ(s.DialoutPrefix, "8");
    auto book = app::ReadRecordFile<app::AddressBookRecord>(s.AddressBookFile);
    // Three entries from SetUp plus Gus. The refused number left no entry of its own, and the size
    // must hold before book[3] is read.
    ASSERT_EQ(book.size(), 4u);
    EXPECT_EQ(book[3], (app::AddressBookRecord{"Gus", "555 0177", ""}));
}

TEST_F(RecipientDialogTest, CoverPageControls) {
    app::Settings& s = app::Globals();
    s.DefaultCoverPage = (Root() / "CoverPages" / "Default.fcp").string();
    s.AlwaysUseThisPage = true;
    std::filesystem::create_directories(Root() / "CoverPages");
    WriteFile(s.DefaultCoverPage, "x");
    window_->Job().JobFromQueue = true;
    // Answers the cover page choice without a dialog. The caption "Memo" is expected to come back
    // as the label's "Memo.fcp" and as a path under CoverPages in the program directory.
    window_->Job().FmSelect->PickCover = [](app::CoverChoice& c) {
        c.Caption = "Memo";
        c.Action = 4;
        c.Subject = "Quarterly";
        return true;
    };
    // Runs one full session with row 0 selected, so that there is a recipient, and act free to
    // work the cover controls. The function it installs refers to act, which lives only until run
    // returns; each session must therefore install its own before the dialog opens again.
    auto run = [&](std::function<void(TFmSelect&)> act) {
        window_->Job().FmSelect->Execute = [&](TFmSelect& d) {
            d.show();
            Select(d, {0});
            act(d);
            d.Button1Click();
            return d.result();
        };
        return window_->Job().SelectRecipients();
    };
    QString label;
    EXPECT_TRUE(run([&](TFmSelect& d) { label = d.cplabel->text(); }));
    EXPECT_EQ(label, "Default Cover Page: Default.fcp");
    EXPECT_EQ(window_->Job().CoverTemplate, s.DefaultCoverPage);

    EXPECT_TRUE(run([&](TFmSelect& d) {
        d.btnSelectCover->click();
        label = d.cplabel->text();
    }));
    EXPECT_EQ(label, "Selected Cover Page: Memo.fcp");
    EXPECT_EQ(window_->Job().CoverTemplate, s.ProgramDir + "CoverPages/Memo.fcp");
    EXPECT_EQ(window_->Job().CoverAction, 4);
    EXPECT_EQ(window_->Job().CoverSubject, "Quarterly");

    // The next job starts with the default page again, and nothing of the choice fills it.
    EXPECT_TRUE(run([&](TFmSelect& d) { label = d.cplabel->text(); }));
    EXPECT_EQ(label, "Default Cover Page: Default.fcp");
    EXPECT_EQ(window_->Job().CoverTemplate, s.DefaultCoverPage);
    EXPECT_EQ(window_->Job().CoverAction, app::TJobInHand::kNoCoverAction);
    EXPECT_EQ(window_->Job().CoverSubject, "");

    // The e-mail route sends no cover page; ticking the box empties the choice (unless the
    // default page is always used).
    s.AlwaysUseThisPage = false;
    bool select_enabled = true;
    EXPECT_TRUE(run([&](TFmSelect& d) {
        d.rbSendByAttachment->click();
        // The click refilled the list after run had selected Ann, so a row has to be selected
        // again; row 0 is now Bob.
        Select(d, {0});
        select_enabled = d.btnSelectCover->isEnabled();
    }));
    EXPECT_FALSE(select_enabled);
    EXPECT_EQ(window_->Job().CoverTemplate, "");
}

// The dialog picking e-mail addresses (forwarding received faxes, "Send Email") says what it is
// for, not the file of the last job, and shows no cover page controls; a job after it has them.
TEST_F(RecipientDialogTest, TheEmailPickersSayWhatTheyAreForAndOfferNoCoverPage) {
    struct Seen {
        QString status;
        bool cover_shown = true, routing_enabled = true;
    };
    // Builds a function that records what the dialog shows and then cancels it. It keeps a
    // reference to seen, which must outlive every use. All fields are overwritten each time, and
    // the status text differs from one step to the next, so a step that never opened the dialog
    // would be noticed.
    const auto look = [](Seen& seen) {
        return [&seen](TFmSelect& d) {
            d.show();
            // Lets pending events run, so that the status text and visibility are read from a
            // settled dialog. isVisible is true only once the parents are shown too, hence the
            // show before it.
            QApplication::processEvents();
            seen = {d.StatusBar1->currentMessage(),
                    d.cplabel->isVisible() || d.btnSelectCover->isVisible() || d.cbNoCover->isVisible(),
                    d.RoutingGroup->isEnabled()};
            d.reject();
            return d.result();
        };
    };
    // A job the user cancelled: its file was shown.
    const std::filesystem::path job =
        std::filesystem::path(app::Globals().SentFaxesDir) / "Fax0101010001.apf";
    std::filesystem::create_directories(job.parent_path());
    WriteFile(job, "apf");
    Seen seen;
    window_->Job().FmSelect->Execute = look(seen);
    window_->Job().ProcessQueueItem(job.string());
    EXPECT_EQ(seen.status, "Fax File: Fax0101010001.apf");
    EXPECT_TRUE(seen.cover_shown);

    window_->Job().FmSelect->Execute = [&](TFmSelect& d) {
        const int result = look(seen)(d);
        Screenshot(&d, "recipients_forwarding");
        return result;
    };
    window_->Job().SelectForwardRecipients();
    EXPECT_EQ(seen.status, "Choose where received faxes are forwarded by e-mail.");
    EXPECT_FALSE(seen.cover_shown);
    EXPECT_FALSE(seen.routing_enabled);

    window_->Job().FmSelect->Execute = look(seen);
    window_->Email().FmRegMail->Image1Click(); // "Send Email": the button beside "To:"
    EXPECT_EQ(seen.status, "Choose the recipients of the message.");
    EXPECT_FALSE(seen.cover_shown);

    // Written again so that the second run has its file whatever the cancelled one did with it.
    // The function installed for the e-mail picker is still in place and records this session too.
    WriteFile(job, "apf");
    window_->Job().ProcessQueueItem(job.string());
    EXPECT_EQ(seen.status, "Fax File: Fax0101010001.apf");
    EXPECT_TRUE(seen.cover_shown);
    EXPECT_TRUE(seen.routing_enabled);
}

// A recipient is selected, so the refusal can only be about the cover page. The dialog stays open
// after the press, and it takes the reject to end the session, which makes SelectRecipients return
// false.
TEST_F(RecipientDialogTest, CoverOnlyWithoutACoverPageIsRefused) {
    window_->Job().CoverOnlyMode = true;
    window_->Job().FmSelect->Execute = [&](TFmSelect& d) {
        d.show();
        EXPECT_FALSE(d.cbNoCover->isEnabled());
        Select(d, {0});
        d.Button1Click();
        EXPECT_TRUE(d.isVisible());
        d.reject();
        return d.result();
    };
    EXPECT_FALSE(window_->Job().SelectRecipients());
    ASSERT_EQ(prompts_.warned.size(), 1u);
    EXPECT_EQ(prompts_.warned[0],
              "When faxing a cover page only, you should choose the cover page to \nbe faxed.");
    EXPECT_EQ(prompts_.sounds.back(), "alert.wav");
    window_->Job().CoverOnlyMode = false;
}

} // namespace
} // namespace ov::test
