// The Image tab in the main window: showing documents (and refusing broken ones), the status texts,
// zoom, the keys, annotating with the mouse, burn-in, clear, page editing and thumbnails; each
// document checked afterwards with libtiff's and netpbm's tools.
#include "app/documents/image_tab.h"
#include "app/documents/printing.h"
#include "app/receiving/connection_manager.h"
#include "platform/imaging/annotations.h"
#include "tests/app/call_monitor_fixture.h"
#include "tests/app/main_window_fixture.h"
#include "tests/peers/cups/printed_pages.h"
#include "tests/peers/cups/private_cups.h"
#include "tests/peers/sane/sane_test_backend.h"
#include "tests/platform/imaging_fixtures.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace ov::test {
namespace {
namespace fs = std::filesystem;
using app::Prompts;
using app::TImageTab;

// A TIFF page as netpbm reads it from page `page` (1-based) of `file` (cut out by libtiff's tiffcp).
Pbm NetpbmPage(const fs::path& file, int page) {
    const std::string one = file.string() + ".page";
    RunResult r = Run({"sh", "-c",
                       "tiffcp '" + file.string() + "," + std::to_string(page - 1) + "' '" + one +
                           "' >/dev/null 2>&1 && tifftopnm '" + one + "' 2>/dev/null; rm -f '" + one + "'"});
    return ParsePbm(r.out);
}

bool Black(const Pbm& p, int x, int y) {
    return (p.bits[std::size_t(y) * ((p.width + 7) / 8) + x / 8] >> (7 - x % 8)) & 1;
}

// The first row of a page that has a black pixel; -1 for none.
int FirstBlackRow(const Pbm& p) {
    const std::size_t row = std::size_t(p.width + 7) / 8;
    for (int y = 0; y < p.height; ++y)
        for (std::size_t i = 0; i < row; ++i)
            if (p.bits[std::size_t(y) * row + i]) return y;
    return -1;
}

// The files of a folder (names), to see that no temporary file is left behind.
std::vector<std::string> FilesIn(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.is_regular_file()) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// What the zoom box shows: an entry for a zoom up to 100 %, and a zoom above them as it is.
QString ShownZoom(const QComboBox* box) {
    return box->currentIndex() >= 0 ? box->currentText() : box->placeholderText();
}

class ImageTabTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        w_ = Make({"-ns"});
        Create(*w_);
        w_->resize(1100, 800);
        w_->show();
        QApplication::processEvents();
        Tab().GetSaveFileName = [](const QString&) { return QString(); };
    }
    void TearDown() override {
        w_->ImageTab().Modified = false;
        w_.reset();
        MainWindowTest::TearDown();
    }
    TImageTab& Tab() { return w_->ImageTab(); }
    imaging::PageView& View() { return *w_->ImgEdit1; }
    QString Q(const fs::path& p) { return QString::fromStdString(p.string()); }
    QString Status2(int panel) { return Tab().StatusBar2Panels[panel]->text(); }
    // Draws with the chosen tool button from one page point to another.
    void Draw(QToolButton* tool, QPoint from, QPoint to) {
        tool->click();
        QWidget* area = View().viewport();
        auto at = [&](QPoint p) { return View().ToViewport(QRectF(p, QSizeF())).topLeft().toPoint(); };
        QTest::mousePress(area, Qt::LeftButton, {}, at(from));
        QTest::mouseMove(area, at((from + to) / 2));
        QTest::mouseMove(area, at(to));
        QTest::mouseRelease(area, Qt::LeftButton, {}, at(to));
    }
    // Three pages of a fine fax, 1728 wide, told apart by widths when asked.
    fs::path ThreePages(const std::vector<int>& widths = {400, 600, 800}) {
        fs::path doc = home_.path() / "doc.tif";
        MakeMultiPageTiff(doc, widths);
        return doc;
    }
    // Runs the add dialog: `source` appended, or inserted after `after` (0: append).
    void AddPages(const fs::path& source, int after, bool accept = true) {
        Tab().ExecuteDialog = [&](QDialog& d) {
            auto& dialog = dynamic_cast<app::TFmAddImage&>(d);
            EXPECT_FALSE(dialog.OkButton->isEnabled());
            dialog.Edit2->setText(Q(source));
            EXPECT_TRUE(dialog.OkButton->isEnabled());
            if (after > 0) {
                dialog.rbInsert->click();
                EXPECT_TRUE(dialog.Edit1->isEnabled());
                dialog.Edit1->setValue(after);
            }
            return accept ? QDialog::Accepted : QDialog::Rejected;
        };
        Tab().btnAddPageClick();
    }
    // Runs the rearrange dialog with drops (dragged entry, entry dropped onto), 0-based.
    void Rearrange(const std::vector<std::pair<int, int>>& drops, bool accept = true) {
        Tab().ExecuteDialog = [&](QDialog& d) {
            auto& dialog = dynamic_cast<app::TFmRearrange&>(d);
            EXPECT_EQ(dialog.ListView1->count(), View().PageCount());
            EXPECT_EQ(dialog.ListView1->item(0)->text(), "Page 1");
            for (auto [from, onto] : drops) {
                dialog.ListView1->clearSelection();
                dialog.ListView1->item(from)->setSelected(true);
                dialog.ListView1->ListView1DragDrop(onto);
            }
            return accept ? QDialog::Accepted : QDialog::Rejected;
        };
        Tab().btnRearrangeClick();
    }
    // A fine fax of `pages` pages received as the program keeps it (the APF file and its TIFF twin)
    // and logged in the received history; the TIFF file, or nothing when it could not be made.
    fs::path ReceivedFax(int pages) {
        const fs::path folder = app::Globals().ReceivedFaxesDir;
        fs::create_directories(folder);
        const fs::path apf = folder / "010101001.apf", tif = folder / "010101001.tif";
        MakeApf(apf, pages, 400, true, home_.path());
        if (!w_->ConvertApfToTiff(apf.string(), tif.string())) return {};
        app::FaxLogRecord rec;
        rec.date = "01/01/2001";
        rec.time = "09:00:00 AM";
        rec.name = "Sender";
        rec.file = tif.filename().string();
        rec.status = "Ok";
        app::WriteRecordFile<app::FaxLogRecord>(app::Globals().ReceivedLogFile, {rec});
        return tif;
    }
    std::unique_ptr<TestMainWindow> w_;
};

