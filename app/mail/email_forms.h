#pragma once
// The e-mail windows: the mail progress window, the mailbox list "Email", the message editor
// "Send Email Message" and the question for a user name and password. They show and collect; what
// they start runs in the e-mail part (email_part.h) through the hooks they are given.
#include "platform/desktop/elided_label.h"
#include "platform/net/mail_message.h"

#include <QDialog>
#include <QString>
#include <functional>
#include <string>

class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTreeWidget;

namespace ov::app {

class Prompts;

// "Sending Mail": the steps as lines of a black memo, a percentage bar, and "Cancel"; shown at the
// bottom right corner of the screen.
class TFmProgress : public QDialog {
    Q_OBJECT
public:
    explicit TFmProgress(QWidget* parent = nullptr);

    // Adds a line to the memo.
    void AddLine(const QString& line);
    void Clear();
    void btnCancelClick();

    QPlainTextEdit* Memo1;
    QProgressBar* ProgressBar1;
    QPushButton* btnCancel;
    // Run by "Cancel" before the window closes.
    std::function<void()> OnCancel;

protected:
    void reject() override;
};

// "Email": the messages of the mailbox, the text of the one opened, its attachments saved.
class TFmEmail : public QDialog {
    Q_OBJECT
public:
    // `attachments`: the folder attachments are saved into.
    TFmEmail(Prompts& prompts, std::string attachments, QWidget* parent = nullptr);

    // --- What the e-mail part wires ---
    // Fetches the whole message of this index (numbered from 0); throws what the client throws.
    std::function<net::IncomingMail(int index)> Retrieve;
    // Marks the message of this index for deletion; throws what the client throws.
    std::function<void(int index)> Delete;
    // Opens the message editor to answer: "To:" and "Subject:" filled in.
    std::function<void(const QString& to, const QString& subject)> Reply;

    // One row: sender address, subject, size.
    void AddMessage(int index, const QString& from, const QString& subject, std::uint64_t size);

    void ListView1Change();
    void ListView1DblClick();
    void ReplytoSender1Click();
    void DeleteMessage1Click();
    void PopupMenu1Popup();
    void PopupMenu2Popup();
    void SelectAll1Click();
    void Copy1Click();

    QTreeWidget* ListView1;
    desktop::ElidedLabel* Panel1; // the selected message's subject
    QPlainTextEdit* RichEdit1;    // plain text only: nothing in a message is interpreted
    QStatusBar* StatusBar1;
    QMenu *PopupMenu1, *PopupMenu2;
    QAction *ReplytoSender1, *DeleteMessage1, *Copy1, *SelectAll1;

private:
    // The message index of the selected row; -1 when none.
    int SelectedIndex() const;
    Prompts& prompts_;
    std::string attachments_;
};

// "Send Email Message".
class TFmRegMail : public QDialog {
    Q_OBJECT
public:
    explicit TFmRegMail(QWidget* parent = nullptr);

    // --- What the e-mail part wires ---
    // Sends the message; false keeps the window open (the part has said why).
    std::function<bool(const QString& to, const QString& subject, const QString& attached,
                       const QString& body)>
        SendNow;
    // The recipient dialog for "Select from Address Book": the text to append to "To:".
    std::function<QString()> SelectAddresses;
    // The file dialog of "Select Attached File"; empty when cancelled.
    std::function<QString()> ChooseFile;
    // Runs the window modally; QDialog::Accepted when a message went. Tests put their own run in.
    std::function<int(TFmRegMail&)> Execute;

    // Set while a reply is being written: activation keeps the texts.
    bool ReplyPending = false;

    // Run before each showing: empties the texts unless a reply is pending.
    void FormActivate();
    void Edit1Change();
    void Image1Click();
    void Image2Click();
    void btnSendClick();

    QLineEdit *Edit1, *Edit2, *edit3;
    QPlainTextEdit* RichEdit1;
    QPushButton *Image1, *Image2, *btnSend;
};

// "Enter User Name and Password".
class TFmGetMailUser : public QDialog {
    Q_OBJECT
public:
    explicit TFmGetMailUser(QWidget* parent = nullptr);
    void FormCreate(const QString& user);
    void Edit1Change();

    QLineEdit *Edit1, *Edit2;
    QPushButton *btnOk, *btnCancel;
};

} // namespace ov::app
