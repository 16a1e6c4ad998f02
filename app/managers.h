#pragma once
// The objects the main window owns for its whole life. Each is created at start-up and freed at
// close in a fixed order; the send queue, job processing and page thumbnails fill
// them in. Until then they are empty shells with the operations the main window's life cycle calls.
#include "app/send_queue.h"

#include <string>

class QListWidget;
class QTreeWidget;

namespace ov::app {

// Page thumbnails of the shown document.
class TThumbManager {
public:
    explicit TThumbManager(QListWidget* thumb_box) : ThumbBox(thumb_box) {}
    virtual ~TThumbManager() = default;
    QListWidget* ThumbBox;
};

} // namespace ov::app
