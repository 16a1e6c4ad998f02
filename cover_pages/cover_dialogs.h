#pragma once
// The small windows of the cover page editor: "Page Layout" (grid and page size) and "Preview"
// (a rendered page at 10 to 100 %), and the questions and messages the cover page windows put to
// the user.
#include "fax_documents/viewer/fax_viewer_control.h"

#include <QDialog>
#include <QString>
#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QStatusBar;
class QToolBar;

namespace ov::cover {

// Questions, messages and sounds of the cover page windows. Dialogs() shows message boxes over a
// window and plays the program's sound effects; tests and the program put their own in place.
struct CoverPrompts {
    std::function<bool(const QString&)> AskYesNo; // true for Yes
    std::function<void(const QString&)> Warn;
    std::function<void(const QString&)> Error;
    std::function<void(const std::string&)> Sound; // "alert.wav", ...
    static CoverPrompts Dialogs(QWidget* parent);
};

// "Page Layout": grid options filled and read by the editor, and a page size that starts as the
// default paper of the settings.
class TFmLayout : public QDialog {
    Q_OBJECT
public:
    explicit TFmLayout(QWidget* parent = nullptr);

    QCheckBox *cbShowGrid, *cbSnapToGrid;
    QLineEdit *edGridX, *edGridY;  // "Horizontal:", "Vertical:"
    QComboBox* cbPageSize;         // the paper names of "papers.ini"
    QLineEdit *edWidth, *edHeight; // "Page width in inches:", "Page height in inches:"
    QPushButton *btnOk, *btnCancel;

    // Fills the paper list, selects the default paper (DefaultSizeIndex) and shows its size.
    void FormActivate();
    // Shows the width and length of the paper chosen in the list ("8.50").
    void PaperChanged(int index);

protected:
    void showEvent(QShowEvent* event) override;
};

// "Preview": the rendered page of a template, whole fax loaded, zoomed in steps of 10 % between
// 10 % and 100 % (100 % at first).
class TFmPreview : public QDialog {
    Q_OBJECT
public:
    explicit TFmPreview(QWidget* parent = nullptr);

    int ZoomPercent = 100;
    QToolBar* ToolBar1;
    QAction *btnZoomOut, *btnZoomIn;
    docs::TFaxViewer* FaxViewer1;
    QStatusBar* StatusBar1;

    void ZoomInClick();
    void ZoomOutClick();

private:
    void ApplyZoom();
    void ShowZoom();
};

} // namespace ov::cover
