#pragma once
// Sequential reading of a picture file through an 8192-byte buffer. Reading past the end of the
// file gives -161.
#include <cstddef>
#include <cstdint>
#include <string>

namespace ov::docs {

class ImageInputFile {
public:
    static constexpr std::size_t kBufferSize = 8192;

    ImageInputFile() = default;
    ~ImageInputFile() { Close(); }
    ImageInputFile(const ImageInputFile&) = delete;
    ImageInputFile& operator=(const ImageInputFile&) = delete;

    int Open(const std::string& fileName);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    std::uint64_t Size() const { return size_; }
    std::uint64_t Position() const { return bufStart_ + pos_; }

    int Seek(std::uint64_t position);
    int ReadByte(std::uint8_t& b) {
        if (pos_ < fill_) {
            b = buffer_[pos_++];
            return 0;
        }
        return ReadByteSlow(b);
    }
    int Read(void* data, std::size_t size);
    // Reads up to size bytes; *got tells how many.
    int ReadSome(void* data, std::size_t size, std::size_t* got);

private:
    int ReadByteSlow(std::uint8_t& b);
    int Fill();

    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::uint64_t bufStart_ = 0; // file offset of buffer_[0]
    std::size_t fill_ = 0;
    std::size_t pos_ = 0;
    std::uint8_t buffer_[kBufferSize];
};

} // namespace ov::docs
