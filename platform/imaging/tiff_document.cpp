/*
 * Reads, writes and rearranges multi-page TIFF files through libtiff. A read opens the file into a
 * TiffHandle, moves to a directory and decodes it into a PageRaster of one of three pixel layouts,
 * whatever form the file stored it in. The editing methods change nothing in place: they build a
 * list of PageSource entries for the wanted page order and hand it to WritePages, which writes a
 * complete temporary file and renames it over the target. Until that rename the old file stays
 * intact, so it can serve as a source for its own replacement. Page numbers count from 1 here and
 * libtiff's directories from 0; failures come back as negative codes.
 */
#include "platform/imaging/tiff_document.h"

#include "platform/core/file_names.h"
#include "platform/core/log.h"
#include "platform/imaging/annotations.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

namespace ov::imaging {
namespace fs = std::filesystem;

// The switch has no default, so a code it does not list falls through to the last line and is
// shown with its number.
std::string ImagingErrorText(int code) {
    switch (code) {
    case kImagingOk:
        return "No error";
    case kErrOpen:
        return "The file cannot be opened";
    case kErrNotTiff:
        return "The file is not a TIFF file";
    case kErrCorrupt:
        return "The file is damaged";
    case kErrUnsupported:
        return "The image format is not supported";
    case kErrTooLarge:
        return "The image is too large";
    case kErrPageRange:
        return "The page does not exist";
    case kErrWrite:
        return "The file cannot be written";
    case kErrReadOnly:
        return "The file is read-only";
    case kErrDevice:
        return "The device reported an error";
    case kErrCancelled:
        return "Cancelled";
    }
    return "Unknown imaging error " + std::to_string(code);
}

// Bilevel rows are packed eight pixels to a byte and rounded up: 1728 pixels take 216 bytes, 1730
// take 217. The width is widened before the arithmetic so that it cannot wrap in 32 bits.
std::size_t PageRaster::BytesPerRow() const {
    switch (kind) {
    case PixelKind::Bilevel:
        return (std::size_t(width) + 7) / 8;
    case PixelKind::Gray8:
        return width;
    case PixelKind::Rgb24:
        return std::size_t(width) * 3;
    }
    return 0;
}

// Leaves a white page: a set bit is black in a bilevel raster, while 0xFF is white in the other
// kinds. Kind and width must be stored first because BytesPerRow reads them. Earlier pixels are
// discarded.
void PageRaster::Allocate(PixelKind k, std::uint32_t w, std::uint32_t h) {
    kind = k;
    width = w;
    height = h;
    pixels.assign(BytesPerRow() * h, k == PixelKind::Bilevel ? 0x00 : 0xFF);
}

// The leftmost pixel sits in the highest bit: x = 10 is in byte 1, shifted right by 5. It is
// meaningful for bilevel rasters only, and the caller keeps x and y inside the page, as neither is
// checked here.
bool PageRaster::IsBlack(std::uint32_t x, std::uint32_t y) const {
    return (pixels[y * BytesPerRow() + x / 8] >> (7 - x % 8)) & 1;
}

namespace {

// libtiff's messages go to our log, not to stderr; the last error is kept for the caller's log line.
struct TiffMessages {
    std::string last_error;
};

// Messages longer than the buffer are cut, and a later error replaces an earlier one. Returning 1
// tells libtiff that the message is dealt with, so its global handler is not called as well.
int OnTiffError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    auto* messages = static_cast<TiffMessages*>(user);
    messages->last_error = std::string(module ? module : "") + ": " + text;
    return 1;
}

// Warnings are dropped; the 1 keeps them from reaching libtiff's global handler.
int OnTiffWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

struct TiffCloser {
    void operator()(TIFF* t) const {
        if (t) TIFFClose(t);
    }
};

// An open TIFF file with its own message sink.
struct TiffHandle {
    // libtiff holds the raw address of this object, so it lives on the heap and stays put when the
    // handle is moved, as WritePages does into its map. It is declared before `tif` and so
    // destroyed after it, because closing a file can still report errors.
    std::unique_ptr<TiffMessages> messages = std::make_unique<TiffMessages>();
    std::unique_ptr<TIFF, TiffCloser> tif;
    TIFF* get() const { return tif.get(); }
};

// The annotation tag is known to libtiff before any file is opened, so that it is read as one
// block of bytes and written back with each page.
TIFFExtendProc previous_extender = nullptr;

// Both counts are TIFF_VARIABLE2 and the last flag asks for the count to be passed, so
// TIFFGetField and TIFFSetField take a 32-bit count before the data pointer. The calls in
// ReadAnnotationTag and WritePageTo must match this. An extender installed earlier is still
// called, so its tags keep working.
void ExtendTags(TIFF* tif) {
    static const TIFFFieldInfo annotation_field[] = {
        {kAnnotationTag, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 1,
         const_cast<char*>("OrvaneFaxAnnotations")},
    };
    TIFFMergeFieldInfo(tif, annotation_field, 1);
    if (previous_extender) previous_extender(tif);
}

// Must run once only: a second registration would get ExtendTags back as the previous extender,
// and ExtendTags would then call itself without end.
void RegisterAnnotationTag() {
    static std::once_flag once;
    std::call_once(once, [] { previous_extender = TIFFSetTagExtender(ExtendTags); });
}

// The current directory's annotation tag; empty when it has none or one above the limit.
std::string ReadAnnotationTag(TIFF* tif) {
    std::uint32_t count = 0;
    void* data = nullptr;
    if (!TIFFGetField(tif, kAnnotationTag, &count, &data) || !data || count == 0) return {};
    // An oversized tag does not fail the page; the page reads as if it had no annotations.
    if (count > kMaxAnnotationBytes) {
        platform::LogWarning("Annotations of a page are too large and are left out");
        return {};
    }
    // The data belongs to libtiff and lasts only while this directory is current, hence the copy.
    // It is built with its length because the bytes may contain zeros.
    return std::string(static_cast<const char*>(data), count);
}

// Accepts both byte orders, "II" and "MM", with version 42 for classic TIFF or 43 for BigTIFF.
// Checking this before libtiff opens the file lets OpenTiff tell a foreign file from a damaged
// one.
bool LooksLikeTiff(const fs::path& file) {
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return false;
    unsigned char magic[4] = {};
    std::size_t n = std::fread(magic, 1, 4, f);
    std::fclose(f);
    if (n < 4) return false;
    return (magic[0] == 'I' && magic[1] == 'I' && (magic[2] == 42 || magic[2] == 43) && magic[3] == 0) ||
           (magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0 && (magic[3] == 42 || magic[3] == 43));
}

// The caller frees the options once the open call has returned. The handle's message object must
// outlive the TIFF, since the error handler writes into it.
TIFFOpenOptions* NewTiffOptions(TiffHandle& h) {
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, OnTiffError, h.messages.get());
    TIFFOpenOptionsSetWarningHandlerExtR(opts, OnTiffWarning, nullptr);
    // Twice the largest page we decode (RGBA buffers) is the most any one allocation may take.
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tmsize_t(kMaxPagePixels * 4 + 1024));
    return opts;
}

