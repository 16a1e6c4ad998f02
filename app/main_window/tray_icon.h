#pragma once
// The main window's tray icon: minimise to the tray, a hint, a menu, and an icon list that cycles
// every 500 ms while cycling is on. Without a system tray nothing is shown and the window is never
// hidden into it.
#include <QIcon>
#include <QObject>
#include <QTimer>
#include <vector>

class QMenu;
class QSystemTrayIcon;

namespace ov::app {

class TCoolTrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TCoolTrayIcon(const QIcon& icon, QObject* parent = nullptr);
    // True when the desktop has a tray to show the icon in.
    bool Available() const;
    void SetHint(const QString& hint);
    QString Hint() const { return hint_; }
    void SetPopupMenu(QMenu* menu);
    QMenu* PopupMenu() const { return menu_; }
    void SetIconList(std::vector<QIcon> icons) { icons_ = std::move(icons); }
    void SetCycleIcons(bool on);
    bool CycleIcons() const { return timer_.isActive(); }
    // The icon shown now: the main icon, or one of the icon list while cycling.
    QIcon CurrentIcon() const { return current_; }

signals:
    void DoubleClicked();

private:
    void Show(const QIcon& icon);

    QSystemTrayIcon* tray_ = nullptr;
    QIcon icon_;
    QIcon current_;
    QString hint_;
    QMenu* menu_ = nullptr;
    std::vector<QIcon> icons_;
    std::size_t next_ = 0;
    QTimer timer_;
};

} // namespace ov::app
