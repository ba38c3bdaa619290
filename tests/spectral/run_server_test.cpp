// The spectral run end to end: the control as a host drives it, the DrAV client, a private
// drav-server with a command trace, and a results file on disk. Also a user stop during a scan,
// a pending stop of the run, and the server killed in the middle of a sample.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/AcqModuleInterface.h"
#include "common/ScanParams.h"
#include "platform/framework/LanguageService.h"
#include "tests/spectral/run_support.h"

// Runs whole measurements against a real server process and checks the result from three sides:
// the commands the server traced, the events and curves of the control, and the values read back
// from the file. A test calls Start first, which brings up the clock, the host, the server, the
// module, the method and the data container in that order. It then goes through InitMeasurement,
// Measure and ExitMeasurement and opens the results file again. Stops and the server's death are
// triggered from callbacks that run inside Measure, on a new-data event or while the control pumps
// events.
extern char** environ;

namespace ombrel::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;

// A drav-server of the test's own on a socket in a fresh folder, named to the client by
// $DRAV_SOCKET; it logs every command to trace.txt in that folder.
class ServerProcess {
public:
    explicit ServerProcess(const std::string& speed) {
        const char* binDir = std::getenv("KX_BIN_DIR");
        const fs::path program = fs::path(binDir ? binDir : ".") / "drav-server";
        if (!fs::exists(program)) throw std::runtime_error("no drav-server at " + program.string());
        char folder[] = "/tmp/run-server-XXXXXX";
        if (!mkdtemp(folder)) throw std::runtime_error("no temporary folder");
        mFolder = folder;
        mSocket = mFolder / "drav.sock";
        // Set in this process, where the client runs, and with overwrite on, so that a later
        // test's server replaces the path of an earlier one.
        setenv("DRAV_SOCKET", mSocket.c_str(), 1);
        std::vector<std::string> args = {program.string(), "--socket", mSocket.string(), "--speed", speed,
                                         "--seed",         "7",        "--trace",       Trace().string()};
        // posix_spawn takes mutable, null-terminated pointers. They point into the strings of
        // args, which therefore must stay unchanged until the call has returned.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&mPid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("drav-server could not be started");
        // Up to 1000 tries 10 ms apart give the server roughly ten seconds. Returning only once a
        // connection succeeds lets the client connect at once.
        for (int i = 0; i < 1000 && !Listening(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!Listening()) throw std::runtime_error("drav-server does not listen");
    }
    ~ServerProcess() {
        // Kill waits for the process to end, so the folder is removed when the server no longer
        // writes its trace. The error_code overload keeps remove_all from throwing out of the
        // destructor.
        Kill(SIGTERM);
        std::error_code ec;
        fs::remove_all(mFolder, ec);
    }
    void Kill(int signal = SIGKILL) {
        // A test may kill the server before the destructor does, so a second call must do nothing.
        // The check matters for more than tidiness: kill with pid -1 would signal every process
        // this user may signal.
        if (mPid <= 0) return;
        kill(mPid, signal);
        int status = 0;
        // Reaps the child, so that no zombie stays behind and its pid is free before it is
        // forgotten here.
        waitpid(mPid, &status, 0);
        mPid = -1;
    }
    fs::path Trace() const { return mFolder / "trace.txt"; }
    const fs::path& Folder() const { return mFolder; }

    // The commands of the trace, one per ExecCommand / StartCommand, consecutive scan reads folded.
    std::vector<std::string> Commands() const {
        std::vector<std::string> out;
        std::ifstream in(Trace());
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> f;
            std::stringstream ss(line);
            // Fields are separated by tabs; the third names the call and the fourth is the command
            // text.
            for (std::string field; std::getline(ss, field, '\t');) f.push_back(field);
            if (f.size() < 4 || (f[2] != "ExecCommand" && f[2] != "StartCommand")) continue;
            // How often the client polls depends on timing, so a row of reads becomes one marker.
            // Run Scan, three reads and Set Lamp=Off give Run Scan, <reads>, Set Lamp=Off; reads
            // after another command start a new marker.
            if (f[3] == "Get Scan.Intensity" && !out.empty() && out.back() == "<reads>") continue;
            out.push_back(f[3] == "Get Scan.Intensity" ? "<reads>" : f[3]);
        }
        return out;
    }

private:
    // Connecting tells more than looking for the socket file, which exists from bind on, before
    // the server listens.
    bool Listening() const {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, mSocket.c_str(), sizeof(addr.sun_path) - 1);
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
        close(fd);
        return ok;
    }
    fs::path mFolder, mSocket;
    pid_t mPid = -1;
};

// A host that lets a test act while the control waits (the pump runs during every wait).
class PumpingHost : public RecordingHost {
public:
    void ProcessEvents(int) override {
        // Runs on the call stack of the waiting control, so a callback acts in the middle of
        // MeasureSample.
        if (onPump) onPump();
    }
    std::function<void()> onPump;
};

