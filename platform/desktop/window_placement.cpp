#include "platform/desktop/window_placement.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace ov::desktop {
namespace {

QScreen* ScreenOf(const QWidget* window) {
    if (QScreen* screen = window->screen()) return screen;
    return QGuiApplication::primaryScreen();
}

// The window's frame around its client area; none until the window manager has framed it. Asked
// of the window system: a widget keeps the frame it knew at its last move, and a window manager
// may frame a window without moving it.
QMargins FrameOf(const QWidget* window) {
    if (const QWindow* handle = window->windowHandle()) return handle->frameMargins();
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

    // Places the window once it is on the screen: a window moved before it is mapped may never
    // learn the frame the window manager puts around it. The frame comes a moment later.
    void Shown() {
        placed_ = false;
        for (int ms : {0, 50, 250, 1000})
            QTimer::singleShot(ms, this, [this] { Keep(); });
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != window_) return false;
        switch (event->type()) {
        case QEvent::Show:
            Shown();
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

Placement* PlacementOf(QWidget* window) {
    return dynamic_cast<Placement*>(
        window->findChild<QObject*>(Placement::kName, Qt::FindDirectChildrenOnly));
}

// The windows the helper keeps on the screen: main windows, dialogs, tool windows and the splash,
// not the popups (menus, lists, tips) that place themselves beside what opened them.
bool OwnWindow(const QWidget* widget) {
    if (!widget->isWindow()) return false;
    const Qt::WindowType type = widget->windowType();
    return type == Qt::Window || type == Qt::Dialog || type == Qt::Tool || type == Qt::SplashScreen;
}

// Places each of the program's windows as it is shown, unless it has a place of its own already.
class ScreenKeeper : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* window = static_cast<QWidget*>(watched);
            if (OwnWindow(window) && !PlacementOf(window)) PlaceOnScreen(window, {});
        }
        return false;
    }
};

} // namespace

void MoveInsideScreen(QWidget* window, Qt::Alignment where) {
    if (!window || window->isMaximized() || window->isFullScreen()) return;
    QScreen* screen = ScreenOf(window);
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QMargins margins = FrameOf(window);
    // A window larger than the area becomes smaller, frame included, as far as its least size lets it.
    const QSize room = area.size().shrunkBy(margins);
    const QSize size = window->size();
    if (size.width() > room.width() || size.height() > room.height()) {
        const QSize fitted = size.boundedTo(room).expandedTo(window->minimumSize());
        if (fitted != size) window->resize(fitted);
    }
    const QRect frame = window->geometry().marginsAdded(margins);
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
    // Placed by its client area, with the frame the window system knows around it (a widget's own
    // idea of its frame may be older).
    if (at != frame.topLeft())
        window->setGeometry(QRect(at + QPoint(margins.left(), margins.top()), window->size()));
}

void PlaceOnScreen(QWidget* window, Qt::Alignment where) {
    if (!window) return;
    if (Placement* placement = PlacementOf(window)) {
        placement->SetPlace(where);
        return;
    }
    auto* placement = new Placement(window, where);
    window->installEventFilter(placement);
    if (window->isVisible()) placement->Shown();
}

void KeepWindowsOnScreen() {
    static QPointer<ScreenKeeper> keeper;
    if (keeper || !qApp) return;
    keeper = new ScreenKeeper(qApp);
    qApp->installEventFilter(keeper);
}

} // namespace ov::desktop
