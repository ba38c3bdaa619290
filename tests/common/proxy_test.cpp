// CDRAVProxy against an in-process DrAV and the virtual clock: command texts and their order,
// waiting and stop rules, error numbers and the three failure kinds.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/CDRAVProxy.h"
#include "common/ModuleMessages.h"
#include "platform/automation/Plugin.h"
#include "platform/framework/AppService.h"
#include "platform/framework/ErrorService.h"
#include "platform/framework/LanguageService.h"
#include "platform/framework/NumberService.h"
#include "platform/framework/RunService.h"
#include "tests/common/FakeDrAV.h"

namespace {

using ombrel::CDRAVProxy;
using ombrel::testing::FakeCall;
using ombrel::testing::FakeDrAV;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// Looks up the message without registering it, so a test gets the number for a module and key pair
// that it never registered itself. The mapping test also relies on such a lookup giving a non-zero
// number.
int32_t NumberOf(const std::string& module, const std::string& key) {
    auto& errors = kx::ErrorService::Instance();
    return errors.ErrorNumber(errors.FindMessage(module, key));
}

// Registers a message and returns its number in one step. A script then names the same message as
// "module:key" in a server text, and the test compares the proxy's return value with this number.
int32_t Register(const std::string& module, const std::string& key, const std::string& text) {
    auto& errors = kx::ErrorService::Instance();
    return errors.ErrorNumber(errors.RegisterMessage(module, key, text, false));
}

// The caption is set to the key, so a test can tell a translated caption from an untranslated one.
// An empty output format leaves the formatting to the data type: a Long of 700 is sent as "700".
kx::ParamDescPtr Desc(const std::string& key, int32_t dataType, const std::string& outFormat = "") {
    auto d = std::make_shared<kx::ParamDesc>();
    d->SetKey(key);
    d->SetDataType(dataType);
    d->SetOutFormat(outFormat);
    d->SetCaption(key);
    return d;
}

// Gives each test a fresh fake server, a proxy on it and a virtual clock, so waits of minutes take
// no real time. Server calls and pauses land in one log, fake->calls, which is what lets a test
// check how polls, pauses and stops interleave.
class ProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock = std::make_shared<kx::VirtualClock>();
        // Runs at every wait on the virtual clock. The length is logged as target minus start, so
        // a wait from 500 to 600 becomes a "Pause" with text "100". The lambda reads the fake
        // member when it fires, so it may be set before the fake exists, as long as nothing waits
        // before then.
        clock->OnWait = [this](int64_t fromMs, int64_t targetMs) {
            fake->calls.push_back({"Pause", std::to_string(targetMs - fromMs)});
            // Counted before the hook runs, so the hook sees 1 for the first pause.
            ++pauses;
            if (onPause) onPause(pauses);
        };
        // The clock and both stop flags live in shared services and outlast a test. They are put
        // into a known state before the proxy exists, so a stop left over from elsewhere cannot
        // reach its first wait.
        kx::AppService::Instance().InstallClock(clock);
        kx::AppService::Instance().RequestStop(false);
        kx::RunService::Instance().SetStopPending(false);
        fake = std::make_shared<FakeDrAV>();
        proxy = std::make_unique<CDRAVProxy>(fake);
    }
    void TearDown() override {
        // The hooks of a test capture its locals; the proxy's last calls (unlock) come after them.
        fake->onCall = nullptr;
        onPause = nullptr;
        // The proxy has to go while the fake and the clock are still in place, because its release
        // sends an unlock to the server. The clock is taken out after that, since its hook points
        // into this fixture.
        proxy.reset();
        kx::AppService::Instance().InstallClock(nullptr);
        kx::AppService::Instance().RequestStop(false);
        kx::RunService::Instance().SetStopPending(false);
    }

    // The calls after the first one named op (inclusive), without the queries of the busy text.
    std::vector<FakeCall> CallsFrom(const std::string& op) const {
        std::vector<FakeCall> out;
        bool on = false;
        for (const auto& c : fake->calls) {
            // Once op has been seen the flag stays set, so later calls of any other kind are kept
            // too. If op never occurs the result is empty.
            on = on || c.op == op;
            if (on && c.op != "BusyText") out.push_back(c);
        }
        return out;
    }
    // Turns the logged pause texts back into milliseconds, in the order in which the waits
    // happened.
    std::vector<int64_t> PauseLengths() const {
        std::vector<int64_t> out;
        for (const auto& c : fake->calls)
            if (c.op == "Pause") out.push_back(std::stoll(c.text));
        return out;
    }

    std::shared_ptr<kx::VirtualClock> clock;
    std::shared_ptr<FakeDrAV> fake;
    std::unique_ptr<CDRAVProxy> proxy;
    int pauses = 0;
    // Optional hook that gets the running number of the pause. Tests that loop over cases set
    // pauses back to 0 so that "first pause" means the first one of the case.
    std::function<void(int)> onPause;
};

// --- running commands -------------------------------------------------------------------------

TEST_F(ProxyTest, SendPropertyRunsWavelengthsAndFiltersAsynchronously) {
    struct Case {
        std::string key;
        bool asynch;
    };
    // The key is compared as a whole and without letter case: "exwl" counts as a wavelength, while
    // "ExWl2" and "Wl" do not and take the synchronous path. A prefix or substring match would
    // fail on these two.
    const Case cases[] = {{"ExWl", true},      {"exwl", true},     {"EMWL", true},    {"EmFilter", true},
                          {"ExFilter", true},  {"emcutfilter", true}, {"Voltage", false}, {"ExWl2", false},
                          {"Lamp", false},     {"Wl", false}};
    for (const auto& c : cases) {
        fake->calls.clear();
        EXPECT_EQ(proxy->SendProperty(c.key, "V1"), 0);
        // The key goes out in the caller's spelling, so "exwl" gives "Set exwl=V1" although it was
        // recognised without regard to case.
        const std::string command = "Set " + c.key + "=V1";
        EXPECT_THAT(fake->Commands(), ElementsAre(command)) << c.key;
        EXPECT_EQ(fake->Count("StartCommand"), c.asynch ? 1 : 0) << c.key;
        EXPECT_EQ(fake->Count("ExecCommand"), c.asynch ? 0 : 1) << c.key;
    }
}

TEST_F(ProxyTest, ReadPropertyReadsIntAsynchronouslyAndReturnsTheReply) {
    struct Case {
        std::string key;
        bool asynch;
    };
    // "Intensity" begins with the asynchronous key "Int" and still has to be read synchronously,
    // so the whole key must match.
    const Case cases[] = {{"Int", true}, {"int", true}, {"Voltage", false}, {"Intensity", false}};
    for (const auto& c : cases) {
        fake->calls.clear();
        // One busy poll makes the asynchronous read go through its waiting loop before it gets the
        // reply. The reply holds two numbers with a comma, and ReadProperty must hand it back
        // unparsed.
        fake->scripts["Get " + c.key] = {.reply = "1234.5,20.1", .busyPolls = 1};
        std::string value = "old";
        EXPECT_EQ(proxy->ReadProperty(c.key, value), 0);
        EXPECT_EQ(value, "1234.5,20.1") << c.key;
        EXPECT_EQ(fake->Count("StartCommand"), c.asynch ? 1 : 0) << c.key;
    }
}

