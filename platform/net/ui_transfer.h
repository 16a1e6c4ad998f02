#pragma once
// Running a blocking transfer from the user-interface thread: the work goes to a thread of its
// own while the caller waits in a local event loop, so windows keep painting and a Cancel button
// keeps working; the events of the transfer are handed over to the user-interface thread.
#include "platform/net/transfer.h"

#include <QObject>
#include <functional>

namespace ov::net {

// Runs `work` on a thread of its own and returns when it has ended, handling the caller's events
// meanwhile; what `work` throws is thrown here. Called off the main thread (or without an
// application object), it simply runs `work`.
void RunOffUiThread(const std::function<void()>& work);

// `events` wrapped so that each call is queued to `context`'s thread (and dropped once `context`
// is gone).
TransferEvents QueuedEvents(QObject* context, TransferEvents events);

} // namespace ov::net
