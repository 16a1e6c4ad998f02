/*
 * Finds, moves, stores and draws the marks that lie over a page image. EncodeMarks and DecodeMarks
 * turn a page's marks into bytes and back through Writer and Reader, which share one field order:
 * a field changed in one must change in the other, along with the version. PaintMarks draws onto a
 * painter the caller supplies, and BurnInMarks uses it to make the marks part of the page's own
 * pixels. Lines take their shape from points, the other kinds from bounds, and both are in page
 * pixels.
 */
#include "platform/imaging/annotations.h"

#include "platform/imaging/page_image.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QTextOption>
#include <algorithm>
#include <cmath>

namespace ov::imaging {

bool IsTextMark(MarkType type) {
    return type == MarkType::Text || type == MarkType::AttachANote || type == MarkType::TextFromFile ||
           type == MarkType::RubberStamp;
}

namespace {

bool IsLine(MarkType type) {
    return type == MarkType::FreehandLine || type == MarkType::StraightLine;
}

// Projects p onto the line through a and b and clamps the result to the segment's ends. For a =
// (0, 0), b = (10, 0) and p = (13, 4), t is 1.3, cut to 1, so the nearest point is b and the
// distance is 5. When a and b coincide, t is 0, which avoids a division by zero and gives the
// distance to that point.
double DistanceToSegment(QPointF p, QPointF a, QPointF b) {
    QPointF d = b - a;
    double len2 = d.x() * d.x() + d.y() * d.y();
    double t = len2 > 0 ? std::clamp(QPointF::dotProduct(p - a, d) / len2, 0.0, 1.0) : 0.0;
    QPointF nearest = a + t * d;
    return std::hypot(p.x() - nearest.x(), p.y() - nearest.y());
}

} // namespace

bool Mark::Hits(const QPoint& p, int slack) const {
    if (IsLine(type)) {
        // Half the line's width counts as part of it: slack 3 and width 4 reach 5 pixels from the
        // centre line. A line of a single point is hit like a dot.
        double reach = slack + line_width / 2.0;
        if (points.size() == 1) return DistanceToSegment(p, points[0], points[0]) <= reach;
        for (std::size_t i = 1; i < points.size(); ++i)
            if (DistanceToSegment(p, points[i - 1], points[i]) <= reach) return true;
        return false;
    }
    // The other kinds are hit anywhere within their bounds, so a hollow rectangle is also hit in
    // its middle.
    return bounds.adjusted(-slack, -slack, slack, slack).contains(p);
}

void Mark::Translate(const QPoint& offset) {
    // Both are moved, since lines are drawn and hit by their points and the other kinds by their
    // bounds.
    bounds.translate(offset);
    for (QPoint& p : points)
        p += offset;
}

Mark NewMark(MarkType type) {
    Mark m;
    m.type = type;
    switch (type) {
    case MarkType::Highlighter:
        m.color = QColor(255, 255, 0);
        break;
    case MarkType::RubberStamp:
        m.color = QColor(200, 0, 0);
        m.font_size = 24;
        m.bold = true;
        break;
    case MarkType::AttachANote:
        m.font_size = 10;
        m.line_width = 1;
        break;
    default:
        break;
    }
    return m;
}

// ---------------------------------------------------------------------------------------------
// The tag's bytes: "OVAN", version (u16), mark count (u16), then per mark:
//   type u8, bold u8, group (u8 length + UTF-8), left, top, width, height (i32 each),
//   colour and paper colour (u32 ARGB each), line width u16, font size u16,
//   font family (u8 length + UTF-8), text (u32 length + UTF-8), point count u32, points (i32 x, y).

namespace {

constexpr char kMagic[4] = {'O', 'V', 'A', 'N'};
constexpr std::uint16_t kVersion = 1;
constexpr std::int32_t kMaxCoordinate = std::int32_t(kMaxPageSide) * 4;

// Appends numbers low byte first, whatever the machine's own order: U16(0x0102) gives the bytes 02
// 01.
class Writer {
public:
    void U8(std::uint8_t v) { out_.push_back(char(v)); }
    void U16(std::uint16_t v) {
        for (int i = 0; i < 2; ++i)
            U8(std::uint8_t(v >> (8 * i)));
    }
    void U32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            U8(std::uint8_t(v >> (8 * i)));
    }
    void I32(std::int32_t v) { U32(std::uint32_t(v)); }
    void Short(const QString& s) {
        // Cut to 255 bytes, the most that the single length byte can state.
        QByteArray b = s.toUtf8().left(255);
        U8(std::uint8_t(b.size()));
        out_.append(b.constData(), std::size_t(b.size()));
    }
    void Long(const QString& s) {
        // Cut at the limit that DecodeMarks checks, so that a long text does not make the whole
        // tag unreadable.
        QByteArray b = s.toUtf8().left(int(kMaxMarkText));
        U32(std::uint32_t(b.size()));
        out_.append(b.constData(), std::size_t(b.size()));
    }
    std::string Take() { return std::move(out_); }

private:
    std::string out_;
};

// Reads what Writer wrote. The first read past the end makes ok() false for good and moves to the
// end, so later reads of numbers give 0 and several fields can be read before one check. It holds
// a reference, so the data must outlive it.
class Reader {
public:
    explicit Reader(const std::string& data) : data_(data) {}
    bool ok() const { return ok_; }
    std::uint8_t U8() {
        if (pos_ + 1 > data_.size()) return Fail();
        return std::uint8_t(data_[pos_++]);
    }
    std::uint16_t U16() {
        // The low byte is read in a statement of its own, because C++ does not fix the order in
        // which the two operands of | are evaluated.
        std::uint16_t lo = U8();
        return std::uint16_t(lo | (U8() << 8));
    }
    std::uint32_t U32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= std::uint32_t(U8()) << (8 * i);
        return v;
    }
    std::int32_t I32() { return std::int32_t(U32()); }
    QString Bytes(std::size_t n) {
        // Compared with what is left rather than as pos_ + n, which could overflow; pos_ is never
        // past the end, so the subtraction cannot wrap.
        if (!ok_ || n > data_.size() - pos_) {
            Fail();
            return {};
        }
        QString s = QString::fromUtf8(data_.data() + pos_, qsizetype(n));
        pos_ += n;
        return s;
    }
    bool AtEnd() const { return pos_ == data_.size(); }
    std::size_t Left() const { return data_.size() - pos_; }

private:
    std::uint8_t Fail() {
        ok_ = false;
        pos_ = data_.size();
        return 0;
    }
    const std::string& data_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// Marks may lie partly or wholly off the page, so negative positions pass; only the size of the
// number is limited.
bool CoordinateOk(std::int32_t v) {
    return v >= -kMaxCoordinate && v <= kMaxCoordinate;
}

} // namespace

