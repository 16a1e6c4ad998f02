// TIFF input: the first image of a bilevel TIFF file, uncompressed or PackBits.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fax_documents/image_input_file.h"
#include "fax_documents/image_readers.h"
#include "platform/core/fax_errors.h"

namespace ov::docs {

namespace {

enum : std::uint16_t {
    kTagSubfileType = 255,
    kTagImageWidth = 256,
    kTagImageLength = 257,
    kTagBitsPerSample = 258,
    kTagCompression = 259,
    kTagPhotometric = 262,
    kTagStripOffsets = 273,
    kTagRowsPerStrip = 278,
    kTagStripByteCounts = 279,
};
enum : std::uint16_t { kTypeByte = 1, kTypeShort = 3, kTypeLong = 4 };
constexpr std::uint32_t kCompressionNone = 1;
constexpr std::uint32_t kCompressionPackBits = 32773;

// One directory entry. The raw bytes are kept beside value because an offset or byte-count field
// can hold either the values themselves or the place of a table, which ReadStripTable decides
// later from type and count.
struct TiffField {
    bool present = false;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::uint8_t raw[4] = {}; // the value field as stored
    std::uint32_t value = 0;  // SHORT from its first two bytes, others as u32
};

// The layout read by TiffOpen together with the read position. currentStrip and rowsLeft drive
// TiffGetLine; SeekStrip sets rowsLeft anew for each strip it enters.
struct TiffReaderData : ConverterUserData {
    bool motorola = false;
    std::uint8_t lastByteMask = 0xFF;
    std::uint32_t currentStrip = 0;
    std::uint32_t currentRow = 0;
    std::uint32_t subfileType = 0;
    std::uint32_t imageWidth = 0;
    std::uint32_t rowsLeft = 0; // in the current strip
    std::uint32_t bytesPerRow = 0;
    std::uint32_t imageLength = 0;
    std::uint32_t compression = kCompressionNone;
    std::uint32_t photometric = 0;
    std::uint32_t rowsPerStrip = 0;
    std::uint32_t stripCount = 0;
    std::vector<std::uint32_t> stripOffsets;
    std::vector<std::uint32_t> stripByteCounts;
    ImageInputFile file;
};

// Unchecked cast, valid only for converters made by InitTiffConverter.
TiffReaderData& Tiff(FaxConverterData& cvt) {
    return static_cast<TiffReaderData&>(*cvt.UserData);
}

// Values are put together byte by byte in the file's own order, so the host's byte order and the
// alignment of p do not matter.
std::uint16_t U16(const TiffReaderData& t, const std::uint8_t* p) {
    return t.motorola ? static_cast<std::uint16_t>(p[0] << 8 | p[1])
                      : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
}
std::uint32_t U32(const TiffReaderData& t, const std::uint8_t* p) {
    return t.motorola
               ? (std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3])
               : (std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0]);
}

// 0 marks a type that cannot hold strip values. ReadStripTable refuses it, which also covers
// TiffOpenChecked, where a size of 0 gets through the table size test.
std::uint32_t TypeSize(std::uint16_t type) {
    switch (type) {
    case kTypeByte:
        return 1;
    case kTypeShort:
        return 2;
    case kTypeLong:
        return 4;
    default:
        return 0;
    }
}

// Reads the count values of an offset or byte-count field by its type: inline when they fit the
// value field, else from the offset it holds, every value checked to lie in the file.
int ReadStripTable(TiffReaderData& t, const TiffField& f, std::uint32_t count,
                   std::vector<std::uint32_t>& out) {
    const std::uint32_t size = TypeSize(f.type);
    // A field may hold more values than there are strips, in which case the surplus is ignored;
    // fewer are an error.
    if (size == 0 || f.count < count) return fax::ecBadGraphicsFormat;
    const std::uint64_t bytes = std::uint64_t(size) * count;
    out.resize(count);
    std::vector<std::uint8_t> raw;
    const std::uint8_t* p = f.raw;
    // The value field has room for 4 bytes: two SHORT offsets are stored in it, three take 6 bytes
    // and lie elsewhere in the file.
    if (bytes > 4) {
        const std::uint32_t at = U32(t, f.raw); // values that do not fit are found at this offset
        // The second test subtracts instead of adding, so a huge offset cannot wrap around. Both
        // come before the resize, which keeps the allocation within the file's size.
        if (at > t.file.Size() || bytes > t.file.Size() - at) return fax::ecBadGraphicsFormat;
        raw.resize(bytes);
        if (int r = t.file.Seek(at)) return r;
        if (int r = t.file.Read(raw.data(), raw.size())) return r;
        p = raw.data();
    }
    for (std::uint32_t i = 0; i < count; ++i, p += size)
        out[i] = size == 4 ? U32(t, p) : size == 2 ? U16(t, p) : *p;
    return 0;
}

