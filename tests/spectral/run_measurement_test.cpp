// The spectral run against an in-process instrument on a virtual clock: command order per entry,
// timed entries and their countdown, special columns, completion marks, stops and failures.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/AcqModuleInterface.h"
#include "common/ModuleMessages.h"
#include "tests/spectral/run_support.h"

namespace ombrel::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Sent once for each read of a running scan. A scan whose data come in one chunk takes two reads,
// because the second one finds the end of the data.
constexpr const char* kRead = "Get Scan.Intensity";

// 400..402 nm in steps of 0.5: five points per scan.
MethodSpec SmallScan() {
    // Fields not set here keep the defaults of MethodSpec. The scripted scans have to match the
    // five points where a test compares whole entries, such as "1;2;3;4;5".
    MethodSpec spec;
    spec.start = 400;
    spec.end = 402;
    spec.step = 0.5;
    return spec;
}

// Reads one entry's values back from the results container. Entries count from 1; an entry that
// was never stored gives an empty vector, so the comparison fails instead of reading past the
// list.
std::vector<double> StoredEntry(const kx::AcqData& data, kx::ResType type, int32_t sampleNo, int32_t entry) {
    kx::DataVector x;
    kx::VectorList ys;
    data.GetCurveSet(type, sampleNo, 1, x, ys);
    if (entry > ys.Count()) return {};
    return ys.Item(entry)->Values();
}

class RunTest : public ModuleTest {
protected:
    // Measures sample 1 of the given type; the host adds the sample first.
    int32_t Measure(const kx::MethodPtr& method, const kx::AcqDataPtr& data, kx::ResType type = 1,
                    int32_t sampleNo = 1, const std::string& name = "S1") {
        auto info = Sample(name);
        data->AddSample(type, sampleNo, *info);
        return module->MeasureSample(method, type, sampleNo, info);
    }

    // Flattens the fake's call log into one list in call order. "Set SimFactor=" is left out
    // because it belongs to the sample and is sent even when there are no entries. Angle brackets
    // mark stops and events, so they cannot be mistaken for command texts.
    std::vector<std::string> EntryCommands() const {
        std::vector<std::string> out;
        for (const auto& c : fake->calls) {
            if (c.op == "ExecCommand" || c.op == "StartCommand") {
                if (c.text.rfind("Set SimFactor=", 0) != 0) out.push_back(c.text);
            } else if (c.op == "Event" || c.op == "Stop") {
                out.push_back(c.op == "Stop" ? "<Stop>" : "<" + c.text + ">");
            }
        }
        return out;
    }

    // Writes the event into the fake's call log, which puts commands and announcements into one
    // order that EntryCommands can return.
    void RecordEventsInCalls() {
        events->onEvent = [this](int32_t dispid) {
            if (dispid == dispid::NewDataAvail) fake->Record("Event", "NewDataAvail");
        };
    }
};