TEST_F(ProxyTest, FailedCommandsNameTheCommandInTheirErrorText) {
    // Each case uses its own message so that no detail carries over from another case.
    struct Case {
        std::string name;
        std::function<int32_t()> run;
        int32_t expected;
        // True where the error text must contain the command. That holds for a refused synchronous
        // command, a refused start and a call that fails on the way, but not for an error the
        // server reports as the end result of a polled command.
        bool namesCommand;
    };
    const int32_t refused = Register("DrAVTest", "Refused1", "Value refused");
    const int32_t lost = Register("DrAVTest", "Lost1", "Connection lost");
    const int32_t startRefused = Register("DrAVTest", "Refused2", "Start refused");
    const int32_t asynchLost = Register("DrAVTest", "Lost2", "Connection lost while waiting");
    const int32_t finalError = Register("DrAVTest", "Final", "Command ended badly");
    const int32_t graceRefused = Register("DrAVTest", "Refused3", "Start refused");

    // Scripts are keyed by the full command text. startError is what the start answers, and error
    // is the result of the command, which for an asynchronous command arrives once busyPolls busy
    // answers have been given.
    fake->scripts["Set Voltage=5000"] = {.error = "DrAVTest:Refused1"};
    fake->scripts["Run Scan"] = {.startError = "DrAVTest:Refused2"};
    fake->scripts["SetM Wl=1.0;2.0"] = {.error = "DrAVTest:Final", .busyPolls = 2};
    fake->scripts["Get Int"] = {.startError = "DrAVTest:Refused3"};
    std::string reply;
    const Case cases[] = {
        {"synch error text", [&] { return proxy->ExecCommandSynch("Set Voltage=5000", reply); }, refused, true},
        {"synch failed call",
         [&] {
             fake->onCall = [&](const FakeCall& c) {
                 if (c.op == "ExecCommand") throw ax::Failure(lost, "lost");
             };
             return proxy->ExecCommandSynch("Get Temp", reply);
         },
         lost, true},
        {"start error text", [&] { return proxy->StartCommandAsynch("Run Scan"); }, startRefused, true},
        {"asynch failed poll",
         [&] {
             // The start succeeds here and the first poll throws. The proxy must still turn this
             // into a number and add the command it had started.
             fake->onCall = [&](const FakeCall& c) {
                 if (c.op == "PollCommand") throw ax::Failure(asynchLost, "lost");
             };
             return proxy->ExecCommandAsynch("SetM Wl=3.0;4.0", reply);
         },
         asynchLost, true},
        {"final error text", [&] { return proxy->ExecCommandAsynch("SetM Wl=1.0;2.0", reply); }, finalError, false},
        {"grace stop start error", [&] { return proxy->ExecCommandAsynchGraceStop("Get Int", reply); }, graceRefused,
         true},
    };
    for (const auto& c : cases) {
        // Some cases install a throwing hook, which would otherwise still be active for the next
        // case. The log is cleared too, so that the last command in it belongs to this case.
        fake->onCall = nullptr;
        fake->calls.clear();
        const int32_t number = c.run();
        EXPECT_EQ(number, c.expected) << c.name;
        // The text is fetched after the run because the proxy adds the command to the message as a
        // detail when the failure occurs.
        const std::string text = kx::ErrorService::Instance().ErrorText(number);
        // The "?" keeps back() from being called on an empty list when no command was logged. A
        // case that expects the command in the text then normally fails with a readable message.
        const std::string command = fake->Commands().empty() ? "?" : fake->Commands().back();
        if (c.namesCommand)
            EXPECT_THAT(text, HasSubstr(command)) << c.name;
        else
            EXPECT_THAT(text, Not(HasSubstr(command))) << c.name;
    }
}

TEST_F(ProxyTest, StartErrorEndsAnAsynchCommandWithoutPolling) {
    const int32_t refused = Register("DrAVTest", "NotPrepared", "No scan prepared");
    // An error from the start is already the result. Polling after it would ask about a command
    // that never ran, so the expected number of polls is zero.
    fake->scripts["Run Scan"] = {.startError = "DrAVTest:NotPrepared"};
    std::string reply;
    EXPECT_EQ(proxy->ExecCommandAsynch("Run Scan", reply), refused);
    EXPECT_EQ(fake->Count("PollCommand"), 0);
}

TEST_F(ProxyTest, WaitingLoopsPollWithTheirOwnPause) {
    struct Case {
        std::string name;
        std::function<int32_t(std::string&)> run;
        int64_t pauseMs;
        // ExecCommandAsynch and the grace stop form write the server's reply into the caller's
        // string. WaitCommandAsynch leaves that string as it was, and WaitScanStartWL takes none.
        bool replyHandedBack;
    };
    const Case cases[] = {
        {"ExecCommandAsynch", [&](std::string& r) { return proxy->ExecCommandAsynch("Get Int", r); }, 100, true},
        {"GraceStop", [&](std::string& r) { return proxy->ExecCommandAsynchGraceStop("Get Int", r); }, 100, true},
        {"WaitCommandAsynch",
         [&](std::string& r) {
             // The two wait methods do not start anything themselves; they wait for a command that
             // is already running, so the case starts one first.
             proxy->StartCommandAsynch("Get Int");
             return proxy->WaitCommandAsynch(r);
         },
         200, false},
        {"WaitScanStartWL",
         [&](std::string&) {
             proxy->StartCommandAsynch("Get Int");
             return proxy->WaitScanStartWL();
         },
         200, false},
    };
    for (const auto& c : cases) {
        fake->calls.clear();
        // Three busy answers mean four polls, and the fourth brings the reply.
        fake->scripts["Get Int"] = {.reply = "10,20", .busyPolls = 3};
        std::string reply = "mine";
        EXPECT_EQ(c.run(reply), 0) << c.name;
        const std::string p = std::to_string(c.pauseMs);
        // The loop polls first and pauses only after a busy answer, so there are three pauses
        // between four polls and none after the last. A command that is finished at once costs no
        // pause at all.
        EXPECT_THAT(CallsFrom("PollCommand"),
                    ElementsAre(FakeCall{"PollCommand", ""}, FakeCall{"Pause", p}, FakeCall{"PollCommand", ""},
                                FakeCall{"Pause", p}, FakeCall{"PollCommand", ""}, FakeCall{"Pause", p},
                                FakeCall{"PollCommand", ""}))
            << c.name;
        EXPECT_EQ(reply, c.replyHandedBack ? "10,20" : "mine") << c.name;
    }
}

TEST_F(ProxyTest, BusyTextComparesWithoutLetterCase) {
    fake->busyText = "DrAV:Busy";
    fake->scripts["Get Int"] = {.busyPolls = 2};
    // The proxy keeps the busy text it fetched before the start and compares each answer with it.
    // Changing the spelling during StartCommand makes the two differ in case only. A comparison
    // that respected case would take the first answer for the end of the command and stop after
    // one poll instead of three.
    fake->onCall = [&](const FakeCall& c) {
        if (c.op == "StartCommand") fake->busyText = "drav:BUSY";  // what the polls will answer
    };
    std::string reply;
    // The proxy took "DrAV:Busy" before the start; the polls answer "drav:BUSY".
    EXPECT_EQ(proxy->ExecCommandAsynch("Get Int", reply), 0);
    EXPECT_EQ(fake->Count("PollCommand"), 3);
}

