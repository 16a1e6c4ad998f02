#include "fax_documents/fill_remover.h"

namespace ov::docs {

namespace {

// No run code starts with more than seven zeros; eleven and a 1 are an EOL.
constexpr std::uint32_t kMaxCodeLeadingZeros = 7;
constexpr std::uint32_t kEolZeros = 11;

} // namespace

const TCodeTrees& SharedCodeTrees() {
    static const TCodeTrees trees = [] {
        TCodeTrees t;
        BuildCodeTrees(t);
        return t;
    }();
    return trees;
}

FillRemover::FillRemover() : trees_(SharedCodeTrees()) {}

void FillRemover::Start(std::uint32_t minimumLineBytes) {
    minimumBits_ = minimumLineBytes * 8;
    node_ = 0;
    black_ = false;
    raw_ = false;
    heldZeros_ = 0;
    acc_ = 0;
    accBits_ = 0;
    trailingZeros_ = 0;
    lineBits_ = 0;
    lineRuns_ = 0;
}

void FillRemover::Put(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out) {
    out.reserve(out.size() + size + 16);
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t byte = data[i];
        // A whole zero byte between codes only adds to the held zeros.
        if (byte == 0 && node_ == 0 && !raw_) {
            heldZeros_ += 8;
            continue;
        }
        for (int b = 0; b < 8; ++b)
            Bit((byte >> b) & 1u, out);
    }
}

void FillRemover::Finish(std::vector<std::uint8_t>& out) {
    EmitZeros(heldZeros_, out);
    heldZeros_ = 0;
    if (accBits_ > 0) {
        out.push_back(acc_);
        acc_ = 0;
        accBits_ = 0;
    }
}

void FillRemover::Emit(bool one, std::vector<std::uint8_t>& out) {
    if (one) acc_ |= static_cast<std::uint8_t>(1u << accBits_);
    if (++accBits_ == 8) {
        out.push_back(acc_);
        acc_ = 0;
        accBits_ = 0;
    }
    trailingZeros_ = one ? 0 : trailingZeros_ + 1;
    ++lineBits_;
}

void FillRemover::EmitZeros(std::uint32_t count, std::vector<std::uint8_t>& out) {
    // Bits first up to a byte boundary, then whole zero bytes.
    while (count > 0 && accBits_ != 0) {
        Emit(false, out);
        --count;
    }
    if (count >= 8) {
        out.insert(out.end(), count / 8, std::uint8_t{0});
        trailingZeros_ += count / 8 * 8;
        lineBits_ += count / 8 * 8;
        count %= 8;
    }
    while (count-- > 0)
        Emit(false, out);
}

// The 1 of an EOL after held zeros: the line before it gets its minimum length, then the EOL.
void FillRemover::Eol(std::vector<std::uint8_t>& out) {
    if (lineRuns_ > 0 && lineBits_ < minimumBits_) EmitZeros(minimumBits_ - lineBits_, out);
    EmitZeros(kEolZeros, out);
    Emit(true, out);
    heldZeros_ = 0;
    lineBits_ = kEolZeros + 1;
    lineRuns_ = 0;
    black_ = false;
}

void FillRemover::Bit(bool one, std::vector<std::uint8_t>& out) {
    if (raw_) {
        const bool eol = one && trailingZeros_ >= kEolZeros;
        Emit(one, out);
        if (eol) {
            raw_ = false;
            lineBits_ = kEolZeros + 1;
            lineRuns_ = 0;
            black_ = false;
        }
        return;
    }
    const TCodeTree& tree = black_ ? trees_.Black : trees_.White;
    if (node_ == 0) {
        if (!one) {
            ++heldZeros_;
            return;
        }
        if (heldZeros_ >= kEolZeros) {
            Eol(out);
            return;
        }
        // The held zeros begin a code, or are something no code begins with.
        const std::uint32_t zeros = heldZeros_;
        heldZeros_ = 0;
        EmitZeros(zeros, out);
        if (zeros > kMaxCodeLeadingZeros) {
            raw_ = true;
            Emit(true, out);
            return;
        }
        for (std::uint32_t i = 0; i < zeros; ++i)
            node_ = tree[node_].Child0;
    }
    Emit(one, out);
    node_ = one ? tree[node_].Child1 : tree[node_].Child0;
    const TCodeTreeNode n = tree[node_];
    if (n.Child0 > 0) return; // inside a code
    node_ = 0;
    if (n.Child0 == -1) {
        ++lineRuns_;
        if (n.Child1 < 64) black_ = !black_;
    } else {
        raw_ = true; // no run code has these bits
    }
}

} // namespace ov::docs