int OpenTiff(const fs::path& file, const char* mode, TiffHandle& h) {
    RegisterAnnotationTag();
    if (mode[0] == 'r') {
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) return kErrOpen;
        if (!LooksLikeTiff(file)) return kErrNotTiff;
    }
    TIFFOpenOptions* opts = NewTiffOptions(h);
    h.tif.reset(TIFFOpenExt(file.c_str(), mode, opts));
    TIFFOpenOptionsFree(opts);
    if (!h.tif) {
        platform::LogWarning("TIFF open failed: " + file.string() + ": " + h.messages->last_error);
        // A file opened for reading has already passed the signature check, so a refusal by
        // libtiff here means damaged content rather than a wrong file type.
        return mode[0] == 'r' ? kErrCorrupt : kErrWrite;
    }
    return kImagingOk;
}

// A new file to write through a descriptor we made: the TIFF takes the descriptor over (closed
// with it), also when the open fails.
int OpenTiffForWriting(int fd, const fs::path& name, TiffHandle& h) {
    TIFFOpenOptions* opts = NewTiffOptions(h);
    h.tif.reset(TIFFFdOpenExt(fd, name.c_str(), "w", opts));
    TIFFOpenOptionsFree(opts);
    if (!h.tif) {
        ::close(fd);
        platform::LogWarning("TIFF open failed: " + name.string() + ": " + h.messages->last_error);
        return kErrWrite;
    }
    return kImagingOk;
}

