// The main window's keys: they act when released, wherever the focus is in the window.
#include "app/main_window/main_window.h"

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
    // A key event travels up from the focus widget to the window; act on it once. (The next key
    // event may reuse the memory of the last: a key press in between clears the mark.)
    if (event->type() == QEvent::KeyPress) last_key_up_ = nullptr;
    if (event->type() == QEvent::KeyRelease && event != last_key_up_) {
        auto* key = static_cast<QKeyEvent*>(event);
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!key->isAutoRepeat() && widget && widget->window() == this) {
            last_key_up_ = event;
            FormKeyUp(key->key(), key->modifiers());
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

} // namespace ov::app
