// The cover page template designer window: its menus, tool bar and status line, the template's
// new / open / save with the page rendered beside it, the preview, the layout options and the
// ready-made tag fields.
#include "cover_pages/cover_editor.h"

#include "cover_pages/cover_files.h"
#include "cover_pages/cover_template.h"
#include "fax_documents/fax_converter_component.h"
#include "platform/core/text_codec.h"
#include "platform/desktop/key_presses.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFontMetrics>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace ov::cover {
namespace fs = std::filesystem;

namespace {

constexpr const char* kAskSave = "Do you want to save this cover page template ?";
// Largest page side the layout options take, in inches (as template files allow).
constexpr double kMaxPageInches = 1000;

// A tool button picture: `glyph` drawn in the middle of a small square.
QIcon GlyphIcon(const QString& glyph, bool bold = false) {
    // A new pixmap has undefined contents, so it is cleared to transparent before anything is
    // drawn.
    QPixmap pixmap(24, 24);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    QFont font = QApplication::font();
    font.setPixelSize(15);
    font.setBold(bold);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(pixmap.rect(), Qt::AlignCenter, glyph);
    return QIcon(pixmap);
}

// A small framed landscape: the picture tools.
QIcon PictureIcon(bool with_arrow) {
    QPixmap pixmap(24, 24);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::black);
    p.setBrush(Qt::white);
    p.drawRect(3, 5, 17, 14);
    p.setBrush(Qt::darkGreen);
    p.drawPolygon(QPolygon({{4, 18}, {10, 10}, {14, 15}, {16, 12}, {19, 18}}));
    if (with_arrow) {
        p.setPen(QPen(Qt::blue, 2));
        p.drawLine(20, 2, 20, 9);
        p.drawLine(17, 6, 20, 9);
        p.drawLine(23, 6, 20, 9);
    }
    return QIcon(pixmap);
}

// The layout options' numbers: whole numbers for the grid, inches ("8.5" or "8,5") for the page.
bool ReadWhole(const QString& text, int& value) {
    bool ok = false;
    // toInt gives 0 for text it cannot read, so the result must be tested before the value is
    // used.
    value = text.trimmed().toInt(&ok);
    return ok;
}
bool ReadInches(const QString& text, double& value) {
    bool ok = false;
    value = QString(text.trimmed()).replace(',', '.').toDouble(&ok);
    return ok && std::isfinite(value) && value > 0 && value <= kMaxPageInches;
}

QString Refusal(const char* entry, const QString& text, const char* wanted) {
    // The three texts go in with one call to arg, which fills the places in a single pass. A "%2"
    // typed by the user therefore stays as typed instead of being filled by the next text.
    return QString("\"%1\" is not %2 for \"%3\".\nThe layout options before it were applied; this one and "
                   "those after it were not.")
        .arg(text, wanted, entry);
}

} // namespace

