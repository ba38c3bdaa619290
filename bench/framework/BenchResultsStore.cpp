// Storing one spectral sample (100 entries x 4001 points) in a results file, against a naive
// writer (default SQLite settings, one autocommit INSERT per value), and reading it back.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "platform/framework/AcqData.h"
#include "platform/framework/RunService.h"

namespace {
namespace fs = std::filesystem;
using namespace kx;

// These sizes shape the method's tables, the store loops and the check on the curves read back, so
// they have to change together. One sample is 100 * 4001 = 400,100 values.
constexpr int32_t kEntries = 100;
constexpr int32_t kPoints = 4001;
constexpr int kBaselineValues = 2000;  // the naive writer is too slow for the whole sample

// Filled by the two store benchmarks and compared in main. A rate stays 0 when its benchmark was
// filtered out.
double gOursPerSecond = 0, gBaselinePerSecond = 0;

// The directory is made on the first call, and later calls return the same path. The process id
// keeps runs at the same time apart, and main removes the directory at the end.
fs::path Dir() {
    static fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("kx-bench-results-" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// Builds the method that gives the sample its shape. Table 1 has one row per point with
// wavelengths from 200 to 200 + 0.2 * 4000 = 1000, and table 2 one row per entry with excitations
// from 251 to 350. Tables, columns and rows count from 1.
Method SampleMethod() {
    Method m;
    m.SetTableCount(2);
    m.SetColCount(1, 1);
    m.SetColParam(1, 1, std::make_shared<ParamDesc>("WL", DataType::Double, "WL", "nm", ControlType::Number, "0.0",
                                                    "", "", true, false, false));
    m.SetRowCount(1, kPoints);
    for (int32_t p = 1; p <= kPoints; ++p) m.SetCell(1, 1, p, 200.0 + 0.2 * (p - 1));
    m.SetColCount(2, 1);
    m.SetColParam(2, 1, std::make_shared<ParamDesc>("ExWl", DataType::Double, "Ex.WL", "nm", ControlType::Number,
                                                    "0.0", "", "", true, false, false));
    m.SetRowCount(2, kEntries);
    for (int32_t e = 1; e <= kEntries; ++e) m.SetCell(2, 1, e, 250.0 + e);
    return m;
}

// What the measurement does: one StoreValue per point with a one-value vector, a commit per entry.
void StoreSample(AcqData& d) {
    // One vector serves all points, so its allocation is not repeated 400,100 times within the
    // measured time.
    DataVector one;
    one.SetCount(1);
    for (int32_t e = 1; e <= kEntries; ++e) {
        for (int32_t p = 1; p <= kPoints; ++p) {
            one.SetValue(1, e * 0.5 + p * 1e-3);
            d.StoreValue(1, p, e, 1, one, 0);
        }
        // Placed in the outer loop, this gives 100 commits per sample of 4001 values each. Moving
        // it would change what is being compared with the baseline.
        d.Commit();
    }
    d.SetDone1(1, true);
}

// Prepares a file for StoreSample: the method goes in first, then sample 1, the number under which
// the readers below ask for the curves.
std::shared_ptr<AcqData> NewFile(const fs::path& file, const Method& m) {
    auto d = AcqData::Create(file, "bench", true);
    d->SetMethod(m);
    SampleInfo info;
    info.SetValue(RunService::Instance().SampleNameKey(), "Bench sample");
    d->AddSample(1, 1, info);
    return d;
}

void BM_StoreSample(benchmark::State& state) {
    const Method m = SampleMethod();
    const fs::path file = Dir() / "store.kxr";
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto d = NewFile(file, m);
        state.ResumeTiming();
        // A separate clock runs beside the benchmark's own, because the rate kept for main is
        // computed here from the seconds spent in StoreSample.
        auto t0 = std::chrono::steady_clock::now();
        StoreSample(*d);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.PauseTiming();
        // The file object is released while timing is paused, before the next iteration creates a
        // file at the same path.
        d.reset();
        state.ResumeTiming();
    }
    // Three iterations give 3 * 400,100 = 1,200,300 values.
    const double values = double(kEntries) * kPoints * double(state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(values));
    gOursPerSecond = values / seconds;
    state.counters["values_per_s"] = gOursPerSecond;
}
BENCHMARK(BM_StoreSample)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_StoreSampleAutocommitBaseline(benchmark::State& state) {
    const fs::path file = Dir() / "naive.db";
    double seconds = 0;
    int64_t stored = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // CREATE TABLE needs a database without that table, so the file of the previous iteration
        // goes first. Removing a file that does not exist is not an error.
        fs::remove(file);
        sqlite3* db = nullptr;
        sqlite3_open(file.c_str(), &db);
        sqlite3_exec(db,
                     "CREATE TABLE vals(res_type INTEGER, sample_no INTEGER, vidx INTEGER, entry INTEGER, "
                     "point INTEGER, value REAL)",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* ins = nullptr;
        // Prepared once, so the baseline pays for a commit per value but not for parsing the SQL
        // each time.
        sqlite3_prepare_v2(db, "INSERT INTO vals VALUES (1, 1, 1, ?, ?, ?)", -1, &ins, nullptr);
        state.ResumeTiming();
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kBaselineValues; ++i) {
            // The index is split into entry and point, both from 1. With 2000 values and 4001
            // points per entry, the entry stays 1 and the point runs from 1 to 2000.
            sqlite3_bind_int(ins, 1, i / kPoints + 1);
            sqlite3_bind_int(ins, 2, i % kPoints + 1);
            sqlite3_bind_double(ins, 3, i * 1e-3);
            // No transaction is open, so SQLite commits each INSERT by itself. That is the cost
            // being measured.
            if (sqlite3_step(ins) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
            // SQLite refuses new bindings on a statement that has been stepped and not reset.
            sqlite3_reset(ins);
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        stored += kBaselineValues;
        state.PauseTiming();
        // The statement goes before the connection, because sqlite3_close fails with SQLITE_BUSY
        // while one is still open.
        sqlite3_finalize(ins);
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(stored);
    gBaselinePerSecond = double(stored) / seconds;
    state.counters["values_per_s"] = gBaselinePerSecond;
}
BENCHMARK(BM_StoreSampleAutocommitBaseline)->Unit(benchmark::kMillisecond)->Iterations(2);

// Writes the sample on the first call and returns the same file afterwards, so both read
// benchmarks share it. The writing object is destroyed when the lambda ends, before a reader opens
// the file. Both callers ask for the path ahead of their loops, which keeps the writing out of
// their times.
const fs::path& StoredSample() {
    static fs::path file = [] {
        fs::path f = Dir() / "read.kxr";
        auto d = NewFile(f, SampleMethod());
        StoreSample(*d);
        return f;
    }();
    return file;
}

// Opens the file once and times repeated reads through the same object, with x and ys reused
// between iterations.
void BM_GetCurveSetAfterReopen(benchmark::State& state) {
    auto d = AcqData::Open(StoredSample());
    DataVector x;
    VectorList ys;
    for (auto _ : state) {
        d->GetCurveSet(1, 1, 1, x, ys);
        benchmark::DoNotOptimize(ys.Count());
    }
    // Checked once after the loop: the number of curves, and the number of points in the last one,
    // Item counting from 1.
    if (ys.Count() != kEntries || ys.Item(kEntries)->Count() != kPoints) state.SkipWithError("incomplete curves");
    state.SetItemsProcessed(int64_t(kEntries) * kPoints * int64_t(state.iterations()));
}
BENCHMARK(BM_GetCurveSetAfterReopen)->Unit(benchmark::kMillisecond);

// Opens the file anew in each iteration, so the time also holds the opening, fresh vectors and the
// release of them all. The difference from the benchmark above shows what opening costs.
void BM_OpenAndGetCurveSet(benchmark::State& state) {
    const fs::path& file = StoredSample();
    for (auto _ : state) {
        auto d = AcqData::Open(file);
        DataVector x;
        VectorList ys;
        d->GetCurveSet(1, 1, 1, x, ys);
        benchmark::DoNotOptimize(ys.Count());
    }
}
BENCHMARK(BM_OpenAndGetCurveSet)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Stops on a mistyped option. The temporary directory does not exist yet at this point, so
    // there is nothing to remove.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The ratio is printed when both store benchmarks have run, which also rules out dividing by
    // 0.
    if (gOursPerSecond > 0 && gBaselinePerSecond > 0)
        std::printf("StoreSample values/s: %.0f, autocommit baseline: %.0f, ratio %.0fx\n", gOursPerSecond,
                    gBaselinePerSecond, gOursPerSecond / gBaselinePerSecond);
    std::error_code ec;
    // With the error code, a failed removal does not throw and the benchmark still ends normally.
    fs::remove_all(Dir(), ec);
    return 0;
}
