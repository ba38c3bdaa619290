// Soak: one intensity run of 10,000 entries at speed max with `ombrel run`, watched from outside
// through /proc: resident memory, file descriptors and sockets of the host and of the server at
// 1,000 and at 10,000 entries, and the server's connections. The figures go into the test's XML
// properties and onto stdout for docs/robustness.md.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "platform/framework/AcqData.h"
#include "platform/framework/ErrorService.h"
#include "tests/system/system_support.h"

namespace systest {
namespace {

// Counts the trace's "Get Int" readings as the file grows, reading only what is new.
class ReadingCounter {
public:
    explicit ReadingCounter(fs::path trace) : mTrace(std::move(trace)) {}
    int Update() {
        std::ifstream in(mTrace, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(mOffset));
        std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        mPartial += chunk;
        mOffset += chunk.size();
        size_t start = 0, nl;
        while ((nl = mPartial.find('\n', start)) != std::string::npos) {
            if (mPartial.substr(start, nl - start).find("\tGet Int\t") != std::string::npos) ++mCount;
            start = nl + 1;
        }
        mPartial.erase(0, start);
        return mCount;
    }

private:
    fs::path mTrace;
    size_t mOffset = 0;
    std::string mPartial;
    int mCount = 0;
};

struct Snapshot {
    int entries = 0;
    ProcFigures host, server;
};

TEST(Soak, TenThousandEntriesKeepMemoryFlatAndLeakNoDescriptorsOrConnections) {
    constexpr int kEntries = 10000;
    TempFolder folder("kx-soak");
    Server server(folder.Path(), "max");
    server.Start();
    const auto env = server.ClientEnv();
    const fs::path method = folder / "soak.json";
    ASSERT_EQ(RunOmbrel({"method", "new", "--module", "intensity", "--sweep", "ExWl:300:799.95:0.05", "-o", method.string()},
                        env, folder / "method.err"),
              0)
        << ReadFile(folder / "method.err");

    const fs::path results = folder / "soak.kxr";
    const size_t traceBefore = server.ReadTrace().size();
    const auto started = std::chrono::steady_clock::now();
    OmbrelRun run = StartOmbrel({"run", method.string(), "-o", results.string(), "--speed", "max"}, env, folder / "run.err");
    ReadingCounter readings(server.Trace());
    Snapshot at1k, last;
    int peakHostFds = 0, peakHostSockets = 0;
    // Sampled until the host ends; bounded by the test's own time as well.
    const auto deadline = started + std::chrono::seconds(50);
    while (run.process->Running() && std::chrono::steady_clock::now() < deadline) {
        const int n = readings.Update();
        Snapshot s{n, ReadProcFigures(run.process->Pid()), ReadProcFigures(server.Pid())};
        if (s.host.fds < 0) break;  // gone between the two reads
        peakHostFds = std::max(peakHostFds, s.host.fds);
        peakHostSockets = std::max(peakHostSockets, s.host.sockets);
        if (at1k.entries == 0 && n >= 1000) at1k = s;
        if (n > last.entries || last.entries == 0) last = s;
        std::this_thread::sleep_for(Ms(10));
    }
    ASSERT_TRUE(run.process->Wait(Ms(20000))) << "the soak run did not end: " << run.Stderr();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(*run.process->ExitCode(), 0) << run.Stderr();
    ASSERT_GE(at1k.entries, 1000);
    ASSERT_GE(last.entries, kEntries - 50) << "the last look came too early to speak for 10,000 entries";

    char line[512];
    std::snprintf(line, sizeof line,
                  "soak: %d entries in %.1f s; host VmHWM %ld KiB at %d entries, %ld KiB at %d; VmRSS %ld / %ld KiB; "
                  "host fds %d / %d (peak %d), sockets %d / %d (peak %d); server fds %d / %d, VmRSS %ld / %ld KiB",
                  kEntries, seconds, at1k.host.vmHwmKiB, at1k.entries, last.host.vmHwmKiB, last.entries, at1k.host.vmRssKiB,
                  last.host.vmRssKiB, at1k.host.fds, last.host.fds, peakHostFds, at1k.host.sockets, last.host.sockets,
                  peakHostSockets, at1k.server.fds, last.server.fds, at1k.server.vmRssKiB, last.server.vmRssKiB);
    std::printf("%s\n", line);
    RecordProperty("Figures", line);

    // Flat: what 9,000 more entries cost is their data (a few hundred bytes each), not a leak.
    // AddressSanitizer keeps freed memory in quarantine, so resident sizes only mean something
    // in a plain build; descriptors and connections are checked in both.
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(last.host.vmHwmKiB - at1k.host.vmHwmKiB, 16 * 1024) << line;
    EXPECT_LT(last.server.vmRssKiB - at1k.server.vmRssKiB, 4 * 1024) << line;
#endif
    EXPECT_LE(last.host.fds, at1k.host.fds) << line;
    EXPECT_EQ(last.host.sockets, at1k.host.sockets) << line;
    EXPECT_LE(last.server.fds, at1k.server.fds) << line;

    // The server saw every connection of the run go again, and there were only a few.
    int connects = 0, disconnects = 0;
    for (int i = 0; i < 100; ++i) {
        const auto trace = server.ReadTrace();
        connects = disconnects = 0;
        for (size_t k = traceBefore; k < trace.size(); ++k) {
            connects += trace[k].op == "Connect";
            disconnects += trace[k].op == "Disconnect";
        }
        if (disconnects >= connects) break;
        std::this_thread::sleep_for(Ms(20));
    }
    EXPECT_EQ(disconnects, connects);
    EXPECT_LE(connects, 2) << "the host opened a connection per entry or sample";

    auto data = kx::AcqData::Open(results);
    ASSERT_EQ(data->Count3(), 1);
    EXPECT_TRUE(data->Done(3, 1));
    kx::DataVector x, y;
    data->GetCurve(3, 1, 1, x, y);
    EXPECT_EQ(y.Count(), kEntries);
}

}  // namespace
}  // namespace systest
