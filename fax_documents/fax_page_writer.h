#pragma once
// Writes 1-bit raster pages into an APF fax document: every row is centred on the 1728-pixel fax
// line (a wider row loses equal strips at both edges) and coded with the fax encoder. The fax
// printer's CUPS filter and the in-process fax printer both write their pages through it.
#include "fax_documents/apf_file.h"
#include "fax_documents/fax_codec.h"

#include <cstddef>
#include <cstdint>

namespace ov::docs {

inline constexpr unsigned kFaxLinePixels = 1728;

// Copies `width` raster pixels (1 = black unless `white_is_one`) onto the fax line `out`
// (kFaxLinePixels / 8 bytes), centred.
void CentreOnFaxLine(const std::uint8_t* in, unsigned width, bool white_is_one, std::uint8_t* out);

class FaxPageWriter {
public:
    explicit FaxPageWriter(ApfWriter& writer) : writer_(writer) {}
    // Fine (about 196 lines per inch) or normal resolution for the page that starts now.
    void StartPage(bool high_res);
    // One raster row of `width` pixels. 0 or a negative code of the APF writer.
    int AddRow(const std::uint8_t* row, unsigned width, bool white_is_one = false);
    int EndPage();

private:
    ApfWriter& writer_;
    FaxEncoderData encoder_;
    std::uint8_t line_[kFaxLinePixels / 8] = {};
};

} // namespace ov::docs
