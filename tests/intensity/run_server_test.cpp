// The intensity run end to end: the control as a host drives it, the DrAV client, a private
// drav-server at full simulation speed and a results file on disk. A temperature sweep with a
// timed column, two samples kept side by side, the file opened again and shown once more.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "tests/common/DravServerProcess.h"
#include "tests/intensity/intensity_support.h"

namespace ombrel::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

constexpr int32_t kEntries = 5;
// The set temperatures, also used below as the reference for the measured ones.
const double kTemps[kEntries] = {20, 25, 30, 35, 40};
// Seconds after the start of the sample, one for each temperature. The last one fixes the shortest
// time a sample can take: 40 s.
const double kTimes[kEntries] = {0, 10, 20, 30, 40};

// The prefix is taken by value and extended in place, so the caller's text stays unchanged:
// "Sample " and 2 give "Sample 2".
std::string Numbered(std::string prefix, int32_t no) {
    prefix += std::to_string(no);
    return prefix;
}

// Each test gets its own server process, module, event log and results folder. The services behind
// them are shared by the whole test program, so SetUp puts them into a known state and TearDown
// removes the clock and the host again.
class IntensityServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& app = kx::AppService::Instance();
        // Clock and host are installed before the module exists, so it can't start out with those
        // of another test.
        app.InstallClock(std::make_shared<kx::ScaledClock>(0.0));
        host = std::make_shared<RecordingHost>();
        app.InstallHost(host);
        // A stop left over from an earlier test in the same program would end the first sample
        // here.
        app.RequestStop(false);
        kx::RunService::Instance().SetStopPending(false);
        server = std::make_unique<DravServerProcess>(std::vector<std::string>{"--seed", "11"});

        module = std::make_unique<Probe>();
        events = std::make_shared<EventLog>();
        module->Events().Connect(events);
        // Results are kept in this setup, which is why curves and captions below begin with the
        // container's name.
        ASSERT_EQ(module->SetupModule(UserSettings("False"), std::make_shared<kx::Rights>()), 0);
        ASSERT_EQ(module->SetInstrument(1, std::make_shared<kx::InstInfo>()), 0);
        module->Proxy()->Initialize(kx::InstInfo());
        // Initialize itself returns nothing that is checked; success is known only from this wait,
        // and the configuration display is updated after it.
        ASSERT_EQ(module->Proxy()->WaitInitialized(), 0);
        ASSERT_EQ(module->UpdateConfigDisplay(), 0);

        // mkdtemp writes the unique name over the six X characters, so this must be a writable
        // array and not a pointer to a literal.
        char folder[] = "/tmp/intensity-results-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        resultsFolder = folder;
    }
    void TearDown() override {
        // The module goes first, while the server it talks to is still running.
        module.reset();
        server.reset();
        std::error_code ec;
        // TearDown also runs after a failed assertion in SetUp, when the folder may not have been
        // made yet. The error code keeps a failed removal from throwing.
        if (!resultsFolder.empty()) fs::remove_all(resultsFolder, ec);
        auto& app = kx::AppService::Instance();
        app.InstallClock(nullptr);
        app.InstallHost(nullptr);
    }

    // The user's method: a new one switched to "Flexible", a temperature sweep with a timed column.
    kx::MethodPtr UsersMethod() {
        module->ClearMethod();
        // On the sample's band with open slits, so that every reading stands well above the noise.
        const std::pair<const char*, double> setup[] = {
            {"ExWl", 350}, {"EmWl", 450}, {"ExSlit", 5}, {"EmSlit", 5}, {"Voltage", 600}, {"IntTime", 0.5}};
        // These go through the settings control, not into a method object; UpdateMethod below
        // collects them together with the grid.
        for (const auto& [key, value] : setup) module->UCDRAV->SetParamValue(key, kx::Variant(value));
        module->KxEParamMode->PickChoice(2);
        kx::KxSpread& grid = *module->KxSScan;
        const auto params = grid.ColumnChoices();
        grid.SetNrRows(kEntries);
        grid.ChooseColumnParam(1, "Temp");
        // With position 0 the new column lands behind Temp, so Temp stays column 1 and Time
        // becomes column 2, as the cells below expect.
        grid.InsertColumn(params->Item(params->IndexOf("Time")), 0);
        // Grid rows count from 1 and the arrays from 0, hence r - 1.
        for (int32_t r = 1; r <= kEntries; ++r) {
            grid.SetCell(1, r, kTemps[r - 1]);
            grid.SetCell(2, r, kTimes[r - 1]);
        }
        auto method = std::make_shared<kx::Method>();
        // The fatal ASSERT macros work only in functions returning void, and this one returns the
        // method.
        EXPECT_EQ(module->UpdateMethod(method), 0);
        return method;
    }

    std::shared_ptr<RecordingHost> host;
    std::unique_ptr<DravServerProcess> server;
    std::unique_ptr<Probe> module;
    std::shared_ptr<EventLog> events;
    fs::path resultsFolder;
};

