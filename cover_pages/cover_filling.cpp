/*
 * Turns a template and one job's values into a page on the fax printer, in two steps joined by a
 * file. BuildCoverPage reads the template, fills its texts in memory and writes the filled copy,
 * whose path it returns. RenderCoverPage takes such a path, reads the copy back, has
 * RenderCoverImage draw it, writes the drawing as a page file for the printer and deletes both
 * files. The steps must run in that order, and the second only when Built is true. Texts stay in
 * Windows-1252 throughout and become Unicode only when drawn.
 */
#include "cover_pages/cover_filling.h"

#include "app_core/sound_effects.h"
#include "cover_pages/field_font.h"
#include "cover_pages/page_drawing.h"
#include "fax_documents/image_readers.h"
#include "fax_printer/fax_printer.h"
#include "platform/core/file_names.h"
#include "platform/core/log.h"
#include "platform/core/text_codec.h"
#include "platform/imaging/page_image.h"
#include "platform/imaging/tiff_document.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QLocale>
#include <QPainter>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ov::cover {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCouldNotCreate = "Temporary cover page could not be created";

char Upper(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// Position of `tag` in `text` compared without regard to ASCII case; npos when absent.
std::size_t FindNoCase(std::string_view text, std::string_view tag) {
    // An empty tag counts as absent; otherwise it would match at position 0 of every text.
    if (tag.empty() || tag.size() > text.size()) return std::string_view::npos;
    for (std::size_t i = 0; i + tag.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < tag.size() && Upper(text[i + k]) == Upper(tag[k]))
            ++k;
        if (k == tag.size()) return i;
    }
    return std::string_view::npos;
}

void Status(const CoverPageHooks& hooks, const std::string& text) {
    if (hooks.Status) hooks.Status(text);
}
void ProcessMessages(const CoverPageHooks& hooks) {
    if (hooks.ProcessMessages) hooks.ProcessMessages();
}

// The filled copy's path: "ov2k2temp.fcp" beside the template, or, for a template of that very
// name, the first free "ov2k2tempN.fcp" there, so that the template is neither replaced nor lost.
fs::path FilledCopyPath(const fs::path& template_path) {
    const fs::path folder = template_path.parent_path();
    fs::path copy = folder / kTempCoverTemplateName;
    if (!platform::EqualsNoCase(template_path.filename().string(), kTempCoverTemplateName)) return copy;
    std::error_code ec;
    // When the folder cannot be examined, exists reports false, so the loop ends with that name
    // instead of counting on; writing the copy then brings the error to light.
    for (int n = 1;; ++n) {
        copy = folder / ("ov2k2temp" + std::to_string(n) + ".fcp");
        if (!fs::exists(copy, ec)) return copy;
    }
}

// Creates `file` empty and private to the user, so that what is written over it stays private.
bool CreatePrivateFile(const fs::path& file) {
    // The mode given to open counts only for a file it creates. One that is already there keeps
    // its old mode, which is why fchmod sets it again before any content is written.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::fchmod(fd, 0600);
    ::close(fd);
    return true;
}

} // namespace

std::string ActionLine(std::uint8_t action) {
    static constexpr std::array<const char*, 5> kActions = {"Urgent", "For your Review", "Please Comment",
                                                            "Please Reply", "Please Recycle"};
    // The default action, 255, ends here: the "$A" text becomes empty and RenderCoverImage skips
    // the field.
    if (action >= kActions.size()) return {};
    std::string line;
    for (std::size_t i = 0; i < kActions.size(); ++i) {
        if (i > 0) line += "  ";
        line += i == action ? "[X]" : "[_]";
        line += kActions[i];
    }
    return line;
}

// With the tag "$R" and the value "Ann", "To: $R" is found at 4 and gives "To: " + "Ann" + the
// empty rest. The value itself is not searched, so a "$T" typed in a name or subject stays as
// typed.
std::string ReplaceMacro(std::string_view Tag, std::string_view Text, std::string_view Value) {
    const std::size_t at = FindNoCase(Text, Tag);
    if (at == std::string_view::npos) return std::string(Text);
    std::string result(Text.substr(0, at));
    result += Value;
    result += Text.substr(at + Tag.size());
    return result;
}

// Converted to Windows-1252 because the result is put among template texts, which RenderCoverImage
// decodes as such.
std::string ShortDateText(const QDateTime& now, const QLocale& locale) {
    return platform::ToCp1252(locale.toString(now.date(), QLocale::ShortFormat));
}