TFmCover::TFmCover(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Cover Page Template Designer");
    keys_ = new desktop::KeyPresses(this);
    // The prompts and the three dialog functions are replaceable members. Code that swaps them
    // must do so after construction, since the constructor sets them all.
    Prompts = CoverPrompts::Dialogs(this);
    OpenDialog = [this](const QString& folder) {
        return QFileDialog::getOpenFileName(this, "Open", folder, "Cover Page Files (*.fcp)");
    };
    SaveDialog = [this](const QString& folder) {
        return QFileDialog::getSaveFileName(this, "Save As", folder, "Fax Cover Page Files (*.fcp)");
    };
    ExecuteDialog = [](QDialog& d) { return d.exec(); };

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Actions shared by the tool bar and the menus.
    QStyle* s = style();
    // One action carries two names, one for the tool button and one for the menu item. Enabling or
    // disabling it through either name changes both places.
    NewTemplate1 = btnNew = new QAction(s->standardIcon(QStyle::SP_FileIcon), "&New Template", this);
    btnNew->setToolTip("Create New Template");
    btnNew->setShortcut(QKeySequence("Ctrl+N"));
    OpenTemplate1 = btnOpen =
        new QAction(s->standardIcon(QStyle::SP_DialogOpenButton), "&Open Template", this);
    btnOpen->setToolTip("Open Cover Sheet Template");
    btnOpen->setShortcut(QKeySequence("Ctrl+O"));
    SaveTemplate1 = btnSave =
        new QAction(s->standardIcon(QStyle::SP_DialogSaveButton), "&Save Template", this);
    btnSave->setToolTip("Save Template");
    btnSave->setShortcut(QKeySequence("Ctrl+S"));
    Exit1 = new QAction("E&xit", this);
    Exit1->setShortcut(QKeySequence("Ctrl+X"));
    InsertTextObject1 = btnAddText = new QAction(GlyphIcon("T", true), "Insert Text Object", this);
    btnAddText->setToolTip("Add a Text Object");
    btnAddText->setShortcut(QKeySequence(Qt::Key_Insert));
    InsertImageObject1 = btnAddImage = new QAction(PictureIcon(false), "Insert Image Object", this);
    btnAddImage->setToolTip("Add Image Object");
    btnAddImage->setShortcut(QKeySequence("Ctrl+Ins"));
    DeleteSelectedObject1 = btnDelete =
        new QAction(s->standardIcon(QStyle::SP_TrashIcon), "Delete Selected Object", this);
    btnDelete->setToolTip("Delete Selected Object");
    // While a text box takes the typing, Delete edits its text (the box claims the key first).
    btnDelete->setShortcut(QKeySequence(Qt::Key_Delete));
    btnEditMode = new QAction(GlyphIcon("I", true), "Edit Mode", this);
    btnEditMode->setToolTip("Edit Mode On / Off");
    btnEditMode->setCheckable(true);
    btnCenterH = new QAction(GlyphIcon(QString::fromUtf8("\u2194")), "Center Horizontally", this);
    btnCenterH->setToolTip("Center Selected Field Horizontally");
    btnCenterV = new QAction(GlyphIcon(QString::fromUtf8("\u2195")), "Center Vertically", this);
    btnCenterV->setToolTip("Center Selected Field Vertically");
    btnFont = new QAction(GlyphIcon("F"), "Select Font", this);
    btnFont->setToolTip("Select Font");
    btnLoadImage = new QAction(PictureIcon(true), "Load Image", this);
    btnLoadImage->setToolTip("Load Image");
    btnPreview = new QAction(s->standardIcon(QStyle::SP_FileDialogContentsView), "Preview", this);
    btnPreview->setToolTip("Preview");
    LayoutOptions1 = new QAction("Layout Options...", this);
    LayoutOptions1->setShortcut(QKeySequence("Ctrl+L"));

    TagMenu = new QMenu("Tags", this);
    InsertTagObject1 = new QMenu("Insert Tag Object", this);
    for (std::size_t i = 0; i < kTagEntries.size(); ++i) {
        QAction* a = TagMenu->addAction(kTagEntries[i].Caption, this, [this, i] { InsertTag(i); });
        // The menu "Insert Tag Object" shares the actions of the "Tags" menu but leaves out the
        // last entry, the action line that InsertTag sizes specially. A new tag must therefore go
        // before that last entry.
        if (i + 1 < kTagEntries.size()) InsertTagObject1->addAction(a);
    }

    auto* menus = new QMenuBar(this);
    QMenu* file = menus->addMenu("&File");
    file->addActions({NewTemplate1, OpenTemplate1, SaveTemplate1});
    file->addSeparator();
    file->addAction(Exit1);
    QMenu* objects = menus->addMenu("Objects");
    objects->addActions({InsertTextObject1, InsertImageObject1});
    objects->addMenu(InsertTagObject1);
    objects->addAction(DeleteSelectedObject1);
    menus->addMenu("Layout")->addAction(LayoutOptions1);
    layout->setMenuBar(menus);

    ToolBar1 = new QToolBar(this);
    ToolBar1->setIconSize(QSize(24, 24));
    ToolBar1->addActions({btnNew, btnOpen, btnSave});
    ToolBar1->addSeparator();
    ToolBar1->addActions({btnAddText, btnAddImage});
    btnTags = new QToolButton(ToolBar1);
    btnTags->setText("Tags");
    btnTags->setToolTip("Insert Replacement Tag");
    btnTags->setMenu(TagMenu);
    btnTags->setPopupMode(QToolButton::InstantPopup);
    btnTags->setToolButtonStyle(Qt::ToolButtonTextOnly);
    ToolBar1->addWidget(btnTags);
    ToolBar1->addAction(btnDelete);
    ToolBar1->addSeparator();
    ToolBar1->addActions({btnEditMode, btnCenterH, btnCenterV, btnFont, btnLoadImage});
    ToolBar1->addSeparator();
    ToolBar1->addAction(btnPreview);
    layout->addWidget(ToolBar1);

    ClientPanel = new QFrame(this);
    ClientPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    ClientPanel->setLineWidth(1);
    auto* client = new QVBoxLayout(ClientPanel);
    client->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(ClientPanel, 1);

    auto* status = new QStatusBar(this);
    status->setSizeGripEnabled(false);
    FileNameText = new QLabel(status);
    FileNameText->setFixedWidth(140);
    ModeText = new QLabel(status);
    ModeText->setFixedWidth(89);
    ProgressBar1 = new QProgressBar(status);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->hide();
    status->addWidget(FileNameText);
    status->addWidget(ModeText);
    status->addWidget(ProgressBar1, 1);
    layout->addWidget(status);

    connect(btnNew, &QAction::triggered, this, [this] { NewTemplate1Click(); });
    connect(btnOpen, &QAction::triggered, this, [this] { OpenTemplate1Click(); });
    connect(btnSave, &QAction::triggered, this, [this] { SaveTemplate1Click(); });
    connect(Exit1, &QAction::triggered, this, [this] { close(); });
    connect(btnAddText, &QAction::triggered, this, [this] { AddTextObjectClick(); });
    connect(btnAddImage, &QAction::triggered, this, [this] { AddImageObjectClick(); });
    connect(btnDelete, &QAction::triggered, this, [this] { DeleteSelectedObjectClick(); });
    // The triggered signal comes from the user working the button, not from setChecked.
    // NewDesigner, LoadTemplate and SwitchEditMode can thus set the button to match the panel
    // without EditModeClick running.
    connect(btnEditMode, &QAction::triggered, this, [this](bool down) { EditModeClick(down); });
    // Designer is looked up when the action runs, because NewDesigner replaces the object. A
    // connection made straight to the panel would stay tied to the first designer.
    connect(btnCenterH, &QAction::triggered, this, [this] { Designer->Panel->CenterSelectedField(true); });
    connect(btnCenterV, &QAction::triggered, this, [this] { Designer->Panel->CenterSelectedField(false); });
    connect(btnFont, &QAction::triggered, this, [this] { Designer->Panel->ChooseFont(); });
    connect(btnLoadImage, &QAction::triggered, this, [this] { Designer->Panel->ChoosePicture(); });
    connect(btnPreview, &QAction::triggered, this, [this] { PreviewClick(); });
    connect(LayoutOptions1, &QAction::triggered, this, [this] { LayoutOptions1Click(); });

    // The timer only runs while the window is up: showEvent starts it and closeEvent stops it.
    // Once a second it sets the buttons from the state of the model.
    ButtonTimer = new QTimer(this);
    ButtonTimer->setInterval(1000);
    connect(ButtonTimer, &QTimer::timeout, this, [this] { ButtonTimerTimer(); });

    SetSaveEnabled(false);
    for (QAction* a : {btnDelete, btnCenterH, btnCenterV, btnFont, btnLoadImage, btnEditMode})
        a->setEnabled(false);
    btnPreview->setEnabled(false);
    // This has to follow the creation of the widgets and actions, since NewDesigner puts the
    // designer into the layout of ClientPanel and writes to btnEditMode and ModeText.
    NewDesigner();
    resize(760, 640);
}