// Both ends count: 240 nm / 0.5 nm is 480 steps, hence 481 points.
constexpr int32_t kPoints = 481;  // 360..600 nm in 0.5 nm steps
constexpr int32_t kEntries = 3;

class RunServerTest : public ::testing::Test {
protected:
    // A function of its own and not SetUp, because the tests need different speeds.
    void Start(const std::string& serverSpeed, double clockSpeed) {
        auto& app = kx::AppService::Instance();
        app.InstallClock(std::make_shared<kx::ScaledClock>(clockSpeed));
        host = std::make_shared<PumpingHost>();
        app.InstallHost(host);
        // The stop flags live in singletons and would otherwise carry over from an earlier test
        // into this run.
        app.RequestStop(false);
        kx::RunService::Instance().SetStopPending(false);
        // The server comes before the module, as its constructor sets the socket path that the
        // client reads.
        server = std::make_unique<ServerProcess>(serverSpeed);

        module = std::make_unique<UCOmbrel3D>();
        events = std::make_shared<EventLog>();
        module->Events().Connect(events);
        auto rights = std::make_shared<kx::Rights>();
        ASSERT_EQ(module->SetupModule(std::make_shared<kx::UserCfg>(), rights), 0);
        ASSERT_EQ(module->SetInstrument(1, std::make_shared<kx::InstInfo>()), 0);
        ASSERT_NE(module->Proxy(), nullptr);
        module->Proxy()->Initialize(kx::InstInfo());
        // Initialize only starts the work; the configuration is displayed after the wait has
        // confirmed success.
        ASSERT_EQ(module->Proxy()->WaitInitialized(), 0);
        ASSERT_EQ(module->UpdateConfigDisplay(), 0);
        graph = FindControl<kx::KxGraph>(*module, "KxGResult");
        table = FindControl<kx::KxSpread>(*module, "KxSResult");
        ASSERT_TRUE(graph && table);

        method = BuildMethod();
        char folder[] = "/tmp/run-results-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        resultsFolder = folder;
        resultsPath = resultsFolder / "run.kxr";
        data = kx::AcqData::Create(resultsPath, "Run");
        data->SetMethod(*method);
        // The host commits what each announcement says is there.
        events->onEvent = [this](int32_t dispid) {
            // The parameter has the same name as the namespace, yet dispid::NewDataAvail still
            // finds the constant, because a name before :: is looked up among namespaces and types
            // only.
            if (dispid == dispid::NewDataAvail) data->Commit();
        };
    }
    void TearDown() override {
        // The module goes first, while the data, the server, the clock and the host it works with
        // still exist. The data is released before its folder is deleted, and resetting a server
        // that a test already dropped does nothing.
        module.reset();
        data.reset();
        server.reset();
        std::error_code ec;
        // Empty if Start ended before the folder was made.
        if (!resultsFolder.empty()) fs::remove_all(resultsFolder, ec);
        auto& app = kx::AppService::Instance();
        app.RequestStop(false);
        kx::RunService::Instance().SetStopPending(false);
        app.InstallClock(nullptr);
        app.InstallHost(nullptr);
    }

    // The user's method: an emission scan 360..600 nm in 0.5 nm at three excitation wavelengths, the
    // emission slit swept with them; the lamp is switched for the scans only.
    kx::MethodPtr BuildMethod() {
        module->ClearMethod();
        FindControl<kx::KxEntry>(*module, "KxEWLStart")->SetValue(360.0);
        FindControl<kx::KxEntry>(*module, "KxEWLEnd")->SetValue(600.0);
        auto m = std::make_shared<kx::Method>();
        // Fills the empty method from the control, so that ParamMode can be found by its key and
        // table 2 can be reshaped below.
        EXPECT_EQ(module->UpdateMethod(m), 0);
        m->SetParamValue(m->ParamIndex("ParamMode"), "Flexible");
        const auto params = BuildScanParamList(ScanParamOptions::Spectral());
        m->SetColCount(2, 2);
        m->SetColParam(2, 1, params->Item(1));  // ExWl
        m->SetColParam(2, 2, params->Item(4));  // EmSlit
        m->SetRowCount(2, kEntries);
        const double ex[kEntries] = {330, 340, 350}, slit[kEntries] = {5, 5, 10};
        for (int32_t r = 1; r <= kEntries; ++r) {
            m->SetCell(2, 1, r, ex[r - 1]);
            m->SetCell(2, 2, r, slit[r - 1]);
        }
        // Loading and storing once more sends the edited entry table through the control, so the
        // run uses the method as the control writes it.
        EXPECT_EQ(module->LoadMethod(m), 0);
        EXPECT_EQ(module->UpdateMethod(m), 0);  // what the host saves and runs
        EXPECT_EQ(m->RowCount(1), kPoints);
        return m;
    }

