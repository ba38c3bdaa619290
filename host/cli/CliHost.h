#pragma once
// What the command line offers a running module: status texts and a progress bar on stderr (plain
// lines when stderr is not a terminal), Qt events pumped while the module waits, and Ctrl-C as the
// user's stop (first: the module's stop request; second: the run's pending stop; third: abort).
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "host/core/RunEstimate.h"
#include "platform/framework/AppService.h"

namespace cli {

class ProgressPrinter {
public:
    ProgressPrinter();
    bool Terminal() const { return mTty; }
    void SetProgress(std::unique_ptr<host::RunProgress> progress) { mProgress = std::move(progress); }
    host::RunProgress* Progress() const { return mProgress.get(); }
    void Status(const std::string& text);
    // The status text an entry shows while it is read, for modules that announce data per sample:
    // the entry has ended when another text follows it.
    void SetEntryStatus(std::string text) { mEntryStatus = std::move(text); }
    void EntryStored();
    // An entry's measurement ended (it reaches the file at the next commit); the estimate times
    // entries by this when the module announces each one.
    void EntryMeasured();
    void SampleStarted(int sample, const std::string& name);
    // Prints a line of its own (the bar is redrawn below it).
    void Line(const std::string& text);
    void Tick(bool force = false);
    void Finish();
    double ElapsedRealS() const;
    double ClockS() const;
    void RestartClock();  // after a new clock was installed
    void SetSpeed(double speed) { mSpeed = speed; }  // of the clock; 0 for "max"

private:
    std::string BarLine() const;
    std::string Stamp() const;
    bool mTty;
    std::unique_ptr<host::RunProgress> mProgress;
    std::string mStatus;
    std::string mEntryStatus;
    std::chrono::steady_clock::time_point mStart;
    std::chrono::steady_clock::time_point mClockStart;  // real time when the clock was (re)started
    std::chrono::steady_clock::time_point mLastDraw{};
    double mClockStartS = 0;
    double mSpeed = 1;
    double RealPerClock() const;
    bool mBarShown = false;
    bool mTimedByMeasure = false;
    int mStored = 0;
};

// SIGINT/SIGTERM handling while a run is on; Poll() turns the signals into stop requests.
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    // Returns the number of stop signals so far and applies any new ones.
    int Poll(ProgressPrinter* printer);
    static int Count();

private:
    int mApplied = 0;
};

class CliHost : public kx::AppHost {
public:
    CliHost(ProgressPrinter& printer, StopSignals* signals) : mPrinter(printer), mSignals(signals) {}
    void ShowStatus(const std::string& text) override;
    void ShowError(const std::string& text) override;
    void ProcessEvents(int maxMs) override;

private:
    ProgressPrinter& mPrinter;
    StopSignals* mSignals;
};

// Makes sure a QApplication exists, on the offscreen platform (the controls are widgets).
void EnsureQt();

}  // namespace cli
