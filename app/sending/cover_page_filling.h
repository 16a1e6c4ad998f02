#pragma once
// The program's cover pages. At send time the chosen template is filled for one recipient
// (recipient, number, sender, subject, message, requested action, date, time, page count) and
// printed to the in-process fax printer, whose document then comes back as the cover page's fax
// file. The recipient dialog chooses the template in the chooser; the user makes templates in the
// editor (FmCover, made once and kept for the whole run), whose page the renderer draws for.
#include "app/prompts.h"
#include "app/services.h"
#include "cover_pages/cover_editor.h"
#include "cover_pages/cover_filling.h"
#include "cover_pages/page_geometry.h"
#include "cover_pages/pick_cover.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ov::app {

class TJobInHand;
class TSendQueue;

class TCoverPageFilling : public CoverPageService {
public:
    // `prompts`: the warning and the sound of a template that cannot be filled, and the questions
    // and messages of the editor and the chooser. `job`: the requested action and message chosen
    // for the job, and its progress window; `queue`: the fax printer the page is printed to.
    // `parent`: the window they show over.
    TCoverPageFilling(Prompts& prompts, TJobInHand& job, TSendQueue& queue, QWidget* parent = nullptr);
    ~TCoverPageFilling() override;

    // The filled copy of the template; empty when it could not be made (the user has been warned;
    // nothing may be sent as this recipient's cover page then).
    std::string BuildCoverPage(const std::string& cover_template, const std::string& fax_number, int pages,
                               const std::string& recipient, const std::string& sender,
                               const std::string& subject) override;
    // Draws the filled copy and prints it; the copy is removed afterwards. Throws
    // cover::TemplateError when the copy cannot be read.
    void RenderCoverPage(const std::string& filled_template) override;

    // The chooser, shown modally; on OK the choice holds the entry, action, message and title.
    bool PickCoverPage(CoverChoice& choice) override;
    // The editor, shown modally.
    void ShowCoverPageEditor() override;

    // The page the cover pages are drawn for: the editor's page as it is now (8.5 x 11 inches
    // unless the editor holds a template of another size).
    cover::PageGeometry Geometry() const { return FmCover->Geometry(); }

    // The editor, made once for the whole run.
    std::unique_ptr<cover::TFmCover> FmCover;
    // How the chooser and the editor run modally; tests put their own runs in place.
    std::function<int(cover::TFmPickCover&)> ExecutePicker;
    std::function<void(cover::TFmCover&)> ExecuteEditor;

private:
    cover::CoverPageHooks Hooks() const;
    cover::CoverPrompts WindowPrompts() const;

    Prompts& prompts_;
    TJobInHand& job_;
    TSendQueue& queue_;
    QWidget* parent_;
};

} // namespace ov::app