std::string EncodeMarks(const std::vector<Mark>& marks) {
    Writer w;
    for (char c : kMagic)
        w.U8(std::uint8_t(c));
    w.U16(kVersion);
    // Marks over the limit are left out without an error, and so are points over theirs below.
    // DecodeMarks refuses larger counts.
    std::size_t count = std::min(marks.size(), kMaxMarksPerPage);
    w.U16(std::uint16_t(count));
    for (std::size_t i = 0; i < count; ++i) {
        const Mark& m = marks[i];
        w.U8(std::uint8_t(m.type));
        w.U8(m.bold ? 1 : 0);
        w.Short(QString::fromStdString(m.group));
        w.I32(m.bounds.left());
        w.I32(m.bounds.top());
        w.I32(m.bounds.width());
        w.I32(m.bounds.height());
        w.U32(m.color.rgba());
        w.U32(m.back_color.rgba());
        // Clamped to the range that DecodeMarks accepts, and before the cast, which would
        // otherwise cut a large or negative value to 16 bits.
        w.U16(std::uint16_t(std::clamp(m.line_width, 1, 1000)));
        w.U16(std::uint16_t(std::clamp(m.font_size, 1, 1000)));
        w.Short(m.font_family);
        w.Long(m.text);
        std::size_t points = std::min(m.points.size(), kMaxMarkPoints);
        w.U32(std::uint32_t(points));
        for (std::size_t p = 0; p < points; ++p) {
            w.I32(m.points[p].x());
            w.I32(m.points[p].y());
        }
    }
    return w.Take();
}

