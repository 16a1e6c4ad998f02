#include "fax_documents/fax_codec.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <endian.h>

namespace ov::docs {
namespace {

constexpr std::int32_t kFillNode = 11; // the node eleven 0 bits lead to in both trees

// Bits of a coded line gathered least significant bit first in a 64-bit accumulator and stored
// four bytes at a time. The line buffer is written, not ORed: EncodeRasterLine starts afresh.
struct BitSink {
    std::uint64_t acc = 0;
    unsigned bits = 0; // valid bits in acc, below 32 between codes
    std::uint8_t* out;

    void Put(TCodeEntry e) {
        acc |= std::uint64_t(e.Code) << bits;
        bits += e.Length;
        // Four bytes are stored every time and kept once 32 bits are complete: no branch.
        const std::uint32_t low = htole32(static_cast<std::uint32_t>(acc));
        std::memcpy(out, &low, 4);
        const std::uint32_t full = bits >> 5;
        out += 4 * full;
        acc >>= 32 * full;
        bits -= 32 * full;
    }
    // Stores the rest: the partly filled byte and zeros up to eight bytes from out.
    void Flush() {
        const std::uint64_t v = htole64(acc);
        std::memcpy(out, &v, 8);
    }
};

// One run: make-up code(s) for 64 and more, then the terminating code. Runs beyond the largest
// make-up code take it as often as needed (T.4 allows repeats).
template <typename Put>
inline void PutRun(const TCodeEntry* make, const TCodeEntry* term, std::uint32_t run, Put&& put) {
    if (run >= 64) [[unlikely]] {
        while (run >= 2560 + 64) {
            put(make[39]);
            run -= 2560;
        }
        if (run >= 64) put(make[run / 64 - 1]);
    }
    put(term[run % 64]);
}

inline std::uint64_t LoadBe64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return be64toh(v);
}

inline void StoreBe64(std::uint8_t* p, std::uint64_t v) {
    v = htobe64(v);
    std::memcpy(p, &v, 8);
}

inline std::uint64_t LoadLe64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return le64toh(v);
}

// Branch-free, so that the compiler can use wide loads.
bool AllZero(const std::uint8_t* p, std::size_t n) {
    std::uint64_t acc = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        acc |= w;
    }
    for (; i < n; ++i)
        acc |= p[i];
    return acc == 0;
}

inline void SetBlackBits(std::uint8_t* line, std::uint32_t pos, std::uint32_t run) {
    std::uint32_t end = pos + run;
    if ((pos >> 3) == (end >> 3)) {
        if (run) line[pos >> 3] |= static_cast<std::uint8_t>((0xFFu >> (pos & 7)) & ~(0xFFu >> (end & 7)));
        return;
    }
    if (pos & 7) {
        line[pos >> 3] |= static_cast<std::uint8_t>(0xFFu >> (pos & 7));
        pos = (pos + 7) & ~7u;
    }
    std::memset(line + (pos >> 3), 0xFF, (end >> 3) - (pos >> 3));
    if (end & 7) line[end >> 3] |= static_cast<std::uint8_t>(~(0xFFu >> (end & 7)));
}

} // namespace

void AddCode(FaxEncoderData& enc, std::uint16_t code, std::uint16_t length) {
    enc.HaveCodedRaster = false;
    if (enc.ByteOfs + 3 > kDataLineSize) return; // cannot happen for widths up to kMaxCodedWidth
    std::uint32_t v = static_cast<std::uint32_t>(code) << enc.BitOfs;
    std::uint8_t* p = enc.DataLine + enc.ByteOfs;
    p[0] |= static_cast<std::uint8_t>(v);
    p[1] |= static_cast<std::uint8_t>(v >> 8);
    p[2] |= static_cast<std::uint8_t>(v >> 16);
    std::uint32_t bits = enc.BitOfs + length;
    enc.ByteOfs += bits >> 3;
    enc.BitOfs = bits & 7;
}

void AddRunCode(FaxEncoderData& enc, std::uint32_t run, bool white) {
    const TCodeTables& t = ReverseCodeTables();
    PutRun(white ? t.WhiteMake : t.BlackMake, white ? t.WhiteTerm : t.BlackTerm, run,
           [&enc](TCodeEntry e) { AddCode(enc, e.Code, e.Length); });
}

