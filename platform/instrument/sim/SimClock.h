#pragma once
// The simulation clock: instrument seconds since the server started. Real time scaled by the
// speed factor, or "instant" (speed max), where nothing the instrument does takes time.

#include <chrono>

namespace drav {

class SimClock {
public:
    virtual ~SimClock() = default;
    virtual double Now() const = 0;
    virtual bool Instant() const = 0;
    // Real seconds until the clock reaches an instrument time (0 when it has passed).
    virtual double RealSecondsUntil(double simTime) const = 0;
};

class ScaledSimClock : public SimClock {
public:
    // speed <= 0 means instant.
    explicit ScaledSimClock(double speed) : mSpeed(speed), mStart(std::chrono::steady_clock::now()) {}
    double Now() const override {
        const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - mStart).count();
        return Instant() ? real : real * mSpeed;
    }
    bool Instant() const override { return mSpeed <= 0; }
    double RealSecondsUntil(double simTime) const override {
        const double d = simTime - Now();
        if (d <= 0) return 0;
        return Instant() ? d : d / mSpeed;
    }
    double Speed() const { return mSpeed; }

private:
    double mSpeed;
    std::chrono::steady_clock::time_point mStart;
};

// A clock moved by hand, for tests of the model.
class ManualSimClock : public SimClock {
public:
    double Now() const override { return mNow; }
    bool Instant() const override { return mInstant; }
    double RealSecondsUntil(double simTime) const override { return simTime > mNow ? simTime - mNow : 0; }
    void Set(double t) { mNow = t; }
    void Advance(double dt) { mNow += dt; }
    void SetInstant(bool v) { mInstant = v; }

private:
    double mNow = 0;
    bool mInstant = false;
};

}  // namespace drav
