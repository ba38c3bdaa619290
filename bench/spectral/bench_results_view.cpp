// Result views and the run of the spectral control.
//
// BM_LoadAcqData: LoadAcqData of one stored sample of 100 entries x 4001 points from a results
// file, with the graph visible (offscreen), including the repaint that follows. Goal: <= 300 ms.
//
// BM_RunAtSpeed20: one sample of three emission scans (360..600 nm in 0.5 nm at 1200 nm/min) on
// drav-server at speed 20. "software_share_pct" compares the run's wall time, in instrument
// seconds, with what the instrument itself needs: the slew to each scan start, its settling, the
// scan, and one poll interval per entry. Goal: <= 5 %.
//
// Run with QT_QPA_PLATFORM=offscreen from the build's bin folder (drav-server beside it).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWidget>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "bench/spectral/RunSetup.h"
#include "bench/spectral/ServerProcess.h"
#include "platform/framework/AcqData.h"
#include "platform/framework/AppService.h"
#include "platform/instrument/sim/Instrument.h"

namespace {

using namespace bench_spectral;

QApplication& App() {
    static int argc = 1;
    static char name[] = "bench_results_view";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

std::shared_ptr<kx::ParamDesc> Desc(const std::string& key, int32_t type) {
    return std::make_shared<kx::ParamDesc>(key, type, key, "", type == kx::DataType::Text ? 5 : 1,
                                           type == kx::DataType::Text ? "" : "0.0", "", "", true, false, false);
}

// A stored method of `entries` excitation wavelengths, each with an emission scan of `points`.
kx::MethodPtr LargeMethod(int32_t entries, int32_t points, double startNm, double stepNm) {
    auto m = std::make_shared<kx::Method>();
    auto add = [&](const std::string& key, const kx::Variant& v) {
        const int32_t n = m->ParamCount() + 1;
        m->SetParamCount(n);
        m->SetParam(n, Desc(key, v.Type() == ax::VarType::Text ? kx::DataType::Text : kx::DataType::Double));
        m->SetParamValue(n, v);
    };
    add("ScanType", "Emission");
    add("WLStart", startNm);
    add("WLEnd", startNm + (points - 1) * stepNm);
    add("WLSpeed", 1200.0);
    add("WLStep", stepNm);
    add("ParamMode", "Flexible");
    add("AutoLamp", "Off");
    m->SetTableCount(2);
    m->SetColCount(1, 1);
    m->SetColParam(1, 1, Desc("WL", kx::DataType::Double));
    m->SetRowCount(1, points);
    for (int32_t p = 1; p <= points; ++p) m->SetCell(1, 1, p, startNm + (p - 1) * stepNm);
    m->SetColCount(2, 1);
    m->SetColParam(2, 1, Desc("ExWl", kx::DataType::Double));
    m->SetRowCount(2, entries);
    for (int32_t e = 1; e <= entries; ++e) m->SetCell(2, 1, e, 250.0 + e);
    return m;
}

void BM_LoadAcqData(benchmark::State& state) {
    constexpr int32_t kEntries = 100, kPoints = 4001;
    App();
    kx::AppService::Instance().InstallClock(std::make_shared<kx::ScaledClock>(0.0));
    char folder[] = "/tmp/bench-results-XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::filesystem::path file = std::filesystem::path(folder) / "large.kxr";
    const kx::MethodPtr method = LargeMethod(kEntries, kPoints, 200.0, 0.2);
    {
        auto data = kx::AcqData::Create(file, "Large");
        data->SetMethod(*method);
        data->AddSample(3, 1, *NamedSample("Sample"));
        kx::DataVector one;
        one.SetCount(1);
        for (int32_t e = 1; e <= kEntries; ++e) {
            for (int32_t p = 1; p <= kPoints; ++p) {
                one.SetValue(1, 1000.0 * std::exp(-std::pow((p - 2000.0) / (300.0 + e), 2)));
                data->StoreValue(1, p, e, 3, one, 0);
            }
            data->SetDone3(1, true);
        }
    }
    auto data = kx::AcqData::Open(file);

    ombrel::UCOmbrel3D module;
    module.SetupModule(std::make_shared<kx::UserCfg>(), std::make_shared<kx::Rights>());
    module.LoadMethod(method);
    module.Surface().Move(0, 0, 13245, 10245);
    module.DisplayPage(2, false);
    QWidget* page = module.Surface().Widget();
    page->show();
    App().processEvents();

    double loadMs = 0, paintMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        module.ClearAcqData();
        App().processEvents();
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(module.LoadAcqData(data));
        const auto t1 = std::chrono::steady_clock::now();
        App().processEvents();  // the repaint the user waits for
        const auto t2 = std::chrono::steady_clock::now();
        loadMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
        paintMs += std::chrono::duration<double, std::milli>(t2 - t1).count();
    }
    // The call itself and the repaint after it, each per iteration.
    state.counters["load_ms"] = benchmark::Counter(loadMs, benchmark::Counter::kAvgIterations);
    state.counters["paint_ms"] = benchmark::Counter(paintMs, benchmark::Counter::kAvgIterations);
    data.reset();
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_LoadAcqData)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RunAtSpeed20(benchmark::State& state) {
    constexpr double kSpeed = 20.0;
    const std::vector<double> excitation = {330, 340, 350};
    constexpr double kStart = 360, kEnd = 600, kStep = 0.5, kScanSpeed = 1200;
    App();
    auto& app = kx::AppService::Instance();
    app.InstallClock(std::make_shared<kx::ScaledClock>(kSpeed));
    std::unique_ptr<ServerProcess> server;
    try {
        server = std::make_unique<ServerProcess>("20");
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    ombrel::UCOmbrel3D module;
    kx::MethodPtr method;
    try {
        ConnectInstrument(module);
        method = SpectralMethod(module, kStart, kEnd, kStep, excitation, {5.0});
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    auto data = std::make_shared<kx::AcqData>();
    data->SetMethod(*method);
    if (module.InitMeasurement(method, data) != 0) {
        state.SkipWithError("InitMeasurement failed");
        return;
    }

    // What the instrument needs for one sample, in its own seconds.
    const double fixedNm = method->ParamValueOf("WLFixed", 0.0).ToDouble();
    const int32_t points = method->RowCount(1);
    const double dwellS = kStep / kScanSpeed * 60.0;
    double ex = fixedNm, em = kStart, instrumentS = 0;
    for (double x : excitation) {
        const double travel = std::max(std::fabs(x - ex), std::fabs(kStart - em));
        instrumentS += travel / drav::kSlewNmPerS + (travel > 0 ? drav::kSettleS : 0.0);
        instrumentS += (points - 1) * dwellS + 1.0;  // the scan, and the poll that sees its end
        ex = x;
        em = kEnd;
    }

    int32_t sampleNo = 0;
    double wallS = 0;
    for (auto _ : state) {
        ++sampleNo;
        auto info = NamedSample("Sample " + std::to_string(sampleNo));
        data->AddSample(3, sampleNo, *info);
        const auto t0 = std::chrono::steady_clock::now();
        const int32_t rc = module.MeasureSample(method, 3, sampleNo, info);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (rc != 0) {
            state.SkipWithError("MeasureSample failed");
            break;
        }
        state.SetIterationTime(s);
        wallS += s;
    }
    module.ExitMeasurement(method);
    const double measuredS = wallS / sampleNo * kSpeed;
    state.counters["run_instrument_s"] = measuredS;
    state.counters["instrument_own_s"] = instrumentS;
    state.counters["software_share_pct"] = 100.0 * (measuredS - instrumentS) / measuredS;
    app.InstallClock(nullptr);
}
BENCHMARK(BM_RunAtSpeed20)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
