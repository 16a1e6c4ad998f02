// The Modified Huffman page decoder over arbitrary bits. The same data is also decoded in halves
// and one byte per call, where codes cross the ends of the pieces: all must give the same lines.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fax_documents/fax_codec.h"

namespace {

// One input is decoded three times with different piece sizes, and the three results must agree.
// Decode keeps a fresh decoder state across its pieces, so a code split between two calls has to
// be resumed from that state. Collect receives the lines through the callback and copies them into
// the Result passed as context.
struct Result {
    std::vector<std::vector<std::uint8_t>> lines;
    std::vector<std::uint32_t> widths;
    std::uint32_t badCodes = 0;
    std::size_t used = 0;
    bool pageEnd = false;
};

int Collect(void* ctx, const ov::docs::FaxDecodeState& s) {
    if (s.LineBitPos >= ov::docs::kDecodeLineBytes * 8) std::abort();
    auto* r = static_cast<Result*>(ctx);
    // The line is copied because the state holding it is freed when Decode returns, before the
    // results are compared.
    r->lines.emplace_back(s.Line, s.Line + s.LineUsedBytes());
    r->widths.push_back(s.LineBitPos);
    return 0;
}

Result Decode(const ov::docs::TCodeTrees& trees, const uint8_t* data, size_t size, size_t piece) {
    using namespace ov::docs;
    auto state = std::make_unique<FaxDecodeState>();
    StartPage(*state, trees);
    Result res;
    for (size_t at = 0; at < size;) {
        size_t n = std::min(piece, size - at), used = 0;
        int r = DecodePageBits(*state, data + at, n, Collect, &res, &used);
        if (r != kDecodeMore && r != kDecodePageEnd) std::abort();
        if (state->Node < 0 || state->Node >= kCodeTreeNodes) std::abort();
        // Advances by what the decoder consumed, not by the piece length, so bytes it left are
        // offered again.
        at += used;
        if (r == kDecodePageEnd) {
            res.pageEnd = true;
            break;
        }
    }
    res.badCodes = state->BadCodes;
    return res;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ov::docs;
    static const std::unique_ptr<TCodeTrees> trees = [] {
        auto t = std::make_unique<TCodeTrees>();
        BuildCodeTrees(*t);
        return t;
    }();
    Result whole = Decode(*trees, data, size, size ? size : 1);
    // Adding 1 keeps the piece above zero and covers odd sizes in two pieces: 5 bytes split as 3
    // and 2, 4 bytes as 3 and 1.
    Result halves = Decode(*trees, data, size, size / 2 + 1);
    Result bytes = Decode(*trees, data, size, 1);
    for (const Result* r : {&halves, &bytes})
        if (r->lines != whole.lines || r->widths != whole.widths || r->badCodes != whole.badCodes ||
            r->pageEnd != whole.pageEnd)
            std::abort();
    return 0;
}
