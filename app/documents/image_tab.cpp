/*
 * Runs the tab in which a fax document is shown, annotated, rotated and saved. OpenDocument and
 * ShowReceivedDocument hand a file to the page view, whose Load event comes back to ImgEdit1Load
 * to fill the status panels, thumbnails and tools. Other parts of the program reach the same
 * methods through the adapter made by NewDocumentService. The methods share the view pointer from
 * SetImagingControls, which may be null, the Modified flag, and the place and type of the mark
 * last selected. OpenFax1Click and btnResetClick ask MayReplaceDocument before they give up the
 * shown document.
 */
#include "app/documents/image_tab.h"

#include "platform/core/log.h"
#include "platform/core/text_codec.h"
#include "platform/desktop/flow_layout.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QPalette>
#include <QSpinBox>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <filesystem>

namespace ov::app {
namespace fs = std::filesystem;

namespace {

constexpr const char* kNotDisplayed = "The document could not be displayed.  The file may be corrupt.";

// The document service of the rest of the program: the close question, scanning.
class ImageTabDocuments : public DocumentService {
public:
    // The adapter holds a plain reference and owns nothing, so the tab must outlive every service
    // made from it.
    explicit ImageTabDocuments(TImageTab& tab) : tab_(tab) {}
    int AnnotationGroupCount() override { return tab_.Edit() ? tab_.Edit()->AnnotationGroupCount() : 0; }
    void BurnIn() override {
        if (tab_.Edit()) tab_.Edit()->BurnInMarks("main");
    }
    bool ShowDocument(const std::string& file) override {
        return tab_.OpenDocument(platform::FromCp1252(file), true);
    }
    // This name is read as UTF-8, while ShowDocument and AppendPages take theirs in code page
    // 1252. A name with accented letters must therefore come in the encoding of the method called.
    bool ShowReceivedDocument(const std::string& file) override {
        return tab_.ShowReceivedDocument(QString::fromStdString(file));
    }
    bool AppendPages(const std::string& source) override {
        return tab_.AppendPages(platform::FromCp1252(source));
    }
    bool MayReplaceDocument() override { return tab_.MayReplaceDocument(); }
    void ClearDocument() override { tab_.ClearDocument(); }
    void ShowEditTools(bool show) override { tab_.ShowEditTools(show); }
    void ResetAnnotationTools() override { tab_.ResetAnnotationTools(); }
    void SyncZoomCombo(int percent) override { tab_.SyncZoomCombo(percent); }
    imaging::PageView* View() override { return tab_.Edit(); }
    // While this is on, ImgEdit1Load returns at once, so page changes made by the program do not
    // rebuild the thumbnails or refit the page. Whoever turns it on has to turn it off again.
    void SetPageChangeByProgram(bool on) override { tab_.PageChangeByProgram = on; }

private:
    TImageTab& tab_;
};

} // namespace

// The English locale is fixed, so the separator does not follow the desktop's language: 1234567
// becomes 1,234,567.
QString GroupedThousands(long long n) {
    return QLocale(QLocale::English).toString(n);
}

// The file and dialog prompts are kept as replaceable functions, so a caller can answer them
// without a window. The thumbnails and the page view are not there yet after construction; they
// come through CreateThumbnails and SetImagingControls.
TImageTab::TImageTab(QWidget* sheet, QWidget* panel1, Prompts& prompts, TServices& services, QObject* parent)
    : QObject(parent), prompts_(prompts), services_(services) {
    BuildWidgets(sheet, panel1);
    ExecuteDialog = [](QDialog& dialog) { return dialog.exec(); };
    GetOpenFileName = [sheet] {
        return QFileDialog::getOpenFileName(sheet, "Open Document", {},
                                            "Tiff Files (*.tif);;All Files (*.*)");
    };
    GetSaveFileName = [sheet](const QString& shown) {
        // The dialog asks before overwriting a file; the chosen folder must exist.
        QString file = QFileDialog::getSaveFileName(sheet, "Save Image As", shown, "Tiff Files (*.tif)");
        // An empty name is what Cancel gives too, so SaveAsChosenFile gives up without writing.
        if (!file.isEmpty() && !QFileInfo(file).absoluteDir().exists()) return QString();
        return file;
    };
}

// Until this has run ThumbManager is null, which EmptyView allows for.
void TImageTab::CreateThumbnails() {
    ThumbManager = std::make_unique<TThumbManager>(ThumbBox);
    connect(ThumbManager.get(), &TThumbManager::ThumbClick, this, &TImageTab::ThumbClick);
}

TImageTab::~TImageTab() = default;

// The panel must already have its layout, because the button is added to it. SP_CustomBase serves
// as "no icon": the button then keeps Qt's default style, which shows the text when there is no
// icon.
QToolButton* TImageTab::Tool(QWidget* panel, const QString& hint, QStyle::StandardPixmap icon,
                             const QString& text) {
    auto* b = new QToolButton(panel);
    b->setToolTip(hint);
    b->setText(text);
    if (icon != QStyle::SP_CustomBase) {
        b->setIcon(panel->style()->standardIcon(icon));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    }
    b->setAutoRaise(true);
    panel->layout()->addWidget(b);
    return b;
}

void TImageTab::BuildWidgets(QWidget* sheet, QWidget* panel1) {
    Panel1 = panel1;
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);

