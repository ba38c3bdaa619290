// The views' hot paths: a loaded result written into the grid's store and shown with one
// assignment, and one live spectrum handed to the graph.
//   build/bin/bench_kit_views            (offscreen by default)

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWidget>

#include <cmath>

#include "platform/controls/Container.h"
#include "platform/controls/KxGraph.h"
#include "platform/controls/KxSpread.h"

using namespace kx;

namespace {

// 100 entries of 4000 wavelength points: 400,000 cells.
void BM_GridStoreAndShow(benchmark::State& state) {
    const int32_t cols = 101, rows = 4000;
    UserControl form("Bench#Form", "UCBench");
    form.Move(0, 0, 15000, 9000);
    auto* grid = form.Add<KxSpread>("KxSResult");
    grid->Move(0, 0, 15000, 9000);
    form.Widget()->show();
    QApplication::processEvents();
    for (auto _ : state) {
        state.PauseTiming();
        grid->ClearAll();
        grid->SetNrCols(cols);
        grid->SetNrRows(rows);
        QApplication::processEvents();
        state.ResumeTiming();
        SheetData& data = grid->Data();
        for (int32_t c = 2; c <= cols; ++c)
            for (int32_t r = 1; r <= rows; ++r) data.SetCell(c, r, static_cast<double>(c * r));
        grid->SetViewData(data);
        QApplication::processEvents();  // the repaint of the visible part
    }
    state.counters["cells"] = static_cast<double>((cols - 1) * rows);
}
BENCHMARK(BM_GridStoreAndShow)->Unit(benchmark::kMillisecond);

void BM_CurveData4001(benchmark::State& state) {
    UserControl form("Bench#Form", "UCBench");
    form.Move(0, 0, 12000, 6000);
    auto* graph = form.Add<KxGraph>("KxGResult");
    graph->Move(0, 0, 12000, 6000);
    graph->SetAxisMin(1, 200);
    graph->SetAxisMax(1, 600);
    graph->SetAutoMax(2, true);
    form.Widget()->show();
    QApplication::processEvents();
    DataVector x, y;
    for (int i = 0; i < 4001; ++i) {
        x.Values().push_back(200 + 0.1 * i);
        y.Values().push_back(1000 * std::exp(-std::pow((0.1 * i - 250) / 40, 2)));
    }
    int c = graph->AddCurve("Sample(350)");
    double scale = 1;
    for (auto _ : state) {
        scale = scale > 2 ? 1 : scale * 1.01;  // new values each time, as a live scan sends
        y.Values()[0] = scale;
        graph->SetCurveData(c, x, y);
    }
}
BENCHMARK(BM_CurveData4001)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