TEST_F(ProxyTest, StopRequestStopsTheInstrumentInEveryWaitingCycle) {
    // UserStop is the request held by AppService, RunStop the pending stop held by RunService. The
    // plain asynchronous call reacts to the first and ignores the second, while the grace stop
    // form reacts to both.
    enum class Source { UserStop, RunStop };
    // FirstPause raises the stop while the command is still busy. FinalPoll raises it inside the
    // poll that already ends the command, which must still lead to one Stop.
    enum class When { FirstPause, FinalPoll };
    struct Case {
        std::string name;
        std::function<void(std::string&)> run;
        Source source;
        When when;
        int busyPolls;
        // With three busy polls and a stop raised in the first pause, the count is one Stop after
        // each of the three pauses plus one after the final poll, 3 + 1 = 4. Without any busy poll
        // just the last one remains.
        int expectedStops;
    };
    const Case cases[] = {
        {"asynch, user stop", [&](std::string& r) { proxy->ExecCommandAsynch("Get Int", r); }, Source::UserStop,
         When::FirstPause, 3, 4},
        {"asynch ignores a run stop", [&](std::string& r) { proxy->ExecCommandAsynch("Get Int", r); },
         Source::RunStop, When::FirstPause, 3, 0},
        {"grace, run stop", [&](std::string& r) { proxy->ExecCommandAsynchGraceStop("Get Int", r); },
         Source::RunStop, When::FirstPause, 3, 4},
        {"grace, user stop", [&](std::string& r) { proxy->ExecCommandAsynchGraceStop("Get Int", r); },
         Source::UserStop, When::FirstPause, 3, 4},
        {"wait, user stop",
         [&](std::string&) {
             proxy->StartCommandAsynch("Get Int");
             proxy->WaitCommandAsynch("");
         },
         Source::UserStop, When::FirstPause, 3, 4},
        {"stop after the final poll", [&](std::string& r) { proxy->ExecCommandAsynch("Get Int", r); },
         Source::UserStop, When::FinalPoll, 0, 1},
    };
    for (const auto& c : cases) {
        fake->calls.clear();
        fake->scripts["Get Int"] = {.error = "DrAV:Stopped", .busyPolls = c.busyPolls};
        // The pause counter and both stop flags carry over from the previous case. Without this
        // reset the hook would miss its first pause, and "asynch ignores a run stop" would see the
        // earlier user stop.
        pauses = 0;
        kx::AppService::Instance().RequestStop(false);
        kx::RunService::Instance().SetStopPending(false);
        // Raises the request without calling the proxy, which has to notice it by itself in its
        // waiting loop.
        auto stop = [&] {
            if (c.source == Source::UserStop) kx::AppService::Instance().RequestStop(true);
            else kx::RunService::Instance().SetStopPending(true);
        };
        onPause = [&](int n) {
            if (c.when == When::FirstPause && n == 1) stop();
        };
        fake->onCall = [&](const FakeCall& call) {
            if (c.when == When::FinalPoll && call.op == "PollCommand") stop();
        };
        std::string reply;
        c.run(reply);
        EXPECT_EQ(fake->Count("Stop"), c.expectedStops) << c.name;
        // The full sequence is checked for the cases that stop in the first pause. Pauses are
        // matched by kind alone because their length differs: 100 ms in the ExecCommand forms, 200
        // ms in WaitCommandAsynch.
        if (c.expectedStops == 4) {
            // One stop after each cycle's pause, and one after the final poll.
            const auto pause = ::testing::Field(&FakeCall::op, "Pause");
            const FakeCall poll{"PollCommand", ""}, stopCall{"Stop", ""};
            EXPECT_THAT(CallsFrom("PollCommand"),
                        ElementsAre(poll, pause, stopCall, poll, pause, stopCall, poll, pause, stopCall, poll,
                                    stopCall))
                << c.name;
        }
    }
}

TEST_F(ProxyTest, StoppedCommandReturnsWhatTheServerReports) {
    const int32_t stopped = Register("DrAVTest", "Stopped", "Stopped by the user");
    // A stop does not break the waiting loop. The proxy goes on polling through all five busy
    // answers and returns the number the server ends with, not the abort code that WaitInitialized
    // returns after a stop.
    fake->scripts["SetM Wl=300.0;400.0"] = {.error = "DrAVTest:Stopped", .busyPolls = 5};
    onPause = [](int) { kx::AppService::Instance().RequestStop(true); };
    std::string reply;
    EXPECT_EQ(proxy->ExecCommandAsynch("SetM Wl=300.0;400.0", reply), stopped);
}

// --- composite setup operations ---------------------------------------------------------------

TEST_F(ProxyTest, SetupScanSendsItsSevenCommandsInOrder) {
    // Scan type 2 varies the second wavelength: the last argument, 350, goes first in SetM and the
    // start, 400, second. Positions and interval are sent with one decimal, the speed without any.
    EXPECT_EQ(proxy->SetupScan(2, 400, 600, 0.5, 1200, 350), 0);
    EXPECT_THAT(fake->Commands(),
                ElementsAre("SetM Wl=350.0;400.0", "Set Scan.Type=2", "Set Scan.Start=400.0", "Set Scan.End=600.0",
                            "Set Scan.Interval=0.5", "Set Scan.Speed=1200", "Enable Scan"));
    // Only the wavelength move waits for the monochromators; the rest is synchronous.
    EXPECT_EQ(fake->Count("StartCommand"), 1);
    // The call before it is the query of the busy text, which the proxy needs before it starts a
    // command it will poll.
    EXPECT_EQ(fake->calls[1].op, "StartCommand");
}

TEST_F(ProxyTest, SetupScanStopsAtTheFirstFailingStep) {
    const int32_t refused = Register("DrAVTest", "ScanRefused", "Scan value refused");
    const std::vector<std::string> all = {"SetM Wl=350.0;400.0", "Set Scan.Type=2",      "Set Scan.Start=400.0",
                                          "Set Scan.End=600.0",  "Set Scan.Interval=0.5", "Set Scan.Speed=1200",
                                          "Enable Scan"};
    // Picks the first, a middle and the last step. The first is the asynchronous wavelength move,
    // so a failure there comes back through the polling loop, and the other two fail
    // synchronously.
    for (size_t failing : {size_t{0}, size_t{2}, size_t{6}}) {
        fake->calls.clear();
        // Scripts from the previous round must go, or the scan would already fail at the earlier
        // step.
        fake->scripts.clear();
        if (failing == 0)
            fake->scripts[all[0]] = {.error = "DrAVTest:ScanRefused", .busyPolls = 1};
        else
            fake->scripts[all[failing]] = {.error = "DrAVTest:ScanRefused"};
        EXPECT_EQ(proxy->SetupScan(2, 400, 600, 0.5, 1200, 350), refused) << all[failing];
        // The failing command has itself been sent, hence the + 1. With failing = 2 the log holds
        // three commands and ends with "Set Scan.Start=400.0".
        EXPECT_THAT(fake->Commands(), ElementsAreArray(all.begin(), all.begin() + failing + 1)) << all[failing];
    }
}

