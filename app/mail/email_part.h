#pragma once
// The e-mail part of the main window: faxes mailed as attachments (the e-mail route of a job, the
// forwarding of received faxes), free e-mail from "Send Email Message", the POP3 mailbox read into
// "Email", and the question for a user name and password. It owns the mail progress window and the
// message editor for the window's life; every mail exchange runs off the user-interface thread
// while the progress window shows its steps and its "Cancel" stops it. Virtual faxes exchange in
// the same window (ServerExchange).
//
// What it needs of the rest of the program comes through Hooks, wired by the main window.
#include "app/fax_records.h"
#include "app/mail/email_forms.h"
#include "app/services.h"
#include "platform/net/transfer.h"

#include <QList>
#include <QObject>
#include <functional>
#include <memory>
#include <string>

namespace ov::net {
class Pop3Client;
struct OutgoingMail;
} // namespace ov::net

namespace ov::app {

class Prompts;
class TJobControl;

class TEmailPart : public QObject, public ServerExchange {
    Q_OBJECT
public:
    struct Hooks {
        // The send queue's timer.
        std::function<void(bool on)> EnableQueueTimer;
        // Addresses chosen from the address book for a message, each followed by ";".
        std::function<QString()> SelectAddresses;
    };

    // `window`: the main window, parent of the e-mail windows (the part itself has no parent).
    // `history`: where a fax mailed for a job is logged; `recipients`: whom a job's fax and a
    // forwarded fax go to.
    TEmailPart(Prompts& prompts, TJobControl& jobs, TServices& services, FaxHistory& history,
               const RecipientSource& recipients, Hooks hooks, QWidget* window);
    ~TEmailPart() override;

    // --- What the program's mail service does ---
    // Mails the TIFF of `file_name` (zipped when ZipAttachments) to every recipient in one
    // message. False when it did not go: the TIFF stays, the sent log says so.
    bool SendFaxByEmail(const std::string& file_name);
    // A received fax (its TIFF file) to the forwarding recipients.
    void SendReceivedFaxByEmail(const std::string& file);

    // The line and the connection, once the window has made them (null: none).
    void SetConnections(LineConnections* connections) { connections_ = connections; }

    // --- Commands ---
    // "Check Email" and the toolbar button "&Email": the mailbox into the "Email" window.
    void ReadEmail1Click();
    // "Send Email": the message editor, modal.
    void SendRegularEmail1Click();
    // Asks for a user name and password (nothing is saved); false when cancelled.
    bool AskMailUser(std::string& user, std::string& password);

    // The windows; FmProgress and FmRegMail live as long as the part (until FreeForms).
    TFmProgress* FmProgress = nullptr;
    TFmRegMail* FmRegMail = nullptr;
    // Frees the two windows (the main window's close).
    void FreeForms();

    // --- Modal runs, put in place by tests ---
    std::function<int(TFmEmail&)> ExecuteMailbox;
    std::function<int(TFmGetMailUser&)> ExecuteGetMailUser;

    // The mail progress window's lines while it shows (the connection manager's dialling).
    void ProgressLine(const QString& line);

    // --- ServerExchange: the exchanges of virtual faxes in the same progress window ---
    void StartExchange(const QString& caption, bool with_bar) override;
    void ExchangeLine(const QString& line) override;
    void ExchangePercent(int percent) override;
    void EndExchange() override;
    void RunTransfer(const std::function<void(const net::TransferEvents&)>& work, bool smtp = false) override;
    net::TransferControl* Control() override { return &control_; }

signals:
    // A status bar panel's text.
    void StatusText(int panel, const QString& text);

private:
    // A new exchange starts: the cancel flags of an earlier one are cleared.
    void BeginExchange();
    void ShowProgress(const QString& caption);
    void CloseProgress();
    // Connects (dialling when dial-up networking is in use) and sends; "" when the message went,
    // else why not.
    std::string Send(const net::OutgoingMail& mail);
    bool SendRegularMail(const QString& to, const QString& subject, const QString& attached,
                         const QString& body);
    void ShowMailbox(net::Pop3Client& pop);

    Prompts& prompts_;
    TJobControl& jobs_;
    TServices& services_;
    FaxHistory& history_;
    const RecipientSource& recipients_;
    LineConnections* connections_ = nullptr;
    Hooks hooks_;
    QWidget* window_;
    net::TransferControl control_;
};

// The part as the program's mail service (installed in TServices).
class MailPartService : public MailService {
public:
    explicit MailPartService(TEmailPart& part) : part_(part) {}
    bool SendFaxByEmail(const std::string& file_name) override { return part_.SendFaxByEmail(file_name); }
    void SendReceivedFaxByEmail(const std::string& file) override { part_.SendReceivedFaxByEmail(file); }

private:
    TEmailPart& part_;
};

// "To:" text split at ";" into addresses (blanks around each dropped, empty pieces left out).
std::vector<std::string> SplitAddresses(const std::string& to);

} // namespace ov::app
