/*
 * Decodes APF fax pages into raster lines for a callback, an in-memory bitmap or a TIFF file.
 * UnpackPageBody is the shared core: it reads page data in pieces and feeds the decoder, which
 * calls KeepLine at each EOL; kept lines go through DeliverLine to the callback or, while Building
 * is set, to the bitmap builder. Bitmap and TIFF output need StartBuilder before the body and
 * FinishBuilder after it. All state sits in UnpackerData, so one unpacker runs one operation at a
 * time.
 */
#include "fax_documents/fax_unpacker.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>

#include "fax_documents/bit_scaling.h"
#include "fax_documents/yield_to_messages.h"
#include "platform/core/fax_errors.h"
#include "platform/core/file_names.h"

namespace ov::docs {
namespace {

constexpr std::size_t kDecodeSlice = 256; // bytes decoded between abort, yield and status checks
// Upper bound for a scaled image, 256 MiB, checked in ScaleImage before anything is allocated.
constexpr std::uint64_t kMaxBitmapBytes = 256ull << 20;

int BuilderLine(UnpackerData& u, const std::uint8_t* data, std::uint32_t len);

// Hands one line (flags 0) or a starting/ending call to the builder or the caller.
int CallLine(UnpackerData& u, std::uint32_t flags, const std::uint8_t* data, std::uint32_t len) {
    // While building, lines go to the builder and the caller's callback gets nothing, not even
    // starting or ending calls.
    if (u.Building && flags == 0) return BuilderLine(u, data, len);
    if (!u.Building && u.LineCallback) return u.LineCallback(u, flags, data, len, u.CurrPage);
    return 0;
}

// Delivers a kept line: halving, doubling and inversion, then the callback.
int DeliverLine(UnpackerData& u, const std::uint8_t* data, std::uint32_t len) {
    // Halving and inversion change the line in place, so they work on a copy and leave the
    // decoder's own line alone.
    std::uint8_t* line = u.WorkLine;
    if (len) std::memcpy(line, data, len);
    // Doubling and halving both make up for the lower vertical resolution of a normal page, so a
    // fine page passes through without either.
    const bool fine = u.PageHeader.ImageFlags & PageFlagHighRes;
    int copies = 1;
    if (!fine && (u.Flags & ufDoubleHeight)) {
        copies = 2;
    } else if (!fine && (u.Flags & ufHalfWidth) && len) {
        // Each pair of pixels becomes one, black when either is black.
        for (std::uint32_t i = 0; i < len / 2; ++i) {
            // Two source bytes hold 16 pixels, the leftmost pair in bits 15 and 14. Bytes 0x40
            // 0x01 have a black pixel in the first and the last pair and give 0x81.
            std::uint32_t pair = (static_cast<std::uint32_t>(line[2 * i]) << 8) | line[2 * i + 1];
            std::uint8_t out = 0;
            for (int b = 0; b < 8; ++b)
                if ((pair >> (14 - 2 * b)) & 3) out |= static_cast<std::uint8_t>(0x80 >> b);
            // Writing in place works because byte i is stored only after bytes 2i and 2i + 1 were
            // read, and later steps read further on.
            line[i] = out;
        }
        // A 216-byte line leaves here with 108 bytes.
        len /= 2;
    }
    if (u.Invert)
        for (std::uint32_t i = 0; i < len; ++i)
            line[i] = static_cast<std::uint8_t>(~line[i]);
    for (int c = 0; c < copies; ++c) {
        // Only negative answers stop the page; positive ones are ignored. LinesOut counts each
        // copy, so a doubled line counts twice.
        if (int r = CallLine(u, 0, line, len); r < 0) return r;
        ++u.LinesOut;
    }
    return 0;
}

int ReleaseHeld(UnpackerData& u) {
    // A run of at least WhiteFrom blank lines shrinks to WhiteTo. With 20 and 5, 30 held lines
    // come out as 5, while 12 held lines come out as 12.
    std::uint32_t n = u.BlankHeld >= u.WhiteFrom ? u.WhiteTo : u.BlankHeld;
    u.BlankHeld = 0;
    // Blank lines go out as a null pointer with length 0, so a line callback has to accept that;
    // the builder turns them into full white rows.
    for (std::uint32_t i = 0; i < n; ++i)
        if (int r = DeliverLine(u, nullptr, 0); r < 0) return r;
    return 0;
}

// At every EOL of the decoder: keep or drop the completed line.
int KeepLine(void* context, const FaxDecodeState& s) {
    auto& u = *static_cast<UnpackerData*>(context);
    // An EOL with no runs before it, as in a row of closing EOLs, completes no line.
    if (s.LineRuns == 0) return 0;
    const std::uint32_t bytes = s.LineBitPos / 8; // up to 7 extra pixels are cut off
    // Only full lines of 1728 or 2048 pixels are kept. A line of 1733 pixels still gives 216 bytes
    // and passes; one of 1700 gives 212 and is dropped without an error.
    if (bytes != 216 && bytes != 256) return 0;
    // Further lines of the current slice are ignored here; UnpackPageBody then ends the page at
    // the same limit.
    if (u.KeptLines >= kMaxPageLines) return 0;
    ++u.KeptLines;
    // Compression works only with both values non-zero. With either at 0, blank lines are
    // delivered like the others.
    if (u.WhiteFrom && u.WhiteTo) {
        bool blank = std::all_of(s.Line, s.Line + bytes, [](std::uint8_t b) { return b == 0; });
        if (blank) {
            // The length of the run is not known yet, so the line is only counted until a line
            // with black pixels or the page end follows.
            ++u.BlankHeld;
            return 0;
        }
        // The held lines stand above this one and have to go out first.
        if (int r = ReleaseHeld(u); r < 0) return r;
    }
    return DeliverLine(u, s.Line, bytes);
}

void ReportStatus(UnpackerData& u) {
    // The count is capped so that progress does not run past the total.
    if (u.StatusCallback)
        u.StatusCallback(u, u.FileName, u.CurrPage, std::min(u.BytesUnpacked, u.BytesToUnpack),
                         u.BytesToUnpack);
}

// Reads the next piece of page data into the read buffer: a line record, or raw bytes up to the
// end of the page. *got 0 means the page data is used up.
int ReadPageData(UnpackerData& u, ApfReader& reader, std::uint64_t& consumed, std::size_t* got) {
    *got = 0;
    const std::uint64_t length = u.PageHeader.ImageLength;
    // With this flag each line is stored as a two-byte count followed by that many bytes; without
    // it the page is one continuous stream.
    if (u.PageHeader.ImageFlags & PageFlagLineLengths) {
        while (*got == 0 && consumed < length) { // empty records hold nothing to decode
            std::uint8_t count[2];
            if (consumed + 2 > length) return fax::ecFaxBadFormat;
            if (int r = reader.ReadExact(count, 2)) return r;
            // The count is stored low byte first: 0xD8 0x00 means 216 bytes.
            std::uint64_t n = static_cast<std::uint64_t>(count[0] | (count[1] << 8));
            consumed += 2;
            // A record never reaches beyond its page, and at most 4096 bytes of it are decoded.
            n = std::min(n, length - consumed);
            std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, sizeof u.ReadBuffer));
            if (int r = reader.ReadExact(u.ReadBuffer, take)) return r;
            if (n > take) {
                // The rest of a long record is read and dropped, so that the next read starts at
                // the next count. Of 5000 bytes, 4096 are decoded and 904 skipped.
                std::vector<std::uint8_t> skip(static_cast<std::size_t>(n - take));
                if (int r = reader.ReadExact(skip.data(), skip.size())) return r;
            }
            consumed += n;
            // The two count bytes are included, because ImageLength covers them too and the
            // progress total is built from it.
            u.BytesUnpacked += n + 2;
            *got = take;
        }
        return 0;
    }
    // Raw stream: stops at the page's end instead of running into the next page.
    if (consumed >= length && consumed > 0) return 0;
    std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(sizeof u.ReadBuffer, length - consumed));
    std::size_t n = 0;
    if (want > 0)
        if (int r = reader.Read(u.ReadBuffer, want, &n)) return r;
    // Nothing could be read although the page is not used up: the file ends early, or the page
    // length is 0. Both are reported as a bad format.
    if (n == 0) return fax::ecFaxBadFormat;
    consumed += n;
    u.BytesUnpacked += n;
    *got = n;
    return 0;
}

