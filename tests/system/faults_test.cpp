// Faults of the whole system with the real processes: the instrument server killed or frozen in
// the middle of a run, the host killed in the middle of a run, two hosts on one instrument, and a
// results file on a full or read-only disk. Each run is `ombrel run` against a drav-server of the
// test's own; what the run announced as stored is checked in the results file afterwards.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <thread>

#include "platform/framework/AcqData.h"
#include "platform/framework/DataVector.h"
#include "platform/framework/ErrorService.h"
#include "platform/instrument/client/DrAVClient.h"
#include "tests/system/system_support.h"

namespace systest {
namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

constexpr int kTimeoutMs = 1500;  // the client's time-out in these runs

Env With(Env env, const Env& more) {
    env.insert(env.end(), more.begin(), more.end());
    return env;
}

int Count(const std::vector<TraceLine>& trace, const std::string& command) {
    return static_cast<int>(std::count_if(trace.begin(), trace.end(), [&](const TraceLine& t) {
        return (t.op == "ExecCommand" || t.op == "StartCommand") && t.command == command;
    }));
}

int Locks(const std::vector<TraceLine>& trace) {
    return static_cast<int>(std::count_if(trace.begin(), trace.end(), [](const TraceLine& t) { return t.op == "Lock"; }));
}

// The connection that took the lock (the host's module), 0 when none did.
int LockHolder(const std::vector<TraceLine>& trace) {
    for (const auto& t : trace)
        if (t.op == "Lock" && t.error.empty()) return t.connection;
    return 0;
}

// The entries 1..n of sample 1 hold every point of the scan.
::testing::AssertionResult EntriesComplete(const fs::path& results, int n, int points) {
    kx::AcqDataPtr data;
    try {
        data = kx::AcqData::Open(results);
    } catch (const ax::Failure& f) {
        return ::testing::AssertionFailure() << "the results file does not open: " << f.what();
    }
    if (n == 0) return ::testing::AssertionSuccess();
    if (data->Count3() < 1) return ::testing::AssertionFailure() << "no sample in the file";
    kx::DataVector x;
    kx::VectorList ys;
    data->GetCurveSet(3, 1, 1, x, ys);
    if (ys.Count() < n) return ::testing::AssertionFailure() << ys.Count() << " entries in the file, " << n << " announced";
    for (int e = 1; e <= n; ++e)
        if (ys.Item(e)->Count() != points)
            return ::testing::AssertionFailure() << "entry " << e << " has " << ys.Item(e)->Count() << " of " << points << " points";
    return ::testing::AssertionSuccess();
}

class SystemFaults : public ::testing::Test {
protected:
    void SetUp() override {
        folder = std::make_unique<TempFolder>("kx-faults");
        server = std::make_unique<Server>(folder->Path(), "20");
        server->Start();
        env = With(server->ClientEnv(), {{"DRAV_TIMEOUT_MS", std::to_string(kTimeoutMs)}});
    }

    // A method made as a user makes one: an emission scan over `endNm - 360` nm in 0.5 nm at
    // `entries` excitation wavelengths from 300 nm.
    fs::path MakeMethod(const std::string& name, int entries, int endNm, const std::string& module = "spectral") {
        const fs::path path = *folder / (name + ".json");
        // 1 nm apart, or 0.025 nm for long lists that must stay inside the monochromator's range.
        const bool fine = entries > 400;
        char sweep[64];
        std::snprintf(sweep, sizeof sweep, "ExWl:300:%.3f:%s", 300 + (entries - 1) * (fine ? 0.025 : 1.0), fine ? "0.025" : "1");
        std::vector<std::string> args = {"method", "new", "--module", module, "-o", path.string(), "--sweep", sweep};
        if (module == "spectral") {
            for (const std::string& s : {std::string("WLStart=360"), "WLEnd=" + std::to_string(endNm)}) {
                args.push_back("--set");
                args.push_back(s);
            }
        }
        EXPECT_EQ(RunOmbrel(args, env, *folder / (name + ".method.err")), 0) << ReadFile(*folder / (name + ".method.err"));
        return path;
    }

