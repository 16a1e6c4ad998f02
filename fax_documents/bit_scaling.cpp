/*
 * Maps shown pixels back to source pixels with truncating 64-bit integer arithmetic, then turns
 * each column's span into byte indexes and edge masks, so that testing a row needs no further
 * division.
 */
#include "fax_documents/bit_scaling.h"

#include <algorithm>

namespace ov::docs {

std::uint64_t ScaledSide(std::uint64_t length, std::uint32_t mult, std::uint32_t div) {
    return div == 0 ? 0 : length * mult / div;
}

TSourceSpan SourceSpan(std::int64_t shown, std::uint32_t mult, std::uint32_t div, std::uint64_t length) {
    const std::uint64_t shownCount = ScaledSide(length, mult, div);
    // A zero mult or div gives shownCount 0 and returns here, before the divisions by mult below.
    if (shown < 0 || static_cast<std::uint64_t>(shown) >= shownCount) return {length, length};
    const auto i = static_cast<std::uint64_t>(shown);
    TSourceSpan span{i * div / mult, (i + 1) * div / mult};
    // Enlarging can truncate both ends to the same pixel: at 3/1, shown pixel 4 gives [1, 1),
    // widened to [1, 2).
    if (span.End <= span.First) span.End = span.First + 1;
    // Shrunk, the page pixels beyond the last whole step would show nowhere else.
    if (div > mult && i + 1 == shownCount) span.End = length;
    span.End = std::min(span.End, length);
    return span;
}

TColumnSpans::TColumnSpans(std::int64_t firstShown, std::size_t count, std::uint32_t mult, std::uint32_t div,
                           std::uint64_t length)
    : columns_(count) {
    bool any = false;
    for (std::size_t i = 0; i < count; ++i) {
        const TSourceSpan span = SourceSpan(firstShown + static_cast<std::int64_t>(i), mult, div, length);
        // A skipped column keeps zero masks, so Any returns false for it.
        if (span.Empty()) continue;
        const std::uint64_t last = span.End - 1;
        Column& c = columns_[i];
        c.first = static_cast<std::uint32_t>(span.First / 8);
        c.last = static_cast<std::uint32_t>(last / 8);
        // Span [3, 13) gives bytes 0 to 1 with masks 0x1F and 0xF8.
        c.firstMask = static_cast<std::uint8_t>(0xFF >> (span.First % 8));
        c.lastMask = static_cast<std::uint8_t>(0xFF << (7 - last % 8));
        firstByte_ = any ? std::min<std::size_t>(firstByte_, c.first) : c.first;
        endByte_ = std::max<std::size_t>(endByte_, std::size_t(c.last) + 1);
        any = true;
    }
}

} // namespace ov::docs
