/*
 * Looks up values between the points of a curve or a matrix by linear interpolation, and formats
 * numbers for messages. Bracket finds the interval and the weight, and Mix blends the two ends;
 * Curve::At does this once, Eem::ValueAt along both axes. Failure is reported as NaN, not by an
 * exception. The 1e-9 tolerance in Bracket matches the one in the Covers tests, so a position they
 * accept is also found here.
 */
#include "analysis/Eem.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace analysis {

namespace {

// Index i and weight f of x between axis[i] and axis[i + 1]; false outside the axis.
bool Bracket(const std::vector<double>& axis, double x, size_t& i, double& f) {
    if (axis.empty() || x < axis.front() - 1e-9 || x > axis.back() + 1e-9) return false;
    if (axis.size() == 1) {
        i = 0;
        f = 0;
        return true;
    }
    // upper_bound finds the first point above x, so the interval starts one before it. On 250,
    // 260, 270, x = 265 gives i = 1 and f = 0.5; x = 270 gives i = 2, which the next line lowers
    // to 1, with f = 1.
    auto it = std::upper_bound(axis.begin(), axis.end(), x);
    i = it == axis.begin() ? 0 : static_cast<size_t>(it - axis.begin()) - 1;
    if (i >= axis.size() - 1) i = axis.size() - 2;
    const double span = axis[i + 1] - axis[i];
    // Two equal neighbours have a span of 0 and would otherwise cause a division by zero.
    f = span > 0 ? std::clamp((x - axis[i]) / span, 0.0, 1.0) : 0;
    return true;
}

// a*(1-f) + b*f, where a weight of 0 does not need its value.
double Mix(double a, double b, double f) {
    // NaN times 0 is still NaN, so an exact hit returns its own value before a missing neighbour
    // can spoil it.
    if (f <= 1e-12) return a;
    if (f >= 1 - 1e-12) return b;
    return a * (1 - f) + b * f;
}

}  // namespace

double Curve::At(double at) const {
    size_t i = 0;
    double f = 0;
    if (x.size() != y.size() || !Bracket(x, at, i, f)) return kMissing;
    // A single point has no y[i + 1] to blend with.
    if (x.size() == 1) return y[0];
    return Mix(y[i], y[i + 1], f);
}

bool Curve::Covers(double lo, double hi) const {
    return !x.empty() && lo >= x.front() - 1e-9 && hi <= x.back() + 1e-9;
}

Eem::Eem(std::vector<double> exNm, std::vector<double> emNm)
    : ex(std::move(exNm)), em(std::move(emNm)), values(ex.size() * em.size(), kMissing) {}

double Eem::ValueAt(double exNm, double emNm) const {
    size_t i = 0, j = 0;
    double fi = 0, fj = 0;
    if (!Bracket(ex, exNm, i, fi) || !Bracket(em, emNm, j, fj)) return kMissing;
    // On an axis of one point the neighbour is the point itself, which keeps the index within the
    // row or column.
    const size_t i2 = std::min(i + 1, ex.size() - 1), j2 = std::min(j + 1, em.size() - 1);
    return Mix(Mix(At(i, j), At(i, j2), fj), Mix(At(i2, j), At(i2, j2), fj), fi);
}

std::string NumberText(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

std::string RangeText(const std::vector<double>& axis) {
    if (axis.empty()) return "empty";
    if (axis.size() == 1) return NumberText(axis.front()) + " nm";
    return NumberText(axis.front()) + "-" + NumberText(axis.back()) + " nm";
}

}  // namespace analysis
