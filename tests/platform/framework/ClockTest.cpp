/*
 * Drives AppService waits through a clock whose time jumps instead of passing, then tests
 * ScaledClock alone and a few AppService factories. The fixture installs the clock and host in the
 * shared AppService; OnWait callbacks record a wait or request a stop during it. AppService counts
 * hundredths of a second and the clocks count milliseconds, so expected values differ by a factor
 * of ten.
 */
#include <gtest/gtest.h>

#include "platform/framework/AppService.h"

namespace kx {
namespace {

class CountingHost : public AppHost {
public:
    void ShowStatus(const std::string& text) override { status.push_back(text); }
    void ShowError(const std::string& text) override { errors.push_back(text); }
    void ProcessEvents(int) override { ++pumps; }
    std::vector<std::string> status, errors;
    int pumps = 0;
};

class ClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock = std::make_shared<VirtualClock>();
        host = std::make_shared<CountingHost>();
        app.InstallClock(clock);
        app.InstallHost(host);
        // The stop flag lives in the shared service, so one left set by an earlier test would end
        // WaitUntil early here.
        app.RequestStop(false);
    }
    void TearDown() override {
        app.InstallClock(nullptr);
        app.InstallHost(nullptr);
        app.RequestStop(false);
    }
    AppService& app = AppService::Instance();
    std::shared_ptr<VirtualClock> clock;
    std::shared_ptr<CountingHost> host;
};

TEST_F(ClockTest, VirtualWaitsAdvanceAtOnceAndPumpTheHost) {
    std::vector<std::pair<int64_t, int64_t>> waits;
    clock->OnWait = [&](int64_t from, int64_t to) { waits.emplace_back(from, to); };
    EXPECT_EQ(app.GetTime(), 0);
    app.Pause(2.5);
    // 2.5 s is 2500 ms on the clock and 250 in GetTime's units.
    EXPECT_EQ(app.GetTime(), 250);
    app.WaitUntil(1000);
    EXPECT_EQ(app.GetTime(), 1000);
    app.WaitUntil(500);  // already past: no going back
    EXPECT_EQ(app.GetTime(), 1000);
    // The third wait, whose target is already past, still reaches the clock but doesn't move it.
    ASSERT_EQ(waits.size(), 3u);
    EXPECT_EQ(waits[0], std::make_pair(int64_t{0}, int64_t{2500}));
    EXPECT_EQ(waits[1], std::make_pair(int64_t{2500}, int64_t{10000}));
    EXPECT_GE(host->pumps, 3);
    app.ShowStatus("Measure sample: A");
    EXPECT_EQ(host->status, std::vector<std::string>{"Measure sample: A"});
}

TEST_F(ClockTest, StopDuringAWaitEndsWaitUntilButNotPause) {
    clock->OnWait = [&](int64_t, int64_t to) {
        // OnWait runs before the clock reaches its target, so a stop requested here still cuts
        // this wait short.
        if (to == 60000) app.RequestStop(true);
    };
    app.WaitUntil(6000);  // target 60000 ms
    EXPECT_TRUE(app.StopRequested());
    EXPECT_LT(app.GetTime(), 6000);
    app.WaitUntil(9000);  // stop still requested: returns at once
    EXPECT_LT(app.GetTime(), 6000);
    app.Pause(1.0);
    // Exactly 100 shows that both stopped waits left the clock at 0 and that Pause ran its full
    // second despite the stop.
    EXPECT_EQ(app.GetTime(), 100);
    app.RequestStop(false);
    app.WaitUntil(9000);
    EXPECT_EQ(app.GetTime(), 9000);
}

TEST(ScaledClock, SpeedZeroJumpsEveryWait) {
    ScaledClock c(0);
    int64_t before = c.NowMs();
    c.WaitUntilMs(before + 3'600'000, nullptr, nullptr);  // an hour, without waiting for it
    EXPECT_GE(c.NowMs(), before + 3'600'000);
    ScaledClock fast(1000);
    int64_t t0 = fast.NowMs();
    bool pumped = false;
    fast.WaitUntilMs(t0 + 500, nullptr, [&] { pumped = true; });
    EXPECT_GE(fast.NowMs(), t0 + 500);
    EXPECT_TRUE(pumped);
    bool stop = true;
    // If the stop condition weren't polled, 1,000,000,000 ms at speed 1000 would block for about
    // 17 minutes.
    fast.WaitUntilMs(fast.NowMs() + 1'000'000'000, [&] { return stop; }, nullptr);  // interrupted at once
    // A negative speed falls back to normal speed.
    EXPECT_EQ(ScaledClock(-3).Speed(), 1.0);
}

TEST(AppServiceFactories, DescriptorsResultsAndViews) {
    auto& app = AppService::Instance();
    auto d = app.NewParamDesc("WL", DataType::Double, "WL", "nm", ControlType::Number, "0.0", "", "", true, false, false);
    EXPECT_EQ(d->Key(), "WL");
    EXPECT_EQ(d->OutFormat(), "0.0");
    EXPECT_TRUE(d->Locked());
    EXPECT_FALSE(d->Removable());
    auto r = app.NewResultDef("Int", DataType::Double, "Int", "#", "");
    auto res = app.NewResult(r, nullptr);
    EXPECT_EQ(res->Def(), r);
    EXPECT_EQ(res->Object(), nullptr);
}

}  // namespace
}  // namespace kx
