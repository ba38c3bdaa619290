#pragma once
// An excitation-emission matrix on plain vectors, and the curves the corrections take (emission
// correction factors, absorbance spectra). Missing or masked values are NaN.
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace analysis {

constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

// A step that cannot be done with what it was given; the text says which step and why.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// y over ascending x.
struct Curve {
    std::vector<double> x, y;
    // Linear between the points; kMissing outside [x.front(), x.back()].
    double At(double x) const;
    bool Covers(double lo, double hi) const;
};

struct Eem {
    std::vector<double> ex;      // nm, ascending
    std::vector<double> em;      // nm, ascending
    std::vector<double> values;  // ex.size() rows of em.size() values

    Eem() = default;
    Eem(std::vector<double> exNm, std::vector<double> emNm);  // all values missing
    double& At(size_t exIndex, size_t emIndex) { return values[exIndex * em.size() + emIndex]; }
    double At(size_t exIndex, size_t emIndex) const { return values[exIndex * em.size() + emIndex]; }
    // Bilinear between the four neighbouring points; kMissing outside the axes or next to a
    // missing point.
    double ValueAt(double exNm, double emNm) const;
    bool CoversEx(double nm) const { return !ex.empty() && nm >= ex.front() - 1e-9 && nm <= ex.back() + 1e-9; }
    bool CoversEm(double nm) const { return !em.empty() && nm >= em.front() - 1e-9 && nm <= em.back() + 1e-9; }
};

// A number as messages show it, in its shortest form ("%g").
std::string NumberText(double v);
// "250-400 nm" for messages.
std::string RangeText(const std::vector<double>& axis);

}  // namespace analysis