TEST_F(RunTest, EachEntryRunsInTheFixedOrderAndIsStoredBeforeItIsAnnounced) {
    MethodSpec spec = SmallScan();
    spec.autoLamp = true;
    spec.columns = {{"ExWl"}, {"ExSlit"}};
    // In this emission scan ExWl is the fixed wavelength and appears only in the "SetM Wl"
    // position, while ExSlit is sent as a property of its own. Each row therefore gives one "Set"
    // and one "SetM".
    spec.rows = {{350.0, 5.0}, {360.0, 10.0}};
    // Puts ExSlit into the method as a parameter with 2.5, so the run has something to overwrite;
    // it must end at 10.0, the value of the last row.
    spec.extraParams = {{"ExSlit", 2.5}};
    fake->defaultPoints = 5;
    auto method = MakeMethod(spec);
    auto data = StartRun(method);
    RecordEventsInCalls();
    std::vector<int64_t> valuesWhenAnnounced;
    std::vector<bool> doneWhenAnnounced;
    // Keeps the handler that logs the event and calls it from the new one, since only one handler
    // can be set at a time.
    auto inner = events->onEvent;
    events->onEvent = [&](int32_t dispid) {
        inner(dispid);
        if (dispid != dispid::NewDataAvail) return;
        // Sampled inside the event: after the run the container would show only the final 10
        // values and could not tell whether they were stored before or after the announcement.
        valuesWhenAnnounced.push_back(data->ValueCount(1, 1));
        doneWhenAnnounced.push_back(data->Done(1, 1));
    };
    std::vector<int32_t> readTimes;
    fake->onCall = [&](const FakeCall& c) {
        if (c.text == kRead) readTimes.push_back(kx::AppService::Instance().GetTime());
    };

    ASSERT_EQ(Measure(method, data), 0);

    const std::vector<std::string> entry1 = {"Set ExSlit=5.0", "SetM Wl=350.0;400.0", "Set Lamp=On", "Run Scan",
                                             kRead, kRead, "Set Lamp=Off", "<NewDataAvail>"};
    const std::vector<std::string> entry2 = {"Set ExSlit=10.0", "SetM Wl=360.0;400.0", "Set Lamp=On", "Run Scan",
                                             kRead, kRead, "Set Lamp=Off", "<NewDataAvail>"};
    std::vector<std::string> expected = entry1;
    expected.insert(expected.end(), entry2.begin(), entry2.end());
    EXPECT_THAT(EntryCommands(), ElementsAreArray(expected));

    // One second between reads; values and the completion mark are in the container when announced.
    ASSERT_EQ(readTimes.size(), 4u);
    // The application's time counts in hundredths of a second, so 100 is one second.
    EXPECT_EQ(readTimes[1] - readTimes[0], 100);
    EXPECT_EQ(readTimes[3] - readTimes[2], 100);
    EXPECT_THAT(valuesWhenAnnounced, ElementsAre(5, 10));
    EXPECT_THAT(doneWhenAnnounced, ElementsAre(true, true));
    EXPECT_THAT(StoredEntry(*data, 1, 1, 2), ElementsAre(10001, 10002, 10003, 10004, 10005));
    // The last entry's values of swept keys the method copy holds; others are not added.
    const kx::MethodPtr copy = data->AcqMethod();
    EXPECT_EQ(copy->ParamValue(copy->ParamIndex("ExSlit")).ToDouble(), 10.0);
    EXPECT_EQ(copy->ParamIndex("ExWl"), -1);
    // The sample is announced once without a value; after that each entry gives a setup text and a
    // text with its own first column value.
    EXPECT_THAT(host->statuses, ElementsAre("Measure sample: S1", "Setting up instrument...",
                                            "Measure sample: S1 @ 350 nm", "Setting up instrument...",
                                            "Measure sample: S1 @ 360 nm"));
}

// Looks at graph and table during each wait of the run, which shows that points are drawn as they
// arrive and not at the end of the scan.
TEST_F(RunTest, GraphAndTableFollowTheInstrumentChunkByChunk) {
    auto method = MakeMethod(SmallScan());
    // The empty chunk in the middle means that no data are ready yet. The run has to keep reading
    // and must not take it for the end of the scan.
    fake->scans = {{"1;2;3", "", "4;5"}};
    auto data = StartRun(method);
    std::vector<int32_t> pointsAtPause;
    std::vector<std::string> row3AtPause;
    clock->OnWait = [&](int64_t, int64_t) {
        // -1 stands for no curve at all, so a curve that exists but is still empty can be told
        // from a missing one. The first value expected is 0: the curve is created before the first
        // read.
        pointsAtPause.push_back(graph->CurveCount() ? graph->CurvePointCount(1) : -1);
        row3AtPause.push_back(table->Cell(2, 3).ToText());
    };

    ASSERT_EQ(Measure(method, data), 0);

    // Waits: before each of the four reads (chunk, empty, chunk, end of data).
    EXPECT_THAT(pointsAtPause, ElementsAre(0, 3, 3, 5));
    // The first chunk brings three values, so row 3 is blank only at the first wait.
    EXPECT_THAT(row3AtPause, ElementsAre("", "3", "3", "3"));
    // The curve is named after the sample and the entry's first column value in that column's
    // format.
    EXPECT_EQ(graph->CurveName(1), "S1(350.0)");
    for (int32_t r = 1; r <= 5; ++r) EXPECT_EQ(table->Cell(2, r).ToDouble(), r);
    EXPECT_EQ(table->Cell(1, 5).ToDouble(), 402.0);  // the wavelength column is the layout's
    EXPECT_THAT(StoredEntry(*data, 1, 1, 1), ElementsAre(1, 2, 3, 4, 5));
}

struct TimeCase {
    std::string name;
    std::vector<double> times;            // "Time" column, seconds
    std::vector<int32_t> scanStarts;      // hundredths after the start of the sample
    std::vector<std::string> countdowns;  // status texts of the countdown
    // Makes gtest print the case by name in failure messages instead of dumping its bytes.
    friend void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.name; }
};

