#pragma once
// The send queue: one entry per print job handed over by the fax printer, the window messages
// that carry a job to the main window, and the status column of the queue list.
#include <QEvent>
#include <cstdint>
#include <string>

class QTreeWidget;

namespace ov::app {

// Window messages of the hand-over. WM_QUEUEFAXJOB is posted by the main window to itself at
// document end; WM_FAXJOBSTARTED is posted by the send manager to the window named in the job
// message when the first attempt for a recipient starts.
inline constexpr int WM_QUEUEFAXJOB = 0x701;   // WM_USER + 0x301
inline constexpr int WM_FAXJOBSTARTED = 0x706; // WM_USER + 0x306

// The Qt event type that carries a window message of the hand-over.
inline constexpr QEvent::Type kWindowMessageEvent = static_cast<QEvent::Type>(QEvent::User + 0x301);

// A posted window message: the message number and its two parameters.
class WindowMessageEvent : public QEvent {
public:
    WindowMessageEvent(int msg, std::uintptr_t wparam, std::intptr_t lparam)
        : QEvent(kWindowMessageEvent), Msg(msg), WParam(wparam), LParam(lparam) {}
    int Msg;
    std::uintptr_t WParam;
    std::intptr_t LParam;
};

// One send-queue entry; owned by the main window's SendQueue, deleted when removed.
struct AtomicRecord {
    std::uint32_t JobId = 0; // the job's atom as received with WM_QUEUEFAXJOB
    std::string FileName;    // full path of the queued APF file
};

// The print job between document start and the job message (one at a time).
struct TPrintJob {
    std::string DocName;  // the document name the printing program gave the job
    std::string FileName; // the APF output file named at document start
    std::uint16_t JobAtom = 0;
};

// Writes the status column of the queue rows: fill FileName (without folder) and Status, then
// call SetRowStatus. Every row whose caption is FileName changes.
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
