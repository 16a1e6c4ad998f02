#pragma once
// The received fax file: an APF file made while a fax comes in. The receive machine decides when
// the file is made, when pages begin and end and when the file is closed; these operations do the
// file work. Page data are stored as received (raw T.4), DLE coding undone, bit order reversed on
// Class 2 modems so that bit 0 of every byte is the first bit of the stream.
//
// After every finished page the file header (page count, date, station ID) and the page header
// (length) are written back, so the file is complete and readable after every page. The page
// count always equals the number of finished page headers in the file: a page is counted once,
// when it is finished, and only a page that was begun and not yet finished can be finished.
//
// Results are 0 or a negative error code: the negated I/O result of the failing operation
// (-5 access denied, -101 disk full, ...), -100 for a page header that cannot be found, -160 for
// a write that stored fewer bytes than asked without an error.
#include "fax_transmission/fax_receive_data.h"

#include <cstdint>
#include <string>

namespace ov::fax {

inline constexpr std::size_t kMaxPageDataPerCall = 10000;

// Asks the component for the file name and creates the file with its header. An existing file of
// that name is never touched: the fax then goes to the first free name "<name>-<n><ext>" beside it,
// which becomes the session's fax file. False with the session's error code set on failure.
bool CreateReceiveFile(FaxReceiveData* rx);
// Begins the session's current page: a page header with length 0 and the call's flags at the end
// of the file; resets the page buffer, the page's byte count and the previous byte. 0 or the error
// (also stored as the session's error code; the caller reports it).
int BeginReceivedPage(FaxReceiveData* rx);
// Reads waiting page data from the port (at most 10000 characters a call). True when DLE ETX ended
// the page (the buffer is then flushed) or storing failed (the session's error code says which).
bool ReadPageData(FaxReceiveData* rx);
// Stores one page byte; false when a buffer flush failed.
bool PutPageByte(FaxReceiveData* rx, std::uint8_t byte);
// Writes the buffered page bytes; a failure is reported with ReportFaxError and returned. The
// buffer is empty afterwards in any case.
int FlushPageBuffer(FaxReceiveData* rx);
// Ends the open page: its length (the page bytes that reached the file), the page count and the
// file header are written back. 0 when no page is open.
int FinishReceivedPage(FaxReceiveData* rx);
int WriteReceiveFileHeader(FaxReceiveData* rx);
// Writes the header of page (1..PageCount, else -100) in place.
int WritePageHeaderAt(FaxReceiveData* rx, std::uint32_t page, const std::uint8_t header[16]);
// Drops the page under way (a Class 2 modem reported it bad): the file is cut at its header, so
// that the page that comes again takes its place and number. False when that fails.
bool DropReceivedPage(FaxReceiveData* rx);
// Closes the file, ignoring the result. A page still open is not finished here.
void CloseReceiveFile(FaxReceiveData* rx);

} // namespace ov::fax