TEST_F(ImageTabTest, SyncZoomComboPicksTheEntryOfEachTenPercentBand) {
    struct Row {
        int percent;
        const char* shown;
    } rows[] = {{100, "100%"}, {95, "100%"}, {91, "100%"}, {90, "90%"}, {81, "90%"}, {55, "60%"},
                {50, "50%"},   {20, "20%"},  {11, "20%"},  {10, "10%"}, {1, "10%"},  {0, "10%"}};
    for (const Row& r : rows) {
        w_->ZoomCombo->setCurrentIndex(4);
        Tab().SyncZoomCombo(r.percent);
        EXPECT_EQ(w_->ZoomCombo->currentText(), r.shown) << r.percent;
    }
    // Above the entries the box shows the zoom itself.
    for (int above : {101, 150, 400}) {
        w_->ZoomCombo->setCurrentIndex(4);
        Tab().SyncZoomCombo(above);
        EXPECT_EQ(ShownZoom(w_->ZoomCombo), QString::number(above) + "%");
    }
}

// A small scan opened in a window of 860 pixels, as a new user does: the window stays as wide (the
// tool rows wrap), the zoom box shows the zoom after Width, Height and Page, also above 100 %, and
// UnZoom comes back to it; the page's size and resolution follow a turn.
TEST_F(ImageTabTest, TheZoomBoxSizeTextAndWindowFollowWhatIsShown) {
    w_->resize(860, 700);
    QApplication::processEvents();
    ASSERT_EQ(w_->width(), 860);
    const fs::path doc = home_.path() / "scan.tif";
    MakeTiff(doc, 425, 550, "-packbits"); // a Letter page scanned at 50 dpi
    ASSERT_EQ(
        ::system(("tiffset -s 282 50 '" + doc.string() + "' && tiffset -s 283 100 '" + doc.string() + "'")
                     .c_str()),
        0);
    Tab().GetOpenFileName = [&] { return Q(doc); };
    w_->OpenFax1->trigger();
    QApplication::processEvents();
    ASSERT_TRUE(View().ImageDisplayed());
    EXPECT_EQ(w_->width(), 860);
    EXPECT_TRUE(Tab().Panel5->isVisible());
    EXPECT_TRUE(Tab().btnFullSize->isVisible());
    // Every tool is inside the window.
    for (QToolButton* tool :
         Tab().Panel3->findChildren<QToolButton*>() + Tab().Panel5->findChildren<QToolButton*>())
        if (tool->isVisible()) {
            EXPECT_TRUE(w_->rect().contains(QRect(tool->mapTo(w_.get(), QPoint(0, 0)), tool->size())))
                << tool->toolTip().toStdString();
        }
    Screenshot(w_.get(), "image_tab_860");

    const auto expect_box_shows_zoom = [&](const char* what) {
        const int zoom = int(std::lround(View().Zoom()));
        const QString shown = ShownZoom(Tab().ZoomCombo);
        if (zoom > 100) {
            EXPECT_EQ(shown, QString::number(zoom) + "%") << what;
        } else {
            EXPECT_EQ(shown, QString::number(std::max(10, (zoom + 9) / 10 * 10)) + "%") << what;
        }
    };
    expect_box_shows_zoom("as opened (fitted to the width)");
    EXPECT_GT(View().Zoom(), 100);
    struct Fit {
        QToolButton* button;
        const char* what;
    } fits[] = {
        {Tab().btnFittoHeight, "Height"}, {Tab().btnFullSize, "Page"}, {Tab().btnFitToWidth, "Width"}};
    for (const Fit& f : fits) {
        // From an entry the user chose first.
        Tab().ZoomCombo->setCurrentIndex(7);
        Tab().ZoomComboChange();
        ASSERT_DOUBLE_EQ(View().Zoom(), 30);
        f.button->click();
        expect_box_shows_zoom(f.what);
    }
    // Zoomed to a selection and back: the zoom the box shows.
    const double fitted = View().Zoom();
    View().ZoomToRectangle(QRect(10, 10, 40, 40));
    Tab().btnUnZoomClick();
    EXPECT_NEAR(View().Zoom(), fitted, 1);

    EXPECT_EQ(Status2(0), "Image Resolution: 50 by 100 dpi");
    EXPECT_EQ(Status2(1), "Image Size: 425 by 550");
    Tab().btnRotateRightClick();
    EXPECT_EQ(Status2(0), "Image Resolution: 100 by 50 dpi");
    EXPECT_EQ(Status2(1), "Image Size: 550 by 425");
    Tab().btnRotateLeftClick();
    EXPECT_EQ(Status2(1), "Image Size: 425 by 550");
}

