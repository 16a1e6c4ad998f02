#pragma once
// The "Image ( F5 )" tab: the shown document in the edit control with its zoom box, fit and
// rotation buttons, the ten annotation tools and the annotation menu, burn-in, save as, the clear
// command, the page buttons (add, delete, rearrange) and the thumbnails beside the document.
//
// The tab keeps the document being worked on (CurrentDocument), whether it has changes not yet
// saved (Modified), and whether the program itself is turning its pages. Everything that shows a
// document goes through OpenDocument / the edit control's Load event here: the open command, the
// fax history, and scanning through DocumentService (ShowDocument, AppendPages).
#include "app/documents/page_dialogs.h"
#include "app/documents/thumbnails.h"
#include "app/prompts.h"
#include "app/services.h"
#include "platform/desktop/elided_label.h"
#include "platform/imaging/page_view.h"
#include "platform/imaging/tiff_document.h"

#include <QObject>
#include <QPointer>
#include <QStyle>
#include <functional>
#include <memory>
#include <string>

class QAction;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QListWidget;
class QMenu;
class QSpinBox;
class QStatusBar;
class QToolButton;
class QWidget;

namespace ov::app {

class TFmGetPagesToFax;

// Thousands separated by commas ("###,###,###,##0").
QString GroupedThousands(long long n);

class TImageTab : public QObject {
    Q_OBJECT
public:
    // Lays out `sheet` (the tab page); `panel1` (the scan page-count panel) goes into its tool row.
    // `services`: the scanning the Scan command starts.
    TImageTab(QWidget* sheet, QWidget* panel1, Prompts& prompts, TServices& services,
              QObject* parent = nullptr);
    ~TImageTab() override;

    // The edit and admin controls, made at the window's creation; the edit control goes into
    // the document area. Either may be freed by the window later (the close question).
    void SetImagingControls(imaging::PageView* edit, imaging::TiffDocument* admin);
    QHBoxLayout* DocumentArea() const { return body_; }
    // The edit control (null before the window makes it and once it has freed it).
    imaging::PageView* Edit() const { return edit_; }

    // --- The window's controls, handed in; the dialog runners default to real dialogs ---
    QPointer<QAction> btnReset, FaxSelectedPages1, Print1, CoverPageEditor1;
    QPointer<QSpinBox> UpDown1;                             // the scan page count
    std::function<void()> ShowImageTab;                     // makes the Image tab active (tab change)
    std::function<int(QDialog&)> ExecuteDialog;             // runs the tab's dialogs modally
    std::function<QString()> GetOpenFileName;               // "Open Document"
    std::function<QString(const QString&)> GetSaveFileName; // "Save Image As", from the shown file

    // --- Document view and annotation ---
    void OpenFax1Click();
    // The open command's steps for a chosen file: shows page 1, or says the document could not be
    // displayed and leaves the view empty. `as_current`: the file becomes CurrentDocument.
    bool OpenDocument(const QString& file, bool as_current = true);
    // A received document printed on arrival: the view is cleared and shows it from page 1
    // without the edit tools (CurrentDocument stays). A shown document with unsaved changes is
    // left on the screen instead. True when the file is shown.
    bool ShowReceivedDocument(const QString& file);
    void ImgEdit1Load(double zoom);
    void ZoomComboChange();
    void btnFitToWidthClick();
    void btnFittoHeightClick();
    void btnFullSizeClick();
    void btnZoomToSelectionClick();
    void btnUnZoomClick();
    void btnRotateLeftClick();
    void btnRotateRightClick();
    void ToolpointerClick(QToolButton* sender);
    void ImgEdit1MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, const QPoint& at);
    void ImgEdit1MarkSelect(Qt::MouseButton button, Qt::KeyboardModifiers shift, int left, int top, int width,
                            int height, int mark_type, const QString& group);
    void ImgEdit1SelectionRectDrawn(const QRect& rect);
    void EditText1Click();
    void DeleteAnnotation1Click();
    void btnDeleteSelectedClick();
    void btnDelAnnsClick();
    void btnPropertiesClick();
    // False when the burnt-in page could not be written (the user has been told).
    bool btnBurninClick();
    void btnSaveImageClick();
    // Clear: false when the user keeps the document (see MayReplaceDocument).
    bool btnResetClick();
    // Asked before anything replaces or clears the shown document, only when it has work not yet
    // saved (marks, turned or burnt-in pages): "Do you want to save this document ?". Yes offers
    // "Save Image As" and saves the document with its notes burnt in where the user chose; No lets
    // the work go. False when the document must stay: Cancel in either, or the save failed (the
    // user has been told).
    bool MayReplaceDocument();
    void ShowEditTools(bool show);
    void ResetAnnotationTools();
    void SyncZoomCombo(int percent);