// Decodes one page and sends its lines on. It resets the page counters but not the builder's Lines
// and Block, which is what lets successive pages append to one image. An abort ends the page early
// and still returns 0.
int UnpackPageBody(UnpackerData& u, const std::string& fileName, std::uint32_t page) {
    u.BlankHeld = 0;
    u.LinesOut = 0;
    u.KeptLines = 0;
    u.CurrPage = page;
    u.FileName = fileName;
    ApfReader reader;
    if (int r = reader.Open(fileName)) return r;
    u.FileHeader = reader.Header();
    // Pages are numbered from 1.
    if (page == 0 || page > u.FileHeader.PageCount) return fax::ecFaxBadFormat;
    if (int r = reader.SeekPage(page, u.PageHeader)) return r;
    // In a whole-file run the total covers every page and was summed beforehand, so a single page
    // must not reset it.
    if (!u.InFileOperation) {
        u.BytesToUnpack = u.PageHeader.ImageLength;
        u.BytesUnpacked = 0;
    }
    StartPage(u.Decode, u.Trees);
    std::uint64_t consumed = 0;
    bool done = false, pageEnd = false;
    while (!done) {
        std::size_t got = 0;
        if (int r = ReadPageData(u, reader, consumed, &got)) return r;
        // The data ran out before the decoder reported a page end; the last line is then picked up
        // after the loop.
        if (got == 0) break;
        for (std::size_t at = 0; at < got && !done;) {
            std::size_t slice = std::min(kDecodeSlice, got - at);
            std::size_t used = 0;
            const std::uint32_t linesBefore = u.LinesOut;
            int r = DecodePageBits(u.Decode, u.ReadBuffer + at, slice, KeepLine, &u, &used);
            if (r < 0) return r;
            // The decoder may stop before the end of the slice, so the position moves by the bytes
            // it really used.
            at += used;
            pageEnd = r == kDecodePageEnd;
            if (pageEnd || u.KeptLines >= kMaxPageLines || (u.Flags & ufAbort)) done = true;
            // Yields when the count crosses a multiple of 16, at most once a slice: going from 14
            // to 17 lines yields, from 17 to 30 does not.
            if ((u.Flags & ufYield) && u.LinesOut / 16 != linesBefore / 16) YieldToMessages();
            ReportStatus(u);
            // Tested again because the status callback, or an event handled while yielding, may
            // have set ufAbort since the first test.
            if (u.Flags & ufAbort) done = true;
        }
    }
    // Data that ends without the closing EOLs: the last line has no EOL after it. Offer it all
    // the same (a cut-off line fails the width check).
    if (!pageEnd && !(u.Flags & ufAbort) && u.Decode.LineRuns)
        if (int r = KeepLine(&u, u.Decode); r < 0) return r;
    u.BadCodes = u.Decode.BadCodes;
    // Held blank lines at the end of the page: released unless From equals To.
    if (u.BlankHeld && u.WhiteFrom != u.WhiteTo)
        if (int r = ReleaseHeld(u); r < 0) return r;
    // When From equals To, this is where the trailing blank lines are dropped: with 20 and 20, a
    // page ending in 100 blank lines stops at its last line with black pixels.
    u.BlankHeld = 0;
    ReportStatus(u);
    return 0;
}