TEST_F(ImageTabTest, AFineThreePageFaxShowsItsStatusThumbnailsAndPageTools) {
    // Made by netpbm and joined by libtiff: 1728 x 2200 at 204 x 196 dpi, G4.
    fs::path pbm = home_.path() / "page.pbm", doc = home_.path() / "fine.tif";
    WriteFile(pbm, PbmBytes(PatternPbm(1728, 2200)));
    std::string parts;
    for (int i = 0; i < 3; ++i) {
        std::string part = (home_.path() / ("p" + std::to_string(i) + ".tif")).string();
        Sh("pnmtotiff -g4 -xresolution 204 -yresolution 196 '" + pbm.string() + "' > '" + part + "'");
        parts += " '" + part + "'";
    }
    Sh("tiffcp" + parts + " '" + doc.string() + "'");
    Tab().GetOpenFileName = [&] { return Q(doc); };
    w_->OpenFax1->trigger();

    ASSERT_TRUE(View().ImageDisplayed());
    EXPECT_EQ(w_->ImageTab().CurrentDocument, doc.string());
    EXPECT_EQ(Status2(0), "Image Resolution: 204 by 196 dpi");
    EXPECT_EQ(Status2(1), "Image Size: 1,728 by 2,200");
    EXPECT_EQ(Status2(2), "Viewing Page 1 of 3");
    EXPECT_EQ(w_->StatusPanels[1]->text(), "fine.tif");
    EXPECT_EQ(w_->StatusPanels[2]->text(),
              app::GroupedThousands(static_cast<long long>(fs::file_size(doc))) + " bytes");
    EXPECT_TRUE(w_->StatusPanels[2]->text().contains(','));
    EXPECT_EQ(View().AnnotationGroups(), std::vector<std::string>{"main"});
    EXPECT_FALSE(w_->ImageTab().Modified);
    EXPECT_TRUE(w_->btnReset->isEnabled());
    EXPECT_TRUE(w_->FaxSelectedPages1->isEnabled());
    EXPECT_TRUE(Tab().Panel2->isVisible());
    EXPECT_TRUE(Tab().btnDeletePage->isEnabled());
    EXPECT_TRUE(Tab().btnRearrange->isEnabled());
    ASSERT_EQ(w_->ThumbBox->count(), 3);
    EXPECT_EQ(w_->ThumbBox->item(0)->icon().actualSize(QSize(100, 100)), QSize(50, 65));
    EXPECT_TRUE(w_->ThumbBox->item(0)->isSelected());
    // Fit to width: the zoom box follows the zoom.
    EXPECT_EQ(w_->ZoomCombo->currentIndex(), 10 - (int(std::lround(View().Zoom())) + 9) / 10);

    // A thumbnail shows its page; the page's texts follow.
    w_->ImageTab().ThumbManager->ThumbClick(3);
    EXPECT_EQ(View().Page(), 3);
    EXPECT_EQ(Status2(2), "Viewing Page 3 of 3");
    EXPECT_TRUE(w_->ThumbBox->item(2)->isSelected());
    EXPECT_FALSE(w_->ThumbBox->item(0)->isSelected());

    // A one-page document shows no thumbnails and offers no page deletion or reordering; a file that
    // has annotation groups gets none added.
    fs::path one = home_.path() / "one.tif";
    MakeTiff(one, 300, 200, "-packbits");
    {
        imaging::PageView marker;
        ASSERT_EQ(marker.Display(Q(one)), 0);
        marker.CreateAnnotationGroup("notes");
        imaging::Mark m = imaging::NewMark(imaging::MarkType::FilledRectangle);
        m.bounds = QRect(1, 1, 5, 5);
        marker.AddMark(m);
        ASSERT_EQ(marker.SaveImage(), 0);
    }
    ASSERT_TRUE(Tab().OpenDocument(Q(one)));
    EXPECT_FALSE(Tab().Panel2->isVisible());
    EXPECT_FALSE(Tab().btnDeletePage->isEnabled());
    EXPECT_FALSE(Tab().btnRearrange->isEnabled());
    EXPECT_FALSE(w_->FaxSelectedPages1->isEnabled());
    EXPECT_EQ(View().AnnotationGroups(), std::vector<std::string>{"notes"});
}

TEST_F(ImageTabTest, ADocumentThatCannotBeShownSaysSoFromTheOpenCommandAndTheHistory) {
    const app::Settings& s = app::Globals();
    fs::path folder = s.ReceivedFaxesDir;
    fs::create_directories(folder);
    fs::path good = home_.path() / "good.tif";
    MakeTiff(good, 200, 100, "-packbits");
    const std::string bytes = ReadFile(good);
    // A received page that claims 50000 by 50000 pixels: past what the program takes from outside.
    fs::path huge = home_.path() / "huge.tif";
    fs::copy_file(good, huge);
    ASSERT_EQ(ov::test::Run({"tiffset", "-s", "256", "50000", huge.string()}).exit_code, 0);
    ASSERT_EQ(ov::test::Run({"tiffset", "-s", "257", "50000", huge.string()}).exit_code, 0);
    struct Row {
        const char* file;
        std::string data;
    } rows[] = {
        {"empty.tif", ""},
        {"cut.tif", bytes.substr(0, bytes.size() / 3)},
        {"apf.tif", std::string("APF10\x1a", 6) + std::string(58, '\0')},
        {"huge.tif", ReadFile(huge)},
    };
    std::vector<app::FaxLogRecord> records;
    for (const Row& r : rows) {
        WriteFile(folder / r.file, r.data);
        app::FaxLogRecord rec;
        rec.date = "01/01/2001";
        rec.time = "09:00:00 AM";
        rec.name = "x";
        rec.file = r.file;
        rec.status = "Ok";
        records.push_back(rec);
    }
    app::WriteRecordFile<app::FaxLogRecord>(s.ReceivedLogFile, records);
    w_.reset();
    w_ = Make({"-ns"});
    Create(*w_);
    w_->PageControl1->setCurrentIndex(2);
    app::HistoryList& list = w_->ListOf(w_->RecvView);
    ASSERT_EQ(list.RowCount(), int(std::size(rows)));

    const QString message = "The document could not be displayed.  The file may be corrupt.";
    for (int row = 0; row < int(std::size(rows)); ++row) {
        // A good document is shown first: a broken one replaces it by an empty view and the message.
        ASSERT_TRUE(Tab().OpenDocument(Q(good)));
        prompts_.errors.clear();
        w_->PageControl1->setCurrentIndex(2);
        list.SelectOnly(row);
        w_->SentViewDblClick(w_->RecvView);
        ASSERT_EQ(prompts_.errors.size(), 1u) << rows[row].file;
        EXPECT_EQ(prompts_.errors[0], message);
        EXPECT_EQ(prompts_.sounds.back(), "alert.wav");
        EXPECT_FALSE(View().ImageDisplayed());
        EXPECT_EQ(w_->PageControl1->currentIndex(), 0);

        prompts_.errors.clear();
        Tab().GetOpenFileName = [&] { return Q(folder / rows[row].file); };
        Tab().OpenFax1Click();
        ASSERT_EQ(prompts_.errors.size(), 1u);
        EXPECT_EQ(prompts_.errors[0], message);
        EXPECT_FALSE(w_->btnReset->isEnabled());
        // Nothing was written to the broken file.
        EXPECT_EQ(ReadFile(folder / rows[row].file), rows[row].data);
    }
}

