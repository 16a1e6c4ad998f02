#pragma once
// The cover page of a send: the chosen template filled for one recipient (recipient, number,
// sender, subject, message, requested action, date, time, page count) and printed to the
// in-process fax printer, whose document then comes back as the cover page's fax file.
#include "app/prompts.h"
#include "app/services.h"
#include "cover_pages/cover_filling.h"
#include "cover_pages/page_geometry.h"

#include <cstdint>
#include <functional>
#include <string>

namespace ov::faxprinter {
class TFaxPrinter;
}

namespace ov::app {

class TCoverPageFilling : public CoverPageService {
public:
    // What the window tells it, asked at the moment of each cover page.
    struct Wiring {
        std::function<std::uint8_t()> Action;              // the requested action chosen for the job
        std::function<std::string()> Message;              // the message typed in the chooser
        std::function<faxprinter::TFaxPrinter*()> Printer; // null: the program has no fax printer yet
        std::function<void(const std::string&)> Status;    // the sending progress window's status line
    };
    // `prompts`: the warning and the sound of a template that cannot be filled.
    TCoverPageFilling(Prompts& prompts, Wiring wiring) : prompts_(prompts), wiring_(std::move(wiring)) {}

    // The filled copy of the template; empty when it could not be made (the user has been warned;
    // nothing may be sent as this recipient's cover page then).
    std::string BuildCoverPage(const std::string& cover_template, const std::string& fax_number, int pages,
                               const std::string& recipient, const std::string& sender,
                               const std::string& subject) override;
    // Draws the filled copy and prints it; the copy is removed afterwards. Throws
    // cover::TemplateError when the copy cannot be read.
    void RenderCoverPage(const std::string& filled_template) override;

    // The page the cover pages are drawn for; the cover page editor's designer keeps it.
    cover::PageGeometry& Geometry() { return geometry_; }

private:
    cover::CoverPageHooks Hooks() const;

    Prompts& prompts_;
    Wiring wiring_;
    cover::PageGeometry geometry_;
};

} // namespace ov::app
