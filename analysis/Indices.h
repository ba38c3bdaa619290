#pragma once
// Optical indices of dissolved organic matter from a corrected EEM, with their published
// definitions (docs/eem.md cites them). A value whose wavelengths the EEM does not hold, or that
// falls on a masked point, is missing with the reason; it is never extrapolated.
#include <string>
#include <vector>

#include "analysis/Eem.h"

namespace analysis {

struct IndexValue {
    std::string key;         // "FI", "HIX", "BIX", "B", "T", "A", "M", "C"
    std::string definition;  // the wavelengths, as a person reads them
    double value = kMissing;
    std::string missing;     // why the value is missing; "" when it is there
};

// Fluorescence index: I(ex 370, em 470) / I(ex 370, em 520).
IndexValue FluorescenceIndex(const Eem& eem);
// Humification index: H / (L + H) at ex 254, H the area over em 435-480, L over em 300-345.
IndexValue HumificationIndex(const Eem& eem);
// Biological index: I(ex 310, em 380) / I(ex 310, em 430).
IndexValue BiologicalIndex(const Eem& eem);
// Coble peaks: B (275/310), T (275/340), A (260, max over em 380-460), M (312, 380-420),
// C (350, 420-480).
std::vector<IndexValue> CoblePeaks(const Eem& eem);

// All of them: FI, HIX, BIX, then B, T, A, M, C.
std::vector<IndexValue> AllIndices(const Eem& eem);

}  // namespace analysis