TFmCover::~TFmCover() {
    // closeEvent normally takes the filter out; this covers a window destroyed while still
    // showing. Removing a filter that is not installed does nothing.
    qApp->removeEventFilter(this);
}

PageGeometry TFmCover::Geometry() const {
    return Designer->Model().Panel.Geometry();
}

// Puts a fresh, empty designer in place of the current one, and with it a new model. The file name
// and the Save and Preview buttons are not touched, so each caller that drops a template resets
// those itself. Pointers or references into the old designer must not be kept across this call.
void TFmCover::NewDesigner() {
    if (Designer) {
        // Hiding takes the old designer off the screen at once, while deleteLater keeps the object
        // alive until control is back in the event loop, so a call still running inside it can
        // finish.
        Designer->hide();
        Designer->deleteLater();
    }
    Designer = new TFaxDesigner(ClientPanel);
    // The callbacks belong to one designer and must be set again for each new one. Warn looks at
    // Prompts when it is called, so prompts replaced later are used too.
    Designer->Panel->Warn = [this](const QString& text) {
        if (Prompts.Warn) Prompts.Warn(text);
    };
    Designer->Model().Panel.OnSelect = [this](bool has_selection) { SelectionChanged(has_selection); };
    ClientPanel->layout()->addWidget(Designer);
    Designer->show();
    // A new designer starts in design mode; the Edit button says so.
    btnEditMode->setChecked(false);
    SetModeText();
}

