// The intensity run against an in-process instrument on a virtual clock: the reading of "Int",
// what one sample sends, stores and shows, timed entries with their countdown, stops and failures.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "tests/intensity/intensity_support.h"

namespace ombrel::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Pairs a text with the number expected from it. Refused texts have no such number, so the next
// test keeps those in a plain list.
struct NumberCase {
    const char* text;
    double value;
};

TEST(IntensityReading, LeadingNumberReadsTheNumberAtTheStartOfAText) {
    const NumberCase cases[] = {
        {"812.5", 812.5},    {"  25.1", 25.1},   {"\t\n 7", 7},      {"-1.5e2 counts", -150},
        {"+.5", 0.5},        {"1D3", 1000},      {"2.5E-1", 0.25},   {"12E", 12},
        {"12e+x", 12},       {"3.4.5", 3.4},     {"abc", 0},         {"", 0},
        {"-", 0},            {".", 0},           {"42\r", 42},
    };
    // A text without any number, such as "abc" or "", reads as 0 and isn't refused. An exponent
    // counts only if digits follow: "12E" and "12e+x" both give 12, while "1D3" gives 1000 because
    // D is accepted as an exponent letter too.
    for (const NumberCase& c : cases) {
        const std::optional<double> value = LeadingNumber(c.text);
        // This has to be a fatal check, because the next line dereferences the optional.
        ASSERT_TRUE(value.has_value()) << '"' << c.text << '"';
        EXPECT_DOUBLE_EQ(*value, c.value) << '"' << c.text << '"';
    }
    // Overflow gives infinity and underflow gives 0; neither counts as a refusal. The fallback of
    // 0 makes a refusal fail here, since 0 isn't infinite.
    EXPECT_TRUE(std::isinf(LeadingNumber("1e999").value_or(0)));
    EXPECT_EQ(LeadingNumber("1e-999"), 0.0);
}

TEST(IntensityReading, BlanksAroundANumberAreSkippedButBlanksInsideOneAreRefused) {
    // Joining "812.5 25.1" into 812.525 would store a plainly wrong intensity.
    const NumberCase accepted[] = {
        {" 812.5 ", 812.5}, {"30.25 C", 30.25}, {"-1.5e2\tcounts", -150}, {"5 e", 5},
        {"1.5 .", 1.5},     {"- abc", 0},       {" \n", 0},
    };
    // An empty optional never equals a number, so this comparison also fails if a text is refused
    // by mistake.
    for (const NumberCase& c : accepted) EXPECT_EQ(LeadingNumber(c.text), c.value) << '"' << c.text << '"';
    // Each text would become one longer number if its blank were dropped: "5 E3" would be 5000. "5
    // e" in the list above is accepted as 5, since nothing after its blank could continue the
    // number.
    for (const char* text : {"812.5 25.1", "1 2", "1\t2", "1\n2", "1 .5", "- 5", "+ 5", "5 E3", "5E 3", "5e- 3"}) {
        EXPECT_EQ(LeadingNumber(text), std::nullopt) << '"' << text << '"';
    }
}

class IntensityRunTest : public IntensityTest {};