// Bitmap builder.

std::uint8_t WhiteByte(const UnpackerData& u) {
    // Decoded lines have 0 for white. The builder receives them after inversion, so its white is
    // then 0xFF.
    return u.Invert ? 0xFF : 0x00;
}

// The page header must be loaded before this call, because the slot width is taken from it: 256
// bytes a line for a wide page, otherwise 216.
void StartBuilder(UnpackerData& u) {
    u.Building = true;
    u.Lines = 0;
    // Starting at 1 gives an entirely blank page a pitch of 2 bytes instead of 0.
    u.WidestBytes = 1;
    u.SlotWidth = (u.PageHeader.ImageFlags & PageFlagWide) ? 256 : 216;
    u.Block.clear();
    u.Bitmap = TUnpackedBitmap{};
}

int BuilderLine(UnpackerData& u, const std::uint8_t* data, std::uint32_t len) {
    if (u.Lines % 1024 == 0) {
        if (u.Lines >= kMaxImageLines) return fax::ecOutOfMemory;
        try {
            u.Block.resize((static_cast<std::size_t>(u.Lines) + 1024) * u.SlotWidth, 0);
        } catch (const std::bad_alloc&) {
            u.Block.clear();
            u.Block.shrink_to_fit();
            return fax::ecOutOfMemory;
        }
    }
    // A line longer than its slot (inconsistent page headers) is cut at the slot.
    len = std::min(len, u.SlotWidth);
    std::uint8_t* slot = u.Block.data() + static_cast<std::size_t>(u.Lines) * u.SlotWidth;
    const std::uint8_t white = WhiteByte(u);
    if (len) std::memcpy(slot, data, len);
    // Fills the slot after a short line. For a blank line of length 0 this makes the whole row
    // white.
    std::memset(slot + len, white, u.SlotWidth - len);
    ++u.Lines;
    // White bytes at the right end do not count, so the finished image is only as wide as its
    // widest line needs.
    std::uint32_t used = len;
    while (used > 0 && slot[used - 1] == white)
        --used;
    u.WidestBytes = std::max(u.WidestBytes, used);
    return 0;
}