class TimedEntryTest : public RunTest, public ::testing::WithParamInterface<TimeCase> {};

// An entry starts at its own time or when the scan before it has ended, whichever is later. In the
// "Passed" case the second entry is due at 100 hundredths, but the first scan ends at 200, so it
// starts at 200.
TEST_P(TimedEntryTest, EntriesStartAtTheirOffsetFromTheSampleStart) {
    const TimeCase& tc = GetParam();
    MethodSpec spec = SmallScan();
    spec.columns = {{"Time"}};
    // Drops the row that MethodSpec brings along, as it would add an entry without a time of its
    // own.
    spec.rows.clear();
    for (double t : tc.times) spec.rows.push_back({t});
    fake->scans.assign(tc.times.size(), {"1;2;3;4;5"});  // two reads: two seconds per scan
    auto method = MakeMethod(spec);
    auto data = StartRun(method);
    clock->Advance(12340);  // the sample starts at a clock time other than 0
    const int32_t start = kx::AppService::Instance().GetTime();

    ASSERT_EQ(Measure(method, data), 0);

    std::vector<int32_t> offsets;
    // Offsets are taken from the sample's start because the clock was moved on before it; a run
    // that counted from clock zero would give other numbers.
    for (int32_t t : fake->scanStartTimes) offsets.push_back(t - start);
    EXPECT_THAT(offsets, ElementsAreArray(tc.scanStarts));
    std::vector<std::string> countdowns;
    // The prefix is 20 characters long, so what remains is the number and its unit, such as "28
    // s".
    for (const auto& s : host->statuses)
        if (s.rfind("Next measurement in ", 0) == 0) countdowns.push_back(s.substr(20));
    EXPECT_THAT(countdowns, ElementsAreArray(tc.countdowns));
    // Time only steers the waiting and must not reach the instrument as a property.
    EXPECT_THAT(fake->Commands(), Not(::testing::Contains(HasSubstr("Time"))));
}

INSTANTIATE_TEST_SUITE_P(
    Offsets, TimedEntryTest,
    ::testing::Values(
        // 0, 30 and 60 s: at once, then 30 s and 60 s after the start; each scan takes 2 s, so
        // each wait counts down from 28 s; the last second passes without a text.
        TimeCase{"ZeroThirtySixty", {0, 30, 60}, {0, 3000, 6000}, [] {
                     std::vector<std::string> v;
                     // The first scan ends at 2 s and the next entry is due at 30 s, which leaves
                     // 28 s; the second round is the same. A text appears while more than one
                     // second remains, with the fraction dropped: 2.5 s gives "2 s", 1.5 s gives
                     // "1 s", and 0.5 s gives none.
                     for (int round = 0; round < 2; ++round)
                         for (int s = 28; s >= 2; --s) v.push_back(std::to_string(s) + " s");
                     return v;
                 }()},
        TimeCase{"TwoAndAHalf", {2.5}, {250}, {"2 s", "1 s"}},     // 250 hundredths: "2", then "1"
        TimeCase{"UnderOneSecond", {0.95}, {95}, {}},             // 95 hundredths: no countdown
        TimeCase{"Passed", {0, 1}, {0, 200}, {}},                 // the moment has passed: at once
        TimeCase{"HalfDown", {0.125, 0.375}, {12, 212}, {}},      // 12.5 -> 12 (halves to even)
        TimeCase{"HalfUp", {0.375}, {38}, {}}),                   // 37.5 -> 38
    [](const ::testing::TestParamInfo<TimeCase>& info) { return info.param.name; });

struct FixedWlCase {
    int32_t scanType;
    std::string key;
    std::string sent;      // the property command, or "" when the column is the fixed wavelength
    std::string position;  // the scan start command
    friend void PrintTo(const FixedWlCase& c, std::ostream* os) { *os << "scan type " << c.scanType << ", " << c.key; }
};

// Runs each combination of scan type and swept wavelength column, because the same key is either a
// start position or a property, depending on which side the scan moves.
class FixedWavelengthTest : public RunTest, public ::testing::WithParamInterface<FixedWlCase> {};

