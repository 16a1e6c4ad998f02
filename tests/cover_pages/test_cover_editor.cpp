// The cover page editor, chooser, layout dialog and preview driven as a user drives them: saving
// (the name table, the page beside the template decoded by netpbm), preview, closing with changes,
// the layout options with a refused entry, the keys, the tag menu; the chooser's list and inputs;
// the preview's zoom steps; screenshots of the three windows.
#include "app_core/settings.h"
#include "app_core/shared_services.h"
#include "cover_pages/cover_editor.h"
#include "cover_pages/cover_files.h"
#include "cover_pages/cover_filling.h"
#include "cover_pages/pick_cover.h"
#include "fax_documents/apf_file.h"
#include "fax_documents/fax_unpacker.h"
#include "fax_printer/fax_printer.h"
#include "tests/cover_pages/template_bytes.h"
#include "tests/fax_documents/converter_test_util.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>
#include <deque>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>

namespace ov::test {
namespace {

namespace fs = std::filesystem;

// A template file holding text fields, made byte by byte.
std::string TemplateWith(const std::vector<std::string>& texts) {
    TemplateBytes t;
    t.Header().I32(std::int32_t(texts.size()));
    double top = 1;
    for (const std::string& text : texts)
        t.TextField(1, top++, 4, 0.3, text);
    return t.str();
}

void SaveScreenshot(QWidget& w, const char* name) {
    const QString folder = OV_SCREENSHOT_DIR;
    QDir().mkpath(folder);
    ASSERT_TRUE(w.grab().toImage().save(folder + "/" + name, "PNG"));
}

// Program folder, prompts and dialogs of the cover page windows, recorded and answered by script.
class CoverWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        app::Globals() = app::Settings{};
        app::DerivePaths(app::Globals(), dir_.path().string());
        app::Globals().DefaultSizeIndex = 13;
        fs::copy_file(fs::path(OV_RESOURCE_DIR) / "papers.ini", dir_ / "papers.ini");
    }
    void TearDown() override { app::Globals() = app::Settings{}; }

    cover::CoverPrompts Recording() {
        cover::CoverPrompts p;
        p.AskYesNo = [this](const QString& q) {
            asked.push_back(q);
            return answer_yes;
        };
        p.Warn = [this](const QString& t) { warned.push_back(t); };
        p.Error = [this](const QString& t) { errors.push_back(t); };
        p.Sound = [this](const std::string& s) { sounds.push_back(s); };
        return p;
    }
    fs::path Covers() { return cover::EnsureCoverPagesFolder(); }

    TempDir dir_;
    std::vector<QString> asked, warned, errors;
    std::vector<std::string> sounds;
    bool answer_yes = false;
};

class CoverEditorTest : public CoverWindowsTest {
protected:
    void SetUp() override {
        CoverWindowsTest::SetUp();
        editor_ = std::make_unique<cover::TFmCover>();
        editor_->Prompts = Recording();
        editor_->SaveDialog = [this](const QString& folder) {
            save_folders.push_back(folder);
            if (save_names.empty()) return QString();
            QString name = save_names.front();
            save_names.pop_front();
            return name;
        };
        editor_->OpenDialog = [this](const QString&) { return open_name; };
        editor_->ExecuteDialog = [this](QDialog& d) {
            shown.push_back(d.windowTitle());
            return run_dialog ? run_dialog(d) : int(QDialog::Rejected);
        };
    }
    void TearDown() override {
        editor_.reset();
        CoverWindowsTest::TearDown();
    }
    void Show() {
        editor_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor_.get()));
    }
    cover::FaxPanelModel& Page() { return editor_->Designer->Model().Panel; }
    QString Name(const fs::path& p) { return QString::fromStdString(p.string()); }

    std::unique_ptr<cover::TFmCover> editor_;
    std::deque<QString> save_names;
    std::vector<QString> save_folders;
    QString open_name;
    std::vector<QString> shown;
    std::function<int(QDialog&)> run_dialog;
};

TEST(CoverFilesTest, SaveNamesAndRenderedPagesAreFoundWhateverTheirCase) {
    struct Case {
        const char* typed;
        const char* saved;
    };
    for (const Case& c :
         {Case{"letter", "letter.fcp"}, Case{"letter.txt", "letter.fcp"}, Case{"LETTER.FCP", "LETTER.FCP"},
          Case{"/x/v1.2/memo.Fcp", "/x/v1.2/memo.Fcp"}, Case{"/x/v1.2/memo", "/x/v1.2/memo.fcp"}})
        EXPECT_EQ(cover::TemplateSaveName(c.typed), c.saved) << c.typed;

    TempDir dir;
    EXPECT_EQ(cover::RenderedPageFile(dir / "a.fcp"), dir / "a.APF"); // none yet: the name written
    EXPECT_FALSE(cover::HasRenderedPage(dir / "a.fcp"));
    WriteFile(dir / "a.apf", "x");
    WriteFile(dir / "B.Apf", "x");
    EXPECT_EQ(cover::RenderedPageFile(dir / "a.fcp"), dir / "a.apf");
    EXPECT_EQ(cover::RenderedPageFile(dir / "b.FCP"), dir / "B.Apf");
    EXPECT_TRUE(cover::HasRenderedPage(dir / "A.fcp"));
    fs::create_directory(dir / "c.APF"); // a folder is no page
    EXPECT_FALSE(cover::HasRenderedPage(dir / "c.fcp"));
}

TEST(CoverFilesTest, ChooserListsTemplatesWithTheirPage) {
    TempDir dir;
    EXPECT_TRUE(cover::ListedTemplates(dir / "missing").empty());
    for (const char* f : {"A.fcp", "A.APF", "B.fcp", "ov2k2temp.fcp", "ov2k2temp.APF", "c.FCP", "c.apf",
                          "notes.txt", "d.APF"})
        WriteFile(dir / f, "x");
    fs::create_directory(dir / "E.fcp");
    WriteFile(dir / "E.APF", "x");
    EXPECT_EQ(cover::ListedTemplates(dir.path()), (std::vector<std::string>{"A.fcp", "c.FCP"}));
}

TEST(CoverFilesTest, TagsFoundInTextFieldsInEitherCase) {
    TempDir dir;
    struct Case {
        std::vector<std::string> texts;
        cover::TemplateTags tags;
    };
    const Case cases[] = {
        {{"Title: $S", "$M"}, {true, true, false}},        {{"title: $s"}, {true, false, false}},
        {{"$a[_]Urgent", "To: $R"}, {false, false, true}}, {{"$M and $S and $A"}, {true, true, true}},
        {{"S M A", "$$", ""}, {false, false, false}},
    };
    for (const Case& c : cases) {
        WriteFile(dir / "t.fcp", TemplateWith(c.texts));
        EXPECT_EQ(cover::ScanTemplateTags(dir / "t.fcp"), c.tags) << c.texts.front();
    }
    WriteFile(dir / "t.fcp", TemplateWith({"$S"}).substr(0, 1100));
    EXPECT_THROW(cover::ScanTemplateTags(dir / "t.fcp"), cover::TemplateError);
}