TEST_F(ProxyTest, ScanTypeDecidesTheStartPosition) {
    struct Case {
        // Type, start and second value of a call made first, to show what an unsupported type
        // leaves in place. The type is stored as a double here and cast back for the call.
        std::optional<std::array<double, 3>> before;  // an earlier SetScanStartWL
        int32_t scanType;
        double start, second;
        std::string command;
    };
    // Type 1 gives start;second and type 2 the reverse. Type 3 adds the second value as an offset:
    // 400 + 20 = 420. Type 4 offsets in wavenumbers: 400 nm is 10000000 / 400 = 25000 cm-1, minus
    // 500 is 24500, and 10000000 / 24500 = 408.2 nm. Types 0 and 5 keep the stored position, which
    // is 0;0 in a new proxy.
    const Case cases[] = {
        {std::nullopt, 0, 400, 20, "SetM Wl=0.0;0.0"},  // never set
        {std::nullopt, 1, 400, 350, "SetM Wl=400.0;350.0"},
        {std::nullopt, 2, 400, 350, "SetM Wl=350.0;400.0"},
        {std::nullopt, 3, 400, 20, "SetM Wl=400.0;420.0"},
        {std::nullopt, 4, 400, -500, "SetM Wl=400.0;408.2"},  // 500 cm-1 lower
        {std::nullopt, 4, 400, 500, "SetM Wl=400.0;392.2"},
        {std::array<double, 3>{1, 300, 500}, 0, 400, 20, "SetM Wl=300.0;500.0"},
        {std::array<double, 3>{1, 300, 500}, 5, 400, 20, "SetM Wl=300.0;500.0"},
    };
    for (const auto& c : cases) {
        // The start position is kept in the proxy, so each case needs a new one. Replacing the old
        // proxy logs its unlock, which the clearing further down removes.
        proxy = std::make_unique<CDRAVProxy>(fake);
        if (c.before) proxy->SetScanStartWL(static_cast<int32_t>((*c.before)[0]), (*c.before)[1], (*c.before)[2]);
        EXPECT_EQ(proxy->SetScanStartWL(c.scanType, c.start, c.second), 0);
        fake->calls.clear();
        EXPECT_EQ(proxy->GotoScanStartWL(), 0);
        EXPECT_THAT(fake->Commands(), ElementsAre(c.command)) << c.scanType;
        fake->calls.clear();
        // Sends the same command as the waiting form but returns after the start; WaitScanStartWL
        // is the counterpart that waits for the move to end.
        EXPECT_EQ(proxy->GotoScanStartWLAsynch(), 0);
        EXPECT_THAT(fake->Commands(), ElementsAre(c.command)) << c.scanType;
        EXPECT_EQ(fake->Count("PollCommand"), 0) << "the asynch form does not wait";
    }
}

// Adds the instrument's description and a setup list to the proxy fixture. The description decides
// which entries are sent and in which format, and the setup supplies the values.
class SetupStatusTest : public ProxyTest {
protected:
    void SetUp() override {
        // The base fixture has to be set up first, because hiding its SetUp without this call
        // would leave the tests without a proxy, fake and clock.
        ProxyTest::SetUp();
        for (auto d : {Desc("ExWl", kx::DataType::Double, "0.0"), Desc("EmWl", kx::DataType::Double, "0.0"),
                       Desc("EmMirror", kx::DataType::Text), Desc("Lamp", kx::DataType::Text),
                       Desc("Voltage", kx::DataType::Double, "0"), Desc("ExSlit", kx::DataType::Double, "0.0")})
            description.Add(d);
    }
    // The list's own descriptors carry other formats: the instrument's description must win.
    void Fill(const std::string& mirror, const std::string& lamp) {
        // A test may fill the list once per case, and without clearing it the entries would pile
        // up and be sent several times.
        setup.Clear();
        // The entries are not in sending order: the mirror stands after the lamp and EmWl near the
        // end, so the proxy has to pick these out by key.
        setup.AddEntry(Desc("ExWl", kx::DataType::Double, "0.000"), 350.0);
        setup.AddEntry(Desc("Lamp", kx::DataType::Text), lamp);
        setup.AddEntry(Desc("EmMirror", kx::DataType::Text), mirror);
        // The description has no such key, and no expected command mentions it: entries the
        // instrument does not know are skipped without an error.
        setup.AddEntry(Desc("Unknown", kx::DataType::Text), "Foo");
        // Sent as "700", because the description's format "0" wins over the "0.00" given here. In
        // the same way the Long 5 of ExSlit goes out as "5.0".
        setup.AddEntry(Desc("Voltage", kx::DataType::Double, "0.00"), 700.0);
        setup.AddEntry(Desc("EmWl", kx::DataType::Double), 450.25);
        setup.AddEntry(Desc("ExSlit", kx::DataType::Long), 5);
    }
    kx::ParamDescList description;
    kx::SampleInfo setup;
};

TEST_F(SetupStatusTest, MirrorWavelengthsLampAndEnablePhosInOrder) {
    struct Case {
        std::string mirror;
        bool autoLamp;
        std::string lamp;
        std::vector<std::string> commands;
    };
    // 450.25 becomes 450.3: a half is rounded up. The value is exact in binary, so rounding half
    // to even would give 450.2 and fail here.
    const std::string setM = "SetM Wl=350.0;450.3";
    // The remaining entries follow in list order, and "Enable Phos" closes the setup once all
    // values have been set.
    const std::vector<std::string> rest = {"Set Voltage=700", "Set ExSlit=5.0", "Enable Phos"};
    // Takes the head by value and appends the shared tail to that copy, so the cases do not affect
    // each other.
    auto with = [&](std::vector<std::string> head) {
        head.insert(head.end(), rest.begin(), rest.end());
        return head;
    };
    // The mirror moves out before the wavelengths and in after them. Its value is recognised in
    // any letter case and sent as "Out" or "In"; "Auto" and an empty value send no mirror command.
    // With the automatic lamp the stored "On" is replaced by "Off".
    const Case cases[] = {
        {"Out", false, "On", with({"Set EmMirror=Out", setM, "Set Lamp=On"})},
        {"out", false, "On", with({"Set EmMirror=Out", setM, "Set Lamp=On"})},
        {"In", false, "On", with({setM, "Set EmMirror=In", "Set Lamp=On"})},
        {"IN", true, "On", with({setM, "Set EmMirror=In", "Set Lamp=Off"})},
        {"Auto", true, "Off", with({setM, "Set Lamp=Off"})},
        {"", false, "Off", with({setM, "Set Lamp=Off"})},
    };
    for (const auto& c : cases) {
        fake->calls.clear();
        Fill(c.mirror, c.lamp);
        EXPECT_EQ(proxy->SetupStatus(setup, c.autoLamp, description), 0) << c.mirror;
        EXPECT_THAT(fake->Commands(), ElementsAreArray(c.commands)) << c.mirror << " auto " << c.autoLamp;
        EXPECT_EQ(fake->Count("StartCommand"), 1) << "only the wavelength move is asynchronous";
    }
}

TEST_F(SetupStatusTest, StopsAtTheFirstFailure) {
    const int32_t refused = Register("DrAVTest", "VoltageRefused", "Voltage refused");
    Fill("Out", "On");
    // Everything up to the refused voltage has been sent. The slit and "Enable Phos" must not
    // follow, so a half-applied setup is never enabled.
    fake->scripts["Set Voltage=700"] = {.error = "DrAVTest:VoltageRefused"};
    EXPECT_EQ(proxy->SetupStatus(setup, false, description), refused);
    EXPECT_THAT(fake->Commands(),
                ElementsAre("Set EmMirror=Out", "SetM Wl=350.0;450.3", "Set Lamp=On", "Set Voltage=700"));

    // The wavelengths are read before anything is sent.
    fake->calls.clear();
    // The mirror is "Out" and would go first, ahead of the wavelengths. An empty log therefore
    // shows that a wavelength that is no number is noticed before the mirror moves.
    setup.SetValue("ExWl", "three hundred");
    EXPECT_NE(proxy->SetupStatus(setup, false, description), 0);
    EXPECT_TRUE(fake->Commands().empty());
}

