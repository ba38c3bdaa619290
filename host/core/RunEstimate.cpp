/*
 * Predicts how many seconds a run needs and turns that into progress and time left while the run
 * goes on. EstimateRun walks one sample's entry table row by row, carrying the wavelengths the
 * instrument was left at into the next row, and yields a time per entry plus what differs for a
 * later sample's first entry. RunProgress sets this against the clock: SampleStarted fixes the
 * reference time and EntryDone charges the time since then to the finished entry. The ratio of
 * actual to estimated time then scales what is left.
 */
#include "host/core/RunEstimate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace host {

namespace {

constexpr double kCommandS = 0.02;  // one command's round trip and handling
constexpr double kReadingS = 0.02;  // polling an intensity reading

double Num(const kx::Method& m, std::string_view key, double def) {
    try {
        kx::Variant v = m.ParamValueOf(key, def);
        return v.IsEmpty() ? def : v.ToDouble();
    } catch (const ax::Failure&) {
        return def;
    }
}

// Settling is charged only for a real move: at 50 nm/s with 0.2 s settling, 350 to 450 nm takes
// 2.2 s and staying put takes 0. A wavelength that is not finite costs nothing, so it cannot spoil
// the sums.
double MoveS(const InstrumentMechanics& k, double fromNm, double toNm) {
    if (!std::isfinite(fromNm) || !std::isfinite(toNm)) return 0;
    const double d = std::fabs(toNm - fromNm);
    return d > 0 ? d / k.slewNmPerS + k.settleS : 0;
}

}  // namespace

InstrumentMechanics MechanicsOf(const kx::InstInfo& instrument) {
    InstrumentMechanics k;
    auto take = [&](const char* key, double& into, bool positive) {
        try {
            const kx::Variant v = instrument.PropertyValue(key);
            if (v.IsEmpty()) return;
            const double x = v.ToDouble();
            // The slew rate and the poll interval are divided by later, so zero is refused for
            // them, while the other two times may be 0. A refused value leaves the default in
            // place.
            if (std::isfinite(x) && (positive ? x > 0 : x >= 0)) into = x;
        } catch (const ax::Failure&) {
        }
    };
    take("SlewRate", k.slewNmPerS, true);
    take("SettleTime", k.settleS, false);
    take("FilterChangeTime", k.filterChangeS, false);
    take("PollInterval", k.pollS, true);
    return k;
}

double RunEstimate::SampleS() const {
    double t = 0;
    for (double e : entryS) t += e;
    return t;
}

// Three samples include laterSampleS twice. EntryS must place it the same way, or the entries and
// the setup would not add up to this total.
double RunEstimate::TotalS(int samples) const {
    return setupS + SampleS() * std::max(samples, 0) + laterSampleS * std::max(samples - 1, 0);
}

double RunEstimate::EntryS(int sample, size_t entry) const {
    if (entry >= entryS.size()) return 0;
    return entryS[entry] + (entry == 0 && sample > 1 ? laterSampleS : 0);
}