TEST_F(CoverEditorTest, SavingWritesTheTemplateAndItsFaxPageBesideIt) {
    Show();
    editor_->NewTemplate1Click();
    editor_->AddTextObjectClick();
    Page().SetText(0, "FAX");
    QFont big("DejaVu Sans");
    big.setPointSize(40);
    big.setBold(true);
    Page().ApplyFont(0, big);
    editor_->InsertTag(4); // "To: $R"
    ASSERT_EQ(Page().FieldCount(), 2);
    EXPECT_EQ(Page().Fields()[1].Text, "To: $R");

    // The name table: each typed name, and what is written.
    struct Case {
        const char* typed;
        const char* fcp;
        const char* apf;
    };
    for (const Case& c :
         {Case{"letter", "letter.fcp", "letter.APF"}, Case{"memo.txt", "memo.fcp", "memo.APF"},
          Case{"LOUD.FCP", "LOUD.FCP", "LOUD.APF"}}) {
        save_names = {Name(Covers() / c.typed)};
        ASSERT_TRUE(editor_->SaveTemplate1Click()) << c.typed;
        EXPECT_TRUE(fs::is_regular_file(Covers() / c.fcp)) << c.typed;
        EXPECT_TRUE(fs::is_regular_file(Covers() / c.apf)) << c.typed;
        EXPECT_EQ(editor_->FileName, (Covers() / c.fcp).string());
        EXPECT_EQ(editor_->FileNameText->text(), c.fcp);
    }
    EXPECT_EQ(save_folders.back(), Name(Covers()));
    EXPECT_FALSE(Page().Modified());
    EXPECT_TRUE(editor_->btnPreview->isEnabled());
    EXPECT_TRUE(errors.empty());

    // Read back with the version check: the fields as drawn.
    const cover::CoverTemplate read = cover::ReadCoverTemplateFile(Covers() / "letter.fcp", true);
    ASSERT_EQ(read.Fields.size(), 2u);
    EXPECT_EQ(read.Fields[0].Text, "FAX");
    EXPECT_EQ(read.Fields[1].Text, "To: $R");

    // The page: one fine page of 1728 pixels per line, as netpbm decodes it, holding the page as
    // the editor draws it at the left of the line (black ink black, white paper white).
    const std::vector<ApfPage> pages = ReadApfPages(Covers() / "letter.APF");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_TRUE(pages[0].flags & docs::PageFlagHighRes) << "fine resolution";
    const Raster fax = DecodeWithNetpbm(pages[0], dir_);
    ASSERT_EQ(fax.width, 1728u);
    ASSERT_EQ(fax.height, 1105u);
    QImage drawn(854, 1105, QImage::Format_RGB32);
    drawn.fill(Qt::white);
    {
        QPainter painter(&drawn);
        Page().DrawFields(painter, false);
    }
    int black = 0, black_kept = 0;
    for (std::uint32_t y = 0; y < fax.height; ++y)
        for (std::uint32_t x = 0; x < fax.width; ++x) {
            const QRgb c = x < 854 ? drawn.pixel(int(x), int(y)) : qRgb(255, 255, 255);
            if (c == qRgb(255, 255, 255))
                ASSERT_FALSE(fax.black(x, y)) << x << "," << y;
            else if (c == qRgb(0, 0, 0)) {
                ++black;
                black_kept += fax.black(x, y);
            }
        }
    EXPECT_GT(black, 1000); // the big "FAX"
    EXPECT_GT(black_kept, black * 99 / 100);
    // Small letters reach the fax too: "To:" in the default font of 8 points.
    const QRect to = Page().Fields()[1].Bounds;
    const double s = 854.0 / 600;
    int to_ink = 0;
    for (int y = int(to.top() * s); y < int(to.bottom() * s); ++y)
        for (int x = int(to.left() * s); x < int(to.right() * s); ++x)
            to_ink += fax.black(std::uint32_t(x), std::uint32_t(y));
    EXPECT_GT(to_ink, 40);

    // Saved again where a page written on another system is "letter.apf": that one is rewritten.
    fs::rename(Covers() / "letter.APF", Covers() / "letter.apf");
    WriteFile(Covers() / "letter.apf", "old");
    save_names = {Name(Covers() / "letter")};
    ASSERT_TRUE(editor_->SaveTemplate1Click());
    EXPECT_FALSE(fs::exists(Covers() / "letter.APF"));
    EXPECT_EQ(ReadApfPages(Covers() / "letter.apf").size(), 1u);
}

TEST_F(CoverEditorTest, PreviewSavesWhenItMustAndNeverOpensANamelessPage) {
    Show();
    editor_->AddTextObjectClick();
    Page().SetText(0, "Hello");
    // Never saved, the save dialog cancelled: nothing is written and no preview opens.
    editor_->PreviewClick();
    EXPECT_EQ(save_folders.size(), 1u);
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(errors.empty());
    EXPECT_FALSE(fs::exists(Covers() / ".apf"));
    EXPECT_FALSE(fs::exists(Covers() / ".APF"));

    // Given a name, it saves and shows the page at 100 %.
    save_names = {Name(Covers() / "hello")};
    QString shown_file;
    run_dialog = [&](QDialog& d) {
        auto& preview = dynamic_cast<cover::TFmPreview&>(d);
        shown_file = preview.FaxViewer1->FileName();
        EXPECT_EQ(preview.FaxViewer1->Viewer()->GetPageCount(), 1);
        return int(QDialog::Accepted);
    };
    editor_->PreviewClick();
    EXPECT_EQ(shown, std::vector<QString>{"Preview"});
    EXPECT_EQ(shown_file, Name(Covers() / "hello.APF"));

    // Opened unchanged with its page beside it: shown as it is, nothing written.
    const auto written = fs::last_write_time(Covers() / "hello.fcp");
    const auto page_written = fs::last_write_time(Covers() / "hello.APF");
    editor_->NewTemplate1Click();
    open_name = Name(Covers() / "hello.fcp");
    editor_->OpenTemplate1Click();
    editor_->PreviewClick();
    EXPECT_EQ(shown.size(), 2u);
    EXPECT_EQ(fs::last_write_time(Covers() / "hello.fcp"), written);
    EXPECT_EQ(fs::last_write_time(Covers() / "hello.APF"), page_written);

    // Changed, or its page gone: saved under its name first, without the dialog.
    fs::remove(Covers() / "hello.APF");
    editor_->PreviewClick();
    EXPECT_TRUE(fs::exists(Covers() / "hello.APF"));
    Page().SetText(0, "Changed");
    editor_->PreviewClick();
    EXPECT_EQ(cover::ReadCoverTemplateFile(Covers() / "hello.fcp", true).Fields[0].Text, "Changed");
    EXPECT_EQ(save_folders.size(), 2u);
    EXPECT_EQ(shown.size(), 4u);
}