int DecodeMarks(const std::string& data, std::vector<Mark>& marks) {
    // The caller's list is emptied first and filled only when all the data has proved good, so an
    // error leaves it empty and never half read.
    marks.clear();
    if (data.size() > kMaxAnnotationBytes) return kErrTooLarge;
    Reader r(data);
    // Reads past the end give 0, which matches none of these letters, so data that stops within
    // them is reported as corrupt.
    for (char c : kMagic)
        if (r.U8() != std::uint8_t(c)) return kErrCorrupt;
    if (r.U16() != kVersion) return kErrUnsupported;
    std::size_t count = r.U16();
    if (!r.ok()) return kErrCorrupt;
    if (count > kMaxMarksPerPage) return kErrTooLarge;
    std::vector<Mark> read;
    for (std::size_t i = 0; i < count; ++i) {
        Mark m;
        std::uint8_t type = r.U8();
        if (type < std::uint8_t(MarkType::FreehandLine) || type > std::uint8_t(MarkType::RubberStamp))
            return kErrCorrupt;
        m.type = MarkType(type);
        m.bold = r.U8() != 0;
        m.group = r.Bytes(r.U8()).toStdString();
        std::int32_t left = r.I32(), top = r.I32(), width = r.I32(), height = r.I32();
        if (!CoordinateOk(left) || !CoordinateOk(top) || width < 0 || height < 0 || width > kMaxCoordinate ||
            height > kMaxCoordinate)
            return kErrCorrupt;
        m.bounds = QRect(left, top, width, height);
        m.color = QColor::fromRgba(r.U32());
        m.back_color = QColor::fromRgba(r.U32());
        m.line_width = r.U16();
        m.font_size = r.U16();
        if (m.line_width < 1 || m.line_width > 1000 || m.font_size < 1 || m.font_size > 1000)
            return kErrCorrupt;
        m.font_family = r.Bytes(r.U8());
        std::uint32_t text_bytes = r.U32();
        if (text_bytes > kMaxMarkText) return kErrTooLarge;
        m.text = r.Bytes(text_bytes);
        std::uint32_t points = r.U32();
        // Checked before the counts are used, since a failed read leaves zeros that would pass for
        // an empty text or list of points.
        if (!r.ok()) return kErrCorrupt;
        if (points > kMaxMarkPoints) return kErrTooLarge;
        // Each point takes two 4-byte numbers, so 3 points need 24 bytes. The check comes before
        // reserve, so a count that the data cannot back does not claim memory.
        if (std::size_t(points) * 8 > r.Left()) return kErrCorrupt;
        m.points.reserve(points);
        for (std::uint32_t p = 0; p < points; ++p) {
            std::int32_t x = r.I32(), y = r.I32();
            if (!CoordinateOk(x) || !CoordinateOk(y)) return kErrCorrupt;
            m.points.emplace_back(x, y);
        }
        if (!r.ok()) return kErrCorrupt;
        if (IsLine(m.type) && m.points.empty()) return kErrCorrupt;
        read.push_back(std::move(m));
    }
    // Bytes left after the last mark mean that the counts and the data disagree.
    if (!r.AtEnd()) return kErrCorrupt;
    marks = std::move(read);
    return kImagingOk;
}

// ---------------------------------------------------------------------------------------------
// Drawing

