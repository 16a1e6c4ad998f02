// The Modified Huffman page decoder over arbitrary bits.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "fax_documents/fax_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ov::docs;
    static const std::unique_ptr<TCodeTrees> trees = [] {
        auto t = std::make_unique<TCodeTrees>();
        BuildCodeTrees(*t);
        return t;
    }();
    auto state = std::make_unique<FaxDecodeState>();
    StartPage(*state, *trees);
    auto handler = [](void* ctx, const FaxDecodeState& s) -> int {
        if (s.LineBitPos >= kDecodeLineBytes * 8) std::abort();
        ++*static_cast<std::size_t*>(ctx);
        return 0;
    };
    std::size_t lines = 0;
    // Fed in two pieces, as the unpacker does, to cross a call boundary mid-code.
    std::size_t half = size / 2, used = 0;
    int r = DecodePageBits(*state, data, half, handler, &lines, &used);
    if (r == kDecodeMore) r = DecodePageBits(*state, data + half, size - half, handler, &lines, &used);
    if (r != kDecodeMore && r != kDecodePageEnd) std::abort();
    if (state->Node < 0 || state->Node >= kCodeTreeNodes) std::abort();
    return 0;
}
