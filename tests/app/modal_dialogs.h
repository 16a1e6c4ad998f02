#pragma once
// Acting on a modal dialog that the code under test opens with exec(): the action runs from the
// dialog's own event loop, as a user's clicks would.
#include <QApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>

namespace ov::test {

// Runs `act` once on the next modal dialog of type T that shows. When none shows within
// `wait_ms`, the test fails and whatever modal dialog is open is closed.
template <class T> void WhenShown(std::function<void(T&)> act, int wait_ms = 60000) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    const QDeadlineTimer deadline(wait_ms);
    QObject::connect(timer, &QTimer::timeout, [timer, act, deadline] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* dialog = qobject_cast<T*>(modal); dialog && dialog->isVisible()) {
            timer->stop();
            timer->deleteLater();
            act(*dialog);
        } else if (deadline.hasExpired()) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "No " << T::staticMetaObject.className() << " was shown";
            if (modal) modal->close();
        }
    });
    timer->start();
}

} // namespace ov::test
