/*
 * Splits a stream into lines from one block held in memory. Refill loads a block and sets pos_ and
 * end_ around its text; ReadLine takes text from there and refills until it meets a carriage
 * return or the stream gives no more bytes. The constructor loads the first block, so AtEof
 * already holds for an empty stream.
 */
#include "fax_documents/line_reader.h"

#include <cstring>

namespace ov::docs {

TLineReader::TLineReader(std::unique_ptr<std::istream> stream) : stream_(std::move(stream)) {
    if (stream_) {
        stream_->seekg(0, std::ios::end);
        const auto size = stream_->tellg();
        fileSize_ = size > 0 ? static_cast<std::uint64_t>(size) : 0;
        stream_->seekg(0, std::ios::beg);
    }
    Refill();
}

void TLineReader::Refill() {
    std::size_t count = 0;
    if (stream_ && *stream_) {
        stream_->read(block_, kBlockSize);
        count = static_cast<std::size_t>(stream_->gcount());
    }
    readTotal_ += count;
    atEof_ = count == 0;
    pos_ = 0;
    // A line feed at the start belongs to a carriage return at the end of the previous block.
    if (count > 0 && block_[0] == '\n') pos_ = 1;
    // atEof_ was set from the full count, so a block holding just a Ctrl-Z has no text but is not
    // the end.
    if (count > 0 && block_[count - 1] == 26) --count;
    block_[count] = 0;
    const void* nul = std::memchr(block_ + pos_, 0, count > pos_ ? count - pos_ : 0);
    end_ = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - block_) : count;
    if (end_ < pos_) end_ = pos_;
}

std::string TLineReader::ReadLine() {
    std::string line;
    auto append = [&line](const char* from, std::size_t n) {
        if (line.size() < kMaxLineLength) line.append(from, std::min(n, kMaxLineLength - line.size()));
    };
    for (;;) {
        const char* start = block_ + pos_;
        const void* cr = std::memchr(start, '\r', end_ - pos_);
        if (cr) {
            const std::size_t n = static_cast<const char*>(cr) - start;
            append(start, n);
            pos_ += n + 1;
            if (pos_ < end_ && block_[pos_] == '\n') ++pos_;
            return line;
        }
        // The line goes on in the next block, even when a 0 byte cut this one short.
        append(start, end_ - pos_);
        pos_ = end_;
        Refill();
        if (atEof_) return line;
    }
}

} // namespace ov::docs
