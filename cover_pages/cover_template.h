#pragma once
// Cover page template files (".fcp"): a 1061-byte header with the page size, then FieldCount (i32)
// and that many field records in z-order (bottom first). A text field is its bounds, a 274-byte
// font record and a NUL-ended text; an image field is its bounds and, unless it is empty, a
// Windows BMP file image. All integers little-endian, every f64 an IEEE double, little-endian;
// written and read field by field. Texts are Windows-1252 with CR LF line breaks.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ov::cover {

inline constexpr std::size_t kCoverPageHeaderSize = 1061;
inline constexpr std::size_t kFieldFontRecordSize = 274;
inline constexpr std::size_t kFieldBoundsSize = 32;
inline constexpr std::size_t kReservedSize = 1024;
// "1.00" as stored: its length byte, then the characters.
inline constexpr std::string_view kTemplateVersion = "\x04"
                                                     "1.00";
// Default text colour: the system colour "window text".
inline constexpr std::uint32_t kWindowTextColour = 0x80000008;
// Most characters a text field holds, its CR LF line breaks counted: more than a page shows. A
// template with a longer text is damaged; a longer text is cut to it when written.
inline constexpr std::size_t kMaxFieldText = 32767;
// What a template holds as a whole is bounded by what one page can show, so that opening one
// takes little time and memory whatever its file claims; a template beyond a bound is damaged:
// - fields: more than a page has room for,
inline constexpr std::size_t kMaxTemplateFields = 500;
// - characters of all its texts together: two fields at their bound, more than a page shows,
inline constexpr std::size_t kMaxTemplateText = 2 * kMaxFieldText + 1;
// - pixels of all its pictures together: a whole fax page at fine resolution (1728 x 2292),
inline constexpr std::uint64_t kMaxTemplatePicturePixels = std::uint64_t(1) << 22;
// - and their bytes: every pixel at 32 bits, with headers and colour tables.
inline constexpr std::size_t kMaxTemplatePictureBytes = 4 * kMaxTemplatePicturePixels + (1u << 20);
// Largest template file read: every field at its largest record, with all the text and pictures.
inline constexpr std::uintmax_t kMaxTemplateFileSize =
    kCoverPageHeaderSize + 4 + kMaxTemplateFields * (1 + kFieldBoundsSize + kFieldFontRecordSize + 4 + 1) +
    kMaxTemplateText + kMaxTemplatePictureBytes;

// `text` cut to `max` characters, never between a CR and its LF.
std::string FieldText(std::string text, std::size_t max = kMaxFieldText);

// Width x height of a Windows BMP file image as its header gives them; nothing when the header
// cannot be read.
std::optional<std::uint64_t> BitmapPixels(std::string_view bitmap);

struct CoverPageHeader {
    std::int32_t PanelWidth = 600; // designer page panel in screen pixels when saved
    std::int32_t PanelHeight = 776;
    double PageWidth = 8.5; // inches
    double PageHeight = 11.0;
    std::uint8_t Metric = 0; // 1: the designer's rulers count centimetres
    std::array<std::uint8_t, kReservedSize> Reserved{};
    bool operator==(const CoverPageHeader&) const = default;
};

struct FieldFontRecord {
    std::uint8_t Charset = 1;                // 1: the default character set
    std::uint32_t Color = kWindowTextColour; // 0x00BBGGRR, or 0x800000nn for system colour nn
    std::int32_t Height = -11;               // pixels at screen resolution; < 0 without internal leading
    std::string Name = "MS Sans Serif";      // at most 255 characters are stored
    std::uint8_t Pitch = 0;                  // 0 default, 1 variable, 2 fixed
    std::int32_t Size = 8;                   // points
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    bool StrikeOut = false;
    bool operator==(const FieldFontRecord&) const = default;
};

// A field's rectangle in inches from the page's top-left corner.
struct FieldBounds {
    double Left = 0;
    double Top = 0;
    double Width = 0;
    double Height = 0;
    bool operator==(const FieldBounds&) const = default;
};

enum class FieldKind : std::uint8_t { Text = 0, Image = 1 };

struct CoverField {
    FieldKind Kind = FieldKind::Text;
    FieldBounds Bounds;
    // Text fields.
    FieldFontRecord Font;
    std::string Text;
    // Image fields: the BMP file image ("BM" header included); empty = the field holds no picture.
    std::string Bitmap;
    bool operator==(const CoverField&) const = default;
};

struct CoverTemplate {
    CoverPageHeader Header;
    std::vector<CoverField> Fields;
    bool operator==(const CoverTemplate&) const = default;
};

// A template that cannot be read: its version is not "1.00" (only when asked to check it), or its
// contents claim more than the file holds, or a record makes no sense.
class TemplateError : public std::runtime_error {
public:
    enum class Reason { VersionMismatch, Damaged, Io };
    TemplateError(Reason reason, const std::string& what) : std::runtime_error(what), reason_(reason) {}
    Reason reason() const { return reason_; }

private:
    Reason reason_;
};

// The file image of a template; texts are cut with FieldText so that none holds more than
// kMaxFieldText characters and all together no more than kMaxTemplateText (the later fields give
// way). Throws std::length_error for more than kMaxTemplateFields fields or pictures of more than
// kMaxTemplatePictureBytes: such a template would not read back.
std::string EncodeCoverTemplate(const CoverTemplate& cover);
// Reads a file image. With `check_version` the first five bytes must be 04 "1.00" (the designer's
// check); the other readers take any header. Counts and lengths are checked against what remains
// of the bytes and against the bounds of a template before anything is allocated or decoded.
// Throws TemplateError.
CoverTemplate DecodeCoverTemplate(std::string_view bytes, bool check_version);

// The same on files. Reading throws TemplateError (Io for a file that cannot be read, Damaged for
// one above kMaxTemplateFileSize); writing replaces the file as a whole, private to the user
// (mode 0600), and throws TemplateError(Io) when it cannot.
CoverTemplate ReadCoverTemplateFile(const std::filesystem::path& file, bool check_version);
void WriteCoverTemplateFile(const std::filesystem::path& file, const CoverTemplate& cover);

} // namespace ov::cover