    auto* row = new QHBoxLayout;
    ZoomCombo = new QComboBox(sheet);
    ZoomCombo->setObjectName("ZoomCombo");
    // SyncZoomCombo works out an index from these entries, so they must stay in steps of ten from
    // 100% down to 10%.
    for (const char* z : {"100%", "90%", "80%", "70%", "60%", "50%", "40%", "30%", "20%", "10%"})
        ZoomCombo->addItem(z);
    // A zoom above the entries is shown as the box's placeholder: in the colour of its entries.
    QPalette zoom_palette = ZoomCombo->palette();
    // The disabled colours are left alone, so that a disabled box still looks greyed.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        zoom_palette.setColor(group, QPalette::PlaceholderText, zoom_palette.color(group, QPalette::Text));
    ZoomCombo->setPalette(zoom_palette);
    row->addWidget(ZoomCombo);
    // The tool rows go on in further rows in a narrow window rather than widening it.
    Panel3 = new QWidget(sheet);
    Panel3->setObjectName("Panel3");
    auto* p3 = new desktop::FlowLayout(Panel3);
    p3->setContentsMargins(0, 0, 0, 0);
    p3->setSpacing(0);
    const auto none = QStyle::SP_CustomBase;
    btnFitToWidth = Tool(Panel3, "Fit to Width", none, "Width");
    btnFittoHeight = Tool(Panel3, "Fit to Height", none, "Height");
    btnFullSize = Tool(Panel3, "Full Page", none, "Page");
    btnZoomToSelection = Tool(Panel3, "Zoom to Selection", none, "Zoom");
    btnUnZoom = Tool(Panel3, "UnZoom", none, "UnZoom");
    btnRotateLeft = Tool(Panel3, "Rotate Left", QStyle::SP_BrowserReload, "Left");
    btnRotateRight = Tool(Panel3, "Rotate Right", QStyle::SP_BrowserReload, "Right");
    btnBurnin = Tool(Panel3, "Burn In Annotations", none, "Burn In");
    btnDelAnns = Tool(Panel3, "Delete All Annotations", none, "Delete All");
    btnDeleteSelected = Tool(Panel3, "Delete Selected Annotation", none, "Delete");
    btnProperties = Tool(Panel3, "Annotation Properties", none, "Properties");
    btnSaveImage = Tool(Panel3, "Save Image As", QStyle::SP_DialogSaveButton, "Save As");
    btnAddPage =
        Tool(Panel3, "Append or Insert Image to this Document", QStyle::SP_FileDialogNewFolder, "Add");
    btnDeletePage = Tool(Panel3, "Delete a Page from this Document", QStyle::SP_TrashIcon, "Delete Page");
    btnRearrange = Tool(Panel3, "Change Page Order of Document", none, "Page Order");
    row->addWidget(Panel3, 1);
    layout->addLayout(row);

