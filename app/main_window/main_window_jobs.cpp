// Job processing: the recipients and route of a queued job, and its sending; faxing the shown
// document through the in-process fax printer.
#include "app/documents/fax_pages_dialog.h"
#include "app/main_window/main_window.h"
#include "app/sending/send_fax_line.h"
#include "app_core/data_files.h"
#include "app_core/settings.h"
#include "platform/core/atomic_file.h"
#include "platform/core/log.h"
#include "platform/core/text_codec.h"
#include "platform/print/fax_printer_queue.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>

namespace ov::app {

std::unique_ptr<FaxSendComponent> TfmOV2Main::NewSendFaxComponent() {
    try {
        return std::make_unique<TSendFaxLine>();
    } catch (const std::exception& e) {
        platform::LogError(std::string("The send fax component cannot be made: ") + e.what());
        return nullptr;
    }
}

void TfmOV2Main::CreateWorkForms() {
    FmSelect = new TFmSelect(Ask(), this);
    FmSelect->PickCover = [this](CoverChoice& choice) {
        return services_.cover_pages->PickCoverPage(choice);
    };
    connect(FmSelect, &TFmSelect::CoverChosen, this, [this](const CoverChoice& choice) {
        CoverAction = choice.Action;
        CoverMessage = choice.Message;
        CoverSubject = choice.Subject;
    });
    FmFaxProgress = new TFmFaxProgress(this);
    FmFaxProgress->OnCancel = [this] {
        jobs_->SetCancelAll(true);
        if (SendManager) SendManager->Cancel();
    };
    if (SendManager) SendManager->SetProgressWindow(FmFaxProgress);
}

void TfmOV2Main::FreeWorkForms() {
    delete FmSelect;
    FmSelect = nullptr;
    delete FmFaxProgress;
    FmFaxProgress = nullptr;
    email_->FreeForms();
}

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
        CoverTemplate.clear();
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
    return !Recipients->isEmpty() || d.rbSaveOnly->isChecked();
}

} // namespace ov::app