TEST_F(ImageTabTest, KeysActWhenReleased) {
    int mail_checks = 0;
    QToolBar* bar = w_->findChild<QToolBar*>("ToolBar1");
    ASSERT_TRUE(bar);
    // The toolbar's own "&Email" button checks the mailbox (here: the options are not set yet).
    QAction* email = nullptr;
    for (QAction* a : bar->actions())
        if (a->text() == "&Email") email = a;
    ASSERT_TRUE(email);
    QObject::connect(email, &QAction::triggered, [&] { ++mail_checks; });
    struct Row {
        Qt::Key key;
        Qt::KeyboardModifiers shift;
        int tab;  // -1: the tab stays
        int mail; // mailbox checks after the key
        int options;
    } rows[] = {
        {Qt::Key_F7, {}, 2, 0, 0},
        {Qt::Key_F5, {}, 0, 0, 0},
        {Qt::Key_F6, {}, 1, 0, 0},
        {Qt::Key_F8, {}, 3, 0, 0},
        {Qt::Key_F9, {}, 4, 0, 0},
        {Qt::Key_F5, Qt::ControlModifier, -1, 0, 0},
        {Qt::Key_E, Qt::ControlModifier, -1, 1, 0},
        {Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier, -1, 2, 0},
        {Qt::Key_E, {}, -1, 2, 0},
        {Qt::Key_T, Qt::ControlModifier, -1, 2, 1},
        {Qt::Key_Q, Qt::ControlModifier, -1, 2, 1},
    };
    for (const Row& r : rows) {
        const int before = w_->PageControl1->currentIndex();
        // Nothing happens on the press.
        QTest::keyPress(w_.get(), r.key, r.shift);
        EXPECT_EQ(w_->PageControl1->currentIndex(), before);
        QTest::keyRelease(w_.get(), r.key, r.shift);
        EXPECT_EQ(w_->PageControl1->currentIndex(), r.tab < 0 ? before : r.tab) << r.key;
        EXPECT_EQ(mail_checks, r.mail) << r.key;
        EXPECT_EQ(w_->options_calls, r.options) << r.key;
    }
    EXPECT_FALSE(w_->Panel1->isVisibleTo(w_.get()));
    for (int f = Qt::Key_F1; f <= Qt::Key_F12; ++f) {
        QTest::keyClick(w_.get(), Qt::Key(f), Qt::ControlModifier);
        EXPECT_EQ(w_->PageControl1->currentIndex(), 4);
    }
    // Released inside the tab's widgets too, once.
    QTest::keyClick(w_->Edit1, Qt::Key_F5);
    EXPECT_EQ(w_->PageControl1->currentIndex(), 0);
    EXPECT_TRUE(w_->Panel1->isVisibleTo(w_.get()));
    QTest::keyClick(w_->Edit1, Qt::Key_E, Qt::ControlModifier);
    EXPECT_EQ(mail_checks, 3);
}

TEST_F(ImageTabTest, MarksDrawnWithTheToolsSurviveSaveAndReloadAndClearAsksFirst) {
    fs::path doc = ThreePages();
    ASSERT_TRUE(Tab().OpenDocument(Q(doc)));
    EXPECT_FALSE(w_->ImageTab().Modified);
    Tab().ZoomCombo->setCurrentIndex(0);
    Tab().ZoomComboChange();
    EXPECT_DOUBLE_EQ(View().Zoom(), 100);

    Draw(Tab().ToolFilledRectangle, {20, 20}, {60, 50});
    ASSERT_EQ(View().Marks().size(), 1u);
    EXPECT_TRUE(w_->ImageTab().Modified);
    // Each mark drawn returns the editor to the selection tool.
    EXPECT_TRUE(Tab().Toolpointer->isChecked());
    EXPECT_FALSE(Tab().ToolFilledRectangle->isChecked());
    EXPECT_EQ(View().Tool(), 1);
    View().AskText = [](QString& text) {
        text = "Please call";
        return true;
    };
    Draw(Tab().ToolAttachNote, {100, 30}, {300, 120});
    ASSERT_EQ(View().Marks().size(), 2u);
    EXPECT_EQ(View().Marks()[1].text, "Please call");

    // Clear answered Cancel: the document and the tools stay as they were.
    Tab().ToolHighlighter->click();
    prompts_.answers = {Prompts::Answer::Cancel};
    w_->btnReset->trigger();
    EXPECT_EQ(prompts_.asked.back(), "Do you want to save this document ?");
    EXPECT_TRUE(View().ImageDisplayed());
    EXPECT_TRUE(Tab().ToolHighlighter->isChecked());
    EXPECT_EQ(View().Marks().size(), 2u);
    EXPECT_TRUE(w_->ImageTab().Modified);
    Tab().ResetAnnotationTools();

    // Saved as itself, the marks are in the file: a reload shows them, and the pixels are as they were.
    Tab().GetSaveFileName = [&](const QString& shown) {
        EXPECT_EQ(shown, Q(doc));
        return shown;
    };
    const Pbm before = NetpbmPage(doc, 1);
    Tab().btnSaveImageClick();
    EXPECT_FALSE(w_->ImageTab().Modified);
    EXPECT_NE(ov::test::Run({"tiffinfo", doc.string()}).out.find("Tag 65100"), std::string::npos);
    EXPECT_EQ(NetpbmPage(doc, 1).bits, before.bits);
    const std::vector<imaging::Mark> drawn = View().Marks();
    prompts_.asked.clear();
    w_->btnReset->trigger();
    EXPECT_TRUE(prompts_.asked.empty()); // unmodified: no question
    EXPECT_FALSE(View().ImageDisplayed());
    EXPECT_FALSE(w_->btnReset->isEnabled());
    EXPECT_FALSE(w_->ZoomCombo->isEnabled());
    EXPECT_EQ(w_->StatusPanels[0]->text(), "Ready");
    EXPECT_TRUE(w_->StatusPanels[1]->text().isEmpty());
    EXPECT_EQ(w_->ThumbBox->count(), 0);
    ASSERT_TRUE(Tab().OpenDocument(Q(doc)));
    EXPECT_EQ(View().Marks(), drawn);

    // Saved as another file, that file has the marks; the shown document stays the one shown.
    View().SelectMark(1);
    Tab().btnDeleteSelected->setEnabled(true);
    prompts_.answers = {Prompts::Answer::Yes};
    Tab().btnDeleteSelectedClick();
    EXPECT_EQ(prompts_.asked.back(), "Delete the Selected Annotation, Are You Sure ?");
    EXPECT_EQ(View().Marks().size(), 1u);
    fs::path copy = home_.path() / "copy.tif";
    Tab().GetSaveFileName = [&](const QString&) { return Q(copy); };
    Tab().btnSaveImageClick();
    EXPECT_EQ(View().Image(), Q(doc));
    imaging::PageView reread;
    ASSERT_EQ(reread.Display(Q(copy)), 0);
    EXPECT_EQ(reread.Marks().size(), 1u);

    // Properties without a selected mark.
    View().SelectMark(-1);
    Tab().btnPropertiesClick();
    EXPECT_EQ(prompts_.warned.back(), "There is no currently selected annotation");
}