TEST_F(ProxyTest, SetupTimedriveNamesTheTypeAndFormatsTheInterval) {
    struct Case {
        int32_t type;
        std::string typeText;
    };
    for (const Case& c : {Case{1, "FixWave"}, Case{2, "ShortPhos"}}) {
        fake->calls.clear();
        // Start and end get one decimal and the interval two. 0.125 is exact in binary and becomes
        // "0.13", so halves are rounded up here too. "Enable TD" comes last, after all values are
        // set.
        EXPECT_EQ(proxy->SetupTimedrive(c.type, 10, 100, 0.125, 0.5), 0);
        EXPECT_THAT(fake->Commands(), ElementsAre("Set TD.Type=" + c.typeText, "Set TD.Start=10.0", "Set TD.End=100.0",
                                                  "Set TD.Interval=0.13", "Set TD.Resp=0.5", "Enable TD"));
    }
}

// --- properties through descriptors -----------------------------------------------------------

TEST_F(ProxyTest, ReadPropertyEDParsesTheReplyEvenWhenTheReadFails) {
    const int32_t notReady = Register("DrAVTest", "NotReady", "Not ready");
    struct Case {
        std::string name;
        int32_t dataType;
        FakeDrAV::Script script;
        // The read's own error has priority over a parse error. For the case marked -1 the read
        // succeeds and the number comes from parsing, so the test requires just a failure.
        int32_t expected;  // -1: any non-zero number
        kx::Variant value;
    };
    const Case cases[] = {
        {"read", kx::DataType::Double, {.reply = "650.5"}, 0, 650.5},
        {"failed read", kx::DataType::Double, {.reply = "7", .error = "DrAVTest:NotReady"}, notReady, 7.0},
        {"failed read, empty text", kx::DataType::Text, {.error = "DrAVTest:NotReady"}, notReady, std::string()},
        {"failed read, unparsable", kx::DataType::Double, {.reply = "", .error = "DrAVTest:NotReady"}, notReady,
         kx::Variant("untouched")},
        {"reply no number", kx::DataType::Long, {.reply = "abc"}, -1, kx::Variant("untouched")},
    };
    for (const auto& c : cases) {
        fake->scripts["Get Voltage"] = c.script;
        // A marker that no reply produces. If it is still there afterwards, parsing failed and the
        // caller's value was left alone. An empty reply replaces it for a Text descriptor but not
        // for a Double.
        kx::Variant value("untouched");
        const int32_t number = proxy->ReadPropertyED(*Desc("Voltage", c.dataType), value);
        if (c.expected == -1)
            EXPECT_NE(number, 0) << c.name;
        else
            EXPECT_EQ(number, c.expected) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
    }
}

TEST_F(ProxyTest, SendSetupAndReadSetupStopAtTheFirstFailure) {
    const int32_t refused = Register("DrAVTest", "SlitRefused", "Slit refused");
    kx::SampleInfo setup;
    // SendSetup formats with the entry's own descriptor, unlike SetupStatus, which uses the
    // instrument's description. The Long without a format gives "700" and the Double with "0.0"
    // gives "5.0".
    setup.AddEntry(Desc("Voltage", kx::DataType::Long), 700);
    setup.AddEntry(Desc("ExSlit", kx::DataType::Double, "0.0"), 5.0);
    setup.AddEntry(Desc("EmFilter", kx::DataType::Text), "Open");

    EXPECT_EQ(proxy->SendSetup(setup), 0);
    EXPECT_THAT(fake->Commands(), ElementsAre("Set Voltage=700", "Set ExSlit=5.0", "Set EmFilter=Open"));

    fake->calls.clear();
    fake->scripts["Set ExSlit=5.0"] = {.error = "DrAVTest:SlitRefused"};
    EXPECT_EQ(proxy->SendSetup(setup), refused);
    EXPECT_THAT(fake->Commands(), ElementsAre("Set Voltage=700", "Set ExSlit=5.0"));

    fake->calls.clear();
    fake->scripts["Get Voltage"] = {.reply = "650"};
    // The reply "7.5" could be parsed, and ReadPropertyED would hand it out despite the error.
    // ReadSetup must keep the old 5.0 in this case.
    fake->scripts["Get ExSlit"] = {.reply = "7.5", .error = "DrAVTest:SlitRefused"};
    EXPECT_EQ(proxy->ReadSetup(setup), refused);
    EXPECT_THAT(fake->Commands(), ElementsAre("Get Voltage", "Get ExSlit"));
    // Positions count from 1. The first entry was read before the failure and keeps its new value,
    // the second keeps its old one, and the third was never asked for.
    EXPECT_EQ(setup.ValueAt(1), kx::Variant(650));
    EXPECT_EQ(setup.ValueAt(2), kx::Variant(5.0)) << "a failing read stores nothing";
    EXPECT_EQ(setup.ValueAt(3), kx::Variant("Open"));
}

// --- error texts ------------------------------------------------------------------------------

TEST_F(ProxyTest, ServerErrorTextsMapToRegisteredNumbers) {
    const int32_t locked = Register("DrAVTest", "LockedByOther", "Locked by another client");
    struct Case {
        std::string text;
        int32_t expected;
    };
    // An empty text means success. Otherwise the part before the first ":" is the module and the
    // rest the key, so "drav:busy:now" splits into "drav" and "busy:now". Without a ":" the whole
    // text is the module and the key is empty.
    const Case cases[] = {
        {"", 0},
        {"DrAVTest:LockedByOther", locked},
        {"drav:busy:now", NumberOf("drav", "busy:now")},  // only the first ":" separates
        {"NoSeparator", NumberOf("NoSeparator", "")},
    };
    for (const auto& c : cases) {
        // SetLock serves as the carrier here: the text the server answers to the lock call comes
        // back as a number.
        fake->lockError = c.text;
        EXPECT_EQ(proxy->SetLock(true), c.expected) << c.text;
    }
    // Guards the expected values themselves. If the lookup of an unknown message gave 0, the loop
    // above would pass although a failure then looked like success.
    for (const auto& c : cases) {
        if (!c.text.empty()) {
            EXPECT_NE(c.expected, 0) << "a failure never reads as success: " << c.text;
        }
    }

    fake->endOfDataText = "DrAVTest:NoMoreData";
    // The server's text for the end of the data goes through the same mapping, so callers can
    // compare a returned number with this one.
    EXPECT_EQ(proxy->ErrCodeEOD(), NumberOf("DrAVTest", "NoMoreData"));
    EXPECT_NE(proxy->ErrCodeEOD(), 0);
}

// --- waiting for the instrument ---------------------------------------------------------------

