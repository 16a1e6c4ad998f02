#pragma once
// What the send machine puts on the line once the modem takes page data: for every page blank
// lines and the rendered header line, then the page data of the entry's APF fax file or the
// rendered lines of a text cover file, each line stretched to the call's minimum line length,
// with DLE doubled as the modem's data mode requires, paced by the port's output buffer. Also the
// fax file and cover opening and the move from page to page.
#include "fax_transmission/fax_send_data.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ov::fax {

// EOL and an all-white line of 1728 pixels.
inline constexpr std::array<std::uint8_t, 6> kBlankLine = {0x00, 0x80, 0xB2, 0x59, 0x01, 0x00};
inline constexpr int kPageStartBlankLines = 8;
inline constexpr std::size_t kFileReadBlock = 4096;
inline constexpr std::size_t kStagedWriteBlock = 8192;
// Font sizes of the bitmap fax font for the header line and for text cover pages.
inline constexpr std::uint32_t kHeaderFontSize = 16;
inline constexpr std::uint32_t kCoverFontSize = 48;

// Opens the fax file read-only and checks its APF signature; a name whose last part has no "."
// gets "." + the file extension (the file is also found when only the case of the name differs).
// 0, -8001 for a file that is not APF, or the negated I/O result.
int OpenFaxFile(FaxSendData* engine, const std::string& name);
void CloseFaxFile(FaxSendData* engine);
// Leaves the fax file standing at the page's header. -100 for a page outside the file.
int FindFaxPage(FaxSendData* engine, int page);
// Reads the page header at the file position and sets line records from its flags.
int ReadFaxPageHeader(FaxSendData* engine);
// The resolution character of the page header just read; with `shift` the old one becomes the
// previous resolution.
void TakePageResolution(FaxSendData* engine, bool shift);
// FindFaxPage and ReadFaxPageHeader for the session's current page, and its resolution.
int PositionOnCurrentPage(FaxSendData* engine);
// True when the cover file name names an APF file ("." + file extension, compared case-blind).
bool CoverIsFaxFile(const FaxSendData* engine);
int OpenCover(FaxSendData* engine);
void DropCoverReader(FaxSendData* engine);
int NextPage(FaxSendData* engine);
bool CheckMorePages(FaxSendData* engine);
bool ResolutionChanged(const FaxSendData* engine);

// Output. Each returns 0 or the port's error (nothing is ever dropped: the port's queue grows).
int SendBlankLines(FaxSendData* engine, int count);
int PutBlockDLE(FaxSendData* engine, const std::uint8_t* data, std::size_t length);
int SendLineDLE(FaxSendData* engine, const std::uint8_t* data, std::size_t length);
int ReadLineRecord(FaxSendData* engine);

// Page start: blank lines, the rendered header line and the fill up to the buffer minimum.
int SendPageHeader(FaxSendData* engine);
// One output-free trigger's worth of the text cover or the page data; `done` is set when the
// page is complete (Class 1 data then end with DLE ETX).
int SendCoverText(FaxSendData* engine, bool& done);
int SendPageData(FaxSendData* engine, bool& done);

SentPage RememberSentPage(const FaxSendData* engine);
// Positions on the remembered page again (reopening the cover when it was the cover page).
int ReturnToSentPage(FaxSendData* engine, const SentPage& sent);

} // namespace ov::fax
