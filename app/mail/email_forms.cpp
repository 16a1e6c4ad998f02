/*
 * Builds the dialogs for sending progress, the mailbox, a new message and the mail login, and
 * turns their clicks into calls of hooks such as Retrieve, Delete, Reply and SendNow. The dialogs
 * contain no mail protocol: the hooks have to be set from outside, and an unset one makes its
 * action do nothing. In the mailbox, AddMessage stores the message index and the uncut texts in
 * the row, and the later actions read them back from there. Exceptions from Retrieve and Delete
 * are logged and shown to the user, and the dialog stays usable.
 */
#include "app/mail/email_forms.h"

#include "app/prompts.h"
#include "platform/core/log.h"
#include "platform/desktop/window_placement.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <filesystem>

namespace ov::app {

namespace fs = std::filesystem;

namespace {

// The whole text of a mailbox cell (what the cell shows may be cut).
constexpr int kWholeText = Qt::UserRole + 1;

} // namespace

// ---------------------------------------------------------------------------------------------
// TFmProgress

// A tool window with a title and no border icons.
TFmProgress::TFmProgress(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setWindowTitle("Sending Mail");
    auto* layout = new QVBoxLayout(this);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setReadOnly(true);
    Memo1->setStyleSheet("QPlainTextEdit { background: black; color: white; }");
    Memo1->setMinimumSize(320, 120);
    layout->addWidget(Memo1);
    ProgressBar1 = new QProgressBar(this);
    // With a range of 0 to 100 the percentage shown equals the value set: 40 reads "40%".
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setFormat("%p%");
    layout->addWidget(ProgressBar1);
    btnCancel = new QPushButton("Cancel", this);
    layout->addWidget(btnCancel, 0, Qt::AlignHCenter);
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
    desktop::PlaceOnScreen(this, Qt::AlignRight | Qt::AlignBottom);
}

void TFmProgress::AddLine(const QString& line) {
    Memo1->appendPlainText(line);
}

void TFmProgress::Clear() {
    Memo1->clear();
}

// OnCancel runs first, so the job knows of the cancel before waiting events are handled. A second
// click among those events enters this method again, so OnCancel must stand being called twice.
// The dialog is merely hidden and can be shown for the next job.
void TFmProgress::btnCancelClick() {
    if (OnCancel) OnCancel();
    QApplication::processEvents();
    hide();
}

// Escape and closing the window arrive here. Sending them through the button's path keeps the
// window from vanishing while the job goes on uncancelled. The base reject is not called, so the
// rejected signal is not emitted.
void TFmProgress::reject() {
    btnCancelClick();
}

// ---------------------------------------------------------------------------------------------
// TFmEmail

TFmEmail::TFmEmail(Prompts& prompts, std::string attachments, QWidget* parent)
    : QDialog(parent), prompts_(prompts), attachments_(std::move(attachments)) {
    setWindowTitle("Email");
    resize(560, 460);
    auto* layout = new QVBoxLayout(this);
    auto* split = new QSplitter(Qt::Vertical, this);
    ListView1 = new QTreeWidget(split);
    ListView1->setRootIsDecorated(false);
    ListView1->setHeaderLabels({"From", "Subject", "Size"});
    ListView1->setColumnWidth(0, 200);
    ListView1->setColumnWidth(1, 150);
    ListView1->setColumnWidth(2, 100);
    ListView1->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    // With this policy the view emits customContextMenuRequested and shows no menu itself; the
    // handlers connected below open the popups.
    ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* lower = new QWidget(split);
    auto* lower_layout = new QVBoxLayout(lower);
    lower_layout->setContentsMargins(0, 0, 0, 0);
    Panel1 = new desktop::ElidedLabel(lower);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    lower_layout->addWidget(Panel1);
    RichEdit1 = new QPlainTextEdit(lower);
    RichEdit1->setReadOnly(true);
    RichEdit1->setContextMenuPolicy(Qt::CustomContextMenu);
    lower_layout->addWidget(RichEdit1);
    layout->addWidget(split);
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setSizeGripEnabled(false);
    layout->addWidget(StatusBar1);

    PopupMenu1 = new QMenu(this);
    ReplytoSender1 = PopupMenu1->addAction("Reply to Sender", this, [this] { ReplytoSender1Click(); });
    DeleteMessage1 = PopupMenu1->addAction("Delete Message", this, [this] { DeleteMessage1Click(); });
    PopupMenu2 = new QMenu(this);
    Copy1 = PopupMenu2->addAction("Copy", this, [this] { Copy1Click(); });
    Copy1->setShortcut(QKeySequence("Ctrl+C"));
    SelectAll1 = PopupMenu2->addAction("Select All", this, [this] { SelectAll1Click(); });
    SelectAll1->setShortcut(QKeySequence("Ctrl+A"));
    RichEdit1->addActions({Copy1, SelectAll1});
    // The actions belong to RichEdit1 and react to their keys only while it has the focus, so
    // Ctrl+A elsewhere in the dialog does not select the message text.
    for (QAction* a : {Copy1, SelectAll1})
        a->setShortcutContext(Qt::WidgetShortcut);

    connect(ListView1, &QTreeWidget::itemSelectionChanged, this, [this] { ListView1Change(); });
    connect(ListView1, &QTreeWidget::itemDoubleClicked, this, [this] { ListView1DblClick(); });
    // The menu items are enabled or disabled just before the menu opens, so they match the
    // selection of that moment. The position comes in viewport coordinates; mapping it from the
    // view itself would shift the menu by the header's height.
    connect(ListView1, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        PopupMenu1Popup();
        PopupMenu1->popup(ListView1->viewport()->mapToGlobal(at));
    });
    connect(RichEdit1, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        PopupMenu2Popup();
        PopupMenu2->popup(RichEdit1->viewport()->mapToGlobal(at));
    });
}

