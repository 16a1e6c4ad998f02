#pragma once
// What the receive tests share: an event window that names the received files and records the
// engine's events, and the pages of a received APF file read back through libtiff.
#include "fax_documents/apf_file.h"
#include "fax_transmission/fax_receive.h"
#include "tests/fax_documents/raster_fixtures.h"
#include "tests/fax_transmission/engine_fixture.h"

#include <filesystem>
#include <string>
#include <tiffio.h>
#include <vector>

namespace ov::test {

// Records the events and gives each received fax the next name in its folder.
class ReceiveWindow : public RecordingWindow {
public:
    void OnFaxName(fax::FaxEngineData* engine) override {
        const std::string name = (folder / ("RX" + std::to_string(++files) + ".APF")).string();
        names.push_back(name);
        events.push_back("name");
        fax::SetReceivedFileName(engine, name);
    }
    bool OnFaxAccept(fax::FaxEngineData* engine) override {
        events.push_back("accept " + fax::GetRemoteID(engine));
        return accept;
    }
    void OnFaxLog(fax::FaxEngineData* engine, fax::TFaxLogCode code) override {
        RecordingWindow::OnFaxLog(engine, code);
        logFiles.push_back(engine->session->faxFile);
    }
    void OnFaxFinish(fax::FaxEngineData* engine, int error) override {
        RecordingWindow::OnFaxFinish(engine, error);
        finished = true;
        finishError = error;
    }
    std::filesystem::path folder;
    bool accept = true;
    int files = 0;
    std::vector<std::string> names;
    std::vector<std::string> logFiles; // the session's file name at each log event
    bool finished = false;
    int finishError = 1;
};

// The pages of an APF file as stored (raw T.4, first bit in bit 0).
struct ReceivedPage {
    docs::TFaxPageHeader header;
    std::string data;
};

inline std::vector<ReceivedPage> ReadReceivedApf(const std::string& name,
                                                 docs::TFaxFileHeader* fileHeader = nullptr) {
    docs::ApfReader reader;
    std::vector<ReceivedPage> pages;
    if (reader.Open(name) != 0) {
        ADD_FAILURE() << "cannot open " << name;
        return pages;
    }
    if (fileHeader) *fileHeader = reader.Header();
    std::uint64_t end = docs::kFaxFileHeaderSize;
    for (std::uint32_t p = 1; p <= reader.Header().PageCount; ++p) {
        ReceivedPage page;
        EXPECT_EQ(reader.SeekPage(p, page.header), 0) << "page " << p;
        page.data.resize(page.header.ImageLength);
        EXPECT_EQ(reader.ReadExact(page.data.data(), page.data.size()), 0) << "page " << p;
        end += docs::kFaxPageHeaderSize + page.header.ImageLength;
        pages.push_back(std::move(page));
    }
    // Nothing stored outside the counted pages.
    EXPECT_EQ(end, reader.FileSize()) << name;
    return pages;
}

// A raw T.4 page wrapped into a one-strip G3 TIFF by libtiff and read back with libtiff as a
// raster of the given height (rows the stream lacks stay white).
inline Raster ReadThroughLibtiff(const std::string& t4, std::uint32_t width, std::uint32_t height,
                                 const std::filesystem::path& scratch) {
    Raster r(width, height);
    TIFF* out = TIFFOpen(scratch.c_str(), "w");
    if (!out) return r;
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(out, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, height);
    TIFFWriteRawStrip(out, 0, const_cast<char*>(t4.data()), static_cast<tmsize_t>(t4.size()));
    TIFFClose(out);

    TIFF* in = TIFFOpen(scratch.c_str(), "r");
    if (!in) return r;
    std::vector<std::uint8_t> line(static_cast<std::size_t>(TIFFScanlineSize(in)));
    for (std::uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(in, line.data(), y, 0) < 0) break;
        std::copy_n(line.begin(), r.pitch(), r.row(y));
    }
    TIFFClose(in);
    return r;
}

// Writes pages as a multi-page G3 TIFF (what a fax terminal sends) with libtiff.
inline void WriteFaxTiff(const std::filesystem::path& path, const std::vector<Raster>& pages, bool fine) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const Raster& r = pages[p];
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, r.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, r.height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 204.0);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, fine ? 196.0 : 98.0);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, r.height);
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, std::uint16_t(p), std::uint16_t(pages.size()));
        for (std::uint32_t y = 0; y < r.height; ++y)
            TIFFWriteScanline(tif, const_cast<std::uint8_t*>(r.row(y)), y, 0);
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
}

// A station ID as a fax terminal shows it, without the blanks that pad it to 20 characters.
inline std::string TrimmedIdent(std::string id) {
    while (!id.empty() && id.back() == ' ')
        id.pop_back();
    return id.substr(std::min(id.find_first_not_of(' '), id.size()));
}

// Rows of b that differ from a, with b moved up or down by a few rows to line them up (a fax
// sender may add blank lines at the top of a page).
inline std::size_t RowsThatDiffer(const Raster& a, const Raster& b) {
    std::size_t best = SIZE_MAX;
    for (int shift = -4; shift <= 4; ++shift) {
        std::size_t diff = 0;
        for (std::uint32_t y = 0; y < a.height; ++y) {
            const long yb = long(y) + shift;
            if (yb < 0 || yb >= long(b.height)) {
                diff += std::any_of(a.row(y), a.row(y) + a.pitch(), [](std::uint8_t v) { return v != 0; });
                continue;
            }
            diff += !std::equal(a.row(y), a.row(y) + a.pitch(), b.row(std::uint32_t(yb)));
        }
        best = std::min(best, diff);
    }
    return best;
}

} // namespace ov::test