// The result is null when no field is selected; EnableFieldTools relies on that, as dynamic_cast
// of a null pointer gives null.
TBaseField* TFmCover::SelectedField() const {
    return Designer->Panel->SelectedField();
}

void TFmCover::SetModeText() {
    ModeText->setText(Designer->Model().Panel.EditMode() ? "Edit Mode" : "Design Mode");
}

void TFmCover::SetSaveEnabled(bool on) {
    btnSave->setEnabled(on); // the button and the menu item
}

void TFmCover::ShowFileName() {
    FileNameText->setText(FileName.empty() ? QString()
                                           : QString::fromStdString(fs::path(FileName).filename().string()));
}

// ---------------------------------------------------------------------------------------------
// Life of the window

void TFmCover::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The template handed over by the chooser is opened once, when the window comes up: later
    // activations (after a dialog or the preview) keep what the user has done since.
    if (!FileToOpen.empty()) {
        // A failed load has already been reported by LoadTemplate, and the window still comes up,
        // with Preview left as it was.
        if (LoadTemplate(FileToOpen)) btnPreview->setEnabled(true);
    } else {
        FileName.clear();
        ShowFileName();
    }
    // Installed on the application, not on this window, because key events go to the control with
    // the focus. Installing it again does not add a second copy, as Qt keeps one entry for each
    // filter object.
    qApp->installEventFilter(this);
    ButtonTimer->start();
}

void TFmCover::closeEvent(QCloseEvent* event) {
    if (!closing_) {
        // QDialog::closeEvent calls reject() while the window is visible, and reject() calls
        // close() unless closing_ is set. Without the flag the two would call each other again and
        // the save question would come up a second time.
        closing_ = true;
        // The question comes first, while the designer still holds the template and the window is
        // still there to carry the dialogs.
        AskSaveTemplate();
        ButtonTimer->stop();
        qApp->removeEventFilter(this);
        QDialog::closeEvent(event);
        closing_ = false;
        // The next showing starts with an empty page.
        NewDesigner();
        SetSaveEnabled(false);
        FileName.clear();
        ShowFileName();
        btnPreview->setEnabled(false);
        return;
    }
    QDialog::closeEvent(event);
}

void TFmCover::reject() {
    // Escape and the window's close button close the window as "Exit" does.
    if (closing_)
        QDialog::reject();
    else
        close();
}

