// The parts of the main window: where they are made and wired. A part is told what it needs when
// it is made (widgets, the prompts, the job control, the services) and says what happened through
// its signals; the window turns those into what the user sees, and hands requests from one part
// to another here.
#include "app/main_window.h"

#include "app/guarded.h"
#include "platform/print/fax_driver_interface.h"

#include <QCoreApplication>

namespace ov::app {

void TfmOV2Main::CreateParts() {
    jobs_ = std::make_unique<TJobControl>(this);
    connect(jobs_.get(), &TJobControl::LastJobEnded, this, [this] {
        QMetaObject::invokeMethod(
            this, [this] { close(); }, Qt::QueuedConnection);
    });

    history_ = std::make_unique<THistoryLog>(SentView, RecvView, vfSentView, vfRecvView, this);
    connect(history_.get(), &THistoryLog::Appended, this,
            [this](HistoryKind kind) { HistoryAppended(kind); });

    queue_ = std::make_unique<TSendQueue>(QueueView, this, this);
    queue_->IsReady = [this] { return Initialised; };
    queue_->CaptureOnly = [this] { return CoverOnlyMode; };
    queue_->NewDocumentName = [this] { return NewDocumentFileName(); };
    queue_->ConvertToTiff = [this](const std::string& apf, const std::string& tif) {
        return ConvertApfToTiff(apf, tif);
    };
    queue_->ProcessItem = [this](const std::string& file) { ProcessQueueItem(file); };
    connect(queue_.get(), &TSendQueue::StatusText, this, &TfmOV2Main::SetStatusText);
    connect(queue_.get(), &TSendQueue::DocumentStarted, this,
            [this](const std::string& apf) { CurrentDocument = apf; });
    connect(queue_.get(), &TSendQueue::DocumentEnded, this, [this] { activateWindow(); });
}

void TfmOV2Main::UseSendComponent(std::unique_ptr<FaxSendComponent> component) {
    SendManager = std::make_unique<TFaxSendManager>(Ask(), *jobs_, std::move(component));
    SendManager->SetProgressWindow(FmFaxProgress);
    SendManager->ReleaseDialUp = [this] {
        if (ConnectionManager && ConnectionManager->ConnectedByUs()) ConnectionManager->Disconnect();
    };
    SendManager->PrintCover = [this](const std::string& cover_template, const std::string& fax_number,
                                     int pages, const std::string& recipient, const std::string& sender,
                                     const std::string& subject) {
        return queue_->CaptureCover([&] {
            CoverPageService& covers = *services_.cover_pages;
            std::string filled =
                covers.BuildCoverPage(cover_template, fax_number, pages, recipient, sender, subject);
            QCoreApplication::processEvents();
            covers.RenderCoverPage(filled);
            QCoreApplication::processEvents();
        });
    };
}

void TfmOV2Main::StartFaxHandOver() {
    std::unique_ptr<print::TFaxDriverInterface> driver;
    Guarded(
        "Fax printer", [&] { driver = NewDriverInterface(); }, platform::LogLevel::Error);
    queue_->StartFaxHandOver(std::move(driver));
    // Jobs printed while the program was not running wait, held, until it serves them.
    if (queue_->Driver1)
        QMetaObject::invokeMethod(
            this, [this] { services_.fax_printer->ReleaseHeldFaxJobs(); }, Qt::QueuedConnection);
}

std::unique_ptr<print::TFaxDriverInterface> TfmOV2Main::NewDriverInterface() {
    return std::make_unique<print::TFaxDriverInterface>();
}

bool TfmOV2Main::event(QEvent* e) {
    if (e->type() == kWindowMessageEvent) {
        queue_->WndProc(*static_cast<WindowMessageEvent*>(e));
        return true;
    }
    return QMainWindow::event(e);
}

} // namespace ov::app