// Moves the lines together at an even pitch of the widest used byte count.
std::uint32_t CompactBlock(UnpackerData& u) {
    // Rounds up to an even number of bytes: 107 becomes 108, and 108 stays.
    std::uint32_t pitch = (u.WidestBytes + 1) & ~1u;
    pitch = std::min(pitch, u.SlotWidth);
    // Going from the top down keeps rows intact, since a row never moves further down than where
    // it was. Source and target can overlap, hence memmove.
    for (std::uint32_t y = 0; y < u.Lines; ++y)
        std::memmove(u.Block.data() + static_cast<std::size_t>(y) * pitch,
                     u.Block.data() + static_cast<std::size_t>(y) * u.SlotWidth, pitch);
    u.Block.resize(static_cast<std::size_t>(u.Lines) * pitch);
    u.Block.shrink_to_fit();
    return pitch;
}

// Scales a 1-bit image; a destination pixel is black when any source pixel it covers is.
int ScaleImage(UnpackerData& u, std::vector<std::uint8_t>& bits, std::uint32_t& pitch, std::uint32_t& lines) {
    const std::uint64_t srcW = static_cast<std::uint64_t>(pitch) * 8;
    const std::uint64_t dstW = ScaledSide(srcW, u.HMult, u.HDiv);
    const std::uint64_t dstH = ScaledSide(lines, u.VMult, u.VDiv);
    // Rows are padded to whole 16-pixel units: 100 pixels take 14 bytes, room for 112.
    const std::uint64_t dstPitch = ((dstW + 15) / 16) * 2;
    // The column table of the scale costs 12 bytes a destination column: 16M columns at most,
    // a sixteenth of the bitmap limit, keep it under 192 MiB.
    if (dstW == 0 || dstH == 0 || dstPitch * dstH > kMaxBitmapBytes || dstH > kMaxImageLines * 4ull ||
        dstW > kMaxBitmapBytes / 16)
        return fax::ecCantMakeBitmap;
    const std::uint8_t white = WhiteByte(u);
    std::vector<std::uint8_t> out;
    std::optional<TColumnSpans> columns;
    try {
        // Starting out white also covers the padding bits to the right of dstW, which the loop
        // below never visits.
        out.assign(static_cast<std::size_t>(dstPitch * dstH), white);
        columns.emplace(0, static_cast<std::size_t>(dstW), u.HMult, u.HDiv, srcW);
    } catch (const std::bad_alloc&) {
        return fax::ecCantMakeBitmap;
    }
    std::vector<std::uint8_t> row(pitch);
    for (std::uint64_t y = 0; y < dstH; ++y) {
        // OR of the covered source rows, in black-is-1 form.
        const TSourceSpan rows = SourceSpan(static_cast<std::int64_t>(y), u.VMult, u.VDiv, lines);
        // The row collects a new set of source rows for each destination line, so black from the
        // line before must not remain.
        std::fill(row.begin(), row.end(), 0);
        for (std::uint64_t sy = rows.First; sy < rows.End; ++sy)
            OrRow(row.data(), bits.data() + sy * pitch, 0, pitch, white);
        std::uint8_t* dst = out.data() + y * dstPitch;
        for (std::uint64_t x = 0; x < dstW; ++x) {
            const bool black = columns->Any(row.data(), static_cast<std::size_t>(x));
            // A black pixel is a 1 bit in a normal image and a 0 bit in an inverted one, so the
            // bit is set when black and inversion differ.
            if (black != (white != 0))
                dst[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            else
                dst[x / 8] &= static_cast<std::uint8_t>(~(0x80 >> (x % 8)));
        }
    }
    // The source image is replaced only here, after every step that can fail.
    bits.swap(out);
    pitch = static_cast<std::uint32_t>(dstPitch);
    lines = static_cast<std::uint32_t>(dstH);
    return 0;
}

// Ends the builder: compacts (and scales) the lines into u.Bitmap.
int FinishBuilder(UnpackerData& u) {
    u.Building = false;
    TUnpackedBitmap& bm = u.Bitmap;
    bm = TUnpackedBitmap{};
    // A page without kept lines is a success with an empty bitmap. The TIFF callers recognise it
    // by its pitch of 0.
    if (u.Lines == 0) {
        u.Block.clear();
        return 0; // no image
    }
    std::uint32_t pitch = CompactBlock(u);
    std::uint32_t lines = u.Lines;
    // Each axis compares multiplier with divisor, so 2/2 counts as unscaled just like 1/1.
    if (!(u.HMult == u.HDiv && u.VMult == u.VDiv))
        if (int r = ScaleImage(u, u.Block, pitch, lines)) {
            u.Block.clear();
            return r;
        }
    // The width is counted from the pitch and so includes the padding pixels.
    bm.Width = pitch * 8;
    bm.Height = lines;
    bm.Pitch = pitch;
    bm.Bits.swap(u.Block);
    return 0;
}

std::string ReplaceExtension(const std::string& name, const char* ext) {
    std::filesystem::path p(name);
    p.replace_extension(ext);
    return p.string();
}

} // namespace