namespace {

// Codes the runs of a line that is not all white. `line` holds the raster's avail pixels and
// white behind them up to the end of the 64-pixel word that holds pixel avail; the line on the
// wire is the margin, then pixels 0 to pixels - 1 (each twice with Double).
template <bool Double>
void CodeRuns(BitSink& sink, const TCodeTables& t, const std::uint8_t* line, std::uint32_t avail,
              std::uint32_t pixels, std::uint32_t width, std::uint32_t margin) {
    const TCodeEntry* const make[2] = {t.WhiteMake, t.BlackMake};
    const TCodeEntry* const term[2] = {t.WhiteTerm, t.BlackTerm};
    const auto put = [&sink](TCodeEntry e) { sink.Put(e); };
    std::uint32_t start = 0;   // first pixel of the current run
    std::uint32_t emitted = 0; // coded pixels after the margin
    unsigned black = 0;
    // Codes the run from start to end (exclusive); lines begin with a white run.
    const auto runTo = [&](std::uint32_t end) __attribute__((always_inline)) {
        std::uint32_t run = end - start;
        if constexpr (Double) {
            run = end == pixels ? (width - margin - emitted) & ~1u : 2 * run;
            emitted += run;
        }
        if (start == 0 && !black) run += margin;
        if (run < 64) [[likely]]
            sink.Put(term[black][run]);
        else
            PutRun(make[black], term[black], run, put);
        black ^= 1;
        start = end;
    };
    // Every pixel that differs from the one before it (pixel 0 from white) ends a run. They are
    // found a 64-pixel word at a time, through the word that holds the white pixel avail.
    std::uint64_t before = 0; // the pixel before the word, in bit 0
    for (std::uint32_t i = 0; i <= avail / 64; ++i) {
        const std::uint64_t w = LoadBe64(line + 8 * i);
        std::uint64_t changes = w ^ ((w >> 1) | (before << 63));
        before = w & 1;
        while (changes) {
            const std::uint32_t n = static_cast<std::uint32_t>(std::countl_zero(changes));
            runTo(64 * i + n);
            changes ^= (std::uint64_t(1) << 63) >> n;
        }
    }
    if (start < pixels) runTo(pixels); // white up to the end of the line
}

} // namespace

void EncodeRasterLine(FaxEncoderData& enc, const std::uint8_t* raster, std::size_t rasterBytes) {
    // The bytes that decide the codes: none beyond the coded width.
    const std::size_t used =
        std::min<std::size_t>(rasterBytes, (std::min(enc.ResWidth, kMaxCodedWidth) + 7) / 8);
    if (enc.HaveCodedRaster && enc.CodedRasterBytes == used && enc.CodedResWidth == enc.ResWidth &&
        enc.CodedLeftMargin == enc.LeftMargin && enc.CodedDoubleWidth == enc.DoubleWidth &&
        std::memcmp(enc.CodedRaster, raster, used) == 0)
        return; // DataLine already holds this line
    std::memcpy(enc.CodedRaster, raster, used);
    enc.CodedRasterBytes = static_cast<std::uint32_t>(used);
    enc.CodedResWidth = enc.ResWidth;
    enc.CodedLeftMargin = enc.LeftMargin;
    enc.CodedDoubleWidth = enc.DoubleWidth;
    enc.HaveCodedRaster = true;

    const TCodeTables& t = ReverseCodeTables();
    // Bytes that the previous line (or codes added after it) may have left non-zero.
    const std::size_t oldExtent =
        std::min<std::size_t>(kDataLineSize, enc.ByteOfs + 1u + (enc.BitOfs ? 1u : 0u));
    BitSink sink{t.Eol16.Code, t.Eol16.Length, enc.DataLine};

    const std::uint32_t width = std::min(enc.ResWidth, kMaxCodedWidth);
    const std::uint32_t margin = std::min(enc.LeftMargin, width);
    const std::size_t bytes = std::min<std::size_t>(rasterBytes, width / 8);
    if (AllZero(raster, bytes)) {
        PutRun(t.WhiteMake, t.WhiteTerm, width, [&sink](TCodeEntry e) { sink.Put(e); });
    } else {
        // Pixels held by the raster; those beyond avail are white.
        const std::uint32_t pixels = enc.DoubleWidth ? (width - margin) / 2 : width - margin;
        const std::uint32_t avail =
            static_cast<std::uint32_t>(std::min<std::size_t>(rasterBytes * 8, pixels));
        alignas(8) std::uint8_t line[kMaxCodedWidth / 8 + 8];
        const std::uint32_t availBytes = (avail + 7) / 8;
        std::memcpy(line, raster, availBytes);
        if (avail % 8) line[availBytes - 1] &= static_cast<std::uint8_t>(0xFF00u >> (avail % 8));
        std::memset(line + availBytes, 0, (avail / 64 + 1) * 8 - availBytes);
        if (enc.DoubleWidth)
            CodeRuns<true>(sink, t, line, avail, pixels, width, margin);
        else
            CodeRuns<false>(sink, t, line, avail, pixels, width, margin);
    }
    sink.Flush();
    const std::size_t written = static_cast<std::size_t>(sink.out - enc.DataLine);
    if (oldExtent > written + 8) std::memset(sink.out + 8, 0, oldExtent - written - 8);
    enc.ByteOfs = static_cast<std::uint32_t>(written + sink.bits / 8 + 2); // with one zero byte of fill
    enc.BitOfs = sink.bits % 8;
}

