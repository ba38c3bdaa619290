/*
 * Corrects an excitation-emission matrix in place and measures areas under its emission spectra.
 * The corrections check their inputs before the first write, so a thrown Error finds the matrix
 * unchanged. Missing points are NaN and stay NaN through the multiplications, the subtraction and
 * the division, so no loop has to test for them. RamanArea measures the water blank, and its
 * result is the divisor NormaliseRaman expects. EmissionArea does the integration for RamanArea
 * and also serves the humification index.
 */
#include "analysis/Corrections.h"

#include <cmath>
#include <cstdio>

namespace analysis {

namespace {

std::string CurveRange(const Curve& c) { return RangeText(c.x); }

}  // namespace

void CorrectEmission(Eem& eem, const Curve& factor) {
    if (eem.em.empty()) return;
    // The empty case has to return first, because front() and back() need at least one point.
    if (!factor.Covers(eem.em.front(), eem.em.back()))
        throw Error("emission correction: the correction curve covers " + CurveRange(factor) +
                    ", the emission axis is " + RangeText(eem.em));
    // The factors are worked out and checked for the whole axis before the first multiplication,
    // so a bad one at the last wavelength cannot leave the matrix half corrected.
    std::vector<double> f(eem.em.size());
    for (size_t j = 0; j < eem.em.size(); ++j) {
        f[j] = factor.At(eem.em[j]);
        // Covers looks at the x values alone. A curve whose x and y differ in length passes it,
        // gets NaN from At and is stopped here, as is a factor of 0 or below.
        if (!std::isfinite(f[j]) || f[j] <= 0)
            throw Error("emission correction: the correction factor at " + NumberText(eem.em[j]) + " nm is not a positive number");
    }
    for (size_t i = 0; i < eem.ex.size(); ++i)
        for (size_t j = 0; j < eem.em.size(); ++j) eem.At(i, j) *= f[j];
}

double CorrectInnerFilter(Eem& eem, const Curve& absorbance) {
    if (eem.ex.empty() || eem.em.empty()) return 0;
    // lo and hi serve the message. The test below checks the two axes separately against the
    // spectrum.
    const double lo = std::min(eem.ex.front(), eem.em.front()), hi = std::max(eem.ex.back(), eem.em.back());
    if (!absorbance.Covers(eem.ex.front(), eem.ex.back()) || !absorbance.Covers(eem.em.front(), eem.em.back()))
        throw Error("inner-filter correction: the absorbance spectrum covers " + CurveRange(absorbance) +
                    ", the EEM needs " + NumberText(lo) + "-" + NumberText(hi) + " nm (excitation " + RangeText(eem.ex) +
                    ", emission " + RangeText(eem.em) + ")");
    // Absorbance depends on one wavelength at a time, so it is interpolated once per axis point
    // and not once per matrix cell.
    std::vector<double> aEx(eem.ex.size()), aEm(eem.em.size());
    for (size_t i = 0; i < eem.ex.size(); ++i) aEx[i] = absorbance.At(eem.ex[i]);
    for (size_t j = 0; j < eem.em.size(); ++j) aEm[j] = absorbance.At(eem.em[j]);
    // Starting at 0 means that sums which are all negative are reported as 0.
    double largest = 0;
    for (size_t i = 0; i < eem.ex.size(); ++i)
        for (size_t j = 0; j < eem.em.size(); ++j) {
            const double a = aEx[i] + aEm[j];
            largest = std::max(largest, a);
            // With A(ex) = 0.3 and A(em) = 0.1, a is 0.4 and the value is multiplied by 10^0.2,
            // about 1.585.
            eem.At(i, j) *= std::pow(10.0, a / 2);
        }
    return largest;
}

void SubtractBlank(Eem& eem, const Eem& blank) {
    if (eem.ex.empty() || eem.em.empty()) return;
    if (!blank.CoversEx(eem.ex.front()) || !blank.CoversEx(eem.ex.back()) || !blank.CoversEm(eem.em.front()) ||
        !blank.CoversEm(eem.em.back()))
        throw Error("blank subtraction: the blank covers excitation " + RangeText(blank.ex) + " and emission " +
                    RangeText(blank.em) + "; the sample needs excitation " + RangeText(eem.ex) + " and emission " +
                    RangeText(eem.em));
    // The differences go into a copy, so the reads see unchanged values even when blank and eem
    // are the same object. A missing point in the blank makes the sample's point missing too.
    Eem out = eem;
    for (size_t i = 0; i < eem.ex.size(); ++i)
        for (size_t j = 0; j < eem.em.size(); ++j) out.At(i, j) = eem.At(i, j) - blank.ValueAt(eem.ex[i], eem.em[j]);
    eem = std::move(out);
}

double EmissionArea(const Eem& eem, double exNm, double lo, double hi) {
    if (!eem.CoversEx(exNm) || !eem.CoversEm(lo) || !eem.CoversEm(hi) || !(hi > lo)) return kMissing;
    // The nodes are lo, the measured points strictly between, and hi. With points at 370, 380 and
    // 390 holding 10, 20 and 30, the range 371-385 gives nodes 371, 380, 385 with values 11, 20,
    // 25, and the area is 9 * 15.5 + 5 * 22.5 = 252.
    std::vector<double> xs{lo};
    for (double e : eem.em)
        if (e > lo + 1e-9 && e < hi - 1e-9) xs.push_back(e);
    xs.push_back(hi);
    double area = 0;
    double prev = eem.ValueAt(exNm, xs[0]);
    for (size_t k = 1; k < xs.size(); ++k) {
        const double v = eem.ValueAt(exNm, xs[k]);
        area += (xs[k] - xs[k - 1]) * (prev + v) / 2;
        prev = v;
    }
    // One missing node turns the whole sum into NaN, so a single test at the end is enough.
    return std::isfinite(area) ? area : kMissing;
}

double RamanArea(const Eem& blank, const RamanWindow& w) {
    bool hasEx = false;
    // EmissionArea would interpolate between excitation lines. Here a line must have been measured
    // within 0.05 nm of the window's excitation, so 350.04 serves for 350 and 349.5 does not.
    for (double e : blank.ex) hasEx = hasEx || std::fabs(e - w.exNm) < 0.05;
    if (!hasEx)
        throw Error("Raman normalisation: the blank holds no excitation " + NumberText(w.exNm) + " nm (its excitation axis is " +
                    RangeText(blank.ex) + ")");
    if (!blank.CoversEm(w.emLoNm) || !blank.CoversEm(w.emHiNm))
        throw Error("Raman normalisation: the blank's emission axis (" + RangeText(blank.em) + ") does not cover " +
                    NumberText(w.emLoNm) + "-" + NumberText(w.emHiNm) + " nm");
    const double area = EmissionArea(blank, w.exNm, w.emLoNm, w.emHiNm);
    if (!std::isfinite(area))
        throw Error("Raman normalisation: the blank's spectrum at excitation " + NumberText(w.exNm) +
                    " nm has missing values within " + NumberText(w.emLoNm) + "-" + NumberText(w.emHiNm) + " nm");
    // NormaliseRaman would refuse such an area as well, but here the message can point to the
    // blank.
    if (!(area > 0))
        throw Error("Raman normalisation: the Raman area of the blank is " + NumberText(area) +
                    " (not positive): is the blank water?");
    return area;
}

void NormaliseRaman(Eem& eem, double area) {
    // The negated comparison also catches NaN. An infinite area would otherwise turn the finite
    // values into 0.
    if (!(area > 0) || !std::isfinite(area)) throw Error("Raman normalisation: the area must be a positive number");
    for (double& v : eem.values) v /= area;
}

}  // namespace analysis
