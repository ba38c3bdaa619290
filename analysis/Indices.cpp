/*
 * Computes optical indices from fixed wavelengths of an EEM, each returned with either a value or
 * the reason it is missing. Gap runs first and explains wavelengths outside the axes; a value that
 * is still not finite then lies on a masked or missing point, which Masked words. Point joins the
 * two steps for a single intensity and is the base of Ratio and Single. Peak and HumificationIndex
 * do the same over emission ranges.
 */
#include "analysis/Indices.h"

#include <cmath>
#include <cstdio>

#include "analysis/Corrections.h"

namespace analysis {

namespace {

// Why the EEM cannot give a value at (ex, em lo..hi); "" when it can.
std::string Gap(const Eem& eem, double ex, double emLo, double emHi) {
    if (!eem.CoversEx(ex)) return "excitation " + NumberText(ex) + " nm lies outside the EEM's " + RangeText(eem.ex);
    if (!eem.CoversEm(emLo) || !eem.CoversEm(emHi)) {
        // A single emission is passed as emLo == emHi and is shown as one number, not as a range.
        const std::string em = emLo == emHi ? NumberText(emLo) : NumberText(emLo) + "-" + NumberText(emHi);
        return "emission " + em + " nm lies outside the EEM's " + RangeText(eem.em);
    }
    return "";
}

std::string Masked(double ex, double emLo, double emHi) {
    const std::string em = emLo == emHi ? NumberText(emLo) : NumberText(emLo) + "-" + NumberText(emHi);
    return "ex " + NumberText(ex) + " / em " + em + " nm holds masked or missing values";
}

// One intensity; false with the reason.
bool Point(const Eem& eem, double ex, double em, double& v, std::string& why) {
    // why is overwritten on each call and is empty after success, so callers can hand in the
    // result's missing field directly.
    why = Gap(eem, ex, em, em);
    if (!why.empty()) return false;
    v = eem.ValueAt(ex, em);
    if (std::isfinite(v)) return true;
    why = Masked(ex, em, em);
    return false;
}

IndexValue Ratio(const Eem& eem, const char* key, double ex, double em1, double em2) {
    IndexValue r{key, "ex " + NumberText(ex) + " nm: em " + NumberText(em1) + " / em " + NumberText(em2) + " nm", kMissing, ""};
    double a = 0, b = 0;
    // The || stops at the first failure, so the reason for em1 is not overwritten by the one for
    // em2.
    if (!Point(eem, ex, em1, a, r.missing) || !Point(eem, ex, em2, b, r.missing)) return r;
    // A zero denominator would give infinity or NaN, so it becomes a missing value with its own
    // reason.
    if (b == 0) {
        r.missing = "the intensity at em " + NumberText(em2) + " nm is 0";
        return r;
    }
    r.value = a / b;
    return r;
}

IndexValue Single(const Eem& eem, const char* key, double ex, double em) {
    IndexValue r{key, "ex " + NumberText(ex) + " / em " + NumberText(em) + " nm", kMissing, ""};
    double v = 0;
    if (Point(eem, ex, em, v, r.missing)) r.value = v;
    return r;
}

// The largest value over the measured emission points lo..hi at ex (interpolated between
// excitation lines); missing when the range is not held or any value in it is missing.
IndexValue Peak(const Eem& eem, const char* key, double ex, double lo, double hi) {
    IndexValue r{key, "ex " + NumberText(ex) + " nm, largest over em " + NumberText(lo) + "-" + NumberText(hi) + " nm", kMissing, ""};
    r.missing = Gap(eem, ex, lo, hi);
    if (!r.missing.empty()) return r;
    // Starting below every finite number lets a range of negative values still yield its largest.
    double best = -INFINITY;
    bool any = false;
    for (double em : eem.em) {
        if (em < lo - 1e-9 || em > hi + 1e-9) continue;
        const double v = eem.ValueAt(ex, em);
        // One masked point voids the whole peak, because the true maximum might lie just there.
        if (!std::isfinite(v)) {
            r.missing = Masked(ex, lo, hi);
            return r;
        }
        best = std::max(best, v);
        any = true;
    }
    // Covering the range does not mean having a point in it: an axis with neighbouring points at
    // 370 and 470 covers 380-460 but measures nothing inside.
    if (!any) {
        r.missing = "the EEM holds no emission point within " + NumberText(lo) + "-" + NumberText(hi) + " nm";
        return r;
    }
    r.value = best;
    return r;
}

}  // namespace

IndexValue FluorescenceIndex(const Eem& eem) { return Ratio(eem, "FI", 370, 470, 520); }

IndexValue BiologicalIndex(const Eem& eem) { return Ratio(eem, "BIX", 310, 380, 430); }

IndexValue HumificationIndex(const Eem& eem) {
    IndexValue r{"HIX", "ex 254 nm: area em 435-480 / (area em 300-345 + area em 435-480)", kMissing, ""};
    // One check over 300-480 covers both windows, since they lie at its two ends.
    r.missing = Gap(eem, 254, 300, 480);
    if (!r.missing.empty()) return r;
    const double low = EmissionArea(eem, 254, 300, 345), high = EmissionArea(eem, 254, 435, 480);
    if (!std::isfinite(low) || !std::isfinite(high)) {
        // Names the window that failed. When both did, the lower one, 300-345, is reported.
        r.missing = Masked(254, std::isfinite(low) ? 435 : 300, std::isfinite(low) ? 480 : 345);
        return r;
    }
    // Tested before the division, which has this sum as its denominator.
    if (low + high == 0) {
        r.missing = "both areas are 0";
        return r;
    }
    // Areas of 200 (low) and 600 (high) give 600 / 800 = 0.75. With neither area negative the
    // result stays within 0 to 1.
    r.value = high / (low + high);
    return r;
}

std::vector<IndexValue> CoblePeaks(const Eem& eem) {
    // B and T are read at one point each, whereas A, M and C search an emission range and so
    // depend on which emission points were measured.
    return {Single(eem, "B", 275, 310), Single(eem, "T", 275, 340), Peak(eem, "A", 260, 380, 460),
            Peak(eem, "M", 312, 380, 420), Peak(eem, "C", 350, 420, 480)};
}

std::vector<IndexValue> AllIndices(const Eem& eem) {
    std::vector<IndexValue> out{FluorescenceIndex(eem), HumificationIndex(eem), BiologicalIndex(eem)};
    // The peaks sit in a temporary vector that lives until the loop ends, so their strings can be
    // moved out.
    for (auto& p : CoblePeaks(eem)) out.push_back(std::move(p));
    return out;
}

}  // namespace analysis
