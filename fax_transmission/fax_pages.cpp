/*
 * Feeds the bytes of fax pages to the modem port and keeps track of which page is being sent. An
 * APF page is located by seeking to its header; its data is then read in pieces, run through the
 * fill remover and written with DLE doubled. A text cover is instead rasterized row by row,
 * encoded and padded to the minimum line length. SendPageHeader has to run before SendPageData
 * because it starts the fill remover for the page. The two data senders return early when the
 * port's queue is full enough, so the caller repeats them until `done` is set, while bytesSent and
 * the file or reader position carry the progress between calls.
 */
#include "fax_transmission/fax_pages.h"

#include "fax_documents/apf_file.h"
#include "fax_documents/fax_codec.h"
#include "fax_documents/text_converter.h"
#include "fax_transmission/class1_link.h"
#include "fax_transmission/fax_modem.h"
#include "platform/comm/dispatcher.h"
#include "platform/core/file_names.h"

#include <QFont>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace ov::fax {
namespace {

using ov::comm::ComDispatcher;
namespace docs = ov::docs;

bool IsEnhanced(const FaxSendData* e) {
    return e->converter && docs::TextData(*e->converter).IsEnhanced;
}

bool Fine(const FaxSendData* e) {
    return e->modem->resolution == '1';
}

// The port is looked up again for each write, and a missing one becomes a write error. An empty
// block succeeds without needing a port, so callers may pass whatever is left over, even nothing.
int WriteOut(FaxSendData* e, const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    ComDispatcher* d = ModemPort(e);
    if (!d) return fax::ecDeviceWrite;
    return d->PutBlock(data, size);
}

// `count` zero bytes (at most one staging buffer), DLE-free so they go out as they are.
int SendZeros(FaxSendData* e, std::size_t count) {
    // This overwrites the staging buffer that PutBlockDLE also fills, so it may only run once the
    // staged bytes have been written out.
    FaxModemData* m = e->modem;
    count = std::min(count, m->stagingBuffer.size());
    std::memset(m->stagingBuffer.data(), 0, count);
    return WriteOut(e, m->stagingBuffer.data(), count);
}

// Tops the output buffer up to the buffer minimum with zero bytes (fill between coded lines).
int FillToBufferMinimum(FaxSendData* e) {
    ComDispatcher* d = ModemPort(e);
    if (!d) return fax::ecDeviceWrite;
    // With a minimum of 1000 bytes and 300 still queued, 700 zeros are added. A queue already at
    // the minimum is left alone.
    const std::size_t used = d->OutBuffUsed();
    if (used >= e->bufferMinimum) return 0;
    return SendZeros(e, e->bufferMinimum - used);
}

// Renders one text line row by row in the converter's current font and sends the coded rows.
int SendTextLine(FaxSendData* e, const std::string& text) {
    docs::FaxConverterData& cvt = *e->converter;
    FaxModemData* m = e->modem;
    const std::uint32_t rows = docs::TextData(cvt).GlyphRows;
    // Whole bytes of eight pixels each: a width of 1728 pixels gives 216 bytes to encode per row.
    const std::size_t rasterBytes = cvt.ResWidth() / 8;
    for (std::uint32_t row = 1; row <= rows; ++row) {
        // The buffer is zeroed for every row so that no black pixels of the row before can remain
        // in it.
        std::memset(m->dataBuffer.data(), 0, m->dataBuffer.size());
        docs::RasterizeTextLine(cvt, text, row, m->dataBuffer.data(), m->dataBuffer.size());
        docs::EncodeRasterLine(cvt.Coder, m->dataBuffer.data(), rasterBytes);
        const int rc = SendLineDLE(e, cvt.Coder.DataLine, cvt.Coder.ByteOfs);
        if (rc != 0) return rc;
    }
    return 0;
}

QFont ToQFont(const FaxFont& f) {
    QFont font(QString::fromStdString(f.name));
    if (f.size > 0) font.setPointSize(f.size);
    font.setBold(f.bold);
    font.setItalic(f.italic);
    return font;
}

// The fine flag comes from the modem record's resolution, so that must be set for the page before
// the font is prepared. SendTextLine draws with the font set last, which is why the header and the
// cover each prepare their own.
int PrepareFont(FaxSendData* e, bool header) {
    if (!e->converter) return ecFaxConverterInitFail;
    if (IsEnhanced(e))
        return docs::SetEnhancedFont(*e->converter,
                                     ToQFont(header ? e->modem->headerFont : e->modem->textFont), Fine(e));
    return docs::LoadFaxFont(*e->converter, docs::FaxFontPath(), header ? kHeaderFontSize : kCoverFontSize,
                             Fine(e));
}

// Only Class 1 data are closed with a frame end here. For the other classes this succeeds without
// sending anything.
int EndClass1Data(FaxSendData* e) {
    return e->session->faxClass == fcClass1 ? HdlcFrameEnd(e) : 0;
}

} // namespace