TEST_F(ProxyTest, WaitInitializedPollsOncePerSecond) {
    struct Case {
        std::string name;
        // Answers to successive status queries: 1 means still initialising, 0 offline, and other
        // values such as 2 or 7 count as ready.
        std::vector<int32_t> statuses;
        int stopAtPause;  // 0: no stop
        int32_t expected;
        size_t pauses;
    };
    // Ten minutes of initialising in virtual time. A built-in time limit below that would show up
    // as a wrong result or too few pauses.
    std::vector<int32_t> longInit(600, 1);
    longInit.push_back(2);
    const int32_t offline = kx::ErrorService::Instance().ErrorNumber(ombrel::instOfflineCode());
    const int32_t abort = kx::ErrorService::Instance().ErrorNumber(kx::AppService::Instance().AbortCode());
    // The stop is looked at after the status query and before the status is judged. With {1, 1, 0}
    // and a stop in the second pause, the third query already answers 0, yet the result is the
    // abort number.
    const Case cases[] = {
        {"ready at once", {2}, 0, 0, 0},
        {"ready after three seconds", {1, 1, 1, 2}, 0, 0, 3},
        {"other ready value", {1, 7}, 0, 0, 1},
        {"no upper limit", longInit, 0, 0, 600},
        {"offline", {0}, 0, offline, 0},
        {"offline after initialising", {1, 0}, 0, offline, 1},
        {"stop while initialising", {1, 1, 1, 1, 2}, 2, abort, 2},
        {"stop wins over offline", {1, 1, 0}, 2, abort, 2},
    };
    for (const auto& c : cases) {
        fake->calls.clear();
        fake->statuses = c.statuses;
        pauses = 0;
        kx::AppService::Instance().RequestStop(false);
        onPause = [&](int n) {
            if (n == c.stopAtPause) kx::AppService::Instance().RequestStop(true);
        };
        EXPECT_EQ(proxy->WaitInitialized(), c.expected) << c.name;
        const auto lengths = PauseLengths();
        EXPECT_EQ(lengths.size(), c.pauses) << c.name;
        for (auto ms : lengths) EXPECT_EQ(ms, 1000) << c.name;
        // Every run ends with a query that is not followed by a pause, so there is one query more
        // than there are pauses. This also holds for a stop, which takes effect after one more
        // query.
        EXPECT_EQ(fake->Count("QueryStatus"), static_cast<int>(c.pauses) + 1) << c.name;
    }
    EXPECT_THAT(kx::ErrorService::Instance().ErrorText(offline), HasSubstr("Instrument is offline"));
}

// --- simulation -------------------------------------------------------------------------------

TEST_F(ProxyTest, SimulationFactorFollowsTheConcentration) {
    struct Case {
        std::string name;
        bool simulation;
        std::function<void()> run;
        std::vector<std::string> commands;
    };
    kx::SampleInfo none;
    kx::SampleInfo conc;
    // The entry is found by the key that RunService supplies, so the test asks for that key
    // instead of fixing a name.
    conc.AddEntry(Desc(kx::RunService::Instance().ConcentrationKey(), kx::DataType::Double), 250.0);
    // For result type 1 the factor is the concentration divided by 100: 250 gives 2.5. A sample
    // without a concentration gets 5. SetSimVal sends its value unchanged. When the server is not
    // simulating, neither method sends anything.
    const Case cases[] = {
        {"not simulating", false, [&] { proxy->SetSimConc(1, conc); }, {}},
        {"no concentration", true, [&] { proxy->SetSimConc(1, none); }, {"Set SimFactor=5"}},
        {"concentration 250", true, [&] { proxy->SetSimConc(1, conc); }, {"Set SimFactor=2.5"}},
        {"value, not simulating", false, [&] { proxy->SetSimVal(3, 1.25); }, {}},
        {"value", true, [&] { proxy->SetSimVal(3, 1.25); }, {"Set SimFactor=1.25"}},
    };
    for (const auto& c : cases) {
        fake->calls.clear();
        fake->simulation = c.simulation;
        c.run();
        EXPECT_THAT(fake->Commands(), ElementsAreArray(c.commands)) << c.name;
    }
}

// A factor the server refuses must not leave the previous sample's in place (a blank measured
// with the standard's factor): the refusal fails the call.
TEST_F(ProxyTest, ARefusedSimulationFactorFailsTheCall) {
    const int32_t refused = Register("DrAVTest", "SimRefused", "Value out of range");
    kx::SampleInfo blank;
    // A concentration of 0 is a value and not a missing entry: it gives the factor 0, where a
    // sample without the entry would get 5.
    blank.AddEntry(Desc(kx::RunService::Instance().ConcentrationKey(), kx::DataType::Double), 0.0);
    fake->scripts["Set SimFactor=0"] = {.error = "DrAVTest:SimRefused"};
    fake->scripts["Set SimFactor=7"] = {.error = "DrAVTest:SimRefused"};
    // Both methods return nothing, so a refusal that arrives as a server text can reach the caller
    // only as an exception carrying the registered number.
    for (const auto& [name, run] : std::vector<std::pair<const char*, std::function<void()>>>{
             {"SetSimConc", [&] { proxy->SetSimConc(1, blank); }}, {"SetSimVal", [&] { proxy->SetSimVal(1, 7.0); }}}) {
        try {
            run();
            ADD_FAILURE() << name << " took the refusal for success";
        } catch (const ax::Failure& f) {
            EXPECT_EQ(f.Number(), refused) << name;
        }
    }
}

TEST_F(ProxyTest, SimulationFactorOfOtherResultTypesIsRandomWithinItsRange) {
    // Both start values lie outside the expected range on the far side, so the first factor
    // replaces both.
    double lowest = 1.0, highest = 0.0;
    kx::SampleInfo conc;
    conc.AddEntry(Desc(kx::RunService::Instance().ConcentrationKey(), kx::DataType::Double), 250.0);
    for (int i = 0; i < 300; ++i) {
        fake->calls.clear();
        // Result type 3 ignores the concentration. The 250 in the list would give 2.5 for type 1,
        // which lies far outside the range checked below.
        proxy->SetSimConc(3, conc);
        // Stops the test here if nothing was sent, since the next step takes the first command.
        ASSERT_EQ(fake->Commands().size(), 1u);
        const std::string command = fake->Commands()[0];
        ASSERT_EQ(command.rfind("Set SimFactor=", 0), 0u) << command;
        // "Set SimFactor=" has 14 characters, so the number begins at index 14.
        const double f = std::stod(command.substr(14));
        lowest = std::min(lowest, f);
        highest = std::max(highest, f);
    }
    // The lower bound belongs to the range and the upper one does not: 0.1 <= factor < 0.9.
    EXPECT_GE(lowest, 0.1);
    EXPECT_LT(highest, 0.9);
    EXPECT_LT(lowest, highest) << "the factor varies";
}

// --- lifecycle and failure kinds --------------------------------------------------------------