// Reads the first directory only. The strip fields are handed back unread, because fetching their
// tables moves the file position and would disturb the walk through the entries.
int ReadDirectory(TiffReaderData& t, TiffField (&fields)[2]) {
    std::uint8_t head[8];
    // A failed read of the 8-byte header means this is no TIFF file, so it is reported as a bad
    // format and not as a device error.
    if (int r = t.file.Read(head, sizeof head)) return r == fax::ecDeviceRead ? fax::ecBadGraphicsFormat : r;
    if (head[0] == 'I' && head[1] == 'I')
        t.motorola = false;
    else if (head[0] == 'M' && head[1] == 'M')
        t.motorola = true;
    else
        return fax::ecBadGraphicsFormat;
    const std::uint32_t ifd = U32(t, head + 4);
    // With an offset of 0 there is no seek and reading goes on right behind the header.
    if (ifd >= 1)
        if (int r = t.file.Seek(ifd)) return r;
    std::uint8_t countBytes[2];
    if (int r = t.file.Read(countBytes, 2)) return r;
    const std::uint16_t entries = U16(t, countBytes);
    bool haveWidth = false, haveLength = false;
    TiffField& offsets = fields[0];
    TiffField& byteCounts = fields[1];
    for (std::uint16_t i = 0; i < entries; ++i) {
        std::uint8_t e[12];
        if (int r = t.file.Read(e, sizeof e)) return r;
        TiffField f;
        f.present = true;
        f.type = U16(t, e + 2);
        f.count = U32(t, e + 4);
        std::memcpy(f.raw, e + 8, 4);
        // Short values sit in the first bytes of the field in either byte order. In a big-endian
        // file the SHORT 1 is stored as 00 01 00 00, which read as a 32-bit number would be 65536.
        f.value = f.type == kTypeShort ? U16(t, e + 8) : f.type == kTypeByte ? e[8] : U32(t, e + 8);
        switch (U16(t, e)) {
        case kTagSubfileType:
            t.subfileType = f.value;
            break;
        case kTagImageWidth:
            t.imageWidth = f.value;
            haveWidth = true;
            break;
        case kTagImageLength:
            t.imageLength = f.value;
            haveLength = true;
            break;
        case kTagBitsPerSample:
            // A count above 1 means several samples per pixel, which a bilevel picture does not
            // have.
            if (f.value != 1 || f.count > 1) return fax::ecBadGraphicsFormat;
            break;
        case kTagCompression:
            if (f.value != kCompressionNone && f.value != kCompressionPackBits)
                return fax::ecBadGraphicsFormat;
            t.compression = f.value;
            break;
        case kTagPhotometric:
            t.photometric = f.value;
            break;
        case kTagStripOffsets:
            offsets = f;
            break;
        case kTagRowsPerStrip:
            t.rowsPerStrip = f.value;
            break;
        case kTagStripByteCounts:
            byteCounts = f;
            break;
        default:
            break; // FillOrder and the rest are not used
        }
    }
    // Fields that are absent keep the defaults set in TiffOpen: no compression, photometric 0, and
    // no rows per strip, which is accepted for a single strip.
    if (!haveWidth || !haveLength || !offsets.present) return fax::ecBadGraphicsFormat;
    return 0;
}

// Positions the file at the current strip and works out its rows. The last strip takes what is
// left: 100 rows in strips of 32 give 32, 32, 32 and 4. A single strip holds the whole picture, so
// RowsPerStrip is not consulted. TiffOpenChecked has matched strip count and length, so the
// subtraction cannot go below 1.
int SeekStrip(TiffReaderData& t) {
    t.rowsLeft = t.stripCount == 1                   ? t.imageLength
                 : t.currentStrip + 1 < t.stripCount ? t.rowsPerStrip
                                                     : t.imageLength - (t.stripCount - 1) * t.rowsPerStrip;
    return t.file.Seek(t.stripOffsets[t.currentStrip]);
}

