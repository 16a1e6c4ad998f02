/*
 * Converts a cover page between its in-memory form and the bytes of a template file. A file is a
 * fixed-size header, a field count and one record per field, with numbers stored low byte first.
 * Writer and Reader handle single values; EncodeCoverTemplate and DecodeCoverTemplate set their
 * order, which must stay the same in both. Decoding checks sizes and totals before it allocates
 * for them and throws TemplateError at the first bad one. Encoding cuts long texts but refuses too
 * many fields or too many picture bytes. The two file functions add reading, replacing and their
 * errors.
 */
#include "cover_pages/cover_template.h"

#include "fax_documents/image_readers.h"
#include "platform/core/atomic_file.h"

#include <QImage>
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

namespace ov::cover {
namespace {

using Reason = TemplateError::Reason;

// Field rectangles and page sizes beyond these are not a template's (and would overflow pixels).
constexpr double kMaxBoundsInches = 1e6;
constexpr double kMaxPageInches = 1000;
// Largest panel side that decoding accepts; zero passes, a negative side does not.
constexpr std::int32_t kMaxPanelPixels = 32767;
// The smallest record: Kind, bounds, and an empty image's flag.
constexpr std::size_t kMinRecordSize = 1 + kFieldBoundsSize + 1;

// Never returns, so the code after a failed check may rely on the range that was checked.
[[noreturn]] void Damaged(const std::string& what) {
    throw TemplateError(Reason::Damaged, "Damaged cover page template: " + what);
}

// Appends values to one growing buffer. Numbers are split by shifts, not copied from memory, so
// the bytes are the same on any machine: U32 of 0x01020304 gives 04 03 02 01.
class Writer {
public:
    void U8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
    void U32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            U8(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void I32(std::int32_t v) { U32(static_cast<std::uint32_t>(v)); }
    void F64(double v) {
        const auto bits = std::bit_cast<std::uint64_t>(v);
        for (int i = 0; i < 8; ++i)
            U8(static_cast<std::uint8_t>(bits >> (8 * i)));
    }
    void Bytes(std::string_view b) { out_.append(b); }
    void Zeros(std::size_t n) { out_.append(n, '\0'); }
    // A length-prefixed text in a slot of `slot` bytes (length byte included), cut to fit.
    void ShortString(std::string_view s, std::size_t slot) {
        // One byte of the slot is the length, so a 256-byte slot takes at most 255 characters,
        // which is also the most that byte can express. The zeros after the text keep each slot at
        // its full size.
        const std::size_t n = std::min(s.size(), slot - 1);
        U8(static_cast<std::uint8_t>(n));
        Bytes(s.substr(0, n));
        Zeros(slot - 1 - n);
    }
    // i32 length then the bytes, where the length must fit.
    void Length(std::size_t n) {
        // Checked before the cast, which would otherwise turn a larger size into a negative or
        // wrong length.
        if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
            throw std::length_error("cover page field too large");
        I32(static_cast<std::int32_t>(n));
    }
    // Moves the buffer out, so this is the last call made on a writer.
    std::string Take() { return std::move(out_); }

private:
    std::string out_;
};

// Walks through bytes it does not own: the texts it returns are views, so the input must outlive
// them. Each read goes through Bytes, which keeps at_ from passing the end.
class Reader {
public:
    explicit Reader(std::string_view in) : in_(in) {}
    std::size_t Remaining() const { return in_.size() - at_; }
    std::string_view Bytes(std::size_t n, const char* what) {
        // Compared with what is left instead of adding n to at_, so a huge n cannot wrap around
        // and pass.
        if (n > Remaining())
            Damaged(std::string(what) + " runs past the end of the file (" + std::to_string(n) +
                    " bytes at offset " + std::to_string(at_) + ", " + std::to_string(Remaining()) +
                    " left)");
        std::string_view b = in_.substr(at_, n);
        at_ += n;
        return b;
    }
    std::uint8_t U8(const char* what) { return static_cast<std::uint8_t>(Bytes(1, what)[0]); }
    std::uint32_t U32(const char* what) { return Le(Bytes(4, what), 4); }
    std::int32_t I32(const char* what) { return static_cast<std::int32_t>(U32(what)); }
    double F64(const char* what) { return std::bit_cast<double>(Le(Bytes(8, what), 8)); }
    std::size_t Offset() const { return at_; }