    int32_t Measure(int32_t sampleNo) {
        auto info = std::make_shared<kx::SampleInfo>();
        info->SetValue(kx::RunService::Instance().SampleNameKey(), "Sample " + std::to_string(sampleNo));
        // The sample is entered in the container before it is measured, under the same two numbers
        // that the tests later use to read its values.
        data->AddSample(3, sampleNo, *info);
        return module->MeasureSample(method, 3, sampleNo, info);
    }

    std::shared_ptr<PumpingHost> host;
    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<UCOmbrel3D> module;
    std::shared_ptr<EventLog> events;
    // Owned by the module, so this pointer and the next are invalid once it is reset.
    kx::KxGraph* graph = nullptr;
    kx::KxSpread* table = nullptr;
    kx::MethodPtr method;
    fs::path resultsFolder, resultsPath;
    kx::AcqDataPtr data;
};

TEST_F(RunServerTest, TwoSamplesOfThreeScansReachTheFileAndShowAgainFromIt) {
    Start("max", 0.0);
    ASSERT_EQ(module->InitMeasurement(method, data), 0);
    ASSERT_EQ(Measure(1), 0);
    ASSERT_EQ(Measure(2), 0);
    EXPECT_EQ(module->ExitMeasurement(method), 0);
    // One announcement per entry: 2 samples with 3 entries each.
    EXPECT_EQ(events->Count(dispid::NewDataAvail), 6);
    EXPECT_EQ(graph->CurveCount(), 6);  // the live curves of both samples

    // Setup, then per entry: parameters, start position, lamp, scan, reads, lamp off.
    const auto commands = server->Commands();
    // Splits the trace: the setup ends with this command, and the run is everything after it.
    const auto enableScan = std::find(commands.begin(), commands.end(), "Enable Scan");
    ASSERT_NE(enableScan, commands.end());
    // The search stops at enableScan, so getting that iterator back means that the command was not
    // sent during setup.
    const auto enablePhos = std::find(commands.begin(), enableScan, "Enable Phos");
    EXPECT_NE(enablePhos, enableScan);
    const std::vector<std::string> setupTail = {"Set Scan.Type=2",       "Set Scan.Start=360.0", "Set Scan.End=600.0",
                                                "Set Scan.Interval=0.5", "Set Scan.Speed=1200",  "Enable Scan"};
    // Keeps the steps back by 5 and 6 below inside the vector.
    ASSERT_GE(enableScan - commands.begin(), 7);
    EXPECT_THAT(std::vector<std::string>(enableScan - 5, enableScan + 1), ElementsAreArray(setupTail));
    EXPECT_EQ((enableScan - 6)->rfind("SetM Wl=", 0), 0u);  // the scan start position first
    std::vector<std::string> expected;
    for (int sample = 1; sample <= 2; ++sample) {
        expected.push_back("<SimFactor>");
        const char* ex[kEntries] = {"330.0", "340.0", "350.0"};
        const char* slit[kEntries] = {"5.0", "5.0", "10.0"};
        for (int e = 0; e < kEntries; ++e) {
            // Six commands per entry, with the slit sent even when it stays at 5.0. A sample makes
            // 1 + 3 * 6 = 19 commands, so the whole run has 38 and the final lamp command.
            for (const std::string& c : {std::string("Set EmSlit=") + slit[e], std::string("SetM Wl=") + ex[e] + ";360.0",
                                        std::string("Set Lamp=On"), std::string("Run Scan"), std::string("<reads>"),
                                        std::string("Set Lamp=Off")})
                expected.push_back(c);
        }
    }
    expected.push_back("Set Lamp=Off");  // ExitMeasurement: the method switches the lamp per scan
    std::vector<std::string> run(enableScan + 1, commands.end());
    // The factor's value is not under test, only that it is sent once per sample, ahead of the
    // entries.
    for (auto& c : run)
        if (c.rfind("Set SimFactor=", 0) == 0) c = "<SimFactor>";
    EXPECT_THAT(run, ElementsAreArray(expected));

    // The file, opened again, holds both samples whole and marked complete.
    auto reopened = kx::AcqData::Open(resultsPath);
    ASSERT_EQ(reopened->Count3(), 2);
    for (int32_t s = 1; s <= 2; ++s) {
        EXPECT_EQ(reopened->ValueCount(3, s), kEntries * kPoints);
        EXPECT_TRUE(reopened->Done(3, s));
    }
    module->ClearAcqData();
    EXPECT_EQ(module->LoadAcqData(reopened), 0);
    // Loading the file shows only its last sample: 3 curves instead of the 6 live ones, named
    // after sample 2.
    ASSERT_EQ(graph->CurveCount(), kEntries);
    EXPECT_EQ(graph->CurveName(1), reopened->Name3(2) + "(330.0)");
    EXPECT_EQ(graph->CurvePointCount(3), kPoints);
    graph->ShowTableRequest();
    EXPECT_EQ(table->NrCols(), kEntries + 1);
    EXPECT_EQ(table->NrRows(), kPoints);
    kx::DataVector x;
    kx::VectorList ys;
    reopened->GetCurveSet(3, 2, 1, x, ys);
    // Column 1 holds the wavelengths, so column 4 is the third curve; the table must match the
    // file exactly.
    EXPECT_EQ(table->Cell(4, kPoints).ToDouble(), ys.Item(3)->GetValue(kPoints));
    EXPECT_EQ(table->Cell(1, kPoints).ToDouble(), 600.0);
    // Indexes count from 1, so value 200 lies at 360 + 199 * 0.5 = 459.5 nm.
    EXPECT_GT(ys.Item(1)->GetValue(200), 0.0);  // a real spectrum, lamp on
}