void TFmEmail::AddMessage(int index, const QString& from, const QString& subject, std::uint64_t size) {
    auto* item = new QTreeWidgetItem(ListView1);
    // A sender's texts as long as they come are shown cut; the reply takes them whole.
    item->setText(0, desktop::ShownText(from));
    item->setText(1, desktop::ShownText(subject));
    item->setData(0, kWholeText, from);
    item->setData(1, kWholeText, subject);
    // The English locale fixes the digit grouping whatever the system's language: 1234567 shows as
    // "1,234,567".
    item->setText(2, QLocale(QLocale::English).toString(qulonglong(size)));
    item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    // Column 0 carries two values, the index under UserRole and the whole sender under kWholeText,
    // so the roles must stay distinct. The index travels with the row: deleting a row does not
    // renumber the others, and the hooks receive the number given to AddMessage.
    item->setData(0, Qt::UserRole, index);
}

// The current row can stay current after it has been deselected, hence the second test. The result
// -1 means that no message is chosen, and callers check for it before acting.
int TFmEmail::SelectedIndex() const {
    QTreeWidgetItem* item = ListView1->currentItem();
    if (!item || !item->isSelected()) return -1;
    return item->data(0, Qt::UserRole).toInt();
}

// Takes the stored subject, not the cell's text, which may be cut. With no current row the panel
// keeps its last text.
void TFmEmail::ListView1Change() {
    if (QTreeWidgetItem* item = ListView1->currentItem())
        Panel1->setText("Subject: " + item->data(1, kWholeText).toString());
}

// Fetches the message, saves its attachments, reports them, and shows the body last. If fetching
// fails, the method returns early and the text of the message shown before stays.
void TFmEmail::ListView1DblClick() {
    QTreeWidgetItem* item = ListView1->currentItem();
    if (!item || !Retrieve) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    Panel1->setText("Subject: " + item->data(1, kWholeText).toString());
    net::IncomingMail mail;
    bool read = false;
    try {
        mail = Retrieve(item->data(0, Qt::UserRole).toInt());
        read = true;
    } catch (const std::exception& e) {
        platform::LogWarning(std::string("Retrieving a message: ") + e.what());
        // The wait cursor is taken off before the error box opens, or the user would have to
        // answer it under an hourglass. The normal path below does the same before its message.
        QApplication::restoreOverrideCursor();
        prompts_.Sound("error.wav");
        prompts_.Error("Pop Error: " + QString::fromStdString(e.what()));
        return;
    }
    int saved = 0;
    for (const auto& attachment : mail.attachments) {
        // Each attachment has its own try, so one that cannot be saved does not stop the rest.
        // With three attachments and one failure, saved ends at 2, and the failure appears only in
        // the log.
        try {
            net::SaveAttachment(attachment, attachments_);
            ++saved;
        } catch (const std::exception& e) {
            platform::LogWarning(std::string("Saving an attachment: ") + e.what());
        }
    }
    QApplication::restoreOverrideCursor();
    if (read && !mail.attachments.empty()) {
        prompts_.Sound("alert.wav");
        prompts_.Inform(Counted(saved, "attached file was", "attached files were") + " saved to " +
                        QString::fromStdString(attachments_));
        // The icon marks a message that came with attachments, whatever number of them could be
        // saved.
        item->setIcon(0, style()->standardIcon(QStyle::SP_FileIcon));
    }
    RichEdit1->setPlainText(QString::fromStdString(mail.body));
}

