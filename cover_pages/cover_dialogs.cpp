/*
 * Builds the question and message boxes and two dialogs, one for the page layout and one for
 * viewing a rendered page. The layout dialog fills its paper list and page size from the program
 * settings, once when built and again at each showing, and leaves the grid entries to its caller.
 * It applies nothing itself: the caller reads the edits after OK. The preview dialog keeps its
 * scale in ZoomPercent; the two tool buttons change it, hand it to the fax viewer and then show it
 * in the status bar.
 */
#include "cover_pages/cover_dialogs.h"

#include "app_core/settings.h"
#include "app_core/shared_services.h"
#include "app_core/sound_effects.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

namespace ov::cover {

CoverPrompts CoverPrompts::Dialogs(QWidget* parent) {
    CoverPrompts p;
    // The functions hold the bare parent pointer, so they must not be called once that window is
    // gone. Any result but Yes counts as no, also when the box is closed without an answer.
    p.AskYesNo = [parent](const QString& text) {
        return QMessageBox::question(parent, QApplication::applicationName(), text,
                                     QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::Yes) == QMessageBox::Yes;
    };
    p.Warn = [parent](const QString& text) {
        QMessageBox::warning(parent, QApplication::applicationName(), text);
    };
    p.Error = [parent](const QString& text) {
        QMessageBox::critical(parent, QApplication::applicationName(), text);
    };
    p.Sound = [](const std::string& file) { app::PlaySoundEffect(file); };
    return p;
}

// ---------------------------------------------------------------------------------------------
// Page Layout

namespace {

// Inches with two decimals, as the page edits show them ("8.50").
QString InchesText(double inches) {
    return QString::number(inches, 'f', 2);
}

} // namespace

TFmLayout::TFmLayout(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Page Layout");
    auto* layout = new QVBoxLayout(this);

    auto* grid = new QGroupBox("  Grid  ", this);
    auto* grid_layout = new QVBoxLayout(grid);
    cbShowGrid = new QCheckBox("Show Grid", grid);
    cbSnapToGrid = new QCheckBox("Snap to Grid", grid);
    grid_layout->addWidget(cbShowGrid);
    grid_layout->addWidget(cbSnapToGrid);
    grid_layout->addWidget(new QLabel("Grid Spacing...", grid));
    auto* spacing = new QFormLayout;
    // The 20s stand only until the caller writes its own values. FormActivate leaves the grid
    // entries alone, so what is set before showing survives.
    edGridX = new QLineEdit("20", grid);
    edGridY = new QLineEdit("20", grid);
    spacing->addRow("Horizontal:", edGridX);
    spacing->addRow("Vertical:", edGridY);
    grid_layout->addLayout(spacing);
    layout->addWidget(grid);

    auto* page = new QFormLayout;
    cbPageSize = new QComboBox(this);
    edWidth = new QLineEdit(this);
    edHeight = new QLineEdit(this);
    page->addRow("Page Size:", cbPageSize);
    page->addRow("Page width in inches:", edWidth);
    page->addRow("Page height in inches:", edHeight);
    layout->addLayout(page);

    auto* buttons = new QHBoxLayout;
    btnOk = new QPushButton("OK", this);
    btnCancel = new QPushButton("Cancel", this);
    btnOk->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // The activated signal comes from a choice by the user, not from setCurrentIndex, so
    // FormActivate can select a paper without PaperChanged writing over the size it worked out.
    connect(cbPageSize, &QComboBox::activated, this, &TFmLayout::PaperChanged);
    FormActivate();
}

void TFmLayout::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A width or height written before the dialog is shown is replaced here by the default one.
    FormActivate();
}

void TFmLayout::FormActivate() {
    app::FillPaperSizeList(cbPageSize);
    const int index = app::Globals().DefaultSizeIndex;
    // An index outside the list leaves the selection as it is after filling.
    if (index >= 0 && index < cbPageSize->count()) cbPageSize->setCurrentIndex(index);
    double width = 0, length = 0;
    app::GetPaperSize(index, width, length);
    // Without a size for the default paper, the default page (US letter when "papers.ini" has none).
    if (width <= 0 || length <= 0) {
        // Both sides are replaced even if just one is missing. Each default then falls back by
        // itself: with DefaultPageWidth 0 and DefaultPageLength 14 the edits show "8.50" and
        // "14.00".
        width = app::Globals().DefaultPageWidth > 0 ? app::Globals().DefaultPageWidth : 8.5;
        length = app::Globals().DefaultPageLength > 0 ? app::Globals().DefaultPageLength : 11.0;
    }
    edWidth->setText(InchesText(width));
    edHeight->setText(InchesText(length));
}

void TFmLayout::PaperChanged(int index) {
    double width = 0, length = 0;
    app::GetPaperSize(index, width, length);
    edWidth->setText(InchesText(width));
    edHeight->setText(InchesText(length));
}

// ---------------------------------------------------------------------------------------------
// Preview

TFmPreview::TFmPreview(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Preview");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    ToolBar1 = new QToolBar(this);
    btnZoomOut = ToolBar1->addAction("Zoom Out", this, [this] { ZoomOutClick(); });
    btnZoomIn = ToolBar1->addAction("Zoom in", this, [this] { ZoomInClick(); });
    // The zoom starts at its upper limit, so there is nothing to zoom in to yet.
    btnZoomIn->setEnabled(false);
    layout->addWidget(ToolBar1);
    FaxViewer1 = new docs::TFaxViewer(this);
    FaxViewer1->SetLoadWholeFax(true);
    layout->addWidget(FaxViewer1, 1);
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setSizeGripEnabled(false);
    layout->addWidget(StatusBar1);
    resize(640, 720);
    ShowZoom();
}

void TFmPreview::ShowZoom() {
    StatusBar1->showMessage(QString::number(ZoomPercent) + " %");
}

void TFmPreview::ApplyZoom() {
    // The scale goes to the viewer as a fraction, 70 % as 70/100, and equal on both axes so that
    // the page keeps its proportions.
    FaxViewer1->BeginUpdate();
    FaxViewer1->SetScaling(true);
    FaxViewer1->SetHorizMult(std::uint32_t(ZoomPercent));
    FaxViewer1->SetHorizDiv(100);
    FaxViewer1->SetVertMult(std::uint32_t(ZoomPercent));
    FaxViewer1->SetVertDiv(100);
    FaxViewer1->EndUpdate();
}

void TFmPreview::ZoomInClick() {
    // Steps of 10 from 100 meet both limits exactly: nine clicks on "Zoom Out" lead to 10. The
    // test keeps the limit even when the method is called without the button.
    if (ZoomPercent < 100) {
        ZoomPercent += 10;
        ApplyZoom();
    }
    if (ZoomPercent >= 100) btnZoomIn->setEnabled(false);
    ShowZoom();
    btnZoomOut->setEnabled(ZoomPercent > 10);
}

void TFmPreview::ZoomOutClick() {
    if (ZoomPercent > 10) {
        ZoomPercent -= 10;
        ApplyZoom();
    }
    btnZoomIn->setEnabled(ZoomPercent < 100);
    if (ZoomPercent <= 10) btnZoomOut->setEnabled(false);
    ShowZoom();
}

} // namespace ov::cover