int CountDirectories(TIFF* tif, int& count) {
    // TIFFNumberOfDirectories stops at a directory loop; count one by one to keep our own limit.
    count = 0;
    if (!TIFFSetDirectory(tif, 0)) return kErrCorrupt;
    do {
        // Bounds the walk on a file with a huge number of directories. On this error `count` is
        // left one above the limit, so callers must look at the return code first.
        if (++count > kMaxPages) return kErrTooLarge;
    } while (TIFFReadDirectory(tif));
    return kImagingOk;
}

// Gives dots per inch, or 0 for an axis whose value is missing, not positive, implausibly large or
// without a real unit. Values per centimetre are converted: 78.74 becomes about 200.
void ReadResolution(TIFF* tif, double& x, double& y) {
    float xr = 0, yr = 0;
    std::uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (!TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xr)) xr = 0;
    if (!TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yr)) yr = 0;
    double factor = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
    x = (xr > 0 && xr < 1e6) ? xr * factor : 0;
    y = (yr > 0 && yr < 1e6) ? yr * factor : 0;
    if (unit == RESUNIT_NONE) x = y = 0;
}

// The codings a page keeps when it is rewritten. ReadCurrentPage turns others into 0, and
// WritePageTo then picks one of its own.
bool WritableCompression(int c) {
    switch (c) {
    case COMPRESSION_NONE:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_LZW:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
        return true;
    default:
        return false;
    }
}

// Copies strip rows into a raster that Allocate has already sized. The invert flag serves both
// bilevel and gray pages, for files whose black and white are the reverse of the raster's
// convention.
int ReadScanlines(TIFF* tif, PageRaster& r, int photometric_invert_bilevel, int samples) {
    tmsize_t line = TIFFScanlineSize(tif);
    std::size_t row_bytes = r.BytesPerRow();
    std::size_t need = r.kind == PixelKind::Rgb24 ? std::size_t(r.width) * samples : row_bytes;
    // Guards the copy loops below against reading past the row buffer. For RGB the need follows
    // the file's samples, not the raster's: 100 pixels with 4 samples need 400 bytes, though only
    // 300 are kept.
    if (line <= 0 || std::size_t(line) < need) return kErrCorrupt;
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(line));
    for (std::uint32_t y = 0; y < r.height; ++y) {
        if (TIFFReadScanline(tif, buf.data(), y, 0) < 0) return kErrCorrupt;
        std::uint8_t* out = r.pixels.data() + y * row_bytes;
        if (r.kind == PixelKind::Rgb24) {
            // Takes the first three samples of each pixel; a fourth is skipped.
            for (std::uint32_t x = 0; x < r.width; ++x)
                for (int c = 0; c < 3; ++c)
                    out[x * 3 + c] = buf[std::size_t(x) * samples + c];
        } else {
            for (std::size_t i = 0; i < row_bytes; ++i)
                out[i] = photometric_invert_bilevel ? std::uint8_t(~buf[i]) : buf[i];
        }
    }
    return kImagingOk;
}

