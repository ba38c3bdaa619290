#pragma once
// How long a run takes, estimated from the method the way the simulated instrument spends its time
// (monochromator moves, scans at the set speed polled once a second, filter changes, "Time" waits,
// intensity readings), and corrected by what the entries already measured actually took.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/framework/Method.h"

namespace host {

struct RunEstimate {
    double setupS = 0;               // the start of the run
    std::vector<double> entryS;      // each entry of one sample, "Time" waits included
    double TotalS(int samples) const;
    double SampleS() const;
};

RunEstimate EstimateRun(const kx::Method& method, bool scans);

// Progress of a run in clock seconds (the host's clock, which the speed factor scales).
class RunProgress {
public:
    RunProgress(RunEstimate estimate, int samples);
    void Start(double nowS);
    void SampleStarted(int sample, double nowS);  // 1-based
    void EntryDone(double nowS);                  // an entry's values are stored
    void SampleEnded(double nowS);

    int Sample() const { return mSample; }
    int Samples() const { return mSamples; }
    int EntriesDone() const { return mEntriesDone; }  // of all samples
    int EntriesTotal() const { return mSamples * static_cast<int>(mEstimate.entryS.size()); }
    double Fraction(double nowS) const;    // 0..1
    double RemainingS(double nowS) const;  // clock seconds still to go
    double Correction() const;             // actual / estimated time of the finished entries

private:
    double EstimatedDoneS() const;  // estimate of what is finished
    RunEstimate mEstimate;
    std::vector<double> mBeforeS;  // [i]: sum of the entries before entry i, so progress costs no sum
    double mSampleS = 0, mTotalS = 0;
    int mSamples;
    int mSample = 0;
    int mEntryInSample = 0;  // entries done in the current sample
    int mEntriesDone = 0;
    double mStartS = 0, mLastS = 0;
    double mActualS = 0, mEstimatedS = 0;  // finished entries
    bool mStarted = false;
};

// "1:05", "1:02:03"; "--" for a negative or unknown time.
std::string FormatDuration(double seconds);

}  // namespace host
