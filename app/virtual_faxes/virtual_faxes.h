#pragma once
// The virtual-fax part of the main window: a job's document zipped and sent to other workstations
// (through a network folder, an FTP server or tagged e-mail), the retrieval of virtual faxes sent
// to this one (unpacked into "VirtualFaxes/RecvFaxes", logged, printed when the settings say so),
// and the monitoring switch with its listener thread. Transfers run off the user-interface thread
// in the mail progress window (ServerExchange, kept by the e-mail part).
//
// Virtual faxes are taken only from the workstations of the client list. What another sends is
// left where it is and logged; so is a zip that cannot be unpacked (its remote copy is kept for a
// later look and not taken again during this run).
#include "app/fax_records.h"
#include "app/services.h"
#include "app/virtual_faxes/vf_listener.h"

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace ov::app {

class Prompts;
class TJobControl;

// The settings and client list as they are now, for the listener (user-interface thread only).
// Texts are UTF-8.
VirtualFaxSettings CurrentVirtualFaxSettings();

// What "Retrieve Virtual Faxes" says when no transport is chosen.
inline constexpr const char* kNoVirtualFaxTransport =
    "No virtual-fax transport is set, so there is nothing to retrieve from.  Choose e-mail (Pop), FTP or "
    "a Local Area Network on the Virtual Fax page of Settings (File, Settings...).";

class TVirtualFaxPart : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // The queue row of the job's file gets this result.
        std::function<void(const std::string& file, const QString& status)> SetJobRowStatus;
        // The send queue's timer.
        std::function<void(bool on)> EnableQueueTimer;
        // Makes the "Virtual Fax ( F9 )" tab the active one, its lists loaded.
        std::function<void()> ShowVirtualFaxTab;
    };

    // `history`: where virtual faxes sent and received are logged; `recipients`: whom a job goes to;
    // `exchange`: the progress window and transfer runner of the mail and FTP exchanges.
    TVirtualFaxPart(Prompts& prompts, TJobControl& jobs, FaxHistory& history,
                    const RecipientSource& recipients, TServices& services, ServerExchange& exchange,
                    Hooks hooks);

    // The virtual-fax route of a job: the TIFF of `FileName` to every recipient. The job's files
    // are deleted afterwards; the kept copy in "VirtualFaxes/SentFaxes" stays.
    void SendVirtualFaxes(const std::string& FileName);
    // "Retrieve Virtual Faxes", and the listener's news that one waits.
    void RetrieveVirtualFaxes1Click();
    // "Monitor Virtual Faxes": monitoring on or off.
    void MonitorVirtualFaxActivity1Click();

    // The listener for the connection manager, its news wired to the retrieval.
    std::unique_ptr<TVFListener> NewListener();
    void SuspendListener();
    void ResumeListener();

    // The line and the connection, once the window has made them (null: none).
    void SetConnections(LineConnections* connections) { connections_ = connections; }

    // Virtual faxes unpacked by the last retrieval.
    int LastRetrieved() const { return retrieved_; }

signals:
    void StatusText(int panel, const QString& text);

private:
    void VirtualFaxWaiting();
    VirtualFaxSettings Snapshot() const;
    // The listener that runs now (null: none).
    TVFListener* RunningListener() const;
    void SendByLan(const std::string& kept, const std::string& zip);
    void SendByFtp(const std::string& zip);
    void SendByMail(const std::string& zip);
    void RetrieveByFtp(const VirtualFaxSettings& s);
    void RetrieveByMail(const VirtualFaxSettings& s);
    void RetrieveByLan(const VirtualFaxSettings& s);
    // A virtual fax from `sender` in the local zip `zip` (taken from `remote`): unpacked, logged,
    // printed when asked. True when unpacked; the local zip is gone either way.
    bool Unpack(const std::string& zip, const std::string& remote, const std::string& sender,
                bool log_failure);
    void LogReceived(const std::string& file, const std::string& name, const std::string& result,
                     const std::string& date = {}, const std::string& time = {});
    void LogSent(const std::string& file, const std::string& name, const std::string& result);
    void Line(const QString& line);

    Prompts& prompts_;
    TJobControl& jobs_;
    FaxHistory& history_;
    const RecipientSource& recipients_;
    LineConnections* connections_ = nullptr;
    TServices& services_;
    ServerExchange& exchange_;
    Hooks hooks_;
    // Remote names refused this run (damaged zips), kept for a later look.
    std::set<std::string> refused_;
    std::string job_; // the fax file of the job being sent
    bool retrieving_ = false;
    int retrieved_ = 0;
};

// The part as the program's virtual-fax service (installed in TServices).
class VirtualFaxPartService : public VirtualFaxService {
public:
    explicit VirtualFaxPartService(TVirtualFaxPart& part) : part_(part) {}
    void SendVirtualFaxes(const std::string& file_name) override { part_.SendVirtualFaxes(file_name); }
    void SuspendListener() override { part_.SuspendListener(); }
    void ResumeListener() override { part_.ResumeListener(); }

private:
    TVirtualFaxPart& part_;
};

} // namespace ov::app