TEST_F(ImageTabTest, BurnInPutsTheNotesIntoThePixelsAndClearsTheMarks) {
    fs::path doc = home_.path() / "page.tif";
    MakeTiff(doc, 400, 300, "-g3");
    const Pbm before = NetpbmPage(doc, 1);
    ASSERT_TRUE(Tab().OpenDocument(Q(doc)));
    Draw(Tab().ToolFilledRectangle, {200, 150}, {260, 190});
    ASSERT_EQ(View().Marks().size(), 1u);
    const QRect box = View().Marks()[0].bounds;
    Tab().btnBurninClick();
    EXPECT_FALSE(w_->ImageTab().Modified);
    EXPECT_TRUE(View().Marks().empty());
    const Pbm after = NetpbmPage(doc, 1);
    ASSERT_EQ(after.width, 400);
    int outside = 0;
    for (int y = 0; y < after.height; ++y)
        for (int x = 0; x < after.width; ++x) {
            if (box.contains(x, y))
                EXPECT_TRUE(Black(after, x, y));
            else
                outside += Black(after, x, y) != Black(before, x, y);
        }
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(ov::test::Run({"tiffinfo", doc.string()}).out.find("Tag 65100"), std::string::npos);
    // The page is still a G3 fax page.
    EXPECT_NE(ov::test::Run({"tiffinfo", doc.string()}).out.find("CCITT Group 3"), std::string::npos);
}

// Every command that replaces or clears the shown document asks first when the document holds work
// not yet saved, and not at all without it; Cancel keeps the document with its note, No lets the
// note go, Yes asks where to save it before anything is written: Cancel there keeps the document and
// its file as they were, a file chosen gets the note burnt in.
TEST_F(ImageTabTest, UnsavedNotesAreAskedForBeforeAnyCommandReplacesTheDocument) {
    const fs::path doc = ThreePages({400, 600});
    const fs::path other = home_.path() / "other.tif";
    MakeTiff(other, 300, 200, "-packbits");
    const fs::path fax = ReceivedFax(1);
    ASSERT_FALSE(fax.empty());
    w_->LoadReceivedList();
    // Scanning and copying find no scanner: they end with their error, after the question.
    UseSaneTestBackend(home_.path() / "no-scanners", "", false);
    app::Globals().UseSelelectedSize = true;
    app::Globals().ShowScannerSetupBeforeScan = false;
    Tab().GetOpenFileName = [&] { return Q(other); };
    View().AskText = [](QString& text) {
        text = "Call back";
        return true;
    };
    const QString question = "Do you want to save this document ?";
    const std::string bytes = ReadFile(doc);
    struct Command {
        const char* name;
        std::function<void()> run;
    } commands[] = {
        {"File/Open Document", [&] { w_->OpenFax1->trigger(); }},
        {"Scan/Scan Documents", [&] { w_->ScanDocuments1->trigger(); }},
        {"Toolbar/Copy", [&] { w_->btnCopy->trigger(); }},
        {"the received list",
         [&] {
             w_->PageControl1->setCurrentIndex(2);
             w_->ListOf(w_->RecvView).SelectOnly(0);
             w_->SentViewDblClick(w_->RecvView);
         }},
        {"Toolbar/Clear", [&] { w_->btnReset->trigger(); }},
    };
    const auto annotated = [&] {
        ASSERT_TRUE(Tab().OpenDocument(Q(doc)));
        Draw(Tab().ToolAttachNote, {100, 30}, {300, 120});
        ASSERT_EQ(View().Marks().size(), 1u);
        ASSERT_TRUE(View().HasUnsavedChanges());
    };
    for (const Command& c : commands) {
        SCOPED_TRACE(c.name);
        annotated();
        prompts_.asked.clear();
        prompts_.answers = {Prompts::Answer::Cancel};
        c.run();
        EXPECT_EQ(prompts_.asked, std::vector<QString>{question});
        EXPECT_EQ(w_->PageControl1->currentIndex(), 0);
        ASSERT_TRUE(View().ImageDisplayed());
        EXPECT_EQ(View().Image(), Q(doc));
        EXPECT_EQ(View().Marks().size(), 1u);
        EXPECT_TRUE(w_->ImageTab().Modified);

        // Nothing unsaved: no question (a turned page counts as unsaved work).
        ASSERT_TRUE(Tab().OpenDocument(Q(doc)));
        prompts_.asked.clear();
        c.run();
        EXPECT_TRUE(std::find(prompts_.asked.begin(), prompts_.asked.end(), question) ==
                    prompts_.asked.end());
        ASSERT_TRUE(Tab().OpenDocument(Q(doc)));
        Tab().btnRotateRightClick();
        prompts_.asked.clear();
        prompts_.answers = {Prompts::Answer::Cancel};
        c.run();
        EXPECT_EQ(prompts_.asked, std::vector<QString>{question});
        EXPECT_EQ(View().Image(), Q(doc));

        // Yes, then Cancel in "Save Image As": nothing was written before it, nothing after it.
        prompts_.answers = {Prompts::Answer::Yes};
        int asked_where = 0;
        Tab().GetSaveFileName = [&](const QString& shown) {
            ++asked_where;
            EXPECT_EQ(shown, Q(doc));
            EXPECT_EQ(ReadFile(doc), bytes) << "written before the user chose where";
            return QString();
        };
        c.run();
        Tab().GetSaveFileName = [](const QString&) { return QString(); };
        EXPECT_EQ(asked_where, 1);
        EXPECT_EQ(ReadFile(doc), bytes);
        EXPECT_EQ(w_->PageControl1->currentIndex(), 0);
        EXPECT_EQ(View().Image(), Q(doc));
        EXPECT_TRUE(View().HasUnsavedChanges());
    }

    // No: the other document replaces it, and the file is as it was.
    annotated();
    prompts_.answers = {Prompts::Answer::No};
    w_->OpenFax1->trigger();
    EXPECT_EQ(View().Image(), Q(other));
    EXPECT_TRUE(View().Marks().empty());
    EXPECT_FALSE(w_->ImageTab().Modified);
    EXPECT_EQ(ReadFile(doc), bytes);
    // Yes and a file chosen: the note is burnt into the first page of that file before the other
    // document is shown; the document's own file stays as it was.
    annotated();
    const QRect note = View().Marks()[0].bounds;
    const fs::path chosen = home_.path() / "with the note.tif";
    Tab().GetSaveFileName = [&](const QString&) { return Q(chosen); };
    prompts_.answers = {Prompts::Answer::Yes};
    w_->OpenFax1->trigger();
    EXPECT_EQ(View().Image(), Q(other));
    EXPECT_EQ(ReadFile(doc), bytes);
    const Pbm first = NetpbmPage(chosen, 1);
    EXPECT_TRUE(Black(first, note.left(), note.center().y()));
    EXPECT_EQ(TiffinfoWidths(chosen), (std::vector<int>{400, 600}));
    // Saved over the document itself when the user chooses it.
    annotated();
    Tab().GetSaveFileName = [](const QString& shown) { return shown; };
    prompts_.answers = {Prompts::Answer::Yes};
    w_->btnReset->trigger();
    EXPECT_FALSE(View().ImageDisplayed());
    EXPECT_TRUE(Black(NetpbmPage(doc, 1), note.left(), note.center().y()));
}

