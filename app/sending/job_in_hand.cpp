#include "app/sending/job_in_hand.h"

#include "app/job_control.h"
#include "app/program_folder.h"
#include "app/prompts.h"
#include "app/sending/send_queue.h"
#include "app/services.h"
#include "app_core/data_files.h"
#include "app_core/settings.h"
#include "platform/core/log.h"
#include "platform/core/text_codec.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTreeWidget>
#include <filesystem>

namespace ov::app {

// While a cover-page-only job goes to one recipient by e-mail or as a virtual fax, the job's
// recipients are that one: each receives the page filled for them, and only that.
class TJobInHand::OnlyCoverRecipient {
public:
    explicit OnlyCoverRecipient(TJobInHand& job) : job_(job) {
        const int i = job.CoverOnlyRecipient;
        if (!job.CoverOnlyMode || i < 0 || !job.Recipients || i >= job.Recipients->size()) return;
        all_ = *job.Recipients;
        *job.Recipients = {all_[i]};
        narrowed_ = true;
    }
    ~OnlyCoverRecipient() {
        if (narrowed_) *job_.Recipients = all_;
    }
    OnlyCoverRecipient(const OnlyCoverRecipient&) = delete;
    OnlyCoverRecipient& operator=(const OnlyCoverRecipient&) = delete;

private:
    TJobInHand& job_;
    QList<RecipientRecord*> all_;
    bool narrowed_ = false;
};

namespace {

void DeleteFileQuietly(const std::string& file) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
    if (ec) platform::LogWarning("Deleting " + file + ": " + ec.message());
}

} // namespace

TJobInHand::TJobInHand(Prompts& prompts, TJobControl& jobs, TServices& services, TSendQueue& queue,
                       JobLines& lines, FaxHistory& history, QObject* parent)
    : QObject(parent), prompts_(prompts), jobs_(jobs), services_(services), queue_(queue), lines_(lines),
      history_(history) {
    connect(&queue_, &TSendQueue::PageCaptured, this, [this](const std::string& apf) { captured_ = apf; });
}

TJobInHand::~TJobInHand() {
    if (Recipients) qDeleteAll(*Recipients);
}

void TJobInHand::CreateForms(QWidget* window) {
    FmSelect = new TFmSelect(prompts_, window);
    FmSelect->PickCover = [this](CoverChoice& choice) {
        return services_.cover_pages->PickCoverPage(choice);
    };
    connect(FmSelect, &TFmSelect::CoverChosen, this, [this](const CoverChoice& choice) {
        CoverAction = choice.Action;
        CoverMessage = choice.Message;
        CoverSubject = choice.Subject;
    });
    FmFaxProgress = new TFmFaxProgress(window);
    FmFaxProgress->OnCancel = [this] {
        jobs_.SetCancelAll(true);
        if (SendManager) SendManager->Cancel();
    };
    if (SendManager) SendManager->SetProgressWindow(FmFaxProgress);
}

void TJobInHand::FreeForms() {
    delete FmSelect;
    FmSelect = nullptr;
    delete FmFaxProgress;
    FmFaxProgress = nullptr;
}

void TJobInHand::UseSendComponent(std::unique_ptr<FaxSendComponent> component) {
    SendManager = std::make_unique<TFaxSendManager>(prompts_, jobs_, std::move(component));
    SendManager->SetProgressWindow(FmFaxProgress);
    SendManager->ReleaseDialUp = [this] { lines_.ReleaseDialUp(); };
    SendManager->PrintCover = [this](const std::string& cover_template, const std::string& fax_number,
                                     int pages, const std::string& recipient, const std::string& sender,
                                     const std::string& subject) {
        return queue_.CaptureCover([&] {
            CoverPageService& covers = *services_.cover_pages;
            std::string filled =
                covers.BuildCoverPage(cover_template, fax_number, pages, recipient, sender, subject);
            QCoreApplication::processEvents();
            // A template that could not be filled sends no cover page rather than a half-filled one.
            if (filled.empty()) return;
            covers.RenderCoverPage(filled);
            QCoreApplication::processEvents();
        });
    };
}

void TJobInHand::Close() {
    if (Recipients) {
        ClearRecipients();
        Recipients.reset();
    }
    SendManager.reset();
}

void TJobInHand::ClearRecipients() {
    if (!Recipients) {
        Recipients = std::make_unique<QList<RecipientRecord*>>();
        return;
    }
    qDeleteAll(*Recipients);
    Recipients->clear();
}