namespace {

void PaintText(QPainter& painter, const Mark& m, QRect box, double x_res, double y_res, int flags) {
    if (box.isEmpty() || m.text.isEmpty()) return;
    // Texts are laid out in square pixels and stretched back onto the page's pixel grid.
    const double stretch = (x_res > 0 && y_res > 0) ? y_res / x_res : 1.0;
    QFont font(m.font_family);
    // Points are 1/72 inch, so 12 points at 200 dots per inch become 33 pixels. The floor of 1 is
    // there because Qt does not accept a pixel size of 0.
    font.setPixelSize(std::max(1, int(std::lround(m.font_size * x_res / 72.0))));
    font.setBold(m.bold);
    font.setStyleStrategy(QFont::NoAntialias);
    // The shift and scale below must not carry over to the next mark, so the painter's state is
    // put back at the end.
    painter.save();
    painter.setFont(font);
    painter.setPen(m.color);
    painter.translate(box.topLeft());
    painter.scale(1.0, stretch);
    painter.drawText(QRectF(0, 0, box.width(), box.height() / stretch), flags, m.text);
    painter.restore();
}

void PaintMark(QPainter& painter, const Mark& m, double x_res, double y_res, bool bilevel) {
    QPen pen(m.color, m.line_width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (m.type) {
    case MarkType::FreehandLine:
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // A polyline needs two points to show anything; a single one is drawn as a dot with the
        // pen's round cap.
        if (m.points.size() == 1)
            painter.drawPoint(m.points[0]);
        else
            painter.drawPolyline(m.points.data(), int(m.points.size()));
        break;
    case MarkType::StraightLine:
        painter.setPen(pen);
        if (m.points.size() >= 2) painter.drawLine(m.points.front(), m.points.back());
        break;
    case MarkType::Highlighter:
        if (bilevel) {
            // A solid fill would cover the text on a page of black and white: yellow has a grey
            // value of 215 and would turn to white in BurnInMarks. The sparse black dots leave the
            // pixels between them as they were.
            painter.fillRect(m.bounds, QBrush(Qt::black, Qt::Dense6Pattern));
        } else {
            painter.save();
            // Multiplying lets the page show through: white paper takes the mark's colour and
            // black text stays black.
            painter.setCompositionMode(QPainter::CompositionMode_Multiply);
            painter.fillRect(m.bounds, m.color);
            painter.restore();
        }
        break;
    case MarkType::HollowRectangle:
        painter.setPen(QPen(m.color, m.line_width, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(m.bounds);
        break;
    case MarkType::FilledRectangle:
        painter.fillRect(m.bounds, m.color);
        break;
    case MarkType::Text:
    case MarkType::TextFromFile:
        PaintText(painter, m, m.bounds, x_res, y_res, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap);
        break;
    case MarkType::AttachANote: {
        painter.fillRect(m.bounds, m.back_color);
        painter.setPen(QPen(Qt::black, 1));
        painter.setBrush(Qt::NoBrush);
        // drawRect with a pen of width 1 reaches one pixel beyond the rectangle's width and
        // height, so one is taken off to stay within the bounds.
        painter.drawRect(m.bounds.adjusted(0, 0, -1, -1));
        int margin = std::max(2, int(x_res / 40));
        PaintText(painter, m, m.bounds.adjusted(margin, margin, -margin, -margin), x_res, y_res,
                  Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap);
        break;
    }
    case MarkType::RubberStamp: {
        int frame = std::max(2, int(x_res / 50));
        painter.setPen(QPen(m.color, frame, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        painter.setBrush(Qt::NoBrush);
        // The pen is centred on the rectangle's edge, so moving in by half its width keeps the
        // frame within the bounds. At 200 dots per inch the frame is 4 pixels wide: the left edge
        // moves in by 2 and the right by 3, the extra one for drawRect's additional pixel.
        painter.drawRect(m.bounds.adjusted(frame / 2, frame / 2, -frame / 2 - 1, -frame / 2 - 1));
        PaintText(painter, m, m.bounds, x_res, y_res, Qt::AlignCenter);
        break;
    }
    default:
        break;
    }
}

} // namespace

void PaintMarks(QPainter& painter, const std::vector<Mark>& marks, double x_res, double y_res, bool bilevel) {
    // Drawn in list order, so a later mark covers an earlier one.
    for (const Mark& m : marks)
        PaintMark(painter, m, x_res, y_res, bilevel);
}

void BurnInMarks(PageRaster& page, const std::vector<Mark>& marks) {
    if (marks.empty() || page.width == 0 || page.height == 0) return;
    const double xr = page.x_resolution, yr = page.y_resolution;
    if (page.kind == PixelKind::Bilevel) {
        // The marks alone on a transparent sheet; only the pixels they cover are changed.
        QImage sheet(int(page.width), int(page.height), QImage::Format_ARGB32);
        // A sheet that could not be allocated leaves the page as it was.
        if (sheet.isNull()) return;
        sheet.fill(Qt::transparent);
        {
            // The block ends the painter before the sheet's pixels are read.
            QPainter painter(&sheet);
            painter.setRenderHint(QPainter::Antialiasing, false);
            PaintMarks(painter, marks, xr, yr, true);
        }
        const std::size_t row = page.BytesPerRow();
        for (std::uint32_t y = 0; y < page.height; ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(sheet.constScanLine(int(y)));
            std::uint8_t* out = page.pixels.data() + y * row;
            for (std::uint32_t x = 0; x < page.width; ++x) {
                QRgb c = line[x];
                // Pixels less than half covered leave the page's own bit alone.
                if (qAlpha(c) < 128) continue;
                // The leftmost pixel is the highest bit of its byte: x = 10 lies in byte 1 under
                // the mask 0x20.
                const std::uint8_t bit = std::uint8_t(0x80 >> (x % 8));
                // A set bit is black. The stamp's default red (200, 0, 0) has a grey value of 68
                // and so comes out black, while a light colour clears the bit to white.
                if (qGray(c) < 128)
                    out[x / 8] |= bit;
                else
                    out[x / 8] &= std::uint8_t(~bit);
            }
        }
        return;
    }
    const int compression = page.compression;
    const PixelKind kind = page.kind;
    // Painted in full colour whatever the page's kind; a grey page is turned back to grey below,
    // so coloured marks on it become shades of grey.
    QImage image = ToQImage(page).convertToFormat(QImage::Format_RGB32);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, false);
        PaintMarks(painter, marks, xr, yr, false);
    }
    PageRaster burnt =
        FromQImage(kind == PixelKind::Gray8 ? image.convertToFormat(QImage::Format_Grayscale8) : image);
    // Taken over from the old page, which is replaced as a whole at the end, so that size on
    // paper, compression and annotations stay as they were.
    burnt.x_resolution = xr;
    burnt.y_resolution = yr;
    burnt.compression = compression;
    burnt.annotations = page.annotations;
    page = std::move(burnt);
}

} // namespace ov::imaging