TEST_F(IntensityRunTest, EachReadingStoresIntensityAndTemperatureAndShowsTheIntensity) {
    auto method = EntryMethod({{"ExWl"}}, {{350.0}, {360.0}, {370.0}});
    // The comma splits a reading: intensity on the left, temperature on the right. " 1.5e3 , 30.25
    // C" therefore stores 1500 and 30.25, with the blanks and the unit ignored.
    fake->readings = {"812.5,25.1", "640", " 1.5e3 , 30.25 C"};
    auto data = StartRun(method);

    ASSERT_EQ(Measure(method, data, 3, 1, "S1"), 0);

    kx::DataVector x, intensity, temperature;
    // Curve 1 of a sample holds the intensities and curve 2 the temperatures. Both take their x
    // values from the entry column, here ExWl.
    data->GetCurve(3, 1, 1, x, intensity);
    EXPECT_THAT(x.Values(), ElementsAre(350, 360, 370));
    EXPECT_THAT(intensity.Values(), ElementsAre(812.5, 640, 1500));
    data->GetCurve(3, 1, 2, x, temperature);
    EXPECT_THAT(temperature.Values(), ElementsAre(25.1, 0, 30.25));  // no comma: no temperature

    ASSERT_EQ(graph->CurveCount(), 1);
    EXPECT_EQ(graph->CurveName(1), "S1");
    EXPECT_EQ(graph->CurvePointCount(1), 3);
    // One column for the entries' ExWl and one for the sample's intensities.
    ASSERT_EQ(table->NrCols(), 2);
    EXPECT_EQ(table->ColParam(2)->Key(), "IntS1");
    EXPECT_EQ(table->ColParam(2)->Caption(), "Int(S1)");
    for (int32_t r = 1; r <= 3; ++r) EXPECT_EQ(table->Cell(2, r).ToDouble(), intensity.GetValue(r)) << r;
    EXPECT_EQ(table->Cell(1, 3).ToDouble(), 370.0);
    EXPECT_TRUE(data->Done(3, 1));
    EXPECT_EQ(events->Count(dispid::NewDataAvail), 1);
}

TEST_F(IntensityRunTest, TheLampFramesTheSampleAndEveryColumnGoesOutInOrder) {
    auto method = EntryMethod({{"ExWl"}, {"EmSlit"}, {"PhosDelay"}}, {{350.0, 5.0, 0.5}, {360.0, 10.0, 1.25}});
    // The setting goes into the method before StartRun, and the assertion on AutoLamp() below
    // makes sure the module took it over before anything is measured.
    method->SetParamValue(method->ParamIndex("AutoLamp"), "On");
    auto data = StartRun(method);
    ASSERT_TRUE(module->AutoLamp());
    // The event leaves a marker in the same call log as the commands, which makes its place among
    // them testable: it must come after the lamp has been switched off.
    events->onEvent = [this](int32_t dispid) {
        if (dispid == dispid::NewDataAvail) fake->Record("ExecCommand", "<NewDataAvail>");
    };

    ASSERT_EQ(Measure(method, data, 1, 1, "S1"), 0);

    // Every entry sends its columns from left to right and then asks for one reading. Decimals
    // differ by parameter: 350 goes out as 350.0, but a delay of 0.5 as 0.50, and the delay uses
    // SetS where the others use Set.
    EXPECT_THAT(Commands(), ElementsAre("Set Lamp=On", "Set ExWl=350.0", "Set EmSlit=5.0", "SetS PhosDelay=0.50",
                                        "Get Int", "Set ExWl=360.0", "Set EmSlit=10.0", "SetS PhosDelay=1.25",
                                        "Get Int", "Set Lamp=Off", "<NewDataAvail>"));
    // The first status names the sample; after it each of the two entries shows "Measure sample"
    // and then clears it.
    EXPECT_THAT(host->statuses, ElementsAre("Measure sample: S1", "Measure sample", "", "Measure sample", ""));
    EXPECT_TRUE(data->Done(1, 1));
    // Nothing of the entries goes into the container's method copy.
    EXPECT_EQ(data->AcqMethod()->ParamIndex("ExWl"), -1);

    // With the log emptied, what follows belongs to ExitMeasurement alone. It sends the lamp
    // command again although the sample already ended with it.
    fake->calls.clear();
    EXPECT_EQ(module->ExitMeasurement(method), 0);
    EXPECT_THAT(Commands(), ElementsAre("Set Lamp=Off"));
}

