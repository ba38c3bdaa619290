// The proxy against a private drav-server at "max" speed: the round trip of one synchronous
// command, and a 4001-point emission scan read to its end.
//
//   build/bin/bench_proxy          (drav-server is taken from the same folder)
// Goals: synchronous command (median) <= 100 us; 4001-point scan <= 50 ms.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "common/CDRAVProxy.h"
#include "platform/framework/AppService.h"
#include "platform/framework/ErrorService.h"
#include "platform/framework/NumberService.h"
#include "tests/common/DravServerProcess.h"

namespace {

// Server and proxy shared by the benchmarks below. When a setup step fails, the proxy is left
// null, and each benchmark tests for that and skips with an error.
struct Bench {
    Bench() {
        kx::AppService::Instance().InstallClock(std::make_shared<kx::ScaledClock>(0.0));
        server = std::make_unique<ombrel::testing::DravServerProcess>();
        int32_t number = ombrel::CDRAVProxy::Create(proxy);
        // From here number keeps the first nonzero code: each later step runs only while it is 0,
        // so the message printed names the step that failed.
        if (number == 0) {
            proxy->Initialize(kx::InstInfo());
            // The outcome of Initialize is taken from this wait, so the lock is requested only
            // after initialization has ended with 0.
            number = proxy->WaitInitialized();
        }
        if (number == 0) number = proxy->SetLock(true);
        if (number != 0) {
            std::fprintf(stderr, "bench_proxy: %s\n", kx::ErrorService::Instance().ErrorText(number).c_str());
            proxy.reset();
        }
    }
    ~Bench() {
        // The proxy goes first, so that it is torn down while its server still exists.
        proxy.reset();
        server.reset();
    }
    std::unique_ptr<ombrel::testing::DravServerProcess> server;
    std::unique_ptr<ombrel::CDRAVProxy> proxy;
};

Bench& Shared() {
    // Built on the first call and kept until the program exits, so server start and initialization
    // happen once and outside the timed loops.
    static Bench bench;
    return bench;
}

void BM_SynchCommand(benchmark::State& state) {
    auto& proxy = Shared().proxy;
    if (!proxy) return state.SkipWithError("no instrument server");
    std::string reply;
    for (auto _ : state) {
        if (proxy->ExecCommandSynch("Get Voltage", reply) != 0) return state.SkipWithError("Get Voltage failed");
        benchmark::DoNotOptimize(reply);
    }
}
// Only the aggregates of the five repetitions are printed; the median among them is the figure to
// hold against the goal.
BENCHMARK(BM_SynchCommand)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

// The same command straight on the server object: what the proxy itself adds is the difference.
void BM_SynchCommandServerOnly(benchmark::State& state) {
    auto& proxy = Shared().proxy;
    if (!proxy) return state.SkipWithError("no instrument server");
    // Fetched before the loop, so that only the command call is timed.
    auto server = proxy->Server();
    std::string reply, errorText;
    for (auto _ : state) {
        server->ExecCommand("Get Voltage", reply, errorText);
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_SynchCommandServerOnly)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

void BM_Scan4001Points(benchmark::State& state) {
    auto& proxy = Shared().proxy;
    if (!proxy) return state.SkipWithError("no instrument server");
    const int32_t endOfData = proxy->ErrCodeEOD();
    const auto& lists = kx::ListService::Instance();
    size_t points = 0;
    for (auto _ : state) {
        std::string reply;
        // From 300 to 700 in steps of 0.1 is 4000 steps, so 4001 points with both ends. Setup and
        // start lie inside the loop and count in the scan time.
        if (proxy->SetupScan(2, 300, 700, 0.1, 3000, 280) != 0 || proxy->ExecCommandSynch("Run Scan", reply) != 0)
            return state.SkipWithError("scan could not start");
        points = 0;
        for (;;) {
            std::string chunk;
            const int32_t number = proxy->ReadProperty("Scan.Intensity", chunk);
            // Tested before the general error check, which would otherwise take the normal end of
            // a scan for a failed read.
            if (number == endOfData) break;
            if (number != 0) return state.SkipWithError("scan read failed");
            // A successful read may bring no text; it adds nothing and the loop reads again.
            if (!chunk.empty()) points += lists.Split(chunk, ";").size();
        }
    }
    // points restarts with each scan, so this checks the last one.
    if (points != 4001) state.SkipWithError("the scan did not deliver 4001 points");
    state.counters["points"] = static_cast<double>(points);
}
BENCHMARK(BM_Scan4001Points)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