// Gives out a ready unpacker with its code trees built. On failure out is null, since an earlier
// unpacker was released first.
int InitUnpacker(std::unique_ptr<UnpackerData>& out, void* userData, UnpackLineCallback callback) {
    out.reset();
    std::unique_ptr<UnpackerData> u(new (std::nothrow) UnpackerData);
    if (!u) return fax::ecOutOfMemory;
    u->UserData = userData;
    u->LineCallback = std::move(callback);
    BuildCodeTrees(u->Trees);
    out = std::move(u);
    return 0;
}

void DoneUnpacker(std::unique_ptr<UnpackerData>& u) {
    u.reset();
}

void SetUnpackerFlags(UnpackerData& u, std::uint16_t flags) {
    const std::uint16_t both = ufDoubleHeight | ufHalfWidth;
    // Doubling the height and halving the width exclude each other. Asking for both at once
    // changes neither, and an earlier choice stays.
    if ((flags & both) == both) flags = static_cast<std::uint16_t>(flags & ~both);
    // Asking for one of the two takes the other away.
    if (flags & both) u.Flags = static_cast<std::uint16_t>(u.Flags & ~both);
    u.Flags |= flags;
}

void ClearUnpackerFlags(UnpackerData& u, std::uint16_t flags) {
    u.Flags = static_cast<std::uint16_t>(u.Flags & ~flags);
}

bool UnpackerFlagSet(const UnpackerData& u, std::uint16_t flag) {
    return (u.Flags & flag) != 0;
}

void SetStatusCallback(UnpackerData& u, UnpackStatusCallback callback) {
    u.StatusCallback = std::move(callback);
}

void SetScaling(UnpackerData& u, std::uint32_t hMult, std::uint32_t hDiv, std::uint32_t vMult,
                std::uint32_t vDiv) {
    // A 0 becomes 1, which keeps a zero divisor out of the scaling.
    u.HMult = hMult ? hMult : 1;
    u.HDiv = hDiv ? hDiv : 1;
    u.VMult = vMult ? vMult : 1;
    u.VDiv = vDiv ? vDiv : 1;
}

int SetWhitespace(UnpackerData& u, std::uint32_t from, std::uint32_t to) {
    // A blank run may shrink or keep its length but never grow, so To must not exceed From.
    if (to > from) return fax::ecBadArgument;
    u.WhiteFrom = from;
    u.WhiteTo = to;
    return 0;
}

int UnpackPage(UnpackerData& u, const std::string& fileName, std::uint32_t page) {
    if (int r = CallLine(u, kUnpackStarting, nullptr, 0); r < 0) return r;
    if (int r = UnpackPageBody(u, fileName, page)) return r;
    // A positive answer from the callback counts as success. The ending call is made only when the
    // page body succeeded.
    return std::min(0, CallLine(u, kUnpackEnding, nullptr, 0));
}