int OpenFaxFile(FaxSendData* e, const std::string& name) {
    FaxModemData* m = e->modem;
    // The fax file and an APF cover share one reader, so whatever it has open is closed first,
    // even if the new open then fails.
    CloseFaxFile(e);
    std::string full = name;
    const std::size_t slash = full.find_last_of("/\\");
    // Only the part after the last slash is searched for a dot, so a dot in a folder name does not
    // count: with the extension "APF", "/old.faxes/report" becomes "/old.faxes/report.APF".
    const std::size_t lastPart = slash == std::string::npos ? 0 : slash + 1;
    if (full.find('.', lastPart) == std::string::npos) full += "." + e->session->fileExt;
    std::error_code ec;
    // The error_code form does not throw. A path that can't be examined counts as missing and goes
    // on to the search that ignores case.
    if (!std::filesystem::exists(full, ec)) {
        // The name may differ from the file's only in case ("REPORT.APF" for "report.apf").
        const std::filesystem::path p(full);
        const std::filesystem::path folder =
            p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
        if (auto found = ov::platform::FindFileNoCase(folder, p.filename().string())) full = found->string();
    }
    m->fileName = full;
    int rc = m->faxFile.Open(full);
    // A file too short for a header is not an APF file unless it begins like one.
    if (rc == ecReadBeyondEOF && !docs::IsApfFile(full)) rc = ecFaxBadFormat;
    return rc;
}

void CloseFaxFile(FaxSendData* e) {
    e->modem->faxFile.Close();
}

int FindFaxPage(FaxSendData* e, int page) {
    docs::ApfReader& file = e->modem->faxFile;
    if (!file.IsOpen()) return ecInvalidHandle;
    // Pages count from 1 to the header's PageCount, both included, so page 0 is refused like one
    // past the end.
    if (page < 1 || page > file.Header().PageCount) return ecReadBeyondEOF;
    return file.SeekPageHeader(static_cast<std::uint32_t>(page));
}

int ReadFaxPageHeader(FaxSendData* e) {
    FaxModemData* m = e->modem;
    if (!m->faxFile.IsOpen()) return ecInvalidHandle;
    if (int rc = m->faxFile.ReadNextPageHeader(m->pageHeader)) return rc;
    // The page length is kept as a signed 32-bit count.
    if (m->pageHeader.ImageLength > static_cast<std::uint32_t>(INT32_MAX)) return ecFaxBadFormat;
    // This flag decides how SendPageData reads the page: as records with a length in front, or as
    // plain blocks.
    m->lineRecords = m->pageHeader.LineLengths();
    return 0;
}

void TakePageResolution(FaxSendData* e, bool shift) {
    FaxModemData* m = e->modem;
    // The old value has to be saved before the next line replaces it, since ResolutionChanged
    // compares the two.
    if (shift) m->previousResolution = m->resolution;
    m->resolution = m->pageHeader.HighRes() ? '1' : '0';
}

int PositionOnCurrentPage(FaxSendData* e) {
    int rc = FindFaxPage(e, e->session->currentPage);
    if (rc == 0) rc = ReadFaxPageHeader(e);
    // No shift here: positioning is not a move from one page to the next, so the previous
    // resolution stays as it was.
    if (rc == 0) TakePageResolution(e, false);
    return rc;
}

bool CoverIsFaxFile(const FaxSendData* e) {
    const std::string& name = e->session->coverFile;
    const std::string ext = "." + e->session->fileExt;
    if (name.size() < ext.size()) return false;
    for (std::size_t i = 0; i + ext.size() <= name.size(); ++i)
        if (ov::platform::EqualsNoCase(std::string_view(name).substr(i, ext.size()), ext)) return true;
    return false;
}

