// Converter throughput beside its peers, in the same run: a 10-page text file to APF against
// efax's `efix -itext -ofax`, and a 1728-pixel-wide TIFF page to APF against `tiffcp -c g3`.
// The peers run as programs, so their figures include starting a process.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "fax_documents/fax_converter_component.h"
#include "tests/fax_documents/raster_fixtures.h"
#include "tests/support/test_support.h"

namespace {

using namespace ov::docs;
using ov::test::TempDir;

constexpr int kTextPages = 10;

TempDir& Dir() {
    static TempDir dir;
    return dir;
}

std::map<std::string, double>& PagesPerSecond() {
    static std::map<std::string, double> rates;
    return rates;
}

const std::string& TextFile() {
    static const std::string path = [] {
        std::string text;
        for (int p = 0; p < kTextPages; ++p) {
            for (int l = 0; l < 50; ++l)
                text += "Page " + std::to_string(p + 1) + " line " + std::to_string(l + 1) +
                        ": The quick brown fox jumps over the lazy dog. 0123456789\r\n";
            if (p + 1 < kTextPages) text += "\f";
        }
        const std::string file = (Dir() / "letter.txt").string();
        ov::test::WriteFile(file, text);
        return file;
    }();
    return path;
}

const std::string& TiffFile() {
    static const std::string path = [] {
        const auto pbm = Dir() / "page.pbm";
        ov::test::WriteFile(pbm, ov::test::ToPbm(ov::test::TextPage(1728, 2200)));
        const std::string file = (Dir() / "page.tif").string();
        ov::test::Run({"sh", "-c", "pnmtotiff \"$0\" > \"$1\"", pbm.string(), file});
        return file;
    }();
    return path;
}

void Report(benchmark::State& state, int pagesPerIteration) {
    state.counters["pages/s"] = benchmark::Counter(double(pagesPerIteration) * double(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}

void Convert(benchmark::State& state, TFaxInputDocumentType type, const std::string& in, int pages) {
    TFaxConverter c;
    c.SetInputDocumentType(type);
    c.SetOptions(0);
    c.SetDocumentFile(in);
    c.SetOutFileName((Dir() / "out.apf").string());
    for (auto _ : state)
        c.ConvertToFile();
    Report(state, pages);
}

void Peer(benchmark::State& state, const std::vector<std::string>& argv, int pages) {
    for (auto _ : state) {
        const auto r = ov::test::Run(argv);
        if (r.exit_code != 0) {
            state.SkipWithError((argv[0] + " failed: " + r.out).c_str());
            return;
        }
    }
    Report(state, pages);
}

void BM_TextToApf(benchmark::State& state) {
    Convert(state, TFaxInputDocumentType::idText, TextFile(), kTextPages);
}
void BM_EfixTextToFax(benchmark::State& state) {
    Peer(state,
         {"efix", "-v", "", "-i", "text", "-o", "fax", "-n", (Dir() / "efix.%03d").string(), TextFile()},
         kTextPages);
}
void BM_TiffToApf(benchmark::State& state) {
    Convert(state, TFaxInputDocumentType::idTiff, TiffFile(), 1);
}
void BM_TiffcpG3(benchmark::State& state) {
    Peer(state, {"tiffcp", "-c", "g3", TiffFile(), (Dir() / "g3.tif").string()}, 1);
}

BENCHMARK(BM_TextToApf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EfixTextToFax)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiffToApf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiffcpG3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Collects every run's pages per second for the ratios printed at the end.
class RateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            const auto it = r.counters.find("pages/s");
            if (it != r.counters.end() && !r.error_occurred)
                PagesPerSecond()[r.benchmark_name()] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

void PrintRatio(const char* ours, const char* peer) {
    const auto& rates = PagesPerSecond();
    const auto a = rates.find(ours), b = rates.find(peer);
    if (a == rates.end() || b == rates.end() || b->second <= 0) {
        std::printf("%s / %s: no figure\n", ours, peer);
        return;
    }
    std::printf("%-28s %10.1f pages/s\n%-28s %10.1f pages/s\nratio %.2f\n", ours, a->second, peer, b->second,
                a->second / b->second);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatio("BM_TextToApf/real_time", "BM_EfixTextToFax/real_time");
    PrintRatio("BM_TiffToApf/real_time", "BM_TiffcpG3/real_time");
    benchmark::Shutdown();
    return 0;
}
