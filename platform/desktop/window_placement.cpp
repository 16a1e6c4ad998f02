#include "platform/desktop/window_placement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>

namespace ov::desktop {
namespace {

QScreen* ScreenOf(const QWidget* window) {
    if (QScreen* screen = window->screen()) return screen;
    return QGuiApplication::primaryScreen();
}

// The window's frame around its client area; none until the window manager has framed it.
QMargins FrameOf(const QWidget* window) {
    const QRect frame = window->frameGeometry(), client = window->geometry();
    return {client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
            frame.bottom() - client.bottom()};
}

// Watches one window: placed at each show, kept inside on each resize, and again when its frame
// arrives (a move that changes the frame, never a move by the user).
class Placement : public QObject {
public:
    static constexpr const char* kName = "ov-window-placement";
    Placement(QWidget* window, Qt::Alignment where) : QObject(window), window_(window), where_(where) {
        setObjectName(kName);
    }
    void SetPlace(Qt::Alignment where) { where_ = where; }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != window_) return false;
        switch (event->type()) {
        case QEvent::Show:
            // Placed once the window is on the screen: a window moved before it is mapped may never
            // learn the frame the window manager puts around it. The frame comes a moment later.
            placed_ = false;
            for (int ms : {0, 50, 250})
                QTimer::singleShot(ms, this, [this] { Keep(); });
            break;
        case QEvent::Resize:
            if (placed_) Keep();
            break;
        case QEvent::Move:
            if (placed_ && FrameOf(window_) != frame_) Keep();
            break;
        default:
            break;
        }
        return false;
    }

private:
    void Place() {
        MoveInsideScreen(window_, where_);
        frame_ = FrameOf(window_);
        placed_ = true;
    }
    void Keep() {
        if (!window_ || !window_->isVisible()) return;
        // Until the frame is known the place asked for is kept, measured with the frame once it is.
        if (!placed_ || FrameOf(window_) != frame_) {
            Place();
            return;
        }
        MoveInsideScreen(window_);
    }

    QPointer<QWidget> window_;
    Qt::Alignment where_;
    QMargins frame_;
    bool placed_ = false;
};

int Clamp(int value, int low, int high) {
    return high < low ? low : std::clamp(value, low, high);
}

} // namespace

void MoveInsideScreen(QWidget* window, Qt::Alignment where) {
    if (!window) return;
    QScreen* screen = ScreenOf(window);
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QRect frame = window->frameGeometry();
    QPoint at = frame.topLeft();
    if (where & Qt::AlignLeft) at.setX(area.left());
    if (where & Qt::AlignRight) at.setX(area.right() - frame.width() + 1);
    if (where & Qt::AlignHCenter) at.setX(area.left() + (area.width() - frame.width()) / 2);
    if (where & Qt::AlignTop) at.setY(area.top());
    if (where & Qt::AlignBottom) at.setY(area.bottom() - frame.height() + 1);
    if (where & Qt::AlignVCenter) at.setY(area.top() + (area.height() - frame.height()) / 2);
    // Inside the area; a window larger than it keeps its title bar and left edge on the screen.
    at.setX(Clamp(at.x(), area.left(), area.right() - frame.width() + 1));
    at.setY(Clamp(at.y(), area.top(), area.bottom() - frame.height() + 1));
    // A window's position is its frame's.
    if (at != window->pos()) window->move(at);
}

void PlaceOnScreen(QWidget* window, Qt::Alignment where) {
    if (!window) return;
    if (auto* placement = dynamic_cast<Placement*>(
            window->findChild<QObject*>(Placement::kName, Qt::FindDirectChildrenOnly))) {
        placement->SetPlace(where);
        return;
    }
    window->installEventFilter(new Placement(window, where));
    if (window->isVisible()) MoveInsideScreen(window, where);
}

} // namespace ov::desktop