    Panel5 = new QWidget(sheet);
    Panel5->setObjectName("Panel5");
    auto* p5 = new desktop::FlowLayout(Panel5);
    p5->setContentsMargins(0, 0, 0, 0);
    p5->setSpacing(0);
    struct {
        QToolButton** button;
        const char* hint;
        const char* text;
    } tools[] = {
        {&Toolpointer, "Selection Tool", "Select"},
        {&ToolFreehandLine, "Freehand Line", "Freehand"},
        {&ToolHighlighter, "Highlighter", "Highlight"},
        {&ToolStraightline, "Straight Line", "Line"},
        {&ToolHollowRectangle, "Hollow Rectangle", "Box"},
        {&ToolFilledRectangle, "Filled Rectangle", "Filled Box"},
        {&Tooltext, "Text", "Text"},
        {&ToolAttachNote, "Attach-a-Note", "Note"},
        {&ToolTextFile, "Text from File", "Text File"},
        {&ToolStamp, "Rubber Stamp", "Stamp"},
    };
    // A tool's place in the table is the number given to ChooseTool, from 1 for Toolpointer to 10
    // for ToolStamp. Moving or inserting a row would make the buttons choose other tools. 0 is
    // kept for no tool at all.
    int number = 1;
    for (auto& t : tools) {
        QToolButton* b = Tool(Panel5, t.hint, none, t.text);
        b->setCheckable(true);
        b->setProperty("tool", number++);
        // The clicked signal comes from the user and not from setChecked, so putting up the other
        // buttons does not run the handler again for each of them.
        connect(b, &QToolButton::clicked, this, [this, b] { ToolpointerClick(b); });
        tools_.append(b);
        *t.button = b;
    }
    // The annotation tools and, at the right, the scan page count: the first row keeps the view and
    // page buttons, so that the tab fits a window of 1024 pixels.
    auto* row2 = new QHBoxLayout;
    row2->addWidget(Panel5, 1);
    row2->addWidget(Panel1);
    layout->addLayout(row2);

    body_ = new QHBoxLayout;
    Panel2 = new QWidget(sheet);
    Panel2->setObjectName("Panel2");
    Panel2->setFixedWidth(104);
    auto* p2 = new QVBoxLayout(Panel2);
    p2->setContentsMargins(0, 0, 0, 0);
    ThumbBox = new QListWidget(Panel2);
    ThumbBox->setObjectName("ThumbBox");
    p2->addWidget(ThumbBox);
    body_->addWidget(Panel2);
    layout->addLayout(body_, 1);