TEST_P(FixedWavelengthTest, TheColumnOfTheFixedMonochromatorMovesOnlyTheStartPosition) {
    const FixedWlCase& tc = GetParam();
    MethodSpec spec = SmallScan();
    spec.scanType = tc.scanType;
    spec.columns = {{tc.key}};
    spec.rows = {{480.0}};
    // One five-point scan is enough here; only the commands up to "Run Scan" are compared.
    fake->defaultPoints = 5;
    auto method = MakeMethod(spec);
    auto data = StartRun(method);

    ASSERT_EQ(Measure(method, data), 0);

    std::vector<std::string> expected;
    if (!tc.sent.empty()) expected.push_back(tc.sent);
    expected.push_back(tc.position);
    expected.push_back("Run Scan");
    auto commands = EntryCommands();
    // Cuts the list to the part under test. Taking the smaller size matters when too few commands
    // were sent: a plain resize would pad the list with empty strings and hide its real length.
    commands.resize(std::min(commands.size(), expected.size()));
    EXPECT_THAT(commands, ElementsAreArray(expected));
}

// Type 1 scans the excitation side and type 2 the emission side; the position command names
// excitation first, then emission. So EmWl = 480 under type 1 gives "400.0;480.0", with the scan
// start first. The spelling "exwl" checks that the column key is matched without regard to case.
INSTANTIATE_TEST_SUITE_P(
    ScanTypes, FixedWavelengthTest,
    // Without the fixed-wavelength column the method's WLFixed (350 nm) holds.
    ::testing::Values(FixedWlCase{1, "EmWl", "", "SetM Wl=400.0;480.0"},
                      FixedWlCase{2, "EmWl", "Set EmWl=480.0", "SetM Wl=350.0;400.0"},
                      FixedWlCase{2, "exwl", "", "SetM Wl=480.0;400.0"},
                      FixedWlCase{1, "ExWl", "Set ExWl=480.0", "SetM Wl=400.0;350.0"}));

TEST_F(RunTest, PhosphorescenceDelayIsOneSynchronousSetSCommandPerEntry) {
    MethodSpec spec = SmallScan();
    // The column's own format sets the decimals sent: 0.5 goes out as 0.50 and 12.345 as 12.35.
    spec.columns = {{"PhosDelay", kx::DataType::Double, "0.00"}};
    spec.rows = {{0.5}, {12.345}};
    fake->defaultPoints = 5;
    auto method = MakeMethod(spec);
    auto data = StartRun(method);

    ASSERT_EQ(Measure(method, data), 0);

    std::vector<std::string> phos;
    // The operation is recorded along with the text, so a delay sent through StartCommand would
    // fail the comparison even with the right command.
    for (const auto& c : fake->calls)
        if (c.text.find("PhosDelay") != std::string::npos) phos.push_back(c.op + " " + c.text);
    EXPECT_THAT(phos, ElementsAre("ExecCommand SetS PhosDelay=0.50", "ExecCommand SetS PhosDelay=12.35"));
}

struct ResTypeCase {
    kx::ResType type;
    // Expected completion marks under result types 1 and 3. Type 2 has neither, although its
    // values are stored and announced like the others.
    bool done1, done3;
    friend void PrintTo(const ResTypeCase& c, std::ostream* os) { *os << "result type " << c.type; }
};

class ResultTypeTest : public RunTest, public ::testing::WithParamInterface<ResTypeCase> {};

TEST_P(ResultTypeTest, OnlyResultTypesOneAndThreeGetACompletionMark) {
    const ResTypeCase& tc = GetParam();
    MethodSpec spec = SmallScan();
    spec.rows = {{350.0}, {360.0}};
    fake->defaultPoints = 5;
    auto method = MakeMethod(spec);
    auto data = StartRun(method);

    // Sample number 4 instead of 1 shows that marks and values are filed under the number passed
    // in.
    ASSERT_EQ(Measure(method, data, tc.type, 4), 0);

    EXPECT_EQ(data->Done(1, 4), tc.done1);
    EXPECT_EQ(data->Done(3, 4), tc.done3);
    // Also covers type 2, where both expectations are false and so the type measured must have no
    // mark of its own.
    EXPECT_EQ(data->Done(tc.type, 4), tc.done1 || tc.done3);
    // Two entries of five points each.
    EXPECT_EQ(data->ValueCount(tc.type, 4), 10);
    EXPECT_EQ(events->Count(dispid::NewDataAvail), 2);
}

INSTANTIATE_TEST_SUITE_P(Types, ResultTypeTest,
                         ::testing::Values(ResTypeCase{1, true, false}, ResTypeCase{2, false, false},
                                           ResTypeCase{3, false, true}));