RunEstimate EstimateRun(const kx::Method& m, bool scans, const InstrumentMechanics& k) {
    RunEstimate est;
    const int32_t table = scans ? 2 : 1;
    // Without the needed table every time stays 0, setup included, and Fraction then goes by the
    // entry count.
    if (m.TableCount() < table) return est;
    const int32_t cols = m.ColCount(table), rows = m.RowCount(table);
    const int32_t scanType = scans && kx::KeyEquals(m.ParamValueOf("ScanType", "Emission").ToText(), "Excitation") ? 1 : 2;
    const double start = Num(m, "WLStart", 400), end = Num(m, "WLEnd", 600);
    const double speed = std::max(Num(m, "WLSpeed", 1200), 1.0);
    // The speed is per minute: 400 to 600 nm at 1200 takes 10 s. A scan may also run downwards.
    const double scanS = std::fabs(end - start) / speed * 60.0;
    double ex = Num(m, "ExWl", 350), em = Num(m, "EmWl", 450);
    const double panelEx = ex, panelEm = em;
    double firstEx = ex, firstEm = em;  // where the first entry sets them
    const double intTimeDefault = std::max(Num(m, "IntTime", 0.1), 0.0);
    est.setupS = 2.0;
    std::vector<std::string> lastText(static_cast<size_t>(cols));
    double clock = 0;  // since the start of the sample, for "Time" entries
    for (int32_t r = 1; r <= rows; ++r) {
        double t = 0, waitUntil = -1, intTime = intTimeDefault;
        double nextEx = ex, nextEm = em;
        for (int32_t c = 1; c <= cols; ++c) {
            auto d = m.ColParam(table, c);
            const std::string key = d ? d->Key() : "";
            kx::Variant v;
            try {
                v = m.Cell(table, c, r);
            } catch (const ax::Failure&) {
            }
            double num = 0;
            bool isNum = v.IsNumber() || (v.Type() == ax::VarType::Text && ax::TryParseNumber(v.ToText(), num));
            if (v.IsNumber()) num = v.ToDouble();
            if (kx::KeyEquals(key, "Time")) {
                if (isNum) waitUntil = num;
            } else if (kx::KeyEquals(key, "ExWl") && isNum) {
                nextEx = num;
            } else if (kx::KeyEquals(key, "EmWl") && isNum) {
                nextEm = num;
            } else if (kx::KeyEquals(key, "IntTime") && isNum) {
                intTime = num;
                t += kCommandS;
            } else if (d && d->DataType() == kx::DataType::Text) {
                const std::string text = v.ToText();
                // The first row pays for a filter change whatever its text; later rows pay only
                // when this column's text differs from the last one seen.
                if (r == 1 || text != lastText[static_cast<size_t>(c - 1)]) t += k.filterChangeS;
                lastText[static_cast<size_t>(c - 1)] = text;
            } else {
                t += kCommandS;
            }
        }
        if (scans) {
            // The fixed wavelength moves with the scan start; the scanned one runs start..end.
            const double exStart = scanType == 1 ? start : nextEx, emStart = scanType == 1 ? nextEm : start;
            const double exPrev = scanType == 1 ? (r == 1 ? ex : end) : ex;
            const double emPrev = scanType == 1 ? em : (r == 1 ? em : end);
            // Both monochromators move at the same time, so the longer move counts, not the sum.
            t += std::max(MoveS(k, exPrev, exStart), MoveS(k, emPrev, emStart));
            // Data arrive with the polls, so the scan is rounded up to whole intervals and one
            // more is added: 10.4 s polled every second counts as 12 s.
            t += std::ceil(scanS / k.pollS) * k.pollS + k.pollS;
            ex = scanType == 1 ? end : nextEx;
            em = scanType == 1 ? nextEm : end;
        } else {
            if (r == 1) {
                firstEx = nextEx;
                firstEm = nextEm;
            }
            t += std::max(MoveS(k, ex, nextEx), MoveS(k, em, nextEm));
            t += intTime + kReadingS;
            ex = nextEx;
            em = nextEm;
        }
        // "Time" is a point on the sample's clock, not a pause: with 12 s used and a value of 30,
        // 18 s are added. A point already passed adds nothing.
        if (waitUntil >= 0 && waitUntil > clock) {
            t += waitUntil - clock;
        }
        clock += t;
        est.entryS.push_back(t);
    }
    // A later sample starts where the one before left the monochromators: the spectral module sets
    // the method's own wavelengths first, the intensity module goes straight to the first entry.
    if (!est.entryS.empty()) {
        if (scans) {
            // The first entry's time already holds the move away from the method's wavelengths, so
            // only the way back to them is extra.
            est.laterSampleS = std::max(MoveS(k, ex, panelEx), MoveS(k, em, panelEm));
        } else {
            // Swaps the first entry's move from the method's wavelengths for one from the last
            // entry, so the result can be negative.
            est.laterSampleS = std::max(MoveS(k, ex, firstEx), MoveS(k, em, firstEm)) -
                               std::max(MoveS(k, panelEx, firstEx), MoveS(k, panelEm, firstEm));
        }
    }
    return est;
}

