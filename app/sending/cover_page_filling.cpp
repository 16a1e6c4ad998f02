/*
 * Fills a cover template for one recipient, prints the filled copy, and runs the chooser and the
 * editor modally. BuildCoverPage comes first and its result goes to RenderCoverPage; an empty
 * result means there is nothing to print. Both report through Hooks(), which leads to the job's
 * progress window and the user prompts. The chooser, the editor and the page geometry share the
 * one FmCover, so what the editor holds affects later printing.
 */
#include "app/sending/cover_page_filling.h"

#include "app/sending/job_in_hand.h"
#include "app/sending/recipients.h"
#include "app/sending/send_queue.h"
#include "app_core/clock.h"
#include "platform/core/log.h"
#include "platform/core/text_codec.h"

#include <QCoreApplication>
#include <QLocale>

namespace ov::app {

TCoverPageFilling::TCoverPageFilling(Prompts& prompts, TJobInHand& job, TSendQueue& queue, QWidget* parent)
    : prompts_(prompts), job_(job), queue_(queue), parent_(parent) {
    FmCover = std::make_unique<cover::TFmCover>(parent);
    FmCover->Prompts = WindowPrompts();
    ExecutePicker = [](cover::TFmPickCover& picker) { return picker.exec(); };
    ExecuteEditor = [](cover::TFmCover& editor) { editor.exec(); };
}

TCoverPageFilling::~TCoverPageFilling() = default;

// The callbacks capture this object, so they must not be used after it is gone. Any answer other
// than Yes counts as no.
cover::CoverPrompts TCoverPageFilling::WindowPrompts() const {
    cover::CoverPrompts p;
    p.AskYesNo = [this](const QString& text) {
        return prompts_.Ask(text, Prompts::Buttons::YesNo) == Prompts::Answer::Yes;
    };
    p.Warn = [this](const QString& text) { prompts_.Warn(text); };
    p.Error = [this](const QString& text) { prompts_.Error(text); };
    p.Sound = [this](const std::string& file) { prompts_.Sound(file); };
    return p;
}

bool TCoverPageFilling::PickCoverPage(CoverChoice& choice) {
    cover::TFmPickCover picker(FmCover.get(), parent_);
    picker.Prompts = WindowPrompts();
    // ExecuteEditor is looked up when the chooser opens the editor, so a run put in place later
    // applies here too.
    picker.ExecuteEditor = [this](cover::TFmCover& editor) {
        if (ExecuteEditor) ExecuteEditor(editor);
    };
    if (!ExecutePicker || ExecutePicker(picker) != QDialog::Accepted) return false;
    choice.Caption = picker.SelectedCaption();
    // An OK without a caption counts as a cancel; choice.Caption has been emptied by then, but the
    // other fields keep their values.
    if (choice.Caption.empty()) return false;
    choice.Action = picker.Action();
    choice.Message = picker.Message();
    choice.Subject = picker.Title();
    return true;
}

void TCoverPageFilling::ShowCoverPageEditor() {
    if (ExecuteEditor) ExecuteEditor(*FmCover);
}

cover::CoverPageHooks TCoverPageFilling::Hooks() const {
    cover::CoverPageHooks hooks;
    hooks.Status = [this](const std::string& text) { job_.ShowSendingStatus(text); };
    // Pending events run inside this call, so a click on the progress window's cancel button can
    // be handled before it returns.
    hooks.ProcessMessages = [] { QCoreApplication::processEvents(); };
    hooks.Warning = [this](const std::string& text) { prompts_.Warn(platform::FromCp1252(text)); };
    hooks.Sound = [this](const std::string& file) { prompts_.Sound(file); };
    return hooks;
}

std::string TCoverPageFilling::BuildCoverPage(const std::string& cover_template,
                                              const std::string& fax_number, int pages,
                                              const std::string& recipient, const std::string& sender,
                                              const std::string& subject) {
    cover::CoverValues values;
    values.FaxNumber = fax_number;
    values.PageCount = pages;
    values.RecipientName = recipient;
    values.SenderName = sender;
    values.Subject = subject;
    // Message and action come from the job, not the parameters: they stay the same for all its
    // recipients while name and number change.
    values.Message = job_.CoverMessage;
    values.Action = job_.CoverAction;
    // One clock reading serves both texts; two readings around midnight could pair the old date
    // with the new time.
    const QDateTime now = CurrentDateTime();
    values.Date = cover::ShortDateText(now, QLocale());
    values.Time = cover::ShortTimeText(now, QLocale());
    const cover::BuiltCoverPage built = cover::BuildCoverPage(cover_template, values, Hooks());
    return built.Built ? built.TempCoverTemplate : std::string();
}

void TCoverPageFilling::RenderCoverPage(const std::string& filled_template) {
    if (filled_template.empty()) return;
    faxprinter::TFaxPrinter* printer = queue_.CoverPrinter.get();
    if (!printer) {
        platform::LogError("Cover page: the program has no fax printer to print it on");
        return;
    }
    // The geometry is read at print time, so the page size follows the template the editor holds
    // now.
    cover::RenderCoverPage(filled_template, Geometry(), *printer, Hooks());
}

} // namespace ov::app