TEST_F(RunTest, AnEntryWithoutDataAndAnEmptyEntryTableAreNoErrors) {
    MethodSpec spec = SmallScan();
    spec.rows = {{350.0}, {360.0}};
    fake->scans = {{}, {"1;2;3;4;5"}};  // the first scan reports its end at the first read
    auto method = MakeMethod(spec);
    auto data = StartRun(method);

    ASSERT_EQ(Measure(method, data), 0);
    // The entry without data still gets its curve, so curve numbers stay in step with entry
    // numbers and the second entry draws into curve 2.
    EXPECT_EQ(graph->CurvePointCount(1), 0);
    EXPECT_EQ(graph->CurvePointCount(2), 5);
    EXPECT_THAT(StoredEntry(*data, 1, 1, 2), ElementsAre(1, 2, 3, 4, 5));
    EXPECT_EQ(data->ValueCount(1, 1), 5);
    // Both entries are announced, the one without data included.
    EXPECT_EQ(events->Count(dispid::NewDataAvail), 2);

    spec.rows.clear();
    auto empty = MakeMethod(spec);
    // The logs are cleared so that the counts below cover only the second sample. The simulation
    // query and its factor are still sent once, as they come before the entries.
    fake->calls.clear();
    host->statuses.clear();
    ASSERT_EQ(Measure(empty, data, 1, 2, "Blank"), 0);
    EXPECT_THAT(host->statuses, ElementsAre("Measure sample: Blank"));
    EXPECT_EQ(fake->Count("InSimulation"), 1);
    EXPECT_THAT(fake->Commands(), ElementsAre("Set SimFactor=5"));
    EXPECT_EQ(events->Count(dispid::NewDataAvail), 2);
}

TEST_F(RunTest, AUserStopDuringAScanStopsTheInstrumentAndEndsWithItsError) {
    MethodSpec spec = SmallScan();
    spec.rows = {{350.0}, {360.0}, {370.0}};
    // The second scan has three chunks, so data would still be waiting when the stop arrives.
    fake->scans = {{"1;2;3;4;5"}, {"1;2", "3;4", "5"}};
    auto method = MakeMethod(spec);
    auto data = StartRun(method);
    RecordEventsInCalls();
    int reads = 0;
    fake->onCall = [&](const FakeCall& c) {
        // The first scan takes reads 1 and 2, so the third read belongs to the second scan. The
        // stop is requested while that read is being answered, and its chunk "1;2" still reaches
        // the graph.
        if (c.text == kRead && ++reads == 3) kx::AppService::Instance().RequestStop(true);  // 1st read of scan 2
    };

    const int32_t rc = Measure(method, data);

    EXPECT_EQ(rc, MessageNumber("DrAV", "Stopped"));
    // After the stop the run reads once more; that read brings the instrument's "Stopped" error,
    // which becomes the result of the sample.
    const std::vector<std::string> afterSecondRun = {"Run Scan", kRead, "<Stop>", kRead};
    auto commands = EntryCommands();
    // Starts looking one past the first "Run Scan" and so finds the second.
    const auto second = std::find(std::find(commands.begin(), commands.end(), "Run Scan") + 1, commands.end(),
                                  "Run Scan");
    EXPECT_THAT(std::vector<std::string>(second, commands.end()), ElementsAreArray(afterSecondRun));
    EXPECT_EQ(events->Count(dispid::NewDataAvail), 1);
    // Only the first entry counts: the two points drawn for the second scan are not stored, and it
    // is not announced either.
    EXPECT_EQ(data->ValueCount(1, 1), 5);
    EXPECT_EQ(graph->CurvePointCount(2), 2);  // what arrived before the stop stays on screen
}

// A pending stop is the mild form: the running entry is read to its end, stored, announced and
// marked, and only the entries after it are dropped. The instrument gets no stop command, and the
// result is the run service's stop code.
TEST_F(RunTest, APendingStopEndsTheSampleAfterTheCurrentEntry) {
    MethodSpec spec = SmallScan();
    spec.rows = {{350.0}, {360.0}};
    fake->defaultPoints = 5;
    auto method = MakeMethod(spec);
    auto data = StartRun(method);
    fake->onCall = [&](const FakeCall& c) {
        // Set while the first scan is starting, which proves that the flag does not cut the
        // current scan short.
        if (c.text == "Run Scan") kx::RunService::Instance().SetStopPending(true);
    };

    const int32_t rc = Measure(method, data);

    EXPECT_EQ(rc, kx::ErrorService::Instance().ErrorNumber(kx::RunService::Instance().StopCode()));
    const auto commands = fake->Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "Run Scan"), 1);
    EXPECT_EQ(fake->Count("Stop"), 0);
    EXPECT_EQ(events->Count(dispid::NewDataAvail), 1);
    EXPECT_EQ(data->ValueCount(1, 1), 5);
    EXPECT_TRUE(data->Done(1, 1));
}

