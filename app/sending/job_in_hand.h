#pragma once
// The job in hand: its recipients, route, cover page and dial prefix, chosen in the recipient
// dialog, and its processing: a queued job is mailed, sent as a virtual fax, saved only, or faxed
// to each recipient through the send manager, each result logged. Call monitoring is off while a
// job runs and comes back once the queue has been served; the virtual-fax listener waits meanwhile.
// The cover-page-only command builds one job per recipient from the cover page alone.
#include "app/fax_records.h"
#include "app/sending/recipients.h"
#include "app/sending/send_manager.h"
#include "app/sending/send_queue.h"

#include <QList>
#include <QObject>
#include <cstdint>
#include <memory>
#include <string>

class QWidget;

namespace ov::app {

class Prompts;
class TJobControl;
struct TServices;

// What a job asks of the lines while it runs (the window answers).
class JobLines {
public:
    virtual ~JobLines() = default;
    // Calls are monitored (the "Monitor Incoming Calls" command is ticked).
    virtual bool CallMonitoring() const = 0;
    // The "Monitor Incoming Calls" command: switches call monitoring off or on.
    virtual void ToggleCallMonitor() = 0;
    // The next start of call monitoring asks nothing about forwarding.
    virtual void SkipForwardingQuestion() = 0;
    // Virtual faxes are monitored (the listener runs).
    virtual bool VirtualFaxMonitoring() const = 0;
    // Dials when dial-up networking is in use and no connection is up; true when a connection is
    // up or none is needed.
    virtual bool Connect() = 0;
    // Ends the virtual-fax listener, waits until it has ended, and stops virtual-fax monitoring.
    virtual void EndListener() = 0;
    // Hangs up a dial-up connection this program made, before the modem dials.
    virtual void ReleaseDialUp() = 0;
};

class TJobInHand : public QObject, public RecipientSource, public CoverOnlyJob {
    Q_OBJECT
public:
    TJobInHand(Prompts& prompts, TJobControl& jobs, TServices& services, TSendQueue& queue, JobLines& lines,
               FaxHistory& history, QObject* parent = nullptr);
    ~TJobInHand() override;

    // The recipient dialog and the progress window, made at the window's creation (`window`: their
    // parent) and freed at its close.
    void CreateForms(QWidget* window);
    void FreeForms();
    // Links a send fax component: a new send manager drives it.
    void UseSendComponent(std::unique_ptr<FaxSendComponent> component);
    // The program closes: the recipients and the send manager go.
    void Close();

    // Sends the queued job of this APF file.
    void ProcessQueueItem(const std::string& FileName);
    // Shows the recipient dialog and fills Recipients; true when a recipient was taken or the job
    // is only saved.
    bool SelectRecipients();
    // The recipient dialog in e-mail mode with its routing fixed to e-mail, for the addresses that
    // received faxes are forwarded to; true when one was chosen.
    bool SelectForwardRecipients();
    // The recipient dialog in e-mail mode for the addresses of a message: the chosen entries'
    // addresses, or the typed one, each followed by ";" (empty when cancelled).
    QString SelectMailAddresses();
    // Empties Recipients, freeing its records.
    void ClearRecipients();
    const QList<RecipientRecord*>& ChosenRecipients() const override;
    // While a cover-page-only job is built, the cover page printed is its page.
    bool CaptureOnly() const override { return CoverOnlyMode; }
    // "Fax Cover Page Only".
    void FaxCoverPageOnly1Click();
    // A line for the status bar of the progress window while it shows.
    void ShowSendingStatus(const std::string& text);

    // --- The job in hand ---
    std::unique_ptr<QList<RecipientRecord*>> Recipients;
    bool JobFromQueue = false; // the recipient dialog was opened for a queued job
    bool SaveOnly = false;     // "&Capture and Save Only" chosen
    std::string JobDialPrefix; // dial prefix of the job
    std::string CoverTemplate;
    static constexpr std::uint8_t kNoCoverAction = 5;
    std::uint8_t CoverAction = kNoCoverAction;
    std::string CoverMessage, CoverSubject;
    bool CoverOnlyMode = false;
    int CoverOnlyRecipient = -1;  // the one recipient of a cover-page-only job; -1: every one
    int MonitorOffWaitMs = 2000;  // pause after call monitoring is switched off for a job
    bool RearmAfterQueue = false; // call monitoring comes back once the queue has been served

    TFmSelect* FmSelect = nullptr;
    TFmFaxProgress* FmFaxProgress = nullptr;
    std::unique_ptr<TFaxSendManager> SendManager;

signals:
    void StatusText(int panel, const QString& text);

private:
    class OnlyCoverRecipient;
    void SendJobByFax(const std::string& file_name);

    Prompts& prompts_;
    TJobControl& jobs_;
    TServices& services_;
    TSendQueue& queue_;
    JobLines& lines_;
    FaxHistory& history_;
    // The page the last cover page rendered for a cover-page-only job was captured in.
    std::string captured_;
};

} // namespace ov::app