// Decodes the current directory of `tif`.
int ReadCurrentPage(TIFF* tif, PageRaster& r) {
    // Tries the direct row formats first, as they keep bilevel and gray pages in their compact
    // kinds, and leaves the rest to libtiff's RGBA conversion, which yields Rgb24. On failure the
    // raster may be partly filled, so callers must not use it.
    std::uint32_t w = 0, h = 0;
    std::uint16_t bps = 1, spp = 1, photometric = PHOTOMETRIC_MINISWHITE, planar = PLANARCONFIG_CONTIG;
    std::uint16_t compression = COMPRESSION_NONE;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h))
        return kErrCorrupt;
    if (w == 0 || h == 0) return kErrCorrupt;
    // Checked before any pixel memory is allocated, so a forged or damaged header cannot demand a
    // huge buffer. The product is formed in 64 bits.
    if (w > kMaxPageSide || h > kMaxPageSide || std::uint64_t(w) * h > kMaxPagePixels) return kErrTooLarge;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
        photometric = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISWHITE;
    ReadResolution(tif, r.x_resolution, r.y_resolution);
    // A missing axis borrows the other one, and 200 is used when both are missing: 0 by 100
    // becomes 100 by 100. Unequal values that are both present stay as they are.
    if (r.x_resolution <= 0) r.x_resolution = r.y_resolution > 0 ? r.y_resolution : 200;
    if (r.y_resolution <= 0) r.y_resolution = r.x_resolution;
    r.compression = WritableCompression(compression) ? compression : 0;
    r.annotations = ReadAnnotationTag(tif);

    bool minis = photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
    bool strips = !TIFFIsTiled(tif) && planar == PLANARCONFIG_CONTIG;
    // A bilevel raster uses 1 for black, which is the MINISWHITE convention, so MINISBLACK rows
    // are inverted.
    if (strips && bps == 1 && spp == 1 && minis) {
        r.Allocate(PixelKind::Bilevel, w, h);
        return ReadScanlines(tif, r, photometric == PHOTOMETRIC_MINISBLACK, 1);
    }
    // From here on the raster is no longer bilevel, and the fax codings can only hold one bit per
    // pixel.
    if (r.compression == COMPRESSION_CCITTFAX3 || r.compression == COMPRESSION_CCITTFAX4) r.compression = 0;
    // Gray rasters use 0 for black, so here MINISWHITE is the one to invert, the opposite of the
    // bilevel case.
    if (strips && bps == 8 && spp == 1 && minis) {
        r.Allocate(PixelKind::Gray8, w, h);
        return ReadScanlines(tif, r, photometric == PHOTOMETRIC_MINISWHITE, 1);
    }
    if (strips && bps == 8 && spp >= 3 && spp <= 4 && photometric == PHOTOMETRIC_RGB) {
        r.Allocate(PixelKind::Rgb24, w, h);
        return ReadScanlines(tif, r, 0, spp);
    }
    // Everything else libtiff can turn into RGBA (palettes, 2/4/16-bit, tiles, YCbCr, JPEG...).
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tif, message)) {
        platform::LogWarning(std::string("TIFF page not readable: ") + message);
        return kErrUnsupported;
    }
    // This buffer and the raster exist side by side, about 7 bytes per pixel for a page taking
    // this route.
    std::vector<std::uint32_t> rgba(std::size_t(w) * h);
    if (!TIFFReadRGBAImageOriented(tif, w, h, rgba.data(), ORIENTATION_TOPLEFT, 0)) return kErrCorrupt;
    r.Allocate(PixelKind::Rgb24, w, h);
    for (std::size_t i = 0; i < rgba.size(); ++i) {
        r.pixels[i * 3] = std::uint8_t(TIFFGetR(rgba[i]));
        r.pixels[i * 3 + 1] = std::uint8_t(TIFFGetG(rgba[i]));
        r.pixels[i * 3 + 2] = std::uint8_t(TIFFGetB(rgba[i]));
    }
    return kImagingOk;
}

// The range check comes before the subtraction, so page 0 cannot turn into a huge unsigned
// directory number. It seeks on each call, so one open file can supply pages in any order.
int ReadPageOf(TIFF* tif, int page, PageRaster& r) {
    if (page < 1 || page > kMaxPages) return kErrPageRange;
    if (!TIFFSetDirectory(tif, tdir_t(page - 1))) return kErrPageRange;
    return ReadCurrentPage(tif, r);
}

