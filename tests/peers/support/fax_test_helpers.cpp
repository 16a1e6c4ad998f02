/*
 * Drives a modem over its serial port, and makes, reads and compares fax pages. RawPort sends a
 * command and gathers the answer until a final result code or a timeout. MakeTextPage() draws a
 * test page with outside programs, while WriteMhTiff() wraps ready coded data, taking the page
 * length from CountCodedLines(). ExpectSamePage() decodes both files with ReadTiff() into rows of
 * one byte per pixel and lets PixelsThatDiffer() compare them.
 */
#include "tests/peers/support/fax_test_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace ov::test {

using Clock = std::chrono::steady_clock;

RawPort::RawPort(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return;
    termios tio{};
    ::tcgetattr(fd_, &tio);
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    ::cfsetspeed(&tio, B19200);
    ::tcsetattr(fd_, TCSANOW, &tio);
}

RawPort::~RawPort() {
    if (fd_ >= 0) ::close(fd_);
}

void RawPort::Send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += size_t(n);
    }
}

// Text that arrives in the same read behind `wanted` is returned too, not kept for the next call.
// On a timeout the result lacks `wanted`.
std::string RawPort::ReadUntil(const std::string& wanted, std::chrono::milliseconds timeout) {
    std::string got;
    const auto end = Clock::now() + timeout;
    while (got.find(wanted) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) <= 0) continue;
        char buf[512];
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0) got.append(buf, size_t(n));
    }
    return got;
}

std::string RawPort::Command(const std::string& cmd, std::chrono::milliseconds timeout) {
    Send(cmd + "\r");
    std::string got;
    const auto end = Clock::now() + timeout;
    // Each ReadUntil() starts empty, so the pieces are joined in `got`: a reply may begin with a
    // bare CR LF and its code come in the next round. All rounds share one time limit.
    while (!HasFinalCode(got) && Clock::now() < end) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        got += ReadUntil("\r\n", left);
    }
    return got;
}

bool RawPort::HasFinalCode(const std::string& s) {
    // The CR LF is part of each code, so a half-received "OK" does not count, nor does "CONNECT
    // 9600".
    for (const char* code : {"OK\r\n", "ERROR\r\n", "CONNECT\r\n", "NO CARRIER\r\n", "BUSY\r\n",
                             "NO DIALTONE\r\n", "NO ANSWER\r\n", "VOICE\r\n"})
        if (s.find(code) != std::string::npos) return true;
    return false;
}

size_t Bitmap::Black() const {
    size_t n = 0;
    for (auto& r : rows)
        for (uint8_t b : r)
            n += b;
    return n;
}

// A file or page that cannot be opened gives an empty bitmap. A line that fails to decode ends the
// page, so `rows` can hold fewer than `length` lines.
Bitmap ReadTiff(const std::filesystem::path& file, int page) {
    Bitmap bm;
    TIFF* tif = TIFFOpen(file.c_str(), "r");
    if (!tif) return bm;
    if (page > 0 && !TIFFSetDirectory(tif, tdir_t(page))) {
        TIFFClose(tif);
        return bm;
    }
    uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &bm.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &bm.length);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    std::vector<uint8_t> line(size_t(TIFFScanlineSize(tif)));
    for (uint32_t y = 0; y < bm.length; ++y) {
        if (TIFFReadScanline(tif, line.data(), y, 0) < 0) break;
        std::vector<uint8_t> row(bm.width);
        for (uint32_t x = 0; x < bm.width; ++x) {
            // The leftmost pixel is the top bit: x = 10 is in byte 1, shifted right by 5.
            const bool set = (line[x / 8] >> (7 - x % 8)) & 1;
            row[x] = photometric == PHOTOMETRIC_MINISWHITE ? set : !set;
        }
        bm.rows.push_back(std::move(row));
    }
    TIFFClose(tif);
    return bm;
}

