#pragma once
// How long a run takes, estimated from the method and the instrument's mechanics as its description
// states them (monochromator moves, scans at the set speed polled at the poll interval, filter
// changes, "Time" waits, intensity readings), and corrected by what the entries already measured
// actually took.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/framework/InstInfo.h"
#include "platform/framework/Method.h"

namespace host {

struct RunEstimate {
    double setupS = 0;               // the start of the run
    std::vector<double> entryS;      // each entry of one sample, "Time" waits included
    double laterSampleS = 0;         // more (or less) for the first entry of a sample after the first
    double TotalS(int samples) const;
    double SampleS() const;
    double EntryS(int sample, size_t entry) const;  // sample 1-based, entry 0-based
};

// What the instrument description says of its mechanics (properties "SlewRate" nm/s, "SettleTime",
// "FilterChangeTime" and "PollInterval" s); what it leaves out keeps the value below.
struct InstrumentMechanics {
    double slewNmPerS = 50.0;
    double settleS = 0.2;
    double filterChangeS = 1.0;
    double pollS = 1.0;  // scan data are read this often
};
InstrumentMechanics MechanicsOf(const kx::InstInfo& instrument);

RunEstimate EstimateRun(const kx::Method& method, bool scans, const InstrumentMechanics& mechanics = {});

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
