/*
 * Runs the application's waiting events once, through a replaceable hook or Qt itself, and turns a
 * quit request met on the way into a return code, so that a long conversion can stop in its own
 * time.
 */
#include "fax_documents/yield_to_messages.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include "platform/core/fax_errors.h"

namespace ov::docs {

namespace {

TYieldHook& Hook() {
    static TYieldHook hook;
    return hook;
}

// Notes a quit request instead of letting it end the application's loop in the middle of a
// conversion.
class QuitCatcher : public QObject {
public:
    bool quit = false;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit) {
            quit = true;
            return true;
        }
        return false;
    }
};

} // namespace

int QtYieldToMessages() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) return 0;
    QuitCatcher catcher;
    app->installEventFilter(&catcher);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    app->removeEventFilter(&catcher);
    if (!catcher.quit) return 0;
    // The filter swallowed the quit, so a fresh event takes its place for the caller's loop. Qt
    // owns a posted event and deletes it after delivery.
    QCoreApplication::postEvent(app, new QEvent(QEvent::Quit));
    return fax::ecGotQuitMsg;
}

int YieldToMessages() {
    const TYieldHook& hook = Hook();
    return hook ? hook() : QtYieldToMessages();
}

TYieldHook SetYieldHook(TYieldHook hook) {
    TYieldHook old = std::move(Hook());
    Hook() = std::move(hook);
    return old;
}

} // namespace ov::docs