int UnpackPageToBitmap(UnpackerData& u, const std::string& fileName, std::uint32_t page, bool invert,
                       TUnpackedBitmap& bitmap) {
    // Read before StartBuilder, which takes the slot width from this header.
    if (int r = ReadPageHeader(fileName, page, u.PageHeader)) return r;
    if (page == 0) return fax::ecFaxBadFormat;
    u.Invert = invert;
    StartBuilder(u);
    int r = UnpackPageBody(u, fileName, page);
    if (r == 0) r = FinishBuilder(u);
    u.Building = false;
    // Cleared again so that a later operation on the same unpacker does not deliver inverted
    // lines.
    u.Invert = false;
    // The caller's bitmap is changed only on success.
    if (r == 0) bitmap = std::move(u.Bitmap);
    u.Bitmap = TUnpackedBitmap{};
    u.Block.clear();
    return r;
}

int UnpackPageToTiff(UnpackerData& u, const std::string& fileName, const std::string& outName,
                     std::uint32_t page) {
    TUnpackedBitmap image;
    // Not inverted, because WriteTiff declares 0 bits as white.
    if (int r = UnpackPageToBitmap(u, fileName, page, false, image)) return r;
    // For an empty page the pitch is 0; the slot width then gives WriteTiff the width of its one
    // blank line.
    return WriteTiff(TiffOutputName(fileName, outName), image.Bits.data(),
                     image.Pitch ? image.Pitch : u.SlotWidth, image.Height);
}

int UnpackFileToTiff(UnpackerData& u, const std::string& fileName, const std::string& outName) {
    ApfReader reader;
    if (int r = reader.Open(fileName)) return r;
    u.FileHeader = reader.Header();
    u.BytesToUnpack = 0;
    u.BytesUnpacked = 0;
    TFaxPageHeader ph;
    // A first pass over the page headers sums their lengths, so that progress covers the whole
    // file.
    for (std::uint32_t p = 1; p <= u.FileHeader.PageCount; ++p) {
        if (int r = reader.SeekPage(p, ph)) return r;
        u.BytesToUnpack += ph.ImageLength;
        // The first page decides the slot width for the whole image; longer lines on later pages
        // are cut to it.
        if (p == 1) u.PageHeader = ph;
    }
    reader.Close();
    u.ToTiff = true;
    // Keeps UnpackPageBody from resetting the totals at each page.
    u.InFileOperation = true;
    StartBuilder(u);
    int r = 0;
    // The builder is not restarted between pages, so they are stacked below one another in a
    // single image.
    for (std::uint32_t p = 1; p <= u.FileHeader.PageCount && r == 0; ++p)
        r = UnpackPageBody(u, fileName, p);
    if (r == 0) r = FinishBuilder(u);
    u.Building = false;
    u.InFileOperation = false;
    u.ToTiff = false;
    TUnpackedBitmap image = std::move(u.Bitmap);
    u.Bitmap = TUnpackedBitmap{};
    u.Block.clear();
    if (r) return r;
    return WriteTiff(TiffOutputName(fileName, outName), image.Bits.data(),
                     image.Pitch ? image.Pitch : u.SlotWidth, image.Height);
}

// An empty output name gives the input name with its extension replaced by .TIF. A name without an
// extension gets .TIF added, and other names are used as they are.
std::string TiffOutputName(const std::string& inName, const std::string& outName) {
    if (outName.empty()) return ReplaceExtension(inName, ".TIF");
    if (!std::filesystem::path(outName).has_extension()) return outName + ".TIF";
    return outName;
}

// Codes one row as PackBits groups and appends them to out, which is not cleared here.
void PackBitsRow(const std::uint8_t* row, std::size_t size, std::vector<std::uint8_t>& out) {
    std::size_t i = 0;
    while (i < size) {
        // A repeat group for 2 or more equal bytes (at most 128).
        std::size_t run = 1;
        while (i + run < size && run < 128 && row[i + run] == row[i])
            ++run;
        if (run >= 2) {
            // Five equal bytes give 252, which is -4 as a signed byte.
            out.push_back(static_cast<std::uint8_t>(257 - run)); // -(run - 1)
            out.push_back(row[i]);
            i += run;
            continue;
        }
        // A literal group up to the next pair of equal bytes (at most 128).
        std::size_t start = i, n = 0;
        // Stops before a pair of equal bytes, so that the pair starts a repeat group. A B C C C
        // becomes 1 A B, then 254 C. The group has at least one byte, since the test above found
        // no pair at i.
        while (i < size && n < 128 && !(i + 1 < size && row[i] == row[i + 1])) {
            ++i;
            ++n;
        }
        out.push_back(static_cast<std::uint8_t>(n - 1));
        out.insert(out.end(), row + start, row + start + n);
    }
}