    StatusBar2 = new QStatusBar(sheet);
    StatusBar2->setObjectName("StatusBar2");
    StatusBar2->setSizeGripEnabled(false);
    const int widths[3] = {260, 200, 160};
    for (int i = 0; i < 3; ++i) {
        StatusBar2Panels[i] = new desktop::ElidedLabel(StatusBar2);
        StatusBar2Panels[i]->setMinimumWidth(widths[i]);
        StatusBar2Panels[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        StatusBar2->addWidget(StatusBar2Panels[i], i == 2 ? 1 : 0);
    }
    layout->addWidget(StatusBar2);

    AnnMenu = new QMenu(sheet);
    EditText1 = AnnMenu->addAction("Edit Text", this, [this] { EditText1Click(); });
    DeleteAnnotation1 = AnnMenu->addAction("Delete Annotation", this, [this] { DeleteAnnotation1Click(); });
    // "Edit Text" only for a selected mark that carries a text, however the menu is opened.
    connect(AnnMenu, &QMenu::aboutToShow, this,
            [this] { EditText1->setEnabled(SelectedMarkType >= 7 && SelectedMarkType <= 10); });

    // The activated signal is sent for a choice by the user, not for setCurrentIndex.
    // SyncZoomCombo can therefore adjust the box after a fit without the box setting the zoom back
    // to a round entry.
    connect(ZoomCombo, &QComboBox::activated, this, [this] { ZoomComboChange(); });
    connect(btnFitToWidth, &QToolButton::clicked, this, [this] { btnFitToWidthClick(); });
    connect(btnFittoHeight, &QToolButton::clicked, this, [this] { btnFittoHeightClick(); });
    connect(btnFullSize, &QToolButton::clicked, this, [this] { btnFullSizeClick(); });
    connect(btnZoomToSelection, &QToolButton::clicked, this, [this] { btnZoomToSelectionClick(); });
    connect(btnUnZoom, &QToolButton::clicked, this, [this] { btnUnZoomClick(); });
    connect(btnRotateLeft, &QToolButton::clicked, this, [this] { btnRotateLeftClick(); });
    connect(btnRotateRight, &QToolButton::clicked, this, [this] { btnRotateRightClick(); });
    connect(btnBurnin, &QToolButton::clicked, this, [this] { btnBurninClick(); });
    connect(btnDelAnns, &QToolButton::clicked, this, [this] { btnDelAnnsClick(); });
    connect(btnDeleteSelected, &QToolButton::clicked, this, [this] { btnDeleteSelectedClick(); });
    connect(btnProperties, &QToolButton::clicked, this, [this] { btnPropertiesClick(); });
    connect(btnSaveImage, &QToolButton::clicked, this, [this] { btnSaveImageClick(); });
    connect(btnAddPage, &QToolButton::clicked, this, [this] { btnAddPageClick(); });
    connect(btnDeletePage, &QToolButton::clicked, this, [this] { btnDeletePageClick(); });
    connect(btnRearrange, &QToolButton::clicked, this, [this] { btnRearrangeClick(); });

    // The starting state is that of an empty tab; ImgEdit1Load enables what a shown document
    // needs.
    btnDeleteSelected->setEnabled(false);
    btnZoomToSelection->setEnabled(false);
    btnUnZoom->setEnabled(false);
    ZoomCombo->setEnabled(false);
    ShowEditTools(false);
}

// Null detaches the tab from its view, and the methods that test for it then do nothing. A given
// view should be passed once: each call connects its signals again, and its events would be
// handled twice.
void TImageTab::SetImagingControls(imaging::PageView* edit, imaging::TiffDocument* admin) {
    edit_ = edit;
    admin_ = admin;
    if (!edit) return;
    connect(edit, &imaging::PageView::Load, this, [this](double zoom) { ImgEdit1Load(zoom); });
    connect(edit, &imaging::PageView::MouseUp, this, &TImageTab::ImgEdit1MouseUp);
    connect(edit, &imaging::PageView::MarkSelect, this, &TImageTab::ImgEdit1MarkSelect);
    connect(edit, &imaging::PageView::SelectionRectDrawn, this, &TImageTab::ImgEdit1SelectionRectDrawn);
    // Any change to the marks is a change to the document.
    connect(edit, &imaging::PageView::MarksChanged, this, [this] {
        Modified = true;
        // SelectedMark is negative when no mark is selected, for example once the selected one has
        // been deleted.
        if (edit_) btnDeleteSelected->setEnabled(edit_->SelectedMark() >= 0);
    });
    // The view takes no input until a document has been opened in it.
    edit->setEnabled(false);
}

void TImageTab::Enable(QAction* action, bool on) {
    if (action) action->setEnabled(on);
}

int TImageTab::RunDialog(QDialog& dialog) {
    return ExecuteDialog ? ExecuteDialog(dialog) : dialog.exec();
}

// ---------------------------------------------------------------------------------------------
// Open and the Load event

void TImageTab::OpenFax1Click() {
    QString file = GetOpenFileName ? GetOpenFileName() : QString();
    // The file is chosen before the question about unsaved work, so cancelling the file dialog
    // does not raise that question.
    if (file.isEmpty() || !MayReplaceDocument()) return;
    OpenDocument(file, true);
}

// Unsaved changes are not asked about here, so a caller that could lose them must go through
// MayReplaceDocument first. With as_current false the file is shown without becoming
// CurrentDocument. On failure the user has been told and the tab is empty.
bool TImageTab::OpenDocument(const QString& file, bool as_current) {
    if (!edit_) return false;
    // Nothing said about the document shown before (a scan's "2 Pages") stays.
    emit StatusText(0, "Ready");
    // The page number goes back to 1 before the file changes, so the new document does not start
    // at the page the last one was left on.
    edit_->SetPage(1);
    edit_->ClearView();
    Enable(FaxSelectedPages1, false);
    Enable(btnReset, false);
    edit_->SetImage(QString());
    ShowEditTools(false);
    if (as_current) CurrentDocument = platform::ToCp1252(file);
    edit_->SetImage(file);
    edit_->SetZoom(100);
    ZoomCombo->setCurrentIndex(0);
    edit_->setEnabled(true);
    // The tab is made active first, so that the page is fitted to the view as it will be seen.
    if (ShowImageTab) ShowImageTab();
    int rc = edit_->ShowPage();
    if (rc >= 0) {
        Panel1->show();
        return true;
    }
    // A file that is empty, cut short or not a TIFF file: say so rather than show an empty tab.
    platform::LogWarning("Cannot show " + file.toStdString() + ": " + imaging::ImagingErrorText(rc));
    EmptyView();
    prompts_.Sound("alert.wav");
    prompts_.Error(kNotDisplayed);
    return false;
}

// The quiet counterpart of OpenDocument, for documents the user did not ask to see. It raises no
// question, sound or message: a changed document on the screen wins, and a file that cannot be
// shown is noted in the log. CurrentDocument is not touched.
bool TImageTab::ShowReceivedDocument(const QString& file) {
    if (!edit_) return false;
    if (ChangedSinceSaved()) {
        platform::LogInfo("The changed document stays on the screen; " + file.toStdString() +
                          " is not shown");
        return false;
    }
    edit_->ClearView();
    Enable(FaxSelectedPages1, false);
    edit_->SetImage(file);
    edit_->SetZoom(100);
    ZoomCombo->setCurrentIndex(0);
    edit_->setEnabled(true);
    const int rc = edit_->ShowPage();
    if (rc < 0) {
        platform::LogWarning("Cannot show " + file.toStdString() + ": " + imaging::ImagingErrorText(rc));
        ClearDocument();
        return false;
    }
    // ImgEdit1Load turns the tools on, so they are hidden after ShowPage rather than before it.
    ShowEditTools(false);
    return true;
}

// Brings the tab in line with a newly loaded page. The size, thumbnails and fit come first, and
// the status panels and zoom box last, because they report what the earlier steps have settled.
void TImageTab::ImgEdit1Load(double) {
    if (PageChangeByProgram || !edit_) return;
    imaging::PageView& edit = *edit_;
    ShowEditTools(true);
    ZoomCombo->setEnabled(true);
    Enable(btnReset, true);
    Enable(Print1, true);
    const int groups = edit.AnnotationGroupCount();
    const QString image = edit.Image();
    emit StatusText(1, QFileInfo(image).fileName());
    std::error_code ec;
    const auto size = fs::file_size(image.toStdString(), ec);
    // When the size cannot be read the panel is left blank; a file of 48213 bytes reads "48,213
    // bytes".
    emit StatusText(2, ec ? QString() : GroupedThousands(static_cast<long long>(size)) + " bytes");
    // Burning in, deleting all and the properties button address the marks by the group name
    // "main", so a document without groups is given that one.
    if (groups == 0) edit.CreateAnnotationGroup("main");
    if (edit.PageCount() > 1) {
        Panel2->show();
        // Pumping events lets the panel that was just shown take its place on the screen before
        // the thumbnails are built.
        QApplication::processEvents();
        BuildThumbnails();
    }
    // The events pumped above can run other handlers, one of which may have detached the view; the
    // reference taken at the top must not be used then.
    if (!edit_) return;
    edit.SetSelectionRectangle(true);
    edit.setEnabled(true);
    // This replaces the zoom of 100 set when the document was opened, which is why the zoom box is
    // brought in line at the end.
    edit.FitPage(imaging::PageView::Fit::Width);
    // A document read from its file has no changes; marks made since and not yet saved still count.
    Modified = edit.HasUnsavedMarks();
    // With no page on display there is no size or resolution to report, so the old values are
    // wiped rather than left standing.
    if (!edit.ImageDisplayed()) {
        StatusBar2Panels[0]->clear();
        StatusBar2Panels[1]->clear();
        return;
    }
    // Choosing pages makes sense from two pages on.
    Enable(FaxSelectedPages1, edit.PageCount() > 1);
    SetImageStatus();
    SetPage2Status();
    SyncZoomCombo(int(std::lround(edit.Zoom())));
}

void TImageTab::SetImageStatus() {
    if (!Displayed()) return;
    StatusBar2Panels[0]->setText(
        "Image Resolution: " + GroupedThousands(std::lround(edit_->ImageResolutionX())) + " by " +
        GroupedThousands(std::lround(edit_->ImageResolutionY())) + " dpi");
    StatusBar2Panels[1]->setText("Image Size: " + GroupedThousands(edit_->ImageWidth()) + " by " +
                                 GroupedThousands(edit_->ImageHeight()));
}

void TImageTab::SetPage2Status() {
    if (!edit_) return;
    StatusBar2Panels[2]->setText("Viewing Page " + QString::number(edit_->Page()) + " of " +
                                 QString::number(edit_->PageCount()));
}

// Shows or hides the tools as a whole, then settles what depends on the page count. The thumbnails
// and the page buttons need more than one page: a single-page document gets the tools, but no
// thumbnail panel, and page deletion and reordering are disabled.
void TImageTab::ShowEditTools(bool show) {
    for (QWidget* w :
         {static_cast<QWidget*>(btnBurnin), static_cast<QWidget*>(btnDelAnns),
          static_cast<QWidget*>(btnRotateLeft), static_cast<QWidget*>(btnRotateRight),
          static_cast<QWidget*>(btnProperties), static_cast<QWidget*>(btnDeleteSelected), Panel3, Panel5})
        w->setVisible(show);
    // The button waits for a fresh rectangle, which ImgEdit1SelectionRectDrawn reports.
    if (show) btnZoomToSelection->setEnabled(false);
    if (Displayed()) {
        const bool pages = edit_->PageCount() > 1 && show;
        Panel2->setVisible(pages);
        // isVisible also depends on the panel around the button. With show false Panel3 has just
        // been hidden, so the button is hidden as well. With show true and a single page, a button
        // already on the screen stays there, disabled by the next line.
        btnDeletePage->setVisible(pages || btnDeletePage->isVisible());
        btnDeletePage->setEnabled(pages);
        btnRearrange->setEnabled(pages);
    } else {
        // Without a document there is no page count to go by, so the thumbnail panel simply
        // follows the tools.
        Panel2->setVisible(show);
    }
    StatusBar2->setVisible(show);
    btnAddPage->setVisible(show);
    btnAddPage->setEnabled(show);
}

// ---------------------------------------------------------------------------------------------
// Zoom, fit, rotation

void TImageTab::ZoomComboChange() {
    QString text = ZoomCombo->currentText();
    // The entry "70%" becomes 70; a text that is not a number leaves the zoom alone.
    if (text.endsWith('%')) text.chop(1);
    bool ok = false;
    int percent = text.toInt(&ok);
    if (!ok || !Displayed()) return;
    edit_->SetZoom(percent);
    edit_->setEnabled(true);
}

void TImageTab::btnFitToWidthClick() {
    if (!Displayed()) return;
    edit_->FitPage(imaging::PageView::Fit::Width);
    // The view works out the fitted zoom itself, so the box has to follow. A fit of 63.6 is
    // rounded to 64 and shown as "70%".
    SyncZoomCombo(int(std::lround(edit_->Zoom())));
}

void TImageTab::btnFittoHeightClick() {
    if (!Displayed()) return;
    edit_->FitPage(imaging::PageView::Fit::Height);
    SyncZoomCombo(int(std::lround(edit_->Zoom())));
}

void TImageTab::btnFullSizeClick() {
    if (!Displayed()) return;
    edit_->FitPage(imaging::PageView::Fit::Full);
    SyncZoomCombo(int(std::lround(edit_->Zoom())));
}

// Sets the box without touching the view's zoom; a negative value is ignored. Up to 100 the value
// is rounded up to the next ten and turned into an index: 64 gives 73 / 10 = 7, so index 3, "70%",
// and 100 gives 109 / 10 = 10, so index 0. Values up to 10 are caught separately, because 0 would
// otherwise give index 10, one past the last entry.
void TImageTab::SyncZoomCombo(int percent) {
    if (percent < 0) return;
    if (percent > 100) {
        // A zoom above the box's entries is shown as it is, as no entry of the list.
        ZoomCombo->setPlaceholderText(QString::number(percent) + "%");
        // The placeholder shows while no entry is current, and btnUnZoomClick reads this -1 as the
        // sign to take its number from there.
        ZoomCombo->setCurrentIndex(-1);
        return;
    }
    // "100%" for 91-100, "90%" for 81-90 ... "10%" for 0-10.
    const int index = percent <= 10 ? 9 : 10 - (percent + 9) / 10;
    ZoomCombo->setCurrentIndex(index);
}

void TImageTab::ImgEdit1SelectionRectDrawn(const QRect& rect) {
    // While an annotation tool is active a drag belongs to that tool, not to zooming.
    if (AnnotationToolActive || !Displayed()) return;
    // Any rectangle with an area can be zoomed to, a square one too.
    btnZoomToSelection->setEnabled(rect.width() > 0 && rect.height() > 0);
}

void TImageTab::btnZoomToSelectionClick() {
    if (!Displayed()) return;
    edit_->ZoomToRectangle(edit_->Selection());
    // The two buttons change places: another zoom needs a new rectangle, and there is now a zoom
    // to go back from. The box is not updated, so it still holds the zoom btnUnZoomClick returns
    // to.
    btnZoomToSelection->setEnabled(false);
    btnUnZoom->setEnabled(true);
}

void TImageTab::btnUnZoomClick() {
    if (edit_) {
        // The zoom the box shows: an entry, or a fitted zoom above them.
        QString text =
            ZoomCombo->currentIndex() >= 0 ? ZoomCombo->currentText() : ZoomCombo->placeholderText();
        text.chop(1);
        // An empty or unreadable text gives 0 and leaves the zoom as it is; a placeholder of
        // "135%" gives 135.
        if (const int percent = text.toInt(); percent > 0) edit_->SetZoom(percent);
    }
    btnZoomToSelection->setEnabled(false);
    btnUnZoom->setEnabled(false);
}

void TImageTab::btnRotateLeftClick() {
    if (edit_) edit_->RotatePageLeft();
    // Turning a page can exchange its width and height, so the size and resolution are written
    // again.
    SetImageStatus();
}

void TImageTab::btnRotateRightClick() {
    if (edit_) edit_->RotatePageRight();
    SetImageStatus();
}

// ---------------------------------------------------------------------------------------------
// Annotation tools and marks

void TImageTab::ToolpointerClick(QToolButton* sender) {
    AnnotationToolActive = false;
    if (!edit_) return;
    // Qt has already changed the button's state when the click arrives, so a checked button means
    // the tool was just chosen. A second click on it lands in the other branch and leaves no tool
    // chosen.
    if (sender->isChecked()) {
        // One tool at a time; all may be up.
        for (QToolButton* b : tools_)
            if (b != sender) b->setChecked(false);
        AnnotationToolActive = true;
        edit_->ChooseTool(sender->property("tool").toInt());
    } else {
        edit_->ChooseTool(0);
    }
    // The stamp needs a second choice, namely which stamp, and this comes after the tool itself is
    // set.
    if (sender == ToolStamp && sender->isChecked()) edit_->ChooseStamp();
    Modified = true;
}

// Puts up all tool buttons without going through ToolpointerClick, so Modified is not set by a
// mere reset.
void TImageTab::ResetAnnotationTools() {
    for (QToolButton* b : tools_)
        b->setChecked(false);
    if (edit_) edit_->ChooseTool(0);
    AnnotationToolActive = false;
}

// A right click opens the mark menu at the mouse. A left release with a tool active goes back to
// the selection tool, so a drawing tool serves for one mark and has to be chosen again for the
// next. The handler is called directly because setChecked sends no click.
void TImageTab::ImgEdit1MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers, const QPoint&) {
    if (button == Qt::RightButton && Displayed()) {
        EditText1->setEnabled(SelectedMarkType >= 7 && SelectedMarkType <= 10);
        AnnMenu->popup(QCursor::pos());
    } else if (button == Qt::LeftButton && AnnotationToolActive) {
        Toolpointer->setChecked(true);
        ToolpointerClick(Toolpointer);
    }
}