bool TJobInHand::SelectRecipients() {
    JobDialPrefix.clear();
    SaveOnly = false;
    ClearRecipients();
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
        d.rbSendVirtualFax->setEnabled(s.vf_UsePop || s.vf_UseFtp || s.vf_UseLan);
        d.CoverOnly = CoverOnlyMode;
        // A cover page is this job's own: nothing of an earlier job's page, title, message or
        // action reaches it.
        CoverTemplate.clear();
        d.ChosenCover.clear();
        CoverAction = kNoCoverAction;
        CoverMessage.clear();
        CoverSubject.clear();
        d.cplabel->setText(
            s.DefaultCoverPage.empty()
                ? QString("Default Cover Page: (None)")
                : "Default Cover Page: " +
                      platform::FromCp1252(std::filesystem::path(s.DefaultCoverPage).filename().string()));
        d.cbNoCover->setChecked(s.DoNotUseCoverPage);
        d.btnSelectCover->setEnabled(!s.DoNotUseCoverPage);
        if (d.Execute(d) != QDialog::Accepted) return;

        CoverTemplate = d.cbNoCover->isChecked() ? std::string() : d.ChosenCover;
        if (CoverTemplate.empty() && s.AlwaysUseThisPage && !s.DefaultCoverPage.empty() &&
            std::filesystem::exists(s.DefaultCoverPage))
            CoverTemplate = s.DefaultCoverPage;
        std::string prefix = platform::ToCp1252(d.Edit3->text());
        s.SaveDialoutPrefix = d.cbAlwaysUsePrefix->isChecked();
        if (s.SaveDialoutPrefix) s.DialoutPrefix = prefix;
        JobDialPrefix = prefix;

        std::string typed_name = platform::ToCp1252(d.Edit1->text());
        std::string typed_address = platform::ToCp1252(d.Edit2->text());
        QList<QTreeWidgetItem*> selected = d.ListView1->selectedItems();
        if (!d.rbSaveOnly->isChecked() && !selected.isEmpty()) {
            for (int i = 0; i < d.ListView1->topLevelItemCount(); ++i) {
                QTreeWidgetItem* item = d.ListView1->topLevelItem(i);
                if (!item->isSelected()) continue;
                auto* r = new RecipientRecord;
                r->SetName(platform::ToCp1252(item->text(0)));
                std::string address = platform::ToCp1252(item->text(1));
                r->SetEmail(address);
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
                try {
                    AppendAddressBookEntry(typed_name, by_mail ? std::string() : typed_address,
                                           by_mail ? typed_address : std::string());
                } catch (const std::exception& e) {
                    platform::LogWarning(std::string("Adding to the address book: ") + e.what());
                }
            }
            auto* r = new RecipientRecord;
            r->SetName(typed_name);
            // A cover-page-only job faxes too: it needs the typed number as much as a queued job.
            if (JobFromQueue || CoverOnlyMode) r->SetFaxNumber(typed_address);
            // A typed e-mail address is where the mail goes.
            if (by_mail) r->SetEmail(typed_address);
            Recipients->append(r);
        }
    };
    try {
        run();
    } catch (const std::exception& e) {
        platform::LogWarning(std::string("Selecting recipients: ") + e.what());
    }
    // Save Only counts once confirmed: a dialog cancelled with it checked cancels the job.
    return !Recipients->isEmpty() || SaveOnly;
}

bool TJobInHand::SelectForwardRecipients() {
    if (!FmSelect) return false;
    TFmSelect& d = *FmSelect;
    d.SetAddressesOnly(true, "Choose where received faxes are forwarded by e-mail.");
    JobFromQueue = false;
    CoverOnlyMode = false;
    bool chosen = SelectRecipients();
    d.SetAddressesOnly(false);
    return chosen;
}

QString TJobInHand::SelectMailAddresses() {
    if (!FmSelect) return {};
    TFmSelect& d = *FmSelect;
    d.SetAddressesOnly(true, "Choose the recipients of the message.");
    d.Edit1->clear();
    d.Edit2->clear();
    d.cbAddToBook->setChecked(false);
    const int result = d.Execute(d);
    d.SetAddressesOnly(false);
    if (result != QDialog::Accepted) return {};
    QString added;
    const QList<QTreeWidgetItem*> selected = d.ListView1->selectedItems();
    if (!selected.isEmpty()) {
        for (int i = 0; i < d.ListView1->topLevelItemCount(); ++i)
            if (d.ListView1->topLevelItem(i)->isSelected())
                added += d.ListView1->topLevelItem(i)->text(1) + ";";
        return added;
    }
    if (d.cbAddToBook->isChecked()) {
        try {
            AppendAddressBookEntry(platform::ToCp1252(d.Edit1->text()), "",
                                   platform::ToCp1252(d.Edit2->text()));
        } catch (const std::exception& e) {
            platform::LogWarning(std::string("Adding to the address book: ") + e.what());
        }
    }
    return d.Edit2->text() + ";";
}

