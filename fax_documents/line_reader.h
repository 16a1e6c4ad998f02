#pragma once
// Reads text files line by line in 4096-byte blocks. Lines end with CR or CR LF; a lone LF is an
// ordinary character, a Ctrl-Z that ends a block is dropped, and a 0 byte ends the text of its
// block.
#include <cstdint>
#include <istream>
#include <memory>
#include <string>

namespace ov::docs {

class TLineReader {
public:
    static constexpr std::size_t kBlockSize = 4096;
    // Longest line kept; the rest of a longer line is read and dropped.
    static constexpr std::size_t kMaxLineLength = 65536;

    // Takes the stream (and frees it when destroyed) and reads the first block.
    explicit TLineReader(std::unique_ptr<std::istream> stream);

    // The next line without its line break. A file that ends with a line break yields one
    // more, empty, line before AtEof.
    std::string ReadLine();

    bool AtEof() const { return atEof_; }
    std::uint64_t ReadTotal() const { return readTotal_; }
    std::uint64_t FileSize() const { return fileSize_; }

private:
    void Refill();

    std::unique_ptr<std::istream> stream_;
    char block_[kBlockSize + 1] = {};
    std::size_t pos_ = 0;
    std::size_t end_ = 0; // block text ends here (first 0 byte, or the bytes read)
    bool atEof_ = false;
    std::uint64_t readTotal_ = 0;
    std::uint64_t fileSize_ = 0;
};

} // namespace ov::docs