TEST_F(CoverEditorTest, ClosingWithChangesAsksOnceAndStartsEmptyNextTime) {
    Show();
    editor_->AddTextObjectClick();
    editor_->close();
    EXPECT_EQ(asked, std::vector<QString>{"Do you want to save this cover page template ?"});
    EXPECT_EQ(sounds, std::vector<std::string>{"alert.wav"});
    EXPECT_TRUE(save_folders.empty()); // No: nothing saved
    EXPECT_FALSE(editor_->isVisible());
    EXPECT_EQ(Page().FieldCount(), 0);
    EXPECT_FALSE(editor_->btnSave->isEnabled());
    EXPECT_TRUE(editor_->FileName.empty());

    // Yes saves with the dialog; a closed window with nothing changed asks nothing.
    Show();
    editor_->AddTextObjectClick();
    answer_yes = true;
    save_names = {Name(Covers() / "kept")};
    QTest::keyClick(editor_.get(), Qt::Key_Escape);
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_TRUE(fs::exists(Covers() / "kept.fcp"));
    EXPECT_FALSE(editor_->isVisible());
    Show();
    editor_->close();
    EXPECT_EQ(asked.size(), 2u);
}

TEST_F(CoverEditorTest, LayoutOptionsStopAtTheFirstEntryThatIsNoNumberAndSayWhich) {
    struct Case {
        const char *gx, *gy, *width, *height;
        const char* refused; // entry named in the warning, "" when all apply
        int grid_x, grid_y;  // afterwards
        double page_w, page_h;
    };
    const Case cases[] = {
        {" 10 ", "15", "8.27", "11.69", "", 10, 15, 8.27, 11.69},
        {"abc", "15", "8.27", "11.69", "Horizontal:", 20, 20, 8.5, 11},
        {"10", "", "8.27", "11.69", "Vertical:", 10, 20, 8.5, 11},
        {"10", "15", "8,27", "x", "Page height in inches:", 10, 15, 8.27, 11},
        {"10", "15", "0", "11.69", "Page width in inches:", 10, 15, 8.5, 11},
    };
    for (const Case& c : cases) {
        editor_->NewTemplate1Click();
        warned.clear();
        run_dialog = [&](QDialog& d) {
            auto& layout = dynamic_cast<cover::TFmLayout&>(d);
            EXPECT_EQ(layout.edGridX->text(), "20");
            layout.cbShowGrid->setChecked(true);
            layout.cbSnapToGrid->setChecked(true);
            layout.edGridX->setText(c.gx);
            layout.edGridY->setText(c.gy);
            layout.edWidth->setText(c.width);
            layout.edHeight->setText(c.height);
            return int(QDialog::Accepted);
        };
        editor_->LayoutOptions1Click();
        // Grid and snapping come first: they are applied in every case.
        EXPECT_TRUE(Page().ShowGrid()) << c.gx;
        EXPECT_TRUE(Page().SnapToGrid()) << c.gx;
        EXPECT_EQ(Page().GridX(), c.grid_x) << c.gx;
        EXPECT_EQ(Page().GridY(), c.grid_y) << c.gx;
        EXPECT_DOUBLE_EQ(editor_->Geometry().PageWidth, c.page_w) << c.gx;
        EXPECT_DOUBLE_EQ(editor_->Geometry().PageHeight, c.page_h) << c.gx;
        if (*c.refused) {
            ASSERT_EQ(warned.size(), 1u) << c.refused;
            EXPECT_TRUE(warned[0].contains(QString("\"") + c.refused + "\"")) << warned[0].toStdString();
        } else {
            EXPECT_TRUE(warned.empty()) << warned.front().toStdString();
        }
    }
    // The page's panel follows an A4 page: same width, taller.
    EXPECT_EQ(editor_->Geometry().PanelWidth, 600);

    // Cancel applies nothing.
    editor_->NewTemplate1Click();
    run_dialog = [](QDialog& d) {
        dynamic_cast<cover::TFmLayout&>(d).cbShowGrid->setChecked(true);
        return int(QDialog::Rejected);
    };
    editor_->LayoutOptions1Click();
    EXPECT_FALSE(Page().ShowGrid());
}

TEST_F(CoverEditorTest, LayoutDialogShowsTheDefaultPaperWhateverThePage) {
    app::Globals().DefaultSizeIndex = 1; // A4
    WriteFile(Covers() / "wide.fcp", TemplateBytes().Header(600, 388, 17, 11).I32(0).str());
    open_name = Name(Covers() / "wide.fcp");
    editor_->OpenTemplate1Click();
    EXPECT_DOUBLE_EQ(editor_->Geometry().PageWidth, 17);
    cover::TFmLayout layout;
    layout.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&layout));
    SaveScreenshot(layout, "cover_layout.png");
    EXPECT_EQ(layout.cbPageSize->currentIndex(), 1);
    EXPECT_EQ(layout.cbPageSize->count(), 16);
    EXPECT_EQ(layout.edWidth->text(), "8.27");
    EXPECT_EQ(layout.edHeight->text(), "11.69");
    // Another paper shows its own size.
    layout.cbPageSize->setCurrentIndex(13);
    layout.PaperChanged(13);
    EXPECT_EQ(layout.edWidth->text(), "8.50");
    EXPECT_EQ(layout.edHeight->text(), "11.00");
}

