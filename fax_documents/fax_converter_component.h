/*
 * Keeps conversion settings as plain values and applies them to an engine only when one is
 * prepared. A caller sets the input type, names and options, then calls ConvertToFile, Convert or
 * ConvertBitmapToFile, each of which prepares its own engine. Progress, coded lines and
 * user-supplied input pass through the protected Do methods to the On events, so a step can be
 * changed by a derived class or by an assigned handler.
 */
#pragma once
// The fax converter component: prepares a converter engine for its input document type and
// raises EFaxError for failures.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <QFont>
#include <QImage>

#include "fax_documents/fax_converter.h"
#include "fax_documents/text_converter.h"
#include "platform/core/fax_errors.h"

namespace ov::docs {

using fax::CheckFaxResult;
using fax::EFaxError;

// Selects the reader that PrepareConverter installs. idNone, the initial value, makes it throw,
// and idUser takes the input from the user file events.
enum class TFaxInputDocumentType { idNone, idText, idTextEx, idTiff, idPcx, idDcx, idBmp, idBitmap, idUser };
// A set of the converter option bits coDoubleWidth ... coYieldOften.
using TFaxCvtOptions = std::uint32_t;
// frHigh sets fine resolution in the engine and is also passed on when a text font is loaded.
enum class TFaxResolution { frNormal, frHigh };
// fwWide codes lines of 2048 pixels, fwNormal lines of 1728.
enum class TFaxWidth { fwNormal, fwWide };

// Setters only store values; an engine that is already prepared does not see them. A run therefore
// uses the settings as they stood when PrepareConverter was called.
class TCustomFaxConverter {
public:
    // Progress; setting Abort stops the conversion.
    using TFaxStatusEvent =
        std::function<void(TCustomFaxConverter& F, bool Starting, bool Ending, std::uint32_t PagesConverted,
                           std::uint32_t LinesConverted, std::uint64_t BytesConverted,
                           std::uint64_t BytesToConvert, bool& Abort)>;
    using TFaxOutputLineEvent = std::function<void(TCustomFaxConverter& F, const std::uint8_t* Data,
                                                   std::size_t Len, bool EndOfPage, bool MorePages)>;
    using TFaxOpenFileEvent = std::function<void(TCustomFaxConverter& F, const std::string& FName)>;
    using TFaxCloseFileEvent = std::function<void(TCustomFaxConverter& F)>;
    using TFaxReadLineEvent = std::function<void(TCustomFaxConverter& F, std::uint8_t* Data,
                                                 std::uint32_t& Len, bool& EndOfPage, bool& MorePages)>;

    TCustomFaxConverter();
    virtual ~TCustomFaxConverter();
    // Not copyable, because the engine's callbacks and OtherData point at this very object.
    TCustomFaxConverter(const TCustomFaxConverter&) = delete;
    TCustomFaxConverter& operator=(const TCustomFaxConverter&) = delete;

    TFaxInputDocumentType InputDocumentType() const { return inputType_; }
    void SetInputDocumentType(TFaxInputDocumentType t) { inputType_ = t; }
    TFaxCvtOptions Options() const { return options_; }
    // coYieldOften without coYield adds coYield.
    void SetOptions(TFaxCvtOptions o);
    TFaxResolution Resolution() const { return resolution_; }
    void SetResolution(TFaxResolution r) { resolution_ = r; }
    TFaxWidth Width() const { return width_; }
    void SetWidth(TFaxWidth w) { width_ = w; }
    std::uint32_t TopMargin() const { return topMargin_; }
    void SetTopMargin(std::uint32_t m) { topMargin_ = m; }
    std::uint32_t LeftMargin() const { return leftMargin_; }
    void SetLeftMargin(std::uint32_t m) { leftMargin_ = m; }
    std::uint32_t LinesPerPage() const { return linesPerPage_; }
    void SetLinesPerPage(std::uint32_t n) { linesPerPage_ = n; }
    std::uint32_t TabStop() const { return tabStop_; }
    void SetTabStop(std::uint32_t n) { tabStop_ = n; }
    const QFont& EnhFont() const { return enhFont_; }
    void SetEnhFont(const QFont& f) { enhFont_ = f; }
    const std::string& FontFile() const { return fontFile_; }
    void SetFontFile(const std::string& f) { fontFile_ = f; }
    TFaxFont FontType() const { return fontType_; }
    void SetFontType(TFaxFont t) { fontType_ = t; }
    const std::string& DocumentFile() const { return documentFile_; }
    // A non-empty name also names the output: the same name with the extension ".APF".
    void SetDocumentFile(const std::string& name);
    const std::string& OutFileName() const { return outFileName_; }
    // Call it after SetDocumentFile, which overwrites the output name.
    void SetOutFileName(const std::string& name) { outFileName_ = name; }
    const std::string& DefUserExtension() const { return defUserExtension_; }
    void SetDefUserExtension(const std::string& ext) { defUserExtension_ = ext; }
    const std::string& StationID() const { return stationID_; }
    // Stored in full here; the engine keeps the first 20 characters.
    void SetStationID(const std::string& id) { stationID_ = id; }

