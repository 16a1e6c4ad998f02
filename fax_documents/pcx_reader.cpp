// PCX input (monochrome, run-length coded) and DCX input (up to 1024 PCX pages in one file).
#include <algorithm>
#include <cstring>
#include <vector>

#include "fax_documents/image_input_file.h"
#include "fax_documents/image_readers.h"
#include "platform/core/fax_errors.h"

namespace ov::docs {

namespace {

constexpr std::size_t kPcxHeaderSize = 128;
constexpr std::uint32_t kDcxMagic = 987654321;
constexpr std::size_t kMaxDcxPages = 1024;

// State of one PCX or DCX file, kept between PcxGetLine calls. StartPcxPage sets the row geometry
// and dataLeft again for each page; a page is finished when both dataLeft and runLeft are 0.
struct PcxReaderData : ConverterUserData {
    std::uint8_t header[kPcxHeaderSize] = {};
    std::uint64_t dataLeft = 0; // bytes of image data left on the page
    std::uint32_t width = 0;    // pixels
    std::uint32_t bytesPerLine = 0;
    std::uint32_t clipBytes = 0; // bytes that hold picture pixels
    std::uint8_t lastByteMask = 0xFF;
    // A run that went past the end of the last row continues on the next one (some writers
    // let runs cross rows).
    std::uint32_t runLeft = 0;
    std::uint8_t runByte = 0;
    ImageInputFile file;
    // DCX only: the page table in file order.
    bool isDcx = false;
    std::vector<std::uint32_t> pageOffsets;
    std::vector<std::uint32_t> pageSizes;
};

PcxReaderData& Pcx(FaxConverterData& cvt) {
    return static_cast<PcxReaderData&>(*cvt.UserData);
}

std::uint16_t Le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
// The bytes are widened before shifting; a top byte of 0x80 or more would otherwise reach the sign
// bit of int.
std::uint32_t Le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// Reads and checks the PCX header at the file position; dataSize is the page's size in the file.
int StartPcxPage(FaxConverterData& cvt, PcxReaderData& p, std::uint64_t dataSize) {
    if (dataSize < kPcxHeaderSize) return fax::ecBadGraphicsFormat;
    if (int r = p.file.Read(p.header, kPcxHeaderSize))
        return r == fax::ecDeviceRead ? fax::ecBadGraphicsFormat : r;
    const std::uint8_t* h = p.header;
    const std::uint16_t xmin = Le16(h + 4);
    const std::uint16_t xmax = Le16(h + 8);
    if (h[0] != 10 || h[2] != 1 || h[3] != 1 || xmax < xmin || std::uint32_t(xmax - xmin) > cvt.ResWidth())
        return fax::ecBadGraphicsFormat;
    p.bytesPerLine = Le16(h + 66);
    if (p.bytesPerLine == 0) return fax::ecBadGraphicsFormat;
    p.width = std::uint32_t(xmax - xmin) + 1;
    p.clipBytes = std::min((p.width + 7) / 8, p.bytesPerLine);
    // Keeps the picture's bits in the last byte: a width of 10 needs 2 bytes and gives 0xFF00 >>
    // 2, cut to 0xC0, the two leftmost pixels. When the row has fewer bytes than the width needs,
    // its last byte is picture throughout and stays unmasked.
    p.lastByteMask = p.width % 8 && p.clipBytes == (p.width + 7) / 8
                         ? static_cast<std::uint8_t>(0xFF00 >> (p.width % 8))
                         : 0xFF;
    p.dataLeft = dataSize - kPcxHeaderSize;
    p.runLeft = 0;
    SetImageLayout(cvt, p.width);
    return 0;
}

int PcxOpen(FaxConverterData& cvt, const std::string& fileName) {
    PcxReaderData& p = Pcx(cvt);
    if (int r = p.file.Open(fileName)) return r;
    int r = StartPcxPage(cvt, p, p.file.Size());
    if (r == 0) cvt.BytesToRead = p.dataLeft;
    if (r) p.file.Close();
    return r;
}

int OpenDcxPage(FaxConverterData& cvt, PcxReaderData& p, std::size_t index) {
    if (int r = p.file.Seek(p.pageOffsets[index])) return r;
    return StartPcxPage(cvt, p, p.pageSizes[index]);
}

int DcxOpenChecked(FaxConverterData& cvt, PcxReaderData& p, const std::string& fileName) {
    if (int r = p.file.Open(fileName)) return r;
    std::uint8_t table[4 + 4 * kMaxDcxPages] = {};
    std::size_t got = 0;
    if (int r = p.file.ReadSome(table, sizeof table, &got)) return r;
    if (got < 4 || Le32(table) != kDcxMagic) return fax::ecBadGraphicsFormat;
    p.pageOffsets.clear();
    // Takes complete entries only, so a file shorter than the full 4100-byte table is accepted; an
    // offset of 0 ends the list early.
    for (std::size_t i = 0; i < kMaxDcxPages && 4 + 4 * i + 4 <= got; ++i) {
        const std::uint32_t ofs = Le32(table + 4 + 4 * i);
        if (ofs == 0) break;
        if (ofs >= p.file.Size()) return fax::ecBadGraphicsFormat;
        p.pageOffsets.push_back(ofs);
    }
    if (p.pageOffsets.empty()) return fax::ecBadGraphicsFormat;
    // A page runs to the next page in the file, the last one to the end of the file.
    std::vector<std::uint32_t> sorted = p.pageOffsets;
    std::sort(sorted.begin(), sorted.end());
    p.pageSizes.clear();
    cvt.BytesToRead = 0;
    for (std::uint32_t ofs : p.pageOffsets) {
        // The table need not be sorted: offsets 5000 and 1000 in a 9000-byte file give 4000 bytes
        // each. Entries with the same offset get the same size, because upper_bound skips equal
        // values.
        const auto it = std::upper_bound(sorted.begin(), sorted.end(), ofs);
        const std::uint64_t end = it == sorted.end() ? p.file.Size() : *it;
        const std::uint64_t size = end - ofs;
        if (size < kPcxHeaderSize) return fax::ecBadGraphicsFormat;
        p.pageSizes.push_back(static_cast<std::uint32_t>(size));
        cvt.BytesToRead += size - kPcxHeaderSize;
    }
    return OpenDcxPage(cvt, p, 0);
}

int DcxOpen(FaxConverterData& cvt, const std::string& fileName) {
    PcxReaderData& p = Pcx(cvt);
    const int r = DcxOpenChecked(cvt, p, fileName);
    if (r) p.file.Close();
    return r;
}

int PcxGetLine(FaxConverterData& cvt, std::uint8_t* data, std::uint32_t& len, bool& endOfPage,
               bool& morePages) {
    PcxReaderData& p = Pcx(cvt);
    morePages = false;
    if (!p.file.IsOpen()) return fax::ecInvalidHandle;
    if (p.dataLeft == 0 && p.runLeft == 0) {
        endOfPage = true;
        // CurrPage serves as the index of the next page: with 3 pages, 1 and 2 open the second and
        // third, and 3 ends the document. This call delivers no row, so data and len stay
        // untouched.
        if (p.isDcx && cvt.CurrPage < p.pageOffsets.size()) {
            morePages = true;
            return OpenDcxPage(cvt, p, cvt.CurrPage);
        }
        return 0;
    }
    // A row that would reach the end of the raster buffer when centred starts at the left edge
    // instead.
    const std::uint32_t ofs = cvt.CentreOfs + p.bytesPerLine < kRasterBufferSize ? cvt.CentreOfs : 0;
    const std::uint32_t limit = std::min<std::uint32_t>(p.clipBytes, kRasterBufferSize - ofs);
    std::uint8_t* dst = data + ofs;
    std::uint32_t pos = 0;
    auto put = [&](std::uint8_t b) {
        if (pos < limit) dst[pos] = static_cast<std::uint8_t>(~b); // PCX stores 1 for white
        ++pos;
    };
    for (; p.runLeft > 0 && pos < p.bytesPerLine; --p.runLeft)
        put(p.runByte);
    while (pos < p.bytesPerLine && p.dataLeft > 0) {
        std::uint8_t b;
        if (int r = p.file.ReadByte(b)) return r;
        --p.dataLeft;
        ++cvt.BytesRead;
        std::uint32_t count = 1;
        // A byte with both top bits set is a count of 0 to 63 for the byte after it: C5 FF stands
        // for five FF bytes, stored inverted as 00. A single value of 0xC0 or more therefore needs
        // a count of 1 in front.
        if (b >= 0xC0) {
            count = b & 0x3F;
            // A count with no byte after it is dropped; runLeft is 0 here, so the next call ends
            // the page.
            if (p.dataLeft == 0) break;
            if (int r = p.file.ReadByte(b)) return r;
            --p.dataLeft;
            ++cvt.BytesRead;
        }
        // Bytes beyond the picture's width (row padding) are not written.
        for (; count > 0 && pos < p.bytesPerLine; --count)
            put(b);
        // With 10 bytes per line, a run of 5 starting at byte 8 puts 2 and leaves 3 for the next
        // row. A count above 0 means the row is full, so the loop ends before this could be
        // overwritten.
        p.runLeft = count;
        p.runByte = b;
    }
    // Padding bits stored as 0 were turned to black by put and are cleared here, provided the last
    // picture byte fitted in the buffer.
    if (limit == p.clipBytes && limit > 0) dst[limit - 1] &= p.lastByteMask;
    len = p.bytesPerLine;
    endOfPage = false;
    return 0;
}

void PcxClose(FaxConverterData& cvt) {
    Pcx(cvt).file.Close();
}

} // namespace

std::unique_ptr<FaxConverterData> InitPcxConverter() {
    return InitFaxConverter(std::make_unique<PcxReaderData>(), PcxGetLine, PcxOpen, PcxClose, "PCX");
}

// Shares PcxGetLine with the PCX converter; isDcx is what lets that function go on to further
// pages.
std::unique_ptr<FaxConverterData> InitDcxConverter() {
    auto data = std::make_unique<PcxReaderData>();
    data->isDcx = true;
    return InitFaxConverter(std::move(data), PcxGetLine, DcxOpen, PcxClose, "DCX");
}

void DonePcxConverter(std::unique_ptr<FaxConverterData>& cvt) {
    DoneFaxConverter(cvt);
}

void DoneDcxConverter(std::unique_ptr<FaxConverterData>& cvt) {
    DoneFaxConverter(cvt);
}

} // namespace ov::docs