// Passes the uncut sender and subject, since a shortened address could not be replied to.
void TFmEmail::ReplytoSender1Click() {
    QTreeWidgetItem* item = ListView1->currentItem();
    if (!item || !item->isSelected() || !Reply) return;
    Reply(item->data(0, kWholeText).toString(), item->data(1, kWholeText).toString());
}

void TFmEmail::DeleteMessage1Click() {
    const int index = SelectedIndex();
    if (index < 0 || !Delete) return;
    prompts_.Sound("alert.wav");
    if (prompts_.Ask("Delete the selected message from the mail server ?", Prompts::Buttons::YesNo) !=
        Prompts::Answer::Yes)
        return;
    // The row is removed only after Delete has returned without an exception, so a message that
    // could not be deleted stays in the list.
    try {
        Delete(index);
    } catch (const std::exception& e) {
        platform::LogWarning(std::string("Deleting a message: ") + e.what());
        prompts_.Sound("error.wav");
        prompts_.Error("Pop Error: " + QString::fromStdString(e.what()));
        return;
    }
    // Destroying an item also takes it out of its tree. The texts are cleared afterwards, because
    // the removal can move the current row and make ListView1Change write another subject into the
    // panel.
    delete ListView1->currentItem();
    RichEdit1->clear();
    Panel1->clear();
    StatusBar1->showMessage(QString::number(ListView1->topLevelItemCount()) + " Message(s)");
}

// Uses the same test as DeleteMessage1Click, so the menu does not offer an action that would then
// do nothing.
void TFmEmail::PopupMenu1Popup() {
    const bool selected = SelectedIndex() >= 0;
    ReplytoSender1->setEnabled(selected);
    DeleteMessage1->setEnabled(selected);
}

void TFmEmail::PopupMenu2Popup() {
    Copy1->setEnabled(RichEdit1->textCursor().hasSelection());
}

void TFmEmail::SelectAll1Click() {
    RichEdit1->selectAll();
}

void TFmEmail::Copy1Click() {
    QGuiApplication::clipboard()->setText(RichEdit1->toPlainText());
}

// ---------------------------------------------------------------------------------------------
// TFmRegMail

TFmRegMail::TFmRegMail(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Send Email Message");
    resize(480, 380);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    Edit1 = new QLineEdit(this);
    Image1 = new QPushButton(this);
    Image1->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    Image1->setToolTip("Select from Address Book");
    auto* to_row = new QHBoxLayout;
    to_row->addWidget(Edit1);
    to_row->addWidget(Image1);
    form->addRow("To:", to_row);
    Edit2 = new QLineEdit(this);
    form->addRow("Subject:", Edit2);
    edit3 = new QLineEdit(this);
    Image2 = new QPushButton(this);
    Image2->setIcon(style()->standardIcon(QStyle::SP_DialogOpenButton));
    Image2->setToolTip("Select Attached File");
    auto* file_row = new QHBoxLayout;
    file_row->addWidget(edit3);
    file_row->addWidget(Image2);
    form->addRow("Attached File:", file_row);
    layout->addLayout(form);
    RichEdit1 = new QPlainTextEdit(this);
    layout->addWidget(RichEdit1);
    btnSend = new QPushButton("&Send Now", this);
    btnSend->setEnabled(false);
    layout->addWidget(btnSend, 0, Qt::AlignRight);

    connect(Edit1, &QLineEdit::textChanged, this, [this] { Edit1Change(); });
    connect(Edit2, &QLineEdit::textChanged, this, [this] { Edit1Change(); });
    connect(Image1, &QPushButton::clicked, this, [this] { Image1Click(); });
    connect(Image2, &QPushButton::clicked, this, [this] { Image2Click(); });
    connect(btnSend, &QPushButton::clicked, this, [this] { btnSendClick(); });
    // Both hooks get working defaults here and can be replaced after construction, for instance to
    // run the dialog without a real file chooser or modal loop.
    ChooseFile = [this] { return QFileDialog::getOpenFileName(this, "Select Attached File"); };
    Execute = [](TFmRegMail& w) { return w.exec(); };
}