TEST_F(IntensityRunTest, AMethodWithMoreEntriesThanTheTableShowsStillRunsWhole) {
    // The page still shows the new method's 24 entries; the host runs one of 30 without loading it.
    std::vector<std::vector<kx::Variant>> rows;
    // Thirty temperatures, 21 to 50, which is six more rows than the table has.
    for (int32_t r = 1; r <= 30; ++r) rows.push_back({kx::Variant(20.0 + r)});
    auto method = EntryMethod({{"Temp"}}, rows);
    auto data = std::make_shared<kx::AcqData>();
    data->SetMethod(*method);
    // InitMeasurement is called directly, without LoadMethod, so the table keeps the rows of the
    // method it already shows.
    ASSERT_EQ(module->InitMeasurement(method, data), 0);
    ASSERT_EQ(table->NrRows(), 24);

    ASSERT_EQ(Measure(method, data, 3, 1, "S"), 0);
    // Two values per entry, intensity and temperature: 30 x 2 = 60.
    EXPECT_EQ(data->ValueCount(3, 1), 60);
    EXPECT_EQ(graph->CurvePointCount(1), 30);
    EXPECT_EQ(table->NrRows(), 24);
}

TEST_F(IntensityRunTest, CompletionMarksFollowTheResultType) {
    // done1 and done3 are the marks expected for result types 1 and 3 after a single sample of the
    // given type. Type 2 sets neither, yet its values are stored and announced like the others.
    struct Case {
        kx::ResType type;
        bool done1, done3;
    };
    for (const Case c : {Case{1, true, false}, Case{2, false, false}, Case{3, false, true}}) {
        auto method = EntryMethod({{"Temp"}}, {{20.0}});
        auto data = StartRun(method);
        // The event log outlives a pass of the loop, so it is emptied here to make the count of 1
        // below hold for each type.
        events->dispids.clear();
        ASSERT_EQ(Measure(method, data, c.type, 1, "S"), 0) << c.type;
        EXPECT_EQ(data->Done(1, 1), c.done1) << c.type;
        EXPECT_EQ(data->Done(3, 1), c.done3) << c.type;
        EXPECT_EQ(data->ValueCount(c.type, 1), 2) << c.type;
        EXPECT_EQ(events->Count(dispid::NewDataAvail), 1) << c.type;
    }
}

TEST_F(IntensityRunTest, SamplesAddColumnsAndCurvesNamedAfterTheContainerWhenResultsAreKept) {
    // With false, results are kept from run to run, and names then carry the container's name in
    // front: "A.S1" instead of "S1".
    ASSERT_EQ(module->SetupModule(UserSettings(false), std::make_shared<kx::Rights>()), 0);
    auto method = EntryMethod({{"Temp"}}, {{20.0}, {30.0}});
    auto data = StartRun(method, "A");

    ASSERT_EQ(Measure(method, data, 3, 1, "S1"), 0);
    ASSERT_EQ(Measure(method, data, 3, 2, "S2"), 0);
    // Type 1 with number 7 shows where the names come from: the key "IntR7" is built from type and
    // number, the caption "Int(A.Std)" from container and sample name.
    ASSERT_EQ(Measure(method, data, 1, 7, "Std"), 0);

    ASSERT_EQ(graph->CurveCount(), 3);
    EXPECT_EQ(graph->CurveName(1), "A.S1");
    EXPECT_EQ(graph->CurveName(2), "A.S2");
    // The Temp column plus one intensity column for each of the three samples.
    ASSERT_EQ(table->NrCols(), 4);
    EXPECT_EQ(table->ColParam(2)->Key(), "IntS1");
    EXPECT_EQ(table->ColParam(2)->Caption(), "Int(A.S1)");
    EXPECT_EQ(table->ColParam(3)->Key(), "IntS2");
    EXPECT_EQ(table->ColParam(4)->Key(), "IntR7");
    EXPECT_EQ(table->ColParam(4)->Caption(), "Int(A.Std)");
    EXPECT_EQ(host->statuses.front(), "Measure sample: A.S1");
    EXPECT_EQ(events->Count(dispid::NewDataAvail), 3);
}

// The two lists use different units, so an entry due at 10 s is expected to be read at 1000.
struct TimeCase {
    const char* what;
    std::vector<double> times;   // seconds after the start of the sample
    std::vector<int32_t> readAt;  // hundredths after the start
};