TEST_F(RunTest, InstrumentFailuresEndTheSampleWithTheirNumberAndKeepWhatWasDone) {
    auto& errors = kx::ErrorService::Instance();
    // Registering the messages first gives them numbers in this process, which the results below
    // are compared with.
    const int32_t overload = errors.ErrorNumber(errors.RegisterMessage("DrAV", "Overload", "Detector overload", false));
    const int32_t badSlit = errors.ErrorNumber(errors.RegisterMessage("DrAV", "BadSlit", "Slit out of range", false));
    MethodSpec spec = SmallScan();
    spec.columns = {{"ExSlit"}};
    spec.rows = {{5.0}, {20.0}};

    {  // Data that comes together with an error is discarded; the first entry stays stored.
        fake->scans = {{"1;2;3;4;5"}, {"1;2", "!DrAV:Overload|3;4"}};
        auto method = MakeMethod(spec);
        auto data = StartRun(method);
        EXPECT_EQ(Measure(method, data), overload);
        // The two points are the first chunk; "3;4" came with the error and is neither drawn nor
        // stored.
        EXPECT_EQ(graph->CurvePointCount(2), 2);
        EXPECT_EQ(data->ValueCount(1, 1), 5);
        EXPECT_EQ(events->Count(dispid::NewDataAvail), 1);
    }
    {  // A parameter the instrument refuses: no scan for that entry.
        // A new fake clears scripts and logs of the block before. The instrument is set again
        // after the swap so that the module works with the new fake.
        fake = std::make_shared<ScanFake>();
        fake->defaultPoints = 5;
        // Scripts are matched by the full command text, including the formatted value. The first
        // row sends 5.0 and passes; only the second, 20.0, is refused, so exactly one scan runs.
        fake->scripts["Set ExSlit=20.0"].error = "DrAV:BadSlit";
        ASSERT_EQ(module->SetInstrument(1, std::make_shared<kx::InstInfo>()), 0);
        auto method = MakeMethod(spec);
        auto data = StartRun(method);
        EXPECT_EQ(Measure(method, data), badSlit);
        const auto commands = fake->Commands();
        EXPECT_EQ(std::count(commands.begin(), commands.end(), "Run Scan"), 1);
        EXPECT_EQ(fake->Count("Lock"), 0);  // the run stays locked until ExitMeasurement
    }
    {  // "Run Scan" itself refused.
        fake = std::make_shared<ScanFake>();
        fake->scripts["Run Scan"].error = "DrAV:Overload";
        ASSERT_EQ(module->SetInstrument(1, std::make_shared<kx::InstInfo>()), 0);
        auto method = MakeMethod(spec);
        auto data = StartRun(method);
        EXPECT_EQ(Measure(method, data), overload);
        EXPECT_EQ(data->ValueCount(1, 1), 0);
    }
}

TEST_F(RunTest, RunCallsWithoutInstrumentOrObjectsReportAnError) {
    // A module that was never given an instrument: starting and measuring report the offline
    // error, while ending a run has nothing to undo and returns 0.
    auto bare = std::make_unique<UCOmbrel3D>();
    auto method = MakeMethod(SmallScan());
    auto data = std::make_shared<kx::AcqData>();
    const int32_t offline = kx::ErrorService::Instance().ErrorNumber(instOfflineCode());
    EXPECT_EQ(bare->InitMeasurement(method, data), offline);
    EXPECT_EQ(bare->MeasureSample(method, 1, 1, Sample("S1")), offline);
    EXPECT_EQ(bare->ExitMeasurement(method), 0);

    // The fixture's module does have an instrument, so this call gets past the offline check and
    // fails on the results container that InitMeasurement would have handed over.
    const int32_t rc = module->MeasureSample(method, 1, 1, Sample("S1"));  // no InitMeasurement yet
    EXPECT_NE(rc, 0);
    EXPECT_THAT(kx::ErrorService::Instance().ErrorText(rc), HasSubstr("results container"));
    EXPECT_NE(module->InitMeasurement(nullptr, data), 0);
}