// Appends one page to `out`. `index` counts from 0, so the first of three pages is stored as page
// number 0 of 3. The tags must be set before the first row is written, because libtiff fixes the
// layout then.
int WritePageTo(TIFF* out, const PageRaster& r, const std::string& annotations, int index, int total) {
    // The row copy below trusts the pixel buffer's size, so a raster that is empty or shorter than
    // its dimensions say is refused here.
    if (r.width == 0 || r.height == 0 || r.pixels.size() < r.BytesPerRow() * r.height) return kErrWrite;
    int compression = r.compression;
    bool bilevel = r.kind == PixelKind::Bilevel;
    // Replaces a coding that cannot be written or does not suit the pixels: a bilevel page with 0
    // gets PackBits, and an RGB page marked CCITTFAX4 gets LZW.
    if (!WritableCompression(compression) ||
        (!bilevel && (compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4)))
        compression = bilevel ? COMPRESSION_PACKBITS : COMPRESSION_LZW;
    TIFFSetField(out, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, r.width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, r.height);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, bilevel ? 1 : 8);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, r.kind == PixelKind::Rgb24 ? 3 : 1);
    // These match the raster's own meaning of black and white, so the rows go out without
    // inversion.
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC,
                 bilevel ? PHOTOMETRIC_MINISWHITE
                         : (r.kind == PixelKind::Gray8 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB));
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(out, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(out, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(out, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(out, TIFFTAG_XRESOLUTION, float(r.x_resolution));
    TIFFSetField(out, TIFFTAG_YRESOLUTION, float(r.y_resolution));
    TIFFSetField(out, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(out, TIFFTAG_PAGENUMBER, std::uint16_t(index), std::uint16_t(total));
    // The default strip size is worked out from the width, samples and compression, so it has to
    // be asked for after those are set.
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(out, 0));
    if (!annotations.empty() && annotations.size() <= kMaxAnnotationBytes)
        TIFFSetField(out, kAnnotationTag, std::uint32_t(annotations.size()), annotations.data());
    std::size_t row_bytes = r.BytesPerRow();
    std::vector<std::uint8_t> row(row_bytes);
    for (std::uint32_t y = 0; y < r.height; ++y) {
        // libtiff's encoders may scribble on the buffer they are given.
        std::copy_n(r.pixels.data() + y * row_bytes, row_bytes, row.data());
        if (TIFFWriteScanline(out, row.data(), y, 0) < 0) return kErrWrite;
    }
    // Ends the page and leaves `out` with an empty directory, ready for the next call.
    return TIFFWriteDirectory(out) ? kImagingOk : kErrWrite;
}

// A rename needs write permission on the directory only, so without this test a read-only file
// would be replaced. The mode bits are tested as well because access() succeeds for root even on a
// 0444 file. A file that cannot be examined, such as one not yet created, counts as not read-only.
bool MarkedReadOnly(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return false;
    return (st.st_mode & 0222) == 0 || ::access(file.c_str(), W_OK) != 0;
}

// A file that is replaced keeps its mode; a new one is private to the user.
mode_t NewFileMode(const fs::path& existing) {
    struct stat st {};
    // The mask removes the file type bits: 0100640 becomes 0640.
    if (::stat(existing.c_str(), &st) == 0) return st.st_mode & 07777;
    return 0600;
}

} // namespace

int TiffPageCount(const fs::path& file, int& count) {
    count = 0;
    TiffHandle h;
    if (int rc = OpenTiff(file, "r", h); rc < 0) return rc;
    return CountDirectories(h.get(), count);
}

// Reads the tags only and decodes no pixels. A missing resolution stays 0 here, without the
// fallback ReadCurrentPage applies. After an error `pages` holds what was read before it.
int ReadPageInfos(const fs::path& file, std::vector<PageInfo>& pages) {
    pages.clear();
    TiffHandle h;
    if (int rc = OpenTiff(file, "r", h); rc < 0) return rc;
    TIFF* tif = h.get();
    do {
        if (int(pages.size()) >= kMaxPages) return kErrTooLarge;
        PageInfo p;
        std::uint16_t bps = 1, spp = 1, photometric = 0, compression = 1;
        if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.width) ||
            !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.height))
            return kErrCorrupt;
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        p.bits_per_sample = bps;
        p.samples_per_pixel = spp;
        p.photometric = photometric;
        p.compression = compression;
        ReadResolution(tif, p.x_resolution, p.y_resolution);
        pages.push_back(p);
    } while (TIFFReadDirectory(tif));
    return kImagingOk;
}