    // Joins n bytes, at most 8, low byte first; the caller makes sure b has that many. Each byte
    // is made unsigned before widening, as a negative char would set all the higher bits.
    static std::uint64_t Le(std::string_view b, std::size_t n) {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i)
            v |= std::uint64_t(static_cast<std::uint8_t>(b[i])) << (8 * i);
        return v;
    }

private:
    std::string_view in_;
    std::size_t at_ = 0;
};

// The order and widths here must match ReadFont, which takes kFieldFontRecordSize bytes in one
// piece. They add up to 1 + 4 + 4 + 256 + 1 + 4 + 4 = 274 bytes, the last 4 being the style flags.
void WriteFont(Writer& w, const FieldFontRecord& f) {
    w.U8(f.Charset);
    w.U32(f.Color);
    w.I32(f.Height);
    w.ShortString(f.Name, 256);
    w.U8(f.Pitch);
    w.I32(f.Size);
    w.U8(f.Bold);
    w.U8(f.Italic);
    w.U8(f.Underline);
    w.U8(f.StrikeOut);
}

FieldFontRecord ReadFont(Reader& r) {
    // A reader of its own for the record: r moves past the whole record at once.
    Reader f(r.Bytes(kFieldFontRecordSize, "a font record"));
    FieldFontRecord font;
    font.Charset = f.U8("charset");
    font.Color = f.U32("colour");
    font.Height = f.I32("height");
    const std::string_view name = f.Bytes(256, "face name");
    // The length byte is read as unsigned, 0 to 255, so the name stays inside its 256-byte slot
    // whatever the file says.
    font.Name = std::string(name.substr(1, static_cast<std::uint8_t>(name[0])));
    font.Pitch = f.U8("pitch");
    font.Size = f.I32("size");
    font.Bold = f.U8("bold") != 0;
    font.Italic = f.U8("italic") != 0;
    font.Underline = f.U8("underline") != 0;
    font.StrikeOut = f.U8("strike-out") != 0;
    return font;
}

// Infinity and NaN fail here. The limit applies to the size without its sign, so callers that
// cannot take negative values test for them separately.
bool Usable(double v, double limit) {
    return std::isfinite(v) && std::fabs(v) <= limit;
}

} // namespace

// A cut may fall between the two characters of a line end. "ab\r\n" cut to 3 leaves "ab\r", and
// the lone "\r" is dropped to give "ab". A text that fits is not touched, even if it ends in "\r".
std::string FieldText(std::string text, std::size_t max) {
    if (text.size() > max) {
        text.resize(max);
        if (!text.empty() && text.back() == '\r') text.pop_back();
    }
    return text;
}

std::optional<std::uint64_t> BitmapPixels(std::string_view bitmap) {
    // The last value read below ends at byte 22 + 4 = 26, so a shorter bitmap gives no count.
    if (bitmap.size() < 26 || bitmap.substr(0, 2) != "BM") return std::nullopt;
    // The size of the info header, just after the 14-byte file header, tells the layouts apart: 12
    // means the old form with 16-bit width and height, anything else is read as 32-bit values.
    const std::uint64_t info = Reader::Le(bitmap.substr(14), 4);
    if (info == 12) return Reader::Le(bitmap.substr(18), 2) * Reader::Le(bitmap.substr(20), 2);
    const auto width = static_cast<std::int32_t>(Reader::Le(bitmap.substr(18), 4));
    const auto height = static_cast<std::int32_t>(Reader::Le(bitmap.substr(22), 4));
    // A negative height is a picture stored top row first.
    const auto rows = height < 0 ? -std::int64_t(height) : std::int64_t(height);
    // No count for a negative width. The decoder then adds nothing for this picture and leaves the
    // verdict to DecodeBmp.
    if (width < 0) return std::nullopt;
    // Both factors are at most 2^31, so the product fits 64 bits. The rows were widened before
    // negating because the lowest 32-bit value has no positive counterpart.
    return std::uint64_t(width) * std::uint64_t(rows);
}

std::string EncodeCoverTemplate(const CoverTemplate& cover) {
    Writer w;
    const CoverPageHeader& h = cover.Header;
    w.Bytes(kTemplateVersion);
    w.Zeros(12 - kTemplateVersion.size());
    w.I32(h.PanelWidth);
    w.I32(h.PanelHeight);
    w.F64(h.PageWidth);
    w.F64(h.PageHeight);
    w.U8(h.Metric);
    // Written back as it was read, so loading and saving a template keeps these bytes.
    w.Bytes(std::string_view(reinterpret_cast<const char*>(h.Reserved.data()), h.Reserved.size()));
    if (cover.Fields.size() > kMaxTemplateFields)
        throw std::length_error("a cover page holds at most " + std::to_string(kMaxTemplateFields) +
                                " fields");
    std::size_t picture_bytes = 0;
    // Summed before any field is written, so an oversized page fails without copying its pictures
    // first.
    for (const CoverField& field : cover.Fields)
        if (field.Kind == FieldKind::Image) picture_bytes += field.Bitmap.size();
    if (picture_bytes > kMaxTemplatePictureBytes)
        throw std::length_error("the pictures of a cover page take at most " +
                                std::to_string(kMaxTemplatePictureBytes >> 20) + " MB");
    w.Length(cover.Fields.size());
    // What all texts together may still use. Each text takes its share in field order, so when the
    // total is too large it is the later fields that are cut, down to nothing if need be, and
    // saving goes on.
    std::size_t text_left = kMaxTemplateText;
    for (const CoverField& field : cover.Fields) {
        w.U8(static_cast<std::uint8_t>(field.Kind));
        w.F64(field.Bounds.Left);
        w.F64(field.Bounds.Top);
        w.F64(field.Bounds.Width);
        w.F64(field.Bounds.Height);
        if (field.Kind == FieldKind::Text) {
            WriteFont(w, field.Font);
            // Characters + NUL; an empty text is 1 with nothing after it. A NUL inside the text
            // would end it early on reading: the text ends there.
            const std::string cut = FieldText(field.Text, std::min(kMaxFieldText, text_left));
            // A view into cut, which must therefore stay a named variable. Built from c_str(), it
            // ends at the first NUL.
            const std::string_view text(cut.c_str());
            text_left -= text.size();
            // "Hi" is written as length 3, then "H", "i" and the NUL; an empty text is just length
            // 1.
            w.Length(text.size() + 1);
            if (!text.empty()) {
                w.Bytes(text);
                w.U8(0);
            }
        } else {
            // The flag says whether the picture is empty: after a 1 no length or bytes follow.
            w.U8(field.Bitmap.empty() ? 1 : 0);
            if (!field.Bitmap.empty()) {
                w.Length(field.Bitmap.size());
                w.Bytes(field.Bitmap);
            }
        }
    }
    return w.Take();
}

CoverTemplate DecodeCoverTemplate(std::string_view bytes, bool check_version) {
    Reader r(bytes);
    // The header gets its own reader, so r stands at the field count however much of the header is
    // looked at.
    Reader header(r.Bytes(kCoverPageHeaderSize, "the header"));
    // Only the length byte and "1.00" are compared; the rest of the version slot is not.
    const std::string_view version = header.Bytes(12, "version");
    if (check_version && version.substr(0, kTemplateVersion.size()) != kTemplateVersion)
        throw TemplateError(Reason::VersionMismatch, "Version mismatch! Unable to read Fax Cover Page!");
    CoverTemplate cover;
    CoverPageHeader& h = cover.Header;
    h.PanelWidth = header.I32("panel width");
    h.PanelHeight = header.I32("panel height");
    h.PageWidth = header.F64("page width");
    h.PageHeight = header.F64("page height");
    h.Metric = header.U8("metric flag");
    std::memcpy(h.Reserved.data(), header.Bytes(kReservedSize, "reserved").data(), kReservedSize);
    if (h.PanelWidth < 0 || h.PanelWidth > kMaxPanelPixels || h.PanelHeight < 0 ||
        h.PanelHeight > kMaxPanelPixels)
        Damaged("panel size " + std::to_string(h.PanelWidth) + " x " + std::to_string(h.PanelHeight));
    // Zero is accepted for a page size, so code that divides by it has to allow for that, as
    // RenderCoverPage does.
    if (!Usable(h.PageWidth, kMaxPageInches) || !Usable(h.PageHeight, kMaxPageInches) || h.PageWidth < 0 ||
        h.PageHeight < 0)
        Damaged("page size out of range");

    const std::int32_t count = r.I32("the field count");
    // Refuses a count that the remaining bytes cannot hold even with the smallest records, before
    // memory is reserved for it. The product is taken in 64 bits, as it could overflow 32.
    if (count < 0 || static_cast<std::uint64_t>(count) * kMinRecordSize > r.Remaining())
        Damaged("field count " + std::to_string(count) + " for " + std::to_string(r.Remaining()) + " bytes");
    if (static_cast<std::size_t>(count) > kMaxTemplateFields)
        Damaged(std::to_string(count) + " fields; a template holds at most " +
                std::to_string(kMaxTemplateFields));
    cover.Fields.reserve(static_cast<std::size_t>(count));
    // What the fields so far hold together.
    std::size_t text = 0, picture_bytes = 0;
    std::uint64_t picture_pixels = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        CoverField field;
        // Start of the record, kept for the messages, since r has moved on by the time a later
        // check fails.
        const std::size_t at = r.Offset();
        const std::uint8_t kind = r.U8("a field's kind");
        // Must come before the cast, so that Kind holds nothing but the two known kinds.
        if (kind > 1) Damaged("field kind " + std::to_string(kind) + " at offset " + std::to_string(at));
        field.Kind = static_cast<FieldKind>(kind);
        field.Bounds.Left = r.F64("field bounds");
        field.Bounds.Top = r.F64("field bounds");
        field.Bounds.Width = r.F64("field bounds");
        field.Bounds.Height = r.F64("field bounds");
        for (double v : {field.Bounds.Left, field.Bounds.Top, field.Bounds.Width, field.Bounds.Height})
            if (!Usable(v, kMaxBoundsInches))
                Damaged("field bounds out of range at offset " + std::to_string(at));
        if (field.Kind == FieldKind::Text) {
            field.Font = ReadFont(r);
            const std::int32_t n = r.I32("a text length");
            // The stored length includes the NUL, so 1 means empty with no bytes after it. Zero
            // and negative lengths are taken as empty too.
            if (n > 1) {
                if (static_cast<std::size_t>(n) - 1 > kMaxFieldText)
                    Damaged("a text field of " + std::to_string(n - 1) + " characters at offset " +
                            std::to_string(at) + "; a field holds at most " + std::to_string(kMaxFieldText));
                // Tested before the running total and the copy, so the message gives the lengths
                // instead of a general one.
                if (static_cast<std::uint64_t>(n) > r.Remaining())
                    Damaged("text of " + std::to_string(n) + " bytes with " + std::to_string(r.Remaining()) +
                            " left");
                text += static_cast<std::size_t>(n) - 1;
                if (text > kMaxTemplateText)
                    Damaged("texts of more than " + std::to_string(kMaxTemplateText) +
                            " characters together at offset " + std::to_string(at));
                const std::string_view chars = r.Bytes(static_cast<std::size_t>(n), "a text");
                field.Text = std::string(chars.substr(0, chars.find('\0')));
            }
        } else if (r.U8("an image's empty flag") == 0) {
            const std::int32_t size = r.I32("a bitmap size");
            // The lower limit is the length of a bitmap's file header; it also catches negative
            // sizes before the cast to unsigned.
            if (size < 14 || static_cast<std::uint64_t>(size) > r.Remaining())
                Damaged("bitmap of " + std::to_string(size) + " bytes with " + std::to_string(r.Remaining()) +
                        " left");
            picture_bytes += static_cast<std::size_t>(size);
            if (picture_bytes > kMaxTemplatePictureBytes)
                Damaged("pictures of more than " + std::to_string(kMaxTemplatePictureBytes) +
                        " bytes together at offset " + std::to_string(at));
            field.Bitmap = std::string(r.Bytes(static_cast<std::size_t>(size), "a bitmap"));
            // Counted before it is decoded: a few bytes of runs may stand for a huge picture.
            picture_pixels += BitmapPixels(field.Bitmap).value_or(0);
            if (picture_pixels > kMaxTemplatePicturePixels)
                Damaged("pictures of more than " + std::to_string(kMaxTemplatePicturePixels) +
                        " pixels together at offset " + std::to_string(at));
            // Decoded only to prove that it can be. The result is dropped and the field keeps the
            // original bytes, so saving does not alter the picture.
            QImage picture;
            if (docs::DecodeBmp(reinterpret_cast<const std::uint8_t*>(field.Bitmap.data()),
                                field.Bitmap.size(), picture) < 0)
                Damaged("the picture at offset " + std::to_string(at) +
                        " is not a bitmap this program reads");
        }
        cover.Fields.push_back(std::move(field));
    }
    // Bytes left after the last field are ignored.
    return cover;
}

