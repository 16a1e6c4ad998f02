#pragma once
// The virtual-fax listener: a thread of its own that looks every vf_Delay seconds for a virtual
// fax addressed to this workstation (in the mailbox, else on the FTP server, else in the network
// folder) and says so through VirtualFaxWaiting, which reaches the main window queued on its own
// thread. It fetches nothing: the window's retrieval does that.
//
// The thread never reads the program's settings: it works from a snapshot taken on the
// user-interface thread when it is made and each time it is resumed. Its transfers have the mail
// time-out; each cycle logs in and out again. Suspend and Terminate cancel a transfer under way,
// so the user-interface thread never waits for a server: a cancelled poll only looked, and runs
// again after the pause.
#include "app/services.h"
#include "platform/net/transfer.h"

#include <QThread>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace ov::app {

struct VirtualFaxSettings {
    std::string machine_id;
    bool use_pop = false, use_ftp = false, use_lan = false;
    std::string lan_path;
    net::ServerSettings pop, ftp;
    std::string ftp_directory;
    int delay_seconds = 60;
    // The machine ids of the client list: virtual faxes are taken only from these.
    std::vector<std::string> known_clients;
    // Remote names the retrieval refused (damaged zips): kept for a later look, not announced again.
    std::set<std::string> refused;

    bool KnownClient(const std::string& machine) const;
    // The name is a virtual fax for this workstation from a known client, not refused before.
    bool TakesFile(const std::string& name) const;
    // The subject is a virtual fax for this workstation from a known client.
    bool TakesSubject(const std::string& subject) const;
};

class TVFListener : public QThread, public VirtualFaxListener {
    Q_OBJECT
public:
    explicit TVFListener(VirtualFaxSettings settings = {}, QObject* parent = nullptr);
    ~TVFListener() override { TerminateAndJoin(); }

    void StartListening() override { start(); }
    // Asks the thread to end; a transfer under way is cancelled and a sleep cut short.
    void Terminate() override;
    // Asks the thread to end and waits until it has.
    void TerminateAndJoin() override;
    // Holds the thread at its next safe point (the start of a cycle or its sleep) and returns once
    // it is held, or has ended.
    void Suspend();
    // Lets a held thread go on where it was held, with these settings.
    void Resume(VirtualFaxSettings settings);

    // Cycles run so far (each poll counts, also one that failed).
    int Cycles() const;

signals:
    // A virtual fax for this workstation waits; once per cycle at most.
    void VirtualFaxWaiting();

protected:
    void run() override;
    // One look at the transport the settings choose; true when a virtual fax waits.
    // Throws net::NetError.
    virtual bool Poll(const VirtualFaxSettings& s);

private:
    // Waits while held; false once the thread is to end.
    bool SafePoint(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    VirtualFaxSettings settings_;
    net::TransferControl control_;
    bool hold_ = false, held_ = false, end_ = false;
    int cycles_ = 0;
};

} // namespace ov::app
