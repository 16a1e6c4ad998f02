/*
 * Tests the address book and virtual fax client windows on their widgets and on the files they
 * write. Table tests cover the import parser, the cutting of texts and the machine numbers. The
 * fixture tests then drive whole windows: callbacks such as ExecuteRecord, ExecuteImport and
 * ChooseImportFile stand in for modal steps and must be set before the click that uses them, as
 * must the answers queued in prompts_. Most of them then read the file back, because the list on
 * screen and the file differ until an edit or the close.
 */
#include "app/address_book/address_book.h"
#include "app/sending/recipients.h"
#include "app_core/data_files.h"
#include "app_core/settings.h"
#include "tests/app/main_window_fixture.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>

// Readable failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << testing::PrintToString(s.toStdString());
}
QT_END_NAMESPACE

namespace ov::app {
// gtest finds PrintTo by argument-dependent lookup, so these overloads must sit in the namespace
// of their types.
inline void PrintTo(const ImportEntry& e, std::ostream* os) {
    *os << "{" << testing::PrintToString(e.name) << ", " << testing::PrintToString(e.email) << ", "
        << testing::PrintToString(e.fax) << "}";
}
// The field order differs from ImportEntry: a record has name, fax, e-mail, while an import line
// has name, e-mail, fax.
inline void PrintTo(const AddressBookRecord& r, std::ostream* os) {
    *os << "{" << testing::PrintToString(r.name) << ", " << testing::PrintToString(r.fax) << ", "
        << testing::PrintToString(r.email) << "}";
}
inline void PrintTo(const ClientRecord& r, std::ostream* os) {
    *os << "{" << testing::PrintToString(r.machine) << ", " << testing::PrintToString(r.name) << ", "
        << testing::PrintToString(r.email) << "}";
}
} // namespace ov::app

