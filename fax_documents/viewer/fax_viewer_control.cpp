/*
 * Wraps the fax window in a widget that keeps its own copy of each setting and pushes it to the
 * window through the setters. Negative results from opening, scaling, whitespace and whole-fax
 * loading go to CheckFaxResult, which turns them into exceptions. In the other direction, the
 * window's signals are passed on as the control's own. The stored file name is read back from the
 * window after a drop or a failed open, so that it follows what the window shows.
 */
#include "fax_documents/viewer/fax_viewer_control.h"

#include <QVBoxLayout>

#include "platform/core/fax_errors.h"

namespace ov::docs {

// The window is a child of this widget, so Qt deletes it. The true argument matches the initial
// acceptDragged_, which is why the body does not send that setting.
TCustomFaxViewer::TCustomFaxViewer(QWidget* parent) : QWidget(parent), viewer_(new TViewer(this, true)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(viewer_);
    // Focus given to the control goes to the window, which is the one that handles the keys.
    setFocusProxy(viewer_);
    setFocusPolicy(Qt::StrongFocus);
    resize(100, 50);
    connect(viewer_, &TViewer::PageChanged, this, [this](int) { emit PageChange(); });
    connect(viewer_, &TViewer::Error, this, &TCustomFaxViewer::ViewerError);
    connect(viewer_, &TViewer::FileDropped, this, [this](const QString&, int result) {
        // A failed drop raises no DropFile; only the name is brought back in line with the window.
        if (result == 0)
            DoFileDrop();
        else
            fileName_ = viewer_->GetDropFile();
    });
    // Every setting into the new window.
    SetBorderStyle(borderStyle_);
    viewer_->SetFGColor(fgColor_);
    viewer_->SetBGColor(bgColor_);
    viewer_->SetScrollSteps(horizScroll_, vertScroll_);
    SetAutoScaleMode(autoScaleMode_);
    viewer_->SetBusyCursor(QCursor(busyCursor_));
}

void TCustomFaxViewer::SetBorderStyle(TBorderStyle style) {
    borderStyle_ = style;
    if (style == TBorderStyle::bsSingle) {
        viewer_->setFrameStyle(QFrame::Box | QFrame::Plain);
        viewer_->setLineWidth(1);
    } else {
        viewer_->setFrameStyle(QFrame::NoFrame);
    }
}

void TCustomFaxViewer::SetFGColor(const QColor& color) {
    fgColor_ = color;
    viewer_->SetFGColor(color);
    update();
}

void TCustomFaxViewer::SetBGColor(const QColor& color) {
    bgColor_ = color;
    viewer_->SetBGColor(color);
    update();
}

void TCustomFaxViewer::SendScale() {
    // The factors survive while scaling is off: with 3/2 stored, switching off sends 1/1 and
    // switching on again sends 3/2.
    const int r = scaling_ ? viewer_->SetScale(hMult_, hDiv_, vMult_, vDiv_) : viewer_->SetScale(1, 1, 1, 1);
    fax::CheckFaxResult(r);
}

void TCustomFaxViewer::SetScaling(bool on) {
    scaling_ = on;
    SendScale();
}

// Zero is dropped here because the window would answer -1002 and raise an exception. With scaling
// on, each factor is sent at once, so going from 1/1 to 3/2 passes through 3/1 unless BeginUpdate
// holds back the drawing.
void TCustomFaxViewer::SetHorizMult(std::uint32_t value) {
    if (value == 0) return;
    hMult_ = value;
    if (scaling_) SendScale();
}

void TCustomFaxViewer::SetHorizDiv(std::uint32_t value) {
    if (value == 0) return;
    hDiv_ = value;
    if (scaling_) SendScale();
}

void TCustomFaxViewer::SetVertMult(std::uint32_t value) {
    if (value == 0) return;
    vMult_ = value;
    if (scaling_) SendScale();
}

void TCustomFaxViewer::SetVertDiv(std::uint32_t value) {
    if (value == 0) return;
    vDiv_ = value;
    if (scaling_) SendScale();
}

void TCustomFaxViewer::SetAutoScaleMode(TAutoScaleMode mode) {
    autoScaleMode_ = mode;
    viewer_->SetAutoScale(mode == TAutoScaleMode::asDoubleHeight ? kAutoScaleDoubleHeight
                          : mode == TAutoScaleMode::asHalfWidth  ? kAutoScaleHalfWidth
                                                                 : kAutoScaleNone);
}

void TCustomFaxViewer::SendWhitespace() {
    const int r = whitespaceCompression_ ? viewer_->SetWhitespace(whitespaceFrom_, whitespaceTo_)
                                         : viewer_->SetWhitespace(0, 0);
    fax::CheckFaxResult(r);
}

void TCustomFaxViewer::SetWhitespaceCompression(bool on) {
    whitespaceCompression_ = on;
    SendWhitespace();
}

// While compression is on, the pair is sent after each single change, so every intermediate pair
// must be valid too; otherwise set both limits first and then switch it on.
void TCustomFaxViewer::SetWhitespaceFrom(std::uint32_t value) {
    whitespaceFrom_ = value;
    if (whitespaceCompression_) SendWhitespace();
}

void TCustomFaxViewer::SetWhitespaceTo(std::uint32_t value) {
    whitespaceTo_ = value;
    if (whitespaceCompression_) SendWhitespace();
}

void TCustomFaxViewer::SetHorizScroll(std::uint32_t value) {
    horizScroll_ = value;
    viewer_->SetScrollSteps(horizScroll_, vertScroll_);
}

void TCustomFaxViewer::SetVertScroll(std::uint32_t value) {
    vertScroll_ = value;
    viewer_->SetScrollSteps(horizScroll_, vertScroll_);
}

void TCustomFaxViewer::SetAcceptDragged(bool on) {
    acceptDragged_ = on;
    viewer_->SetAcceptDrop(on);
}

void TCustomFaxViewer::SetLoadWholeFax(bool on) {
    loadWholeFax_ = on;
    fax::CheckFaxResult(viewer_->SetLoadWholeFax(on));
}

void TCustomFaxViewer::SetBusyCursor(Qt::CursorShape cursor) {
    busyCursor_ = cursor;
    viewer_->SetBusyCursor(QCursor(cursor));
}

void TCustomFaxViewer::SetFileName(const QString& name) {
    if (name == fileName_) return;
    const int r = viewer_->OpenFile(name);
    if (r < 0) {
        // Must come before the check, which leaves by exception. The name is the earlier file if
        // the window kept it, or empty if none is shown.
        fileName_ = viewer_->GetDropFile();
        fax::CheckFaxResult(r);
    }
    fileName_ = name;
    // The viewer shows a newly opened file at 1/1.
    hMult_ = hDiv_ = vMult_ = vDiv_ = 1;
}

void TCustomFaxViewer::BeginUpdate() {
    viewer_->BeginUpdate();
}

void TCustomFaxViewer::EndUpdate() {
    viewer_->EndUpdate();
}

void TCustomFaxViewer::DoFileDrop() {
    // Stored before the signal so that slots reading FileName already get the dropped file.
    fileName_ = viewer_->GetDropFile();
    emit DropFile(fileName_);
}

} // namespace ov::docs
