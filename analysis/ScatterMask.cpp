/*
 * Sets the points of an EEM that fall in scatter bands to NaN, which later interpolation and
 * indices treat as missing.
 */
#include "analysis/ScatterMask.h"

#include <cmath>

namespace analysis {

double RamanNm(double exNm, double shiftCm1) {
    // The factor 1e-7 turns 1/cm into 1/nm. For 350 nm and 3400 1/cm, 0.00285714 - 0.00034 =
    // 0.00251714, so the band lies near 397.3 nm.
    const double inv = 1.0 / exNm - shiftCm1 * 1e-7;
    return inv > 0 ? 1.0 / inv : kMissing;
}

bool ScatterMask::Hit(double ex, double em) const {
    if (!(ex > 0) || !std::isfinite(em)) return false;
    if (std::fabs(em - ex) <= rayleighNm || std::fabs(em - 2 * ex) <= rayleighNm) return true;
    const double raman = RamanNm(ex, ramanShiftCm1);
    return std::isfinite(raman) && (std::fabs(em - raman) <= ramanNm || std::fabs(em - 2 * raman) <= ramanNm);
}

int64_t MaskScatter(Eem& eem, const ScatterMask& mask) {
    int64_t blanked = 0;
    for (size_t i = 0; i < eem.ex.size(); ++i)
        for (size_t j = 0; j < eem.em.size(); ++j)
            if (mask.Hit(eem.ex[i], eem.em[j]) && std::isfinite(eem.At(i, j))) {
                // Points already missing are not counted, so a second run with the same mask
                // returns 0.
                eem.At(i, j) = kMissing;
                ++blanked;
            }
    return blanked;
}

}  // namespace analysis
