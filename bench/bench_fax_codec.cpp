// Modified Huffman coding of three 1728 x 2200 pages (text, dense dither, blank) with our codec
// and with libtiff's CCITT Group 3 one-dimensional codec on the same rasters, and APF -> TIFF
// pages per second through the unpacker. Prints Google Benchmark's table, then both codecs'
// figures side by side with their ratio.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "fax_documents/apf_file.h"
#include "fax_documents/fax_codec.h"
#include "fax_documents/fax_unpacker.h"
#include "tests/fax_documents/raster_fixtures.h"

namespace {

using ov::test::Raster;

// The position in this list is the benchmark argument: 0 is text, 1 dithered, 2 blank. The names
// become part of the timing keys, and main walks the same list to find them again. The static is
// built on first use and stays put, so references into it remain valid.
const std::vector<std::pair<std::string, Raster>>& Pages() {
    static const std::vector<std::pair<std::string, Raster>> pages = {
        {"text", ov::test::TextPage(1728, 2200, 1)},
        {"dithered", ov::test::DitheredPage(1728, 2200, 2)},
        {"blank", Raster(1728, 2200)},
    };
    return pages;
}

// Seconds per iteration of each run of each benchmark, for the summary (the median of the runs:
// --benchmark_repetitions=N --benchmark_enable_random_interleaving=true interleaves ours and
// libtiff's on a busy machine).
std::map<std::string, std::vector<double>>& Timings() {
    static std::map<std::string, std::vector<double>> t;
    return t;
}

// Takes a copy, so sorting leaves the stored runs in their order. An even count averages the
// middle two: {4, 1, 3, 2} sorts to 1, 2, 3, 4 and gives 2.5. The vector must not be empty, since
// size() / 2 - 1 would wrap around.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Runs the benchmark loop and files its mean seconds per iteration under key. The library may call
// a benchmark function several times while it settles on an iteration count, and each call adds
// one value.
template <typename F> void Timed(benchmark::State& state, const std::string& key, F&& body) {
    auto start = std::chrono::steady_clock::now();
    std::int64_t n = 0;
    for (auto _ : state) {
        body();
        ++n;
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A run without iterations adds nothing, which avoids dividing by zero and means a key exists
    // only once it has a value.
    if (n) Timings()[key].push_back(s / double(n));
}

// Our coder: the coded lines of a page and the end-of-page sequence.
void OurEncode(const Raster& r, ov::docs::FaxEncoderData& enc, std::string& out) {
    out.clear();
    for (std::uint32_t y = 0; y < r.height; ++y) {
        ov::docs::EncodeRasterLine(enc, r.row(y), r.pitch());
        // ByteOfs is used as the length of the line just coded, so the lines follow one another in
        // out as whole bytes.
        out.append(reinterpret_cast<const char*>(enc.DataLine), enc.ByteOfs);
    }
    const auto& eop = ov::docs::EndOfPageSequence();
    out.append(reinterpret_cast<const char*>(eop.data()), eop.size());
}

std::string OurEncode(const Raster& r) {
    auto enc = std::make_unique<ov::docs::FaxEncoderData>();
    std::string out;
    OurEncode(r, *enc, out);
    return out;
}

// The code trees are built once in the constructor and serve every Decode, so their cost stays out
// of the timed loop.
struct OurDecoder {
    ov::docs::TCodeTrees trees;
    ov::docs::FaxDecodeState state;
    std::vector<std::uint8_t> page;
    std::uint32_t rows = 0;
    OurDecoder() { ov::docs::BuildCodeTrees(trees); }
    void Decode(const std::string& data) {
        rows = 0;
        // 1728 pixels take 216 bytes a row, so the page is 475,200 bytes. From the second call on,
        // this changes nothing and the old pixels stay; rows tells how many have been written
        // afresh.
        page.resize(216 * 2200);
        ov::docs::StartPage(state, trees);
        auto handler = [](void* ctx, const ov::docs::FaxDecodeState& s) -> int {
            auto* self = static_cast<OurDecoder*>(ctx);
            // Lines without runs take no row in the page. The limit of 2200 rows keeps the copy
            // below inside the buffer: the last row ends at 2199 * 216 + 216 = 475,200.
            if (s.LineRuns == 0 || self->rows >= 2200) return 0;
            std::memcpy(self->page.data() + self->rows * 216, s.Line, 216);
            ++self->rows;
            return 0;
        };
        ov::docs::DecodePageBits(state, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                                 handler, this);
    }
};

// An in-memory file for libtiff.
struct MemFile {
    std::vector<std::uint8_t> data;
    toff_t pos = 0;
    static tsize_t Read(thandle_t h, tdata_t buf, tsize_t n) {
        auto* m = static_cast<MemFile*>(h);
        tsize_t avail = tsize_t(m->data.size()) - tsize_t(m->pos);
        // With 100 bytes held and pos at 90, a request for 20 gives 10. A position past the end
        // makes avail negative, and the clamp turns that into 0, an end of file.
        n = std::max<tsize_t>(0, std::min(n, avail));
        std::memcpy(buf, m->data.data() + m->pos, size_t(n));
        m->pos += toff_t(n);
        return n;
    }
    static tsize_t Write(thandle_t h, tdata_t buf, tsize_t n) {
        auto* m = static_cast<MemFile*>(h);
        // Grows only when the write passes the end, so libtiff can go back and patch earlier
        // bytes, such as the header, without changing the size.
        if (m->pos + toff_t(n) > m->data.size()) m->data.resize(m->pos + toff_t(n));
        std::memcpy(m->data.data() + m->pos, buf, size_t(n));
        m->pos += toff_t(n);
        return n;
    }
    static toff_t Seek(thandle_t h, toff_t off, int whence) {
        auto* m = static_cast<MemFile*>(h);
        if (whence == SEEK_SET)
            m->pos = off;
        else if (whence == SEEK_CUR)
            m->pos += off;
        else
            m->pos = m->data.size() + off;
        return m->pos;
    }
    // The bytes belong to the MemFile and must outlive the TIFF handle, as they are read again
    // after closing.
    static int Close(thandle_t) { return 0; }
    static toff_t Size(thandle_t h) { return static_cast<MemFile*>(h)->data.size(); }
    // Returning 0 says that the file cannot be mapped, so libtiff goes through Read and Seek.
    static int Map(thandle_t, tdata_t*, toff_t*) { return 0; }
    static void Unmap(thandle_t, tdata_t, toff_t) {}
    TIFF* Open(const char* mode) {
        // Rewinds, so the same bytes can be opened again in each iteration. The data stays;
        // TiffEncode clears it itself before writing.
        pos = 0;
        return TIFFClientOpen("mem", mode, this, Read, Write, Seek, Close, Size, Map, Unmap);
    }
};

// libtiff's Group 3 1-D coder: one strip of the whole page.
void TiffEncode(const Raster& r, MemFile& m) {
    m.data.clear();
    TIFF* t = m.Open("w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, r.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, r.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
    // No option bits means no two-dimensional coding, no uncompressed mode and no fill bits before
    // the end-of-line codes.
    TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, 0);
    TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, r.height);
    std::vector<std::uint8_t> row(r.pitch());
    for (std::uint32_t y = 0; y < r.height; ++y) {
        // TIFFWriteScanline takes a non-const buffer and may alter it, so it gets a copy and the
        // shared raster stays intact.
        std::memcpy(row.data(), r.row(y), row.size());
        TIFFWriteScanline(t, row.data(), y, 0);
    }
    // Closing flushes the strip and writes the directory; until then m.data is not a complete
    // file.
    TIFFClose(t);
}

void TiffDecode(MemFile& m, std::vector<std::uint8_t>& page) {
    TIFF* t = m.Open("r");
    std::uint32_t h = 0;
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    // The height comes from the file, but the row size is fixed at 216 bytes, so only 1728-pixel
    // pages fit.
    page.resize(216 * std::size_t(h));
    for (std::uint32_t y = 0; y < h; ++y)
        TIFFReadScanline(t, page.data() + 216 * y, y, 0);
    TIFFClose(t);
}

void BM_OurEncode(benchmark::State& state) {
    const auto& [name, r] = Pages()[state.range(0)];
    state.SetLabel(name);
    auto enc = std::make_unique<ov::docs::FaxEncoderData>();
    std::string out;
    // The encoder and output string live outside the timed body and are reused. DoNotOptimize
    // keeps the compiler from dropping the work.
    Timed(state, "encode/" + name + "/ours", [&] {
        OurEncode(r, *enc, out);
        benchmark::DoNotOptimize(out.data());
    });
}

void BM_LibtiffEncode(benchmark::State& state) {
    const auto& [name, r] = Pages()[state.range(0)];
    state.SetLabel(name);
    MemFile m;
    Timed(state, "encode/" + name + "/libtiff", [&] {
        TiffEncode(r, m);
        benchmark::DoNotOptimize(m.data.data());
    });
}

void BM_OurDecode(benchmark::State& state) {
    const auto& [name, r] = Pages()[state.range(0)];
    state.SetLabel(name);
    std::string coded = OurEncode(r);
    auto dec = std::make_unique<OurDecoder>();
    Timed(state, "decode/" + name + "/ours", [&] {
        dec->Decode(coded);
        benchmark::DoNotOptimize(dec->page.data());
    });
    // Checks the last decode, outside the timing. The row count matters as well as the pixels,
    // because a short decode would leave rows of an earlier iteration in the buffer.
    if (dec->rows != r.height || std::memcmp(dec->page.data(), r.bits.data(), r.bits.size()) != 0)
        state.SkipWithError("our decoder gave another raster");
}

void BM_LibtiffDecode(benchmark::State& state) {
    const auto& [name, r] = Pages()[state.range(0)];
    state.SetLabel(name);
    MemFile m;
    TiffEncode(r, m);
    std::vector<std::uint8_t> page;
    Timed(state, "decode/" + name + "/libtiff", [&] {
        TiffDecode(m, page);
        benchmark::DoNotOptimize(page.data());
    });
    if (page != r.bits) state.SkipWithError("libtiff gave another raster");
}

// APF -> TIFF: every page of a three-page file through the unpacker into its own TIFF file.
void BM_ApfToTiff(benchmark::State& state) {
    std::string dir = std::filesystem::temp_directory_path() / ("ov-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string apf = dir + "/pages.apf";
    {
        ov::docs::ApfWriter w;
        w.SetHighRes(true);
        w.OpenOutputFile("", apf);
        ov::docs::FaxEncoderData enc;
        for (const auto& [name, r] : Pages()) {
            for (std::uint32_t y = 0; y < r.height; ++y) {
                ov::docs::EncodeRasterLine(enc, r.row(y), r.pitch());
                w.OutputApfLine(enc.DataLine, enc.ByteOfs, false);
            }
            // A call with no data and true as its last argument ends each page.
            w.OutputApfLine(nullptr, 0, true);
        }
        w.CloseApfFile();
    }
    std::unique_ptr<ov::docs::UnpackerData> u;
    ov::docs::InitUnpacker(u, nullptr, nullptr);
    ov::docs::ClearUnpackerFlags(*u, ov::docs::ufYield);
    std::int64_t pages = 0;
    Timed(state, "apf-to-tiff", [&] {
        // Pages are numbered from 1, and one iteration unpacks all three, which is why main
        // divides 3.0 by the time per iteration.
        for (std::uint32_t p = 1; p <= 3; ++p) {
            if (ov::docs::UnpackPageToTiff(*u, apf, dir + "/page.tif", p) != 0)
                state.SkipWithError("unpack failed");
            ++pages;
        }
    });
    state.counters["pages/s"] = benchmark::Counter(double(pages), benchmark::Counter::kIsRate);
    std::filesystem::remove_all(dir);
}

BENCHMARK(BM_OurEncode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibtiffEncode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurDecode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibtiffDecode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApfToTiff)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    TIFFSetWarningHandler(nullptr);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto& t = Timings();
    std::printf("\n%-22s %12s %12s %10s   (median of runs)\n", "page (1728 x 2200)", "ours ms", "libtiff ms",
                "libtiff/ours");
    for (const char* op : {"encode", "decode"})
        for (const auto& [name, r] : Pages()) {
            std::string k = std::string(op) + "/" + name;
            // A benchmark filter can leave either side unmeasured. Testing with count first
            // matters, because t[] would insert an empty vector for Median.
            if (!t.count(k + "/ours") || !t.count(k + "/libtiff")) continue;
            // Seconds become milliseconds. With 2 ms for ours and 5 ms for libtiff the ratio
            // prints as 2.50; above 1, ours is faster.
            double ours = Median(t[k + "/ours"]) * 1e3, lib = Median(t[k + "/libtiff"]) * 1e3;
            std::printf("%-22s %12.3f %12.3f %10.2f\n", k.c_str(), ours, lib, lib / ours);
        }
    if (t.count("apf-to-tiff")) std::printf("APF -> TIFF: %.1f pages/s\n", 3.0 / Median(t["apf-to-tiff"]));
    return 0;
}
