// The views' hot paths: a loaded result written into the grid's store and shown with one
// assignment, one live spectrum handed to the graph, and a stored sample's curves shown at once.
//   build/bin/bench_kit_views            (offscreen by default)

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWidget>

#include <cmath>
#include <string>
#include <vector>

#include "platform/controls/Container.h"
#include "platform/controls/KxGraph.h"
#include "platform/controls/KxSpread.h"

using namespace kx;

namespace {

// 100 entries of 4000 wavelength points: 400,000 cells.
void BM_GridStoreAndShow(benchmark::State& state) {
    // Column 1 stays unfilled, so 101 columns are needed for 100 entries.
    const int32_t cols = 101, rows = 4000;
    UserControl form("Bench#Form", "UCBench");
    form.Move(0, 0, 15000, 9000);
    auto* grid = form.Add<KxSpread>("KxSResult");
    grid->Move(0, 0, 15000, 9000);
    form.Widget()->show();
    // The first layout and paint happen here, before the loop, and do not count towards the first
    // iteration.
    QApplication::processEvents();
    for (auto _ : state) {
        // Emptying and resizing the grid, with the events this causes, is kept out of the time.
        // Each iteration therefore fills a cleared grid of the same size.
        state.PauseTiming();
        grid->ClearAll();
        grid->SetNrCols(cols);
        grid->SetNrRows(rows);
        QApplication::processEvents();
        state.ResumeTiming();
        // The reference is taken again after the resize. The cells are written through it, and the
        // same object is then handed to SetViewData.
        SheetData& data = grid->Data();
        for (int32_t c = 2; c <= cols; ++c)
            for (int32_t r = 1; r <= rows; ++r) data.SetCell(c, r, static_cast<double>(c * r));
        grid->SetViewData(data);
        QApplication::processEvents();  // the repaint of the visible part
    }
    // 100 columns times 4000 rows, leaving out column 1.
    state.counters["cells"] = static_cast<double>((cols - 1) * rows);
}
BENCHMARK(BM_GridStoreAndShow)->Unit(benchmark::kMillisecond);

// Times SetCurveData alone, replacing the data of one existing curve. No events are processed
// inside the loop, so work the graph leaves to the event loop is not measured.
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
    // The points run from 200 to 600 in steps of 0.1. The peak of 1000 sits where 0.1 * i is 250,
    // at x = 450.
    for (int i = 0; i < 4001; ++i) {
        x.Values().push_back(200 + 0.1 * i);
        y.Values().push_back(1000 * std::exp(-std::pow((0.1 * i - 250) / 40, 2)));
    }
    int c = graph->AddCurve("Sample(350)");
    double scale = 1;
    for (auto _ : state) {
        // The factor grows by 1% per iteration and passes 2 after 70 steps (1.01^70 is about
        // 2.007), then starts again at 1. This keeps the value bounded however many iterations
        // run.
        scale = scale > 2 ? 1 : scale * 1.01;  // new values each time, as a live scan sends
        y.Values()[0] = scale;
        graph->SetCurveData(c, x, y);
    }
}
BENCHMARK(BM_CurveData4001)->Unit(benchmark::kMillisecond);

// A stored sample shown at once: 100 curves of 4001 points given while drawing is held, then
// drawing switched on and the graph repainted, as a results view loads.
void BM_HundredCurvesHeldThenShown(benchmark::State& state) {
    // 100 curves of 4001 points make 400,100 points per iteration, the figure reported in the
    // counter at the end.
    constexpr int kCurves = 100, kPoints = 4001;
    UserControl form("Bench#Form", "UCBench");
    form.Move(0, 0, 13245, 6000);
    auto* graph = form.Add<KxGraph>("KxGResult");
    graph->Move(0, 0, 13245, 6000);
    graph->SetAxisMin(1, 200);
    graph->SetAxisMax(1, 1000);
    graph->SetAutoMax(2, true);
    form.Widget()->show();
    QApplication::processEvents();
    DataVector x;
    std::vector<DataVector> ys(kCurves);
    for (int i = 0; i < kPoints; ++i) x.Values().push_back(200 + 0.2 * i);
    // The curves are computed ahead of the loop so that exp and pow are not timed. All peak at i =
    // 2000, which is x = 600, and their widths grow from 300 to 399 points, so no two are alike.
    for (int c = 0; c < kCurves; ++c)
        for (int i = 0; i < kPoints; ++i)
            ys[c].Values().push_back(1000 * std::exp(-std::pow((i - 2000.0) / (300.0 + c), 2)));
    for (auto _ : state) {
        // Removing the previous iteration's curves is not timed, and its events are drained before
        // the clock resumes so that they cannot fall into the measured part.
        state.PauseTiming();
        graph->ClearCurves();
        QApplication::processEvents();
        state.ResumeTiming();
        // Must be paired with the SetRedraw(true) below, which has to come before processEvents
        // for the repaint to be part of the time.
        graph->SetRedraw(false);
        for (int c = 0; c < kCurves; ++c)
            graph->SetCurveData(graph->AddCurve("Sample(" + std::to_string(251 + c) + ")"), x, ys[c]);
        graph->SetRedraw(true);
        QApplication::processEvents();  // the repaint
    }
    state.counters["points"] = static_cast<double>(kCurves) * kPoints;
}
BENCHMARK(BM_HundredCurvesHeldThenShown)->Unit(benchmark::kMillisecond);

// Zooming into those 100 curves and back, each with its repaint.
void BM_HundredCurvesZoomAndBack(benchmark::State& state) {
    // The curves are loaded once before the loop, so the iterations time nothing but the zooming
    // and its repaints.
    constexpr int kCurves = 100, kPoints = 4001;
    UserControl form("Bench#Form", "UCBench");
    form.Move(0, 0, 13245, 6000);
    auto* graph = form.Add<KxGraph>("KxGResult");
    graph->Move(0, 0, 13245, 6000);
    graph->SetAxisMin(1, 200);
    graph->SetAxisMax(1, 1000);
    // A fixed maximum just above the peaks of 1000, where the other graph benchmarks here let the
    // axis scale itself.
    graph->SetAxisMax(2, 1100);
    form.Widget()->show();
    QApplication::processEvents();
    DataVector x, y;
    for (int i = 0; i < kPoints; ++i) x.Values().push_back(200 + 0.2 * i);
    graph->SetRedraw(false);
    for (int c = 0; c < kCurves; ++c) {
        // push_back appends, so without the clear each curve would also carry the points of those
        // before it.
        y.Values().clear();
        for (int i = 0; i < kPoints; ++i) y.Values().push_back(1000 * std::exp(-std::pow((i - 2000.0) / (300.0 + c), 2)));
        graph->SetCurveData(graph->AddCurve("Sample(" + std::to_string(251 + c) + ")"), x, y);
    }
    graph->SetRedraw(true);
    QApplication::processEvents();
    for (auto _ : state) {
        graph->ZoomRect(500, 200, 700, 900);
        // Events are processed after each step. With one call at the end, zooming in and out could
        // collapse into a single repaint.
        QApplication::processEvents();
        graph->ZoomOut();
        QApplication::processEvents();
    }
}
BENCHMARK(BM_HundredCurvesZoomAndBack)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin when QApplication is constructed, so the variable has to be set
    // before that. A value already in the environment is kept, which allows a run on a real
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Widgets need a QApplication, so it is created before any benchmark runs and outlives them
    // all.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