TEST_F(CoverEditorTest, KeysSwitchModesAndDeleteWhileTypingEditsTheText) {
    Show();
    editor_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(editor_.get()));
    editor_->AddTextObjectClick();
    auto* field = dynamic_cast<cover::TTextField*>(editor_->Designer->Panel->FieldWidget(0));
    ASSERT_TRUE(field);
    EXPECT_TRUE(field->TextBox->isReadOnly());
    EXPECT_EQ(editor_->ModeText->text(), "Design Mode");

    // F2 (seen when released, wherever the focus is): the selected text takes typing at once.
    QTest::keyClick(editor_->Designer->Panel, Qt::Key_F2);
    EXPECT_EQ(editor_->ModeText->text(), "Edit Mode");
    EXPECT_TRUE(editor_->btnEditMode->isChecked());
    EXPECT_FALSE(field->TextBox->isReadOnly());
    QTest::keyClicks(field->TextBox, "Dear");
    EXPECT_EQ(Page().Fields()[0].Text, "Dear");
    // Delete while typing takes a letter out; the field stays.
    field->TextBox->moveCursor(QTextCursor::Start);
    QTest::keyClick(field->TextBox, Qt::Key_Delete);
    ASSERT_EQ(Page().FieldCount(), 1);
    EXPECT_EQ(Page().Fields()[0].Text, "ear");

    // F3: inert again; now Delete deletes the selected field.
    QTest::keyClick(field->TextBox, Qt::Key_F3);
    EXPECT_EQ(editor_->ModeText->text(), "Design Mode");
    EXPECT_FALSE(editor_->btnEditMode->isChecked());
    EXPECT_TRUE(field->TextBox->isReadOnly());
    QTest::keyClick(editor_->Designer->Panel, Qt::Key_Delete);
    EXPECT_EQ(Page().FieldCount(), 0);
    EXPECT_FALSE(editor_->btnDelete->isEnabled());

    // F2 that went down in a dialog above the window and comes up here switches nothing.
    QDialog above(editor_.get());
    above.show();
    QTest::keyPress(&above, Qt::Key_F2);
    above.hide();
    QTest::keyRelease(editor_->Designer->Panel, Qt::Key_F2);
    EXPECT_EQ(editor_->ModeText->text(), "Design Mode");
}

TEST_F(CoverEditorTest, TagMenuAndToolsFollowTheSelection) {
    Show();
    ASSERT_EQ(editor_->TagMenu->actions().size(), 9);
    ASSERT_EQ(editor_->InsertTagObject1->actions().size(), 8);
    for (int i = 0; i < 9; ++i) {
        QAction* entry = editor_->TagMenu->actions()[i];
        EXPECT_EQ(entry->text(), cover::kTagEntries[std::size_t(i)].Caption);
        entry->trigger();
        ASSERT_EQ(Page().FieldCount(), i + 1);
        EXPECT_EQ(Page().Fields().back().Text, cover::kTagEntries[std::size_t(i)].Text);
        EXPECT_TRUE(Page().Fields().back().Selected);
    }
    // "Requested Action" is as wide as 62 letters X.
    const cover::DesignerField& action = Page().Fields().back();
    EXPECT_EQ(action.Bounds.width(), QFontMetrics(action.ShownFont()).horizontalAdvance(QString(62, 'X')));
    // A tag inserted in edit mode can be typed into at once.
    editor_->ButtonTimerTimer();
    editor_->btnEditMode->trigger();
    editor_->InsertTag(0);
    EXPECT_FALSE(
        dynamic_cast<cover::TTextField*>(editor_->Designer->Panel->SelectedField())->TextBox->isReadOnly());

    // The tools follow the selection and the kind of field.
    editor_->AddImageObjectClick();
    editor_->ButtonTimerTimer();
    EXPECT_TRUE(editor_->btnSave->isEnabled());
    EXPECT_TRUE(editor_->btnPreview->isEnabled());
    EXPECT_TRUE(editor_->btnLoadImage->isEnabled());
    EXPECT_FALSE(editor_->btnFont->isEnabled());
    EXPECT_TRUE(editor_->btnDelete->isEnabled());
    editor_->Designer->Panel->ClearSelection();
    editor_->ButtonTimerTimer();
    for (QAction* a : {editor_->btnDelete, editor_->btnCenterH, editor_->btnCenterV, editor_->btnFont,
                       editor_->btnLoadImage, editor_->btnEditMode})
        EXPECT_FALSE(a->isEnabled()) << a->toolTip().toStdString();
    editor_->NewTemplate1Click(); // asks: No
    editor_->ButtonTimerTimer();
    EXPECT_FALSE(editor_->btnSave->isEnabled());
    EXPECT_FALSE(editor_->btnPreview->isEnabled());
}

TEST_F(CoverEditorTest, TemplatesThatCannotBeReadLeaveTheEditorAsItWas) {
    Show();
    editor_->AddTextObjectClick();
    save_names = {Name(Covers() / "mine")};
    ASSERT_TRUE(editor_->SaveTemplate1Click());
    std::string newer = TemplateWith({"$R"});
    newer.replace(1, 4, "2.00");
    WriteFile(Covers() / "newer.fcp", newer);
    WriteFile(Covers() / "cut.fcp", TemplateWith({"$R"}).substr(0, 1070));
    for (const char* name : {"newer.fcp", "cut.fcp", "missing.fcp"}) {
        errors.clear();
        open_name = Name(Covers() / name);
        editor_->OpenTemplate1Click();
        ASSERT_EQ(errors.size(), 1u) << name;
        EXPECT_EQ(editor_->FileName, (Covers() / "mine.fcp").string()) << name;
        EXPECT_EQ(Page().FieldCount(), 1) << name;
    }
    open_name = Name(Covers() / "newer.fcp");
    errors.clear();
    editor_->OpenTemplate1Click();
    EXPECT_EQ(errors, std::vector<QString>{"Version mismatch! Unable to read Fax Cover Page!"});
    // Its preview still shows this template's page, and the refused file is untouched.
    editor_->PreviewClick();
    EXPECT_EQ(ReadFile(Covers() / "newer.fcp"), newer);
}