std::string ShortTimeText(const QDateTime& now, const QLocale& locale) {
    return platform::ToCp1252(locale.toString(now.time(), QLocale::ShortFormat));
}

// The order of the tries decides, not the place in the text: "From $F to $R" gets the recipient
// filled in and keeps "$F", as "$R" is tried first. "$A" and "$M" replace the whole text, so a
// label typed before them goes too.
std::optional<std::string> FillMacro(std::string_view text, const CoverValues& values) {
    if (FindNoCase(text, "$A") != std::string_view::npos) return ActionLine(values.Action);
    if (FindNoCase(text, "$M") != std::string_view::npos) return values.Message;
    // The table below holds views, so this text needs a name to outlive it; a temporary in its
    // place would leave "$N" dangling.
    const std::string pages = std::to_string(values.PageCount);
    const std::array<std::pair<std::string_view, std::string_view>, 7> macros = {{
        {"$I", values.FaxNumber},
        {"$R", values.RecipientName},
        {"$F", values.SenderName},
        {"$S", values.Subject},
        {"$D", values.Date},
        {"$T", values.Time},
        {"$N", pages},
    }};
    for (const auto& [tag, value] : macros)
        if (FindNoCase(text, tag) != std::string_view::npos) return ReplaceMacro(tag, text, value);
    return std::nullopt;
}

void FillCoverTemplate(CoverTemplate& cover, const CoverValues& values) {
    for (CoverField& field : cover.Fields) {
        if (field.Kind != FieldKind::Text || field.Text.empty()) continue;
        // An empty result still replaces the text; only the absence of a result, meaning no macro,
        // leaves it as it was.
        if (auto filled = FillMacro(field.Text, values)) field.Text = std::move(*filled);
    }
}

BuiltCoverPage BuildCoverPage(const std::string& TemplatePath, const CoverValues& values,
                              const CoverPageHooks& hooks) {
    Status(hooks, "Constructing Cover Page...");
    ProcessMessages(hooks);
    BuiltCoverPage built;
    const fs::path copy = FilledCopyPath(TemplatePath);
    built.TempCoverTemplate = copy.string();
    try {
        // Read as a whole before anything is written: the copy never replaces what it is read from.
        CoverTemplate cover = ReadCoverTemplateFile(TemplatePath, false);
        FillCoverTemplate(cover, values);
        WriteCoverTemplateFile(copy, cover);
        // Reached only when reading, filling and writing have all gone through without an
        // exception.
        built.Built = true;
    } catch (const std::exception& e) {
        platform::LogWarning(std::string("Cover page not built from ") + TemplatePath + ": " + e.what());
        // A filled copy of an earlier job must not go out in place of this one.
        std::error_code ec;
        fs::remove(copy, ec);
        if (hooks.Sound)
            hooks.Sound("alert.wav");
        else
            app::PlaySoundEffect("alert.wav");
        if (hooks.Warning) hooks.Warning(kCouldNotCreate);
    }
    Status(hooks, "Cover Page Constructed");
    ProcessMessages(hooks);
    return built;
}

QImage RenderCoverImage(const CoverTemplate& cover, const PageGeometry& geometry) {
    // At least one pixel each way, since a QImage without pixels cannot be painted on.
    QImage page(std::max(geometry.OutputWidth(), 1), std::max(geometry.OutputHeight(), 1),
                QImage::Format_RGB32);
    // A new QImage holds undefined pixels until it is filled.
    page.fill(Qt::white);
    const double s = geometry.OutputScale();
    const QRectF page_rect(0, 0, page.width(), page.height());
    QPainter painter(&page);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    for (const CoverField& field : cover.Fields) {
        // Positions go through two steps: inches to whole pixels of the page panel here, then
        // times s to pixels of the output page. The rounding to panel pixels comes first, so the
        // output follows the positions of the designer's page.
        const int L = geometry.InchesToPixelsX(field.Bounds.Left);
        const int T = geometry.InchesToPixelsY(field.Bounds.Top);
        const int W = geometry.InchesToPixelsX(field.Bounds.Width);
        const int H = geometry.InchesToPixelsY(field.Bounds.Height);
        if (field.Kind == FieldKind::Text) {
            if (field.Text.empty()) continue;
            // Every field sets its own font and styles: nothing carries over from the one before.
            painter.setFont(FontFromRecord(field.Font, true));
            painter.setPen(TemplateColour(field.Font.Color));
            const QFontMetrics metrics(painter.font());
            const int h = metrics.height();
            const int x = Round(s * L);
            int i = 0;
            for (std::string_view line : HardLines(field.Text)) {
                // The line's top is worked out in panel pixels and then scaled. With T = 50, h =
                // 20 and s = 1.5, the third line (i = 2) starts at (40 + 50) * 1.5 = 135.
                // Multiplying the sum, not adding up rounded steps, keeps rounding errors from
                // growing down the page.
                const int y = Round((double(i) * h + T) * s);
                ++i;
                // Lines only go further down, so once one starts below the page the rest can be
                // left out.
                if (y > page.height()) break;
                // A blank line draws nothing but has already advanced i, so its gap remains.
                // drawText wants the baseline, hence the ascent added to the top.
                if (!line.empty())
                    painter.drawText(QPoint(x, y + metrics.ascent()), platform::FromCp1252(line));
            }
        } else if (!field.Bitmap.empty()) {
            QImage picture;
            // Templates read from a file had their pictures decoded once by DecodeCoverTemplate;
            // this check also covers a template put together in memory.
            if (docs::DecodeBmp(reinterpret_cast<const std::uint8_t*>(field.Bitmap.data()),
                                field.Bitmap.size(), picture) < 0)
                throw TemplateError(TemplateError::Reason::Damaged, "A cover page picture cannot be read");
            StretchDraw(painter, OutputRect(L, T, W, H, s), picture, page_rect);
        }
    }
    painter.end();
    return page;
}