bool TFmCover::eventFilter(QObject* watched, QEvent* event) {
    // The window sees every key released, whichever of its controls has the focus.
    if (event->type() == QEvent::KeyRelease && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this) {
        // Only a key that went down in this window, not in a dialog above it.
        auto* key = static_cast<QKeyEvent*>(event);
        // The event is only observed and still reaches its control. Both keys set a fixed mode
        // rather than flip it, so pressing F2 twice leaves Edit Mode on.
        if (keys_->ReleasedHere(*key)) {
            if (key->key() == Qt::Key_F2) SwitchEditMode(true);
            if (key->key() == Qt::Key_F3) SwitchEditMode(false);
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TFmCover::SwitchEditMode(bool on) {
    // setChecked does not run EditModeClick, so the panel and the status text are set here as
    // well. This path does not look at whether the button is enabled.
    btnEditMode->setChecked(on);
    Designer->Panel->SetEditMode(on);
    SetModeText();
}

void TFmCover::EditModeClick(bool down) {
    // The button has already changed its own state when this runs, so only the panel and the
    // status text have to follow.
    Designer->Panel->SetEditMode(down);
    SetModeText();
}

// ---------------------------------------------------------------------------------------------
// Files

void TFmCover::AskSaveTemplate() {
    // An unchanged template passes without sound or question. Both prompts may be empty functions;
    // with no AskYesNo nothing is saved. The callers get no result and go on in either case.
    if (!Designer->Model().Panel.Modified()) return;
    if (Prompts.Sound) Prompts.Sound("alert.wav");
    if (Prompts.AskYesNo && Prompts.AskYesNo(kAskSave)) SaveTemplate1Click();
}

void TFmCover::NewTemplate1Click() {
    // Must come before NewDesigner, which throws away the model that would be saved.
    AskSaveTemplate();
    NewDesigner();
    FileName.clear();
    ShowFileName();
    // Holds until the next tick of ButtonTimer, which turns Save off again while the page has no
    // field.
    SetSaveEnabled(true);
    btnDelete->setEnabled(Designer->Model().Panel.HasSelection());
}

// Loads into the current designer and returns whether that worked. FileName and the labels change
// only after success, so after an error the window still names the earlier file. Preview and Save
// are left to the callers.
bool TFmCover::LoadTemplate(const std::string& file) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        Designer->LoadFromFile(file);
    } catch (const std::exception& e) {
        // The wait cursor is taken back before the message, so the box does not appear under an
        // hourglass. Override cursors form a stack, so each path must restore exactly once.
        QApplication::restoreOverrideCursor();
        if (Prompts.Error) Prompts.Error(QString::fromLocal8Bit(e.what()));
        return false;
    }
    QApplication::restoreOverrideCursor();
    FileName = file;
    ShowFileName();
    // The mode is read back from the panel after loading, so that the button and the status text
    // agree with it.
    btnEditMode->setChecked(Designer->Model().Panel.EditMode());
    SetModeText();
    return true;
}

void TFmCover::OpenTemplate1Click() {
    AskSaveTemplate();
    const fs::path folder = EnsureCoverPagesFolder();
    // A cancelled dialog gives an empty string, and so does a missing OpenDialog. The current
    // template then stays open.
    const QString chosen = OpenDialog ? OpenDialog(QString::fromStdString(folder.string())) : QString();
    if (!chosen.isEmpty() && LoadTemplate(chosen.toStdString())) {
        btnPreview->setEnabled(true);
        SetSaveEnabled(true);
    }
    SetModeText();
}

// Asks for a name each time, even if the template already has one; PreviewClick is the path that
// saves under the known name. The result is true only if the template was written and its page
// rendered. Cancelling gives false without a message.
bool TFmCover::SaveTemplate1Click() {
    const fs::path folder = EnsureCoverPagesFolder();
    const QString chosen = SaveDialog ? SaveDialog(QString::fromStdString(folder.string())) : QString();
    if (chosen.isEmpty()) return false;
    const std::string name = TemplateSaveName(chosen.toStdString());
    // The order matters: if the template cannot be written, no page is rendered. FileName takes
    // the new name only when both steps succeed.
    if (!SaveTemplateFile(name) || !RenderTemplate(name)) return false;
    btnPreview->setEnabled(true);
    FileName = name;
    ShowFileName();
    return true;
}

bool TFmCover::SaveTemplateFile(const std::string& name) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Lets the window repaint after the file dialog has gone. User input is held back so that no
    // key or click can change the template before it is written.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    bool saved = true;
    try {
        Designer->SaveToFile(name);
    } catch (const std::exception& e) {
        saved = false;
        QApplication::restoreOverrideCursor();
        if (Prompts.Error) Prompts.Error(QString::fromLocal8Bit(e.what()));
        return false;
    }
    QApplication::restoreOverrideCursor();
    return saved;
}

