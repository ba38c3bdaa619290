#pragma once
// The scatter bands of an aqueous sample: first- and second-order Rayleigh lines (em = ex,
// em = 2 ex) and the solvent Raman band at a shift below the excitation, with its second order.
#include <cstdint>

#include "analysis/Eem.h"

namespace analysis {

// Centre of the Raman band excited at exNm: 1 / (1/ex - shift * 1e-7); kMissing when none.
double RamanNm(double exNm, double shiftCm1);

struct ScatterMask {
    double rayleighNm = 10;  // blanked on either side of a Rayleigh line
    double ramanNm = 15;     // blanked on either side of a Raman band
    double ramanShiftCm1 = 3400;  // O-H stretch of water
    bool Hit(double exNm, double emNm) const;
};

// Blanks every point within the bands; returns how many values were blanked.
int64_t MaskScatter(Eem& eem, const ScatterMask& mask);

}  // namespace analysis