RunProgress::RunProgress(RunEstimate estimate, int samples) : mEstimate(std::move(estimate)), mSamples(samples) {
    // One element more than there are entries, so index 0 exists even for an empty estimate:
    // entries of 3 and 5 s give 0, 3, 8.
    mBeforeS.reserve(mEstimate.entryS.size() + 1);
    double sum = 0;
    for (double e : mEstimate.entryS) {
        mBeforeS.push_back(sum);
        sum += e;
    }
    mBeforeS.push_back(sum);
    mSampleS = mEstimate.SampleS();
    mTotalS = mEstimate.TotalS(mSamples);
}

void RunProgress::Start(double nowS) {
    mStartS = mLastS = nowS;
    mStarted = true;
}

void RunProgress::SampleStarted(int sample, double nowS) {
    mSample = sample;
    mEntryInSample = 0;
    mLastS = nowS;
}

void RunProgress::EntryDone(double nowS) {
    const size_t i = static_cast<size_t>(mEntryInSample);
    // An entry beyond the estimated ones is counted as done but has no estimate to compare with,
    // so it stays out of the correction.
    if (i < mEstimate.entryS.size()) {
        mActualS += nowS - mLastS;
        mEstimatedS += mEstimate.EntryS(mSample, i);
    }
    ++mEntryInSample;
    ++mEntriesDone;
    mLastS = nowS;
}

void RunProgress::SampleEnded(double nowS) { mLastS = nowS; }

double RunProgress::Correction() const {
    if (mEstimatedS <= 0 || mActualS <= 0) return 1.0;
    // The limits keep a few odd entries from throwing the remaining time far off; 12 s taken for
    // 10 s estimated gives 1.2.
    return std::clamp(mActualS / mEstimatedS, 0.2, 5.0);
}

// Setup counts as done from the start. With 3 entries per sample and 7 done, this adds two full
// samples, the first entry of the third, and laterSampleS twice.
double RunProgress::EstimatedDoneS() const {
    double done = mEstimate.setupS;
    const int perSample = static_cast<int>(mEstimate.entryS.size());
    const int fullSamples = perSample > 0 ? mEntriesDone / perSample : 0;
    const int inSample = perSample > 0 ? mEntriesDone % perSample : 0;
    done += fullSamples * mSampleS + std::max(fullSamples - 1, 0) * mEstimate.laterSampleS;
    done += mBeforeS[static_cast<size_t>(inSample)];
    if (inSample > 0 && fullSamples > 0) done += mEstimate.laterSampleS;
    return done;
}

double RunProgress::Fraction(double nowS) const {
    const double total = mTotalS;
    if (total <= 0) return mEntriesDone >= EntriesTotal() ? 1.0 : 0.0;
    double done = EstimatedDoneS();
    // Inside an entry the bar moves on with time, but never past the entry's own share.
    const size_t i = static_cast<size_t>(mEntryInSample);
    // Dividing by the correction turns clock seconds into estimated ones, the unit of the total:
    // at a correction of 2, 8 s on the clock count as 4.
    if (mStarted && mSample > 0 && i < mEstimate.entryS.size())
        done += std::min((nowS - mLastS) / Correction(), mEstimate.EntryS(mSample, i) * 0.95);
    return std::clamp(done / total, 0.0, 1.0);
}

double RunProgress::RemainingS(double nowS) const {
    const double total = mTotalS;
    double left = total - EstimatedDoneS();
    const size_t i = static_cast<size_t>(mEntryInSample);
    double inEntry = 0;
    if (mStarted && mSample > 0 && i < mEstimate.entryS.size())
        inEntry = std::min((nowS - mLastS) / Correction(), mEstimate.EntryS(mSample, i) * 0.95);
    left -= inEntry;
    // Everything up to here is in estimated seconds; this one multiplication brings it back to
    // clock seconds.
    return std::max(left, 0.0) * Correction();
}

std::string FormatDuration(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) return "--";
    // Rounding comes before splitting, so 59.6 s gives "1:00" and not "0:60".
    long s = std::lround(seconds);
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

}  // namespace host
