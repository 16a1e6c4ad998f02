// The designer's widgets driven like a user drives them: drags on a field's body and handles,
// typing in edit mode, the font and picture dialogs, the rulers as drawn, a screenshot; and a
// template drawn in the designer that is saved, read back and filled at send time to the page the
// designer shows.
#include "app_core/settings.h"
#include "cover_pages/cover_filling.h"
#include "cover_pages/fax_designer.h"
#include "cover_pages/field_font.h"
#include "tests/cover_pages/template_bytes.h"
#include "tests/platform/imaging_fixtures.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

namespace ov::test {
namespace {

class FaxDesignerTest : public ::testing::Test {
protected:
    void SetUp() override {
        app::DerivePaths(app::Globals(), dir_.path().string());
        designer_.resize(700, 500);
        designer_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&designer_));
    }
    cover::FaxPanelModel& Model() { return designer_.Model().Panel; }
    QRect Bounds(int i) { return Model().Fields().at(std::size_t(i)).Bounds; }
    // A field widget's handle of a kind.
    cover::TStretchHandle* Handle(int i, std::uint8_t kind) {
        for (auto* h : designer_.Panel->FieldWidget(i)->Handles())
            if (h->HandleKind == kind) return h;
        return nullptr;
    }

    TempDir dir_;
    cover::TFaxDesigner designer_;
};

TEST_F(FaxDesignerTest, DraggingTheBodyMovesTheField) {
    designer_.Panel->AddImageField();
    Model().SetFieldBounds(0, {100, 100, 120, 120});
    designer_.Panel->Sync();
    QWidget* field = designer_.Panel->FieldWidget(0);
    ASSERT_EQ(field->geometry(), QRect(100, 100, 120, 120));
    QTest::mouseMove(field, {10, 10});
    QTest::mousePress(field, Qt::LeftButton, {}, {10, 10});
    QTest::mouseMove(field, {40, 30});
    QTest::mouseRelease(field, Qt::LeftButton, {}, {40, 30});
    EXPECT_EQ(Bounds(0), QRect(130, 120, 120, 120));
    EXPECT_EQ(field->geometry(), Bounds(0));
    EXPECT_TRUE(Model().Fields()[0].Selected);
    EXPECT_TRUE(Handle(0, cover::kDragTopLeft)->isVisible());
    EXPECT_EQ(Handle(0, cover::kDragTopLeft)->pos(), QPoint(128, 118));
    EXPECT_EQ(designer_.Model().HorizontalRuler.Mark1(), 130);
    // A click on the bare page takes the selection away.
    QTest::mouseClick(designer_.Panel, Qt::LeftButton, {}, {500, 600});
    EXPECT_FALSE(Model().HasSelection());
    EXPECT_FALSE(Handle(0, cover::kDragTopLeft)->isVisible());
}

TEST_F(FaxDesignerTest, ResizingAcrossTheOppositeEdgeTurnsTheField) {
    designer_.Panel->AddImageField();
    Model().SetFieldBounds(0, {100, 100, 200, 30});
    designer_.Panel->Sync();
    cover::TStretchHandle* right = Handle(0, cover::kDragRight);
    ASSERT_EQ(right->pos(), QPoint(297, 113));
    // Hovering the handle arms it; the panel shows the horizontal sizing cursor.
    QTest::mouseMove(right, {2, 2});
    EXPECT_EQ(Model().Fields()[0].Drag, cover::kDragRight);
    EXPECT_EQ(designer_.Panel->cursor().shape(), Qt::SizeHorCursor);
    QTest::mousePress(right, Qt::LeftButton, {}, {2, 2});
    // The handle holds the mouse: its moves are reported relative to it, wherever it went.
    QTest::mouseMove(right, {2 - 220, 2}); // panel x 79: past the left edge
    EXPECT_EQ(Bounds(0).width(), 0);
    EXPECT_EQ(Model().Fields()[0].Drag, cover::kDragLeft);
    const QPoint at = right->pos(); // the handles follow the field
    QTest::mouseMove(right, QPoint(60, 115) - at);
    QTest::mouseRelease(right, Qt::LeftButton, {}, QPoint(60, 115) - right->pos());
    EXPECT_EQ(Bounds(0), QRect(60, 100, 40, 30));
    EXPECT_TRUE(Model().Modified());
}