// Writes one strip with white as 0. The rows must hold pitch times lines bytes; with no lines or
// no pitch, a single blank line is written instead, 216 bytes wide if the pitch is 0.
int WriteTiff(const std::string& fileName, const std::uint8_t* rows, std::uint32_t pitch,
              std::uint32_t lines) {
    std::vector<std::uint8_t> blank;
    if (lines == 0 || pitch == 0) {
        pitch = pitch ? pitch : 216;
        blank.assign(pitch, 0);
        rows = blank.data();
        lines = 1;
    }
    const std::uint64_t width = static_cast<std::uint64_t>(pitch) * 8;
    // The width has to fit a 32-bit directory value.
    if (width > 0xFFFFFFFFull) return fax::ecBadArgument;
    std::vector<std::uint8_t> packed;
    packed.reserve(static_cast<std::size_t>(pitch) * 2);
    std::uint32_t total = 0;

    // Header and the directory of 9 entries; SHORT where the values fit, else LONG.
    auto header = [&](std::uint32_t stripBytes) {
        std::vector<std::uint8_t> h;
        auto put16 = [&](std::uint32_t v) {
            h.push_back(static_cast<std::uint8_t>(v));
            h.push_back(static_cast<std::uint8_t>(v >> 8));
        };
        auto put32 = [&](std::uint32_t v) {
            put16(v & 0xFFFF);
            put16(v >> 16);
        };
        auto entry = [&](std::uint16_t tag, std::uint32_t value, bool forceLong = false) {
            put16(tag);
            bool isShort = !forceLong && value <= 0xFFFF;
            put16(isShort ? 3 : 4);
            put32(1);
            // Each entry has four bytes for its value. A SHORT fills the first two and needs zeros
            // after it, which keeps every entry at 12 bytes.
            if (isShort) {
                put16(value);
                put16(0);
            } else {
                put32(value);
            }
        };
        h.insert(h.end(), {'I', 'I'});
        put16(42);
        put32(8);
        put16(9);
        // TIFF requires the entries in ascending order of their tags, so a new one has to go in
        // its place, with the count of 9 and the offset 122 adjusted.
        entry(255, 1);
        entry(256, static_cast<std::uint32_t>(width));
        entry(257, lines);
        entry(258, 1);
        entry(259, 32773);
        entry(262, 0);
        // The strip follows the directory directly: 8 header bytes, 2 for the entry count, 9 times
        // 12 for the entries and 4 for the closing 0 make 122.
        entry(273, 122, true);
        entry(278, lines, true);
        entry(279, stripBytes, true);
        put32(0);
        return h;
    };
    BufferedOutputFile f;
    if (int r = f.Create(fileName)) return r;
    // The packed size is not known yet, so a header with 0 reserves the space. Its length does not
    // depend on the value.
    std::vector<std::uint8_t> h = header(0);
    if (int r = f.Write(h.data(), h.size())) return r;
    for (std::uint32_t y = 0; y < lines; ++y) {
        packed.clear();
        // Each row is packed on its own, so no group runs across two rows.
        PackBitsRow(rows + static_cast<std::size_t>(y) * pitch, pitch, packed);
        if (int r = f.Write(packed.data(), packed.size())) return r;
        total += static_cast<std::uint32_t>(packed.size());
    }
    h = header(total);
    // Goes back to overwrite the first header with one that holds the real strip size.
    if (int r = f.Seek(0)) return r;
    if (int r = f.Write(h.data(), h.size())) return r;
    return f.Close();
}

// The component.

void TFaxUnpacker::SetOptions(unsigned options) {
    options_ = options;
    // Without an engine the options are only stored; PrepareUnpacker applies uoYield later.
    if (!engine_) return;
    if (options & uoYield)
        SetUnpackerFlags(*engine_, ufYield);
    else
        ClearUnpackerFlags(*engine_, ufYield);
    // Stops a running operation at its next check. PrepareUnpacker does not carry uoAbort over, so
    // the next operation starts without it.
    if (options & uoAbort) SetUnpackerFlags(*engine_, ufAbort);
}