int OpenCover(FaxSendData* e) {
    FaxModemData* m = e->modem;
    if (m->coverIsFaxFile) {
        // The cover takes over the reader of the main fax file, which NextPage opens again once
        // the cover is done.
        CloseFaxFile(e);
        int rc = OpenFaxFile(e, e->session->coverFile);
        if (rc == 0) rc = FindFaxPage(e, 1);
        if (rc == 0) rc = ReadFaxPageHeader(e);
        return rc;
    }
    DropCoverReader(e);
    std::string name = e->session->coverFile;
    std::error_code ec;
    if (!std::filesystem::exists(name, ec)) {
        const std::filesystem::path p(name);
        const std::filesystem::path folder =
            p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
        if (auto found = ov::platform::FindFileNoCase(folder, p.filename().string())) name = found->string();
    }
    auto stream = std::make_unique<std::ifstream>(name, std::ios::binary);
    if (!stream->is_open()) return FaxIoError(errno, ecFileNotFound);
    e->coverReader = std::make_unique<docs::TLineReader>(std::move(stream));
    e->coverReaderOwned = 1;
    // The cover font is loaded as part of opening, because SendCoverText prepares no font itself.
    return PrepareFont(e, false);
}

void DropCoverReader(FaxSendData* e) {
    e->coverReader.reset();
    e->coverReaderOwned = 0;
}

int NextPage(FaxSendData* e) {
    FaxSessionData* s = e->session;
    FaxModemData* m = e->modem;
    // The cover stands in front of the current page, so leaving it does not advance currentPage:
    // with currentPage at 1, the page after the cover is page 1, and the one after that is page 2.
    if (s->coverNow) {
        if (m->coverIsFaxFile) {
            CloseFaxFile(e);
            const int rc = OpenFaxFile(e, s->faxFile);
            if (rc != 0) return rc;
        } else {
            DropCoverReader(e);
        }
        s->coverNow = 0;
        s->coverFile.clear();
    } else {
        ++s->currentPage;
        s->bytesSent = 0;
    }
    int rc = FindFaxPage(e, s->currentPage);
    if (rc == 0) rc = ReadFaxPageHeader(e);
    // Shifting keeps the resolution of the page just left, against which ResolutionChanged checks
    // the new one.
    if (rc == 0) TakePageResolution(e, true);
    return rc;
}

bool CheckMorePages(FaxSendData* e) {
    const FaxSessionData* s = e->session;
    bool more;
    // Without a fax file nothing can follow, not even after a cover. With one, a cover is followed
    // by at least one page; otherwise page 2 of 3 gives true and page 3 of 3 gives false.
    if (s->faxFile.empty())
        more = false;
    else if (s->coverNow)
        more = true;
    else
        more = s->pageCount > s->currentPage;
    e->modem->morePages = more;
    return more;
}

bool ResolutionChanged(const FaxSendData* e) {
    const FaxModemData* m = e->modem;
    // A blank stands for no previous page, so the first page does not count as a change.
    return m->previousResolution != ' ' && m->previousResolution != m->resolution;
}

int SendBlankLines(FaxSendData* e, int count) {
    const std::uint16_t minimum = e->modem->t30.minimumLineBytes;
    for (int i = 0; i < count; ++i) {
        // The blank line contains no DLE byte, so it can bypass PutBlockDLE. These lines are not
        // added to bytesSent either, which leaves the page's data count untouched.
        int rc = WriteOut(e, kBlankLine.data(), kBlankLine.size());
        if (rc == 0 && minimum > kBlankLine.size()) rc = SendZeros(e, minimum - 5u);
        if (rc != 0) return rc;
    }
    return 0;
}

// The bytes 01 10 02 go out as 01 10 10 02, since a single DLE would be taken by the modem as the
// start of a command. Both bytes of a pair are staged together, so a pair is not split between two
// blocks.
int PutBlockDLE(FaxSendData* e, const std::uint8_t* data, std::size_t length) {
    FaxModemData* m = e->modem;
    std::size_t staged = 0;
    for (std::size_t i = 0; i < length; ++i) {
        m->stagingBuffer[staged++] = data[i];
        if (data[i] == kDLE) m->stagingBuffer[staged++] = kDLE;
        // Room for a doubled DLE is kept; a full buffer goes out as one block.
        if (staged >= m->stagingBuffer.size() - 1) {
            const int rc = WriteOut(e, m->stagingBuffer.data(), staged);
            if (rc != 0) return rc;
            staged = 0;
        }
    }
    return WriteOut(e, m->stagingBuffer.data(), staged);
}

