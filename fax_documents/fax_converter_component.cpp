/*
 * Turns the settings held by the component into a converter engine and runs it, either into an APF
 * file or line by line through an event. Each conversion prepares a new engine, so changed
 * settings take effect at the next run. The engine finds its way back through OtherData and the
 * captured this, which is how the static reader functions end up in the component's Do methods.
 */
#include "fax_documents/fax_converter_component.h"

#include "fax_documents/image_readers.h"
#include "fax_documents/text_converter.h"
#include "platform/core/fax_errors.h"

namespace ov::docs {

TCustomFaxConverter::TCustomFaxConverter() = default;

TCustomFaxConverter::~TCustomFaxConverter() = default;

void TCustomFaxConverter::SetOptions(TFaxCvtOptions o) {
    // The engine yields every 16 lines only when coYield is set as well, so asking for 16 alone
    // stores 24.
    if (o & coYieldOften) o |= coYield;
    options_ = o & (coDoubleWidth | coHalfHeight | coCenterImage | coYield | coYieldOften);
}

void TCustomFaxConverter::SetDocumentFile(const std::string& name) {
    documentFile_ = name;
    // This replaces an output name set earlier, so SetOutFileName has to follow this call. An
    // empty name leaves the output name as it was.
    if (!name.empty()) outFileName_ = ApfWriter::OutputFileName(name, "");
}

void TCustomFaxConverter::PrepareConverter() {
    // The old engine goes first and the new one stays local until it is complete, so a failed
    // preparation leaves no engine at all instead of one with older settings.
    engine_.reset();
    std::unique_ptr<FaxConverterData> e;
    switch (inputType_) {
    case TFaxInputDocumentType::idText:
        e = InitTextConverter();
        break;
    case TFaxInputDocumentType::idTextEx:
        e = InitTextExConverter();
        break;
    case TFaxInputDocumentType::idTiff:
        e = InitTiffConverter();
        break;
    case TFaxInputDocumentType::idPcx:
        e = InitPcxConverter();
        break;
    case TFaxInputDocumentType::idDcx:
        e = InitDcxConverter();
        break;
    case TFaxInputDocumentType::idBmp:
        e = InitBmpConverter();
        break;
    case TFaxInputDocumentType::idBitmap:
        e = InitBitmapConverter();
        break;
    case TFaxInputDocumentType::idUser:
        e = InitFaxConverter(nullptr, UserGetLine, UserOpen, UserClose, defUserExtension_);
        break;
    case TFaxInputDocumentType::idNone:
        throw EFaxError(fax::ecFaxConverterInitFail);
    }
    SetOtherData(*e, this);
    // A new engine starts with flags 13. Without this an option switched off in the component
    // would stay on.
    ClearConverterFlags(*e, 0xFFFF);
    SetConverterFlags(*e, options_);
    SetMargins(*e, leftMargin_, topMargin_);
    const bool fine = resolution_ == TFaxResolution::frHigh;
    SetResolutionMode(*e, fine);
    SetResolutionWidth(*e, width_ == TFaxWidth::fwWide ? 2 : 1);
    docs::SetStationID(*e, stationID_);
    SetStatusCallback(
        *e, [this](FaxConverterData& cvt, TStatusPhase phase, std::uint64_t read, std::uint64_t toRead) {
            // The engine takes a non-zero answer as an abort, so the Abort flag becomes 1.
            bool abort = false;
            DoStatus(phase == spStarting, phase == spEnding, cvt.CurrPage, cvt.CurrLine, read, toRead, abort);
            return abort ? 1 : 0;
        });
    if (inputType_ == TFaxInputDocumentType::idText || inputType_ == TFaxInputDocumentType::idTextEx) {
        docs::SetTabStop(*e, tabStop_);
        docs::SetLinesPerPage(*e, linesPerPage_);
        const int r = inputType_ == TFaxInputDocumentType::idText
                          ? LoadFaxFont(*e, fontFile_, fontType_ == TFaxFont::ffStandard ? 48 : 16, fine)
                          : SetEnhancedFont(*e, enhFont_, fine);
        // The error is raised while the engine is still local, so engine_ stays null.
        CheckFaxResult(r);
    }
    engine_ = std::move(e);
    preparedType_ = inputType_;
}

void TCustomFaxConverter::ConvertToFile() {
    PrepareConverter();
    const int r = ConvertToApf(*engine_, documentFile_, outFileName_);
    // Released before the check, because CheckFaxResult may throw.
    engine_.reset();
    CheckFaxResult(r);
}

void TCustomFaxConverter::Convert() {
    PrepareConverter();
    const int r = ConvertFile(
        *engine_, documentFile_,
        [this](FaxConverterData&, const std::uint8_t* data, std::size_t len, bool endOfPage, bool morePages) {
            // The event gives no result, so the sink reports success; a handler stops the run
            // through Abort in OnStatus.
            DoOutputLine(data, len, endOfPage, morePages);
            return 0;
        });
    engine_.reset();
    CheckFaxResult(r);
}

void TCustomFaxConverter::ConvertBitmapToFile(const QImage& bitmap) {
    // Puts the input type back and drops the engine on every way out, including an exception from
    // CheckFaxResult.
    struct Restore {
        TCustomFaxConverter& c;
        TFaxInputDocumentType type;
        ~Restore() {
            c.engine_.reset();
            c.inputType_ = type;
        }
    } restore{*this, inputType_};
    inputType_ = TFaxInputDocumentType::idBitmap;
    PrepareConverter();
    // PrepareConverter makes a new engine, so the picture can be handed over only after it.
    engine_->InBitmap = bitmap;
    CheckFaxResult(OpenBitmap(*engine_, nullptr));
    CheckFaxResult(ConvertToApf(*engine_, documentFile_, outFileName_));
}

void TCustomFaxConverter::DoStatus(bool Starting, bool Ending, std::uint32_t PagesConverted,
                                   std::uint32_t LinesConverted, std::uint64_t BytesConverted,
                                   std::uint64_t BytesToConvert, bool& Abort) {
    Abort = false;
    if (OnStatus)
        OnStatus(*this, Starting, Ending, PagesConverted, LinesConverted, BytesConverted, BytesToConvert,
                 Abort);
}

void TCustomFaxConverter::DoOutputLine(const std::uint8_t* Data, std::size_t Len, bool EndOfPage,
                                       bool MorePages) {
    if (OnOutputLine) OnOutputLine(*this, Data, Len, EndOfPage, MorePages);
}

void TCustomFaxConverter::DoOpenUserFile(const std::string& FName) {
    if (OnOpenUserFile) OnOpenUserFile(*this, FName);
}

void TCustomFaxConverter::DoCloseUserFile() {
    if (OnCloseUserFile) OnCloseUserFile(*this);
}

void TCustomFaxConverter::DoReadUserLine(std::uint8_t* Data, std::uint32_t& Len, bool& EndOfPage,
                                         bool& MorePages) {
    if (OnReadUserLine) {
        OnReadUserLine(*this, Data, Len, EndOfPage, MorePages);
    } else {
        // Without a handler the input ends at once, with no line and no further page.
        EndOfPage = true;
        MorePages = false;
    }
}

int TCustomFaxConverter::UserOpen(FaxConverterData& cvt, const std::string& name) {
    // OtherData was set from a TCustomFaxConverter pointer in PrepareConverter, which is what
    // makes this cast valid.
    static_cast<TCustomFaxConverter*>(cvt.OtherData)->DoOpenUserFile(name);
    return 0;
}

int TCustomFaxConverter::UserGetLine(FaxConverterData& cvt, std::uint8_t* data, std::uint32_t& len,
                                     bool& endOfPage, bool& morePages) {
    static_cast<TCustomFaxConverter*>(cvt.OtherData)->DoReadUserLine(data, len, endOfPage, morePages);
    return 0;
}

void TCustomFaxConverter::UserClose(FaxConverterData& cvt) {
    static_cast<TCustomFaxConverter*>(cvt.OtherData)->DoCloseUserFile();
}

} // namespace ov::docs