TEST_F(IntensityRunTest, TimedEntriesReadAtTheirMomentAfterTheSampleStarted) {
    // 0.125 s is 12.5 hundredths and becomes 12, while 0.375 s is 37.5 and becomes 38; both are
    // exact in binary, so they are true ties. In the last case the entry for 1 s is reached only
    // at 5 s, and so is read at 500 without a wait.
    const TimeCase cases[] = {
        {"0, 10, 20", {0, 10, 20}, {0, 1000, 2000}},
        {"halves of a hundredth round to even", {0.125, 0.375}, {12, 38}},
        {"a moment already past reads at once", {0, 5, 1}, {0, 500, 500}},
    };
    for (const TimeCase& c : cases) {
        std::vector<std::vector<kx::Variant>> rows;
        for (double t : c.times) rows.push_back({kx::Variant(t), kx::Variant(20.0)});
        auto method = EntryMethod({{"Time"}, {"Temp"}}, rows);
        auto data = StartRun(method);
        // Moves the start away from the clock's previous moment, so a run that took the times as
        // absolute clock values would miss the expected moments.
        clock->Advance(12340);  // the sample starts at some moment of the day
        const int32_t start = kx::AppService::Instance().GetTime();
        // The fake is shared by all cases, and only the reads of this sample may be compared.
        fake->readTimes.clear();
        ASSERT_EQ(Measure(method, data, 3, 1, "S"), 0) << c.what;
        std::vector<int32_t> readAt;
        for (int32_t t : fake->readTimes) readAt.push_back(t - start);
        EXPECT_THAT(readAt, ElementsAreArray(c.readAt)) << c.what;
        // The Time column controls the waiting and is not sent to the instrument. rfind with
        // position 0 tests for a prefix: it returns 0 only if the command begins with "Set Time".
        for (const auto& command : Commands()) EXPECT_NE(command.rfind("Set Time", 0), 0u) << c.what;
    }
}

TEST_F(IntensityRunTest, TheCountdownShowsWholeSecondsWithAnUntranslatedUnit) {
    auto method = EntryMethod({{"Time"}}, {{2.5}});
    auto data = StartRun(method);
    ASSERT_EQ(Measure(method, data, 3, 1, "S"), 0);
    // A wait of 2.5 s is announced as 2 s and then 1 s. No "0 s" is shown before the reading
    // starts.
    EXPECT_THAT(host->statuses, ElementsAre("Measure sample: S", "Next measurement in 2 s", "Next measurement in 1 s",
                                            "Measure sample", ""));
}

TEST_F(IntensityRunTest, AStopDuringTheCountdownEndsTheSampleWithTheAbortErrorAfterTheWait) {
    auto method = EntryMethod({{"Time"}}, {{0.0}, {10.0}, {20.0}});
    method->SetParamValue(method->ParamIndex("AutoLamp"), "On");
    auto data = StartRun(method);
    // The hook gets the moment at which a wait begins, in milliseconds. The stop is thus raised 5
    // s into the countdown for the entry due at 10 s.
    clock->OnWait = [&](int64_t fromMs, int64_t) {
        if (fromMs >= 5000) kx::AppService::Instance().RequestStop(true);
    };

    const int32_t rc = Measure(method, data, 3, 1, "S");

    EXPECT_EQ(rc, kx::ErrorService::Instance().ErrorNumber(kx::AppService::Instance().AbortCode()));
    // Guards the comparison above: if the lookup itself gave 0, a run that ended without an error
    // would match it.
    EXPECT_NE(rc, 0);
    // The first entry was read; the second never: the countdown stopped at 5 s to go.
    EXPECT_EQ(fake->readTimes.size(), 1u);
    EXPECT_EQ(host->statuses.back(), "Next measurement in 5 s");
    // The intensity and temperature of the first entry stay stored, but an aborted sample is
    // neither marked done nor announced.
    EXPECT_EQ(data->ValueCount(3, 1), 2);
    EXPECT_FALSE(data->Done(3, 1));
    EXPECT_EQ(events->Count(dispid::NewDataAvail), 0);
    EXPECT_THAT(Commands(), ElementsAre("Set Lamp=On", "Get Int"));  // the lamp stays on
}