TEST_F(IntensityServerTest, TwoSamplesOfATimedTemperatureSweepReachTheFileAndShowAgainFromIt) {
    const kx::MethodPtr method = UsersMethod();
    ASSERT_EQ(method->ColCount(1), 2);

    // What a host does: load the saved method, store it once more, open the results file.
    ASSERT_EQ(module->LoadMethod(method), 0);
    ASSERT_EQ(module->UpdateMethod(method), 0);
    const fs::path path = resultsFolder / "run.kxr";
    auto data = kx::AcqData::Create(path, "Run");
    data->SetMethod(*method);
    std::vector<int32_t> announcedAt;
    // Results are committed to the file inside the event, that is, while MeasureSample is still
    // running. Other events are ignored.
    events->onEvent = [&](int32_t dispid) {
        if (dispid != dispid::NewDataAvail) return;
        data->Commit();
        announcedAt.push_back(kx::AppService::Instance().GetTime());
    };

    ASSERT_EQ(module->InitMeasurement(method, data), 0);
    for (int32_t no = 1; no <= 2; ++no) {
        auto info = Sample(Numbered("Sample ", no));
        // The sample is entered in the container before it is measured, so its name is stored
        // there for showing the file later.
        data->AddSample(1, no, *info);
        const int32_t start = kx::AppService::Instance().GetTime();
        ASSERT_EQ(module->MeasureSample(method, 1, no, info), 0) << no;
        // Time counts in hundredths of a second, so 40 s are 4000. It is a lower bound because the
        // readings themselves may take time as well.
        EXPECT_GE(kx::AppService::Instance().GetTime() - start, 4000) << "the last entry reads 40 s in";
    }
    EXPECT_EQ(module->ExitMeasurement(method), 0);
    EXPECT_EQ(announcedAt.size(), 2u);  // once per sample

    // The views: one curve and one column per sample, named after the container.
    kx::KxGraph& graph = *module->KxGResult;
    kx::KxSpread& table = *module->KxSResult;
    ASSERT_EQ(graph.CurveCount(), 2);
    EXPECT_EQ(graph.CurveName(1), "Run.Sample 1");
    EXPECT_EQ(graph.CurveName(2), "Run.Sample 2");
    EXPECT_EQ(graph.CurvePointCount(2), kEntries);
    // Temp, Time and one intensity column for each sample.
    ASSERT_EQ(table.NrCols(), 4);
    ASSERT_EQ(table.NrRows(), kEntries);
    std::vector<std::string> keys, captions;
    for (int32_t c = 1; c <= 4; ++c) {
        keys.push_back(table.ColParam(c)->Key());
        captions.push_back(table.ColParam(c)->Caption());
    }
    EXPECT_THAT(keys, ElementsAre("Temp", "Time", "IntR1", "IntR2"));
    EXPECT_EQ(captions[2], "Int(Run.Sample 1)");
    EXPECT_EQ(captions[3], "Int(Run.Sample 2)");
    EXPECT_EQ(table.Cell(2, 5).ToDouble(), 40.0);

    // The file, opened again: 2 x 5 pairs of intensity and temperature, both samples complete.
    data.reset();
    // The checks below read from a container opened from the path, so they test what reached the
    // disk.
    auto reopened = kx::AcqData::Open(path);
    ASSERT_EQ(reopened->Count1(), 2);
    for (int32_t s = 1; s <= 2; ++s) {
        EXPECT_EQ(reopened->ValueCount(1, s), 2 * kEntries) << s;
        EXPECT_TRUE(reopened->Done(1, s)) << s;
        kx::DataVector x, intensity, temperature;
        reopened->GetCurve(1, s, 1, x, intensity);
        reopened->GetCurve(1, s, 2, x, temperature);
        EXPECT_THAT(x.Values(), ElementsAre(20, 25, 30, 35, 40));
        // Both lengths are settled before the loop reads by index.
        ASSERT_EQ(intensity.Count(), kEntries);
        ASSERT_EQ(temperature.Count(), kEntries);
        for (int32_t e = 1; e <= kEntries; ++e) {
            EXPECT_GT(intensity.GetValue(e), 0.0) << "lamp on, sample " << s << " entry " << e;
            // The measured temperature only comes close to the set one, hence the tolerance of
            // 1.5.
            EXPECT_NEAR(temperature.GetValue(e), kTemps[e - 1], 1.5) << "sample " << s << " entry " << e;
            // Exact equality is right here, since the table shows the stored value itself. Sample
            // 1 is in column 3, after Temp and Time.
            EXPECT_EQ(table.Cell(2 + s, e).ToDouble(), intensity.GetValue(e)) << s << ", " << e;
        }
    }

    // Shown again from the file, after the page was cleared.
    module->ClearAcqData();
    EXPECT_EQ(graph.CurveCount(), 0);
    EXPECT_EQ(module->LoadAcqData(reopened), 0);
    ASSERT_EQ(graph.CurveCount(), 2);
    EXPECT_EQ(graph.CurveName(2), "Run.Sample 2");
    ASSERT_EQ(table.NrCols(), 4);
    EXPECT_EQ(table.ColParam(4)->Key(), "IntR2");
    kx::DataVector x, intensity;
    reopened->GetCurve(1, 2, 1, x, intensity);
    // Column 4, row 3 is the third entry of sample 2, now filled from the file.
    EXPECT_EQ(table.Cell(4, 3).ToDouble(), intensity.GetValue(3));
}