TEST_F(RunServerTest, AUserStopDuringAScanStopsTheInstrumentAndKeepsTheEntriesBefore) {
    // A scan of 481 points takes 12 s of instrument time: at speed 10 the stop comes long before
    // the scan's end even on a busy machine.
    Start("10", 10.0);
    ASSERT_EQ(module->InitMeasurement(method, data), 0);
    host->onPump = [this] {
        // Points in the second curve mean that the first entry is finished and the second scan is
        // under way.
        if (graph->CurveCount() >= 2 && graph->CurvePointCount(2) > 0) kx::AppService::Instance().RequestStop(true);
    };
    const int32_t rc = Measure(1);
    host->onPump = nullptr;
    EXPECT_EQ(rc, MessageNumber("DrAV", "Stopped"));
    EXPECT_EQ(events->Count(dispid::NewDataAvail), 1);
    const auto commands = server->Commands();
    // The stopped scan is the second, and the third is never started.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "Run Scan"), 2);
    EXPECT_EQ(module->ExitMeasurement(method), 0);
    kx::AppService::Instance().RequestStop(false);

    auto reopened = kx::AcqData::Open(resultsPath);
    // One entry's worth of values: the points already drawn from the stopped scan do not reach the
    // file.
    EXPECT_EQ(reopened->ValueCount(3, 1), kPoints);
}

TEST_F(RunServerTest, APendingStopEndsTheSampleAfterTheAnnouncedEntry) {
    Start("max", 0.0);
    ASSERT_EQ(module->InitMeasurement(method, data), 0);
    // Replaces the handler from Start, so it has to commit by itself. The stop becomes pending
    // only after that, while the first entry is being announced.
    events->onEvent = [this](int32_t dispid) {
        if (dispid != dispid::NewDataAvail) return;
        data->Commit();
        kx::RunService::Instance().SetStopPending(true);
    };
    EXPECT_EQ(Measure(1), kx::ErrorService::Instance().ErrorNumber(kx::RunService::Instance().StopCode()));
    EXPECT_EQ(events->Count(dispid::NewDataAvail), 1);
    EXPECT_EQ(module->ExitMeasurement(method), 0);
    auto reopened = kx::AcqData::Open(resultsPath);
    EXPECT_EQ(reopened->ValueCount(3, 1), kPoints);
}

TEST_F(RunServerTest, TheServerDyingMidRunEndsTheSampleWithAnErrorAndLosesNothingAnnounced) {
    Start("10", 10.0);
    ASSERT_EQ(module->InitMeasurement(method, data), 0);
    host->onPump = [&] {
        // The pointer is tested first because this callback keeps running after the reset. Kill
        // sends SIGKILL, whereas the reset alone would let the server end on SIGTERM.
        if (server && graph->CurveCount() >= 2 && graph->CurvePointCount(2) > 0) {
            server->Kill();
            server.reset();
        }
    };
    // Real time, since the application's clock runs scaled in this test; the duration is only
    // recorded, not checked.
    const auto started = std::chrono::steady_clock::now();
    const int32_t rc = Measure(1);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    host->onPump = nullptr;
    EXPECT_NE(rc, 0);
    EXPECT_FALSE(kx::ErrorService::Instance().ErrorText(rc).empty());
    EXPECT_EQ(events->Count(dispid::NewDataAvail), 1);
    EXPECT_EQ(module->ExitMeasurement(method), 0);
    RecordProperty("SecondsUntilTheSampleEnded", std::to_string(seconds));

    // Releases the writing container first, so the values are read from the file with no writer
    // left.
    data.reset();
    auto reopened = kx::AcqData::Open(resultsPath);
    EXPECT_EQ(reopened->ValueCount(3, 1), kPoints);
}

}  // namespace
}  // namespace ombrel::testing
