// The fax history lists with many records: loading a sent history into its list view (the file
// read, the rows built, the view painted), sorting it by each column, and the memory a list of
// 100,000 records takes above the same program with the list empty. No other program does this
// work, so the figures stand against our goals: load 100,000 records under 0.15 s, sort them by
// any column under 0.3 s, load 1,000,000 under 1.5 s, 100,000 under 60 MB.
//
// Times are wall clock (what the user waits for) on the user-interface thread, offscreen. Before
// each timed sort the rows are put in the order of another column, so no sort starts sorted. The
// memory figure is the growth of the process's resident set from the empty list shown to the full
// list shown, measured first in the run.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTreeView>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "app/history/history_lists.h"
#include "app_core/data_files.h"
#include "app_core/settings.h"
#include "tests/support/test_support.h"

namespace {

using namespace ov::app;

ov::test::TempDir& Dir() {
    static ov::test::TempDir dir;
    return dir;
}

std::map<std::string, std::vector<double>>& Samples() {
    static std::map<std::string, std::vector<double>> s;
    return s;
}

// Records such as a busy office logs: names and numbers of a few thousand recipients, dates over
// four years, every result word, some documents archived.
void WriteHistory(const std::string& file, std::size_t count) {
    std::mt19937 random(20010102);
    const char* results[] = {"Ok", "Busy", "No Answer", "User Cancel", "Unknown Error", "Sent via Email"};
    WriteRecordFile<FaxLogRecord>(file, count, [&](std::size_t i, FaxLogRecord& r) {
        const unsigned who = random() % 5000;
        char text[64];
        std::snprintf(text, sizeof text, "%s Customer %u", who % 3 ? "Acme" : "Zenith", who);
        r.name = text;
        std::snprintf(text, sizeof text, "1-555-%04u", who);
        r.number = text;
        std::snprintf(text, sizeof text, "%02u/%02u/%04u", unsigned(1 + random() % 12),
                      unsigned(1 + random() % 28), unsigned(1999 + random() % 4));
        r.date = text;
        const unsigned seconds = random() % 86400;
        const unsigned hour = seconds / 3600 % 12;
        std::snprintf(text, sizeof text, "%02u:%02u:%02u %s", hour ? hour : 12, seconds / 60 % 60,
                      seconds % 60, seconds < 43200 ? "AM" : "PM");
        r.time = text;
        std::snprintf(text, sizeof text, "fax%06zu.tif", i);
        r.file = text;
        r.status = results[random() % 6];
        r.archived = random() % 4 == 0;
    });
}

std::string HistoryFile(std::size_t count) {
    static std::map<std::size_t, std::string> made;
    auto& file = made[count];
    if (file.empty()) {
        file = (Dir().path() / ("sent" + std::to_string(count) + ".dat")).string();
        WriteHistory(file, count);
    }
    return file;
}

// The sent list on its own view, shown; loads the given file.
struct Window {
    QTreeView view;
    HistoryList list{HistoryKind::Sent, &view};
    Window() {
        SetupHistoryView(&view);
        view.resize(900, 600);
        view.show();
        QApplication::processEvents();
    }
    void Load(const std::string& file) {
        GlobalsWithPaths().SentLogFile = file;
        list.Dirty = true;
        list.Load();
        Paint();
    }
    void Paint() {
        view.viewport()->repaint();
        QApplication::processEvents();
    }
};

double ResidentMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

void BM_Memory(benchmark::State& state) {
    const std::string file = HistoryFile(100000);
    for (auto _ : state) {
        Window window;
        const double empty = ResidentMegabytes();
        window.Load(file);
        const double full = ResidentMegabytes();
        Samples()["memory"].push_back(full - empty);
        state.SetIterationTime(0.001);
    }
}

// Processor seconds (user, system) and page faults of this process so far.
struct Usage {
    double user = 0, system = 0;
    long faults = 0;
    static Usage Now() {
        rusage u{};
        ::getrusage(RUSAGE_SELF, &u);
        return {double(u.ru_utime.tv_sec) + double(u.ru_utime.tv_usec) * 1e-6,
                double(u.ru_stime.tv_sec) + double(u.ru_stime.tv_usec) * 1e-6, u.ru_minflt};
    }
};

// The first load of a size in the process is counted apart: its memory is new to the process,
// as at the program's start.
void BM_Load(benchmark::State& state) {
    const auto count = std::size_t(state.range(0));
    const std::string file = HistoryFile(count);
    Window window;
    for (auto _ : state) {
        const Usage before = Usage::Now();
        QElapsedTimer timer;
        timer.start();
        window.Load(file);
        const double seconds = double(timer.nsecsElapsed()) * 1e-9;
        const Usage after = Usage::Now();
        state.SetIterationTime(seconds);
        const std::string key = "load" + std::to_string(count);
        Samples()[Samples().count(key + "-first") ? key : key + "-first"].push_back(seconds);
        state.counters["user_s"] = after.user - before.user;
        state.counters["system_s"] = after.system - before.system;
        state.counters["page_faults"] = double(after.faults - before.faults);
        if (window.list.RowCount() != int(count)) state.SkipWithError("rows missing");
    }
}

void BM_Sort(benchmark::State& state) {
    const int column = int(state.range(0));
    Window window;
    window.Load(HistoryFile(100000));
    for (auto _ : state) {
        state.PauseTiming();
        window.list.Sort((column + 2) % 7);
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        window.list.Sort(column);
        window.Paint();
        const double seconds = double(timer.nsecsElapsed()) * 1e-9;
        state.SetIterationTime(seconds);
        Samples()["sort" + std::to_string(column)].push_back(seconds);
    }
}

BENCHMARK(BM_Memory)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load)->Arg(100000)->Arg(1000000)->MinTime(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sort)->DenseRange(0, 6)->UseManualTime()->Unit(benchmark::kMillisecond);

double Median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void PrintRow(const char* work, const std::string& key, double goal, const char* unit, double scale) {
    const double ours = Median(Samples()[key]);
    if (ours < 0) {
        std::printf("%-38s no figure\n", work);
        return;
    }
    std::printf("%-38s %9.3f %9.3f %-3s %s\n", work, ours * scale, goal, unit,
                ours * scale <= goal ? "within" : "OVER");
}

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("ORVANEFAX_HOME", (Dir().path() / "home").c_str(), 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nhistory list (median)                       ours      goal\n");
    PrintRow("load 100,000 sent records, first", "load100000-first", 0.15, "s", 1);
    PrintRow("load 100,000 sent records, again", "load100000", 0.15, "s", 1);
    PrintRow("load 1,000,000 sent records, first", "load1000000-first", 1.5, "s", 1);
    PrintRow("load 1,000,000 sent records, again", "load1000000", 1.5, "s", 1);
    const char* columns[] = {"Date", "Time", "Sent To", "Phone", "File", "Result", "Archived"};
    for (int c = 0; c < 7; ++c) {
        const std::string work = "sort 100,000 by " + std::string(columns[c]);
        PrintRow(work.c_str(), "sort" + std::to_string(c), 0.3, "s", 1);
    }
    PrintRow("memory of 100,000 rows above empty", "memory", 60, "MB", 1);
    return 0;
}
