#pragma once
// Helpers shared by the fax modem peer tests: a raw serial-port client on a pseudo-terminal,
// test pages made with netpbm and efix, and page comparison through libtiff.
#include "tests/support/test_support.h"

#include <tiffio.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace ov::test {

// A raw serial-port client on a peer's pseudo-terminal.
class RawPort {
public:
    explicit RawPort(const std::string& path);
    ~RawPort();
    RawPort(const RawPort&) = delete;
    RawPort& operator=(const RawPort&) = delete;
    bool ok() const { return fd_ >= 0; }

    void Send(const std::string& bytes);
    // Reads until `wanted` has arrived (returns everything read), or until the timeout.
    std::string ReadUntil(const std::string& wanted, std::chrono::milliseconds timeout);
    // Sends a command line and collects the reply up to its final result code.
    std::string Command(const std::string& cmd, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    static bool HasFinalCode(const std::string& s);

private:
    int fd_ = -1;
};

struct Bitmap {
    uint32_t width = 0;
    uint32_t length = 0;
    std::vector<std::vector<uint8_t>> rows; // 1 = black
    size_t Black() const;
};

// Reads page `page` (0-based) of a bilevel TIFF through libtiff.
Bitmap ReadTiff(const std::filesystem::path& file, int page = 0);
// The number of pages (directories) of a TIFF file; 0 when it cannot be read.
int TiffPageCount(const std::filesystem::path& file);

// Pixels that differ between two pages, with b moved up or down by a few rows to line them
// up: fax senders may add blank lines at the top of a page.
size_t PixelsThatDiffer(const Bitmap& a, const Bitmap& b);

// A Letter-width page with a line of large text, as TIFF G3 (efix), at standard (204x98) or
// fine (204x196) resolution. Needs pbmtext, pamenlarge, pnmpad and efix.
std::filesystem::path MakeTextPage(const std::filesystem::path& dir, const std::string& text,
                                   const std::string& name, bool fine = false);
// A page of Modified Huffman (T.4 1D) data, first bit of the line in bit 0, as it crosses a fax
// line or sits in an APF file.
struct MhPage {
    std::string data;
    bool fine = false;
    uint32_t width = 1728;
};

// Counts the coded lines of a Modified Huffman stream: the stretches between EOLs that hold data.
uint32_t CountCodedLines(const std::string& data);
// Sets the tags of a one-strip, Group 3 1D, LSB-first bilevel page at 204 dpi across.
void SetG3Tags(TIFF* tif, uint32_t width, uint32_t length, bool fine);
// Writes the pages as they are (raw strips) into a G3 TIFF that libtiff can decode.
bool WriteMhTiff(const std::filesystem::path& file, const std::vector<MhPage>& pages);

// The programs MakeTextPage needs.
std::vector<std::string> TextPageTools();

// The page that arrived (page `received_page` of its file) matches the one sent, through
// libtiff, up to a few lines of offset.
void ExpectSamePage(const std::filesystem::path& sent_file, const std::filesystem::path& received_file,
                    int received_page = 0);

// A dial that a peer makes fail, and the result code its client must get.
template <class CallFailure> struct DialCase {
    CallFailure failure;
    const char* result_code;
};

template <class CallFailure> void PrintTo(const DialCase<CallFailure>& row, std::ostream* os) {
    *os << row.result_code;
}

} // namespace ov::test