void TFaxUnpacker::SetInFileName(const std::string& name) {
    // Setting the same name again, whatever its case, keeps an output name the caller has chosen
    // since.
    if (platform::EqualsNoCase(name, inFileName_)) return;
    inFileName_ = name;
    // Only the extension is removed here; TiffOutputName adds .TIF to a name that has none.
    OutFileName = ReplaceExtension(name, "");
}

void TFaxUnpacker::DoOutputLine(bool starting, bool ending, const std::uint8_t* data, std::uint32_t len,
                                std::uint32_t pageNum) {
    if (OnOutputLine) OnOutputLine(*this, starting, ending, data, len, pageNum);
}

void TFaxUnpacker::DoStatus(const std::string& fName, std::uint32_t pageNum, std::uint64_t bytesUnpacked,
                            std::uint64_t bytesToUnpack) {
    if (OnStatus) OnStatus(*this, fName, pageNum, bytesUnpacked, bytesToUnpack);
}

void TFaxUnpacker::PrepareUnpacker() {
    // Every public operation starts with a new engine and destroys the last one, so none may be
    // started from an event of an operation still running on this object.
    DoneUnpacker(engine_);
    fax::CheckFaxResult(InitUnpacker(engine_, this,
                                     [this](UnpackerData&, std::uint32_t flags, const std::uint8_t* data,
                                            std::uint32_t len, std::uint32_t page) {
                                         DoOutputLine(flags & kUnpackStarting, flags & kUnpackEnding, data,
                                                      len, page);
                                         return 0;
                                     }));
    SetStatusCallback(*engine_,
                      [this](UnpackerData&, const std::string& f, std::uint32_t page, std::uint64_t done,
                             std::uint64_t total) { DoStatus(f, page, done, total); });
    // Starts from no flags, so that the options and scale mode below alone decide.
    ClearUnpackerFlags(*engine_, 0xFFFF);
    if (options_ & uoYield) SetUnpackerFlags(*engine_, ufYield);
    if (AutoScaleMode == TAutoScaleMode::asDoubleHeight) SetUnpackerFlags(*engine_, ufDoubleHeight);
    if (AutoScaleMode == TAutoScaleMode::asHalfWidth) SetUnpackerFlags(*engine_, ufHalfWidth);
    // Raises an error when WhitespaceTo is larger than WhitespaceFrom, before any page is read.
    if (WhitespaceCompression) fax::CheckFaxResult(SetWhitespace(*engine_, WhitespaceFrom, WhitespaceTo));
    if (Scaling) SetScaling(*engine_, hMult_, hDiv_, vMult_, vDiv_);
}

std::uint32_t TFaxUnpacker::GetNumPages() {
    PrepareUnpacker();
    TFaxFileHeader h;
    fax::CheckFaxResult(ReadFaxHeader(inFileName_, h));
    return h.PageCount;
}

bool TFaxUnpacker::IsHighResolution() {
    PrepareUnpacker();
    TFaxPageHeader p;
    fax::CheckFaxResult(ReadPageHeader(inFileName_, 1, p));
    // The first page stands for the whole file; later pages may have a different resolution.
    return p.ImageFlags & PageFlagHighRes;
}

void TFaxUnpacker::UnpackPage(std::uint32_t page) {
    PrepareUnpacker();
    fax::CheckFaxResult(docs::UnpackPage(*engine_, inFileName_, page));
}

void TFaxUnpacker::UnpackPageToTiff(std::uint32_t page) {
    PrepareUnpacker();
    fax::CheckFaxResult(docs::UnpackPageToTiff(*engine_, inFileName_, OutFileName, page));
}

void TFaxUnpacker::UnpackFileToTiff() {
    PrepareUnpacker();
    fax::CheckFaxResult(docs::UnpackFileToTiff(*engine_, inFileName_, OutFileName));
}

TUnpackedBitmap TFaxUnpacker::UnpackPageToBitmap(std::uint32_t page, bool invert) {
    PrepareUnpacker();
    TUnpackedBitmap bm;
    fax::CheckFaxResult(docs::UnpackPageToBitmap(*engine_, inFileName_, page, invert, bm));
    return bm;
}

} // namespace ov::docs
