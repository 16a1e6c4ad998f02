// Job processing: the recipients and route of a queued job, and its sending.
#include "app/core/data_files.h"
#include "app/core/settings.h"
#include "app/main_window.h"
#include "platform/core/log.h"
#include "platform/core/text_codec.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTreeWidget>
#include <filesystem>

namespace ov::app {

// Both forms are children of the main window, but FreeWorkForms can delete them earlier. OnCancel
// sets CancelAll even when no SendManager exists, so a cancel between two sendings is still
// recorded.
void TfmOV2Main::CreateWorkForms() {
    FmSelect = new TFmSelect(*this, this);
    FmSelect->PickCover = [this](CoverChoice& choice) { return PickCoverPage(choice); };
    FmFaxProgress = new TFmFaxProgress(this);
    FmFaxProgress->OnCancel = [this] {
        CancelAll = true;
        if (SendManager) SendManager->UserCancel = true;
    };
}

// The pointers are reset because SelectRecipients tests FmSelect before using it. Deleting a null
// pointer does nothing, so a second call is harmless.
void TfmOV2Main::FreeWorkForms() {
    delete FmSelect;
    FmSelect = nullptr;
    delete FmFaxProgress;
    FmFaxProgress = nullptr;
}

// The list holds plain pointers and owns the records: qDeleteAll frees them but leaves the
// pointers in place, so clear must follow. Afterwards Recipients is non-null, and record pointers
// kept elsewhere are invalid.
void TfmOV2Main::ClearRecipients() {
    if (!Recipients) {
        Recipients = std::make_unique<QList<RecipientRecord*>>();
        return;
    }
    qDeleteAll(*Recipients);
    Recipients->clear();
}

bool TfmOV2Main::SelectRecipients() {
    JobDialPrefix.clear();
    SaveOnly = false;
    ClearRecipients();
    // Tested after the reset above, so that even without the form no recipients or dial prefix of
    // an earlier job remain.
    if (!FmSelect) return false;
    TFmSelect& d = *FmSelect;
    Settings& s = Globals();
    auto run = [&] {
        d.Mode = (JobFromQueue || CoverOnlyMode) ? TFmSelect::ListMode::Fax : TFmSelect::ListMode::Email;
        d.Edit1->clear();
        d.Edit2->clear();
        d.Edit3->clear();
        if (s.SaveDialoutPrefix) d.Edit3->setText(platform::FromCp1252(s.DialoutPrefix));
        d.cbAlwaysUsePrefix->setChecked(s.SaveDialoutPrefix);
        d.cbAddToBook->setChecked(false);
        // A virtual fax needs at least one of the three routes switched on.
        d.rbSendVirtualFax->setEnabled(s.vf_UsePop || s.vf_UseFtp || s.vf_UseLan);
        CoverTemplate.clear();
        CoverApf.clear();
        d.cplabel->setText(
            s.DefaultCoverPage.empty()
                ? QString("Default Cover Page: (None)")
                : "Default Cover Page: " +
                      platform::FromCp1252(std::filesystem::path(s.DefaultCoverPage).filename().string()));
        d.cbNoCover->setChecked(s.DoNotUseCoverPage);
        d.btnSelectCover->setEnabled(!s.DoNotUseCoverPage);
        // Leaving here keeps the recipients and JobDialPrefix empty and the stored prefix settings
        // unchanged.
        if (d.Execute(d) != QDialog::Accepted) return;

        CoverTemplate = d.cbNoCover->isChecked() ? std::string() : d.ChosenCover;
        // With no template chosen, the default page steps in, provided AlwaysUseThisPage is on and
        // the file exists.
        if (CoverTemplate.empty() && s.AlwaysUseThisPage && !s.DefaultCoverPage.empty() &&
            std::filesystem::exists(s.DefaultCoverPage))
            CoverTemplate = s.DefaultCoverPage;
        std::string prefix = platform::ToCp1252(d.Edit3->text());
        s.SaveDialoutPrefix = d.cbAlwaysUsePrefix->isChecked();
        // The stored prefix changes only while the box is ticked; this job uses the typed prefix
        // either way.
        if (s.SaveDialoutPrefix) s.DialoutPrefix = prefix;
        JobDialPrefix = prefix;

        std::string typed_name = platform::ToCp1252(d.Edit1->text());
        std::string typed_address = platform::ToCp1252(d.Edit2->text());
        QList<QTreeWidgetItem*> selected = d.ListView1->selectedItems();
        // Selected rows take precedence over a typed name and address, and rbSaveOnly over both.
        // Walking the list from the top gives the recipients in list order.
        if (!d.rbSaveOnly->isChecked() && !selected.isEmpty()) {
            for (int i = 0; i < d.ListView1->topLevelItemCount(); ++i) {
                QTreeWidgetItem* item = d.ListView1->topLevelItem(i);
                if (!item->isSelected()) continue;
                auto* r = new RecipientRecord;
                r->SetName(platform::ToCp1252(item->text(0)));
                std::string address = platform::ToCp1252(item->text(1));
                r->SetEmail(address);
                // A failed lookup costs this recipient the machine number, nothing more. Without
                // the inner catch the exception would end the whole selection, and later rows
                // would be lost.
                try {
                    r->SetMachineNumber(MachineForClientName(r->Name));
                } catch (const std::exception& e) {
                    platform::LogWarning(std::string("Reading the client list: ") + e.what());
                }
                r->SetFaxNumber(address);
                Recipients->append(r);
            }
        } else if (d.rbSaveOnly->isChecked()) {
            SaveOnly = true;
        } else if (!typed_name.empty() && !typed_address.empty()) {
            bool by_mail = d.rbSendByAttachment->isChecked();
            if (d.cbAddToBook->isChecked()) {
                // The address book entry is a side step: if it fails, the recipient is still added
                // below.
                try {
                    AppendAddressBookEntry(typed_name, by_mail ? std::string() : typed_address,
                                           by_mail ? typed_address : std::string());
                } catch (const std::exception& e) {
                    platform::LogWarning(std::string("Adding to the address book: ") + e.what());
                }
            }
            auto* r = new RecipientRecord;
            r->SetName(typed_name);
            // The two tests are independent, so a queued job sent by attachment gets the typed
            // address in both fields.
            if (JobFromQueue) r->SetFaxNumber(typed_address);
            // A typed e-mail address is where the mail goes.
            if (by_mail) r->SetEmail(typed_address);
            Recipients->append(r);
        }
    };
    try {
        run();
    } catch (const std::exception& e) {
        // Recipients appended before the exception stay in the list and count in the result.
        platform::LogWarning(std::string("Selecting recipients: ") + e.what());
    }
    return !Recipients->isEmpty() || d.rbSaveOnly->isChecked();
}

} // namespace ov::app
