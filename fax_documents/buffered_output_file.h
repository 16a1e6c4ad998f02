#pragma once
// One buffered output primitive for the files the converter and the TIFF writer produce.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fax_documents/output_file.h"

namespace ov::docs {

// Owns one file and a 4096-byte buffer. Results are 0 or a negative error code. Any failed
// write, seek or close closes the file, deletes it and returns the error. A file still open
// when the object is destroyed was not finished: it is deleted.
class BufferedOutputFile final : public OutputFile {
public:
    static constexpr std::size_t kBufferSize = 4096;

    BufferedOutputFile() = default;
    ~BufferedOutputFile() override;
    BufferedOutputFile(const BufferedOutputFile&) = delete;
    BufferedOutputFile& operator=(const BufferedOutputFile&) = delete;

    // Creates or overwrites the file.
    int Create(const std::string& fileName);
    int Write(const void* data, std::size_t size) override;
    // Writes the buffer, then moves the file position.
    int Seek(std::uint64_t position) override;
    int SeekEnd(std::uint64_t& end) override;
    // File position plus the buffered bytes.
    std::uint64_t Position() const override { return filePos_ + count_; }
    int Truncate(std::uint64_t size) override;
    // Writes the buffer and closes the file.
    int Close();
    // Closes and deletes the unfinished file.
    void DeleteOnAbort();

    bool IsOpen() const override { return fd_ >= 0; }
    const std::string& FileName() const { return name_; }
    std::size_t BufferedCount() const { return count_; }

private:
    int Flush();
    int WriteThrough(const std::uint8_t* data, std::size_t size);
    int Fail(int code);

    int fd_ = -1;
    std::string name_;
    std::uint8_t buffer_[kBufferSize];
    std::size_t count_ = 0;
    std::uint64_t filePos_ = 0;
};

} // namespace ov::docs