std::size_t MakeEndOfPage(FaxEncoderData& enc, std::uint8_t* buffer) {
    enc.HaveCodedRaster = false;
    const TCodeTables& t = ReverseCodeTables();
    std::memset(enc.DataLine, 0, std::min<std::size_t>(kDataLineSize, enc.ByteOfs + 2u));
    enc.ByteOfs = 0;
    enc.BitOfs = 0;
    AddCode(enc, t.Eol16.Code, t.Eol16.Length);
    for (int i = 0; i < 7; ++i)
        AddCode(enc, t.Eol12.Code, t.Eol12.Length);
    std::memcpy(buffer, enc.DataLine, kEndOfPageLength);
    return kEndOfPageLength;
}

const std::array<std::uint8_t, kEndOfPageLength>& EndOfPageSequence() {
    static const std::array<std::uint8_t, kEndOfPageLength> eop = [] {
        std::array<std::uint8_t, kEndOfPageLength> a{};
        FaxEncoderData enc;
        MakeEndOfPage(enc, a.data());
        return a;
    }();
    return eop;
}

namespace {

struct TreeBuilder {
    TCodeTree& tree;
    const TCodeEntry* term;
    const TCodeEntry* make;
    int used = 0;

    // Leaf value for a prefix that is a whole code, or Child0 == 0 when it is none.
    TCodeTreeNode Lookup(std::uint32_t prefix, int length) const {
        for (int i = 0; i < 64; ++i)
            if (term[i].Length == length && term[i].Code == prefix) return {-1, i};
        for (int i = 0; i < 40; ++i)
            if (make[i].Length == length && make[i].Code == prefix) return {-1, (i + 1) * 64};
        const TCodeEntry& eol = T4CodeTables().Eol12;
        if (eol.Length == length && eol.Code == prefix) return {-2, 0};
        return {0, 0};
    }

    void Build(int node, std::uint32_t prefix, int length) {
        for (int bit = 0; bit < 2; ++bit) {
            int child = ++used;
            if (child < kCodeTreeNodes) (bit ? tree[node].Child1 : tree[node].Child0) = child;
            std::uint32_t p = (prefix << 1) | static_cast<std::uint32_t>(bit);
            TCodeTreeNode leaf = Lookup(p, length + 1);
            if (leaf.Child0 != 0) {
                if (child < kCodeTreeNodes) tree[child] = leaf;
            } else if (length + 1 < 13 && child < kCodeTreeNodes) {
                Build(child, p, length + 1);
            }
        }
    }
};

int BuildTree(TCodeTree& tree, const TCodeEntry* term, const TCodeEntry* make) {
    tree.fill({0, 0});
    TreeBuilder b{tree, term, make};
    b.Build(0, 0, 0);
    tree[kFillNode].Child0 = kFillNode; // eleven zeros: further fill zeros stay here until the EOL's 1
    return b.used;
}

} // namespace

namespace {

// The run code that the bits of v from bit `from` on begin with, found by walking the tree
// exactly as the decoder does bit by bit: {run, length}, or length 0 when no run code of at
// most `maxBits` bits begins there.
std::pair<std::uint32_t, std::uint32_t> WalkRun(const TCodeTree& tree, std::uint32_t v, std::uint32_t from,
                                                std::uint32_t maxBits) {
    std::int32_t node = 0;
    for (std::uint32_t depth = 1; depth <= maxBits; ++depth) {
        node = ((v >> (from + depth - 1)) & 1u) ? tree[node].Child1 : tree[node].Child0;
        const TCodeTreeNode n = tree[node];
        if (n.Child0 > 0) continue;
        if (n.Child0 == -1) return {static_cast<std::uint32_t>(n.Child1), depth};
        break;
    }
    return {0, 0};
}

// The fast table of one colour: for every 12 bits, the run code they begin with and, after a
// terminating code, the other colour's terminating code when it follows within the 12 bits.
void BuildFastTable(const TCodeTree& tree, const TCodeTree& other,
                    std::array<TFastCode, 1u << kFastCodeBits>& fast) {
    for (std::uint32_t v = 0; v < fast.size(); ++v) {
        fast[v] = {0, 0, 0};
        const auto [run, length] = WalkRun(tree, v, 0, kFastCodeBits);
        if (!length) continue;
        fast[v].Run = static_cast<std::uint16_t>(run);
        fast[v].Length = static_cast<std::uint8_t>(length);
        if (run >= 64) continue; // a make-up code: its terminating code is of the same colour
        const auto [run2, length2] = WalkRun(other, v, length, kFastCodeBits - length);
        if (!length2 || run2 >= 64) continue;
        fast[v].Run2 = static_cast<std::uint8_t>(run2);
        fast[v].Length = static_cast<std::uint8_t>(length | length2 << 4);
    }
}

} // namespace