// Empties the fields for a new message unless a reply has been prepared, whose recipient and
// subject would otherwise be lost. The flag is not reset here: while it stays set, old text is
// kept.
void TFmRegMail::FormActivate() {
    if (ReplyPending) return;
    Edit1->clear();
    Edit2->clear();
    edit3->clear();
    RichEdit1->clear();
}

// Recipient and subject are required; attachment and body may be empty. textChanged also fires for
// changes made by code, so addresses added by Image1Click and the clearing in FormActivate update
// the button too.
void TFmRegMail::Edit1Change() {
    btnSend->setEnabled(!Edit1->text().isEmpty() && !Edit2->text().isEmpty());
}

// The chosen addresses are appended directly to the text already there, so SelectAddresses has to
// supply whatever separator is needed.
void TFmRegMail::Image1Click() {
    if (SelectAddresses) Edit1->setText(Edit1->text() + SelectAddresses());
}

void TFmRegMail::Image2Click() {
    const QString file = ChooseFile ? ChooseFile() : QString();
    // An empty result means the chooser was cancelled; the file entered before is then kept.
    if (!file.isEmpty()) edit3->setText(file);
}

void TFmRegMail::btnSendClick() {
    // A disabled button emits no click, but the method can also be called directly, so the
    // condition is tested again here.
    if (!btnSend->isEnabled() || !SendNow) return;
    // The dialog closes only when SendNow returns true. Otherwise it stays open with the fields as
    // they were, and the user can try again.
    if (SendNow(Edit1->text(), Edit2->text(), edit3->text(), RichEdit1->toPlainText())) accept();
}

// ---------------------------------------------------------------------------------------------
// TFmGetMailUser

TFmGetMailUser::TFmGetMailUser(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Enter User Name and Password");
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    Edit1 = new QLineEdit(this);
    Edit2 = new QLineEdit(this);
    Edit2->setEchoMode(QLineEdit::Password);
    // The ampersand makes Alt+U a shortcut only because the label has a buddy, which then receives
    // the focus; the password label works the same way.
    auto* user_label = new QLabel("&User:", this);
    user_label->setBuddy(Edit1);
    auto* password_label = new QLabel("&Password:", this);
    password_label->setBuddy(Edit2);
    form->addRow(user_label, Edit1);
    form->addRow(password_label, Edit2);
    layout->addLayout(form);
    auto* buttons = new QHBoxLayout;
    btnOk = new QPushButton("OK", this);
    // Enter presses this button, but not while it is disabled, so the dialog cannot be accepted
    // with a field empty.
    btnOk->setDefault(true);
    btnOk->setEnabled(false);
    btnCancel = new QPushButton("Cancel", this);
    buttons->addStretch();
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);
    connect(Edit1, &QLineEdit::textChanged, this, [this] { Edit1Change(); });
    connect(Edit2, &QLineEdit::textChanged, this, [this] { Edit1Change(); });
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TFmGetMailUser::FormCreate(const QString& user) {
    Edit1->setText(user);
    // setText emits textChanged only when the text differs, so the button state is computed
    // explicitly. With a user name given and the password still empty, OK stays disabled.
    Edit1Change();
}

// Tests for empty text only, without trimming: a single blank counts as a user name or password.
void TFmGetMailUser::Edit1Change() {
    btnOk->setEnabled(!Edit1->text().isEmpty() && !Edit2->text().isEmpty());
}

} // namespace ov::app
