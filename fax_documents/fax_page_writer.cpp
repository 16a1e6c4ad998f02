/*
 * Turns 1-bit rows of differing widths into coded 1728-pixel fax lines: each row is centred in a
 * line buffer, encoded, and passed to the APF writer.
 */
#include "fax_documents/fax_page_writer.h"

#include <cstring>

namespace ov::docs {

void CentreOnFaxLine(const std::uint8_t* in, unsigned width, bool white_is_one, std::uint8_t* out) {
    std::memset(out, 0, kFaxLinePixels / 8);
    // A 1700-pixel row gives -14, so fax pixels 0 to 13 stay white. An 1800-pixel row gives 36 and
    // loses 36 pixels at each edge.
    const int shift = (static_cast<int>(width) - static_cast<int>(kFaxLinePixels)) / 2; // in -> out offset
    for (unsigned x = 0; x < kFaxLinePixels; ++x) {
        const int src = static_cast<int>(x) + shift;
        if (src < 0 || src >= static_cast<int>(width)) continue;
        bool black = (in[src >> 3] >> (7 - (src & 7))) & 1;
        if (white_is_one) black = !black;
        if (black) out[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
    }
}

void FaxPageWriter::StartPage(bool high_res) {
    writer_.SetHighRes(high_res);
    writer_.SetWide(false);
}

int FaxPageWriter::AddRow(const std::uint8_t* row, unsigned width, bool white_is_one) {
    CentreOnFaxLine(row, width, white_is_one, line_);
    EncodeRasterLine(encoder_, line_, sizeof line_);
    return writer_.OutputApfLine(encoder_.DataLine, encoder_.ByteOfs, false);
}

int FaxPageWriter::EndPage() {
    return writer_.OutputApfLine(nullptr, 0, true);
}

} // namespace ov::docs