// Draws the fields into an image in memory and converts that image to the fax file that the
// preview shows. The picture comes from the model, not from the saved template; the name only
// decides where the result goes. Callers therefore save first and render right after, so that the
// two files match.
bool TFmCover::RenderTemplate(const std::string& name) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    const PageGeometry g = Geometry();
    // A QImage with a side of 0 is null and cannot be painted on, so each side is at least 1. Its
    // pixels start undefined, hence the white fill.
    QImage page(std::max(g.OutputWidth(), 1), std::max(g.OutputHeight(), 1), QImage::Format_RGB32);
    page.fill(Qt::white);
    {
        // The inner block ends the painter before the converter reads the image.
        QPainter painter(&page);
        Designer->Model().Panel.DrawFields(painter, false);
    }
    docs::TFaxConverter converter;
    converter.SetOptions(docs::coDoubleWidth | docs::coYield);
    converter.SetResolution(docs::TFaxResolution::frHigh);
    converter.SetLeftMargin(0);
    converter.SetOutFileName(RenderedPageFile(name).string());
    converter.OnStatus = [this](docs::TCustomFaxConverter&, bool, bool, std::uint32_t, std::uint32_t,
                                std::uint64_t done, std::uint64_t total, bool& abort) {
        abort = false;
        // The progress is a percentage: 50 of 200 gives 25, and a count beyond the total stops at
        // 100. Leaving out zeros avoids a division by zero before the total is known.
        if (done != 0 && total != 0)
            ProgressBar1->setValue(int(std::min<std::uint64_t>(done * 100 / total, 100)));
    };
    ProgressBar1->setValue(0);
    ProgressBar1->show();
    QString error;
    try {
        converter.ConvertBitmapToFile(page);
    } catch (const std::exception& e) {
        // The error is only kept here. It is shown after the progress bar is hidden and the cursor
        // restored, so one path does the tidying for success and failure.
        error = "The cover page could not be converted to " +
                QString::fromStdString(RenderedPageFile(name).string()) + ": " +
                QString::fromLocal8Bit(e.what());
    }
    ProgressBar1->hide();
    if (error.isEmpty()) QApplication::beep();
    QApplication::restoreOverrideCursor();
    EnableFieldTools(true);
    if (!error.isEmpty() && Prompts.Error) Prompts.Error(error);
    return error.isEmpty();
}

void TFmCover::PreviewClick() {
    if (!FileName.empty()) {
        // A named template is saved and rendered again only if it has changed or has no rendered
        // page yet. An unchanged one with its page goes straight to the viewer.
        if (Designer->Model().Panel.Modified() || !HasRenderedPage(FileName)) {
            if (!SaveTemplateFile(FileName) || !RenderTemplate(FileName)) return;
        }
    } else if (!SaveTemplate1Click()) {
        // No name was given (or nothing could be written): there is no page to show.
        return;
    }
    TFmPreview preview(this);
    try {
        // Loading the page may throw. The error is then reported and the dialog, a local object,
        // goes away without having been shown.
        preview.FaxViewer1->SetFileName(QString::fromStdString(RenderedPageFile(FileName).string()));
    } catch (const std::exception& e) {
        if (Prompts.Error) Prompts.Error(QString::fromLocal8Bit(e.what()));
        return;
    }
    ExecuteDialog(preview);
    unsetCursor();
}

// ---------------------------------------------------------------------------------------------
// Layout

void TFmCover::LayoutOptions1Click() {
    TFmLayout dialog(this);
    const FaxPanelModel& panel = Designer->Model().Panel;
    // Only the grid entries are filled from the panel. The dialog sets the page size itself when
    // it is shown, so writing the width or height here would have no lasting effect.
    dialog.cbShowGrid->setChecked(panel.ShowGrid());
    dialog.cbSnapToGrid->setChecked(panel.SnapToGrid());
    dialog.edGridX->setText(QString::number(panel.GridX()));
    dialog.edGridY->setText(QString::number(panel.GridY()));
    if (ExecuteDialog(dialog) != QDialog::Accepted) return;
    const QString refused = ApplyLayout(dialog);
    if (refused.isEmpty()) return;
    if (Prompts.Sound) Prompts.Sound("alert.wav");
    if (Prompts.Warn) Prompts.Warn(refused);
}

// Applies the entries from top to bottom and stops at the first one it cannot read, returning the
// message for it, or an empty string when all went in. With "20" and "x" as spacing, the two check
// boxes and the horizontal 20 take effect, while the vertical spacing and the page size stay as
// they were. The order must match what the text in Refusal promises.
QString TFmCover::ApplyLayout(const TFmLayout& d) {
    TFaxPanel& panel = *Designer->Panel;
    panel.SetShowGrid(d.cbShowGrid->isChecked());
    panel.SetSnapToGrid(d.cbSnapToGrid->isChecked());
    int grid = 0;
    if (!ReadWhole(d.edGridX->text(), grid))
        return Refusal("Horizontal:", d.edGridX->text(), "a whole number");
    panel.SetGridX(grid);
    if (!ReadWhole(d.edGridY->text(), grid)) return Refusal("Vertical:", d.edGridY->text(), "a whole number");
    panel.SetGridY(grid);
    double inches = 0;
    if (!ReadInches(d.edWidth->text(), inches))
        return Refusal("Page width in inches:", d.edWidth->text(), "a page size in inches");
    Designer->SetPageWidth(inches);
    if (!ReadInches(d.edHeight->text(), inches))
        return Refusal("Page height in inches:", d.edHeight->text(), "a page size in inches");
    Designer->SetPageHeight(inches);
    return {};
}

