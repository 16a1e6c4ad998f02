#include "fax_documents/fax_codec.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <endian.h>

namespace ov::docs {
namespace {

constexpr std::int32_t kFillNode = 11; // the node eleven 0 bits lead to in both trees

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
    const bool white = AllZero(raster, bytes);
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
    tree[kFillNode].Child0 = kFillNode; // eleven zeros: further fill zeros stay here until the EOL's 1
    return b.used;
}

} // namespace

// The fast table of a tree: for every 12 bits, the run code they begin with, found by walking
// the tree exactly as the decoder does bit by bit.
void BuildFastTable(const TCodeTree& tree, std::array<TFastCode, 1u << kFastCodeBits>& fast) {
    for (std::uint32_t v = 0; v < fast.size(); ++v) {
        fast[v] = {0, 0};
        std::int32_t node = 0;
        for (int depth = 1; depth <= kFastCodeBits; ++depth) {
            node = ((v >> (depth - 1)) & 1u) ? tree[node].Child1 : tree[node].Child0;
            const TCodeTreeNode n = tree[node];
            if (n.Child0 > 0) continue;
            if (n.Child0 == -1)
                fast[v] = {static_cast<std::uint16_t>(n.Child1), static_cast<std::uint8_t>(depth)};
            break;
        }
    }
}

int BuildCodeTrees(TCodeTrees& trees) {
    const TCodeTables& t = T4CodeTables();
    int w = BuildTree(trees.White, t.WhiteTerm, t.WhiteMake);
    int b = BuildTree(trees.Black, t.BlackTerm, t.BlackMake);
    BuildFastTable(trees.White, trees.WhiteFast);
    BuildFastTable(trees.Black, trees.BlackFast);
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
    // The state lives in locals while decoding: stores into the line (bytes, which may alias
    // anything) would otherwise force every field to be reloaded.
    const TCodeTrees& trees = *s.Trees;
    std::uint8_t* const line = s.Line;
    const TCodeTree* tree = s.Tree;
    std::int32_t node = s.Node;
    bool skipOnes = s.SkipOnes;
    bool black = s.Black;
    bool beforeFirstEol = s.BeforeFirstEol;
    std::uint32_t eolCount = s.EolCount;
    std::uint32_t badCodes = s.BadCodes;
    std::uint32_t linePos = s.LineBitPos;
    std::uint32_t lineRuns = s.LineRuns;
    auto save = [&] {
        s.Tree = tree;
        s.Node = node;
        s.SkipOnes = skipOnes;
        s.Black = black;
        s.BeforeFirstEol = beforeFirstEol;
        s.EolCount = eolCount;
        s.BadCodes = badCodes;
        s.LineBitPos = linePos;
        s.LineRuns = lineRuns;
    };
    // A run leaf: paint the run (black: set its bits) and, after a terminating code, switch colour.
    auto takeRun = [&](std::uint32_t run) {
        eolCount = 0;
        if (beforeFirstEol) return;                        // runs before the first EOL are ignored
        if (linePos + run >= kDecodeLineBytes * 8) return; // would leave the line: ignored
        if (black) SetBlackBits(line, linePos, run);
        linePos += run;
        ++lineRuns;
        if (run < 64) {
            black = !black;
            tree = black ? &trees.Black : &trees.White;
        }
    };
    const std::size_t totalBits = size * 8;
    // The fast path reads three bytes from the current one.
    const std::size_t fastLimit = size >= 3 ? (size - 2) * 8 : 0;
    std::size_t bit = 0;
    int result = kDecodeMore;
    while (bit < totalBits) {
        // The page ends at the start of a byte after three EOLs in a row.
        if ((bit & 7) == 0 && eolCount >= 3) {
            result = kDecodePageEnd;
            break;
        }
        // At the root, a whole run code of up to 12 bits is taken in one step; it gives the same
        // result as walking the tree over its bits.
        if (node == 0 && !skipOnes && eolCount < 3) {
            // Run after run from a 64-bit window while at least 8 bytes are left.
            const std::size_t start = bit;
            bool more = true;
            while (more && (bit >> 3) + 8 <= size) {
                std::uint64_t acc;
                std::memcpy(&acc, data + (bit >> 3), 8);
                acc = le64toh(acc) >> (bit & 7);
                int avail = 64 - static_cast<int>(bit & 7);
                while (avail >= kFastCodeBits) {
                    const TFastCode fc =
                        (black ? trees.BlackFast : trees.WhiteFast)[acc & ((1u << kFastCodeBits) - 1)];
                    if (!fc.Length) {
                        more = false;
                        break;
                    }
                    takeRun(fc.Run);
                    acc >>= fc.Length;
                    avail -= fc.Length;
                    bit += fc.Length;
                }
            }
            if (bit != start) continue; // back to the top: end of data and page-end checks
        }
        if (node == 0 && !skipOnes && bit < fastLimit && eolCount < 3) {
            const std::uint8_t* p = data + (bit >> 3);
            const std::uint32_t v =
                (static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                 (static_cast<std::uint32_t>(p[2]) << 16)) >>
                (bit & 7);
            const std::uint32_t index = v & ((1u << kFastCodeBits) - 1);
            const TFastCode fc = (black ? trees.BlackFast : trees.WhiteFast)[index];
            if (fc.Length) {
                takeRun(fc.Run);
                bit += fc.Length;
                continue;
            }
            if (index == 0) {
                // Eleven zeros lead from the root to node 11, where fill zeros wait for the EOL's 1.
                bit += 11;
                node = kFillNode;
                continue;
            }
        } else if (node == kFillNode && bit < fastLimit && eolCount < 3) {
            const std::uint8_t* p = data + (bit >> 3);
            const std::uint32_t v =
                (static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                 (static_cast<std::uint32_t>(p[2]) << 16)) >>
                (bit & 7);
            // Further zeros keep the decoder at node 11.
            const std::uint32_t zeros = std::min<std::uint32_t>(std::countr_zero(v), 24 - (bit & 7));
            if (zeros) {
                bit += zeros;
                continue;
            }
        }
        const bool one = (data[bit >> 3] >> (bit & 7)) & 1u;
        ++bit;
        if (one) {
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
            takeRun(static_cast<std::uint32_t>(n.Child1));
        } else if (n.Child0 == -2) {
            save();
            int r = handler ? handler(context, s) : 0;
            std::memset(line, 0, (linePos + 7) / 8);
            linePos = 0;
            lineRuns = 0;
            black = false;
            tree = &trees.White;
            ++eolCount;
            beforeFirstEol = false;
            if (r < 0) {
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