// Keeps the corner and type of the selected mark for later: EditText1Click finds the mark by the
// corner, and the type decides whether "Edit Text" is enabled in the menu.
void TImageTab::ImgEdit1MarkSelect(Qt::MouseButton, Qt::KeyboardModifiers, int left, int top, int, int,
                                   int mark_type, const QString&) {
    SelectedMarkLeft = left;
    SelectedMarkTop = top;
    SelectedMarkType = std::int16_t(mark_type);
    btnDeleteSelected->setEnabled(true);
    Modified = true;
}

void TImageTab::EditText1Click() {
    // The corner is the one kept at the last selection, so a mark must have been selected before
    // this is useful.
    if (edit_) edit_->EditMarkText(SelectedMarkLeft, SelectedMarkTop);
    Modified = true;
}

void TImageTab::DeleteAnnotation1Click() {
    if (edit_) edit_->DeleteSelectedMarks();
    btnDeleteSelected->setEnabled(false);
    Modified = true;
}

// The question belongs to the button; the menu entry calls DeleteAnnotation1Click directly and
// deletes without asking.
void TImageTab::btnDeleteSelectedClick() {
    prompts_.Sound("alert.wav");
    if (prompts_.Ask("Delete the Selected Annotation, Are You Sure ?", Prompts::Buttons::YesNo) !=
        Prompts::Answer::Yes)
        return;
    DeleteAnnotation1Click();
}