int BuildCodeTrees(TCodeTrees& trees) {
    const TCodeTables& t = T4CodeTables();
    int w = BuildTree(trees.White, t.WhiteTerm, t.WhiteMake);
    int b = BuildTree(trees.Black, t.BlackTerm, t.BlackMake);
    BuildFastTable(trees.White, trees.Black, trees.WhiteFast);
    BuildFastTable(trees.Black, trees.White, trees.BlackFast);
    return std::max(w, b);
}

void StartPage(FaxDecodeState& s, const TCodeTrees& trees) {
    s.Trees = &trees;
    s.Tree = &trees.White;
    s.Node = 0;
    s.Black = false;
    s.SkipOnes = false;
    s.BeforeFirstEol = true;
    s.EolCount = 0;
    std::memset(s.Line, 0, sizeof s.Line);
    s.LineBitPos = 0;
    s.LineRuns = 0;
    s.LineInkEnd = 0;
}

int DecodePageBits(FaxDecodeState& s, const std::uint8_t* data, std::size_t size, FaxLineHandler handler,
                   void* context, std::size_t* used) {
    // The state lives in locals while decoding: stores into the line (bytes, which may alias
    // anything) would otherwise force every field to be reloaded.
    const TCodeTrees& trees = *s.Trees;
    std::uint8_t* const line = s.Line;
    std::int32_t node = s.Node;
    bool skipOnes = s.SkipOnes;
    bool black = s.Black;
    bool beforeFirstEol = s.BeforeFirstEol;
    std::uint32_t eolCount = s.EolCount;
    std::uint32_t badCodes = s.BadCodes;
    std::uint32_t linePos = s.LineBitPos;
    std::uint32_t lineRuns = s.LineRuns;
    std::uint32_t inkEnd = s.LineInkEnd;
    // Runs are painted while they end below this pixel: none before the first EOL, and none that
    // would leave the line buffer.
    constexpr std::uint32_t kLinePixels = kDecodeLineBytes * 8;
    std::uint32_t runLimit = beforeFirstEol ? 0 : kLinePixels;
    const TFastCode* fast = black ? trees.BlackFast.data() : trees.WhiteFast.data();
    auto save = [&] {
        s.Tree = black ? &trees.Black : &trees.White;
        s.Node = node;
        s.SkipOnes = skipOnes;
        s.Black = black;
        s.BeforeFirstEol = beforeFirstEol;
        s.EolCount = eolCount;
        s.BadCodes = badCodes;
        s.LineBitPos = linePos;
        s.LineRuns = lineRuns;
        s.LineInkEnd = inkEnd;
    };
    // Sets the bits of a black run. They are ORed into the line's 64-pixel words, so that the
    // load after a store to the same word is forwarded from it; the line buffer has room for
    // the word after its end.
    auto paint = [&](std::uint32_t from, std::uint32_t run) __attribute__((always_inline)) {
        const std::uint32_t o = from & 63;
        std::uint8_t* p = line + (from >> 6) * 8;
        if (o + run < 64) {
            StoreBe64(p, LoadBe64(p) | (~(~std::uint64_t(0) >> run) >> o));
        } else if (o + run < 128) {
            StoreBe64(p, LoadBe64(p) | (~std::uint64_t(0) >> o));
            StoreBe64(p + 8, LoadBe64(p + 8) | ~(~std::uint64_t(0) >> (o + run - 64)));
        } else {
            SetBlackBits(line, from, run);
        }
        if (run) inkEnd = from + run;
    };
    // A run leaf: paint the run (black: set its bits) and, after a terminating code, switch colour.
    auto takeRun = [&](std::uint32_t run) __attribute__((always_inline)) {
        eolCount = 0;
        if (linePos + run >= runLimit) return; // ignored, colour unchanged
        if (black) paint(linePos, run);
        linePos += run;
        ++lineRuns;
        if (run < 64) {
            black = !black;
            fast = black ? trees.BlackFast.data() : trees.WhiteFast.data();
        }
    };
    // An EOL: hand the line over, then start an empty white line.
    auto takeEol = [&]() -> int {
        save();
        const int r = handler ? handler(context, s) : 0;
        std::memset(line, 0, (inkEnd + 7) / 8);
        inkEnd = 0;
        linePos = 0;
        lineRuns = 0;
        black = false;
        fast = trees.WhiteFast.data();
        ++eolCount;
        beforeFirstEol = false;
        runLimit = kLinePixels;
        return r;
    };
    const std::size_t totalBits = size * 8;
    std::size_t bit = 0;
    int result = kDecodeMore;
    while (bit < totalBits) {
        // The page ends at the start of a byte after three EOLs in a row.
        if ((bit & 7) == 0 && eolCount >= 3) {
            result = kDecodePageEnd;
            break;
        }
        // Between codes (at the root, or in the fill before an EOL) whole codes are taken from a
        // 64-bit window: a run code of up to 12 bits by one table lookup, fill and EOL by counting
        // zeros. Each gives the same result as walking the tree over its bits; whatever else
        // comes (13-bit codes, bad codes) takes the bit-by-bit walk below.
        if ((node == 0 || node == kFillNode) && !skipOnes && eolCount < 3) {
            const std::size_t start = bit;
            std::uint64_t acc = 0;
            std::uint32_t window = 0; // valid bits in acc, from bit on
            bool stop = false;
            while (!stop) {
                // Refill: at least 57 bits while 8 bytes are left, else what is left.
                const std::size_t at = bit >> 3;
                if (at + 8 <= size) [[likely]] {
                    acc = LoadLe64(data + at) >> (bit & 7);
                    window = 64 - static_cast<std::uint32_t>(bit & 7);
                } else {
                    if (bit >= totalBits) break;
                    std::uint8_t tail[8] = {};
                    std::memcpy(tail, data + at, size - at);
                    acc = LoadLe64(tail) >> (bit & 7);
                    window = static_cast<std::uint32_t>(totalBits - bit);
                }
                // Codes while the window surely holds the next one (13 bits at most).
                do {
                    if (node == kFillNode || (acc & 0x7FF) == 0) {
                        if (node == 0 && window < 11) {
                            stop = true;
                            break;
                        }
                        const std::uint32_t zeros =
                            acc ? static_cast<std::uint32_t>(std::countr_zero(acc)) : 64;
                        if (zeros >= window) {
                            bit += window;
                            node = kFillNode;
                            break;
                        }
                        bit += zeros + 1;
                        node = 0;
                        if (int r = takeEol(); r < 0) {
                            save();
                            if (used) *used = (bit + 7) / 8;
                            return r;
                        }
                        if (eolCount >= 3) stop = true;
                        break; // refill after the zeros
                    }
                    const TFastCode fc = fast[acc & ((1u << kFastCodeBits) - 1)];
                    const std::uint32_t length = fc.Length & 15u;
                    const std::uint32_t both = length + (fc.Length >> 4);
                    if (both > length && both <= window && linePos + fc.Run + fc.Run2 < runLimit) {
                        acc >>= both;
                        window -= both;
                        bit += both;
                        eolCount = 0;
                        if (black)
                            paint(linePos, fc.Run);
                        else
                            paint(linePos + fc.Run, fc.Run2);
                        linePos += fc.Run + fc.Run2;
                        lineRuns += 2;
                        continue;
                    }
                    if (!length || length > window) {
                        stop = true;
                        break;
                    }
                    acc >>= length;
                    window -= length;
                    bit += length;
                    takeRun(fc.Run);
                } while (window >= 13);
            }
            if (bit != start) continue; // back to the top: end of data and page-end checks
        }
        const TCodeTree& tree = black ? trees.Black : trees.White;
        const bool one = (data[bit >> 3] >> (bit & 7)) & 1u;
        ++bit;
        if (one) {
            if (skipOnes) continue;
            node = tree[node].Child1;
        } else {
            skipOnes = false;
            node = tree[node].Child0;
        }
        const TCodeTreeNode n = tree[node];
        if (n.Child0 > 0) continue; // inner node
        node = 0;
        if (n.Child0 == -1) {
            takeRun(static_cast<std::uint32_t>(n.Child1));
        } else if (n.Child0 == -2) {
            if (int r = takeEol(); r < 0) {
                save();
                if (used) *used = (bit + 7) / 8;
                return r;
            }
        } else {
            ++badCodes; // no code has these bits
            skipOnes = true;
        }
    }
    save();
    if (used) *used = result == kDecodePageEnd ? bit / 8 : size;
    return result;
}

} // namespace ov::docs