// A text field is bounded: a longer one makes the template damaged, refused at once; one at the
// bound opens and shows at once, also as one unbroken line.
TEST_F(CoverEditorTest, ALongTextFieldOpensOrIsRefusedWithinASecond) {
    Show();
    editor_->AddTextObjectClick();
    save_names = {Name(Covers() / "mine")};
    ASSERT_TRUE(editor_->SaveTemplate1Click());
    std::string lines;
    while (lines.size() + 6 <= cover::kMaxFieldText)
        lines += "line\r\n";
    struct Case {
        const char* what;
        std::string text;
        bool opens;
    };
    const std::vector<Case> cases = {
        {"1 MB on one line", std::string(1 << 20, 'x'), false},
        {"one past the bound", std::string(cover::kMaxFieldText + 1, 'x'), false},
        {"the bound on one line", std::string(cover::kMaxFieldText, 'x'), true},
        {"the bound in short lines", lines, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(Covers() / "long.fcp", TemplateWith({c.text}));
        open_name = Name(Covers() / "long.fcp");
        errors.clear();
        const ThreadCpuTimer took;
        editor_->OpenTemplate1Click();
        editor_->grab(); // laid out and painted
        // A second is what a user waits; the bound leaves room for a slower processor.
        EXPECT_LT(took.ElapsedMs(), 2000);
        if (c.opens) {
            EXPECT_TRUE(errors.empty());
            EXPECT_EQ(editor_->FileName, (Covers() / "long.fcp").string());
            ASSERT_EQ(Page().FieldCount(), 1);
            EXPECT_EQ(Page().Fields()[0].Text.size(), c.text.size());
        } else {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_TRUE(errors[0].startsWith("Damaged cover page template")) << errors[0].toStdString();
            EXPECT_EQ(editor_->FileName, (Covers() / "mine.fcp").string());
        }
        // Back to a template of one short field before the next case.
        open_name = Name(Covers() / "mine.fcp");
        editor_->OpenTemplate1Click();
    }
    // What is typed or pasted past the bound is not kept, so that every saved template reads back.
    Page().SetText(0, std::string(cover::kMaxFieldText + 100, 'y'));
    EXPECT_EQ(Page().Fields()[0].Text.size(), cover::kMaxFieldText);
    save_names = {Name(Covers() / "typed")};
    ASSERT_TRUE(editor_->SaveTemplate1Click());
    EXPECT_EQ(cover::ReadCoverTemplateFile(Covers() / "typed.fcp", true).Fields[0].Text.size(),
              cover::kMaxFieldText);
}

// The test's highest resident memory since the last ResetPeakMemory, in MB (the kernel's
// high-water mark).
long PeakMegabytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) / 1024;
    return 0;
}
void ResetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// A template is bounded as a whole by what one page shows. Whatever a file claims, every path that
// opens one (the editor, the chooser, the filling and drawing at send time) opens it or refuses it
// as damaged within a second and without a rise of its memory; the largest template the bounds
// allow opens whole.
TEST_F(CoverEditorTest, ATemplateOfManyLongFieldsOpensOrIsRefusedAtOnceInLittleMemory) {
    const fs::path apf = fs::path(OV_RESOURCE_DIR) / "CoverPages" / "Standard.APF";
    // Many fields of the longest text a field holds: 4000 of them make 132 MB.
    auto long_fields = [](int n, std::size_t chars) {
        TemplateBytes t;
        t.Header().I32(n);
        for (int i = 0; i < n; ++i)
            t.TextField(0.1 * (i % 60), 0.1 * (i % 90), 2, 0.3, std::string(chars, char('a' + i % 26)));
        return t.str();
    };
    // The largest: as many fields as a template holds, as many characters (one field of them on
    // one unbroken line), and as many picture pixels, in two 24-bit pictures made by netpbm.
    std::string largest;
    {
        const fs::path bmp = dir_ / "half.bmp";
        ASSERT_EQ(
            ov::test::Run(
                {"sh", "-c", "ppmmake rgb:20/40/80 2048 1024 | ppmtobmp -bpp=24 > '" + bmp.string() + "'"})
                .exit_code,
            0);
        const std::string picture = ReadFile(bmp);
        const int small_fields = int(cover::kMaxTemplateFields) - 4;
        std::string words = "Title: $S\r\n$M\r\n$A";
        const std::size_t rest =
            cover::kMaxTemplateText - cover::kMaxFieldText - 2 * std::size_t(small_fields);
        while (words.size() < rest)
            words += words.size() % 64 < 58 ? " word" : "\r\n";
        words.resize(rest);
        TemplateBytes t;
        t.Header().I32(int(cover::kMaxTemplateFields));
        t.TextField(0.5, 0.5, 3, 2, std::string(cover::kMaxFieldText, 'x'));
        t.TextField(0.5, 3, 7, 5, words);
        for (int i = 0; i < small_fields; ++i)
            t.TextField(0.1 * (i % 60), 0.05 * (i % 200), 1, 0.2, "$R");
        t.ImageField(4, 0.5, 4, 2, picture).ImageField(4, 8, 4, 2, picture);
        largest = t.str();
    }
    struct Case {
        const char* what;
        std::string bytes;
        bool opens;
    };
    std::vector<Case> cases;
    cases.push_back({"4000 fields of 32767 characters", long_fields(4000, cover::kMaxFieldText), false});
    cases.push_back({"1000 fields of 1000 characters", long_fields(1000, 1000), false});
    cases.push_back({"the largest template the bounds allow", std::move(largest), true});

    Show();
    faxprinter::TFaxPrinter printer;
    std::vector<std::string> printed;
    printer.OnDocStart = [&](faxprinter::TFaxPrinter* p) { p->FileName = (dir_ / "SendCover.apf").string(); };
    printer.OnDocEnd = [&](faxprinter::TFaxPrinter* p) { printed.push_back(p->FileName); };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = Covers() / "big.fcp";
        WriteFile(file, c.bytes);
        fs::copy_file(apf, Covers() / "big.APF", fs::copy_options::overwrite_existing);
        c.bytes = std::string(); // what the test holds is not what the program takes
        // Each path, timed and its peak memory compared with the test's before it.
        auto measured = [&](const char* path, const std::function<void()>& run) {
            errors.clear();
            warned.clear();
            ResetPeakMemory();
            const long peak = PeakMegabytes();
            // The work's own processor time, which a busy machine does not stretch.
            const ThreadCpuTimer took;
            run();
            const long long ms = took.ElapsedMs();
            std::cout << c.what << ", " << path << ": " << ms << " ms of processor time, peak memory +"
                      << PeakMegabytes() - peak << " MB" << std::endl;
            // A second is what a user waits; the bound leaves room for a slow machine.
            EXPECT_LT(ms, 5000) << path;
            EXPECT_LT(PeakMegabytes() - peak, 300) << path;
        };
        auto refused = [&](const std::vector<QString>& said) {
            ASSERT_EQ(said.size(), 1u);
            EXPECT_TRUE(said[0].startsWith("Damaged cover page template")) << said[0].toStdString();
        };

        measured("editor", [&] {
            open_name = Name(file);
            editor_->OpenTemplate1Click();
            editor_->grab(); // laid out and painted
        });
        if (c.opens) {
            EXPECT_TRUE(errors.empty());
            EXPECT_EQ(editor_->FileName, file.string());
            ASSERT_EQ(Page().FieldCount(), int(cover::kMaxTemplateFields));
            EXPECT_EQ(Page().Fields()[0].Text.size(), cover::kMaxFieldText);
            EXPECT_EQ(Page().Fields().back().Picture.size(), QSize(2048, 1024));
            // A box that takes no typing holds only the lines it shows; made live, it holds the
            // whole text to be typed into.
            auto* box = dynamic_cast<cover::TTextField*>(editor_->Designer->Panel->FieldWidget(1));
            ASSERT_TRUE(box);
            const QString whole = QString::fromStdString(Page().Fields()[1].Text).replace("\r\n", "\n");
            EXPECT_TRUE(whole.startsWith(box->TextBox->toPlainText().section('\n', 0, 0)));
            EXPECT_LT(box->TextBox->toPlainText().size(), whole.size() / 4);
            Page().ClearSelection();
            Page().SetSelected(1, true);
            editor_->SwitchEditMode(true);
            EXPECT_EQ(box->TextBox->toPlainText(), whole);
            editor_->SwitchEditMode(false);
        } else {
            refused(errors);
            EXPECT_NE(editor_->FileName, file.string());
        }

        cover::TFmPickCover chooser(editor_.get());
        chooser.Prompts = Recording();
        measured("chooser", [&] { chooser.LoadTemplateInfo(file.string()); });
        if (c.opens) {
            EXPECT_TRUE(errors.empty());
            EXPECT_TRUE(chooser.edTitle->isEnabled());
            EXPECT_TRUE(chooser.memoMessage->isEnabled());
            EXPECT_TRUE(chooser.gbAction->isEnabled());
        } else {
            refused(errors);
        }

        printed.clear();
        measured("filling and drawing at send time", [&] {
            cover::CoverValues values;
            values.Message = "Please call.";
            values.RecipientName = "Smith";
            cover::CoverPageHooks hooks;
            hooks.Warning = [&](const std::string& text) { warned.push_back(QString::fromStdString(text)); };
            hooks.Sound = [](const std::string&) {};
            const cover::BuiltCoverPage built = cover::BuildCoverPage(file.string(), values, hooks);
            if (built.Built)
                cover::RenderCoverPage(built.TempCoverTemplate, editor_->Geometry(), printer, hooks);
        });
        if (c.opens) {
            EXPECT_TRUE(warned.empty());
            EXPECT_EQ(printed.size(), 1u);
        } else {
            EXPECT_EQ(warned, std::vector<QString>{"Temporary cover page could not be created"});
            EXPECT_TRUE(printed.empty());
        }
    }
}

