#pragma once
// The program's side of the fax printer: serves the printer's socket on a monitor thread and
// raises document start and end on the user-interface thread (the thread that created it).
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

    // The APF file the printer writes for the next document. The handler of OnDocStart names it;
    // the program opens it (absolute paths only) and hands the open file to the printer.
    std::string FileName = "C:\\DEFAULT.APF";
    // The document name the printer reported at document start (single-byte text).
    std::string DocName;
    TNotifyEvent OnDocStart;
    TNotifyEvent OnDocEnd;

    // How long a connected printer may take to send its message.
    int ReadTimeoutMs = 5000;

    virtual void DoDocStart();
    virtual void DoDocEnd();

    const std::filesystem::path& SocketPath() const { return socket_path_; }

private:
    void Execute();
    void ServeConnection(int connection);
    // Runs DoDocStart/DoDocEnd on the user-interface thread and waits for it. False when the
    // handler failed or the component is going away. For a start, `file_name` gets FileName as
    // the handler left it.
    bool Synchronize(bool start, const std::string& doc_name, std::string* file_name);
    void CloseTransport();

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