TEST_F(RunTest, InitMeasurementLocksAndSetsUpTheScanFromTheMethodOrItsDefaults) {
    auto method = MakeMethod(SmallScan());
    ASSERT_EQ(module->LoadMethod(method), 0);
    auto data = std::make_shared<kx::AcqData>();
    fake->calls.clear();
    ASSERT_EQ(module->InitMeasurement(method, data), 0);
    // The lock has to be the first call of all, before a setup command changes anything on the
    // instrument.
    EXPECT_EQ(fake->calls.front(), (FakeCall{"Lock", "true"}));
    auto commands = fake->Commands();
    const std::vector<std::string> scan = {"SetM Wl=350.0;400.0", "Set Scan.Type=2",    "Set Scan.Start=400.0",
                                           "Set Scan.End=402.0",  "Set Scan.Interval=0.5", "Set Scan.Speed=1200",
                                           "Enable Scan"};
    ASSERT_GE(commands.size(), scan.size());
    // Only the tail is compared, because the instrument settings sent before the scan setup are
    // not the subject here. The size check above keeps the iterator from going in front of the
    // list.
    EXPECT_THAT(std::vector<std::string>(commands.end() - scan.size(), commands.end()), ElementsAreArray(scan));
    EXPECT_THAT(host->statuses, ::testing::Contains("Setting up instrument..."));

    // Without the scan parameters the defaults apply: 400 to 600 in 0.5 nm at 1200 nm/min, fixed 400.
    auto bare = std::make_shared<kx::Method>();
    // Cleared again so that the seven commands can come only from the second call. An empty method
    // gives the fixed wavelength 400, not the 350 of the first.
    fake->calls.clear();
    ASSERT_EQ(module->InitMeasurement(bare, data), 0);
    commands = fake->Commands();
    EXPECT_THAT(std::vector<std::string>(commands.end() - 7, commands.end()),
                ElementsAre("SetM Wl=400.0;400.0", "Set Scan.Type=2", "Set Scan.Start=400.0", "Set Scan.End=600.0",
                            "Set Scan.Interval=0.5", "Set Scan.Speed=1200", "Enable Scan"));
}

TEST_F(RunTest, InitMeasurementHandsOverInstrumentValuesAndCorrectionAndStopsAtTheFirstFailure) {
    auto inst = std::make_shared<kx::InstInfo>();
    auto corr = std::make_shared<kx::ResultCurve>();
    corr->SetName("EMCorrID");
    corr->XData()->SetCount(2);
    corr->YData()->SetCount(2);
    inst->AddCurve(corr);
    // The value is written in lower case although the range says "On"; the correction count of 1
    // below shows that it still switches the correction on.
    inst->AddProperty(std::make_shared<kx::ParamDesc>("EMCorr", 4, "EMCorr", "", 5, "", "{On;Off}", "", true, false,
                                                      false),
                      "on");
    ASSERT_EQ(module->SetInstrument(1, inst), 0);
    auto method = MakeMethod(SmallScan());
    auto data = std::make_shared<kx::AcqData>();
    ASSERT_EQ(module->InitMeasurement(method, data), 0);
    EXPECT_EQ(data->CorrectionCount(), 1);
    EXPECT_NE(data->InstProps(1), nullptr);

    // A refused lock: nothing is set up; a refused scan set-up keeps the lock.
    fake->calls.clear();
    // The steps are refused one after the other: first the lock, which must leave the command list
    // empty, then the last setup command.
    fake->lockError = "DrAV:Locked";
    EXPECT_EQ(module->InitMeasurement(method, data), MessageNumber("DrAV", "Locked"));
    EXPECT_THAT(fake->Commands(), IsEmpty());
    // The lock error has to go first, or the second call would fail at the lock again and never
    // reach "Enable Scan".
    fake->lockError.clear();
    fake->scripts["Enable Scan"].error = "DrAV:NoScan";
    EXPECT_EQ(module->InitMeasurement(method, data), MessageNumber("DrAV", "NoScan"));
    // A failed setup does not unlock by itself; the lock is held until ExitMeasurement is called.
    EXPECT_TRUE(fake->locked);
}

struct ExitCase {
    bool withParam;
    std::string autoLamp;
    std::vector<std::string> commands;
    friend void PrintTo(const ExitCase& c, std::ostream* os) { *os << (c.withParam ? "AutoLamp=" + c.autoLamp : std::string("no AutoLamp")); }
};