// ---------------------------------------------------------------------------------------------
// Fields and tools

void TFmCover::AddTextObjectClick() {
    Designer->Panel->AddTextField();
}

void TFmCover::AddImageObjectClick() {
    Designer->Panel->AddImageField();
}

void TFmCover::DeleteSelectedObjectClick() {
    Designer->Panel->DeleteSelectedFields();
    // Sets the tools from what is selected after the deletion, without waiting for the timer.
    SelectionChanged(Designer->Model().Panel.HasSelection());
}

void TFmCover::InsertTag(std::size_t entry) {
    if (entry >= kTagEntries.size()) return;
    TFaxPanel& panel = *Designer->Panel;
    FaxPanelModel& model = Designer->Model().Panel;
    panel.AddTextField();
    // Puts the panel in the mode that the button shows, now that the field has been added.
    panel.SetEditMode(btnEditMode->isChecked());
    // The text goes to whichever field is selected after adding, and with none selected there is
    // nothing to fill.
    const int i = model.SelectedField();
    if (i < 0) return;
    model.SetText(i, kTagEntries[entry].Text);
    if (entry + 1 == kTagEntries.size()) {
        // The action line fits on one line of the field's font.
        const DesignerField& f = model.Fields()[std::size_t(i)];
        QRect b = f.Bounds;
        const int wanted = QFontMetrics(f.ShownFont()).horizontalAdvance(QString(kActionFieldLetters, 'X'));
        // The width is cut at the right edge of the page: with a page 800 wide, the field at 700
        // and 300 wanted, it becomes 100. A field at or past the edge still gets a width of 1.
        b.setWidth(std::max(1, std::min(wanted, model.Width() - b.x())));
        model.SetFieldBounds(i, b);
    }
    // The text and bounds were changed in the model directly, so the panel is brought in line with
    // it afterwards.
    panel.Sync();
    SetModeText();
}

// Delete and the centering tools follow the argument alone. "Select Font" and "Load Image" also
// depend on the kind of the selected field: the wrong kind, or no field, turns them off whatever
// the argument is. With the right kind, true turns the tool on and false leaves it unchanged until
// ButtonTimerTimer sets it.
void TFmCover::EnableFieldTools(bool enabled) {
    for (QAction* a : {btnDelete, btnCenterH, btnCenterV})
        a->setEnabled(enabled);
    TBaseField* field = SelectedField();
    const bool text = dynamic_cast<TTextField*>(field) != nullptr;
    const bool image = dynamic_cast<TImageField*>(field) != nullptr;
    if (!text)
        btnFont->setEnabled(false);
    else if (enabled)
        btnFont->setEnabled(true);
    if (!image)
        btnLoadImage->setEnabled(false);
    else if (enabled)
        btnLoadImage->setEnabled(true);
}

// Runs from the OnSelect callback of the current designer and after a deletion, so the buttons
// react at once instead of at the next timer tick.
void TFmCover::SelectionChanged(bool has_selection) {
    EnableFieldTools(has_selection);
    SetModeText();
    btnDelete->setEnabled(has_selection);
}

void TFmCover::ButtonTimerTimer() {
    const FaxPanelModel& model = Designer->Model().Panel;
    const bool fields = model.FieldCount() > 0;
    const int selected = model.SelectedField();
    const bool s = selected >= 0;
    // Text is only a filler when nothing is selected; the tests below look at s first, so it never
    // enables a tool.
    const FieldKind kind = s ? model.Fields()[std::size_t(selected)].Kind : FieldKind::Text;
    // Save and Preview follow the number of fields, not whether the template has changed. This
    // overrules what the other methods set, so a lasting change to when a button is enabled has to
    // be made here too.
    SetSaveEnabled(fields);
    btnPreview->setEnabled(fields);
    for (QAction* a : {btnCenterH, btnCenterV, btnDelete, btnEditMode})
        a->setEnabled(s);
    btnFont->setEnabled(s && kind == FieldKind::Text);
    btnLoadImage->setEnabled(s && kind == FieldKind::Image);
}

} // namespace ov::cover
