// Cover page templates from damaged files: reading with and without the version check, filling,
// writing again (which must read back equal) and drawing the page.
#include "cover_pages/cover_filling.h"
#include "cover_pages/cover_template.h"

#include <QGuiApplication>
#include <cstdint>
#include <cstdlib>

namespace {
// Drawing text needs the application's fonts. The application lives to the end of the process
// (the font libraries keep their caches in it), and one page with text is drawn before the first
// input, so that those caches are not taken for memory an input leaked.
void EnsureApplication() {
    static int argc = 1;
    static char name[] = "fuzz_cover_template";
    static char* argv[] = {name, nullptr};
    if (QGuiApplication::instance()) return;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    new QGuiApplication(argc, argv);
    ov::cover::CoverTemplate warm_up;
    warm_up.Fields.emplace_back();
    warm_up.Fields.back().Text = "Warm up";
    ov::cover::RenderCoverImage(warm_up, ov::cover::PageGeometry{});
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    EnsureApplication();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        ov::cover::DecodeCoverTemplate(bytes, true);
    } catch (const ov::cover::TemplateError&) {
    }
    try {
        ov::cover::CoverTemplate cover = ov::cover::DecodeCoverTemplate(bytes, false);
        if (!(ov::cover::DecodeCoverTemplate(ov::cover::EncodeCoverTemplate(cover), true) == cover))
            std::abort();
        ov::cover::CoverValues values;
        values.RecipientName = "Smith";
        values.Message = "Line\r\nLine";
        values.Action = 2;
        ov::cover::FillCoverTemplate(cover, values);
        const QImage page = ov::cover::RenderCoverImage(cover, ov::cover::PageGeometry{});
        if (page.width() != 854 || page.height() != 1105) std::abort();
    } catch (const ov::cover::TemplateError&) {
    }
    return 0;
}