class ExitTest : public RunTest, public ::testing::WithParamInterface<ExitCase> {};

// The lamp command is sent only for a parameter that reads "On" in either case; "Off" or no
// parameter sends nothing. The lock is released in each of these cases.
TEST_P(ExitTest, SwitchesTheLampOffOnlyWhenTheMethodSaysSoAndAlwaysUnlocks) {
    const ExitCase& tc = GetParam();
    MethodSpec spec = SmallScan();
    spec.withAutoLampParam = tc.withParam;
    auto method = MakeMethod(spec);
    // Written after the method is built, so the exact spelling of the case reaches the run.
    if (tc.withParam) method->SetParamValue(method->ParamIndex("AutoLamp"), tc.autoLamp);
    auto data = StartRun(method);
    // The lamp command is made to fail, yet the result must be 0 and the unlock must follow: an
    // error at this point may not leave the instrument locked.
    fake->scripts["Set Lamp=Off"].error = "DrAV:LampFault";  // not evaluated

    EXPECT_EQ(module->ExitMeasurement(method), 0);
    EXPECT_THAT(fake->Commands(), ElementsAreArray(tc.commands));
    EXPECT_EQ(fake->calls.back(), (FakeCall{"Lock", "false"}));
    EXPECT_FALSE(fake->locked);
}

INSTANTIATE_TEST_SUITE_P(AutoLamp, ExitTest,
                         ::testing::Values(ExitCase{true, "on", {"Set Lamp=Off"}}, ExitCase{true, "On", {"Set Lamp=Off"}},
                                           ExitCase{true, "Off", {}}, ExitCase{false, "", {}}));

TEST_F(RunTest, ChoiceValuesAndScansLongerThanTheTableDoNotEndTheRun) {
    // A filter as first column: its text names the curve; more points than the table has rows are
    // still shown in the graph and stored.
    MethodSpec spec = SmallScan();
    spec.columns = {{"EmFilter", kx::DataType::Text, ""}};
    spec.rows = {{kx::Variant("OG530")}};
    // Seven values for a table laid out for five points: row 5 is filled as usual, and values 6
    // and 7 have no row but still count in the container.
    fake->scans = {{"1;2;3;4;5;6;7"}};
    auto method = MakeMethod(spec);
    auto data = StartRun(method);

    ASSERT_EQ(Measure(method, data), 0);
    // The first column's text goes into the status in place of a wavelength, and the unit is
    // appended all the same.
    EXPECT_THAT(host->statuses, ::testing::Contains("Measure sample: S1 @ OG530 nm"));
    EXPECT_THAT(fake->Commands(), ::testing::Contains("Set EmFilter=OG530"));
    EXPECT_EQ(table->Cell(2, 5).ToDouble(), 5.0);
    EXPECT_EQ(data->ValueCount(1, 1), 7);
}

// The host may run a method other than the one on the page: the lamp at the end follows the run's
// method, while the page's Auto Lamp switched it around each scan.
TEST_F(RunTest, ExitMeasurementFollowsTheMethodsAutoLampWhenThePageSaysOtherwise) {
    struct Case {
        bool page, method;
        std::vector<std::string> commands;
    };
    // Page and method disagree in both cases, so the commands at the end show which of the two was
    // followed.
    for (const Case& c : {Case{true, false, {}}, Case{false, true, {"Set Lamp=Off"}}}) {
        MethodSpec shown = SmallScan();
        shown.autoLamp = c.page;
        ASSERT_EQ(module->LoadMethod(MakeMethod(shown)), 0);
        MethodSpec runSpec = SmallScan();
        runSpec.autoLamp = c.method;
        auto run = MakeMethod(runSpec);
        auto data = std::make_shared<kx::AcqData>();
        data->SetMethod(*run);
        ASSERT_EQ(module->InitMeasurement(run, data), 0);
        // Preparing the run with another method must leave the page's own switch as it was;
        // otherwise the two would agree and the check below would prove nothing.
        ASSERT_EQ(module->AutoLamp(), c.page);
        // Removes the setup commands, so the list compared next holds only what ExitMeasurement
        // sends.
        fake->calls.clear();

        EXPECT_EQ(module->ExitMeasurement(run), 0);
        EXPECT_THAT(fake->Commands(), ElementsAreArray(c.commands)) << "page " << c.page;
        EXPECT_FALSE(fake->locked);
    }
}

}  // namespace
}  // namespace ombrel::testing
