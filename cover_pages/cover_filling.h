#pragma once
// A cover page at send time: BuildCoverPage fills a copy of the chosen template with the job's
// values (one macro per text field, its first occurrence), RenderCoverPage draws the filled copy
// on a white page and prints it on the in-process fax printer, whose document end then names the
// fax file of the cover page.
#include "cover_pages/cover_template.h"
#include "cover_pages/page_geometry.h"

#include <QImage>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QDateTime;
class QLocale;

namespace ov::faxprinter {
class TFaxPrinter;
}

namespace ov::cover {

// Name of the filled copy, in the template's own folder.
inline constexpr std::string_view kTempCoverTemplateName = "ov2k2temp.fcp";

// The "$A" line with the box of the requested action ticked: 0 Urgent, 1 For your Review,
// 2 Please Comment, 3 Please Reply, 4 Please Recycle; any other value gives an empty text.
std::string ActionLine(std::uint8_t action);

// `Text` with the first occurrence of `Tag` (found regardless of case) replaced by `Value`.
std::string ReplaceMacro(std::string_view Tag, std::string_view Text, std::string_view Value);

// What the macros of one job stand for (Windows-1252 texts).
struct CoverValues {
    std::string FaxNumber;     // "$I"
    int PageCount = 0;         // "$N"
    std::string RecipientName; // "$R"
    std::string SenderName;    // "$F"
    std::string Subject;       // "$S"
    std::string Message;       // "$M": the whole text
    std::uint8_t Action = 255; // "$A": the whole text becomes ActionLine(Action)
    std::string Date;          // "$D"
    std::string Time;          // "$T"
};
// The date and the time in the locale's short formats, for Date and Time above.
std::string ShortDateText(const QDateTime& now, const QLocale& locale);
std::string ShortTimeText(const QDateTime& now, const QLocale& locale);

// The text with its first macro filled in, the macros tried in the order $A, $M, $I, $R, $F, $S,
// $D, $T, $N (the first found decides; later ones stay as they are). Nothing when it holds none.
std::optional<std::string> FillMacro(std::string_view text, const CoverValues& values);
// Fills every text field of the template.
void FillCoverTemplate(CoverTemplate& cover, const CoverValues& values);

// Where building and rendering report: the sending progress window's status line (set only while
// that window shows), a pass over the waiting window messages, a warning box with OK, and a sound
// effect (unset: the program's sound effects).
struct CoverPageHooks {
    std::function<void(const std::string&)> Status;
    std::function<void()> ProcessMessages;
    std::function<void(const std::string&)> Warning;
    std::function<void(const std::string&)> Sound;
};

struct BuiltCoverPage {
    // The filled copy: "ov2k2temp.fcp" in the template's folder (a fresh name there when the
    // template itself has that name). Set also when building failed.
    std::string TempCoverTemplate;
    // False when the template could not be read or the copy not written: nothing may be sent
    // from TempCoverTemplate then (a filled copy of an earlier job is removed).
    bool Built = false;
};

// Reads the template as a whole (no version check), fills it, and writes the copy (mode 0600,
// through a temporary file and a rename). On failure plays "alert.wav" and warns
// "Temporary cover page could not be created".
BuiltCoverPage BuildCoverPage(const std::string& TemplatePath, const CoverValues& values,
                              const CoverPageHooks& hooks = {});

// The page of a (filled) template as the renderer draws it: white, geometry.OutputWidth() x
// OutputHeight() pixels; fields in z-order at their positions scaled by OutputScale, text at its
// stored pixel height, hard lines one "X" height apart, pictures stretched into their rectangles.
QImage RenderCoverImage(const CoverTemplate& cover, const PageGeometry& geometry);

// Reads the filled copy `Path` (no version check), draws its page and prints it on `printer` as
// one document. A printing failure is logged and leaves no document. The filled copy and the
// transient page file beside it are deleted in every case; a copy that cannot be read then throws
// TemplateError.
void RenderCoverPage(const std::string& Path, const PageGeometry& geometry, faxprinter::TFaxPrinter& printer,
                     const CoverPageHooks& hooks = {});

} // namespace ov::cover