TEST_F(FaxDesignerTest, EditModeTakesTypingDesignModeDoesNot) {
    cover::TTextField* field = designer_.Panel->AddTextField();
    QTest::keyClicks(field->TextBox, "ignored");
    EXPECT_EQ(Model().Fields()[0].Text, "");
    designer_.Panel->SetEditMode(true);
    Model().ClearModified();
    QTest::keyClicks(field->TextBox, "To: $R");
    QTest::keyClick(field->TextBox, Qt::Key_Return);
    QTest::keyClicks(field->TextBox, "Re: $S");
    EXPECT_EQ(Model().Fields()[0].Text, "To: $R\r\nRe: $S");
    EXPECT_TRUE(Model().Modified());
    // In edit mode a text field stays where it is when its body is dragged.
    const QRect before = Bounds(0);
    QTest::mousePress(field->TextBox->viewport(), Qt::LeftButton, {}, {5, 5});
    QTest::mouseMove(field->TextBox->viewport(), {60, 40});
    QTest::mouseRelease(field->TextBox->viewport(), Qt::LeftButton, {}, {60, 40});
    EXPECT_EQ(Bounds(0), before);
}

TEST_F(FaxDesignerTest, FontAndPictureDialogs) {
    designer_.Panel->AddTextField();
    Model().SetText(0, "One\r\nTwo");
    QFont chosen("DejaVu Sans");
    chosen.setPointSize(20);
    designer_.Panel->FontDialog = [&](QFont& font) {
        font = chosen;
        return true;
    };
    designer_.Panel->ChooseFont();
    EXPECT_EQ(Model().Fields()[0].Font.Size, 20);
    EXPECT_EQ(Model().Fields()[0].Font.Name, "DejaVu Sans");
    EXPECT_EQ(Bounds(0).height(), cover::LineHeight(Model().Fields()[0].ShownFont()) * 2 + 4);
    // Cancelled: the font stays, the page counts as changed all the same.
    Model().ClearModified();
    designer_.Panel->FontDialog = [](QFont&) { return false; };
    designer_.Panel->ChooseFont();
    EXPECT_EQ(Model().Fields()[0].Font.Size, 20);
    EXPECT_TRUE(Model().Modified());

    // A PNG (made by netpbm) becomes the field's picture, kept as a bitmap.
    const auto png = dir_ / "logo.png";
    Sh("ppmmake rgb:00/00/ff 8 6 | pnmtopng > '" + png.string() + "'");
    cover::TImageField* image = designer_.Panel->AddImageField();
    designer_.Panel->PictureDialog = [&] { return QString::fromStdString(png.string()); };
    designer_.Panel->ChoosePicture();
    EXPECT_TRUE(image->ImageBox->isVisible());
    EXPECT_EQ(Model().Fields()[1].Bitmap.substr(0, 2), "BM");
    EXPECT_EQ(Model().Fields()[1].Picture.pixel(3, 3), qRgb(0, 0, 255));
    // A file that is no picture: a warning, and the field keeps what it had.
    std::vector<QString> warnings;
    designer_.Panel->Warn = [&](const QString& w) { warnings.push_back(w); };
    WriteFile(dir_ / "notes.png", "not a picture");
    designer_.Panel->PictureDialog = [&] { return QString::fromStdString((dir_ / "notes.png").string()); };
    designer_.Panel->ChoosePicture();
    EXPECT_EQ(warnings.size(), 1u);
    EXPECT_EQ(Model().Fields()[1].Picture.pixel(3, 3), qRgb(0, 0, 255));
}

TEST_F(FaxDesignerTest, RulersAsDrawn) {
    const QImage ruler = designer_.HorizontalRuler->grab().toImage();
    // The first tenth-inch tick: pixel (7, 8), the number 1 in blue near x = 71.
    EXPECT_EQ(ruler.pixel(7, 8), qRgb(0, 0, 0));
    EXPECT_EQ(ruler.pixel(7, 5), qRgb(255, 255, 255));
    bool blue = false;
    for (int x = 66; x < 76 && !blue; ++x)
        for (int y = 1; y < 14 && !blue; ++y)
            blue = qBlue(ruler.pixel(x, y)) > 150 && qRed(ruler.pixel(x, y)) < 100;
    EXPECT_TRUE(blue);
    // Scrolling the page shifts the rulers by as much.
    designer_.resize(300, 300);
    QApplication::processEvents();
    designer_.ScrollBox->horizontalScrollBar()->setValue(100);
    EXPECT_EQ(designer_.Model().HorizontalRuler.Offset(), 100);
}