TEST_F(CoverEditorTest, TheChoosersTemplateOpensOnceWhenTheWindowComesUp) {
    WriteFile(Covers() / "a.fcp", TemplateWith({"To: $R", "$M"}));
    WriteFile(Covers() / "b.fcp", TemplateWith({"B"}));
    editor_->FileToOpen = (Covers() / "a.fcp").string();
    Show();
    EXPECT_EQ(editor_->FileName, (Covers() / "a.fcp").string());
    EXPECT_EQ(editor_->FileNameText->text(), "a.fcp");
    EXPECT_EQ(Page().FieldCount(), 2);
    EXPECT_TRUE(editor_->btnPreview->isEnabled());
    // What the user does next stays: another template opened, the layout dialog run.
    open_name = Name(Covers() / "b.fcp");
    editor_->OpenTemplate1Click();
    run_dialog = [](QDialog& d) {
        d.show();
        d.hide();
        return int(QDialog::Rejected);
    };
    editor_->LayoutOptions1Click();
    editor_->activateWindow();
    QApplication::processEvents();
    EXPECT_EQ(editor_->FileName, (Covers() / "b.fcp").string());
    EXPECT_EQ(Page().Fields()[0].Text, "B");
}

TEST_F(CoverEditorTest, Screenshot) {
    // A sample shipped with the program, opened as the chooser hands it over.
    app::InstallSampleCoverPages(fs::path(OV_RESOURCE_DIR) / "CoverPages", cover::CoverPagesFolder());
    editor_->FileToOpen = (Covers() / "Standard.fcp").string();
    editor_->resize(820, 720);
    Show();
    EXPECT_GT(Page().FieldCount(), 10);
    // The message area selected, with its handles.
    editor_->Designer->Panel->ClearSelection();
    for (int i = 0; i < Page().FieldCount(); ++i)
        if (Page().Fields()[std::size_t(i)].Text == "$M") Page().SetSelected(i, true);
    editor_->Designer->Panel->Sync();
    editor_->ButtonTimerTimer();
    QApplication::processEvents();
    SaveScreenshot(*editor_, "cover_editor.png");
    EXPECT_TRUE(errors.empty());
}

TEST_F(CoverWindowsTest, SampleCoverPagesComeToANewUserOnce) {
    const fs::path samples = fs::path(OV_RESOURCE_DIR) / "CoverPages";
    const fs::path folder = cover::CoverPagesFolder();
    app::InstallSampleCoverPages(samples, folder);
    EXPECT_EQ((fs::status(folder).permissions() & fs::perms::all), fs::perms::owner_all);
    const std::vector<std::string> listed = cover::ListedTemplates(folder);
    EXPECT_EQ(listed, (std::vector<std::string>{"Classic.fcp", "Standard.fcp", "Urgent.fcp"}));
    for (const std::string& name : listed) {
        EXPECT_EQ((fs::status(folder / name).permissions() & fs::perms::all),
                  fs::perms::owner_read | fs::perms::owner_write);
        const cover::CoverTemplate t = cover::ReadCoverTemplateFile(folder / name, true);
        const cover::TemplateTags tags = cover::ScanTemplateTags(folder / name);
        EXPECT_EQ(tags, (cover::TemplateTags{true, true, true})) << name;
        EXPECT_GT(t.Fields.size(), 10u) << name;
        const std::vector<ApfPage> pages = ReadApfPages(cover::RenderedPageFile(folder / name));
        ASSERT_EQ(pages.size(), 1u) << name;
        const Raster fax = DecodeWithNetpbm(pages[0], dir_);
        EXPECT_EQ(fax.width, 1728u) << name;
        EXPECT_EQ(fax.height, 1105u) << name;
    }
    // A sample the user deleted stays deleted.
    fs::remove(folder / "Urgent.fcp");
    app::InstallSampleCoverPages(samples, folder);
    EXPECT_FALSE(fs::exists(folder / "Urgent.fcp"));
}

// "$N" is the number of pages of the fax document, which the cover page is not one of: the
// samples' label for it says so, or names no count it could contradict.
TEST_F(CoverWindowsTest, SamplePageCountsAreLabelledAsTheDocumentsPages) {
    const fs::path samples = fs::path(OV_RESOURCE_DIR) / "CoverPages";
    struct Row {
        const char* sample;
        const char* label;
    } rows[] = {
        {"Standard.fcp", "Pages (not counting this one):"},
        {"Classic.fcp", "Pages:"},
        {"Urgent.fcp", "Pages:"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.sample);
        const cover::CoverTemplate t = cover::ReadCoverTemplateFile(samples / r.sample, true);
        auto count = std::find_if(t.Fields.begin(), t.Fields.end(), [](const cover::CoverField& f) {
            return f.Kind == cover::FieldKind::Text && f.Text.find("$N") != std::string::npos;
        });
        ASSERT_NE(count, t.Fields.end());
        // The text before the tag, or else the text field just left of it on its line.
        std::string label = count->Text.substr(0, count->Text.find("$N"));
        if (label.empty()) {
            const cover::CoverField* left = nullptr;
            for (const cover::CoverField& f : t.Fields)
                if (f.Kind == cover::FieldKind::Text && f.Bounds.Top == count->Bounds.Top &&
                    f.Bounds.Left < count->Bounds.Left && (!left || f.Bounds.Left > left->Bounds.Left))
                    left = &f;
            ASSERT_TRUE(left);
            label = left->Text;
        }
        while (!label.empty() && label.back() == ' ')
            label.pop_back();
        EXPECT_EQ(label, r.label);
    }
    // A fax of a cover page and one page of its document.
    cover::CoverValues one_page;
    one_page.PageCount = 1;
    fs::copy_file(samples / "Standard.fcp", dir_ / "Standard.fcp");
    const cover::BuiltCoverPage built = cover::BuildCoverPage((dir_ / "Standard.fcp").string(), one_page);
    ASSERT_TRUE(built.Built);
    const cover::CoverTemplate filled = cover::ReadCoverTemplateFile(built.TempCoverTemplate, false);
    EXPECT_TRUE(std::any_of(filled.Fields.begin(), filled.Fields.end(), [](const cover::CoverField& f) {
        return f.Text == "Pages (not counting this one):  1";
    }));
}