void TJobInHand::ShowSendingStatus(const std::string& text) {
    if (FmFaxProgress && FmFaxProgress->isVisible())
        FmFaxProgress->StatusBar1->showMessage(platform::FromCp1252(text));
}

const QList<RecipientRecord*>& TJobInHand::ChosenRecipients() const {
    static const QList<RecipientRecord*> none;
    return Recipients ? *Recipients : none;
}

void TJobInHand::SendJobByFax(const std::string& file_name) {
    bool anyone_got_it = false, cancelled = false;
    for (qsizetype i = 0; i < Recipients->size(); ++i) {
        if (CoverOnlyMode && CoverOnlyRecipient >= 0 && i != CoverOnlyRecipient) continue;
        const RecipientRecord& r = *Recipients->at(i);
        const FaxSendResult result = SendManager->SendFax(
            {file_name, r.Name, r.FaxNumber, JobDialPrefix, CoverTemplate, CoverSubject});
        history_.LogSentFax(file_name, r.Name, r.FaxNumber, result.ResultText, JobDialPrefix);
        if (result.ResultText == "Ok") anyone_got_it = true;
        cancelled = result.UserCancel;
        if (cancelled) break;
    }
    // The row says "Sent" only when the fax reached someone; each recipient's result is in the log.
    queue_.SetJobRowStatus(file_name, cancelled ? "Cancelled" : anyone_got_it ? "Sent" : "Not Sent");
    DeleteFileQuietly(file_name);
    if (FmFaxProgress) FmFaxProgress->close();
}

void TJobInHand::ProcessQueueItem(const std::string& name) {
    // A copy: the caller may pass the queue entry's own name, and the entry is freed on the way.
    const std::string FileName = name;
    if (FileName.empty()) return;
    queue_.EnableQueueTimer(false);
    TJobControl::RunningJob job(jobs_);
    bool keep_for_next_start = false;
    bool was_monitoring = lines_.CallMonitoring();
    bool was_vf_monitoring = lines_.VirtualFaxMonitoring();
    try {
        if (was_monitoring) {
            lines_.ToggleCallMonitor();
            PumpFor(MonitorOffWaitMs);
        }
        emit StatusText(4, "Timer Off");
        queue_.SetBusy(true);
        JobFromQueue = true;
        // A cover-page-only job keeps the route chosen for it.
        if (FmSelect && !CoverOnlyMode) {
            FmSelect->rbRegularFax->setChecked(true);
            FmSelect->StatusBar1->showMessage(
                "Fax File: " + platform::FromCp1252(std::filesystem::path(FileName).filename().string()));
        }
        bool taken = CoverOnlyMode ? !Recipients->isEmpty() || SaveOnly : SelectRecipients();
        if (!taken) {
            emit StatusText(0, "Ready");
            queue_.SetJobRowStatus(FileName, "Cancelled");
            DeleteFileQuietly(TiffTwin(FileName));
            DeleteFileQuietly(FileName);
        } else if (FmSelect && FmSelect->rbSendByAttachment->isChecked()) {
            const OnlyCoverRecipient only(*this);
            // The TIFF document goes: never one with pages missing.
            queue_.WholeTiff(FileName);
            // The row says so only when the message went; the sent log has the failure.
            const bool mailed = services_.mail->SendFaxByEmail(FileName);
            queue_.SetJobRowStatus(FileName, mailed ? "Sent via Email" : "Not Sent");
        } else if (FmSelect && FmSelect->rbSendVirtualFax->isChecked()) {
            const OnlyCoverRecipient only(*this);
            queue_.WholeTiff(FileName);
            services_.virtual_faxes->SendVirtualFaxes(FileName);
        } else if (SaveOnly) {
            std::string why;
            if (queue_.WholeTiff(FileName, &why)) {
                history_.LogSentFax(FileName, "Saved Image", "", "Ok", JobDialPrefix);
                queue_.SetJobRowStatus(FileName, "Saved Ok");
                DeleteFileQuietly(FileName);
            } else {
                // A printed job's fax file is the only copy: it stays, and so does its job in the
                // queue file. A cover page alone is in no queue file and is made again from its
                // cover page: it is not kept.
                platform::LogError("The fax " + FileName + " could not be saved: " + why);
                history_.LogSentFax(FileName, "Saved Image", "", "Not Saved", JobDialPrefix);
                queue_.SetJobRowStatus(FileName, "Not Saved");
                keep_for_next_start = !CoverOnlyMode;
                prompts_.Sound("error.wav");
                prompts_.Warn("The fax could not be saved: " + QString::fromStdString(why) +
                              (CoverOnlyMode ? "\n\nThe cover page is not kept: save it again with Fax Cover "
                                               "Page Only."
                                             : "\n\nIts print job is kept and is queued again when Orvane "
                                               "Fax 2000 starts next."));
            }
        } else {
            SendJobByFax(FileName);
        }
    } catch (const std::exception& e) {
        platform::LogWarning("Processing the job " + FileName + ": " + e.what());
    }

    queue_.RemoveFromQueue(FileName, keep_for_next_start);
    queue_.SetBusy(false);
    // The dialog names the file of the job in hand only: a later cover page only has none.
    if (FmSelect) FmSelect->StatusBar1->clearMessage();
    // Call monitoring that was on comes back once the queue has been served to its end; until
    // then the queue timer keeps taking jobs.
    if (was_monitoring) RearmAfterQueue = true;
    if (RearmAfterQueue && queue_.SendQueue && queue_.SendQueue->isEmpty() && !jobs_.CloseDeferred()) {
        RearmAfterQueue = false;
        lines_.SkipForwardingQuestion();
        lines_.ToggleCallMonitor();
    } else {
        queue_.EnableQueueTimer(true);
    }
    if (was_vf_monitoring) {
        // Connect() dials when dial-up networking is in use and no connection is up; without
        // dial-up networking the listener needs no connection.
        if (lines_.Connect())
            services_.virtual_faxes->ResumeListener();
        else
            lines_.EndListener();
    }
}