TEST_F(IntensityRunTest, StopsAfterAnEntryEndTheSampleWithTheirOwnError) {
    // The expected error is a function, so its number is looked up when the result is compared,
    // not when the table is built.
    struct Case {
        const char* what;
        std::function<void()> stop;
        std::function<int32_t()> error;
    };
    const Case cases[] = {
        {"user stop", [] { kx::AppService::Instance().RequestStop(true); },
         [] { return kx::ErrorService::Instance().ErrorNumber(kx::AppService::Instance().AbortCode()); }},
        {"pending stop of the run", [] { kx::RunService::Instance().SetStopPending(true); },
         [] { return kx::ErrorService::Instance().ErrorNumber(kx::RunService::Instance().StopCode()); }},
    };
    for (const Case& c : cases) {
        auto method = EntryMethod({{"Temp"}}, {{20.0}, {30.0}, {40.0}});
        auto data = StartRun(method);
        // The stop is raised while the first entry's command is being polled. That entry is still
        // finished and stored; the sample ends before the second one.
        fake->onCall = [&](const FakeCall& call) {
            if (call.op == "PollCommand") c.stop();
        };
        EXPECT_EQ(Measure(method, data, 3, 1, "S"), c.error()) << c.what;
        // The hook and both stop flags sit on objects shared by the cases. Left set, they would
        // carry this stop into the next case's run.
        fake->onCall = nullptr;
        kx::AppService::Instance().RequestStop(false);
        kx::RunService::Instance().SetStopPending(false);
        EXPECT_EQ(data->ValueCount(3, 1), 2) << c.what;  // the entry read before the stop is kept
        EXPECT_EQ(table->Cell(2, 1).ToDouble(), 0.0) << c.what;
        // An empty cell, as opposed to a stored 0, shows that the second entry was never filled
        // in.
        EXPECT_TRUE(table->Cell(2, 2).IsEmpty()) << c.what;
    }
}

TEST_F(IntensityRunTest, AFailingInstrumentEndsTheSampleAndKeepsWhatWasRead) {
    auto method = EntryMethod({{"Temp"}}, {{20.0}, {30.0}, {40.0}});
    // A reply of the form "!DrAV:Overrange" is an error, not a reading: its two parts select the
    // message whose number the sample returns.
    fake->readings = {"500,20", "!DrAV:Overrange"};
    auto data = StartRun(method);

    const int32_t rc = Measure(method, data, 3, 1, "S");

    EXPECT_EQ(rc, MessageNumber("DrAV", "Overrange"));
    // Only the first of the three entries counts: two values, one curve point and one filled cell.
    EXPECT_EQ(data->ValueCount(3, 1), 2);
    EXPECT_EQ(graph->CurvePointCount(1), 1);
    EXPECT_EQ(table->Cell(2, 1).ToDouble(), 500.0);
    EXPECT_FALSE(data->Done(3, 1));
    EXPECT_EQ(events->Count(dispid::NewDataAvail), 0);
}

TEST_F(IntensityRunTest, AReadingWithBlanksInsideANumberEndsTheSampleWithAnErrorNamingIt) {
    auto method = EntryMethod({{"Temp"}}, {{20.0}, {30.0}, {40.0}});
    // Blanks around the comma's two parts are fine. The second reading has no comma, so all of it
    // is taken as the intensity, and the blank between its two numbers gets it refused.
    fake->readings = {" 812.5 , 25.1 ", "812.5 25.1"};
    auto data = StartRun(method);

    const int32_t rc = Measure(method, data, 3, 1, "S");

    EXPECT_EQ(rc, MessageNumber("AcqModule", "BadReading"));
    // The message quotes the parameter and the raw reading, so a user can see what the instrument
    // sent.
    EXPECT_EQ(kx::ErrorService::Instance().ErrorText(rc), "The instrument's reading cannot be read: Int = 812.5 25.1");
    kx::DataVector x, values;
    data->GetCurve(3, 1, 1, x, values);
    EXPECT_THAT(values.Values(), ElementsAre(812.5));
    // The same vectors are used again; GetCurve replaces their earlier contents instead of
    // appending to them.
    data->GetCurve(3, 1, 2, x, values);
    EXPECT_THAT(values.Values(), ElementsAre(25.1));
    EXPECT_EQ(table->Cell(2, 1).ToDouble(), 812.5);
    EXPECT_TRUE(table->Cell(2, 2).IsEmpty());
    EXPECT_FALSE(data->Done(3, 1));
    EXPECT_EQ(events->Count(dispid::NewDataAvail), 0);
}