int SendLineDLE(FaxSendData* e, const std::uint8_t* data, std::size_t length) {
    const std::uint16_t minimum = e->modem->t30.minimumLineBytes;
    int rc = PutBlockDLE(e, data, length);
    // The line is measured before DLE doubling, as the doubled bytes do not reach the far end: 12
    // coded bytes with a minimum of 20 get 8 zeros, and bytesSent grows by 20.
    if (rc == 0 && length < minimum) rc = SendZeros(e, minimum - length);
    e->session->bytesSent += static_cast<std::int32_t>(std::max<std::size_t>(length, minimum));
    return rc;
}

int ReadLineRecord(FaxSendData* e) {
    FaxModemData* m = e->modem;
    std::uint8_t raw[2];
    if (int rc = m->faxFile.ReadExact(raw, 2)) return rc;
    // The length is stored low byte first: 2C 01 means 300 bytes.
    const std::size_t length = raw[0] | (raw[1] << 8);
    std::size_t keep = std::min(length, m->dataBuffer.size());
    if (int rc = m->faxFile.ReadExact(m->dataBuffer.data(), keep)) return rc;
    // A record longer than the buffer: the rest is skipped.
    if (length > keep)
        if (int rc = m->faxFile.Skip(length - keep)) return rc;
    const std::uint16_t minimum = std::min<std::uint16_t>(e->modem->t30.minimumLineBytes, 4096);
    // A short record is padded with zeros in the buffer, so blockLength can be larger than the
    // length in the file.
    if (keep < minimum) {
        std::memset(m->dataBuffer.data() + keep, 0, minimum - keep);
        keep = minimum;
    }
    m->blockLength = static_cast<std::uint32_t>(keep);
    // Progress is counted in file bytes, with the two length bytes and any skipped part but
    // without padding: a record of 300 adds 302. SendPageData compares this sum with pageLength,
    // so counting the padding would end the page too early.
    e->session->bytesSent += static_cast<std::int32_t>(length + 2);
    return 0;
}

int SendPageHeader(FaxSendData* e) {
    // The remover is restarted for the page with the call's minimum line length; SendPageData
    // feeds it and finishes it.
    e->fillRemover.Start(e->modem->t30.minimumLineBytes);
    int rc = PrepareFont(e, true);
    if (rc != 0) return rc;
    rc = SendBlankLines(e, kPageStartBlankLines);
    if (rc == 0 && !e->headerLine.empty()) {
        rc = FillToBufferMinimum(e);
        if (rc == 0) rc = SendTextLine(e, ExpandHeaderLine(e, e->headerLine));
    }
    // The last fill keeps data queued at the port while the first page data are being prepared.
    if (rc == 0) rc = FillToBufferMinimum(e);
    return rc;
}

int SendCoverText(FaxSendData* e, bool& done) {
    done = false;
    ComDispatcher* d = ModemPort(e);
    if (!d) return fax::ecDeviceWrite;
    if (!e->coverReader) return ecInvalidHandle;
    docs::FaxConverterData& cvt = *e->converter;
    // The loop stops when the port's free space falls to the limit. The reader keeps its place, so
    // the next call goes on with the following line.
    while (!e->coverReader->AtEof() && d->OutBuffFree() > kOutputFreeLevel) {
        std::string line = e->coverReader->ReadLine();
        if (line.size() > 255) line.resize(255);
        // Placeholders are expanded before tabs, so that tab stops are worked out on the final
        // text. The limit of 255 is applied again because both expansions can lengthen the line.
        line = docs::ExpandTabs(ExpandHeaderLine(e, line), docs::TextData(cvt).TabStop, 255);
        const int rc = SendTextLine(e, line);
        if (rc != 0) return rc;
    }
    // Text is left but the port has no room: success with `done` still false asks for another
    // call.
    if (!e->coverReader->AtEof()) return 0;
    FaxModemData* m = e->modem;
    const std::size_t n = docs::MakeEndOfPage(cvt.Coder, m->dataBuffer.data());
    int rc = PutBlockDLE(e, m->dataBuffer.data(), n);
    if (rc == 0 && m->t30.minimumLineBytes > n) rc = SendZeros(e, m->t30.minimumLineBytes - n);
    // The frame end must follow the end-of-page code and its padding, since it closes the data.
    if (rc == 0) rc = EndClass1Data(e);
    done = rc == 0;
    return rc;
}

