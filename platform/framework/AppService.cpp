/*
 * Gives a run its sense of time, its status output and its stop flag, and builds the small
 * descriptor objects that runs and views are made of. A service forwards messages to an installed
 * host and waits to an installed clock, and a wait hands control back to the host through a pump
 * callback so that events are handled meanwhile. One clock follows real time at a chosen speed,
 * the other moves only when it is waited on. Instance gives each thread its own service, so hosts,
 * clocks and stop requests set through it are not shared between threads.
 */
#include "platform/framework/AppService.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "platform/framework/ErrorService.h"
#include "platform/framework/RunService.h"

namespace kx {

namespace {
// The steady clock never jumps when the system time is changed, so a running wait is neither cut
// short nor stretched.
int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

void AppHost::ShowStatus(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }
void AppHost::ShowError(const std::string& text) { std::fprintf(stderr, "Error: %s\n", text.c_str()); }

// A negative, infinite or NaN speed falls back to 1.0; zero is kept, as WaitUntilMs treats it as a
// mode of its own.
ScaledClock::ScaledClock(double speed)
    : mSpeed(std::isfinite(speed) && speed >= 0 ? speed : 1.0), mStartNs(SteadyNs()) {}

// At speed 2, 1500 ms of real time add 3000 ms to the offset. At speed 0 real time adds nothing,
// so only waits move this clock.
int64_t ScaledClock::NowMs() {
    double elapsedMs = static_cast<double>(SteadyNs() - mStartNs) / 1e6;
    return mOffsetMs + static_cast<int64_t>(elapsedMs * mSpeed);
}

void ScaledClock::WaitUntilMs(int64_t targetMs, const std::function<bool()>& interrupted,
                              const std::function<void()>& pump) {
    if (mSpeed == 0) {  // "max": the wait takes no real time
        if (pump) pump();
        if (interrupted && interrupted()) return;
        // Read after the pump, because a pumped event may itself have waited and moved the offset;
        // the clock never goes back.
        int64_t now = NowMs();
        if (targetMs > now) mOffsetMs += targetMs - now;
        return;
    }
    // Pumps and checks for interruption before looking at the time, so even a target already past
    // handles events once.
    while (true) {
        if (pump) pump();
        if (interrupted && interrupted()) return;
        int64_t now = NowMs();
        if (now >= targetMs) return;
        double realMs = static_cast<double>(targetMs - now) / mSpeed;
        // Slices of at most 10 ms keep events and interruption responsive: 100 ms left at speed 4
        // is 25 ms real, slept as 10, 10 and about 5. The added microsecond keeps a tiny remainder
        // from becoming a zero sleep.
        double sliceMs = realMs < 10.0 ? realMs : 10.0;
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(sliceMs * 1000.0) + 1));
    }
}

void VirtualClock::WaitUntilMs(int64_t targetMs, const std::function<bool()>& interrupted,
                               const std::function<void()>& pump) {
    if (interrupted && interrupted()) return;
    if (OnWait) OnWait(mNowMs, targetMs);
    if (pump) pump();
    // Checked again because OnWait or the pump may have asked for the interruption; the time then
    // stays where it was.
    if (interrupted && interrupted()) return;
    if (targetMs > mNowMs) mNowMs = targetMs;
}

struct AppService::Impl {
    std::shared_ptr<AppHost> host = std::make_shared<AppHost>();
    std::shared_ptr<Clock> clock = std::make_shared<ScaledClock>(1.0);
    bool stopRequested = false;

    std::function<void()> Pump() const {
        // The callback owns the host through its own pointer, so a wait keeps pumping the same
        // host after InstallHost replaces it.
        auto h = host;
        return [h] { h->ProcessEvents(10); };
    }
};

AppService& AppService::Instance() {
    thread_local AppService service;
    return service;
}

AppService::AppService() : mImpl(std::make_shared<Impl>()) {}

void AppService::InstallHost(std::shared_ptr<AppHost> host) {
    // Null restores the default host, which writes to stderr.
    mImpl->host = host ? std::move(host) : std::make_shared<AppHost>();
}

void AppService::InstallClock(std::shared_ptr<Clock> clock) {
    mImpl->clock = clock ? std::move(clock) : std::make_shared<ScaledClock>(1.0);
}

std::shared_ptr<Clock> AppService::GetClock() const { return mImpl->clock; }

void AppService::ShowStatus(const std::string& text) { mImpl->host->ShowStatus(text); }
void AppService::ShowError(const std::string& text) { mImpl->host->ShowError(text); }

void AppService::Pause(double seconds) {
    // Keep both objects alive even if a pumped event installs others.
    auto clock = mImpl->clock;
    auto pump = mImpl->Pump();
    // Zero still pumps once. With no interruption callback, a stop request does not shorten a
    // pause.
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    int64_t target = clock->NowMs() + static_cast<int64_t>(std::llround(seconds * 1000.0));
    clock->WaitUntilMs(target, nullptr, pump);
}

// Counts in steps of 10 ms, rounded down: 12345 ms gives 1234, and WaitUntil takes the same unit.
int32_t AppService::GetTime() { return static_cast<int32_t>(mImpl->clock->NowMs() / 10); }

void AppService::WaitUntil(int32_t time) {
    auto clock = mImpl->clock;
    auto impl = mImpl;
    // Returns alike on time reached and on stop, so the caller tells them apart with
    // StopRequested.
    clock->WaitUntilMs(static_cast<int64_t>(time) * 10, [impl] { return impl->stopRequested; }, mImpl->Pump());
}

bool AppService::StopRequested() const { return mImpl->stopRequested; }
// The flag stays set until cleared with false; until then each WaitUntil ends early.
void AppService::RequestStop(bool stop) { mImpl->stopRequested = stop; }

int32_t AppService::AbortCode() { return ErrorService::Instance().FindMessage("App", "Abort"); }

ParamDescPtr AppService::NewParamDesc(std::string key, int32_t dataType, std::string caption, std::string unit,
                                      int32_t controlType, std::string outFormat, std::string range,
                                      std::string description, bool locked, bool removable,
                                      bool sortable) const {
    return std::make_shared<ParamDesc>(std::move(key), dataType, std::move(caption), std::move(unit), controlType,
                                       std::move(outFormat), std::move(range), std::move(description), locked,
                                       removable, sortable);
}

ResultDefPtr AppService::NewResultDef(std::string key, int32_t dataType, std::string caption, std::string unit,
                                      std::string text) const {
    return std::make_shared<ResultDef>(std::move(key), dataType, std::move(caption), std::move(unit),
                                       std::move(text));
}

ResultPtr AppService::NewResult(ResultDefPtr def, ax::ObjectPtr object) const {
    return std::make_shared<Result>(std::move(def), std::move(object));
}

RunService& RunService::Instance() {
    thread_local RunService service;
    return service;
}

int32_t RunService::StopCode() { return ErrorService::Instance().FindMessage("Run", "Stop"); }

CurveSpecPtr RunService::NewCurveSpec(std::string source, std::string kind, std::string filter,
                                      std::string axes) const {
    auto s = std::make_shared<CurveSpec>();
    s->source = std::move(source);
    s->kind = std::move(kind);
    s->filter = std::move(filter);
    s->axes = std::move(axes);
    return s;
}

ViewPtr RunService::NewView(std::string caption, CurveSpecPtr spec, GraphFormatPtr format, std::string text) const {
    auto v = std::make_shared<View>();
    v->caption = std::move(caption);
    // The view keeps the pointer it is given, not a copy of the spec.
    v->spec = std::move(spec);
    v->format = std::move(format);
    v->text = std::move(text);
    return v;
}

}  // namespace kx
