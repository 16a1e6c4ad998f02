#pragma once
// Windows that act when a key is released. A key that closes a dialog goes down in the dialog and
// comes up in the window below it, which must not take that release for one of its own keys.
#include <QObject>
#include <QSet>

class QKeyEvent;
class QWidget;

namespace ov::desktop {

// Watches the program's keys for one window (its parent): which keys went down in it and are not
// up yet.
class KeyPresses : public QObject {
public:
    explicit KeyPresses(QWidget* window);
    // True when the key of `release` went down in the window; the window acts on it once.
    bool ReleasedHere(const QKeyEvent& release);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* window_;
    QSet<int> down_;
};

} // namespace ov::desktop