namespace ov::app {

namespace {

void DeleteFileQuietly(const std::string& file) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
    if (ec) platform::LogWarning("Deleting " + file + ": " + ec.message());
}

std::string TiffTwinOf(const std::string& apf) {
    return std::filesystem::path(apf).replace_extension(".tif").string();
}

// Processes messages for `ms`.
void PumpFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

void TfmOV2Main::SendJobByFax(const std::string& file_name) {
    TFaxSendManager& m = *SendManager;
    m.FaxFile = file_name;
    bool anyone_got_it = false;
    for (qsizetype i = 0; i < Recipients->size(); ++i) {
        if (CoverOnlyMode && CoverOnlyRecipient >= 0 && i != CoverOnlyRecipient) continue;
        const RecipientRecord& r = *Recipients->at(i);
        m.CoverTemplate = CoverTemplate;
        m.Subject = CoverSubject;
        m.RecipientName = r.Name;
        m.DialPrefix = JobDialPrefix;
        m.FaxNumber = r.FaxNumber;
        m.SendFax();
        history_->Append(HistoryKind::Sent,
                         SentFaxRecord(file_name, r.Name, r.FaxNumber, m.ResultText, JobDialPrefix));
        if (m.ResultText == "Ok") anyone_got_it = true;
        if (m.UserCancel) break;
    }
    // The row says "Sent" only when the fax reached someone; each recipient's result is in the log.
    queue_->SetJobRowStatus(file_name, m.UserCancel ? "Cancelled" : anyone_got_it ? "Sent" : "Not Sent");
    DeleteFileQuietly(file_name);
    if (FmFaxProgress) FmFaxProgress->close();
}

void TfmOV2Main::ProcessQueueItem(const std::string& name) {
    // A copy: the caller may pass the queue entry's own name, and the entry is freed on the way.
    const std::string FileName = name;
    if (FileName.empty()) return;
    EnableQueueTimer(false);
    RunningJob job(*this);
    bool was_monitoring = FaxMonitor1->isChecked();
    bool was_vf_monitoring = VFMonitoring();
    try {
        if (was_monitoring) {
            FaxMonitor1Click();
            PumpFor(MonitorOffWaitMs);
        }
        SetStatusText(4, "Timer Off");
        queue_->SetBusy(true);
        JobFromQueue = true;
        if (FmSelect) {
            FmSelect->rbRegularFax->setChecked(true);
            FmSelect->StatusBar1->showMessage(
                "Fax File: " + platform::FromCp1252(std::filesystem::path(FileName).filename().string()));
        }
        bool taken = CoverOnlyMode ? !Recipients->isEmpty() || SaveOnly : SelectRecipients();
        if (!taken) {
            SetStatusText(0, "Ready");
            queue_->SetJobRowStatus(FileName, "Cancelled");
            DeleteFileQuietly(TiffTwinOf(FileName));
            DeleteFileQuietly(FileName);
        } else if (FmSelect && FmSelect->rbSendByAttachment->isChecked()) {
            // The row says so only when the message went; the sent log has the failure.
            const bool mailed = services_.mail->SendFaxByEmail(FileName);
            queue_->SetJobRowStatus(FileName, mailed ? "Sent via Email" : "Not Sent");
        } else if (FmSelect && FmSelect->rbSendVirtualFax->isChecked()) {
            services_.virtual_faxes->SendVirtualFaxes(FileName);
        } else if (SaveOnly) {
            history_->Append(HistoryKind::Sent,
                             SentFaxRecord(FileName, "Saved Image", "", "Ok", JobDialPrefix));
            queue_->SetJobRowStatus(FileName, "Saved Ok");
            DeleteFileQuietly(FileName);
        } else {
            SendJobByFax(FileName);
        }
    } catch (const std::exception& e) {
        platform::LogWarning("Processing the job " + FileName + ": " + e.what());
    }

    queue_->RemoveFromQueue(FileName);
    queue_->SetBusy(false);
    // Call monitoring that was on comes back once the queue has been served to its end; until
    // then the queue timer keeps taking jobs.
    if (was_monitoring) RearmAfterQueue = true;
    if (RearmAfterQueue && queue_->SendQueue && queue_->SendQueue->isEmpty() && !CloseDeferred()) {
        RearmAfterQueue = false;
        if (ConnectionManager) ConnectionManager->SkipForwardingQuestion();
        FaxMonitor1Click();
    } else {
        EnableQueueTimer(true);
    }
    if (was_vf_monitoring) {
        // Connect() dials when dial-up networking is in use and no connection is up; without
        // dial-up networking the listener needs no connection.
        if (!ConnectionManager || ConnectionManager->Connect()) {
            services_.virtual_faxes->ResumeListener();
        } else {
            TerminateListener();
            if (ConnectionManager) ConnectionManager->ListenerEnded();
        }
    }
}

void TfmOV2Main::FaxCoverPageOnly1Click() {
    CoverOnlyMode = true;
    try {
        bool chosen = SelectRecipients();
        if (SendManager) SendManager->ClearFaxProgress();
        QCoreApplication::processEvents();
        if (chosen) {
            if (FmFaxProgress) FmFaxProgress->show();
            for (qsizetype i = 0; !CoverTemplate.empty() && i < Recipients->size(); ++i) {
                const RecipientRecord& r = *Recipients->at(i);
                CoverPageService& covers = *services_.cover_pages;
                std::string filled = covers.BuildCoverPage(CoverTemplate, r.FaxNumber, 1, r.Name,
                                                           Globals().CompanyName, CoverSubject);
                // A page that could not be filled for this recipient is not faxed to them.
                if (filled.empty()) continue;
                CurrentDocument.clear();
                covers.RenderCoverPage(filled);
                std::string captured = CurrentDocument;
                if (captured.empty()) continue;
                // The cover page is itself the fax: no cover in front of it.
                std::string kept = CoverTemplate;
                CoverTemplate.clear();
                CoverOnlyRecipient = static_cast<int>(i);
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

namespace ov::app {

void TfmOV2Main::btnFaxClick() {
    try {
        CurrentDocument = ImgEdit1 ? platform::ToCp1252(ImgEdit1->Image()) : std::string();
        if (!ImgEdit1 || !ImgEdit1->ImageDisplayed()) {
            ScanningService::Outcome outcome = services_.scanning->ScanPages();
            if (outcome == ScanningService::Outcome::Failed) {
                SetStatusText(0, "Ready");
                return;
            }
            if (outcome == ScanningService::Outcome::Cancelled) {
                if (ImgEdit1) {
                    ImgEdit1->ClearView();
                    ImgEdit1->SetImage(QString());
                }
                SetStatusText(0, "Ready");
                return;
            }
        }
        try {
            PrintToFaxDriver(-1, -1);
        } catch (const std::exception& e) {
            platform::LogWarning(std::string("Faxing the shown document: ") + e.what());
        }
    } catch (const std::exception& e) {
        platform::LogWarning(std::string("Scan and send: ") + e.what());
    }
}

void TfmOV2Main::FaxSelectedPages1Click() {
    if (!ImgEdit1 || !ImgEdit1->ImageDisplayed()) {
        Ask().Sound("alert.wav");
        Ask().Warn("There is no current image or document in view.");
        return;
    }
    std::error_code ec;
    std::filesystem::path folder = ProgramFolder();
    platform::CreatePrivateDirectories(folder, ec);
    std::filesystem::path temp = folder / "tempfax.tif";
    std::filesystem::remove(temp, ec);
    {
        TFmGetPagesToFax dialog(this);
        QList<QIcon> thumbs;
        for (int i = 0; ThumbBox && i < ThumbBox->count(); ++i)
            thumbs.append(ThumbBox->item(i)->icon());
        for (int page = 1; page <= ImgEdit1->PageCount(); ++page) {
            auto* item = new QListWidgetItem("Page " + QString::number(page), dialog.ListView1);
            if (page - 1 < thumbs.size()) item->setIcon(thumbs[page - 1]);
        }
        int result = ExecutePagesToFax ? ExecutePagesToFax(dialog) : dialog.exec();
        if (result == QDialog::Accepted) {
            int rc = ImgEdit1->SaveImageAs(QString::fromStdString(temp.string()));
            if (rc < 0) {
                platform::LogWarning("Saving the pages to fax failed: " + imaging::ImagingErrorText(rc));
            } else {
                ImgAdmin1->SetImage(temp);
                ImgEdit1->SetPage(1);
                ImgEdit1->ClearView();
                FaxSelectedPages1->setEnabled(false);
                ImgEdit1->SetImage(QString());
                int deleted = 0;
                for (int i = 0; i < dialog.ListView1->count(); ++i) {
                    if (dialog.ListView1->item(i)->isSelected()) continue;
                    if (ImgAdmin1->DeletePages(i + 1 - deleted, 1) == 0) ++deleted;
                }
                ImgEdit1->Display(QString::fromStdString(temp.string()));
                PrintToFaxDriver(-1, -1);
            }
        }
    }
    std::filesystem::remove(temp, ec);
}

// Faxing the shown document

bool TfmOV2Main::PrintToFaxDriver(int first_page, int last_page) {
    const std::string fax_to = Globals().FaxTo;
    const QStringList printers = services_.printing->InstalledPrinterNames();
    // The printer list shows CUPS queue names; the fax printer's queue is named after it.
    const bool installed =
        !fax_to.empty() && (printers.contains(platform::FromCp1252(fax_to)) ||
                            printers.contains(QString::fromStdString(print::FaxPrinterQueueName(fax_to))));
    if (!installed) {
        QApplication::beep();
        Ask().Warn(
            "The Orvane Fax Print to Fax Driver is not installed. Refer to the help file documentation "
            "on installing the driver manually.");
        return false;
    }
    try {
        if (!ImgEdit1 || ImgEdit1->Image().isEmpty())
            throw std::runtime_error("There is no document to print");
        const int first = first_page == -1 ? 1 : first_page;
        const int last = last_page == -1 ? ImgEdit1->PageCount() : last_page;
        const std::string document = ImgEdit1->Image().toStdString();
        const std::string doc_name =
            platform::Utf8ToCp1252(std::filesystem::path(document).filename().string());
        if (int rc = queue_->FaxPrinter->PrintPages(document, first, last, doc_name); rc < 0)
            throw std::runtime_error(imaging::ImagingErrorText(rc));
        return true;
    } catch (const std::exception& e) {
        Ask().Warn(QString("Error: ") + QString::fromStdString(e.what()));
    } catch (...) {
        Ask().Warn("Error: unknown error");
    }
    return false;
}

} // namespace ov::app
