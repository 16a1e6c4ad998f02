#pragma once
// The recipients of the job in hand and the dialog that chooses them and the job's route.
#include "app/fax_records.h"

#include <QDialog>
#include <functional>
#include <string>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QTreeWidget;

namespace ov::app {

class Prompts;

// What "Select Cover Page..." brings back from the cover page chooser.
struct CoverChoice {
    std::string Caption;     // the chosen entry's caption: the template's file name (".fcp" added when
                             // it has no extension)
    std::uint8_t Action = 5; // 0 urgent, 1 for your review, 2 please comment, 3 please reply,
                             // 4 please recycle, 5 none
    std::string Message;     // the message text
    std::string Subject;     // the fax title
};

// "Orvane Fax 2000 - Select Recipients".
class TFmSelect : public QDialog {
    Q_OBJECT
public:
    enum class ListMode { Fax, Email };

    // `prompts`: where its warnings go.
    explicit TFmSelect(Prompts& prompts, QWidget* parent = nullptr);

    // Runs the dialog modally; QDialog::Accepted on OK. Tests put their own run in place.
    std::function<int(TFmSelect&)> Execute;
    // Opens the cover page chooser; false when it was cancelled. Unset: no chooser available.
    std::function<bool(CoverChoice&)> PickCover;

    // Handlers.
    void FormActivate();
    void FormShow();
    void FormCreate();
    void ListView1Change();
    void Edit1Change();
    void rbRegularFaxClick();
    void rbSendByAttachmentClick();
    void rbSendVirtualFaxClick();
    void rbSaveOnlyClick();
    void btnSelectCoverClick();
    void cbNoCoverClick();
    void Button1Click();

    // The list filled from the address book ("book.dat") or the clients ("client.dat").
    void FillFromAddressBook();
    void FillFromClients();
    // With `on`, the dialog only picks e-mail addresses (where received faxes are forwarded, a
    // message's recipients): its routing fixed to e-mail, no cover page controls, and `purpose` in
    // its status line in place of the last job's file. Off, it chooses a job's recipients again.
    void SetAddressesOnly(bool on, const QString& purpose = {});

    ListMode Mode = ListMode::Fax;
    // The job is a cover page only: a cover page must be chosen, and it goes by fax.
    bool CoverOnly = false;
    std::string ChosenCover; // the chosen cover template; empty when none

    QTreeWidget* ListView1;
    QLabel* HintLabel;
    QLineEdit *Edit1, *Edit2, *Edit3;
    QLabel *NameLabel, *AddressLabel, *PrefixLabel;
    QCheckBox *cbAddToBook, *cbAlwaysUsePrefix;
    QGroupBox* RoutingGroup;
    QRadioButton *rbRegularFax, *rbSendByAttachment, *rbSendVirtualFax, *rbSaveOnly;
    QLabel* cplabel;
    QPushButton* btnSelectCover;
    QCheckBox* cbNoCover;
    QPushButton *Button1, *Button2;
    QStatusBar* StatusBar1;

signals:
    // A cover page was chosen in the cover page chooser.
    void CoverChosen(const ov::app::CoverChoice& choice);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void SetManualEntryEnabled(bool on);
    void CoverControlsForMail();
    void CoverControlsForFax();
    void AddRow(const std::string& name, const std::string& address);

    Prompts& prompts_;
};

} // namespace ov::app
