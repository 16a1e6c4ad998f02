#include "app/send_queue.h"

#include "platform/core/text_codec.h"

#include <QTreeWidget>

namespace ov::app {

void TQueuePanelManager::SetRowStatus() {
    if (ListView) {
        const QString caption = platform::FromCp1252(FileName);
        for (int i = 0; i < ListView->topLevelItemCount(); ++i) {
            QTreeWidgetItem* row = ListView->topLevelItem(i);
            if (row->text(0) == caption) row->setText(2, platform::FromCp1252(Status));
        }
    }
    FileName.clear();
    Status.clear();
}

} // namespace ov::app
