// The window's printing and scanning parts: the "&Print" button with its menu, "&Scan", "&Copy"
// and the scanner commands reach them through Services().
#include "app/main_window/main_window.h"
#include "app/documents/printing.h"
#include "app/documents/scanning.h"

namespace ov::app {

// Makes the printing and scanning parts and wires the scanner to the window, so that scanning can
// write status text and empty the view without knowing the widgets. CreateParts runs this before
// the image tab exists, so the scanner's callbacks look up image_tab_ when called, not when wired.
// The print button's click prints a shown document and otherwise opens the printer set-up.
void TfmOV2Main::CreateDeviceParts() {
    services_.printing = NewPrintingPart();
    services_.scanning = NewScanningPart();
}

std::unique_ptr<PrintingService> TfmOV2Main::NewPrintingPart() {
    return std::make_unique<TPrinting>(Ask(), services_, this);
}

std::unique_ptr<ScanningService> TfmOV2Main::NewScanningPart() {
    TScanning::Wiring scan;
    scan.Status = [this](int panel, const QString& text) { SetStatusText(panel, text); };
    scan.ClearView = [this] {
        ZoomCombo->setCurrentIndex(0);
        if (ImgEdit1) {
            ImgEdit1->ClearView();
            ImgEdit1->SetImage(QString());
        }
        FaxSelectedPages1->setEnabled(false);
        btnReset->setEnabled(false);
    };
    // A disabled reset button counts as nothing to clear and gives true at once.
    scan.ClearDocument = [this] { return !btnReset->isEnabled() || image_tab_->btnResetClick(); };
    return std::make_unique<TScanning>(Ask(), services_, this, Edit1, std::move(scan));
}

bool TfmOV2Main::DocumentShown() const {
    return ImgEdit1 && ImgEdit1->ImageDisplayed() && !ImgEdit1->Image().isEmpty();
}

void TfmOV2Main::btnPrintClick() {
    Print1->setEnabled(DocumentShown());
    if (Print1->isEnabled())
        Print1Click();
    else
        PrinterSetup1Click();
}

} // namespace ov::app