int TiffPageCount(const std::filesystem::path& file) {
    TIFF* tif = TIFFOpen(file.c_str(), "r");
    if (!tif) return 0;
    int pages = 0;
    do {
        ++pages;
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return pages;
}

// Tries 17 offsets and keeps the lowest count. At shift 3, row 0 of a meets row 3 of b; where b
// has no such pixel, white is assumed. Only the area of a is walked, so an empty a gives 0.
size_t PixelsThatDiffer(const Bitmap& a, const Bitmap& b) {
    size_t best = SIZE_MAX;
    for (int shift = -8; shift <= 8; ++shift) {
        size_t diff = 0;
        for (long y = 0; y < long(a.rows.size()); ++y) {
            const long yb = y + shift;
            for (uint32_t x = 0; x < a.width; ++x) {
                const bool in_b = yb >= 0 && yb < long(b.rows.size()) && x < b.width;
                diff += a.rows[size_t(y)][x] != (in_b ? b.rows[size_t(yb)][x] : 0);
            }
        }
        best = std::min(best, diff);
    }
    return best;
}

// Takes the bits from bit 0 up. An EOL is at least 11 zeros and a 1, and the zero run carries over
// byte borders, so fill before an EOL is covered. EOL, data, EOL, data, EOL, EOL gives 2: a line
// counts only when data came before its closing EOL.
uint32_t CountCodedLines(const std::string& data) {
    uint32_t lines = 0;
    int zeros = 0;
    bool has_data = false;
    for (unsigned char byte : data) {
        for (int bit = 0; bit < 8; ++bit) {
            if ((byte >> bit) & 1) {
                if (zeros >= 11) {
                    if (has_data) ++lines;
                    has_data = false;
                } else {
                    has_data = true;
                }
                zeros = 0;
            } else {
                ++zeros;
            }
        }
    }
    // Data may end without a closing EOL; its last line still counts.
    if (has_data) ++lines;
    return lines;
}

void SetG3Tags(TIFF* tif, uint32_t width, uint32_t length, bool fine) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, length);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
    TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, 0);
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, length);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 204.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, fine ? 196.0f : 98.0f);
}

bool WriteMhTiff(const std::filesystem::path& file, const std::vector<MhPage>& pages) {
    TIFF* tif = TIFFOpen(file.c_str(), "w");
    if (!tif) return false;
    bool ok = true;
    for (size_t i = 0; i < pages.size() && ok; ++i) {
        const MhPage& p = pages[i];
        // A page without coded lines still gets a length of 1, so the image is never zero rows
        // high.
        SetG3Tags(tif, p.width, std::max<uint32_t>(CountCodedLines(p.data), 1), p.fine);
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, uint16_t(i), uint16_t(pages.size()));
        std::string data = p.data;
        ok = TIFFWriteRawStrip(tif, 0, data.data(), tmsize_t(data.size())) >= 0 && TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return ok;
}

std::vector<std::string> TextPageTools() {
    return {"efix", "pbmtext", "pamenlarge", "pnmpad"};
}

std::filesystem::path MakeTextPage(const std::filesystem::path& dir, const std::string& text,
                                   const std::string& name, bool fine) {
    const auto pbm = dir / (name + ".pbm");
    const auto tif = dir / (name + ".tif");
    // Both heights are about 11.2 inches: 2200 rows at 196 dpi, 1100 at 98.
    const std::string height = fine ? "2200" : "1100";
    const std::string script = "pbmtext -builtin fixed \"$1\" | pamenlarge 6 | "
                               "pnmpad -white -width 1728 -height " +
                               height + " -halign 0.3 -valign 0.2 > \"$2\"";
    // The text and the path go in as $1 and $2, so the shell does not parse their quotes or
    // spaces; "sh" fills $0.
    Run({"sh", "-c", script, "sh", text, pbm.string()});
    const std::string res = fine ? "204x196" : "204x98";
    Run({"efix", "-i", "pbm", "-o", "tiffg3", "-R", res, "-r", res, "-n", tif.string(), pbm.string()});
    return tif;
}

void ExpectSamePage(const std::filesystem::path& sent_file, const std::filesystem::path& received_file,
                    int received_page) {
    const Bitmap sent = ReadTiff(sent_file);
    const Bitmap received = ReadTiff(received_file, received_page);
    ASSERT_EQ(received.width, sent.width);
    // 8 rows is also the furthest shift PixelsThatDiffer() tries.
    EXPECT_NEAR(double(received.rows.size()), double(sent.rows.size()), 8.0);
    // A nearly blank page would match almost anything, and the limit below depends on this count:
    // 20000 black pixels allow 200 to differ.
    ASSERT_GT(sent.Black(), 10000u);
    EXPECT_LE(PixelsThatDiffer(sent, received), sent.Black() / 100)
        << "received page differs from the sent one";
}

} // namespace ov::test