void RenderCoverPage(const std::string& Path, const PageGeometry& geometry, faxprinter::TFaxPrinter& printer,
                     const CoverPageHooks& hooks) {
    Status(hooks, "Converting Cover Page to Fax Format...");
    ProcessMessages(hooks);
    const fs::path copy = Path;
    const fs::path page_file = fs::path(Path).replace_extension(".tif");
    // Any exception is held here until the files are removed and the last status is sent, and only
    // then passed on to the caller.
    std::exception_ptr error;
    try {
        const CoverTemplate cover = ReadCoverTemplateFile(copy, false);
        ProcessMessages(hooks);
        QImage page = RenderCoverImage(cover, geometry).convertToFormat(QImage::Format_Grayscale8);
        // The page's resolution makes it the page's width in inches on the fax printer's paper.
        const double dpi_x = geometry.PageWidth > 0 ? page.width() / geometry.PageWidth : 100;
        const double dpi_y = geometry.PageHeight > 0 ? page.height() / geometry.PageHeight : 100;
        // QImage keeps its resolution in dots per metre: 1700 pixels over 8.5 inches are 200 dpi,
        // and 200 / 0.0254 gives 7874. A page size of zero falls back to 100 dpi instead of
        // dividing by it.
        page.setDotsPerMeterX(Round(dpi_x / 0.0254));
        page.setDotsPerMeterY(Round(dpi_y / 0.0254));
        // Printing failures are logged and go no further: no page then reaches the fax printer.
        const imaging::PageRaster raster = imaging::FromQImage(page);
        // Each step of this chain runs only when the one before succeeded: create, write, print.
        // The first failure is logged and ends the chain without an exception, so the caller gets
        // no error from it.
        if (!CreatePrivateFile(page_file)) {
            platform::LogError("Cover page: cannot write " + page_file.string() + ": " +
                               std::strerror(errno));
        } else if (int rc = imaging::WritePages(page_file, {imaging::PageSource::FromRaster(raster)});
                   rc < 0) {
            platform::LogError("Cover page: cannot write " + page_file.string() + ": " +
                               imaging::ImagingErrorText(rc));
        } else if (int rc = printer.PrintPages(page_file.string(), 1, 1, page_file.filename().string());
                   rc < 0) {
            platform::LogError("Cover page: printing to the fax printer failed: " +
                               imaging::ImagingErrorText(rc));
        }
    } catch (...) {
        error = std::current_exception();
    }
    std::error_code ec;
    // The error code keeps a failed removal from throwing, which would lose the held exception and
    // skip the final status. The page file need not exist, as reading the copy may have failed
    // before it was made.
    fs::remove(page_file, ec);
    // The filled copy holds the recipient's details: it goes once its page is made. Only a filled
    // copy is removed, never a template handed in by mistake.
    if (platform::EqualsNoCase(copy.filename().string().substr(0, 9), "ov2k2temp")) fs::remove(copy, ec);
    Status(hooks, "Cover Page Converted");
    ProcessMessages(hooks);
    if (error) std::rethrow_exception(error);
}

} // namespace ov::cover
