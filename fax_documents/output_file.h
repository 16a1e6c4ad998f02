#pragma once
// Files that fax documents are written to. The APF page writer works on either kind: the
// converter's buffered file, which is deleted when a write fails (an unfinished conversion is of
// no use), or a direct file, which keeps what reached it (a fax coming in keeps its pages so far).
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace ov::docs {

// Results are 0 or a negative error code.
class OutputFile {
public:
    virtual ~OutputFile() = default;
    virtual bool IsOpen() const = 0;
    virtual int Write(const void* data, std::size_t size) = 0;
    virtual int Seek(std::uint64_t position) = 0;
    // Moves to the end of the file; `end` is the file's size.
    virtual int SeekEnd(std::uint64_t& end) = 0;
    // The position the next write goes to.
    virtual std::uint64_t Position() const = 0;
    // Cuts the file at `size` and moves there.
    virtual int Truncate(std::uint64_t size) = 0;
};

// An unbuffered file: every write goes straight to the file, so a failure shows at the write
// that caused it, and a failure never deletes the file. A write that stores fewer bytes than
// asked without an error is -160.
class DirectOutputFile final : public OutputFile {
public:
    DirectOutputFile() = default;
    ~DirectOutputFile() override { Close(); }
    DirectOutputFile(const DirectOutputFile&) = delete;
    DirectOutputFile& operator=(const DirectOutputFile&) = delete;

    // Takes over an open stream (closing the one held before) and makes it unbuffered.
    void Adopt(std::FILE* stream);
    // The stream written to, or nullptr.
    std::FILE* Stream() const { return stream_; }
    // Closes the file; the result is the close's.
    int Close();

    bool IsOpen() const override { return stream_ != nullptr; }
    int Write(const void* data, std::size_t size) override;
    int Seek(std::uint64_t position) override;
    int SeekEnd(std::uint64_t& end) override;
    std::uint64_t Position() const override;
    int Truncate(std::uint64_t size) override;

private:
    std::FILE* stream_ = nullptr;
};

} // namespace ov::docs