class PageEditingTest : public ImageTabTest {
protected:
    void SetUp() override {
        ImageTabTest::SetUp();
        doc_ = ThreePages();
        ASSERT_TRUE(Tab().OpenDocument(Q(doc_)));
    }
    void TearDown() override {
        // No working file stays behind, in the document's folder or in "temp".
        std::vector<std::string> left = FilesIn(doc_.parent_path());
        for (const std::string& name : left)
            EXPECT_TRUE(name.find(".tif.") == std::string::npos) << name;
        EXPECT_TRUE(FilesIn(app::ProgramFolder() / "temp").empty());
        ImageTabTest::TearDown();
    }
    fs::path doc_;
};

TEST_F(PageEditingTest, DeleteInsertAppendAndReorderAsTiffinfoSeesThem) {
    // Delete page 2 of 3: two pages, page 1 shown.
    w_->ImageTab().ThumbManager->ThumbClick(2);
    prompts_.answers = {Prompts::Answer::Yes};
    Tab().btnDeletePageClick();
    EXPECT_EQ(prompts_.asked.back(), "Delete Page 2 from Document ?");
    EXPECT_EQ(TiffinfoWidths(doc_), (std::vector<int>{400, 800}));
    EXPECT_EQ(View().Page(), 1);
    EXPECT_EQ(Status2(2), "Viewing Page 1 of 2");
    EXPECT_EQ(w_->ThumbBox->count(), 2);

    // Insert a page after page 1; inserting after the last page appends.
    fs::path extra = home_.path() / "extra.tif";
    MakeTiff(extra, 1000, 500, "-packbits");
    AddPages(extra, 1);
    EXPECT_EQ(TiffinfoWidths(doc_), (std::vector<int>{400, 1000, 800}));
    EXPECT_FALSE(w_->ImageTab().Modified);
    EXPECT_EQ(View().Image(), Q(doc_));
    EXPECT_EQ(w_->ThumbBox->count(), 3);
    AddPages(extra, 3);
    EXPECT_EQ(TiffinfoWidths(doc_), (std::vector<int>{400, 1000, 800, 1000}));
    AddPages(extra, 0);
    EXPECT_EQ(TiffinfoWidths(doc_), (std::vector<int>{400, 1000, 800, 1000, 1000}));

    // Page 1 dropped on page 3 of three swaps the two.
    fs::remove(doc_);
    MakeMultiPageTiff(doc_, {400, 600, 800});
    ASSERT_TRUE(Tab().OpenDocument(Q(doc_)));
    Rearrange({{0, 2}});
    EXPECT_EQ(TiffinfoWidths(doc_), (std::vector<int>{800, 600, 400}));
    EXPECT_EQ(View().Page(), 1);
    EXPECT_EQ(View().ImageWidth(), 800);
    EXPECT_EQ(Status2(2), "Viewing Page 1 of 3");

    // Cancelled, dropped onto itself, or swapped back: the file is not touched.
    const std::string bytes = ReadFile(doc_);
    Rearrange({{0, 2}}, false);
    Rearrange({{1, 1}});
    Rearrange({{0, 2}, {2, 0}});
    EXPECT_EQ(ReadFile(doc_), bytes);
    EXPECT_FALSE(fs::exists(app::ProgramFolder() / "temp" / "OldOrder.tif"));
}

