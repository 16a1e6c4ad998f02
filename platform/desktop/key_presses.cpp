#include "platform/desktop/key_presses.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace ov::desktop {

KeyPresses::KeyPresses(QWidget* window) : QObject(window), window_(window) {
    // Every key event, wherever it goes: a key that goes down in another window is not this one's.
    qApp->installEventFilter(this);
}

bool KeyPresses::ReleasedHere(const QKeyEvent& release) {
    return !release.isAutoRepeat() && down_.remove(release.key());
}

bool KeyPresses::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride: // comes first; a press that a shortcut takes never comes
    case QEvent::KeyRelease: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->isAutoRepeat() || !watched->isWidgetType()) break;
        const bool here = static_cast<QWidget*>(watched)->window() == window_;
        if (here && event->type() != QEvent::KeyRelease)
            down_.insert(key->key());
        else if (!here)
            down_.remove(key->key());
        break;
    }
    case QEvent::WindowDeactivate:
        // Keys released while another window (or program) has the keyboard never come here.
        if (watched == window_) down_.clear();
        break;
    default:
        break;
    }
    return false;
}

} // namespace ov::desktop