// ---------------------------------------------------------------------------------------------
// Chooser

class PickCoverTest : public CoverWindowsTest {
protected:
    void SetUp() override {
        CoverWindowsTest::SetUp();
        editor_.Prompts = Recording();
        editor_.SaveDialog = [](const QString&) { return QString(); };
    }
    // A template saved by the editor, with its page.
    void Saved(const std::string& name, const std::vector<std::string>& texts) {
        WriteFile(Covers() / name, TemplateWith(texts));
        cover::TFmCover e;
        e.Designer->LoadFromFile(Covers() / name);
        ASSERT_TRUE(e.RenderTemplate((Covers() / name).string()));
    }
    std::unique_ptr<cover::TFmPickCover> Show() {
        auto p = std::make_unique<cover::TFmPickCover>(&editor_);
        p->Prompts = Recording();
        p->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(p.get()));
        return p;
    }
    QStringList Captions(const cover::TFmPickCover& p) {
        QStringList out;
        for (int i = 0; i < p.ListView1->count(); ++i)
            out << p.ListView1->item(i)->text();
        return out;
    }

    cover::TFmCover editor_;
};

TEST_F(PickCoverTest, ListsTemplatesWithTheirPageAndSelectsTheDefaultByName) {
    {
        auto p = Show(); // no folder yet
        EXPECT_EQ(p->ListView1->count(), 0);
        EXPECT_FALSE(p->btnOk->isEnabled());
        EXPECT_FALSE(p->btnEdit->isEnabled());
    }
    Saved("A.fcp", {"Title: $S", "$M"});
    WriteFile(Covers() / "B.fcp", TemplateWith({"To: $R"}));
    Saved("ov2k2temp.fcp", {"To: Ann"});
    Saved("Zed.fcp", {"$A"});
    app::Globals().DefaultCoverPage = "/somewhere/else/zed.FCP";
    auto p = Show();
    EXPECT_EQ(Captions(*p), (QStringList{"A.fcp", "Zed.fcp"}));
    EXPECT_EQ(p->SelectedCaption(), "Zed.fcp");
    EXPECT_EQ(p->ChosenTemplate, (Covers() / "Zed.fcp").string());
    EXPECT_TRUE(p->btnOk->isEnabled());
    EXPECT_TRUE(p->btnEdit->isEnabled());
    // The page shows at 20 %.
    EXPECT_EQ(p->FaxViewer1->FileName(), QString::fromStdString((Covers() / "Zed.APF").string()));
    EXPECT_TRUE(p->FaxViewer1->Scaling());
    EXPECT_EQ(p->FaxViewer1->HorizMult(), 20u);
    EXPECT_EQ(p->FaxViewer1->VertDiv(), 100u);
    EXPECT_TRUE(errors.empty());
}

TEST_F(PickCoverTest, InputsAreEnabledByTheTagsTheTemplateHolds) {
    Saved("Memo.fcp", {"Title: $s", "$M"});
    Saved("Action.fcp", {"$A[_]Urgent", "To: $R"});
    auto p = Show();
    ASSERT_EQ(Captions(*p), (QStringList{"Action.fcp", "Memo.fcp"}));
    EXPECT_FALSE(p->edTitle->isEnabled()); // nothing selected yet
    p->ListView1->item(1)->setSelected(true);
    EXPECT_TRUE(p->edTitle->isEnabled());
    EXPECT_EQ(p->lblTitle->text(), "&Fax Title");
    EXPECT_TRUE(p->memoMessage->isEnabled());
    EXPECT_EQ(p->lblMessage->text(), "&Message");
    EXPECT_FALSE(p->gbAction->isEnabled());
    EXPECT_EQ(p->gbAction->title(), "  File contains no Action tag");
    EXPECT_TRUE(p->edTitle->hasFocus());

    p->ListView1->item(0)->setSelected(true);
    EXPECT_FALSE(p->edTitle->isEnabled());
    EXPECT_EQ(p->lblTitle->text(), "(File does not contain a Title tag)");
    EXPECT_FALSE(p->memoMessage->isEnabled());
    EXPECT_EQ(p->lblMessage->text(), "(File does not contain a Message tag)");
    EXPECT_TRUE(p->gbAction->isEnabled());
    EXPECT_EQ(p->gbAction->title(), "  Action  ");
    for (QRadioButton* rb : p->rbActions)
        EXPECT_TRUE(rb->isEnabled());

    // What the recipient dialog reads back.
    EXPECT_EQ(p->Action(), 5);
    p->rbActions[4]->setChecked(true);
    EXPECT_EQ(p->Action(), 4);
    p->memoMessage->setPlainText(QString::fromUtf8("Two\nlines \u00e9"));
    EXPECT_EQ(p->Message(), "Two\r\nlines \xe9");

    // A template that cannot be read: its error, and the dialog stays.
    WriteFile(Covers() / "Action.fcp", "short");
    p->LoadTemplateInfo((Covers() / "Action.fcp").string());
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_TRUE(p->isVisible());
}

TEST_F(PickCoverTest, EditOpensTheTemplateInTheEditorAndShowsItAsSaved) {
    Saved("Memo.fcp", {"To: $R"});
    auto p = Show();
    p->ListView1->item(0)->setSelected(true);
    EXPECT_FALSE(p->edTitle->isEnabled());
    std::string opened;
    p->ExecuteEditor = [&](cover::TFmCover& e) {
        e.show();
        opened = e.FileName;
        // The user adds a title tag and saves under the same name.
        e.InsertTag(6);
        ASSERT_TRUE(e.SaveTemplateFile(e.FileName));
        ASSERT_TRUE(e.RenderTemplate(e.FileName));
        e.close();
    };
    p->btnEditClick();
    EXPECT_EQ(opened, (Covers() / "Memo.fcp").string());
    EXPECT_EQ(editor_.FileToOpen, opened);
    EXPECT_TRUE(p->edTitle->isEnabled());
    // The page shown is the one saved now: the new field is on it.
    docs::TViewer& viewer = *p->FaxViewer1->Viewer();
    EXPECT_EQ(viewer.GetPageCount(), 1);
    EXPECT_TRUE(errors.empty());
}

