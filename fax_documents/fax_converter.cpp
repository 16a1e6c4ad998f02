/*
 * Pulls raster lines from a GetLine callback, codes each one as a fax line and hands the result to
 * a sink, page by page. The setters only store settings in the shared FaxConverterData;
 * SetImageLayout derives scaling and centring from them, so it has to run after the flags,
 * resolution, width and margin are set. ConvertFile opens the input, runs PageLoop and closes the
 * input again. ConvertToApf wraps it with a sink that feeds cvt.Writer, and removes the output
 * when anything fails. Throughout, 0 means continue and a non-zero result ends the conversion.
 */
#include "fax_documents/fax_converter.h"

#include <algorithm>
#include <cstring>

#include "fax_documents/yield_to_messages.h"
#include "platform/core/fax_errors.h"

namespace ov::docs {

std::unique_ptr<FaxConverterData> InitFaxConverter(std::unique_ptr<ConverterUserData> userData,
                                                   TGetLineFunc getLine, TOpenFileFunc openFile,
                                                   TCloseFileFunc closeFile, const std::string& defExt) {
    auto cvt = std::make_unique<FaxConverterData>();
    cvt->CvtFlags = kDefaultCvtFlags;
    cvt->Coder.ResWidth = 1728;
    cvt->Coder.LeftMargin = 50;
    cvt->TopMargin = 0;
    cvt->UserData = std::move(userData);
    cvt->GetLine = getLine;
    cvt->OpenFile = openFile;
    cvt->CloseFile = closeFile;
    cvt->DefExt = defExt.substr(0, 3);
    return cvt;
}

void DoneFaxConverter(std::unique_ptr<FaxConverterData>& cvt) {
    cvt.reset();
}

void SetOtherData(FaxConverterData& cvt, void* other) {
    cvt.OtherData = other;
}

void SetConverterFlags(FaxConverterData& cvt, std::uint32_t flags) {
    // Flags accumulate: bits already set stay set until ClearConverterFlags removes them, and bits
    // above the low 16 can't be changed through either call.
    cvt.CvtFlags |= flags & 0xFFFF;
}

void ClearConverterFlags(FaxConverterData& cvt, std::uint32_t flags) {
    cvt.CvtFlags &= ~(flags & 0xFFFF);
}

void SetMargins(FaxConverterData& cvt, std::uint32_t left, std::uint32_t top) {
    cvt.Coder.LeftMargin = left;
    cvt.TopMargin = top;
}

void SetResolutionMode(FaxConverterData& cvt, bool highRes) {
    cvt.UseHighRes = highRes;
}

void SetResolutionWidth(FaxConverterData& cvt, std::uint32_t width) {
    // The width is a selector, not a pixel count: 2 gives 2048 pixels, every other value 1728.
    cvt.Coder.ResWidth = width == 2 ? 2048 : 1728;
}

void SetStationID(FaxConverterData& cvt, const std::string& id) {
    cvt.StationID = id.substr(0, 20);
}

void SetStatusCallback(FaxConverterData& cvt, TStatusFunc status) {
    cvt.Status = std::move(status);
}

void SetImageLayout(FaxConverterData& cvt, std::uint64_t w) {
    const std::uint64_t W = cvt.ResWidth();
    const std::uint64_t M = cvt.LeftMargin();
    // Doubling needs the doubled image to fit beside the margin: with W = 1728 and M = 50, w may
    // be at most 839. M <= W comes first because W - M would wrap around in unsigned arithmetic.
    cvt.Coder.DoubleWidth = (cvt.CvtFlags & coDoubleWidth) && !cvt.UseHighRes && M <= W && 2 * w <= W - M;
    cvt.HalfHeight = (cvt.CvtFlags & coHalfHeight) && !cvt.UseHighRes && !cvt.Coder.DoubleWidth;
    cvt.CentreOfs = 0;
    // Half the free width in units of 8 raster pixels: w = 1000 in 1728 gives 728 / 16 = 45. When
    // doubling, the offset is itself doubled on the wire, hence 32: w = 800 gives 128 / 32 = 4.
    if ((cvt.CvtFlags & coCenterImage) && w + 16 <= W)
        cvt.CentreOfs = static_cast<std::uint32_t>(cvt.Coder.DoubleWidth ? (W - 2 * w) / 32 : (W - w) / 16);
}

std::string WithDefaultExtension(const std::string& name, const std::string& defExt) {
    if (defExt.empty()) return name;
    const auto slash = name.find_last_of('/');
    const auto dot = name.find_last_of('.');
    // A dot counts only after the last slash, so "a.b/c" still gets the extension.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return name;
    return name + "." + defExt;
}

namespace {

int ReportStatus(FaxConverterData& cvt, TStatusPhase phase) {
    if (!cvt.Status) return 0;
    return cvt.Status(cvt, phase, cvt.BytesRead, cvt.BytesToRead);
}

int CodeAndSend(FaxConverterData& cvt, const std::uint8_t* raster, const TLineSinkFunc& sink) {
    EncodeRasterLine(cvt.Coder, raster, cvt.ResWidth() / 8);
    return sink(cvt, cvt.Coder.DataLine, cvt.Coder.ByteOfs, false, true);
}

int ReadLine(FaxConverterData& cvt, std::uint32_t& len, bool& endOfPage, bool& morePages) {
    // PageLoop codes the full width whatever len says, so clearing first makes the unwritten rest
    // of a short line white.
    std::memset(cvt.TmpBuffer, 0, sizeof cvt.TmpBuffer);
    ++cvt.CurrLine;
    len = 0;
    endOfPage = false;
    morePages = false;
    if (int r = cvt.GetLine(cvt, cvt.TmpBuffer, len, endOfPage, morePages)) return r;
    return ReportStatus(cvt, spRunning) ? fax::ecConvertAbort : 0;
}

int PageLoop(FaxConverterData& cvt, const TLineSinkFunc& sink) {
    static const std::uint8_t white[kRasterBufferSize] = {};
    const bool yieldOften = (cvt.CvtFlags & (coYield | coYieldOften)) == (coYield | coYieldOften);
    bool morePages = true;
    while (morePages) {
        ++cvt.CurrPage;
        cvt.CurrLine = 0;
        // The raster is the same each time, so EncodeRasterLine can keep the codes of the first
        // white line for those that follow.
        for (std::uint32_t i = 0; i < cvt.TopMargin; ++i)
            if (int r = CodeAndSend(cvt, white, sink)) return r;
        std::uint32_t len = 0;
        bool endOfPage = false;
        // Reading one line ahead allows an empty page; the buffer that arrives with endOfPage set
        // is never coded.
        if (int r = ReadLine(cvt, len, endOfPage, morePages)) return r;
        while (!endOfPage) {
            // Lines count from 1, so half height keeps 1, 3, 5 and drops the even ones.
            if (!(cvt.HalfHeight && cvt.CurrLine % 2 == 0))
                if (int r = CodeAndSend(cvt, cvt.TmpBuffer, sink)) return r;
            if (int r = ReadLine(cvt, len, endOfPage, morePages)) return r;
            if (yieldOften && cvt.CurrLine % 16 == 0)
                if (int r = YieldToMessages()) return r;
        }
        // The end of a page reaches the sink as a call with length 0, which also tells it whether
        // another page follows.
        if (int r = sink(cvt, cvt.Coder.DataLine, 0, true, morePages)) return r;
        if (cvt.CvtFlags & coYield)
            if (int r = YieldToMessages()) return r;
    }
    return 0;
}

} // namespace

int ConvertFile(FaxConverterData& cvt, const std::string& inName, const TLineSinkFunc& sink) {
    if (!cvt.GetLine || !cvt.OpenFile) return fax::ecBadArgument;
    cvt.CurrPage = 0;
    cvt.CurrLine = 0;
    cvt.BytesRead = 0;
    cvt.BytesToRead = 0;
    cvt.InFileName = WithDefaultExtension(inName, cvt.DefExt);
    if (ReportStatus(cvt, spStarting)) return fax::ecConvertAbort;
    int result = cvt.OpenFile(cvt, cvt.InFileName);
    if (result == 0) {
        // Once the input is open, an error result from PageLoop still passes through the ending
        // status and CloseFile before it is returned.
        result = PageLoop(cvt, sink);
        ReportStatus(cvt, spEnding);
        if (cvt.CloseFile) cvt.CloseFile(cvt);
    } else {
        ReportStatus(cvt, spEnding);
    }
    return result;
}

int ConvertToApf(FaxConverterData& cvt, const std::string& inName, const std::string& outName) {
    ApfWriter& w = cvt.Writer;
    w.SetStationID(cvt.StationID);
    w.SetHighRes(cvt.UseHighRes);
    w.SetWide(cvt.ResWidth() == 2048);
    // ConvertFile applies the extension again, which leaves a name that already has one unchanged.
    const std::string in = WithDefaultExtension(inName, cvt.DefExt);
    if (in.empty() && outName.empty()) return fax::ecNoFilename;
    if (int r = w.OpenOutputFile(in, outName)) return r;
    cvt.OutFileName = w.OutputName();
    int result = 0;
    try {
        result =
            ConvertFile(cvt, in,
                        [](FaxConverterData& c, const std::uint8_t* data, std::size_t len, bool endOfPage,
                           bool) { return c.Writer.OutputApfLine(data, len, endOfPage); });
    } catch (...) { // a component's event handler failed
        w.DeleteOnAbort();
        throw;
    }
    if (result == 0) result = w.CloseApfFile();
    // This also covers a failed CloseApfFile, so an output that could not be completed isn't kept.
    if (result != 0) w.DeleteOnAbort();
    return result;
}

} // namespace ov::docs
