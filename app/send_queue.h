#pragma once
// The send queue: one entry per print job handed over by the fax printer, the window messages
// that carry a job to the main window, and the status column of the queue list.
#include <QEvent>
#include <QPointer>
#include <cstdint>
#include <string>

class QObject;
class QTreeWidget;

namespace ov::app {

// Window messages of the hand-over. WM_QUEUEFAXJOB is posted by the main window to itself at
// document end (wParam: the window to notify when sending starts; lParam: the job's atom).
// WM_FAXJOBSTARTED is posted by the send manager to that window when the first attempt for a
// recipient starts (wParam: none; lParam: the job id, 0 when the file is not queued).
inline constexpr int WM_QUEUEFAXJOB = 0x701;   // WM_USER + 0x301
inline constexpr int WM_FAXJOBSTARTED = 0x706; // WM_USER + 0x306

// The Qt event type that carries a posted window message.
inline constexpr QEvent::Type kWindowMessageEvent = static_cast<QEvent::Type>(QEvent::User + 0x301);

// A posted window message. A window handle in wParam is a guarded pointer: it reads null once
// the window is gone.
class WindowMessageEvent : public QEvent {
public:
    WindowMessageEvent(int msg, QObject* wparam_window, std::intptr_t lparam)
        : QEvent(kWindowMessageEvent), Msg(msg), WParam(wparam_window), LParam(lparam) {}
    int Msg;
    QPointer<QObject> WParam;
    std::intptr_t LParam;
};

// Posts a window message to `window`; nothing when the window is gone (null).
void PostWindowMessage(QObject* window, int msg, QObject* wparam_window, std::intptr_t lparam);

// One send-queue entry; owned by the main window's SendQueue, deleted when removed.
struct AtomicRecord {
    std::uint32_t JobId = 0; // the job's atom as received with WM_QUEUEFAXJOB
    std::string FileName;    // full path of the queued APF file
};

// The print job between document start and the job message (one at a time).
struct TPrintJob {
    std::string DocName;  // the document name the printing program gave the job (single-byte text)
    std::string FileName; // the APF output file named at document start
    std::uint16_t JobAtom = 0;
};

// Columns of the queue list: "File Name", "Message Received", "Status", and the job id in a
// fourth column that is not shown.
inline constexpr int kQueueStatusColumn = 2;
inline constexpr int kQueueJobIdColumn = 3;
void SetupQueueView(QTreeWidget* view);

// Writes the status column of the queue rows: fill FileName (a file name without folder, as the
// file system spells it) and Status, then call SetRowStatus. Every row whose caption is FileName
// changes; both fields are emptied afterwards.
class TQueuePanelManager {
public:
    explicit TQueuePanelManager(QTreeWidget* list_view) : ListView(list_view) {}
    virtual ~TQueuePanelManager() = default;
    void SetRowStatus();

    QTreeWidget* ListView;
    std::string FileName;
    std::string Status;
};

} // namespace ov::app