void TImageTab::btnDelAnnsClick() {
    prompts_.Sound("alert.wav");
    if (prompts_.Ask("Delete All Annotations, Are You Sure ?", Prompts::Buttons::YesNo) !=
        Prompts::Answer::Yes)
        return;
    // The deletion is addressed to the group "main", the one ImgEdit1Load creates when a document
    // has none.
    if (edit_) edit_->DeleteAnnotationGroup("main");
    btnDeleteSelected->setEnabled(false);
}

void TImageTab::btnPropertiesClick() {
    // The tests run from left to right, so the properties are not opened without a view or without
    // the group. All three failures give the same message.
    if (!edit_ || edit_->SelectAnnotationGroup("main") < 0 || edit_->ShowMarkProperties() < 0) {
        prompts_.Sound("alert.wav");
        prompts_.Warn("There is no currently selected annotation");
    }
}

// Makes the marks part of the page image and saves over the shown document's own file, without
// asking for a name. The result is false without a view or when the save fails, and Modified is
// cleared only after a save that worked.
bool TImageTab::btnBurninClick() {
    if (!edit_) return false;
    edit_->BurnInMarks("main");
    if (int rc = edit_->SaveImageAs(edit_->Image()); rc < 0) {
        // The marks are in the shown pages and stay unsaved; nothing on disk has changed.
        OperationFailed(imaging::ImagingErrorText(rc));
        return false;
    }
    Modified = false;
    return true;
}