CoverTemplate ReadCoverTemplateFile(const std::filesystem::path& file, bool check_version) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec) throw TemplateError(Reason::Io, "Cannot read " + file.string() + ": " + ec.message());
    // Tested before the buffer is allocated, so a huge file costs no memory.
    if (size > kMaxTemplateFileSize) Damaged(file.string() + " is too large");
    std::ifstream in(file, std::ios::binary);
    // Read in one go; a file that grew meanwhile is read only as far as its size said.
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A short read sets the end and fail states but not bad, so it passes here. The buffer is then
    // cut to what arrived, and the decoder reports whatever is missing.
    if (in.bad() || !in.is_open()) throw TemplateError(Reason::Io, "Cannot read " + file.string());
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return DecodeCoverTemplate(bytes, check_version);
}

void WriteCoverTemplateFile(const std::filesystem::path& file, const CoverTemplate& cover) {
    std::string bytes;
    try {
        // Encoded in full before the file is touched, so a page over the limits leaves an existing
        // template as it was. Its length_error becomes a TemplateError, which callers get for a
        // failed write as well.
        bytes = EncodeCoverTemplate(cover);
    } catch (const std::length_error& e) {
        throw TemplateError(Reason::Io, "Cannot write " + file.string() + ": " + e.what());
    }
    if (!platform::ReplaceFileContents(file, bytes, 0600))
        throw TemplateError(Reason::Io, "Cannot write " + file.string() + ": " + std::strerror(errno));
}

} // namespace ov::cover
