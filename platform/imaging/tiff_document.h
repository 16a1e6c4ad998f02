#pragma once
// Multi-page TIFF documents on libtiff: the program's documents (captured, received, scanned and
// edited faxes) are TIFF files of one or more pages. Reading gives each page as a raster of one of
// three kinds; every change to a file (append, insert, replace, delete pages) writes a temporary
// file beside it and renames it over the original, so that a failure leaves the original intact.
//
// Pages are numbered from 1. Functions return 0 or one of the negative codes below.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ov::imaging {

enum ImagingError : int {
    kImagingOk = 0,
    kErrOpen = -1,        // the file cannot be opened or does not exist
    kErrNotTiff = -2,     // the file is not a TIFF file
    kErrCorrupt = -3,     // the file is damaged (bad directory, short or undecodable data)
    kErrUnsupported = -4, // a page layout this program does not read
    kErrTooLarge = -5,    // a page or page count above the program's limits
    kErrPageRange = -6,   // a page number or count outside the document
    kErrWrite = -7,       // the new file could not be written or renamed into place
    kErrReadOnly = -8,    // the target file is marked read-only
    kErrDevice = -9,      // scanner or printer failure
    kErrCancelled = -10,  // the user or the device stopped the operation
};
// An English text for the code, for logs and messages.
std::string ImagingErrorText(int code);

// Limits for images read from files (and scanners): nothing larger is decoded.
inline constexpr std::uint32_t kMaxPageSide = 30000;              // pixels, each side
inline constexpr std::uint64_t kMaxPagePixels = 100ull * 1000000; // pixels per page
inline constexpr int kMaxPages = 10000;

enum class PixelKind {
    Bilevel, // 1 bit per pixel, leftmost pixel in the most significant bit, 1 = black
    Gray8,   // 8 bits, 0 = black
    Rgb24,   // 8 bits each of red, green, blue
};

// A decoded page. Rows are `BytesPerRow()` bytes long, top row first.
struct PageRaster {
    PixelKind kind = PixelKind::Bilevel;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double x_resolution = 200; // dots per inch
    double y_resolution = 200;
    // TIFF compression to write the page with (COMPRESSION_* of tiff.h); 0: the default for the kind.
    int compression = 0;
    std::vector<std::uint8_t> pixels;
    // The page's annotation marks as stored in its private tag (see annotations.h); carried
    // through every read and write as they are.
    std::string annotations;

    std::size_t BytesPerRow() const;
    // Sized to width x height, all white.
    void Allocate(PixelKind kind, std::uint32_t width, std::uint32_t height);
    bool IsBlack(std::uint32_t x, std::uint32_t y) const; // Bilevel only
};

// The tags of one page as stored in the file.
struct PageInfo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bits_per_sample = 1;
    int samples_per_pixel = 1;
    int photometric = 0;     // PHOTOMETRIC_* of tiff.h
    int compression = 1;     // COMPRESSION_* of tiff.h
    double x_resolution = 0; // dots per inch; 0 when the file gives none
    double y_resolution = 0;
};

// Where a page of a new file comes from: page `page` of the TIFF file `file`, or a raster.
// `annotations`, when set, replaces the page's annotation tag.
struct PageSource {
    std::filesystem::path file;
    int page = 0;
    const PageRaster* raster = nullptr;
    const std::string* annotations = nullptr;
    static PageSource FromFile(std::filesystem::path f, int p) { return {std::move(f), p, nullptr, nullptr}; }
    static PageSource FromRaster(const PageRaster& r) { return {{}, 0, &r, nullptr}; }
};

// Number of pages of a TIFF file (kErrTooLarge above kMaxPages).
int TiffPageCount(const std::filesystem::path& file, int& count);
// The tags of every page.
int ReadPageInfos(const std::filesystem::path& file, std::vector<PageInfo>& pages);
// Decodes one page.
int ReadPage(const std::filesystem::path& file, int page, PageRaster& raster);
// Writes `pages` in order as the TIFF file `target` (through a temporary file and a rename).
// A source may be `target` itself. An existing target marked read-only is refused.
int WritePages(const std::filesystem::path& target, const std::vector<PageSource>& pages);

// One TIFF file and its pages, as the program's admin control sees it: each change is made to the
// file at once.
class TiffDocument {
public:
    TiffDocument() = default;
    explicit TiffDocument(std::filesystem::path file) : file_(std::move(file)) {}

    void SetImage(std::filesystem::path file) { file_ = std::move(file); }
    const std::filesystem::path& Image() const { return file_; }
    // Page count of the file; a missing or unreadable file has 0 pages.
    int PageCount() const;

    // Pages first..first+count-1 of `source` at the end (a missing target is created).
    int AppendPages(const std::filesystem::path& source, int first_page, int count);
    // Pages first..first+count-1 of `source` before page `before_page` (PageCount()+1 appends).
    int InsertPages(const std::filesystem::path& source, int first_page, int before_page, int count);
    // Pages target..target+count-1 replaced by source pages source_page..source_page+count-1.
    int ReplacePages(const std::filesystem::path& source, int source_page, int target_page, int count);
    // Removes pages page..page+count-1. Deleting every page is refused (a TIFF file has pages).
    int DeletePages(int page, int count);

private:
    int Rewrite(const std::vector<PageSource>& pages);
    std::filesystem::path file_;
};

} // namespace ov::imaging