TEST_F(PageEditingTest, UnsavedMarksGoWithEveryPageOperationButNotWithACancelledOne) {
    Draw(Tab().ToolHollowRectangle, {10, 10}, {100, 80});
    ASSERT_TRUE(w_->ImageTab().Modified);
    const std::string bytes = ReadFile(doc_);
    fs::path extra = home_.path() / "extra.tif";
    MakeTiff(extra, 1000, 500, "-packbits");

    // A cancelled add saves nothing: the marks stay unsaved, and the question comes at clear.
    AddPages(extra, 0, false);
    EXPECT_EQ(ReadFile(doc_), bytes);
    EXPECT_TRUE(w_->ImageTab().Modified);
    EXPECT_EQ(View().Marks().size(), 1u);

    // Deleting page 3 saves the document with its marks first.
    w_->ImageTab().ThumbManager->ThumbClick(3);
    prompts_.answers = {Prompts::Answer::Yes};
    Tab().btnDeletePageClick();
    EXPECT_EQ(TiffinfoWidths(doc_), (std::vector<int>{400, 600}));
    std::vector<std::string> tags;
    ASSERT_EQ(imaging::ReadAnnotationData(doc_, tags), 0);
    EXPECT_FALSE(tags[0].empty());
    EXPECT_EQ(View().Marks(1).size(), 1u);

    // Reordering carries the marks with their page.
    Rearrange({{0, 1}});
    EXPECT_EQ(TiffinfoWidths(doc_), (std::vector<int>{600, 400}));
    ASSERT_EQ(imaging::ReadAnnotationData(doc_, tags), 0);
    EXPECT_TRUE(tags[0].empty());
    EXPECT_FALSE(tags[1].empty());
}

TEST_F(PageEditingTest, AFailedWriteLeavesTheDocumentAsItWas) {
    const std::string bytes = ReadFile(doc_);
    ASSERT_EQ(::chmod(doc_.c_str(), 0444), 0);
    prompts_.answers = {Prompts::Answer::Yes};
    Tab().btnDeletePageClick();
    EXPECT_EQ(prompts_.warned.back(), "Operation failed with message The file is read-only");
    EXPECT_EQ(ReadFile(doc_), bytes);
    Rearrange({{0, 2}});
    EXPECT_EQ(ReadFile(doc_), bytes);
    EXPECT_EQ(View().PageCount(), 3);
    // Clear answered Yes and saved over the document: the notes cannot be burnt into the file, so
    // the document stays shown with them rather than being cleared away.
    Draw(Tab().ToolFilledRectangle, {20, 20}, {60, 50});
    Tab().GetSaveFileName = [](const QString& shown) { return shown; };
    prompts_.answers = {Prompts::Answer::Yes};
    prompts_.warned.clear();
    w_->btnReset->trigger();
    ASSERT_EQ(prompts_.warned.size(), 1u);
    EXPECT_TRUE(View().ImageDisplayed());
    EXPECT_TRUE(w_->ImageTab().Modified);
    EXPECT_TRUE(View().HasUnsavedPages());
    EXPECT_EQ(ReadFile(doc_), bytes);
    ::chmod(doc_.c_str(), 0600);
}

// What a user does with a received fax: open it from the history, annotate it, burn the notes in,
// add a note that stays a note, reorder the pages; libtiff and netpbm then read all of it.
TEST_F(ImageTabTest, AReceivedFaxAnnotatedBurntInAndReordered) {
    const fs::path tif = ReceivedFax(3);
    ASSERT_FALSE(tif.empty());
    w_.reset();
    w_ = Make({"-ns"});
    Create(*w_);
    w_->resize(1400, 800);
    w_->show();
    Tab().GetSaveFileName = [](const QString&) { return QString(); };
    // The window is made narrower while the history is shown: the fax is fitted to the view as it
    // is when the Image tab comes up, not as it was when last seen.
    w_->PageControl1->setCurrentIndex(2);
    w_->resize(1100, 800);
    QApplication::processEvents();
    w_->ListOf(w_->RecvView).SelectOnly(0);
    w_->SentViewDblClick(w_->RecvView);
    ASSERT_TRUE(View().ImageDisplayed());
    ASSERT_EQ(View().PageCount(), 3);
    EXPECT_EQ(w_->PageControl1->currentIndex(), 0);
    QApplication::processEvents();
    const double shown_width = View().ToViewport(QRectF(0, 0, 1728, 1)).width();
    EXPECT_LE(shown_width, View().viewport()->width());
    EXPECT_GT(shown_width, 0.9 * View().viewport()->width());
    const int bars[3] = {FirstBlackRow(NetpbmPage(tif, 1)), FirstBlackRow(NetpbmPage(tif, 2)),
                         FirstBlackRow(NetpbmPage(tif, 3))};
    EXPECT_LT(bars[0], bars[1]);

    // Page 1: a filled box and a stamp, burnt in.
    View().AskStamp = [](QString& text) {
        text = "RECEIVED";
        return true;
    };
    Draw(Tab().ToolFilledRectangle, {1000, 200}, {1200, 300});
    const QRect box = View().Marks()[0].bounds;
    Tab().ToolStamp->click();
    QWidget* area = View().viewport();
    QTest::mouseClick(area, Qt::LeftButton, {},
                      View().ToViewport(QRectF(QPointF(600, 300), QSizeF())).topLeft().toPoint());
    ASSERT_EQ(View().Marks().size(), 2u);
    EXPECT_TRUE(w_->ImageTab().Modified);
    Tab().btnBurninClick();
    EXPECT_FALSE(w_->ImageTab().Modified);

    // Page 2: a note that stays a note, saved with the document.
    w_->ImageTab().ThumbManager->ThumbClick(2);
    View().AskText = [](QString& text) {
        text = "Checked by accounts";
        return true;
    };
    Draw(Tab().ToolAttachNote, {200, 150}, {900, 300});
    Draw(Tab().ToolHighlighter, {100, 20}, {1600, 120});
    View().SelectMark(-1);
    ASSERT_EQ(View().Marks().size(), 2u);

    QDir().mkpath(OV_SCREENSHOT_DIR);
    View().SetZoom(60);
    QApplication::processEvents();
    ASSERT_TRUE(w_->grab().save(QString(OV_SCREENSHOT_DIR) + "/image_tab_annotated.png", "PNG"));

    // Page 3 to the front (a page operation saves the note with its page).
    Rearrange({{2, 0}});
    EXPECT_FALSE(w_->ImageTab().Modified);
    QApplication::processEvents();
    ASSERT_TRUE(w_->grab().save(QString(OV_SCREENSHOT_DIR) + "/image_tab_thumbnails.png", "PNG"));

    // libtiff: three fine fax pages, now in the order 3, 2, 1, the note's tag on page 2.
    RunResult info = ov::test::Run({"tiffinfo", tif.string()});
    EXPECT_EQ(TiffinfoWidths(tif), (std::vector<int>{1728, 1728, 1728}));
    std::vector<std::string> tags;
    ASSERT_EQ(imaging::ReadAnnotationData(tif, tags), 0);
    ASSERT_EQ(tags.size(), 3u);
    EXPECT_TRUE(tags[0].empty() && tags[2].empty());
    EXPECT_FALSE(tags[1].empty());
    std::regex tag("Tag 65100");
    EXPECT_EQ(
        std::distance(std::sregex_iterator(info.out.begin(), info.out.end(), tag), std::sregex_iterator()),
        1);
    // netpbm: the pages' bars in the new order, and page 1's box now page 3's pixels.
    const Pbm first = NetpbmPage(tif, 1), last = NetpbmPage(tif, 3);
    EXPECT_EQ(FirstBlackRow(first), bars[2]);
    EXPECT_EQ(FirstBlackRow(NetpbmPage(tif, 2)), bars[1]);
    EXPECT_EQ(FirstBlackRow(last), bars[0]);
    for (QPoint p : {box.topLeft(), box.center(), box.bottomRight()}) {
        EXPECT_TRUE(Black(last, p.x(), p.y()));
        EXPECT_FALSE(Black(first, p.x(), p.y()));
    }
}