void TJobInHand::FaxCoverPageOnly1Click() {
    // Jobs printed meanwhile wait in the queue: processed now, they would be taken for this job.
    TJobControl::RunningJob running(jobs_);
    CoverOnlyMode = true;
    try {
        bool chosen = SelectRecipients();
        if (SendManager) SendManager->ClearFaxProgress();
        QCoreApplication::processEvents();
        if (chosen && CoverTemplate.empty()) {
            // Never an OK that ends in nothing.
            prompts_.Sound("alert.wav");
            prompts_.Warn("When faxing a cover page only, you should choose the cover page to \nbe faxed.");
        } else if (chosen) {
            const bool by_fax = !FmSelect || FmSelect->rbRegularFax->isChecked();
            if (FmFaxProgress && by_fax) FmFaxProgress->show();
            // A page for each recipient, by the chosen route; saved only: one page, filled for no one.
            const qsizetype pages = SaveOnly ? 1 : Recipients->size();
            for (qsizetype i = 0; i < pages; ++i) {
                const RecipientRecord none;
                const RecipientRecord& r = SaveOnly ? none : *Recipients->at(i);
                CoverPageService& covers = *services_.cover_pages;
                std::string filled = covers.BuildCoverPage(CoverTemplate, r.FaxNumber, 1, r.Name,
                                                           Globals().CompanyName, CoverSubject);
                // A page that could not be filled for this recipient is not faxed to them.
                if (filled.empty()) continue;
                captured_.clear();
                covers.RenderCoverPage(filled);
                std::string captured = captured_;
                if (captured.empty()) continue;
                // The cover page is itself the fax: no cover in front of it.
                std::string kept = CoverTemplate;
                CoverTemplate.clear();
                CoverOnlyRecipient = SaveOnly ? -1 : static_cast<int>(i);
                ProcessQueueItem(captured);
                CoverOnlyRecipient = -1;
                CoverTemplate = kept;
                if (!captured.empty()) DeleteFileQuietly(captured);
            }
        }
    } catch (const std::exception& e) {
        platform::LogWarning(std::string("Faxing a cover page only: ") + e.what());
    }
    CoverOnlyRecipient = -1;
    CoverOnlyMode = false;
    if (FmFaxProgress) FmFaxProgress->close();
}

} // namespace ov::app