TEST_F(IntensityServerTest, SamplesOfResultTypeThreeGetIntSColumns) {
    // Replaces the choice made in SetUp: with true, old results are cleared when a run starts.
    ASSERT_EQ(module->SetupModule(UserSettings(true), std::make_shared<kx::Rights>()), 0);
    const kx::MethodPtr method = UsersMethod();
    ASSERT_EQ(module->LoadMethod(method), 0);
    auto data = std::make_shared<kx::AcqData>();
    // This container lives in memory only. It has a name, so the captions without "Run." below
    // result from the clearing, not from a missing name.
    data->SetName("Run");
    data->SetMethod(*method);
    ASSERT_EQ(module->InitMeasurement(method, data), 0);
    for (int32_t no = 1; no <= 2; ++no) {
        auto info = Sample(Numbered("S", no));
        data->AddSample(3, no, *info);
        ASSERT_EQ(module->MeasureSample(method, 3, no, info), 0);
    }
    EXPECT_EQ(module->ExitMeasurement(method), 0);

    kx::KxSpread& table = *module->KxSResult;
    // Clearing applies to runs, not to samples: both samples of this run keep their column beside
    // Temp and Time.
    ASSERT_EQ(table.NrCols(), 4);
    EXPECT_EQ(table.ColParam(3)->Key(), "IntS1");
    EXPECT_EQ(table.ColParam(4)->Key(), "IntS2");
    EXPECT_EQ(table.ColParam(4)->Caption(), "Int(S2)");  // results are cleared: no container name
    EXPECT_EQ(module->KxGResult->CurveName(1), "S1");
    EXPECT_TRUE(data->Done(3, 2));
    EXPECT_EQ(events->Count(dispid::NewDataAvail), 2);
}

}  // namespace
}  // namespace ombrel::testing
