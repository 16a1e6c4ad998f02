/*
 * Lets a blocking transfer run on a worker thread while a nested event loop keeps the caller's
 * thread responsive, and carries errors and progress events back across the threads.
 */
#include "platform/net/ui_transfer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <exception>
#include <thread>

namespace ov::net {

void RunOffUiThread(const std::function<void()>& work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        work();
        return;
    }
    std::exception_ptr error;
    QEventLoop loop;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            // An exception leaving the thread function would end the program, so it is kept and
            // rethrown after the join.
            error = std::current_exception();
        }
        // Queued, because a direct quit before exec has started would be lost and the loop would
        // never end.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    if (error) std::rethrow_exception(error);
}

TransferEvents QueuedEvents(QObject* context, TransferEvents events) {
    TransferEvents queued;
    QPointer<QObject> target(context);
    // Empty callbacks stay empty in the result, so the transfer still skips them.
    if (events.step)
        queued.step = [target, f = events.step](TransferStep s) {
            if (target)
                QMetaObject::invokeMethod(
                    target, [f, s] { f(s); }, Qt::QueuedConnection);
        };
    if (events.progress)
        queued.progress = [target, f = events.progress](int p) {
            if (target)
                QMetaObject::invokeMethod(
                    target, [f, p] { f(p); }, Qt::QueuedConnection);
        };
    if (events.data)
        queued.data = [target, f = events.data](std::uint64_t b) {
            if (target)
                QMetaObject::invokeMethod(
                    target, [f, b] { f(b); }, Qt::QueuedConnection);
        };
    return queued;
}

} // namespace ov::net