TEST_F(PickCoverTest, Screenshot) {
    app::InstallSampleCoverPages(fs::path(OV_RESOURCE_DIR) / "CoverPages", cover::CoverPagesFolder());
    app::Globals().DefaultCoverPage = "Standard.fcp";
    auto p = Show();
    ASSERT_EQ(p->SelectedCaption(), "Standard.fcp");
    p->edTitle->setText("Quarterly figures");
    p->memoMessage->setPlainText("Here are the figures we spoke about.");
    p->rbActions[1]->setChecked(true);
    QApplication::processEvents();
    SaveScreenshot(*p, "cover_chooser.png");
}

// Pixels of a viewer's window that differ from the unpacker's own bitmap of the file's first page
// at percent / 100, drawn at the window's top left with white around it.
std::size_t DiffersFromUnpacker(docs::TViewer& viewer, const std::string& file, std::uint32_t percent) {
    std::unique_ptr<docs::UnpackerData> u;
    EXPECT_EQ(docs::InitUnpacker(u, nullptr, nullptr), 0);
    if (!u) return std::size_t(-1);
    docs::ClearUnpackerFlags(*u, docs::ufYield);
    docs::SetScaling(*u, percent, 100, percent, 100);
    docs::TUnpackedBitmap scaled;
    EXPECT_EQ(docs::UnpackPageToBitmap(*u, file, 1, true, scaled), 0);
    const QImage shot = viewer.viewport()->grab().toImage();
    std::size_t differ = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const auto sx = std::uint32_t(x), sy = std::uint32_t(y);
            const bool black = x < viewer.ImageWidth() && y < viewer.ImageHeight() && sx < scaled.Width &&
                               sy < scaled.Height &&
                               !(scaled.Bits[std::size_t(sy) * scaled.Pitch + sx / 8] & (0x80 >> (sx % 8)));
            differ += (qGray(shot.pixel(x, y)) < 128) != black;
        }
    return differ;
}

// The "Classic" sample cover page in the chooser (20 %) and in the preview (90 %) keeps every
// stroke: the window shows the unpacker's own bitmap of the page at that scale.
TEST_F(PickCoverTest, ClassicCoverShowsEveryStrokeInTheChooserAndThePreview) {
    app::InstallSampleCoverPages(fs::path(OV_RESOURCE_DIR) / "CoverPages", cover::CoverPagesFolder());
    app::Globals().DefaultCoverPage = "Classic.fcp";
    auto p = Show();
    ASSERT_EQ(p->SelectedCaption(), "Classic.fcp");
    QApplication::processEvents();
    const std::string page = (Covers() / "Classic.APF").string();
    EXPECT_EQ(DiffersFromUnpacker(*p->FaxViewer1->Viewer(), page, 20), 0u);
    SaveScreenshot(*p, "cover_chooser_classic.png");

    cover::TFmPreview preview;
    preview.FaxViewer1->SetFileName(QString::fromStdString(page));
    preview.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&preview));
    preview.ZoomOutClick();
    ASSERT_EQ(preview.ZoomPercent, 90);
    QApplication::processEvents();
    EXPECT_EQ(DiffersFromUnpacker(*preview.FaxViewer1->Viewer(), page, 90), 0u);
    SaveScreenshot(preview, "cover_preview_classic.png");
    EXPECT_TRUE(errors.empty());
}

// ---------------------------------------------------------------------------------------------
// Preview

TEST_F(CoverWindowsTest, PreviewZoomsInStepsOfTenBetweenTenAndOneHundred) {
    WriteFile(Covers() / "p.fcp", TemplateWith({"FAX COVER", "To: $R"}));
    cover::TFmCover editor;
    editor.Designer->LoadFromFile(Covers() / "p.fcp");
    ASSERT_TRUE(editor.RenderTemplate((Covers() / "p.fcp").string()));
    cover::TFmPreview preview;
    preview.FaxViewer1->SetFileName(QString::fromStdString((Covers() / "p.APF").string()));
    preview.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&preview));
    EXPECT_EQ(preview.StatusBar1->currentMessage(), "100 %");
    EXPECT_FALSE(preview.btnZoomIn->isEnabled());
    EXPECT_TRUE(preview.btnZoomOut->isEnabled());
    EXPECT_TRUE(preview.FaxViewer1->LoadWholeFax());
    for (int want = 90; want >= 10; want -= 10) {
        preview.btnZoomOut->trigger();
        EXPECT_EQ(preview.ZoomPercent, want);
        EXPECT_EQ(preview.StatusBar1->currentMessage(), QString("%1 %").arg(want));
        EXPECT_EQ(preview.FaxViewer1->HorizMult(), std::uint32_t(want));
        EXPECT_EQ(preview.FaxViewer1->VertMult(), std::uint32_t(want));
        EXPECT_EQ(preview.FaxViewer1->HorizDiv(), 100u);
        EXPECT_TRUE(preview.btnZoomIn->isEnabled());
        EXPECT_EQ(preview.btnZoomOut->isEnabled(), want > 10);
    }
    preview.ZoomOutClick(); // stays at 10
    EXPECT_EQ(preview.ZoomPercent, 10);
    for (int want = 20; want <= 100; want += 10) {
        preview.btnZoomIn->trigger();
        EXPECT_EQ(preview.ZoomPercent, want);
        EXPECT_EQ(preview.FaxViewer1->HorizMult(), std::uint32_t(want));
        EXPECT_TRUE(preview.btnZoomOut->isEnabled());
        EXPECT_EQ(preview.btnZoomIn->isEnabled(), want < 100);
    }
    preview.ZoomInClick(); // stays at 100
    EXPECT_EQ(preview.ZoomPercent, 100);
    EXPECT_EQ(preview.StatusBar1->currentMessage(), "100 %");
}

TEST_F(CoverWindowsTest, PreviewScreenshot) {
    cover::TFmPreview preview;
    preview.FaxViewer1->SetFileName(QString(OV_RESOURCE_DIR) + "/CoverPages/Standard.APF");
    preview.resize(720, 760);
    preview.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&preview));
    for (int i = 0; i < 5; ++i)
        preview.ZoomOutClick();
    EXPECT_EQ(preview.StatusBar1->currentMessage(), "50 %");
    QApplication::processEvents();
    SaveScreenshot(preview, "cover_preview.png");
}

} // namespace
} // namespace ov::test