int ReadAnnotationData(const fs::path& file, std::vector<std::string>& per_page) {
    per_page.clear();
    TiffHandle h;
    if (int rc = OpenTiff(file, "r", h); rc < 0) return rc;
    TIFF* tif = h.get();
    do {
        if (int(per_page.size()) >= kMaxPages) return kErrTooLarge;
        // A page without annotations still gets an empty entry, so entry n belongs to page n + 1.
        per_page.push_back(ReadAnnotationTag(tif));
    } while (TIFFReadDirectory(tif));
    return kImagingOk;
}

int ReadPage(const fs::path& file, int page, PageRaster& raster) {
    TiffHandle h;
    if (int rc = OpenTiff(file, "r", h); rc < 0) return rc;
    int rc = ReadPageOf(h.get(), page, raster);
    if (rc < 0 && !h.messages->last_error.empty())
        platform::LogWarning("TIFF read failed: " + file.string() + ": " + h.messages->last_error);
    return rc;
}

// Each entry supplies either a raster in memory or a page of a file; the target may itself be one
// of those files. Any failure before the rename leaves the target untouched.
int WritePages(const fs::path& target, const std::vector<PageSource>& pages) {
    if (pages.empty() || int(pages.size()) > kMaxPages) return kErrPageRange;
    if (MarkedReadOnly(target)) return kErrReadOnly;
    std::string pattern = platform::TemporaryPattern(target);
    // The new pages go through the descriptor mkstemp made (the name is never opened again), and
    // its mode is set on that descriptor: no moment where the file is open to others.
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        platform::LogWarning("Cannot create a temporary file beside " + target.string());
        return kErrWrite;
    }
    const fs::path temp = pattern;
    // Can run while the temporary file is still open: the name goes at once, and the handle is
    // closed as the block unwinds.
    auto fail = [&](int rc) {
        std::error_code ec;
        fs::remove(temp, ec);
        return rc;
    };
    // No TIFF owns the descriptor yet, so this path closes it itself. After OpenTiffForWriting
    // that would be a second close.
    if (::fchmod(fd, NewFileMode(target)) != 0) {
        ::close(fd);
        return fail(kErrWrite);
    }

    // Each source path is opened once and stays open through the loop, so taking 50 pages from one
    // file does not open it 50 times.
    std::map<fs::path, TiffHandle> sources;
    {
        TiffHandle out;
        if (int rc = OpenTiffForWriting(fd, temp, out); rc < 0) return fail(rc);
        int index = 0;
        for (const PageSource& src : pages) {
            // Lives for one turn of the loop, so only one decoded file page is in memory at a
            // time.
            PageRaster loaded;
            const PageRaster* raster = src.raster;
            if (!raster) {
                auto it = sources.find(src.file);
                if (it == sources.end()) {
                    TiffHandle in;
                    if (int rc = OpenTiff(src.file, "r", in); rc < 0) return fail(rc);
                    it = sources.emplace(src.file, std::move(in)).first;
                }
                if (int rc = ReadPageOf(it->second.get(), src.page, loaded); rc < 0) return fail(rc);
                raster = &loaded;
            }
            // A null pointer keeps the page's own annotations; a pointer to an empty string
            // removes them.
            const std::string& annotations = src.annotations ? *src.annotations : raster->annotations;
            if (int rc = WritePageTo(out.get(), *raster, annotations, index++, int(pages.size())); rc < 0)
                return fail(rc);
        }
        // Takes ownership away from the handle, as the file is closed by hand below and TiffCloser
        // would otherwise close it again. The sync needs the descriptor, so it has to precede
        // TIFFClose.
        TIFF* t = out.tif.release();
        // The new file reaches the disk before it takes the original's place.
        const bool written = TIFFFlush(t) == 1 && ::fsync(TIFFFileno(t)) == 0;
        TIFFClose(t);
        if (!written) return fail(kErrWrite);
    }
    sources.clear();

    // Replaces the target in one step: another program opening that name gets either the complete
    // old file or the complete new one.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        platform::LogWarning("Cannot replace " + target.string());
        return fail(kErrWrite);
    }
    return kImagingOk;
}