void TImageTab::btnSaveImageClick() {
    SaveAsChosenFile(false);
}

// Saves under a name the user picks; false means that nothing was saved, whether through Cancel, a
// missing view or a write error. With burn_in the marks become part of the page image, as
// MayReplaceDocument wants; the Save As button passes false and leaves them as marks.
bool TImageTab::SaveAsChosenFile(bool burn_in) {
    if (!edit_) return false;
    QString file = GetSaveFileName ? GetSaveFileName(edit_->Image()) : QString();
    if (file.isEmpty()) return false;
    // Burning in changes the pages in the view, so it waits until a file has been chosen; after
    // Cancel the marks can still be edited.
    if (burn_in) edit_->BurnInMarks("main");
    if (int rc = edit_->SaveImageAs(file); rc < 0) {
        OperationFailed(imaging::ImagingErrorText(rc));
        return false;
    }
    Modified = false;
    return true;
}

void TImageTab::OperationFailed(const std::string& reason) {
    prompts_.Sound("alert.wav");
    prompts_.Warn("Operation failed with message " + QString::fromStdString(reason));
}

// ---------------------------------------------------------------------------------------------
// Clear

bool TImageTab::btnResetClick() {
    if (ShowImageTab) ShowImageTab();
    // A false result tells the caller that the document is still there, because the user cancelled
    // or the save failed.
    if (!MayReplaceDocument()) return false;
    ClearDocument();
    return true;
}

