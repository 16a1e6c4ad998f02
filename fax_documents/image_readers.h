#pragma once
// The converter's picture inputs: TIFF, PCX, DCX and BMP files and in-memory bitmaps. Every
// reader fills the raster line (leftmost pixel in the most significant bit, 1 = black) and never
// stores beyond its 4096 bytes.
#include <memory>

#include <QImage>

#include "fax_documents/fax_converter.h"

namespace ov::docs {

std::unique_ptr<FaxConverterData> InitTiffConverter(); // "TIF"
std::unique_ptr<FaxConverterData> InitPcxConverter();  // "PCX"
std::unique_ptr<FaxConverterData> InitDcxConverter();  // "DCX"
std::unique_ptr<FaxConverterData> InitBmpConverter();  // "BMP"
std::unique_ptr<FaxConverterData> InitBitmapConverter();
void DoneTiffConverter(std::unique_ptr<FaxConverterData>& cvt);
void DonePcxConverter(std::unique_ptr<FaxConverterData>& cvt);
void DoneDcxConverter(std::unique_ptr<FaxConverterData>& cvt);
void DoneBmpConverter(std::unique_ptr<FaxConverterData>& cvt);
void DoneBitmapConverter(std::unique_ptr<FaxConverterData>& cvt);

// Prepares a bitmap conversion. With a bitmap it must be 1 bit deep (else -1002) and is used as
// it is; without one the converter's InBitmap is copied and used; with neither, -1002.
int OpenBitmap(FaxConverterData& cvt, const QImage* bitmap);

// Reads a Windows BMP file (1, 4, 8, 16, 24 or 32 bits, uncompressed or bit fields). 1-bit files
// give a Format_Mono picture with their palette, the others Format_RGB32. Returns 0, -8002 for a
// file it does not accept, or a negative I/O code.
int LoadBmpFile(const std::string& fileName, QImage& picture);
int DecodeBmp(const std::uint8_t* data, std::size_t size, QImage& picture);

// The dither threshold for pixel column x and row y (0..310); a pixel is black when
// red + green + blue is below it.
int DitherThreshold(std::uint32_t x, std::uint32_t y);

} // namespace ov::docs