TEST_F(IntensityRunTest, AStartWithoutInstrumentSetupSendsOnlyTheStatus) {
    auto method = EntryMethod({{"Temp"}}, {{20.0}});
    ASSERT_EQ(module->LoadMethod(method), 0);
    auto data = std::make_shared<kx::AcqData>();
    fake->calls.clear();
    ASSERT_EQ(module->InitMeasurement(method, data), 0);
    // InitMeasurement takes the instrument's lock and ExitMeasurement gives it back, so the two
    // calls belong together.
    EXPECT_TRUE(fake->locked);
    for (const auto& c : Commands()) {
        // The search covers the whole command, so "Scan" must not appear in its arguments either.
        EXPECT_EQ(c.find("Scan"), std::string::npos) << c;
    }
    EXPECT_THAT(host->statuses, ::testing::Contains("Setting up instrument..."));
    EXPECT_EQ(module->ExitMeasurement(method), 0);
    EXPECT_FALSE(fake->locked);
}

TEST_F(IntensityRunTest, RunCallsWithoutTheirObjectsReportWhatIsMissing) {
    auto method = EntryMethod({{"Temp"}}, {{20.0}});
    // No InitMeasurement has come before, so the run has no data container to store into.
    EXPECT_EQ(module->MeasureSample(method, 3, 1, Sample("S")), MessageNumber("AcqModule", "NoRunObjects"));
    EXPECT_EQ(module->InitMeasurement(nullptr, std::make_shared<kx::AcqData>()),
              MessageNumber("AcqModule", "NoRunObjects"));
    // This module was never given an instrument. InitMeasurement refuses to start, but
    // ExitMeasurement still returns 0, so a host may call it after a failed start.
    Probe offline;
    EXPECT_EQ(offline.InitMeasurement(method, std::make_shared<kx::AcqData>()),
              MessageNumber("AcqModule", "InstOffline"));
    EXPECT_EQ(offline.ExitMeasurement(method), 0);
}

// The host may run a method other than the one on the page: this control ends the run by the page's
// Auto Lamp, which also framed each sample, and never reads the method's "AutoLamp".
TEST_F(IntensityRunTest, ExitMeasurementFollowsThePagesAutoLampWhenTheMethodSaysOtherwise) {
    // The page and the run's method disagree in both cases. Page on and method off must send one
    // "Set Lamp=Off"; page off and method on must send nothing.
    struct Case {
        bool page, method;
        std::vector<std::string> commands;
    };
    for (const Case& c : {Case{true, false, {"Set Lamp=Off"}}, Case{false, true, {}}}) {
        auto shown = EntryMethod({{"Temp"}}, {{20.0}});
        shown->SetParamValue(shown->ParamIndex("AutoLamp"), c.page ? "On" : "Off");
        ASSERT_EQ(module->LoadMethod(shown), 0);
        auto run = EntryMethod({{"Temp"}}, {{20.0}});
        run->SetParamValue(run->ParamIndex("AutoLamp"), c.method ? "On" : "Off");
        auto data = std::make_shared<kx::AcqData>();
        data->SetMethod(*run);
        // Only the method named shown was loaded into the page; run reaches the module through
        // this call alone.
        ASSERT_EQ(module->InitMeasurement(run, data), 0);
        // Confirms that InitMeasurement left the page's setting alone; otherwise the check on
        // ExitMeasurement would prove nothing.
        ASSERT_EQ(module->AutoLamp(), c.page);
        fake->calls.clear();

        EXPECT_EQ(module->ExitMeasurement(run), 0);
        EXPECT_THAT(Commands(), ElementsAreArray(c.commands)) << "page " << c.page;
        EXPECT_FALSE(fake->locked);
    }
}

}  // namespace
}  // namespace ombrel::testing
