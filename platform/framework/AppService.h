#pragma once
// AppService: status and error display through the host, the clock and waiting, the user's stop
// request, and factories of descriptors and results. One object per thread.
//
// All waiting goes through a Clock that the host installs: a real clock scaled by the simulation
// speed factor (default), or a VirtualClock in tests that advances at once.

#include <functional>
#include <memory>
#include <string>

#include "platform/framework/ParamDesc.h"
#include "platform/framework/Results.h"

namespace kx {

// What the host offers to waiting code; the default writes to stderr and pumps nothing.
class AppHost {
public:
    virtual ~AppHost() = default;
    virtual void ShowStatus(const std::string& text);
    virtual void ShowError(const std::string& text);
    // Processes pending window messages for at most maxMs milliseconds of real time.
    virtual void ProcessEvents(int maxMs) { (void)maxMs; }
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual int64_t NowMs() = 0;  // clock time in milliseconds since the clock's start
    // Returns when NowMs() >= targetMs, or early when interrupted() answers true; calls pump
    // regularly (at least every 20 ms of real time) while it waits.
    virtual void WaitUntilMs(int64_t targetMs, const std::function<bool()>& interrupted,
                             const std::function<void()>& pump) = 0;
};

// Real time scaled by a speed factor: speed 20 runs 20 times faster; speed 0 means "max", no waiting
// (each wait jumps the clock to its target).
class ScaledClock : public Clock {
public:
    explicit ScaledClock(double speed = 1.0);
    int64_t NowMs() override;
    void WaitUntilMs(int64_t targetMs, const std::function<bool()>& interrupted,
                     const std::function<void()>& pump) override;
    double Speed() const { return mSpeed; }

private:
    double mSpeed;
    int64_t mStartNs;
    int64_t mOffsetMs = 0;  // advances made by "max"
};

// A clock for tests: a wait moves the clock to its target at once. A test can act during a wait
// (request a stop, change the instrument) through OnWait, which gets the clock time before and
// the target of each wait.
class VirtualClock : public Clock {
public:
    int64_t NowMs() override { return mNowMs; }
    void WaitUntilMs(int64_t targetMs, const std::function<bool()>& interrupted,
                     const std::function<void()>& pump) override;
    void Advance(int64_t ms) { mNowMs += ms; }
    std::function<void(int64_t fromMs, int64_t targetMs)> OnWait;

private:
    int64_t mNowMs = 0;
};

class AppService {
public:
    static AppService& Instance();

    void InstallHost(std::shared_ptr<AppHost> host);  // nullptr: the default host
    void InstallClock(std::shared_ptr<Clock> clock);  // nullptr: ScaledClock(1)
    std::shared_ptr<Clock> GetClock() const;

    void ShowStatus(const std::string& text);
    void ShowError(const std::string& text);

    void Pause(double seconds);     // returns after the time, processing messages meanwhile
    int32_t GetTime();              // clock in hundredths of a second
    void WaitUntil(int32_t time);   // returns at the time, or early when a stop is requested
    bool StopRequested() const;
    void RequestStop(bool stop);    // set by the host (user's stop); cleared by the host
    int32_t AbortCode();            // message code to report for a user's stop

    ParamDescPtr NewParamDesc(std::string key, int32_t dataType, std::string caption,
                              std::string unit, int32_t controlType, std::string outFormat,
                              std::string range, std::string description, bool locked,
                              bool removable, bool sortable) const;
    ResultDefPtr NewResultDef(std::string key, int32_t dataType, std::string caption,
                              std::string unit, std::string text) const;
    ResultPtr NewResult(ResultDefPtr def, ax::ObjectPtr object) const;

private:
    AppService();
    struct Impl;
    std::shared_ptr<Impl> mImpl;
};

}  // namespace kx