// Returns at the first fault with the file still open; TiffOpen does the closing. cvt is touched
// only after all checks have passed.
int TiffOpenChecked(FaxConverterData& cvt, TiffReaderData& t, const std::string& fileName) {
    if (int r = t.file.Open(fileName)) return r;
    TiffField fields[2];
    if (int r = ReadDirectory(t, fields)) return r;
    const TiffField& offsets = fields[0];
    const TiffField& byteCounts = fields[1];
    const std::uint64_t fileSize = t.file.Size();
    // Every row takes at least one byte of the file, so the picture cannot be longer than it.
    if (t.imageWidth == 0 || t.imageLength == 0 || t.imageLength > fileSize) return fax::ecBadGraphicsFormat;
    // The sum is made in 64 bits so that a width near the 32-bit limit does not wrap. A width of
    // 1730 gives 217 bytes, and its 2 leftover pixels give the mask 0xC0.
    t.bytesPerRow = static_cast<std::uint32_t>((std::uint64_t(t.imageWidth) + 7) / 8);
    t.lastByteMask = t.imageWidth % 8 ? static_cast<std::uint8_t>(0xFF00 >> (t.imageWidth % 8)) : 0xFF;

    // The strip table: one offset per strip, and as many strips as RowsPerStrip needs.
    t.stripCount = offsets.count;
    // Bounds the strip count by the file size before ReadStripTable allocates memory for it.
    if (t.stripCount == 0 || std::uint64_t(t.stripCount) * TypeSize(offsets.type) > fileSize)
        return fax::ecBadGraphicsFormat;
    if (t.stripCount > 1) {
        if (t.rowsPerStrip == 0) return fax::ecBadGraphicsFormat;
        // Division rounded up: 100 rows in strips of 32 need (100 + 31) / 32 = 4 strips.
        const std::uint64_t needed = (std::uint64_t(t.imageLength) + t.rowsPerStrip - 1) / t.rowsPerStrip;
        if (needed != t.stripCount) return fax::ecBadGraphicsFormat;
    }
    if (int r = ReadStripTable(t, offsets, t.stripCount, t.stripOffsets)) return r;
    // The byte counts serve only the range check below. Reading goes by rows and never consults
    // them, so the field may be missing.
    if (byteCounts.present) {
        if (int r = ReadStripTable(t, byteCounts, t.stripCount, t.stripByteCounts)) return r;
    }
    for (std::uint32_t i = 0; i < t.stripCount; ++i) {
        // This test must come first: it keeps the subtraction in the next one from wrapping.
        if (t.stripOffsets[i] >= fileSize) return fax::ecBadGraphicsFormat;
        if (!t.stripByteCounts.empty() && t.stripByteCounts[i] > fileSize - t.stripOffsets[i])
            return fax::ecBadGraphicsFormat;
    }
    // An uncompressed picture must be all there.
    if (t.compression == kCompressionNone && std::uint64_t(t.bytesPerRow) * t.imageLength > fileSize)
        return fax::ecBadGraphicsFormat;

    // Counted in unpacked bytes, matching TiffGetLine, which adds one unpacked row per call even
    // for PackBits data.
    cvt.BytesToRead = std::uint64_t(t.bytesPerRow) * t.imageLength;
    SetImageLayout(cvt, t.imageWidth);
    t.currentStrip = 0;
    t.currentRow = 0;
    return SeekStrip(t);
}

int TiffOpen(FaxConverterData& cvt, const std::string& fileName) {
    TiffReaderData& t = Tiff(cvt);
    t.file.Close();
    // Cleared because a file may omit these fields and would otherwise inherit the values of the
    // file opened before it.
    t.subfileType = t.imageWidth = t.imageLength = t.photometric = t.rowsPerStrip = 0;
    t.compression = kCompressionNone;
    t.stripOffsets.clear();
    t.stripByteCounts.clear();
    const int r = TiffOpenChecked(cvt, t, fileName);
    // With the file closed, TiffGetLine answers ecInvalidHandle instead of reading by a
    // half-checked layout.
    if (r) t.file.Close();
    return r;
}