bool TImageTab::MayReplaceDocument() {
    // The question rests on the view's own record and not on Modified, which merely choosing a
    // tool sets as well.
    if (!edit_ || !edit_->HasUnsavedChanges()) return true;
    // The user sees the document the question is about.
    if (ShowImageTab) ShowImageTab();
    prompts_.Sound("alert.wav");
    const Prompts::Answer a =
        prompts_.Ask("Do you want to save this document ?", Prompts::Buttons::YesNoCancel);
    // Cancel stops the caller, while No falls through to true and lets it drop the changes.
    // Nothing is cleared here; that is left to the caller.
    if (a == Prompts::Answer::Cancel) return false;
    // Nothing is written before the user has chosen where: Cancel there keeps the document as it
    // is, on the screen and on the disk. Notes that could not be written stay on the screen.
    if (a == Prompts::Answer::Yes && !SaveAsChosenFile(true)) return false;
    return true;
}

// Asks nothing, so the changes must have been dealt with before. Beyond emptying the view it
// restores what goes with having no document: the cover page editor is available again, the page
// count is back at 1 and the status reads "Ready".
void TImageTab::ClearDocument() {
    EmptyView();
    Enable(CoverPageEditor1, true);
    if (UpDown1) UpDown1->setValue(1);
    emit StatusText(0, "Ready");
}

// Takes the tab back to its empty state. OpenDocument uses it alone after a failure, ClearDocument
// as part of a full clear. It works without a view too, since the buttons and panels have to be
// reset in either case.
void TImageTab::EmptyView() {
    if (edit_) {
        edit_->SetImage(QString());
        edit_->ClearView();
    }
    if (TThumbManager* thumbs = ThumbManager.get()) thumbs->ClearThumbnails();
    // What acts on a shown document goes with it.
    Enable(FaxSelectedPages1, false);
    Enable(btnReset, false);
    ZoomCombo->setCurrentIndex(0);
    ZoomCombo->setEnabled(false);
    Enable(Print1, false);
    Panel2->hide();
    ShowEditTools(false);
    ResetAnnotationTools();
    btnDeleteSelected->setEnabled(false);
    if (edit_) {
        edit_->SetSelectionRectangle(false);
        edit_->setEnabled(false);
    }
    // Modified is cleared after the view has been emptied, because a MarksChanged signal raised on
    // the way would set it again.
    Modified = false;
    // The shown document's name and size.
    emit StatusText(1, QString());
    emit StatusText(2, QString());
}

// The caller owns the service and must let go of it before the tab is destroyed.
std::unique_ptr<DocumentService> TImageTab::NewDocumentService() {
    return std::make_unique<ImageTabDocuments>(*this);
}

} // namespace ov::app
