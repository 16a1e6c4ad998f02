// Runs a libFuzzer entry point without libFuzzer: every seed file, then a fixed number of
// deterministic mutations of the seeds (bit flips, truncations, byte runs). Usage: driver RUNS DIR...
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

// Defined by the fuzz target this driver is linked with.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s RUNS CORPUS_DIR...\n", argv[0]);
        return 2;
    }
    // Text that is no number gives 0, which runs the seeds without mutations.
    long runs = std::strtol(argv[1], nullptr, 10);
    std::vector<std::vector<uint8_t>> seeds;
    for (int i = 2; i < argc; ++i) {
        // With the error code, a folder that cannot be opened yields no entries instead of
        // throwing.
        std::error_code ec;
        for (auto& e : std::filesystem::recursive_directory_iterator(argv[i], ec)) {
            if (!e.is_regular_file()) continue;
            std::ifstream in(e.path(), std::ios::binary);
            seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    // One empty seed keeps the modulo by seeds.size() below from dividing by zero.
    if (seeds.empty()) seeds.emplace_back();
    for (auto& s : seeds) LLVMFuzzerTestOneInput(s.data(), s.size());
    // The fixed start value repeats the same random sequence on every run; which seed an index
    // picks also depends on the order they were loaded in.
    std::mt19937 rng(12345);
    for (long r = 0; r < runs; ++r) {
        std::vector<uint8_t> d = seeds[rng() % seeds.size()];
        int edits = 1 + int(rng() % 8);
        for (int e = 0; e < edits; ++e) {
            switch (rng() % 4) {
            case 0: if (!d.empty()) d[rng() % d.size()] ^= uint8_t(1u << (rng() % 8)); break;
            // The new length is always shorter than the old and may be 0, which is why the other
            // edits check for empty data.
            case 1: if (!d.empty()) d.resize(rng() % d.size()); break;
            case 2: if (!d.empty()) d[rng() % d.size()] = uint8_t(rng()); break;
            // Inserts 0 to 15 copies of one byte before an existing byte, or at the start of empty
            // data.
            case 3: d.insert(d.begin() + long(d.empty() ? 0 : rng() % d.size()), size_t(rng() % 16), uint8_t(rng())); break;
            }
        }
        LLVMFuzzerTestOneInput(d.data(), d.size());
    }
    std::printf("%zu seeds, %ld mutations: no crash\n", seeds.size(), runs);
    return 0;
}
