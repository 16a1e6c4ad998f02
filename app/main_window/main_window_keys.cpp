// The main window's keys: they act when released, wherever the focus is in the window, when they
// went down in it.
#include "app/main_window/main_window.h"

#include "platform/desktop/key_presses.h"

#include <QKeyEvent>

namespace ov::app {

void TfmOV2Main::FormKeyUp(int key, Qt::KeyboardModifiers shift) {
    if (!(shift & Qt::ControlModifier)) {
        if (key >= Qt::Key_F5 && key <= Qt::Key_F9) {
            // SelectTab runs the tab change, which shows the scan page-count panel on the Image tab only.
            SelectTab(key - Qt::Key_F5);
            Panel1->setVisible(key == Qt::Key_F5);
        }
        return;
    }
    // Each key clicks its toolbar button, as the mouse would: a disabled button does nothing.
    QAction* button = nullptr;
    switch (key) {
    case Qt::Key_E:
        button = btnEmail;
        break;
    case Qt::Key_F:
        button = btnFax;
        break;
    case Qt::Key_H:
        button = btnHelp;
        break;
    case Qt::Key_P:
        // A tool button with a menu: its click is the Print command or, with nothing shown, the
        // printer's set-up.
        if (btnPrint->isEnabled()) btnPrint->click();
        return;
    case Qt::Key_S:
        button = btnScan;
        break;
    case Qt::Key_T:
        button = btnOptions;
        break;
    default:
        return;
    }
    if (button->isEnabled()) button->trigger();
}

bool TfmOV2Main::eventFilter(QObject* watched, QEvent* event) {
    // A key event travels up from the focus widget to the window: the window acts on a release once,
    // and only when the key went down in it (not in a dialog above it, which the key closed).
    if (event->type() == QEvent::KeyRelease) {
        auto* key = static_cast<QKeyEvent*>(event);
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->window() == this && keys_->ReleasedHere(*key))
            FormKeyUp(key->key(), key->modifiers());
    }
    return QMainWindow::eventFilter(watched, event);
}

} // namespace ov::app