// An unreadable file also gives 0, so the editing methods call TiffPageCount where they must tell
// an error from an empty result.
int TiffDocument::PageCount() const {
    int count = 0;
    if (TiffPageCount(file_, count) < 0) return 0;
    return count;
}

int TiffDocument::Rewrite(const std::vector<PageSource>& pages) {
    return WritePages(file_, pages);
}

namespace {
int CheckSourceRange(const fs::path& source, int first, int count) {
    int source_pages = 0;
    if (int rc = TiffPageCount(source, source_pages); rc < 0) return rc;
    // Written as a subtraction so that a large `count` cannot overflow: with 5 pages and `first` =
    // 4, at most 2 are allowed.
    if (count < 1 || first < 1 || first > source_pages || count > source_pages - first + 1)
        return kErrPageRange;
    return kImagingOk;
}
} // namespace

// A missing file is created from the source pages. If the file exists but cannot be read,
// PageCount gives 0 and the position becomes 1, but InsertPages then counts the pages itself and
// returns the error, so the file is not overwritten.
int TiffDocument::AppendPages(const fs::path& source, int first_page, int count) {
    std::error_code ec;
    return InsertPages(source, first_page, fs::exists(file_, ec) ? PageCount() + 1 : 1, count);
}

// With 3 own pages, `before_page` 2 and source pages 5 and 6, the new order is own 1, source 5,
// source 6, own 2, own 3. The source may be the document itself, since nothing is replaced until
// all pages are written.
int TiffDocument::InsertPages(const fs::path& source, int first_page, int before_page, int count) {
    if (int rc = CheckSourceRange(source, first_page, count); rc < 0) return rc;
    int own = 0;
    std::error_code ec;
    if (fs::exists(file_, ec)) {
        if (int rc = TiffPageCount(file_, own); rc < 0) return rc;
    }
    // One past the last page is allowed and means append; for a file that does not exist yet, 1 is
    // the only valid position.
    if (before_page < 1 || before_page > own + 1) return kErrPageRange;
    std::vector<PageSource> pages;
    for (int p = 1; p < before_page; ++p)
        pages.push_back(PageSource::FromFile(file_, p));
    for (int p = first_page; p < first_page + count; ++p)
        pages.push_back(PageSource::FromFile(source, p));
    for (int p = before_page; p <= own; ++p)
        pages.push_back(PageSource::FromFile(file_, p));
    return Rewrite(pages);
}

int TiffDocument::ReplacePages(const fs::path& source, int source_page, int target_page, int count) {
    if (int rc = CheckSourceRange(source, source_page, count); rc < 0) return rc;
    int own = 0;
    if (int rc = TiffPageCount(file_, own); rc < 0) return rc;
    // CheckSourceRange has already made sure that `count` is at least 1, so a target page past the
    // end also fails here: the right side is then 0 or less.
    if (target_page < 1 || count > own - target_page + 1) return kErrPageRange;
    std::vector<PageSource> pages;
    for (int p = 1; p <= own; ++p) {
        if (p >= target_page && p < target_page + count)
            pages.push_back(PageSource::FromFile(source, source_page + (p - target_page)));
        else
            pages.push_back(PageSource::FromFile(file_, p));
    }
    return Rewrite(pages);
}

int TiffDocument::DeletePages(int page, int count) {
    int own = 0;
    if (int rc = TiffPageCount(file_, own); rc < 0) return rc;
    // Deleting all pages is refused, as WritePages does not accept an empty list. With 5 pages,
    // `page` 2 and `count` 3, pages 1 and 5 remain.
    if (page < 1 || count < 1 || page > own || count > own - page + 1 || count == own) return kErrPageRange;
    std::vector<PageSource> pages;
    for (int p = 1; p <= own; ++p)
        if (p < page || p >= page + count) pages.push_back(PageSource::FromFile(file_, p));
    return Rewrite(pages);
}

} // namespace ov::imaging