namespace ov::test {
namespace {

using app::AddressBookRecord;
using app::ClientRecord;
using app::ImportEntry;
using app::TFmImport;
using app::TFmNewRec;
using app::TFmRecordList;
namespace fs = std::filesystem;

// For expected texts typed as UTF-8; the file bytes in the tables are written as escapes instead,
// since they are mostly Windows-1252.
QString U(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// The name ends at the first comma, the e-mail at the second, and the fax number takes the
// remainder, later commas included. With a single comma the e-mail field has no end, so its text
// is lost and only the name remains. Spaces, tabs and quotes are kept. The last rows pin the
// encoding: byte 0x80 is a euro sign in Windows-1252, while a byte-order mark makes the text
// UTF-8.
TEST(AddressBookImport, LinesSplitAtCommas) {
    struct Row {
        const char* what;
        std::string bytes;
        std::vector<ImportEntry> want;
    } rows[] = {
        {"two commas, and an empty e-mail field",
         "Ann,ann@example.com,555 0101\nBob,,555 0102\n",
         {{"Ann", "ann@example.com", "555 0101"}, {"Bob", "", "555 0102"}}},
        {"one comma gives a name only", "Cid,cid@example.com\n", {{"Cid", "", ""}}},
        {"no comma, or nothing before it: dropped",
         "Dee\n\n,eve@example.com,1\nFay,,2\n",
         {{"Fay", "", "2"}}},
        {"a last line without a line end", "Ann,a,1\nBob,b,2", {{"Ann", "a", "1"}, {"Bob", "b", "2"}}},
        {"CR LF line ends leave no CR behind",
         "Ann,a,555 0101\r\nBob,b,555 0102\r\n",
         {{"Ann", "a", "555 0101"}, {"Bob", "b", "555 0102"}}},
        {"CR alone ends a line", "Ann,a,1\rBob,b,2\r", {{"Ann", "a", "1"}, {"Bob", "b", "2"}}},
        {"the fax number takes the rest",
         "Gus,g@example.com,555 0103, ext. 4",
         {{"Gus", "g@example.com", "555 0103, ext. 4"}}},
        {"texts as they stand", "\"Hal\" , h@example.com ,\t555", {{"\"Hal\" ", " h@example.com ", "\t555"}}},
        {"Windows-1252 names",
         "M\xfcller,m@example.com,1\r\n\x80uro Caf\xe9,,2",
         {{U("Müller"), "m@example.com", "1"}, {U("€uro Café"), "", "2"}}},
        {"UTF-8 names, with a byte-order mark",
         "\xef\xbb\xbfM\xc3\xbcller,,1\n\xe2\x82\xacuro,,2\n",
         {{U("Müller"), "", "1"}, {U("€uro"), "", "2"}}},
        {"an empty file", "", {}},
    };
    for (const Row& r : rows) {
        // Names the row in a failure message.
        SCOPED_TRACE(r.what);
        EXPECT_EQ(app::ParseImportFile(r.bytes), r.want);
    }
}

TEST(AddressBookImport, RecordTextsAreCutAtWholeCharacters) {
    struct Row {
        QString text;
        std::size_t capacity;
        std::string want;
        bool cut;
    } rows[] = {
        {"Ann", 40, "Ann", false},
        {QString(45, 'x'), 40, std::string(40, 'x'), true},
        {U("Müller €"), 8, "M\xfcller \x80", false},
        // A character beyond the BMP is one character and one '?', never half of one.
        {QString(39, 'a') + U("😀b"), 40, std::string(39, 'a') + "?", true},
        {U("😀😀"), 1, "?", true},
        {U("日本"), 5, "??", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text.toStdString());
        // Starts false for each row, so an expected true must have been set by this call.
        bool cut = false;
        EXPECT_EQ(app::ToRecordText(r.text, r.capacity, &cut), r.want);
        EXPECT_EQ(cut, r.cut);
    }
}

// The next number is the highest one plus 1, padded to three digits: 12 and 9 give 013, while 123
// gives 124. Five digits are the limit: after 99998 one more number fits, but a request for two
// would need 100000 and is refused as a whole. Existing texts such as "7a", "-3" or an empty one
// refuse the request too.
TEST(AddressBookImport, MachineNumbersFollowTheHighest) {
    struct Row {
        QStringList existing;
        int count;
        QStringList want; // empty: refused
    } rows[] = {
        {{}, 2, {"001", "002"}},   {{"007", "003"}, 1, {"008"}},
        {{"12", "9"}, 1, {"013"}}, {{"123"}, 2, {"124", "125"}},
        {{"99998"}, 1, {"99999"}}, {{"99998"}, 2, {}},
        {{"001", "7a"}, 1, {}},    {{""}, 1, {}},
        {{"-3"}, 1, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.existing.join(",").toStdString());
        // Filled beforehand, so a refusal has to empty the list and not just leave it alone.
        QStringList numbers{"stale"};
        const QString problem = app::NextMachineNumbers(r.existing, r.count, numbers);
        EXPECT_EQ(numbers, r.want);
        // A problem text must come with a refusal and with nothing else.
        EXPECT_EQ(problem.isEmpty(), !r.want.isEmpty()) << problem.toStdString();
    }
}

// Adds loaded settings and shortcuts for driving the list windows and reading back their files;
// home_ and prompts_ are inherited.
class AddressBookTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        app::LoadSettings();
    }
    static QStringList Row(const TFmRecordList& form, int i) {
        // Qt gives null for a row out of range, so the row count has to be asserted before this is
        // called.
        const QTreeWidgetItem* item = form.ListView1->topLevelItem(i);
        return {item->text(0), item->text(1), item->text(2)};
    }
    static QStringList Column(const TFmRecordList& form, int column) {
        QStringList out;
        for (int i = 0; i < form.ListView1->topLevelItemCount(); ++i)
            out << form.ListView1->topLevelItem(i)->text(column);
        return out;
    }
    static QStringList Labels(const TFmNewRec& d) {
        return {d.Label1->text(), d.Label2->text(), d.Label3->text()};
    }
    // Replaces the selection with the rows whose first column is in `firsts`. The order of
    // `firsts` does not matter, and rows sharing a text are selected together.
    static void SelectRows(TFmRecordList& form, const QStringList& firsts) {
        form.ListView1->clearSelection();
        for (int i = 0; i < form.ListView1->topLevelItemCount(); ++i)
            if (firsts.contains(form.ListView1->topLevelItem(i)->text(0)))
                form.ListView1->topLevelItem(i)->setSelected(true);
    }
    // A record dialog run that types these texts and presses Save (or Cancel).
    static std::function<int(TFmNewRec&)> Type(QString a, QString b, QString c, bool save = true) {
        // Captures by value, because the function runs long after Type has returned. No dialog
        // loop runs: the texts go straight into the edits and the result code says which button
        // was meant.
        return [=](TFmNewRec& d) {
            d.Edit1->setText(a);
            d.Edit2->setText(b);
            d.Edit3->setText(c);
            return save ? QDialog::Accepted : QDialog::Rejected;
        };
    }
    fs::path ImportFile(const std::string& bytes) {
        // The path is the same for each call, so a test has one import file at a time.
        const fs::path file = home_.path() / "import.txt";
        WriteFile(file, bytes);
        return file;
    }
    // Records have a fixed length, so the size divided by kSize gives the number of records.
    static std::uintmax_t Size(const std::string& file) { return fs::file_size(file); }
    static std::vector<AddressBookRecord> Book() { return app::ReadAddressBook(); }
    static std::vector<ClientRecord> Clients() { return app::ReadClientList(); }
};

// Follows one window through its life: new rows change only the list, an edit writes the whole
// list at once, and the close writes it again, sorted.
TEST_F(AddressBookTest, NewEditAndDeleteAndTheRewriteOnClose) {
    const std::string file = app::Globals().AddressBookFile;
    // Stored out of order, so that file order on screen and sorted order after a rewrite can be
    // told apart.
    app::SaveAddressBook({{"bob", "555 0102", ""}, {"Ann", "555 0101", "ann@example.com"}});
    app::TFmBook form(prompts_);
    form.show();
    EXPECT_EQ(form.windowTitle(), "Address Book");
    EXPECT_EQ(Column(form, 0), QStringList({"bob", "Ann"})); // file order
    EXPECT_EQ(form.StatusBar1->currentMessage(), "2 Entries");
    EXPECT_FALSE(form.btnEdit->isEnabled());
    EXPECT_FALSE(form.btnDelete->isEnabled());

    // New: Save waits for a name and a number or address.
    bool save_without_second_field = true;
    // The checks inside run while the dialog exists; the window destroys or reuses it as it likes
    // afterwards.
    form.ExecuteRecord = [&](TFmNewRec& d) {
        EXPECT_EQ(d.windowTitle(), "New Address Record");
        EXPECT_EQ(Labels(d), QStringList({"&Name:", "&Phone:", "&Email:"}));
        // The import cuts names to 40 and numbers to 20 as well, so typed and imported records
        // obey the same limits.
        EXPECT_EQ(d.Edit1->maxLength(), 40);
        EXPECT_EQ(d.Edit2->maxLength(), 20);
        EXPECT_EQ(d.Edit3->maxLength(), 60);
        EXPECT_FALSE(d.btnSave->isEnabled());
        d.Edit1->setText("Cy");
        save_without_second_field = d.btnSave->isEnabled();
        d.Edit3->setText("cy@example.com");
        EXPECT_TRUE(d.btnSave->isEnabled());
        return QDialog::Accepted;
    };
    form.btnNewClick();
    // The variable starts as true, so this also fails if the callback never ran.
    EXPECT_FALSE(save_without_second_field);
    form.ExecuteRecord = Type("Dan", "555 0104", "", false); // cancelled
    form.btnNewClick();
    // Dan was cancelled and must not appear.
    EXPECT_EQ(Column(form, 0), QStringList({"bob", "Ann", "Cy"}));
    EXPECT_EQ(form.StatusBar1->currentMessage(), "3 Entries");
    EXPECT_EQ(Size(file), 2 * AddressBookRecord::kSize); // new rows wait for the close

    // Edit: filled with the first selected row; the file is rewritten at once, sorted.
    SelectRows(form, {"Cy", "bob"});
    EXPECT_TRUE(form.btnEdit->isEnabled());
    QStringList shown;
    form.ExecuteRecord = [&](TFmNewRec& d) {
        EXPECT_EQ(d.windowTitle(), "Address Book Change");
        shown = {d.Edit1->text(), d.Edit2->text(), d.Edit3->text()};
        d.Edit2->setText("555 0109");
        return QDialog::Accepted;
    };
    form.btnEditClick();
    // bob stands above Cy in the list, so he is the first selected row although Cy was named
    // first.
    EXPECT_EQ(shown, QStringList({"bob", "555 0102", ""}));
    // Cy, added earlier and not yet stored, reaches the file with this edit. The order ignores
    // case; a sort by bytes would put bob after Cy.
    EXPECT_EQ(Book(), (std::vector<AddressBookRecord>{{"Ann", "555 0101", "ann@example.com"},
                                                      {"bob", "555 0109", ""},
                                                      {"Cy", "", "cy@example.com"}}));
    form.ExecuteRecord = Type("changed", "1", "", false);
    form.btnEditClick();
    // Index 1 is bob in the sorted file; the cancelled edit must not have renamed him.
    EXPECT_EQ(Book()[1].name, "bob");

    // Delete asks first; No keeps the rows.
    SelectRows(form, {"Ann", "Cy"});
    // The answers are used in turn: the first click gets No, the second Yes.
    prompts_.answers = {app::Prompts::Answer::No, app::Prompts::Answer::Yes};
    form.btnDeleteClick();
    EXPECT_EQ(form.ListView1->topLevelItemCount(), 3);
    form.btnDeleteClick();
    EXPECT_EQ(Column(form, 0), QStringList({"bob"}));
    EXPECT_EQ(form.StatusBar1->currentMessage(), "1 Entry");
    EXPECT_EQ(prompts_.asked.back(), "Delete all selected items from the Address Book ?");
    EXPECT_EQ(prompts_.sounds.back(), "alert.wav");
    // The selected rows are gone, and with them the selection that Delete depends on.
    EXPECT_FALSE(form.btnDelete->isEnabled());

    // Escape closes; the close writes the rows sorted without regard to case.
    form.ExecuteRecord = Type("aaron", "555 0100", "");
    form.btnNewClick();
    form.ExecuteRecord = Type("Bea", "555 0105", "");
    form.btnNewClick();
    // keyClick sends press and release to the same window, the case in which Escape has to close
    // it.
    QTest::keyClick(&form, Qt::Key_Escape);
    EXPECT_FALSE(form.isVisible());
    // A sort by bytes would give Bea, aaron, bob.
    EXPECT_EQ(Book(), (std::vector<AddressBookRecord>{
                          {"aaron", "555 0100", ""}, {"Bea", "555 0105", ""}, {"bob", "555 0109", ""}}));
    EXPECT_EQ(Size(file), 3 * AddressBookRecord::kSize);
}

// Escape pressed in a dialog above a list window closes that dialog; the key comes up in the list
// window below, which stays open. Escape pressed in the list window itself still closes it.
TEST_F(AddressBookTest, EscapeClosesOnlyTheWindowItWentDownIn) {
    // One record in each file gives the Edit case a row to select in both windows.
    app::SaveAddressBook({{"Ann", "555 0101", ""}});
    app::SaveClientList({{"001", "Head Office", ""}});
    const std::string import_file = ImportFile("Bob,bob@example.com,555 0102\n").string();
    struct Dialog {
        const char* name;
        std::function<void(TFmRecordList&)> open; // runs the dialog modally until it closes
    } dialogs[] = {
        {"New", [](TFmRecordList& l) { l.btnNew->trigger(); }},
        {"Edit",
         [](TFmRecordList& l) {
             // Edit is disabled without a selection, so the first row is selected before the
             // action is triggered.
             SelectRows(l, {l.ListView1->topLevelItem(0)->text(0)});
             l.btnEdit->trigger();
         }},
        {"Import preview", [](TFmRecordList& l) { l.btnImport->trigger(); }},
    };
    // Two windows times three dialogs: six runs, each with a fresh list window because the final
    // Escape closes it.
    for (bool book : {true, false}) {
        for (const Dialog& dialog : dialogs) {
            SCOPED_TRACE(std::string(book ? "Address Book, " : "Virtual Fax Clients, ") + dialog.name);
            std::unique_ptr<TFmRecordList> list;
            if (book)
                list = std::make_unique<app::TFmBook>(prompts_);
            else
                list = std::make_unique<app::TFmClients>(prompts_);
            // Only the choice of a file is replaced. ExecuteRecord and ExecuteImport are left
            // alone, so the dialogs run their real modal loops, which this test needs.
            list->ChooseImportFile = [&] { return QString::fromStdString(import_file); };
            list->show();
            list->activateWindow();
            const int rows = list->ListView1->topLevelItemCount();
            // The key goes down in the dialog, which closes on it (the dialog's run ends).
            QString pressed_in;
            // Queued before the dialog opens, because open returns only once it has closed; the
            // timer fires inside the dialog's own event loop.
            QTimer::singleShot(0, [&] {
                QWidget* modal = QApplication::activeModalWidget();
                // Without a dialog `pressed_in` stays empty, and the assertion after the run
                // reports that.
                if (!modal || modal == list.get()) return;
                pressed_in = modal->windowTitle();
                // Only the press is sent here; the release follows in the list window, as when a
                // dialog closes while the key is still held. With no focused child the dialog
                // itself gets the key.
                QTest::keyPress(modal->focusWidget() ? modal->focusWidget() : modal, Qt::Key_Escape);
            });
            dialog.open(*list);
            ASSERT_FALSE(pressed_in.isEmpty()) << "no dialog opened";
            EXPECT_EQ(list->ListView1->topLevelItemCount(), rows) << "nothing added by Escape";
            // ... and comes up in the list window, where the focus is back.
            QTest::keyRelease(list->ListView1, Qt::Key_Escape);
            EXPECT_TRUE(list->isVisible());
            // A complete press and release in the list window must still close it, so the stray
            // release above cannot have blocked later ones.
            QTest::keyClick(list->ListView1, Qt::Key_Escape);
            EXPECT_FALSE(list->isVisible());
        }
    }
}

TEST_F(AddressBookTest, ClosingWithoutChangesStillSortsTheFile) {
    // Stored out of order and never edited, so the sorted file below can come only from the close.
    app::SaveClientList({{"010", "Zed", ""}, {"002", "amy", "a@example.com"}, {"007", "Bo", ""}});
    app::TFmClients form(prompts_);
    form.show();
    EXPECT_EQ(form.windowTitle(), "Virtual Fax Clients");
    EXPECT_EQ(form.ListView1->headerItem()->text(0), "Machine No.");
    form.close();
    EXPECT_EQ(Clients(), (std::vector<ClientRecord>{
                             {"002", "amy", "a@example.com"}, {"007", "Bo", ""}, {"010", "Zed", ""}}));
    // Three records before and after: the rewrite neither loses nor repeats one.
    EXPECT_EQ(Size(app::Globals().ClientFile), 3 * ClientRecord::kSize);
}

// Of five source lines, "just a name" has no comma and is dropped, so the preview lists four. Zoe
// is unticked, and the other three join Ann for a total of four.
TEST_F(AddressBookTest, AddressBookImportThroughThePreview) {
    app::SaveAddressBook({{"Ann", "555 0101", ""}});
    // Four characters over the record's 40: the first 40 end with the r of the surname, so the
    // space and the III are lost.
    const std::string long_name = "Bartholomew Fitzgerald-Montgomery M\xfcller III"; // 44 characters
    // The lines end in CR LF except the last, which has no line end and must still be imported.
    // The long entry's fax number has 24 characters, and only its first 20 fit.
    const fs::path source = ImportFile("Zoe,zoe@example.com,555 0199\r\n"
                                       "just a name\r\n"
                                       "Yves,,555 0198\r\n" +
                                       long_name +
                                       ",bart@example.com,+1 (555) 0100 ext. 12345\r\n"
                                       "Zoltan \x80,zoltan@example.com,555 0197");
    app::TFmBook form(prompts_);
    form.show();
    int chosen = 0;
    form.ChooseImportFile = [&] {
        ++chosen;
        return QString::fromStdString(source.string());
    };
    form.ExecuteImport = [&](TFmImport& d) {
        // Shown but not run modally, so the clicks below take effect one by one in this callback.
        d.show();
        EXPECT_EQ(d.windowTitle(), "Address Book Import Preview");
        EXPECT_EQ(d.StatusBar1->currentMessage(), "4 Items in list");
        // The byte 0x80 of the file must already be a euro sign in the preview.
        EXPECT_EQ(d.ListView1->topLevelItem(3)->text(0), U("Zoltan €"));
        // The fax number is column 2 in the preview but column 1 in the book window.
        EXPECT_EQ(d.ListView1->topLevelItem(1)->text(2), "555 0198");
        EXPECT_FALSE(d.btnImport->isEnabled());
        d.ListView1->topLevelItem(1)->setCheckState(0, Qt::Checked); // a tick enables Import
        EXPECT_TRUE(d.btnImport->isEnabled());
        d.ListView1->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
        EXPECT_FALSE(d.btnImport->isEnabled());
        // BitBtn1 ticks the rows and BitBtn2 unticks them, which shows in the state of Import.
        // After the last BitBtn1 only Zoe is unticked again.
        d.BitBtn1->click();
        EXPECT_TRUE(d.btnImport->isEnabled());
        d.BitBtn2->click();
        EXPECT_FALSE(d.btnImport->isEnabled());
        d.BitBtn1->click();
        d.ListView1->topLevelItem(0)->setCheckState(0, Qt::Unchecked); // not Zoe
        return QDialog::Accepted;
    };
    form.btnImportClick();
    EXPECT_EQ(chosen, 1);
    // Asserted, because the rows are read by index next.
    ASSERT_EQ(form.ListView1->topLevelItemCount(), 4);
    // Imported rows follow Ann in file order; sorting waits for the close.
    EXPECT_EQ(Row(form, 1), QStringList({"Yves", "555 0198", ""}));
    // fromLatin1 is enough here, since \xfc is the same letter in Latin-1 and Windows-1252.
    EXPECT_EQ(Row(form, 2), QStringList({QString::fromLatin1(long_name.substr(0, 40)), "+1 (555) 0100 ext. 1",
                                         "bart@example.com"}));
    EXPECT_EQ(form.StatusBar1->currentMessage(), "4 Entries");
    // The user is told what was shortened.
    ASSERT_EQ(prompts_.warned.size(), 1u);
    EXPECT_TRUE(prompts_.warned[0].contains("shortened")) << prompts_.warned[0].toStdString();
    EXPECT_TRUE(prompts_.warned[0].contains("Bartholomew")) << prompts_.warned[0].toStdString();

    // A cancelled preview adds nothing.
    form.ExecuteImport = [](TFmImport& d) {
        // All rows are ticked, so the only reason to add nothing is the rejected result.
        d.BitBtn1Click();
        return QDialog::Rejected;
    };
    form.btnImportClick();
    EXPECT_EQ(form.ListView1->topLevelItemCount(), 4);

    form.close();
    const auto book = Book();
    // The close has sorted the rows: the long name moves ahead of Yves, whom it followed on
    // screen.
    ASSERT_EQ(book.size(), 4u);
    EXPECT_EQ(book[0], (AddressBookRecord{"Ann", "555 0101", ""}));
    EXPECT_EQ(book[1],
              (AddressBookRecord{long_name.substr(0, 40), "+1 (555) 0100 ext. 1", "bart@example.com"}));
    EXPECT_EQ(book[2], (AddressBookRecord{"Yves", "555 0198", ""}));
    // The file holds the euro sign as the single byte 0x80 again.
    EXPECT_EQ(book[3], (AddressBookRecord{"Zoltan \x80", "555 0197", "zoltan@example.com"}));
    EXPECT_EQ(Size(app::Globals().AddressBookFile), 4 * AddressBookRecord::kSize);
    // The record's length byte says 40.
    EXPECT_EQ(std::uint8_t(ReadFile(app::Globals().AddressBookFile)[AddressBookRecord::kSize]), 40);
}

// A client takes name and e-mail from the import line and gets a generated machine number; the fax
// number is not stored. An unusable existing number is found before a file is asked for, whereas
// running out of numbers depends on how many entries are ticked and so shows only after the
// preview.
TEST_F(AddressBookTest, ClientImportNumbersAndRefusals) {
    const fs::path source = ImportFile("M\xfcller,mu@example.com,555 0101\nNoel,noel@example.com,555 0102");
    struct Case {
        const char* what;
        std::vector<ClientRecord> existing;
        std::vector<ClientRecord> want; // after the import and the close
        bool asks_for_file;
        bool warned;
    } cases[] = {
        {"an empty list starts at 001",
         {},
         {{"001", "M\xfcller", "mu@example.com"}, {"002", "Noel", "noel@example.com"}},
         true,
         false},
        {"after 007 comes 008",
         {{"007", "Zed", ""}, {"003", "Amy", ""}},
         {{"003", "Amy", ""},
          {"007", "Zed", ""},
          {"008", "M\xfcller", "mu@example.com"},
          {"009", "Noel", "noel@example.com"}},
         true,
         false},
        {"a number that is no whole number: refused before the file is chosen",
         {{"7a", "Zed", ""}},
         {{"7a", "Zed", ""}},
         false,
         true},
        {"numbers that would not fit 5 characters: refused after the preview",
         {{"99999", "Zed", ""}},
         {{"99999", "Zed", ""}},
         true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written before the window is created, so the window starts from this case's records.
        app::SaveClientList(c.existing);
        prompts_.warned.clear();
        app::TFmClients form(prompts_);
        form.show();
        bool asked = false;
        form.ChooseImportFile = [&] {
            asked = true;
            return QString::fromStdString(source.string());
        };
        // Ticks both entries, so two numbers are needed: after 99999 the first would already be
        // 100000, six characters long.
        form.ExecuteImport = [](TFmImport& d) {
            d.BitBtn1Click();
            return QDialog::Accepted;
        };
        form.btnImportClick();
        EXPECT_EQ(asked, c.asks_for_file);
        EXPECT_EQ(!prompts_.warned.empty(), c.warned);
        if (c.warned) {
            // A refusal adds no rows at all.
            EXPECT_EQ(form.ListView1->topLevelItemCount(), int(c.existing.size()));
        }
        // The close sorts in the refused cases too, and puts 003 ahead of 007, which was stored
        // first.
        form.close();
        EXPECT_EQ(Clients(), c.want);
        EXPECT_EQ(Size(app::Globals().ClientFile), c.want.size() * ClientRecord::kSize);
    }
}

// Uses the same dialog class as the address book, here with the client's labels and limits: 5
// characters for the machine number and 40 for the name.
TEST_F(AddressBookTest, ClientRecordDialog) {
    app::TFmClients form(prompts_);
    form.show();
    form.ExecuteRecord = [](TFmNewRec& d) {
        EXPECT_EQ(d.windowTitle(), "New Virtual Fax Client");
        EXPECT_EQ(Labels(d), QStringList({"&Machine No:", "&Name:", "&Email:"}));
        EXPECT_EQ(d.Edit1->maxLength(), 5);
        EXPECT_EQ(d.Edit2->maxLength(), 40);
        // A typed number is stored as text, leading zeros included; it is not padded or renumbered
        // like an imported one.
        d.Edit1->setText("0042");
        d.Edit2->setText("Office");
        return QDialog::Accepted;
    };
    form.btnNewClick();
    SelectRows(form, {"0042"});
    form.ExecuteRecord = [](TFmNewRec& d) {
        EXPECT_EQ(d.windowTitle(), "Change Virtual Fax Client");
        d.Edit3->setText("office@example.com");
        return QDialog::Accepted;
    };
    form.btnEditClick();
    // Read before the close: the edit has already written the row, which until then was only in
    // the list.
    EXPECT_EQ(Clients(), (std::vector<ClientRecord>{{"0042", "Office", "office@example.com"}}));
    prompts_.answers = {app::Prompts::Answer::Yes};
    form.btnDeleteClick();
    EXPECT_EQ(prompts_.asked.back(), "Delete all selected items ?");
    form.close();
    // An emptied list leaves a file of 0 bytes; file_size would throw if the file were gone.
    EXPECT_EQ(Size(app::Globals().ClientFile), 0u);
}

// Takes three failures in turn on the same book, each in a window of its own: a missing import
// file, a save that breaks off, and a book that cannot be read.
TEST_F(AddressBookTest, FilesThatCannotBeReadOrWritten) {
    const std::string file = app::Globals().AddressBookFile;
    app::SaveAddressBook({{"Ann", "555 0101", ""}, {"Bob", "555 0102", ""}});
    const std::string before = ReadFile(file);

    // An import file that cannot be read: the system's reason, nothing added.
    {
        app::TFmBook form(prompts_);
        form.show();
        form.ChooseImportFile = [&] {
            return QString::fromStdString((home_.path() / "missing.txt").string());
        };
        form.btnImportClick();
        ASSERT_EQ(prompts_.errors.size(), 1u);
        EXPECT_TRUE(prompts_.errors[0].contains("No such file")) << prompts_.errors[0].toStdString();
        EXPECT_EQ(form.ListView1->topLevelItemCount(), 2);
        // This close rewrites the file too, but Ann and Bob are already in order, so the bytes in
        // `before` still hold.
        form.close();
    }

    // The rewrite cannot be completed (the file size limit stops it): the old file stays whole and
    // the user may keep the window open.
    {
        app::TFmBook form(prompts_);
        form.show();
        form.ExecuteRecord = Type("Cy", "555 0103", "");
        // The third record is only in the list so far, so the close has more to write than the
        // file holds.
        form.btnNewClick();
        struct rlimit old_limit {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
        // Writing past the limit raises SIGXFSZ, which would end the test process; when it is
        // ignored, the write fails with an error instead.
        auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = old_limit;
        // Room for two records and ten bytes, while three records have to be written, so the write
        // breaks off inside the third. Only the soft limit is lowered, which lets the old one be
        // restored.
        limit.rlim_cur = 2 * AddressBookRecord::kSize + 10;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        // The question is whether to close without saving: No keeps the window open, Yes closes it
        // and gives up the new row.
        prompts_.answers = {app::Prompts::Answer::No};
        form.close();
        // Kept for later instead of checked here, because the lowered limit holds for the whole
        // process, including files the test run itself writes.
        const bool open_after_no = form.isVisible();
        prompts_.answers = {app::Prompts::Answer::Yes};
        form.close();
        ::setrlimit(RLIMIT_FSIZE, &old_limit);
        std::signal(SIGXFSZ, old_handler);
        EXPECT_TRUE(open_after_no);
        EXPECT_FALSE(form.isVisible());
        ASSERT_GE(prompts_.asked.size(), 1u);
        EXPECT_TRUE(prompts_.asked[0].contains("cannot be saved")) << prompts_.asked[0].toStdString();
        // Byte for byte the old book: the part that was written never took its name.
        EXPECT_EQ(ReadFile(file), before);
        // A failed save must also remove its temporary file, whose name would start with a dot and
        // the book's name.
        for (const auto& entry : fs::directory_iterator(app::Globals().DataDir))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".book.dat")) << entry.path();
    }

    // A book that cannot be read is not overwritten from an empty list.
    fs::remove(file);
    // A folder under the book's name makes reading fail even for root, whom permission bits would
    // not stop.
    fs::create_directory(file);
    {
        app::TFmBook form(prompts_);
        form.show();
        // The first error is the missing import file from above; opening this window adds the
        // second.
        EXPECT_EQ(prompts_.errors.size(), 2u);
        // New rows could not be saved over a book that was not read, so adding is switched off.
        EXPECT_FALSE(form.btnNew->isEnabled());
        EXPECT_FALSE(form.btnImport->isEnabled());
        form.close();
        EXPECT_FALSE(form.isVisible());
    }
    EXPECT_TRUE(fs::is_directory(file));
}

// The "done" path: entries made, imported and edited in the windows the menus open are the ones
// the recipient dialog offers and the job's recipients carry.
TEST_F(AddressBookTest, EntriesMadeHereAreChosenAsFaxRecipients) {
    auto w = Make();
    Create(*w);
    // Xia's line needs its second comma: with one alone her e-mail would be dropped. Her fax
    // number is empty.
    const fs::path source = ImportFile("Yan,yan@example.com,555 0188\r\nXia,xia@example.com,\r\n");
    // Searches the menus for an action by its text; null when there is none, which has to be
    // asserted before trigger. Every entry of the menu bar must have a menu, since menu() is used
    // unchecked.
    auto menu_action = [&](const QString& text) -> QAction* {
        for (QAction* menu : w->menuBar()->actions())
            for (QAction* a : menu->menu()->actions())
                if (a->text() == text) return a;
        return nullptr;
    };
    // Runs in place of the window's modal loop, on the form that the menu action created, so the
    // program's own wiring is tested as well.
    w->AddressBook().Execute = [&](TFmRecordList& form) {
        EXPECT_EQ(form.ListKind(), TFmRecordList::Kind::AddressBook);
        form.show();
        form.ExecuteRecord = Type("Zoe", "555 0190", "zoe@example.com");
        form.btnNewClick();
        form.ChooseImportFile = [&] { return QString::fromStdString(source.string()); };
        form.ExecuteImport = [](TFmImport& d) {
            d.BitBtn1Click();
            return QDialog::Accepted;
        };
        form.btnImportClick();
        SelectRows(form, {"Zoe"});
        form.ExecuteRecord = [](TFmNewRec& d) {
            // The new number differs from the one typed in New, so the recipient list below shows
            // whether the edit was stored.
            d.Edit2->setText("555 0199");
            return QDialog::Accepted;
        };
        form.btnEditClick();
        // The imported Yan and Xia came before the edit, so they are stored with it; the close
        // writes them again in order.
        form.close();
        return form.result();
    };
    QAction* book = menu_action("Address Book...");
    ASSERT_TRUE(book);
    book->trigger();

    // The same hook serves both menu items, so it is replaced before the second one is triggered,
    // and ListKind tells which window came.
    w->AddressBook().Execute = [&](TFmRecordList& form) {
        EXPECT_EQ(form.ListKind(), TFmRecordList::Kind::Clients);
        form.show();
        // Name and e-mail equal those of Zoe in the book. The recipient made from her entry must
        // then carry machine number 010, while Yan, who has no client record, gets an empty one.
        form.ExecuteRecord = Type("010", "Zoe", "zoe@example.com");
        form.btnNewClick();
        form.close();
        return form.result();
    };
    QAction* clients = menu_action("Virtual Fax Clients...");
    ASSERT_TRUE(clients);
    clients->trigger();

    w->Job().JobFromQueue = true;
    QStringList listed;
    // Notes each offered row and selects it, so the job must end up with exactly the recipients
    // listed.
    w->Job().FmSelect->Execute = [&](app::TFmSelect& d) {
        d.show();
        for (int i = 0; i < d.ListView1->topLevelItemCount(); ++i) {
            listed << d.ListView1->topLevelItem(i)->text(0) + " " + d.ListView1->topLevelItem(i)->text(1);
            d.ListView1->topLevelItem(i)->setSelected(true);
        }
        d.Button1Click();
        return d.result();
    };
    ASSERT_TRUE(w->Job().SelectRecipients());
    // Xia has no fax number: the fax list leaves her out.
    EXPECT_EQ(listed, QStringList({"Yan 555 0188", "Zoe 555 0199"}));
    // Asserted, because the recipients are read by index below.
    ASSERT_EQ(w->Job().Recipients->size(), 2);
    EXPECT_EQ(w->Job().Recipients->at(0)->Name, "Yan");
    EXPECT_EQ(w->Job().Recipients->at(0)->FaxNumber, "555 0188");
    EXPECT_EQ(w->Job().Recipients->at(0)->MachineNumber, "");
    EXPECT_EQ(w->Job().Recipients->at(1)->Name, "Zoe");
    EXPECT_EQ(w->Job().Recipients->at(1)->FaxNumber, "555 0199");
    EXPECT_EQ(w->Job().Recipients->at(1)->MachineNumber, "010");
}

// Checks that the windows can be drawn and stored as PNG files; the pictures are not compared with
// anything.
TEST_F(AddressBookTest, ScreenshotsOfEachWindow) {
    // The bytes \xf6, \xfc and \xe9 put accented letters into the picture, so a wrong decoding
    // would be visible there.
    app::SaveAddressBook({{"Ann Archer", "555 0101", "ann@example.com"},
                          {"Bj\xf6rn M\xfcller", "+49 30 1234567", "bjoern@example.com"},
                          {"Caf\xe9 Nord", "555 0103", ""}});
    app::SaveClientList(
        {{"001", "Front Office", "front@example.com"}, {"002", "Warehouse", "wh@example.com"}});
    // A macro that the build has to define.
    const QString dir = OV_SCREENSHOT_DIR;
    // Creates missing parent folders too and is content with a folder that exists.
    QDir().mkpath(dir);
    // A failed ASSERT leaves only this lambda, so the remaining windows are still captured.
    auto save = [&](QWidget& widget, const char* name) {
        widget.show();
        // Lets pending layout and paint events finish before the window is grabbed.
        QApplication::processEvents();
        const QImage shot = widget.grab().toImage();
        ASSERT_FALSE(shot.isNull());
        EXPECT_TRUE(shot.save(dir + "/" + name, "PNG")) << name;
    };
    app::TFmBook book(prompts_);
    book.show();
    // A selected row lets the picture show Edit and Delete enabled.
    SelectRows(book, {"Ann Archer"});
    save(book, "address_book.png");
    app::TFmClients clients(prompts_);
    save(clients, "virtual_fax_clients.png");
    // Built without a list window and never run, so the texts are set by hand and no result is
    // used.
    TFmNewRec record(TFmNewRec::Use::BookChange);
    record.Edit1->setText("Ann Archer");
    record.Edit2->setText("555 0101");
    save(record, "address_record.png");
    TFmImport preview;
    // Ed lacks an e-mail and Flo a fax number, so the picture also shows entries with empty
    // fields.
    preview.SetEntries(
        app::ParseImportFile("Dora,dora@example.com,555 0104\nEd,,555 0105\nFlo,flo@example.com,\n"));
    // One tick is enough to show the Import button enabled.
    preview.ListView1->topLevelItem(0)->setCheckState(0, Qt::Checked);
    save(preview, "address_import_preview.png");
    book.close();
    clients.close();
}

} // namespace
} // namespace ov::test