    // Called during the conversion with Abort preset to false. Unassigned events are skipped.
    TFaxStatusEvent OnStatus;
    // Receives lines from Convert only, since ConvertToFile sends them to the APF file. The end of
    // a page arrives with EndOfPage set and a length of 0.
    TFaxOutputLineEvent OnOutputLine;
    TFaxOpenFileEvent OnOpenUserFile;
    TFaxCloseFileEvent OnCloseUserFile;
    // The handler writes a raster line into Data, which has room for 4096 bytes and starts out
    // white, and sets Len. A call that sets EndOfPage delivers no line, so the last line and the
    // page end need separate calls.
    TFaxReadLineEvent OnReadUserLine;

    // Makes the engine for InputDocumentType with the component's settings.
    void PrepareConverter();
    // Converts DocumentFile into the APF file OutFileName.
    void ConvertToFile();
    // Converts DocumentFile and hands every coded line to DoOutputLine.
    void Convert();
    // Converts a picture into the APF file OutFileName (input type idBitmap for the call).
    void ConvertBitmapToFile(const QImage& bitmap);

    // The engine between PrepareConverter and the end of a conversion, or null.
    FaxConverterData* Engine() const { return engine_.get(); }

protected:
    // An override has to call the base method if OnStatus is still to fire; the same goes for the
    // other virtual Do methods and their events.
    virtual void DoStatus(bool Starting, bool Ending, std::uint32_t PagesConverted,
                          std::uint32_t LinesConverted, std::uint64_t BytesConverted,
                          std::uint64_t BytesToConvert, bool& Abort);
    virtual void DoOutputLine(const std::uint8_t* Data, std::size_t Len, bool EndOfPage, bool MorePages);
    virtual void DoOpenUserFile(const std::string& FName);
    virtual void DoCloseUserFile();
    void DoReadUserLine(std::uint8_t* Data, std::uint32_t& Len, bool& EndOfPage, bool& MorePages);

private:
    // These are static because the engine takes plain function pointers; each gets its component
    // back from OtherData.
    static int UserOpen(FaxConverterData& cvt, const std::string& name);
    static int UserGetLine(FaxConverterData& cvt, std::uint8_t* data, std::uint32_t& len, bool& endOfPage,
                           bool& morePages);
    static void UserClose(FaxConverterData& cvt);

    TFaxInputDocumentType inputType_ = TFaxInputDocumentType::idNone;
    TFaxInputDocumentType preparedType_ = TFaxInputDocumentType::idNone;
    // 1 + 4 + 8 = 13, the same set an engine starts with.
    TFaxCvtOptions options_ = coDoubleWidth | coCenterImage | coYield;
    TFaxResolution resolution_ = TFaxResolution::frNormal;
    TFaxWidth width_ = TFaxWidth::fwNormal;
    std::uint32_t topMargin_ = 0;
    // In pixels, and equal to the engine's own starting margin.
    std::uint32_t leftMargin_ = 50;
    std::uint32_t linesPerPage_ = 60;
    std::uint32_t tabStop_ = 4;
    QFont enhFont_;
    std::string fontFile_ = "VEVOZ.ADA";
    TFaxFont fontType_ = TFaxFont::ffStandard;
    std::string documentFile_;
    std::string outFileName_;
    std::string defUserExtension_;
    std::string stationID_;
    // Owned here and null outside a preparation or conversion. Its status callback captures this,
    // so it must not outlive the component.
    std::unique_ptr<FaxConverterData> engine_;
};

// Adds nothing of its own; all behaviour is inherited.
class TFaxConverter : public TCustomFaxConverter {};

} // namespace ov::docs