    std::vector<std::string> RunArgs(const fs::path& method, const fs::path& results, const std::string& speed = "20") {
        return {"run", method.string(), "-o", results.string(), "--speed", speed};
    }

    // Waits (bounded) until the trace holds `scans` "Run Scan" commands.
    bool WaitForScans(Process& host, int scans, Ms timeout = Ms(20000)) {
        return host.WaitFor([&] { return Count(server->ReadTrace(), "Run Scan") >= scans; }, timeout);
    }

    std::unique_ptr<TempFolder> folder;
    std::unique_ptr<Server> server;
    Env env;
};

// --- the instrument server killed or frozen at seeded moments of a run -----------------------

struct ServerFault {
    const char* name;
    int signal;           // SIGKILL: gone; SIGSTOP: alive but silent
    unsigned seed;        // picks the moment
    bool userInterrupts;  // the user presses Ctrl-C three times while the server is silent
};

void PrintTo(const ServerFault& f, std::ostream* os) { *os << f.name; }

class ServerFaultMidRun : public SystemFaults, public ::testing::WithParamInterface<ServerFault> {};

TEST_P(ServerFaultMidRun, EndsWithAClearErrorKeepsWhatWasAnnouncedAndTheNextRunWorks) {
    const ServerFault& fault = GetParam();
    constexpr int kEntries = 7, kPoints = 101;
    const fs::path method = MakeMethod("m", kEntries, 410);
    const fs::path results = *folder / "run.kxr";

    std::mt19937 pick(fault.seed);
    const int scan = std::uniform_int_distribution<int>(1, kEntries - 1)(pick);
    const int delayMs = std::uniform_int_distribution<int>(0, 300)(pick);
    OmbrelRun run = StartOmbrel(RunArgs(method, results), env, *folder / "run.err");
    ASSERT_TRUE(WaitForScans(*run.process, scan)) << run.Stderr();
    std::this_thread::sleep_for(Ms(delayMs));
    const int announcedBefore = EntriesAnnounced(run.Stderr());
    if (fault.signal == SIGKILL) server->Kill(SIGKILL);
    else server->Pause();
    const auto faultAt = std::chrono::steady_clock::now();

    if (fault.userInterrupts) {
        std::this_thread::sleep_for(Ms(200));
        for (int i = 0; i < 3; ++i) {
            run.process->Signal(SIGINT);
            std::this_thread::sleep_for(Ms(50));
        }
        ASSERT_TRUE(run.process->Wait(Ms(3000))) << "three Ctrl-C do not end the host";
    } else {
        // One time-out for the call that meets the silence; the clean-up after it is quick.
        ASSERT_TRUE(run.process->Wait(Ms(kTimeoutMs + 2500))) << "the host hangs: " << run.Stderr();
    }
    const double endedAfterS = std::chrono::duration<double>(std::chrono::steady_clock::now() - faultAt).count();
    RecordProperty("SecondsFromFaultToEnd", std::to_string(endedAfterS));
    const std::string said = run.Stderr();
    const int announced = EntriesAnnounced(said);
    EXPECT_GE(announced, announcedBefore);
    if (fault.userInterrupts) {
        EXPECT_EQ(*run.process->ExitCode(), 128 + SIGINT) << said;
    } else {
        EXPECT_EQ(*run.process->ExitCode(), 1) << said;
        const char* reason = fault.signal == SIGKILL ? "Instrument server connection lost" : "Instrument server does not answer";
        EXPECT_NE(said.find(reason), std::string::npos) << said;
    }
    EXPECT_TRUE(EntriesComplete(results, announced, kPoints));

    // The next run, on a server started again (or woken up), measures as if nothing happened.
    if (fault.signal == SIGKILL) server->Start();
    else server->Resume();
    const fs::path again = *folder / "again.kxr";
    ASSERT_EQ(RunOmbrel(RunArgs(method, again), env, *folder / "again.err", Ms(60000)), 0) << ReadFile(*folder / "again.err");
    EXPECT_TRUE(EntriesComplete(again, kEntries, kPoints));
}

INSTANTIATE_TEST_SUITE_P(SeededMoments, ServerFaultMidRun,
                         ::testing::Values(ServerFault{"Killed1", SIGKILL, 11, false}, ServerFault{"Killed2", SIGKILL, 23, false},
                                           ServerFault{"Killed3", SIGKILL, 47, false}, ServerFault{"Frozen1", SIGSTOP, 5, false},
                                           ServerFault{"Frozen2", SIGSTOP, 31, false},
                                           ServerFault{"FrozenUserQuits", SIGSTOP, 8, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The client's side of a frozen server: one call waits the whole time-out, the calls after it
// only a moment, and once the server answers again the connection works as before.
TEST_F(SystemFaults, ASilentServerCostsOneTimeOutAndTheConnectionRecovers) {
    drav::DrAVClient::Settings s;
    s.socketPath = server->Socket().string();
    s.startServer = false;
    s.timeoutMs = kTimeoutMs;
    drav::DrAVClient client(s);
    ASSERT_FALSE(client.IsLocked());
    server->Pause();
    auto seconds = [](auto&& call) {
        const auto t0 = std::chrono::steady_clock::now();
        std::string text;
        try {
            call();
        } catch (const ax::Failure& f) {
            text = f.what();
        }
        EXPECT_NE(text.find("Instrument server does not answer"), std::string::npos) << text;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    std::string reply, error;
    EXPECT_GE(seconds([&] { client.ExecCommand("Get ExWl", reply, error); }), kTimeoutMs / 1000.0 * 0.9);
    for (int i = 0; i < 3; ++i) EXPECT_LT(seconds([&] { client.Lock(false, error); }), 0.6) << "call " << i + 2;
    server->Resume();
    client.ExecCommand("Get ExWl", reply, error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(reply, "350.0");
    EXPECT_FALSE(client.IsLocked());
}

// --- the host killed in the middle of a run -----------------------------------------------------

TEST_F(SystemFaults, AKilledHostFreesTheLockStopsItsScanAndLeavesAReadableFile) {
    constexpr int kEntries = 6, kPoints = 481;  // 12 s of instrument time per scan: 0.6 s here
    const fs::path method = MakeMethod("m", kEntries, 600);
    const fs::path results = *folder / "run.kxr";
    OmbrelRun run = StartOmbrel(RunArgs(method, results), env, *folder / "run.err");
    // Killed inside a scan once two entries are reported stored (the file takes them within a second).
    ASSERT_TRUE(run.process->WaitFor([&] { return EntriesAnnounced(run.Stderr()) >= 2; }, Ms(20000))) << run.Stderr();
    const int scans = Count(server->ReadTrace(), "Run Scan");
    ASSERT_TRUE(WaitForScans(*run.process, scans + 1)) << run.Stderr();
    std::this_thread::sleep_for(Ms(150));
    run.process->Signal(SIGKILL);
    ASSERT_TRUE(run.process->Wait(Ms(5000)));
    const int announced = EntriesAnnounced(run.Stderr());
    const int host = LockHolder(server->ReadTrace());
    ASSERT_NE(host, 0);

    // Another client gets the lock as soon as the server has seen the connection go.
    drav::DrAVClient::Settings s;
    s.socketPath = server->Socket().string();
    s.startServer = false;
    s.timeoutMs = 5000;
    drav::DrAVClient other(s);
    std::string error = "not tried";
    for (int i = 0; i < 100 && !error.empty(); ++i) {
        other.Lock(true, error);
        if (!error.empty()) std::this_thread::sleep_for(Ms(20));
    }
    EXPECT_EQ(error, "");
    const auto trace = server->ReadTrace();
    EXPECT_TRUE(std::any_of(trace.begin(), trace.end(),
                            [&](const TraceLine& t) { return t.connection == host && t.op == "Disconnect"; }));

    // The scan ended with the host: its last points, then "stopped" rather than the end of data,
    // and the instrument takes the next command at once instead of answering "busy".
    std::string reply, text;
    for (int i = 0; i < 20 && text.empty(); ++i) other.ExecCommand("Get Scan.Intensity", reply, text);
    EXPECT_EQ(text, "DrAV:Stopped");
    other.ExecCommand("Set ExWl=400.0", reply, text);
    EXPECT_EQ(text, "");

    EXPECT_TRUE(EntriesComplete(results, announced, kPoints));
    EXPECT_GE(announced, 2);
}

// The intensity module announces its data once per sample: a host killed in the third sample
// leaves the first two whole in the file, and claims no reading as stored that the file lacks.
TEST_F(SystemFaults, AKilledIntensityHostKeepsEverySampleItAnnounced) {
    constexpr int kEntries = 80;
    const fs::path method = MakeMethod("i", kEntries, 0, "intensity");
    const fs::path results = *folder / "run.kxr";
    std::vector<std::string> args = RunArgs(method, results, "max");
    for (const char* s : {"A", "B", "C"}) {
        args.push_back("--sample");
        args.push_back(s);
    }
    OmbrelRun run = StartOmbrel(args, env, *folder / "run.err");
    // Killed a few readings into the third sample, well within a second of its last commit.
    ASSERT_TRUE(run.process->WaitFor([&] { return Count(server->ReadTrace(), "Get Int") >= 2 * kEntries + 10; }, Ms(60000)))
        << run.Stderr();
    run.process->Signal(SIGKILL);
    ASSERT_TRUE(run.process->Wait(Ms(5000)));

    auto data = kx::AcqData::Open(results);
    ASSERT_GE(data->Count3(), 2);
    int inFile = 0;
    for (int32_t s = 1; s <= data->Count3(); ++s) {
        kx::DataVector x, y;
        data->GetCurve(3, s, 1, x, y);
        inFile += y.Count();
        if (s > 2) continue;
        EXPECT_TRUE(data->Done(3, s)) << "sample " << s;
        EXPECT_EQ(y.Count(), kEntries) << "sample " << s;
    }
    EXPECT_LE(EntriesAnnounced(run.Stderr()), inFile) << "readings reported as stored that the file does not hold";
}

// --- two hosts on one instrument -----------------------------------------------------------------

TEST_F(SystemFaults, ASecondHostCannotTakeOrChangeTheInstrumentWhileTheFirstHoldsIt) {
    constexpr int kEntries = 5, kPoints = 101;
    const fs::path method = MakeMethod("m", kEntries, 410);
    OmbrelRun first = StartOmbrel(RunArgs(method, *folder / "first.kxr"), env, *folder / "first.err");
    ASSERT_TRUE(WaitForScans(*first.process, 1)) << first.Stderr();
    const int firstHost = LockHolder(server->ReadTrace());
    ASSERT_NE(firstHost, 0);

    const int second = RunOmbrel(RunArgs(method, *folder / "second.kxr"), env, *folder / "second.err", Ms(30000));
    const std::string said = ReadFile(*folder / "second.err");
    EXPECT_EQ(second, 1) << said;
    EXPECT_NE(said.find("Instrument is locked by another client"), std::string::npos) << said;

    ASSERT_TRUE(first.process->Wait(Ms(60000)));
    EXPECT_EQ(*first.process->ExitCode(), 0) << first.Stderr();
    EXPECT_TRUE(EntriesComplete(*folder / "first.kxr", kEntries, kPoints));

    // Nothing the second host sent changed the instrument: every command of its connections was
    // refused, and so was every setup it tried to apply.
    int refused = 0;
    for (const auto& t : server->ReadTrace()) {
        if (t.connection == firstHost) continue;
        if (t.op == "ExecCommand" || t.op == "StartCommand") {
            EXPECT_EQ(t.error, "DrAV:Locked") << t.op << " " << t.command;
            ++refused;
        }
        if (t.op == "ApplySetup" || t.op == "LoadCurve" || t.op == "ResetInstrument" || t.op == "Lock") {
            EXPECT_FALSE(t.error.empty()) << t.op << " of the second host went through";
        }
    }
    RecordProperty("CommandsOfTheSecondHostRefused", refused);
}

// --- results on a full or read-only disk ----------------------------------------------------------

class SystemDisk : public SystemFaults {
protected:
    void SetUp() override {
        SystemFaults::SetUp();
        disk = *folder / "disk";
        out = *folder / "out";
        fs::create_directory(disk);
        fs::create_directory(out);
    }
    fs::path disk, out;
};

// The disk fills in the middle of the run, or already with the method copy at its start.
TEST_F(SystemDisk, AFullDiskEndsTheRunWithAnErrorThatSaysSoAndKeepsWhatWasCommitted) {
    struct Case {
        const char* name;
        int entries;
        uint64_t diskBytes;
        bool fullAtOnce;
    };
    constexpr int kPoints = 101;
    for (const Case& c : {Case{"in the middle", 60, 640 * 1024, false}, Case{"at the start", 20000, 256 * 1024, true}}) {
        SCOPED_TRACE(c.name);
        const fs::path method = MakeMethod(std::string("m") + std::to_string(c.entries), c.entries, 410);
        const size_t before = server->ReadTrace().size();
        ProcessOptions o;
        o.args = {Program("ombrel").string()};
        for (const auto& a : RunArgs(method, disk / "run.kxr")) o.args.push_back(a);
        o.env = env;
        o.stderrFile = *folder / "run.err";

        SmallDisk small;
        small.mountPoint = disk;
        small.bytes = c.diskBytes;
        small.copyOut = {"run.kxr", "run.kxr-wal"};
        small.copyTo = out;
        std::string why;
        std::optional<int> status = RunOnSmallDisk(o, small, Ms(60000), why);
        if (!status) {
            // No private mounts here: a file size limit on the host process stands in for the full disk.
            RecordProperty("SmallDisk", why);
            o.args = {Program("ombrel").string()};
            for (const auto& a : RunArgs(method, out / "run.kxr")) o.args.push_back(a);
            o.fileSizeLimitBytes = c.diskBytes;
            Process p(o);
            status = p.Wait(Ms(60000));
            ASSERT_TRUE(status);
        }
        const std::string said = ReadFile(*folder / "run.err");
        EXPECT_EQ(ExitCodeOf(*status), 1) << said;
        EXPECT_NE(said.find("Cannot write the results file"), std::string::npos) << said;
        const int announced = EntriesAnnounced(said);
        if (c.fullAtOnce) {
            EXPECT_EQ(announced, 0) << said;
            auto trace = server->ReadTrace();
            trace.erase(trace.begin(), trace.begin() + static_cast<std::ptrdiff_t>(std::min(before, trace.size())));
            EXPECT_EQ(Locks(trace), 0) << "the instrument was taken for a run that cannot store anything";
        } else {
            EXPECT_GE(announced, 1) << said;
            EXPECT_LT(announced, c.entries) << "the disk never got full: " << said;
            EXPECT_TRUE(EntriesComplete(out / "run.kxr", announced, kPoints));
        }
        std::error_code ec;
        fs::remove(out / "run.kxr", ec);
        fs::remove(out / "run.kxr-wal", ec);
    }
}

// An earlier results file on a disk that has become read-only: a run asked to replace it fails
// before it measures, says why, and the file stays as it was.
TEST_F(SystemDisk, AReadOnlyDiskRefusesTheRunBeforeItMeasuresAndKeepsTheOldFile) {
    constexpr int kEntries = 3, kPoints = 101;
    const fs::path method = MakeMethod("m", kEntries, 410);
    const fs::path earlier = *folder / "earlier.kxr";
    ASSERT_EQ(RunOmbrel(RunArgs(method, earlier), env, *folder / "earlier.err"), 0);
    ASSERT_TRUE(EntriesComplete(earlier, kEntries, kPoints));

    struct Case {
        const char* name;
        std::string file;
        bool overwrite;
    };
    for (const Case& c : {Case{"replace", "run.kxr", true}, Case{"new file", "new.kxr", false}}) {
        SCOPED_TRACE(c.name);
        const int locksBefore = Locks(server->ReadTrace());
        ProcessOptions o;
        o.args = {Program("ombrel").string()};
        for (const auto& a : RunArgs(method, disk / c.file)) o.args.push_back(a);
        if (c.overwrite) o.args.push_back("--overwrite");
        o.env = env;
        o.stderrFile = *folder / "ro.err";
        SmallDisk small;
        small.mountPoint = disk;
        small.readOnly = true;
        small.prepare = [&] {
            std::error_code ec;
            return fs::copy_file(earlier, disk / "run.kxr", ec);
        };
        small.copyOut = {"run.kxr", "run.kxr-wal"};
        small.copyTo = out;
        std::string why;
        std::optional<int> status = RunOnSmallDisk(o, small, Ms(60000), why);
        if (!status) {
            if (::geteuid() == 0) {
                GTEST_SKIP() << "no private mounts, and a read-only folder does not stop root: " << why;
            }
            fs::copy_file(earlier, disk / "run.kxr", fs::copy_options::overwrite_existing);
            ::chmod((disk / "run.kxr").c_str(), 0444);
            ::chmod(disk.c_str(), 0555);
            Process p(o);
            status = p.Wait(Ms(60000));
            ::chmod(disk.c_str(), 0755);
            fs::copy_file(disk / "run.kxr", out / "run.kxr", fs::copy_options::overwrite_existing);
            ASSERT_TRUE(status);
        }
        const std::string said = ReadFile(*folder / "ro.err");
            EXPECT_EQ(ExitCodeOf(*status), 2) << said;
        EXPECT_NE(said.find((disk / c.file).string()), std::string::npos) << "the message names no file: " << said;
        EXPECT_TRUE(EntriesComplete(out / "run.kxr", kEntries, kPoints));
        EXPECT_EQ(Locks(server->ReadTrace()), locksBefore) << "the instrument was taken for a run that cannot store anything";
    }
}

// A results file on a read-only disk, and one that keeps a rollback journal, is shown: read-only
// (it used to say "attempt to write a readonly database" or "unable to open database file")
// and unchanged, byte for byte.
TEST_F(SystemDisk, AResultsFileOnAReadOnlyDiskIsShownAndLeftAsItWas) {
    constexpr int kEntries = 3;
    const fs::path method = MakeMethod("m", kEntries, 410);
    const fs::path earlier = *folder / "earlier.kxr";
    ASSERT_EQ(RunOmbrel(RunArgs(method, earlier), env, *folder / "earlier.err"), 0);
    ASSERT_FALSE(fs::exists(earlier.string() + "-wal"));
    const fs::path journal = *folder / "journal.kxr";
    fs::copy_file(earlier, journal);
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(journal.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=DELETE;", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    for (const fs::path& file : {earlier, journal}) {
        SCOPED_TRACE(file.filename().string());
        const std::string bytes = ReadFile(file);
        ProcessOptions o;
        o.args = {Program("ombrel").string(), "results", "list", (disk / "run.kxr").string()};
        o.env = env;
        o.stdoutFile = *folder / "list.out";
        o.stderrFile = *folder / "list.err";
        SmallDisk small;
        small.mountPoint = disk;
        small.readOnly = true;
        small.prepare = [&] {
            std::error_code ec;
            return fs::copy_file(file, disk / "run.kxr", fs::copy_options::overwrite_existing, ec);
        };
        small.copyOut = {"run.kxr", "run.kxr-wal", "run.kxr-shm"};
        small.copyTo = out;
        std::string why;
        std::optional<int> status = RunOnSmallDisk(o, small, Ms(60000), why);
        if (!status) GTEST_SKIP() << "no private mounts: " << why;
        EXPECT_EQ(ExitCodeOf(*status), 0) << ReadFile(*folder / "list.err");
        EXPECT_NE(ReadFile(*folder / "list.out").find("completed"), std::string::npos) << ReadFile(*folder / "list.out");
        EXPECT_EQ(ReadFile(out / "run.kxr"), bytes) << "reading changed the file";
        EXPECT_FALSE(fs::exists(out / "run.kxr-wal"));
        std::error_code ec;
        for (const char* f : {"run.kxr", "run.kxr-wal", "run.kxr-shm"}) fs::remove(out / f, ec);
    }
}

}  // namespace
}  // namespace systest