TEST_F(ProxyTest, ReleaseSendsExactlyOneUnlock) {
    // The unlock is sent whether or not this proxy ever locked the server, so releasing it does
    // not depend on a remembered lock state.
    for (bool lockedBefore : {false, true}) {
        proxy = std::make_unique<CDRAVProxy>(fake);
        if (lockedBefore) {
            ASSERT_EQ(proxy->SetLock(true), 0);
        }
        // Assigning the new proxy destroyed the previous one, and its unlock is in the log as
        // well. Without clearing it the check below would see more than one call.
        fake->calls.clear();
        proxy.reset();
        EXPECT_THAT(fake->calls, ElementsAre(FakeCall{"Lock", "false"})) << lockedBefore;
        // The fixture's own pointer is the last one left, so the proxy has given up its reference.
        EXPECT_EQ(fake.use_count(), 1) << "the server object is released";
    }
    // A refused or failing unlock does not keep the proxy from going away.
    proxy = std::make_unique<CDRAVProxy>(fake);
    fake->lockError = "DrAVTest:NotLocked";
    // The unlock runs in the destructor. An exception that left a destructor would end the whole
    // process, so the proxy has to catch it itself.
    fake->onCall = [](const FakeCall& c) {
        if (c.op == "Lock") throw ax::Failure(ax::err::Unexpected, "gone");
    };
    EXPECT_NO_THROW(proxy.reset());
    EXPECT_EQ(fake.use_count(), 1);
}

TEST_F(ProxyTest, EachOperationHasItsFailureKind) {
    const int32_t lost = Register("DrAVTest", "Lost3", "Connection lost");
    // From here on every server call fails, so each method is tested at the first call it makes.
    // How it reports that is part of its contract: by number, silently or by exception.
    fake->onCall = [&](const FakeCall& c) {
        if (c.op != "Pause") throw ax::Failure(lost, "lost");
    };
    kx::InstInfo info;
    kx::ParamDescList descs;
    kx::SampleInfo setup;
    kx::ResultCurve curve;
    std::string text;
    int32_t status = 0;
    double v1 = 0, v2 = 0;

    // Returns the number.
    const std::vector<std::pair<std::string, std::function<int32_t()>>> numbered = {
        {"WaitInitialized", [&] { return proxy->WaitInitialized(); }},
        {"UpdateCurrSetup", [&] { return proxy->UpdateCurrSetup(setup); }},
        {"SetupScan", [&] { return proxy->SetupScan(1, 300, 400, 1, 600, 450); }},
        {"GotoScanStartWLAsynch", [&] { return proxy->GotoScanStartWLAsynch(); }},
        {"WaitScanStartWL", [&] { return proxy->WaitScanStartWL(); }},
        {"ReadProperty", [&] { return proxy->ReadProperty("Int", text); }},
        {"ExecCommandAsynchGraceStop", [&] { return proxy->ExecCommandAsynchGraceStop("Run Scan", text); }},
    };
    for (const auto& [name, run] : numbered) {
        // Starts at 0 so that a method that threw, and so returned nothing, also fails the
        // comparison with the expected number.
        int32_t number = 0;
        EXPECT_NO_THROW(number = run()) << name;
        EXPECT_EQ(number, lost) << name;
    }

    // Ends silently.
    EXPECT_NO_THROW(proxy->Initialize(info));
    EXPECT_NO_THROW(proxy->GetInstSetupDesc(descs));
    EXPECT_NO_THROW(proxy->GetInstInfo(info));
    EXPECT_NO_THROW(proxy->UpdateCalibration(curve));

    // Passes on.
    const std::vector<std::pair<std::string, std::function<void()>>> passing = {
        {"ErrCodeEOD", [&] { proxy->ErrCodeEOD(); }},
        {"Reset", [&] { proxy->Reset(); }},
        {"GetStatus", [&] { proxy->GetStatus(status, v1, v2); }},
        {"SetLock", [&] { proxy->SetLock(true); }},
        {"Locked", [&] { proxy->Locked(); }},
        {"EmergencyStop", [&] { proxy->EmergencyStop(); }},
        {"IsInSimulation", [&] { proxy->IsInSimulation(); }},
        {"SetSimConc", [&] { proxy->SetSimConc(1, setup); }},
        {"SetSimVal", [&] { proxy->SetSimVal(1, 2.0); }},
    };
    // SetLock shows that two kinds can meet in one method: a refusal the server puts into words
    // comes back as a number, while a call that fails outright is thrown. SetSimConc and SetSimVal
    // throw in both cases.
    for (const auto& [name, run] : passing) {
        try {
            run();
            ADD_FAILURE() << name << " swallowed the failure";
        } catch (const ax::Failure& f) {
            EXPECT_EQ(f.Number(), lost) << name;
        }
    }
}

TEST_F(ProxyTest, CreationGoesThroughTheClassRegistry) {
    auto& registry = ax::ClassRegistry::Instance();
    std::unique_ptr<CDRAVProxy> created;

    // Create asks the registry for the server object by class id, so a factory registered here
    // puts the fake in its place. Each later registration replaces the one before.
    registry.RegisterFactory(drav::ClsidDrAV(), [&] { return ax::ObjectPtr(fake); });
    ASSERT_EQ(CDRAVProxy::Create(created), 0);
    EXPECT_EQ(created->Server(), fake);
    created.reset();

    const int32_t cannotStart = Register("DrAVTest", "CannotStart", "Instrument server could not be started");
    // A factory that throws stands for a server that does not start. Create catches the failure,
    // returns its number and leaves the pointer empty.
    registry.RegisterFactory(drav::ClsidDrAV(), [&]() -> ax::ObjectPtr { throw ax::Failure(cannotStart, "no"); });
    EXPECT_EQ(CDRAVProxy::Create(created), cannotStart);
    EXPECT_EQ(created, nullptr);

    // The object can be created but is not an instrument server. Create has to check this and
    // return NoInterface instead of building a proxy around it.
    registry.RegisterFactory(drav::ClsidDrAV(), [] { return std::make_shared<kx::TransferBuffer>(); });
    EXPECT_EQ(CDRAVProxy::Create(created), ax::err::NoInterface);
    EXPECT_EQ(created, nullptr);
}

// --- instrument description, setup description, current setup ----------------------------------

TEST_F(ProxyTest, InitializeRegistersMessagesAppliesTheSetupAndLoadsEachCurve) {
    // The message list starts with the number of messages. Module, key, text and flag follow for
    // each one, and the values are read in the order in which they are written here.
    fake->messageList.WriteLong(2);
    for (auto [key, text, flag] : {std::tuple{"Overheated", "Lamp overheated", true},
                                   std::tuple{"NoCuvette", "No cuvette in the holder", false}}) {
        fake->messageList.WriteText("DrAVInit");
        fake->messageList.WriteText(key);
        fake->messageList.WriteText(text);
        fake->messageList.WriteFlag(flag);
    }
    kx::InstInfo info;
    info.Setup()->AddEntry(Desc("ExSlit", kx::DataType::Double), 5.0);
    info.Setup()->AddEntry(Desc("Lamp", kx::DataType::Text), "On");
    for (const char* name : {"EMCorrID", "ExCorr"}) {
        auto curve = std::make_shared<kx::ResultCurve>();
        curve->SetName(name);
        info.AddCurve(curve);
    }

    proxy->Initialize(info);

    EXPECT_THAT(kx::ErrorService::Instance().ErrorText(NumberOf("DrAVInit", "NoCuvette")),
                HasSubstr("No cuvette in the holder"));
    ASSERT_EQ(fake->appliedSetups.size(), 1u);
    kx::SampleInfo applied;
    // The buffer was written by the proxy and has to be read from its beginning.
    fake->appliedSetups[0].Rewind();
    applied.ReadFrom(fake->appliedSetups[0], 0);
    EXPECT_EQ(applied.Count(), 2);
    EXPECT_EQ(applied.Value("Lamp"), kx::Variant("On"));
    // Reading one setup must use up the whole buffer. Anything appended behind it would leave the
    // position short of the number of items.
    EXPECT_EQ(fake->appliedSetups[0].ReadPosition(), fake->appliedSetups[0].Items().size())
        << "the setup buffer holds the setup only";
    ASSERT_EQ(fake->loadedCurves.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        kx::ResultCurve loaded;
        fake->loadedCurves[i].Rewind();
        loaded.ReadFrom(fake->loadedCurves[i], 0);
        EXPECT_EQ(loaded.Name(), i == 0 ? "EMCorrID" : "ExCorr");
    }

    // A failing step ends it silently; what came before stays done.
    fake->appliedSetups.clear();
    fake->loadedCurves.clear();
    // Applying the setup comes before the curves, so its failure means that no curve is loaded.
    // Initialize reports nothing, and the test can tell only from what reached the server.
    fake->onCall = [](const FakeCall& c) {
        if (c.op == "ApplySetup") throw ax::Failure(ax::err::Unexpected, "refused");
    };
    EXPECT_NO_THROW(proxy->Initialize(info));
    EXPECT_TRUE(fake->loadedCurves.empty());
}

