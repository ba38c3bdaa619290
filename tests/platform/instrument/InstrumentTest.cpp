/*
 * Drives the simulated spectrometer with text commands and typed buffers, on a clock that moves
 * only when a test moves it. A command that takes time returns a pending record with its end time;
 * the test advances the clock, calls Update and then reads the outcome from that record. Scans
 * work differently: their properties are set, then the scan is enabled and run, and its points are
 * fetched by repeated reads until an error text says how it ended. Lock, stop and disconnect
 * depend on the session id passed with each call. The fixture gives every test a fresh instrument
 * at 350 nm excitation and 450 nm emission.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "platform/instrument/protocol/JsonRpc.h"
#include "platform/instrument/sim/Instrument.h"
#include "platform/instrument/sim/Messages.h"

namespace drav {
namespace {

constexpr SessionId A = 1, B = 2;

class InstrumentTest : public ::testing::Test {
protected:
    // With no initialising time by default, moves start at clock time 0 and their end times can be
    // compared directly.
    InstrumentOptions Options(double initS = 0) {
        InstrumentOptions o;
        o.initSeconds = initS;
        return o;
    }
    // Returns only the error text and drops a pending record. An empty result therefore means that
    // the command was accepted, not that it has finished.
    std::string Run(SessionId s, const char* cmd) { return inst.Execute(s, cmd).errorText; }
    std::string Get(const char* key) {
        CommandOutcome o = inst.Execute(A, std::string("Get ") + key);
        EXPECT_EQ(o.errorText, "") << key;
        return o.reply;
    }
    // Sets up an emission scan (type 2) as session A. Enable has to come last, because changing a
    // scan property afterwards takes the enabling back. A failed ASSERT leaves only this helper,
    // not the test that called it.
    void PrepareEmissionScan(double start, double end, double interval, double speed) {
        for (const std::string& c : std::vector<std::string>{"Set Scan.Type=2", "Set Scan.Start=" + std::to_string(start), "Set Scan.End=" + std::to_string(end),
                              "Set Scan.Interval=" + std::to_string(interval), "Set Scan.Speed=" + std::to_string(speed)})
            ASSERT_EQ(inst.Execute(A, c).errorText, "") << c;
        ASSERT_EQ(Run(A, "Enable Scan"), "");
    }
    // Reads Scan.Intensity until an error; returns the count of points and the final error.
    std::pair<size_t, std::string> ReadAll(double stepS) {
        size_t points = 0;
        // The bound ends the test with "never ended" if the instrument never reports an end.
        for (int i = 0; i < 10000; ++i) {
            CommandOutcome o = inst.Execute(A, "Get Scan.Intensity");
            if (!o.errorText.empty()) return {points, o.errorText};
            // Points are separated by ";", so a reply with 2 separators holds 3 points. An empty
            // reply means that no new point is ready, and must not count as one.
            if (!o.reply.empty()) points += static_cast<size_t>(std::count(o.reply.begin(), o.reply.end(), ';')) + 1;
            clock.Advance(stepS);
        }
        return {points, "never ended"};
    }

    // Declared before the instrument, which works on this clock: members are built in this order
    // and destroyed in reverse, so the clock outlives its user.
    ManualSimClock clock;
    Instrument inst{clock, Options()};
};

const std::string kLocked = ErrorText(msg::Locked);
const std::string kBusy = ErrorText(msg::Busy);
const std::string kStopped = ErrorText(msg::Stopped);
const std::string kEod = ErrorText(msg::EndOfData);

// Builds a setup as ApplySetup reads it: the number of entries, then 9 items for each, namely key,
// type, two texts, a number, three texts and the value. One entry thus makes 10 items. The type is
// 4 for text and 1 for a long; everything else is marked 2, double, so only these three kinds of
// value fit.
WireBuffer SetupBuffer(std::vector<std::pair<std::string, WireItem>> entries) {
    WireBuffer b{WireItem::Long(static_cast<int32_t>(entries.size()))};
    for (auto& [key, value] : entries) {
        const int32_t type = value.type == WireType::Text ? 4 : value.type == WireType::Long ? 1 : 2;
        for (WireItem i : {WireItem::Text(key), WireItem::Long(type), WireItem::Text("c"), WireItem::Text("u"), WireItem::Long(1),
                           WireItem::Text(""), WireItem::Text(""), WireItem::Text("")})
            b.push_back(i);
        b.push_back(value);
    }
    return b;
}

TEST_F(InstrumentTest, TheLockBelongsToOneClientAndKeepsOthersFromChangingTheInstrument) {
    EXPECT_EQ(inst.Lock(B, false), "");  // unlocking what nobody holds is harmless
    EXPECT_EQ(inst.Lock(A, true), "");
    // The holder may lock again. Locks aren't counted: the single unlock further down frees the
    // instrument for B.
    EXPECT_EQ(inst.Lock(A, true), "");
    EXPECT_EQ(inst.Lock(B, true), kLocked);
    EXPECT_EQ(inst.Lock(B, false), kLocked);
    EXPECT_TRUE(inst.IsLocked());

    // The last two only read, but they belong to measuring, so they need the lock as much as the
    // settings do.
    for (const char* c : {"Set Voltage=700", "SetM Wl=300;400", "SetS PhosDelay=1", "Enable Phos", "Get Int", "Get Scan.Intensity"})
        EXPECT_EQ(Run(B, c), kLocked) << c;
    EXPECT_EQ(inst.Execute(B, "Get Voltage").reply, "600.0");  // reading a setting is allowed
    // Calls that take buffers report a numeric code, while text commands report the message text.
    EXPECT_EQ(inst.ApplySetup(B, SetupBuffer({{"Voltage", WireItem::Double(700)}}))->code, rpc::code::LockedByOther);
    EXPECT_EQ(inst.Reset(B)->code, rpc::code::LockedByOther);
    EXPECT_EQ(Run(A, "Set Voltage=700"), "");

    EXPECT_EQ(inst.Lock(A, false), "");
    EXPECT_EQ(inst.Lock(B, true), "");
    EXPECT_EQ(Run(A, "Set Voltage=650"), kLocked);
}

TEST_F(InstrumentTest, MonochromatorsTakeTimeAndStopWhereTheyAre) {
    // Only excitation has to move, from 350 to 500 nm. At 50 nm/s that takes 3 s, and the settling
    // time is added.
    CommandOutcome move = inst.Execute(A, "SetM Wl=500;450");
    ASSERT_TRUE(move.pending);
    EXPECT_NEAR(move.pending->endTime, 150.0 / kSlewNmPerS + kSettleS, 1e-9);
    clock.Advance(1.0);
    // After 1 s it has moved 50 nm. Positions can be read during a move, but changes are refused,
    // even for the session that started it.
    EXPECT_EQ(Get("ExWl"), "400.0");
    EXPECT_EQ(Run(A, "Set Voltage=700"), kBusy);
    EXPECT_EQ(Run(B, "Get Int"), kBusy);
    clock.Advance(3.0);
    // The pending record is completed here, not when the clock is advanced.
    inst.Update();
    EXPECT_TRUE(move.pending->done);
    EXPECT_EQ(move.pending->errorText, "");
    EXPECT_EQ(Get("ExWl"), "500.0");

    // 200 nm back would take 4 s. Stopping after 2 s leaves the monochromator halfway at 400 nm,
    // and the record ends with the stopped text, not an empty one.
    CommandOutcome back = inst.Execute(A, "Set ExWl=300");
    ASSERT_TRUE(back.pending);
    clock.Advance(2.0);
    inst.Stop(A);
    EXPECT_EQ(back.pending->errorText, kStopped);
    EXPECT_EQ(Get("ExWl"), "400.0");
    EXPECT_EQ(Run(A, "Set Voltage=700"), "");
}

TEST_F(InstrumentTest, FilterChangesTakeTimeAndApplyAtTheirEnd) {
    CommandOutcome change = inst.Execute(A, "Set EmCutFilter=395");
    ASSERT_TRUE(change.pending);
    // The old filter is reported until the change is over.
    EXPECT_EQ(Get("EmCutFilter"), "Open");
    // Advancing by exactly the change time is enough: the end time itself counts as finished.
    clock.Advance(kFilterChangeS);
    inst.Update();
    EXPECT_EQ(Get("EmCutFilter"), "395");
    EXPECT_FALSE(inst.Execute(A, "Set EmCutFilter=395").pending);  // already there
}

TEST_F(InstrumentTest, ScanDeliversItsPointsAtTheSetSpeedThenEndOfData) {
    PrepareEmissionScan(400, 410, 1, 60);  // 1 s per point after a 1.2 s move from 450 nm
    EXPECT_EQ(Run(A, "Run Scan"), "");
    // An empty reply without an error: the monochromator is still on its way to the start.
    EXPECT_EQ(inst.Execute(A, "Get Scan.Intensity").reply, "");
    EXPECT_EQ(Run(A, "Set Lamp=Off"), kBusy);
    // The move takes 1.2 s, so the scan has run for 2.3 s. The first point comes at once and the
    // others each second: at 0, 1 and 2 s, which makes 3. From 400 to 410 nm there are 11 points,
    // so 8 are left.
    clock.Advance(3.5);
    CommandOutcome first = inst.Execute(A, "Get Scan.Intensity");
    EXPECT_EQ(std::count(first.reply.begin(), first.reply.end(), ';'), 2) << first.reply;  // 3 points
    auto [rest, error] = ReadAll(0.7);
    EXPECT_EQ(rest, 8u);
    EXPECT_EQ(error, kEod);
    // The end is reported again on each further read, not just once.
    EXPECT_EQ(Run(A, "Get Scan.Intensity"), kEod);
    // The scan leaves the monochromator at its last wavelength.
    EXPECT_EQ(Get("EmWl"), "410.0");
    EXPECT_EQ(Run(A, "Set Lamp=Off"), "");
}

TEST_F(InstrumentTest, StoppedScanHandsOverWhatItMeasuredThenSaysStopped) {
    PrepareEmissionScan(400, 500, 1, 60);
    ASSERT_EQ(Run(A, "Run Scan"), "");
    // 5.5 s less the 1.2 s move gives 4.3 s of scanning, thus points at 0, 1, 2, 3 and 4 s.
    clock.Advance(5.5);
    inst.Stop(A);
    // A long time after the stop must add no points.
    clock.Advance(100);
    auto [points, error] = ReadAll(1);
    EXPECT_EQ(points, 5u);
    EXPECT_EQ(error, kStopped);
}

TEST_F(InstrumentTest, AClientThatGoesAwayFreesTheLockAndStopsWhatItStarted) {
    ASSERT_EQ(inst.Lock(A, true), "");
    PrepareEmissionScan(400, 500, 1, 60);
    ASSERT_EQ(Run(A, "Run Scan"), "");
    CommandOutcome other = inst.Execute(B, "Set Voltage=700");
    // The instrument is both locked and busy now. The lock is checked first, so B is told about
    // the lock.
    EXPECT_EQ(other.errorText, kLocked);
    clock.Advance(2.5);
    // Does two things for A: it gives up the lock and ends the scan. If either were left out, B's
    // command below would be refused.
    inst.Disconnect(A);
    EXPECT_FALSE(inst.IsLocked());
    EXPECT_EQ(Run(B, "Set Voltage=700"), "");  // neither locked nor busy any more
    EXPECT_EQ(inst.Lock(B, true), "");
}

TEST_F(InstrumentTest, ScansNeedCompleteConsistentPropertiesAndStayInRange) {
    EXPECT_EQ(Run(A, "Run Scan"), ErrorText(msg::ScanNotEnabled));
    // Type 3 is a synchronous scan, in which both monochromators move together. The type alone
    // isn't enough to enable it.
    EXPECT_EQ(Run(A, "Set Scan.Type=3"), "");
    EXPECT_EQ(Run(A, "Enable Scan"), ErrorText(msg::ScanIncomplete));
    for (const char* c : {"Set Scan.Start=500", "Set Scan.End=500", "Set Scan.Interval=1", "Set Scan.Speed=600"})
        ASSERT_EQ(Run(A, c), "") << c;
    EXPECT_EQ(Run(A, "Enable Scan"), ErrorText(msg::ScanInvalid));  // start = end
    ASSERT_EQ(Run(A, "Set Scan.End=790"), "");
    ASSERT_EQ(Run(A, "Enable Scan"), "");
    ASSERT_EQ(Run(A, "Set Scan.Speed=1200"), "");
    EXPECT_EQ(Run(A, "Run Scan"), ErrorText(msg::ScanNotEnabled));  // changed since enabled
    // Enabling succeeds although the scan would leave the range. That depends on where the
    // monochromators stand, so it is checked only when the scan is run.
    ASSERT_EQ(Run(A, "Enable Scan"), "");
    // Synchronous at the offset of the current positions (450 - 350 = 100 nm): 790 + 100 is too far.
    EXPECT_EQ(Run(A, "Run Scan"), ErrorText(msg::ScanOutOfRange));
    // The refused run leaves no scan behind to read from.
    EXPECT_EQ(Run(A, "Get Scan.Intensity"), ErrorText(msg::NoScan));
    EXPECT_EQ(Run(A, "Enable TD"), ErrorText(msg::TDIncomplete));
}

TEST_F(InstrumentTest, IntegrationAnswersIntensityAndTemperature) {
    ASSERT_EQ(Run(A, "Set IntTime=2"), "");
    CommandOutcome i = inst.Execute(A, "Get Int");
    ASSERT_TRUE(i.pending);
    // The integration time is the whole duration, counted from clock time 0.
    EXPECT_DOUBLE_EQ(i.pending->endTime, 2.0);
    clock.Advance(2);
    inst.Update();
    const std::string reply = i.pending->reply;
    const size_t comma = reply.find(',');
    ASSERT_NE(comma, std::string::npos) << reply;
    EXPECT_NEAR(std::stod(reply.substr(0, comma)), 500, 30) << reply;  // quinine at 350/450
    EXPECT_NEAR(std::stod(reply.substr(comma + 1)), 20, 0.2) << reply;
    EXPECT_EQ(reply.size() - comma - 1, 5u) << reply;  // "20.01"

    ASSERT_EQ(Run(A, "Set Lamp=Off"), "");
    i = inst.Execute(A, "Get Int");
    clock.Advance(2);
    inst.Update();
    // Without light the intensity is exactly zero.
    EXPECT_EQ(i.pending->reply.substr(0, i.pending->reply.find(',')), "0.0000");
}

// Whatever the simulation factor, every reading is a number within the detector's range; a
// factor of 0 is a blank: the solvent's scatter (Rayleigh, Raman) alone.
TEST_F(InstrumentTest, SimulatedReadingsAreFiniteAndTheFactorZeroIsABlank) {
    // The value is kept as text, because it goes into the command as written, including "nan".
    struct Factor {
        const char* value;
        bool accepted;
    };
    // Both ends, 0 and 1000000, are allowed. Set has to return an empty error text exactly where
    // accepted is true.
    for (const Factor& f : {Factor{"1e308", false}, Factor{"1e7", false}, Factor{"-1", false}, Factor{"nan", false},
                            Factor{"1000000", true}, Factor{"0", true}, Factor{"0.5", true}})
        EXPECT_EQ(Run(A, (std::string("Set SimFactor=") + f.value).c_str()).empty(), f.accepted) << f.value;

    // Wide slits, high voltage and the lamp drive the signal up to the detector's limit.
    for (const char* c : {"Set ExSlit=20", "Set EmSlit=20", "Set Voltage=1000", "Set Lamp=On"}) ASSERT_EQ(Run(A, c), "") << c;
    // Takes one reading: factor, move, then integration. The clock is advanced and Update called
    // after each slow step, because the instrument refuses the next command while busy. The 60 s
    // are ample, as the longest move here, 250 nm, takes about 5 s.
    auto reading = [&](const char* factor, const char* wl) {
        EXPECT_EQ(Run(A, (std::string("Set SimFactor=") + factor).c_str()), "");
        CommandOutcome m = inst.Execute(A, std::string("SetM Wl=") + wl);
        EXPECT_EQ(m.errorText, "") << wl;
        clock.Advance(60);
        inst.Update();
        CommandOutcome i = inst.Execute(A, "Get Int");
        EXPECT_TRUE(i.pending);
        clock.Advance(5);
        inst.Update();
        // EXPECT_TRUE doesn't stop the test, so a missing record is turned into an empty reply
        // here, not dereferenced.
        const std::string reply = i.pending ? i.pending->reply : "";
        // atof stops at the comma, so this is the intensity without the temperature.
        const double v = std::atof(reply.c_str());
        EXPECT_TRUE(std::isfinite(v) && v >= 0 && v <= 10000) << factor << " at " << wl << ": " << reply;
        EXPECT_EQ(reply.find("nan"), std::string::npos) << reply;
        return v;
    };
    for (int i = 0; i < 5; ++i) EXPECT_EQ(reading("1000000", "350;450"), 10000) << "saturated";
    EXPECT_EQ(reading("1000000", "350;200"), 0) << "below the excitation nothing is seen";
    // Narrower slits and a lower voltage bring the readings below the ceiling of 10000, where a
    // blank and a sample would look the same.
    ASSERT_EQ(Run(A, "Set ExSlit=2"), "");
    ASSERT_EQ(Run(A, "Set EmSlit=2"), "");
    ASSERT_EQ(Run(A, "Set Voltage=500"), "");
    const double blankBand = reading("0", "350;450"), sampleBand = reading("1", "350;450");
    // A Raman shift of about 3400 per cm, as water has, moves light of 350 nm to 397 nm: 1e7/350 -
    // 3400 = 25171, and 1e7/25171 = 397.3.
    const double blankRaman = reading("0", "350;397");
    EXPECT_LT(blankBand, sampleBand / 20) << "a blank shows no emission band";
    EXPECT_GT(blankRaman, 0) << "a blank shows the solvent's Raman band";
    EXPECT_GT(reading("0", "350;350"), blankRaman) << "and its Rayleigh line";
}

TEST(InstrumentStatus, InitialisesThenReadyAndQueuesActionsBehindTheStart) {
    ManualSimClock clock;
    InstrumentOptions o;
    o.initSeconds = 3;
    Instrument inst(clock, o);
    EXPECT_EQ(inst.Status(), 1);
    // A command is accepted while the instrument initialises, but its work starts only afterwards:
    // 3 s of start-up, 1 s for the 50 nm from 350 to 400 nm, then the settling.
    CommandOutcome move = inst.Execute(A, "Set ExWl=400");
    ASSERT_TRUE(move.pending);
    EXPECT_NEAR(move.pending->endTime, 3 + 1 + kSettleS, 1e-9);
    clock.Set(3);
    // Ready describes the end of initialising only; the move queued above is still going on.
    EXPECT_EQ(inst.Status(), 2);

    o.offline = true;
    Instrument offline(clock, o);
    EXPECT_EQ(offline.Status(), 0);
    // Offline, even reading a setting fails.
    EXPECT_EQ(offline.Execute(A, "Get ExWl").errorText, ErrorText(msg::Offline));
}

TEST(InstrumentStatus, AtMaxSpeedNothingWaitsAndAScanIsReadAtOnce) {
    ManualSimClock clock;
    // With an instant clock the default start-up time is skipped as well, so the status is ready
    // from the beginning.
    clock.SetInstant(true);
    Instrument inst(clock, {});
    EXPECT_EQ(inst.Status(), 2);
    // Without a pending record the command is already complete when Execute returns.
    EXPECT_FALSE(inst.Execute(A, "SetM Wl=350;360").pending);
    EXPECT_FALSE(inst.Execute(A, "Get Int").pending);
    for (const char* c : {"Set Scan.Type=2", "Set Scan.Start=360", "Set Scan.End=600", "Set Scan.Interval=1", "Set Scan.Speed=60",
                          "Enable Scan", "Run Scan"})
        ASSERT_EQ(inst.Execute(A, c).errorText, "") << c;
    const std::string all = inst.Execute(A, "Get Scan.Intensity").reply;
    // From 360 to 600 nm in steps of 1 nm there are 241 points, hence 240 separators, all in a
    // single reply.
    EXPECT_EQ(std::count(all.begin(), all.end(), ';'), 240);
    EXPECT_EQ(inst.Execute(A, "Get Scan.Intensity").errorText, ErrorText(msg::EndOfData));
}

TEST_F(InstrumentTest, ApplySetupChecksEverythingBeforeChangingAnything) {
    // The valid entry stands before the bad one. ExWl must still be 350 afterwards, so no entry is
    // applied until all have been checked.
    auto err = inst.ApplySetup(A, SetupBuffer({{"ExWl", WireItem::Double(400)}, {"Voltage", WireItem::Double(1200)}}));
    ASSERT_TRUE(err);
    EXPECT_EQ(err->code, rpc::code::BadSetupValue);
    EXPECT_NE(err->message.find("Voltage"), std::string::npos) << err->message;
    EXPECT_NE(err->message.find("1200"), std::string::npos) << err->message;
    EXPECT_EQ(Get("ExWl"), "350.0");

    // Accepted leniently: keys and filter names match in either case, an unknown key is passed
    // over, and a long serves where a double is expected. The filter reads back in the
    // instrument's own spelling, BP450.
    err = inst.ApplySetup(A, SetupBuffer({{"exwl", WireItem::Double(400)},
                                          {"Unknown", WireItem::Text("x")},
                                          {"EmFilter", WireItem::Text("bp450")},
                                          {"EmSlit", WireItem::Long(10)}}));
    EXPECT_FALSE(err) << err->message;
    // The clock hasn't moved: a setup puts the wavelength in place at once, whereas "Set ExWl"
    // takes time.
    EXPECT_EQ(Get("ExWl"), "400.0");
    EXPECT_EQ(Get("EmFilter"), "BP450");
    EXPECT_EQ(Get("EmSlit"), "10.0");

    // Lamp takes a text such as "Off"; a number isn't converted.
    EXPECT_EQ(inst.ApplySetup(A, SetupBuffer({{"Lamp", WireItem::Double(1)}}))->code, rpc::code::BadSetupValue);
    WireBuffer truncated = SetupBuffer({{"Voltage", WireItem::Double(700)}});
    // Now the only entry lacks its value. Together with the surplus item below, this shows that
    // the length has to match the count exactly.
    truncated.pop_back();
    EXPECT_EQ(inst.ApplySetup(A, truncated)->code, rpc::code::BadBuffer);
    WireBuffer extra = SetupBuffer({});
    extra.push_back(WireItem::Long(1));
    EXPECT_EQ(inst.ApplySetup(A, extra)->code, rpc::code::BadBuffer);
    EXPECT_EQ(Get("Voltage"), "600.0");
}

TEST_F(InstrumentTest, SetupBuffersDescribeAndHoldTheSameParametersInOrder) {
    // The description is a count and 8 items for each parameter; the values come in a buffer of
    // their own, one for each parameter and without a count. Only the common order connects them.
    WireBuffer desc = inst.SetupDesc();
    WireBuffer values = inst.CurrentSetup();
    const int32_t n = desc[0].longValue;
    ASSERT_EQ(desc.size(), 1u + 8u * static_cast<size_t>(n));
    ASSERT_EQ(values.size(), static_cast<size_t>(n));
    std::vector<std::string> keys;
    for (int32_t i = 0; i < n; ++i) {
        // Skips the count and the i parameters before this one. Within the 8 items, 0 is the key,
        // 1 the type and 6 the range.
        const WireItem* d = &desc[1 + 8 * static_cast<size_t>(i)];
        keys.push_back(d[0].textValue);
        const bool text = d[1].longValue == 4;
        EXPECT_EQ(values[static_cast<size_t>(i)].type, text ? WireType::Text : WireType::Double) << d[0].textValue;
        EXPECT_EQ(d[4].longValue, text ? 5 : 1) << d[0].textValue;
        EXPECT_FALSE(d[6].textValue.empty()) << d[0].textValue;
    }
    const std::vector<std::string> expected = {"ExWl", "EmWl", "ExSlit", "EmSlit", "EmCutFilter", "ExFilter", "EmFilter",
                                               "Voltage", "IntTime", "Temp", "Lamp", "EmMirror", "PhosDelay"};
    EXPECT_EQ(keys, expected);
    // 1 + 8 * 4 + 6 = 39 is the range of the fifth parameter, EmCutFilter.
    EXPECT_EQ(desc[1 + 8 * 4 + 6].textValue, "{Open;290;350;395;430;455;495;550}");

    WireBuffer info = inst.InstrumentInfo();
    // Each entry has the same 8 leading items as a setup entry, then its value.
    WireReader r(info);
    const int32_t entries = r.ReadLong();
    std::vector<std::string> infoKeys;
    for (int32_t i = 0; i < entries; ++i) {
        infoKeys.push_back(r.ReadText());
        const int32_t type = r.ReadLong();
        for (int k = 0; k < 2; ++k) r.ReadText();
        r.ReadLong();
        for (int k = 0; k < 3; ++k) r.ReadText();
        // The type decides how the value is read. A wrong choice would shift everything after it,
        // so reaching the end exactly confirms the count and the layout of all entries.
        if (type == 1) r.ReadLong();
        else if (type == 2) r.ReadDouble();
        else if (type == 3) r.ReadFlag();
        else if (type == 5) r.ReadDate();
        else r.ReadText();
    }
    EXPECT_TRUE(r.AtEnd());
    for (const char* k : {"InstType", "InstSerial", "InstFirmRev"})
        EXPECT_NE(std::find(infoKeys.begin(), infoKeys.end(), k), infoKeys.end()) << k;
}

TEST_F(InstrumentTest, ResetRestoresDefaultsAndLoadCurveChecksItsLayout) {
    ASSERT_EQ(Run(A, "Set Voltage=800"), "");
    ASSERT_EQ(Run(A, "Set Scan.Type=1"), "");
    EXPECT_FALSE(inst.Reset(A));
    EXPECT_EQ(Get("Voltage"), "600.0");
    // Scan properties have no default: after a reset they are empty again.
    EXPECT_EQ(Get("Scan.Type"), "");

    // A curve is its name, the number of points and then x and y in turn: here (300, 1) and (400,
    // 1.5).
    EXPECT_FALSE(inst.LoadCurve(A, {WireItem::Text("EmCorr"), WireItem::Long(2), WireItem::Double(300), WireItem::Double(1),
                                    WireItem::Double(400), WireItem::Double(1.5)}));
    EXPECT_EQ(inst.CurveCount(), 1u);
    // Two points need 4 numbers and only one follows; the next call has a negative count. Both are
    // refused as malformed.
    EXPECT_EQ(inst.LoadCurve(A, {WireItem::Text("Bad"), WireItem::Long(2), WireItem::Double(300)})->code, rpc::code::BadBuffer);
    EXPECT_EQ(inst.LoadCurve(A, {WireItem::Text("Bad"), WireItem::Long(-1)})->code, rpc::code::BadBuffer);
    // Names that would make the instrument information's ";"-separated Curves list ambiguous.
    for (const char* name : {"Em;Corr", ";", "", "Em\nCorr", "Em\x1b[2J"}) {
        auto refused = inst.LoadCurve(A, {WireItem::Text(name), WireItem::Long(1), WireItem::Double(300), WireItem::Double(1)});
        ASSERT_TRUE(refused) << name;
        EXPECT_EQ(refused->code, rpc::code::BadBuffer) << name;
    }
    // Still the one good curve: a refused curve leaves nothing behind.
    EXPECT_EQ(inst.CurveCount(), 1u);
    EXPECT_EQ(inst.CurveCount(), 1u);
}

}  // namespace
}  // namespace drav