// Reads one row into dst (bytes past dstSize are read and dropped).
int ReadRow(TiffReaderData& t, std::uint8_t* dst, std::size_t dstSize) {
    const std::uint32_t n = t.bytesPerRow;
    if (t.compression == kCompressionNone) {
        const std::size_t keep = std::min<std::size_t>(n, dstSize);
        if (int r = t.file.Read(dst, keep)) return r;
        // The rest of the row must still be consumed, or the next row would start in the middle of
        // this one.
        for (std::uint32_t i = static_cast<std::uint32_t>(keep); i < n; ++i) {
            std::uint8_t skip;
            if (int r = t.file.ReadByte(skip)) return r;
        }
        return 0;
    }
    std::uint32_t produced = 0;
    while (produced < n) {
        std::uint8_t control;
        if (int r = t.file.ReadByte(control)) return r;
        // PackBits control byte, taken as signed: 0 to 127 means c + 1 literal bytes follow, -1 to
        // -127 means the next byte is repeated 1 - c times. 0x02 is followed by three literals;
        // 0xFE is -2, so one byte three times.
        const auto c = static_cast<std::int8_t>(control);
        if (c == -128) continue; // no operation
        if (c < 0) {
            std::uint8_t b;
            if (int r = t.file.ReadByte(b)) return r;
            // A run is cut at the end of the row and the remainder is not carried into the next.
            const std::uint32_t count = std::min<std::uint32_t>(1 - c, n - produced);
            for (std::uint32_t i = 0; i < count; ++i, ++produced)
                if (produced < dstSize) dst[produced] = b;
        } else {
            // All literals are read even when the row is already full, so that the file stays
            // positioned on the next control byte.
            for (int i = 0; i <= c; ++i) {
                std::uint8_t b;
                if (int r = t.file.ReadByte(b)) return r;
                if (produced < n) {
                    if (produced < dstSize) dst[produced] = b;
                    ++produced;
                }
            }
        }
    }
    return 0;
}

int TiffGetLine(FaxConverterData& cvt, std::uint8_t* data, std::uint32_t& len, bool& endOfPage,
                bool& morePages) {
    TiffReaderData& t = Tiff(cvt);
    morePages = false;
    if (!t.file.IsOpen()) return fax::ecInvalidHandle;
    // An earlier strip never rests at 0 rows, because the switch to the next one happens as soon
    // as its last row is read. This state therefore means the picture is finished.
    if (t.currentStrip + 1 >= t.stripCount && t.rowsLeft == 0) {
        endOfPage = true;
        return 0;
    }
    // The centring offset is given up when the row would not fit behind it in the raster buffer.
    const std::uint32_t ofs =
        cvt.CentreOfs + std::uint64_t(t.bytesPerRow) < kRasterBufferSize ? cvt.CentreOfs : 0;
    std::uint8_t* dst = data + ofs;
    const std::size_t room = kRasterBufferSize - ofs;
    if (int r = ReadRow(t, dst, room)) return r;
    const std::size_t kept = std::min<std::size_t>(t.bytesPerRow, room);
    // Raster rows use 1 for black. Photometric 0 already stores white as 0; other values are
    // inverted. This must come before the masking below, or the inverted padding bits would show
    // up as black pixels.
    if (t.photometric > 0)
        for (std::size_t i = 0; i < kept; ++i)
            dst[i] = static_cast<std::uint8_t>(~dst[i]);
    // Pixels beyond the picture's width stay white.
    if (kept == t.bytesPerRow) dst[kept - 1] &= t.lastByteMask;
    cvt.BytesRead += t.bytesPerRow;
    ++t.currentRow;
    // Strips need not follow one another in the file, hence the seek. After the last strip
    // rowsLeft stays 0 and the next call ends the page.
    if (--t.rowsLeft == 0 && t.currentStrip + 1 < t.stripCount) {
        ++t.currentStrip;
        if (int r = SeekStrip(t)) return r;
    }
    len = t.bytesPerRow;
    endOfPage = false;
    return 0;
}

void TiffClose(FaxConverterData& cvt) {
    Tiff(cvt).file.Close();
}

} // namespace

// The TiffReaderData made here is what Tiff() casts UserData back to, so these callbacks must not
// be combined with other user data.
std::unique_ptr<FaxConverterData> InitTiffConverter() {
    return InitFaxConverter(std::make_unique<TiffReaderData>(), TiffGetLine, TiffOpen, TiffClose, "TIF");
}

void DoneTiffConverter(std::unique_ptr<FaxConverterData>& cvt) {
    DoneFaxConverter(cvt);
}

} // namespace ov::docs