TEST(ProxyLanguageTest, GetInstSetupDescShowsCaptionsInTheUsersLanguage) {
    // Services are per thread: a fresh thread gets a language service that reads this folder.
    const auto dir = std::filesystem::temp_directory_path() / ("proxy-lang-" + std::to_string(::getpid()));
    // The process id in the folder name keeps test processes that run at the same time from
    // sharing or deleting each other's files.
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "en.json") << R"({"language": "en", "name": "English", "texts": {}})";
    std::ofstream(dir / "de.json") << R"({"language": "de", "name": "Deutsch", "texts": {"Lamp": "Lampe"}})";
    ::setenv("KX_LANG_DIR", dir.c_str(), 1);
    // Filled inside the thread and checked after the join, so the checks run on the test's own
    // thread.
    std::vector<std::string> captions, keys, formats;
    std::thread([&] {
        kx::LanguageService::Instance().SetLanguage("de");
        auto fake = std::make_shared<FakeDrAV>();
        kx::ParamDescList server;
        server.Add(Desc("ExWl", kx::DataType::Double, "0.0"));
        server.Add(Desc("Lamp", kx::DataType::Text));
        // The server's description carries untranslated captions equal to the keys. The
        // translation to "Lampe" has to come from the proxy after reading.
        server.WriteTo(fake->setupDesc, 0);
        kx::ParamDescList list;
        list.Add(Desc("Old", kx::DataType::Long));
        // The proxy is a temporary and is gone at the end of this statement; the list keeps its
        // descriptors beyond that.
        CDRAVProxy(fake).GetInstSetupDesc(list);
        for (int32_t i = 1; i <= list.Count(); ++i) {
            captions.push_back(list.Item(i)->Caption());
            keys.push_back(list.Item(i)->Key());
            formats.push_back(list.Item(i)->OutFormat());
        }
    }).join();
    ::unsetenv("KX_LANG_DIR");
    // The folder and the environment variable are needed until the thread has ended, so both are
    // removed after the join.
    std::filesystem::remove_all(dir);
    EXPECT_THAT(keys, ElementsAre("ExWl", "Lamp")) << "the list is replaced by the server's descriptors";
    EXPECT_THAT(formats, ElementsAre("0.0", ""));
    EXPECT_THAT(captions, ElementsAre("ExWl", "Lampe")) << "a caption without translation stays";
}

TEST_F(ProxyTest, GetInstInfoTakesIdentityAndProperties) {
    kx::SampleInfo server;
    server.AddEntry(Desc("InstType", kx::DataType::Text), "LS-Sim");
    server.AddEntry(Desc("InstSerial", kx::DataType::Text), "0042");
    server.AddEntry(Desc("Firmware", kx::DataType::Text), "2.1");
    server.WriteTo(fake->instrumentInfo, 0);
    kx::InstInfo info;
    info.AddProperty(Desc("Stale", kx::DataType::Text), "from before");

    proxy->GetInstInfo(info);

    EXPECT_EQ(info.InstType(), "LS-Sim");
    EXPECT_EQ(info.InstSerial(), "0042");
    EXPECT_EQ(info.PropertyValue("Firmware"), kx::Variant("2.1"));
    // Type, serial number and firmware make three. The identity values are therefore kept as
    // properties as well, and "Stale" is gone.
    EXPECT_EQ(info.Properties()->Count(), 3) << "the preparation drops earlier properties";
}

TEST_F(ProxyTest, UpdateCurrSetupReadsOneValuePerEntryInListOrder) {
    // The buffer holds bare values without keys, so they are matched by position. A setup with its
    // entries in another order would take the wrong values without noticing.
    fake->currentSetup.WriteDouble(350.5);
    fake->currentSetup.WriteText("Open");
    fake->currentSetup.WriteLong(700);
    kx::SampleInfo setup;
    setup.AddEntry(Desc("ExWl", kx::DataType::Double), 0.0);
    setup.AddEntry(Desc("EmFilter", kx::DataType::Text), "");
    setup.AddEntry(Desc("Voltage", kx::DataType::Long), 0);
    EXPECT_EQ(proxy->UpdateCurrSetup(setup), 0);
    EXPECT_EQ(setup.ValueAt(1), kx::Variant(350.5));
    EXPECT_EQ(setup.ValueAt(2), kx::Variant("Open"));
    EXPECT_EQ(setup.ValueAt(3), kx::Variant(700));

    kx::SampleInfo empty;
    fake->calls.clear();
    // Even an empty list asks the server once and counts as success.
    EXPECT_EQ(proxy->UpdateCurrSetup(empty), 0);
    EXPECT_EQ(fake->Count("GetCurrentSetup"), 1);
    EXPECT_EQ(empty.Count(), 0);

    // More entries than values: an error number, the values read so far stay.
    setup.AddEntry(Desc("EmSlit", kx::DataType::Double), 1.0);
    // Overwrites the first value so that the next call must store 350.5 again. The fourth entry
    // finds no value in the buffer: the call fails, the first entry is already updated and the
    // fourth keeps its 1.0.
    setup.SetValueAt(1, 0.0);
    EXPECT_NE(proxy->UpdateCurrSetup(setup), 0);
    EXPECT_EQ(setup.ValueAt(1), kx::Variant(350.5));
    EXPECT_EQ(setup.ValueAt(4), kx::Variant(1.0));
}

TEST_F(ProxyTest, UpdateCalibrationLoadsTheCurve) {
    kx::ResultCurve curve;
    curve.SetName("EMCorrID");
    curve.XData()->Values() = {300, 400};
    curve.YData()->Values() = {1.0, 1.2};
    // Returns nothing, so the test reads the curve back from the buffer the server received and
    // compares name and Y values.
    proxy->UpdateCalibration(curve);
    ASSERT_EQ(fake->loadedCurves.size(), 1u);
    kx::ResultCurve loaded;
    fake->loadedCurves[0].Rewind();
    loaded.ReadFrom(fake->loadedCurves[0], 0);
    EXPECT_EQ(loaded.Name(), "EMCorrID");
    EXPECT_EQ(loaded.YData()->Values(), (std::vector<double>{1.0, 1.2}));
}

}  // namespace
