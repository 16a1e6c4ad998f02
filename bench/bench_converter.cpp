// Converter and viewer work beside the programs people would use instead, on the same input and in
// the same run:
// - text to fax pages: the same 500 lines (CR LF line ends, no form feed), 66 lines a page
//   (efix's default, set on both), at normal and at fine resolution: our converter writing one
//   APF file against `efix -itext -ofax` writing one file per page;
// - a 1728-pixel-wide TIFF page to APF against `tiffcp -c g3`;
// - a fine page of text (1728 x 2292) shrunk to 25 % both ways with every stroke kept, as the
//   viewer draws it, against `pamscale -reduce 4` (netpbm mixes the pixels; a mixed pixel holding
//   any black is black), after checking that both show the same pixels.
// Every figure is processor time (user + system). Ours is the thread's processor clock around the
// conversion, in this process. A peer runs as a program: its figure is the process's own time
// from the kernel, less its start-up, measured as the same program refusing a file that does not
// exist. Both pages counts are checked before timing. A run prints the medians side by side with
// the ratio peer / ours; --benchmark_repetitions=N --benchmark_enable_random_interleaving=true
// interleaves ours and the peers' runs on a busy machine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

#include "fax_documents/fax_converter_component.h"
#include "fax_documents/fax_view_pages.h"
#include "tests/fax_documents/converter_test_util.h"
#include "tests/fax_documents/raster_fixtures.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace {

using namespace ov::docs;
using ov::test::TempDir;

constexpr int kTextLines = 500;
constexpr int kLinesPerPage = 66;
constexpr int kTextPages = (kTextLines + kLinesPerPage - 1) / kLinesPerPage;

TempDir& Dir() {
    static TempDir dir;
    return dir;
}

// Seconds of processor time of every timed run, by figure.
std::map<std::string, std::vector<double>>& Samples() {
    static std::map<std::string, std::vector<double>> s;
    return s;
}

double ThreadSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Runs a program with its output discarded; returns its exit code and sets its processor time.
int RunTimed(const std::vector<std::string>& argv, double& seconds) {
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    seconds = 0;
    if (spawned != 0) return -1;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) return -1;
    seconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::string& TextFile() {
    static const std::string path = [] {
        std::string text;
        for (int l = 0; l < kTextLines; ++l)
            text += "Line " + std::to_string(l + 1) +
                    ": The quick brown fox jumps over the lazy dog. 0123456789\r\n";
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

const ov::test::Raster& FinePage() {
    static const ov::test::Raster page = ov::test::TextPage(1728, 2292, 4);
    return page;
}

const std::string& FinePagePbm() {
    static const std::string path = [] {
        const std::string file = (Dir() / "fine.pbm").string();
        ov::test::WriteFile(file, ov::test::ToPbm(FinePage()));
        return file;
    }();
    return path;
}

std::vector<std::string> EfixText(bool fine) {
    return {"efix",
            "-v",
            "",
            "-i",
            "text",
            "-o",
            "fax",
            "-l",
            std::to_string(kLinesPerPage),
            "-r",
            fine ? "204x196" : "204x98",
            "-n",
            (Dir() / (fine ? "efix-fine.%03d" : "efix.%03d")).string(),
            TextFile()};
}

void Record(benchmark::State& state, const std::string& key, double seconds) {
    state.SetIterationTime(seconds);
    Samples()[key].push_back(seconds);
}

void Convert(benchmark::State& state, const std::string& key, TFaxInputDocumentType type,
             const std::string& in, bool fine, int pages) {
    TFaxConverter c;
    c.SetInputDocumentType(type);
    c.SetOptions(0);
    c.SetResolution(fine ? TFaxResolution::frHigh : TFaxResolution::frNormal);
    c.SetLinesPerPage(type == TFaxInputDocumentType::idText ? kLinesPerPage : 0);
    c.SetDocumentFile(in);
    std::string name = key;
    std::replace(name.begin(), name.end(), '/', '-');
    const auto out = Dir() / (name + ".apf");
    c.SetOutFileName(out.string());
    c.ConvertToFile();
    if (int(ov::test::ReadApfPages(out).size()) != pages) {
        state.SkipWithError("our page count differs");
        return;
    }
    for (auto _ : state) {
        const double start = ThreadSeconds();
        c.ConvertToFile();
        Record(state, key, ThreadSeconds() - start);
    }
}

// A peer's run; its start-up run (refusing a missing file) may end with any exit code.
void Peer(benchmark::State& state, const std::string& key, const std::vector<std::string>& argv,
          bool startUp = false) {
    for (auto _ : state) {
        double seconds = 0;
        const int code = RunTimed(argv, seconds);
        if (code < 0 || (code != 0 && !startUp)) {
            state.SkipWithError((argv[0] + " exited with " + std::to_string(code)).c_str());
            return;
        }
        Record(state, key, seconds);
    }
}

void BM_TextToApf(benchmark::State& state) {
    const bool fine = state.range(0);
    Convert(state, fine ? "text-fine/ours" : "text-normal/ours", TFaxInputDocumentType::idText, TextFile(),
            fine, kTextPages);
}

void BM_EfixTextToFax(benchmark::State& state) {
    const bool fine = state.range(0);
    double seconds = 0;
    const std::string pattern = fine ? "efix-fine." : "efix.";
    if (RunTimed(EfixText(fine), seconds) != 0 || !std::filesystem::exists(Dir() / (pattern + "008")) ||
        std::filesystem::exists(Dir() / (pattern + "009"))) {
        state.SkipWithError("efix did not write the same pages");
        return;
    }
    Peer(state, fine ? "text-fine/peer" : "text-normal/peer", EfixText(fine));
}

void BM_EfixStartUp(benchmark::State& state) {
    Peer(state, "efix-start-up",
         {"efix", "-v", "", "-i", "text", "-o", "fax", "-n", (Dir() / "none.%03d").string(),
          (Dir() / "missing.txt").string()},
         true);
}

void BM_TiffToApf(benchmark::State& state) {
    Convert(state, "tiff/ours", TFaxInputDocumentType::idTiff, TiffFile(), false, 1);
}

void BM_TiffcpG3(benchmark::State& state) {
    Peer(state, "tiff/peer", {"tiffcp", "-c", "g3", TiffFile(), (Dir() / "g3.tif").string()});
}

void BM_TiffcpStartUp(benchmark::State& state) {
    Peer(state, "tiffcp-start-up",
         {"tiffcp", (Dir() / "missing.tif").string(), (Dir() / "none.tif").string()}, true);
}

void BM_ShrinkPage(benchmark::State& state) {
    const QImage page = ov::test::ViewerPage(FinePage());
    const TViewScale quarter{1, 4, 1, 4};
    const QRect whole(0, 0, 1728 / 4, 2292 / 4);
    auto shrink = [&] {
        return RenderPageArea(page, quarter, whole, QRect(), qRgb(0, 0, 0), qRgb(255, 255, 255));
    };
    const QImage shown = shrink();
    ov::test::Raster peer;
    if (!ov::test::ParseGreyMap(
            ov::test::Run({"sh", "-c", "pamscale -reduce 4 \"$0\" 2>/dev/null", FinePagePbm()}).out, peer) ||
        peer.width != std::uint32_t(shown.width()) || peer.height != std::uint32_t(shown.height())) {
        state.SkipWithError("pamscale gave no page of the same size");
        return;
    }
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            if ((shown.pixelIndex(x, y) == 0) != peer.black(std::uint32_t(x), std::uint32_t(y))) {
                state.SkipWithError("pamscale shows other pixels");
                return;
            }
    for (auto _ : state) {
        const double start = ThreadSeconds();
        const QImage image = shrink();
        benchmark::DoNotOptimize(image.constBits());
        Record(state, "shrink/ours", ThreadSeconds() - start);
    }
}

void BM_PamscaleShrink(benchmark::State& state) {
    Peer(state, "shrink/peer", {"pamscale", "-reduce", "4", FinePagePbm()});
}

void BM_PamscaleStartUp(benchmark::State& state) {
    Peer(state, "pamscale-start-up", {"pamscale", "-reduce", "4", (Dir() / "missing.pbm").string()}, true);
}

BENCHMARK(BM_TextToApf)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EfixTextToFax)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EfixStartUp)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffToApf)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffcpG3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffcpStartUp)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShrinkPage)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PamscaleShrink)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PamscaleStartUp)->UseManualTime()->Unit(benchmark::kMillisecond);

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void PrintRow(const char* work, const std::string& key, const std::string& startUp) {
    auto& s = Samples();
    if (!s.count(key + "/ours") || !s.count(key + "/peer") || !s.count(startUp)) {
        std::printf("%-34s no figure\n", work);
        return;
    }
    const double ours = Median(s[key + "/ours"]) * 1e3;
    const double peer = Median(s[key + "/peer"]) * 1e3;
    const double start = Median(s[startUp]) * 1e3;
    std::printf("%-34s %9.2f %9.2f %9.2f %9.2f %7.2f\n", work, ours, peer, start, peer - start,
                (peer - start) / ours);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nprocessor ms (median)              %9s %9s %9s %9s %7s\n", "ours", "peer", "start-up",
                "peer net", "ratio");
    PrintRow("500 text lines, normal / efix", "text-normal", "efix-start-up");
    PrintRow("500 text lines, fine / efix", "text-fine", "efix-start-up");
    PrintRow("TIFF page to G3 / tiffcp", "tiff", "tiffcp-start-up");
    PrintRow("fine page to 25 % / pamscale", "shrink", "pamscale-start-up");
    return 0;
}