TEST_F(FaxDesignerTest, Screenshot) {
    designer_.resize(700, 560);
    designer_.Panel->SetShowGrid(true);
    Model().SetDragOrigin({40, 40});
    cover::TTextField* text = designer_.Panel->AddTextField();
    Model().SetText(0, "To: $R\r\nFrom: $F\r\nDate: $D");
    QFont font("DejaVu Sans");
    font.setPointSize(12);
    font.setBold(true);
    Model().ApplyFont(0, font);
    Model().SetDragOrigin({60, 160});
    designer_.Panel->AddImageField();
    const std::string bmp = NetpbmBmp(dir_.path(), "rgb:30/70/c0", 40, 30);
    QImage picture;
    ASSERT_TRUE(picture.loadFromData(QByteArray::fromStdString(bmp), "BMP"));
    Model().SetPicture(1, picture);
    Model().SetDragOrigin({300, 160});
    designer_.Panel->AddImageField(); // empty, selected
    designer_.Panel->Sync();
    QApplication::processEvents();
    EXPECT_EQ(text->TextBox->toPlainText(), "To: $R\nFrom: $F\nDate: $D");
    const QImage shot = designer_.grab().toImage();
    const QString folder = OV_SCREENSHOT_DIR;
    QDir().mkpath(folder);
    ASSERT_TRUE(shot.save(folder + "/cover_designer.png", "PNG"));
    // The text box's flat border shows.
    const QRgb border = shot.pixel(designer_.Panel->mapTo(&designer_, QPoint(40, 60)));
    EXPECT_LT(qGray(border), 160) << std::hex << border;
    // The selected empty field's handles and dash-dot outline are on the page.
    EXPECT_EQ(shot.pixel(designer_.Panel->mapTo(&designer_, QPoint(300, 160) + QPoint(-1, -1))),
              qRgb(0, 0, 0));
}

// What "Done" asks: drawn in the designer, saved, read back equal, filled at send time and drawn
// by the send-time renderer to the same page the designer draws with the same values.
TEST_F(FaxDesignerTest, DrawnSavedReadBackAndFilledToTheSamePage) {
    Model().SetDragOrigin({50, 50});
    designer_.Panel->AddTextField();
    Model().SetText(0, "To: $R");
    Model().SetDragOrigin({50, 100});
    designer_.Panel->AddTextField();
    Model().SetText(1, "Fax number: $I");
    QFont font("DejaVu Serif");
    font.setPointSize(15);
    Model().ApplyFont(1, font);
    Model().SetDragOrigin({300, 60});
    designer_.Panel->AddImageField();
    const std::string bmp = NetpbmBmp(dir_.path(), "rgb:00/00/00", 10, 10);
    QImage picture;
    ASSERT_TRUE(picture.loadFromData(QByteArray::fromStdString(bmp), "BMP"));
    Model().SetPicture(2, picture);
    const auto file = dir_ / "Memo.fcp";
    designer_.SaveToFile(file);

    cover::TFaxDesigner reader;
    reader.LoadFromFile(file);
    ASSERT_EQ(reader.Model().Panel.FieldCount(), 3);
    for (int i = 0; i < 3; ++i) {
        const auto& a = Model().Fields()[std::size_t(i)];
        const auto& b = reader.Model().Panel.Fields()[std::size_t(i)];
        EXPECT_EQ(std::tie(a.Kind, a.Bounds, a.Font, a.Text, a.Bitmap),
                  std::tie(b.Kind, b.Bounds, b.Font, b.Text, b.Bitmap));
    }

    cover::CoverValues values;
    values.RecipientName = "Smith";
    values.FaxNumber = "555-0199";
    const cover::BuiltCoverPage built = cover::BuildCoverPage(file.string(), values);
    ASSERT_TRUE(built.Built);
    const QImage sent = cover::RenderCoverImage(cover::ReadCoverTemplateFile(built.TempCoverTemplate, false),
                                                reader.Model().Panel.Geometry());

    QImage shown(sent.size(), QImage::Format_RGB32);
    shown.fill(Qt::white);
    reader.Model().Panel.Tags.Recipient = "Smith";
    reader.Model().Panel.Tags.StationId = "555-0199";
    {
        QPainter painter(&shown);
        reader.Model().Panel.DrawFields(painter);
    }
    EXPECT_EQ(sent, shown);
    int ink = 0;
    for (int y = 0; y < sent.height(); ++y)
        for (int x = 0; x < sent.width(); ++x)
            ink += qGray(sent.pixel(x, y)) < 128;
    EXPECT_GT(ink, 200);
}

} // namespace
} // namespace ov::test
