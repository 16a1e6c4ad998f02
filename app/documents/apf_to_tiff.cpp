/*
 * Turns an APF fax file into one TIFF document: each page is unpacked into a work file in the Temp
 * folder, and the work files are then written together as the target. The unpacker reports through
 * a callback that drives the progress window and pumps events, so other handlers can run in the
 * middle of a conversion. An exception from the unpacking or writing ends in the log and in the
 * caller's reason text, and the work files are cleared away after success and failure alike.
 */
#include "app/documents/apf_to_tiff.h"

#include "fax_documents/fax_unpacker.h"
#include "platform/core/atomic_file.h"
#include "platform/core/data_root.h"
#include "platform/core/log.h"
#include "platform/desktop/window_placement.h"
#include "platform/imaging/tiff_document.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace ov::app {
namespace fs = std::filesystem;

namespace {

fs::path WorkFolder() {
    return platform::DataRoot() / "Temp";
}

// The error-code form makes a path that cannot be examined count as absent instead of throwing.
bool Exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

} // namespace

TFmStatus::TFmStatus(QWidget* parent) : QDialog(parent, Qt::Tool) {
    setWindowTitle("Processing Fax File...");
    auto* layout = new QVBoxLayout(this);
    Label1 = new QLabel(this);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setRange(0, 100);
    layout->addWidget(Label1);
    layout->addWidget(ProgressBar1);
    desktop::PlaceOnScreen(this);
}

bool ConvertApfToTiff(const std::string& apf, const std::string& tif, QWidget* progress_parent, int* pages,
                      std::string* why) {
    auto window = std::make_unique<TFmStatus>(progress_parent);
    int LastApfPages = 0;
    bool ok = false;
    std::vector<fs::path> work;
    try {
        // Without a parent the window exists but stays hidden; the callback's visibility test then
        // returns early, so no events are pumped during the conversion.
        if (progress_parent) {
            window->show();
            window->raise();
        }
        docs::TFaxUnpacker unpacker;
        // The page count is captured by reference because it is read from the file after this
        // callback is installed.
        unpacker.OnStatus = [&LastApfPages, &window](docs::TFaxUnpacker&, const std::string&,
                                                     std::uint32_t page, std::uint64_t done,
                                                     std::uint64_t total) {
            try {
                // A zero total would be divided by below. Closing the window ends the display, not
                // the conversion.
                if (total == 0 || !window->isVisible()) return;
                window->Label1->setText(QString("Page %1 of %2").arg(page).arg(LastApfPages));
                // Multiplying before dividing keeps the fraction: 512 of 2048 bytes gives 25,
                // where dividing first would give 0.
                window->ProgressBar1->setValue(static_cast<int>(done * 100 / total));
                QApplication::processEvents();
            } catch (...) {
            }
        };
        unpacker.SetInFileName(apf);
        LastApfPages = static_cast<int>(unpacker.GetNumPages());
        if (LastApfPages < 1) throw std::runtime_error("the fax file has no pages");
        // A normal-resolution fax has about half as many dots per inch down the page as across, so
        // undoubled pages would look squashed.
        if (!unpacker.IsHighResolution()) {
            unpacker.AutoScaleMode = docs::TAutoScaleMode::asDoubleHeight;
            unpacker.Scaling = true;
        }
        // Every page into a work file of its own (named after the document: conversions may run
        // inside one another's progress), then the document written in one go through a file beside
        // it that is renamed once whole: no TIFF file with pages missing ever exists.
        std::error_code ec;
        platform::CreatePrivateDirectories(WorkFolder(), ec);
        const std::string stem = fs::path(tif).stem().string();
        std::vector<imaging::PageSource> sources;
        for (int n = 1; n <= LastApfPages; ++n) {
            // The name is recorded before the unpacking, so a page that fails halfway is still
            // cleaned up. For a target fax12.tif, page 3 goes to fax12-page3.tif.
            work.push_back(WorkFolder() / (stem + "-page" + std::to_string(n) + ".tif"));
            unpacker.OutFileName = work.back().string();
            try {
                unpacker.UnpackPageToTiff(static_cast<std::uint32_t>(n));
            } catch (const std::exception& e) {
                throw std::runtime_error("unpacking page " + std::to_string(n) + ": " + e.what());
            }
            sources.push_back(imaging::PageSource::FromFile(work.back(), 1));
        }
        if (int rc = imaging::WritePages(tif, sources); rc < 0)
            throw std::runtime_error("writing " + std::to_string(LastApfPages) +
                                     " pages: " + imaging::ImagingErrorText(rc));
        ok = Exists(tif);
        if (pages) *pages = LastApfPages;
    } catch (const std::exception& e) {
        platform::LogError("Converting " + apf + " to TIFF: " + e.what());
        if (why) *why = e.what();
    } catch (...) {
        platform::LogError("Converting " + apf + " to TIFF failed");
        if (why) *why = "the conversion failed";
    }
    for (const fs::path& file : work) {
        std::error_code ec;
        fs::remove(file, ec);
    }
    if (!ok) {
        // No document with pages missing: the APF file is the fax until a conversion succeeds.
        std::error_code ec;
        fs::remove(tif, ec);
    }
    return ok;
}

} // namespace ov::app
