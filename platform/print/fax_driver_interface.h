#pragma once
// The program's side of the fax printer: serves the printer's socket on a monitor thread and
// raises document start and end on the user-interface thread (the thread that created it).
//
// Every connection is one document, with its own record: the start names the document and gets
// the output file, the printer writes it, and the end on the same connection finishes exactly
// that document, however many other documents are printed meanwhile. Connections are served side
// by side in the order they arrive, so a printer that connects and says nothing holds up no other.
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <semaphore.h>
#include <stdexcept>
#include <string>
#include <thread>

namespace ov::print {

// Raised by the constructor when the printer's socket cannot be served; the texts are the
// program's own ("Unable to create named pipe. Error:%d", "Unable to create event",
// "Unable to release semaphore").
class EFaxDriverInterface : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TFaxDriverInterface : public QObject {
    Q_OBJECT
public:
    using TNotifyEvent = std::function<void(TFaxDriverInterface* Sender)>;

    // Serves <runtime_dir>/OvFaxCnv; an empty folder means ov::platform::RuntimeDir().
    explicit TFaxDriverInterface(QObject* AOwner = nullptr, const std::filesystem::path& runtime_dir = {});
    ~TFaxDriverInterface() override;

    // The APF file the printer writes for the next document. The handler of OnDocStart names it
    // (absolute paths only); the printer writes a new file beside it, which becomes this file only
    // when the document ends, so that it never holds half a document.
    std::string FileName = "C:\\DEFAULT.APF";
    // The document name the printer reported at document start (single-byte text).
    std::string DocName;
    // At document end: the print system's id of the job the document came from (decimal digits),
    // or empty when the printer gave none.
    std::string JobId;
    TNotifyEvent OnDocStart;
    TNotifyEvent OnDocEnd;
    // Raised after the printer has been told that its document was taken (the answer to a
    // document end went out), with DocName, FileName and JobId of that document. A document whose
    // answer never went out (the program ended first) gets none: its printer hands it over again.
    TNotifyEvent OnDocAnswered;

    // How long a connected printer may take to send its first message.
    int ReadTimeoutMs = 5000;
    // How long a printer may take to write its document, from the reply to the document end.
    int DocumentTimeoutMs = 10 * 60 * 1000;
    // Connections served at once; further printers wait in the socket's backlog.
    int MaxConnections = 32;

    virtual void DoDocStart();
    virtual void DoDocEnd();
    virtual void DoDocAnswered();

    const std::filesystem::path& SocketPath() const { return socket_path_; }

private:
    struct TDriverConnection;
    void Execute();
    // Acts on what a connection sent; false when the connection is done and is to be closed.
    bool ServeMessage(TDriverConnection& connection);
    bool DocumentStart(TDriverConnection& connection, const std::string& doc_name);
    void DocumentEnd(TDriverConnection& connection, const std::string& job_id);
    // A document whose end never came: its unfinished file is removed.
    void DropDocument(TDriverConnection& connection, const char* why);
    // Runs `work` on the user-interface thread and waits for it. False when it failed (logged
    // with `what`) or the component is going away.
    bool RunOnOwnerThread(const std::function<void()>& work, const char* what);
    void CloseTransport();
    bool stopping();

    std::filesystem::path socket_path_;
    int listen_fd_ = -1;
    int stop_fd_ = -1;
    sem_t* semaphore_ = SEM_FAILED;
    std::thread monitor_;

    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool stopping_ = false;
};

} // namespace ov::print