// A fax arrives while the user works in the Image tab: it is printed on arrival (the printing part
// shows it in the view) and call monitoring comes back (which empties the view). A document with
// notes not yet saved stays as it is; otherwise the tab is left clean, with no tool still armed, so
// that the fax opened from the history is annotated like any other document.
TEST_F(ImageTabTest, AFaxPrintedOnArrivalLeavesTheDocumentAndTheToolsAsTheUserNeedsThem) {
    PrivateCups cups({});
    ASSERT_EQ(cups.Error(), "");
    ASSERT_EQ(ov::test::Run({"lpadmin", "-p", "paper", "-E", "-v", "file:/dev/null"}).exit_code, 0);
    app::Settings& s = app::Globals();
    s.PrintTo = "paper";
    s.UseImagingPrinter = false;
    w_->Services().printing = w_->NewPrintingPart();
    const fs::path fax = ReceivedFax(2);
    ASSERT_FALSE(fax.empty());
    const fs::path apf = fs::path(fax).replace_extension(".apf");
    w_->LoadReceivedList();
    auto arrives = [&] {
        w_->Services().printing->PrintReceivedFax(apf.string());
        emit w_->ConnectionManager->CallMonitorChanged(true);
    };

    // Notes not yet saved: the fax prints, and the document stays shown with its note.
    const fs::path doc = ThreePages();
    ASSERT_TRUE(Tab().OpenDocument(Q(doc)));
    Draw(Tab().ToolFilledRectangle, {20, 20}, {60, 50});
    ASSERT_EQ(View().Marks().size(), 1u);
    arrives();
    EXPECT_EQ(CompletedJobs(cups, "paper").size(), 2u) << cups.ErrorLog();
    EXPECT_EQ(View().Image(), Q(doc));
    ASSERT_TRUE(View().ImageDisplayed());
    EXPECT_EQ(View().Marks().size(), 1u);
    EXPECT_TRUE(w_->ImageTab().Modified);
    EXPECT_TRUE(w_->btnReset->isEnabled());
    EXPECT_TRUE(Tab().Panel5->isVisible());

    // Saved, with a tool armed but nothing drawn: the fax is shown while it prints, then the view is
    // emptied, its tools put away and none left armed.
    ASSERT_TRUE(Tab().btnBurninClick());
    Tab().ToolFilledRectangle->click();
    ASSERT_TRUE(Tab().ToolFilledRectangle->isChecked());
    w_->Services().printing->PrintReceivedFax(apf.string());
    EXPECT_EQ(View().Image(), Q(fax));
    emit w_->ConnectionManager->CallMonitorChanged(true);
    EXPECT_EQ(CompletedJobs(cups, "paper").size(), 4u);
    EXPECT_FALSE(View().ImageDisplayed());
    EXPECT_FALSE(w_->ImageTab().Modified);
    EXPECT_FALSE(w_->btnReset->isEnabled());
    // Nothing of the three-page document shown before stays usable in the empty tab.
    EXPECT_FALSE(w_->FaxSelectedPages1->isEnabled());
    EXPECT_FALSE(w_->ZoomCombo->isEnabled());
    EXPECT_FALSE(w_->Print1->isEnabled());
    EXPECT_FALSE(Tab().Panel5->isVisible());
    EXPECT_FALSE(Tab().ToolFilledRectangle->isChecked());
    EXPECT_EQ(View().Tool(), 0);

    // The fax opened from the history takes a box drawn with the tool, burnt into its first page.
    w_->PageControl1->setCurrentIndex(2);
    w_->ListOf(w_->RecvView).SelectOnly(0);
    w_->SentViewDblClick(w_->RecvView);
    ASSERT_EQ(View().Image(), Q(fax));
    ASSERT_TRUE(View().ImageDisplayed());
    Draw(Tab().ToolFilledRectangle, {1000, 100}, {1200, 200});
    ASSERT_EQ(View().Marks().size(), 1u);
    const QRect box = View().Marks()[0].bounds;
    ASSERT_TRUE(Tab().btnBurninClick());
    const Pbm first = NetpbmPage(fax, 1);
    for (QPoint p : {box.topLeft(), box.center(), box.bottomRight()})
        EXPECT_TRUE(Black(first, p.x(), p.y()));
    EXPECT_FALSE(Black(first, box.right() + 20, box.center().y()));
}

} // namespace
} // namespace ov::test
