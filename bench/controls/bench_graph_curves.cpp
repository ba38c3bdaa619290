// The graph in a long sweep: what one more curve costs when many are already shown, and clearing
// them all. A spectral run adds a curve of 1201 points per entry, so its 10,000th entry should
// cost what its 10th did.
//   build/bin/bench_graph_curves            (offscreen by default)
// BM_AddCurveAt/<n>: AddCurve + SetCurveData + the events they cause, with n curves present and
// the view hidden after its first layout, so no repaint is counted.
// BM_AddCurveAtShown/<n>: the same with the view shown and repainted after each curve.
// BM_ClearCurves/<n>: ClearCurves of n curves and the events it causes (view hidden, as above).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWidget>

#include <cmath>
#include <string>
#include <vector>

#include "platform/controls/Container.h"
#include "platform/controls/KxGraph.h"

using namespace kx;

namespace {

constexpr int kPoints = 1201;
constexpr int kAddIterations = 40;  // fixed, so the curve count stays near n

struct Sweep {
    DataVector x;
    std::vector<DataVector> ys;
    Sweep() {
        for (int i = 0; i < kPoints; ++i) x.Values().push_back(250 + 0.5 * i);
        for (int c = 0; c < 16; ++c) {
            DataVector y;
            for (int i = 0; i < kPoints; ++i)
                y.Values().push_back(1000 * std::exp(-std::pow((i - 400.0 - 10 * c) / 120.0, 2)) + 5 * ((i * 7 + c) % 11));
            ys.push_back(std::move(y));
        }
    }
    const DataVector& Y(int i) const { return ys[static_cast<size_t>(i) % ys.size()]; }
};

const Sweep& TheSweep() {
    static const Sweep sweep;
    return sweep;
}

struct Form {
    UserControl form{"Bench#Form", "UCBench"};
    KxGraph* graph = form.Add<KxGraph>("KxGResult");
    explicit Form(bool shown) {
        form.Move(0, 0, 15000, 9000);
        graph->Move(0, 0, 15000, 9000);
        graph->SetAxisMin(1, 250);
        graph->SetAxisMax(1, 850);
        graph->SetAutoMax(2, true);
        form.Widget()->show();
        QApplication::processEvents();
        if (!shown) {
            form.Widget()->hide();
            QApplication::processEvents();
        }
    }
    // Curves as a spectral run adds them, one entry after the other.
    void AddCurves(int from, int count) {
        const Sweep& s = TheSweep();
        for (int c = from; c < from + count; ++c) {
            graph->SetCurveData(graph->AddCurve("Sample(" + std::to_string(300 + c) + ")"), s.x, s.Y(c));
            if (c % 64 == 0) QApplication::processEvents();
        }
        QApplication::processEvents();
    }
};

void AddCurveAt(benchmark::State& state, bool shown) {
    const int n = static_cast<int>(state.range(0));
    Form f(shown);
    f.AddCurves(0, n);
    const Sweep& s = TheSweep();
    int c = n;
    for (auto _ : state) {
        f.graph->SetCurveData(f.graph->AddCurve("Sample(" + std::to_string(300 + c) + ")"), s.x, s.Y(c));
        QApplication::processEvents();
        ++c;
    }
    state.counters["curves"] = f.graph->CurveCount();
}

void BM_AddCurveAt(benchmark::State& state) { AddCurveAt(state, false); }
BENCHMARK(BM_AddCurveAt)->Arg(10)->Arg(1000)->Arg(2000)->Arg(4000)->Iterations(kAddIterations)->Unit(benchmark::kMillisecond);

void BM_AddCurveAtShown(benchmark::State& state) { AddCurveAt(state, true); }
BENCHMARK(BM_AddCurveAtShown)->Arg(10)->Arg(1000)->Arg(2000)->Arg(4000)->Iterations(kAddIterations)->Unit(benchmark::kMillisecond);

void BM_ClearCurves(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Form f(false);
    for (auto _ : state) {
        state.PauseTiming();
        f.AddCurves(0, n);
        state.ResumeTiming();
        f.graph->ClearCurves();
        QApplication::processEvents();
    }
}
BENCHMARK(BM_ClearCurves)->Arg(2000)->Arg(8000)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
