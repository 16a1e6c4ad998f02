#include "fax_documents/fax_codec.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace ov::docs {
namespace {

// Number of pixels of one colour from pixel p on, stopping at end.
std::uint32_t SpanLength(const std::uint8_t* row, std::uint32_t p, std::uint32_t end, bool black) {
    const std::uint8_t all = black ? 0xFF : 0x00;
    const std::uint32_t start = p;
    while (p < end) {
        if ((p & 7) == 0 && p + 8 <= end && row[p >> 3] == all) {
            p += 8;
            continue;
        }
        // Pixels of the other colour become 1 bits; count the leading zeros from pixel p.
        const std::uint32_t left = 8 - (p & 7);
        const auto b = static_cast<std::uint8_t>((row[p >> 3] ^ all) << (p & 7));
        const std::uint32_t n = std::min<std::uint32_t>(std::countl_zero(b), left);
        p += n;
        if (n < left) break;
    }
    return std::min(p, end) - start;
}

void SetBlackBits(std::uint8_t* line, std::uint32_t pos, std::uint32_t run) {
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
    const TCodeEntry* make = white ? t.WhiteMake : t.BlackMake;
    const TCodeEntry* term = white ? t.WhiteTerm : t.BlackTerm;
    // Runs beyond the largest make-up code take it as often as needed (T.4 allows repeats).
    while (run >= 2560 + 64) {
        AddCode(enc, make[39].Code, make[39].Length);
        run -= 2560;
    }
    if (run >= 64) {
        const TCodeEntry& m = make[run / 64 - 1];
        AddCode(enc, m.Code, m.Length);
    }
    const TCodeEntry& e = term[run % 64];
    AddCode(enc, e.Code, e.Length);
}

void EncodeRasterLine(FaxEncoderData& enc, const std::uint8_t* raster, std::size_t rasterBytes) {
    const TCodeTables& t = ReverseCodeTables();
    std::memset(enc.DataLine, 0,
                std::min<std::size_t>(kDataLineSize, enc.ByteOfs + 1u + (enc.BitOfs ? 1u : 0u)));
    enc.ByteOfs = 0;
    enc.BitOfs = 0;
    AddCode(enc, t.Eol16.Code, t.Eol16.Length);

    const std::uint32_t width = std::min(enc.ResWidth, kMaxCodedWidth);
    const std::uint32_t margin = std::min(enc.LeftMargin, width);
    const std::size_t bytes = std::min<std::size_t>(rasterBytes, width / 8);
    bool white = true;
    for (std::size_t i = 0; i < bytes && white; ++i)
        white = raster[i] == 0;
    if (white) {
        AddRunCode(enc, width, true);
    } else {
        // Pixels held by the raster; those beyond rasterBytes are white.
        const std::uint32_t pixels = enc.DoubleWidth ? (width - margin) / 2 : width - margin;
        const std::uint32_t avail =
            static_cast<std::uint32_t>(std::min<std::size_t>(rasterBytes * 8, pixels));
        std::uint32_t pos = 0;
        std::uint32_t emitted = 0; // coded pixels after the margin
        bool black = false;
        while (pos < pixels) {
            std::uint32_t len = pos < avail ? SpanLength(raster, pos, avail, black) : 0;
            if (pos + len == avail && !black) len = pixels - pos; // trailing white beyond the raster
            std::uint32_t run = enc.DoubleWidth ? 2 * len : len;
            if (enc.DoubleWidth && pos + len == pixels) run = (width - margin - emitted) & ~1u;
            emitted += run;
            if (pos == 0 && !black) run += margin;
            AddRunCode(enc, run, !black);
            pos += len;
            black = !black;
        }
    }
    enc.ByteOfs += 2; // the partly filled byte and one zero byte of fill
}

std::size_t MakeEndOfPage(FaxEncoderData& enc, std::uint8_t* buffer) {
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
    tree[11].Child0 = 11; // eleven zeros: further fill zeros stay here until the EOL's 1
    return b.used;
}

} // namespace

int BuildCodeTrees(TCodeTrees& trees) {
    const TCodeTables& t = T4CodeTables();
    int w = BuildTree(trees.White, t.WhiteTerm, t.WhiteMake);
    int b = BuildTree(trees.Black, t.BlackTerm, t.BlackMake);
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
}

int DecodePageBits(FaxDecodeState& s, const std::uint8_t* data, std::size_t size, FaxLineHandler handler,
                   void* context, std::size_t* used) {
    const TCodeTree* tree = s.Tree;
    std::int32_t node = s.Node;
    bool skipOnes = s.SkipOnes;
    std::size_t i = 0;
    int result = kDecodeMore;
    for (; i < size; ++i) {
        if (s.EolCount >= 3) {
            result = kDecodePageEnd;
            break;
        }
        const std::uint32_t byte = data[i];
        for (int bit = 0; bit < 8; ++bit) {
            if ((byte >> bit) & 1u) {
                if (skipOnes) continue;
                node = (*tree)[node].Child1;
            } else {
                skipOnes = false;
                node = (*tree)[node].Child0;
            }
            const TCodeTreeNode n = (*tree)[node];
            if (n.Child0 > 0) continue; // inner node
            node = 0;
            if (n.Child0 == -1) {
                const std::uint32_t run = static_cast<std::uint32_t>(n.Child1);
                s.EolCount = 0;
                if (s.BeforeFirstEol) continue;
                if (s.LineBitPos + run >= kDecodeLineBytes * 8) continue; // would leave the line
                if (s.Black) SetBlackBits(s.Line, s.LineBitPos, run);
                s.LineBitPos += run;
                ++s.LineRuns;
                if (run < 64) {
                    s.Black = !s.Black;
                    tree = s.Black ? &s.Trees->Black : &s.Trees->White;
                }
            } else if (n.Child0 == -2) {
                s.Tree = tree;
                s.SkipOnes = skipOnes;
                s.Node = 0;
                int r = handler ? handler(context, s) : 0;
                std::memset(s.Line, 0, s.LineUsedBytes());
                s.LineBitPos = 0;
                s.LineRuns = 0;
                s.Black = false;
                tree = &s.Trees->White;
                ++s.EolCount;
                s.BeforeFirstEol = false;
                if (r < 0) {
                    s.Tree = tree;
                    if (used) *used = i + 1;
                    return r;
                }
            } else {
                ++s.BadCodes; // no code has these bits
                skipOnes = true;
            }
        }
    }
    s.Tree = tree;
    s.Node = node;
    s.SkipOnes = skipOnes;
    if (used) *used = i;
    return result;
}

} // namespace ov::docs