int SendPageData(FaxSendData* e, bool& done) {
    done = false;
    FaxSessionData* s = e->session;
    FaxModemData* m = e->modem;
    ComDispatcher* d = ModemPort(e);
    if (!d || !m->faxFile.IsOpen()) return fax::ecDeviceWrite;
    ov::comm::EventTimer local;
    // A long run in this loop would hold back the regular status reports, so it makes its own:
    // with an interval of 10 seconds, the first after 30 and further ones after 20 more.
    ov::comm::NewTimer(local, ov::comm::SecsToTicks(3 * s->statusInterval));
    // One call ends after maxSendCount blocks, once more than bufferMinimum is queued, or when
    // free space runs short. This leaves the caller time for other work without letting the line
    // run dry.
    for (int blocks = 0; blocks < e->maxSendCount && d->OutBuffUsed() <= e->bufferMinimum &&
                         d->OutBuffFree() >= kOutputFreeLevel;
         ++blocks) {
        if (ov::comm::TimerExpired(local)) {
            ReportFaxStatus(e, false, false);
            if (s->statusTimer > 0)
                d->SetTimerTrigger(s->statusTimer, ov::comm::SecsToTicks(s->statusInterval), true);
            ov::comm::NewTimer(local, ov::comm::SecsToTicks(2 * s->statusInterval));
            if ((d = ModemPort(e)) == nullptr) return fax::ecDeviceWrite;
        }
        // The end is tested before reading, so an empty page finishes without touching the file.
        // What Finish puts out must be sent before the frame is closed, and `done` is set only if
        // both succeed.
        if (s->bytesSent >= s->pageLength) {
            e->pageBits.clear();
            e->fillRemover.Finish(e->pageBits);
            int rc = PutBlockDLE(e, e->pageBits.data(), e->pageBits.size());
            if (rc == 0) rc = EndClass1Data(e);
            done = rc == 0;
            return rc;
        }
        std::size_t length;
        if (m->lineRecords) {
            // ReadLineRecord advances bytesSent itself; the plain branch below has to do it here.
            const int rc = ReadLineRecord(e);
            if (rc != 0) return rc;
            length = m->blockLength;
        } else {
            const std::size_t want =
                std::min<std::size_t>(kFileReadBlock, static_cast<std::size_t>(s->pageLength - s->bytesSent));
            if (int rc = m->faxFile.Read(m->dataBuffer.data(), want, &length)) return rc;
            // A page shorter than its header says would otherwise never end.
            if (length == 0) return ecReadBeyondEOF;
            s->bytesSent += static_cast<std::int32_t>(length);
            m->blockLength = static_cast<std::uint32_t>(length);
        }
        e->pageBits.clear();
        // The remover's output can differ in size from its input, so bytesSent, which counts file
        // bytes, says nothing exact about the bytes on the line.
        e->fillRemover.Put(m->dataBuffer.data(), length, e->pageBits);
        const int rc = PutBlockDLE(e, e->pageBits.data(), e->pageBits.size());
        if (rc != 0) return rc;
    }
    return 0;
}

// Must be taken before NextPage, which clears the cover name and shifts the resolutions needed to
// send the page again.
SentPage RememberSentPage(const FaxSendData* e) {
    SentPage p;
    p.page = e->session->currentPage;
    p.cover = e->session->coverNow != 0;
    p.coverFile = e->session->coverFile;
    p.resolution = e->modem->resolution;
    p.previousResolution = e->modem->previousResolution;
    return p;
}

int ReturnToSentPage(FaxSendData* e, const SentPage& sent) {
    FaxSessionData* s = e->session;
    FaxModemData* m = e->modem;
    s->bytesSent = 0;
    // Both resolutions come from the snapshot instead of TakePageResolution, so ResolutionChanged
    // gives the same answer as when the page was first sent.
    m->resolution = sent.resolution;
    m->previousResolution = sent.previousResolution;
    if (sent.cover) {
        // The cover is opened again when its page starts (tfOpenCover).
        DropCoverReader(e);
        s->coverNow = 1;
        s->coverFile = sent.coverFile;
        s->currentPage = sent.page;
        return 0;
    }
    if (s->faxFile.empty()) return 0;
    if (!m->faxFile.IsOpen()) {
        const int rc = OpenFaxFile(e, s->faxFile);
        if (rc != 0) return rc;
    }
    s->currentPage = sent.page;
    // Reading the page moved the file position on, so the header is sought and read again even if
    // the file stayed open.
    int rc = FindFaxPage(e, s->currentPage);
    if (rc == 0) rc = ReadFaxPageHeader(e);
    return rc;
}

} // namespace ov::fax
