/*
 * Mirrors icon, hint and menu in its own fields and passes them to the system tray icon if the
 * desktop had one at construction. Without a tray the setters still record their values, so the
 * getters keep answering. Later icon changes, from the timer or the end of cycling, go through
 * Show.
 */
#include "app/main_window/tray_icon.h"

#include <QMenu>
#include <QSystemTrayIcon>

namespace ov::app {

TCoolTrayIcon::TCoolTrayIcon(const QIcon& icon, QObject* parent)
    : QObject(parent), icon_(icon), current_(icon) {
    timer_.setInterval(500);
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (icons_.empty()) return;
        // The counter only grows and the remainder wraps it: three icons show as 0, 1, 2, 0.
        Show(icons_[next_++ % icons_.size()]);
    });
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray_ = new QSystemTrayIcon(icon, this);
        connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger)
                emit DoubleClicked();
        });
        tray_->show();
    }
}

bool TCoolTrayIcon::Available() const {
    return tray_ && tray_->isVisible();
}

void TCoolTrayIcon::SetHint(const QString& hint) {
    hint_ = hint;
    if (tray_) tray_->setToolTip(hint);
}

void TCoolTrayIcon::SetPopupMenu(QMenu* menu) {
    menu_ = menu;
    if (tray_) tray_->setContextMenu(menu);
}

void TCoolTrayIcon::SetCycleIcons(bool on) {
    if (on) {
        next_ = 0;
        timer_.start();
    } else {
        timer_.stop();
        Show(icon_);
    }
}

void TCoolTrayIcon::Show(const QIcon& icon) {
    current_ = icon;
    if (tray_) tray_->setIcon(icon);
}

} // namespace ov::app