    // --- Page editing and thumbnails (page_editing.cpp) ---
    void btnAddPageClick();
    void btnDeletePageClick();
    void btnRearrangeClick();
    void BuildThumbnails();
    void ThumbClick(int page);
    // Appends the pages of a TIFF file to the shown document, which is saved with them and shown
    // again; for scanning. False when nothing is shown or the pages could not be added.
    bool AppendPages(const QString& source);
    // Clears the view and the tools without a question (a scan that ended without pages).
    void ClearDocument();
    // Empties the view and puts away the tools and commands that act on a shown document, and its
    // name and size in the status bar, without a question and leaving the state text as it is
    // (call monitoring coming back).
    void EmptyView();

    // --- Faxing the shown document (fax_document.cpp) ---
    // "&Fax" / "Scan && Send Fax": the shown document, or pages scanned now when none is shown.
    void btnFaxClick();
    // "Fax Selected Pages": the pages the user picks, through a copy of the document.
    void FaxSelectedPages1Click();
    // Faxes pages first..last (-1: the first, the last) of the shown document through the
    // in-process fax printer; false when they were not printed (the user has been told).
    bool PrintToFaxDriver(int first_page, int last_page);
    // Faxes pages first..last of a TIFF document (a native path), as PrintToFaxDriver does.
    bool FaxPages(const std::string& document, int first, int last);
    // Runs the page choice of "Fax Selected Pages" modally; tests put their own run in place.
    std::function<int(TFmGetPagesToFax&)> ExecutePagesToFax;
    // Prints pages of a TIFF document to the fax printer (the window wires it); a negative
    // imaging code on failure.
    std::function<int(const std::string& document, int first, int last, const std::string& doc_name)>
        PrintToFaxPrinter;

    // The shown document's service for the rest of the program.
    std::unique_ptr<DocumentService> NewDocumentService();

    // The thumbnails beside the document, from the window's creation to its close (null
    // before and after).
    void CreateThumbnails();
    std::unique_ptr<TThumbManager> ThumbManager;

    // --- State ---
    bool Modified = false;            // the shown document has changes not yet saved
    // Modified, or marks or turned pages in the view that are not saved yet.
    bool ChangedSinceSaved() const { return Modified || (edit_ && edit_->HasUnsavedChanges()); }
    bool PageChangeByProgram = false; // the program, not the user, is turning the pages
    std::string CurrentDocument;      // the document being worked on
    bool AnnotationToolActive = false;
    int SelectedMarkLeft = 0, SelectedMarkTop = 0;
    std::int16_t SelectedMarkType = 0;

    // --- Widgets of the tab ---
    QComboBox* ZoomCombo;
    QListWidget* ThumbBox;
    QWidget *Panel1, *Panel2, *Panel3, *Panel5;
    QToolButton *btnBurnin, *btnDelAnns, *btnProperties, *btnRotateLeft, *btnRotateRight, *btnDeleteSelected;
    QToolButton *btnZoomToSelection, *btnUnZoom, *btnFitToWidth, *btnFittoHeight, *btnFullSize, *btnSaveImage;
    QToolButton *btnAddPage, *btnDeletePage, *btnRearrange;
    QToolButton *Toolpointer, *ToolFreehandLine, *ToolHighlighter, *ToolStraightline, *ToolHollowRectangle;
    QToolButton *ToolFilledRectangle, *Tooltext, *ToolAttachNote, *ToolTextFile, *ToolStamp;
    QStatusBar* StatusBar2;
    desktop::ElidedLabel* StatusBar2Panels[3];
    QMenu* AnnMenu;
    QAction *EditText1, *DeleteAnnotation1;

signals:
    // A text for a panel of the main status bar.
    void StatusText(int panel, const QString& text);

private:
    bool Displayed() const { return edit_ && edit_->ImageDisplayed(); }
    void BuildWidgets(QWidget* sheet, QWidget* panel1);
    QToolButton* Tool(QWidget* panel, const QString& hint, QStyle::StandardPixmap icon, const QString& text);
    void SetPage2Status();
    // The shown page's resolution and size in the tab's status bar (they change as it turns).
    void SetImageStatus();
    int RunDialog(QDialog& dialog);
    // Failures of page operations: "Operation failed with message " and the reason.
    void OperationFailed(const std::string& reason);
    // Saves the shown document over `file` and shows it again from page 1.
    void SaveAndReload(const QString& file);
    void Enable(QAction* action, bool on);
    // "Save Image As": the document (its notes burnt in first when `burn_in`) saved where the user
    // chooses. False when the user cancelled or it could not be written (the user has been told).
    bool SaveAsChosenFile(bool burn_in);

    Prompts& prompts_;
    TServices& services_;
    QPointer<imaging::PageView> edit_;
    imaging::TiffDocument* admin_ = nullptr;
    QHBoxLayout* body_ = nullptr;
    QList<QToolButton*> tools_;
};

} // namespace ov::app
