// The EEM corrections against answers worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "analysis/Corrections.h"
#include "analysis/ScatterMask.h"

using namespace analysis;

namespace {

// Both ends are included: Axis(250, 260, 5) gives 250, 255 and 260. The slack of 1e-9 keeps the
// end point when a step that binary cannot hold exactly adds up to slightly more than the end.
std::vector<double> Axis(double from, double to, double step) {
    std::vector<double> out;
    for (double v = from; v <= to + 1e-9; v += step) out.push_back(v);
    return out;
}

// Writes f at every grid point. At takes indices, excitation first, while f takes the wavelengths
// found at those indices.
Eem Filled(std::vector<double> ex, std::vector<double> em, const std::function<double(double, double)>& f) {
    Eem e(std::move(ex), std::move(em));
    for (size_t i = 0; i < e.ex.size(); ++i)
        for (size_t j = 0; j < e.em.size(); ++j) e.At(i, j) = f(e.ex[i], e.em[j]);
    return e;
}

// Linear in both wavelengths, so interpolated values can be compared with the formula itself at
// points off the grid.
double Plane(double ex, double em) { return 100 + 0.5 * ex + 0.25 * em; }

// Returns the text of an analysis Error, or an empty string when f does not throw. Any other
// exception passes through and fails the test.
std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(EemCurve, InterpolatesInsideAndIsMissingOutside) {
    Curve c{{200, 300, 400}, {1, 3, 2}};
    // 250 is halfway between 200 (value 1) and 300 (value 3), hence 2. The end point 400 still
    // counts as inside.
    EXPECT_DOUBLE_EQ(c.At(250), 2);
    EXPECT_DOUBLE_EQ(c.At(400), 2);
    EXPECT_TRUE(std::isnan(c.At(199)));
    EXPECT_TRUE(std::isnan(c.At(401)));
    Eem e = Filled(Axis(250, 260, 5), Axis(300, 310, 2), Plane);
    EXPECT_DOUBLE_EQ(e.ValueAt(252.5, 303), Plane(252.5, 303)) << "bilinear is exact on a plane";
    // Index (1, 1) is excitation 255 nm, emission 302 nm. The point (254, 301) lies in the cell
    // 250-255 by 300-302 and so has it as a corner. The point (250, 300) is a corner of the same
    // cell, yet must keep its own value.
    e.At(1, 1) = kMissing;
    EXPECT_TRUE(std::isnan(e.ValueAt(254, 301))) << "next to a masked point";
    EXPECT_DOUBLE_EQ(e.ValueAt(250, 300), Plane(250, 300)) << "a grid point needs no neighbour";
}

TEST(EemCorrections, KnownAnswers) {
    const auto ex = Axis(250, 400, 5), em = Axis(300, 600, 2);
    const Eem raw = Filled(ex, em, Plane);

    // A flat absorbance of 0.1 scales every value by 10^((0.1 + 0.1) / 2).
    Eem ife = raw;
    // The result is the sum of the two absorbances, 0.2, whereas the factor uses half of it:
    // 10^0.1, about 1.259.
    EXPECT_NEAR(CorrectInnerFilter(ife, Curve{{200, 700}, {0.1, 0.1}}), 0.2, 1e-12);
    for (size_t k = 0; k < raw.values.size(); ++k) EXPECT_NEAR(ife.values[k], raw.values[k] * std::pow(10.0, 0.1), 1e-9);

    // Emission correction multiplies by the factor interpolated at each emission wavelength.
    Eem corr = raw;
    CorrectEmission(corr, Curve{{200, 800}, {1, 4}});
    // Emission index 0 is 300 nm, which is 100 nm into the 600 nm span over which the curve rises
    // from 1 to 4, so the factor is 1.5.
    EXPECT_NEAR(corr.At(3, 0), raw.At(3, 0) * (1 + 3.0 * 100 / 600), 1e-9);

    // A blank minus itself is zero; a blank on a finer grid is interpolated onto the sample's.
    Eem self = raw;
    SubtractBlank(self, raw);
    for (double v : self.values) EXPECT_EQ(v, 0);
    Eem fine = raw;
    // The blank's axes reach beyond the sample's on every side, so each sample point can be
    // interpolated. Plane makes that exact, and the tolerance only absorbs rounding.
    SubtractBlank(fine, Filled(Axis(240, 410, 1), Axis(290, 610, 0.5), Plane));
    for (double v : fine.values) EXPECT_NEAR(v, 0, 1e-9);

    // The Raman area of a band that is linear in emission: the trapezoid rule is exact, and the
    // ends at 371 and 428 nm lie between the 2 nm points.
    const Eem blank = Filled(ex, em, [](double, double e) { return 10 + 0.1 * e; });
    // The integral of 10 + 0.1 e from 371 to 428 is 570 + 2277.15 = 2847.15. The blank is the same
    // at every excitation, so the row used does not affect it.
    const double exact = 10 * (428 - 371) + 0.05 * (428.0 * 428 - 371.0 * 371);
    EXPECT_NEAR(RamanArea(blank), exact, 1e-9);
    Eem ru = raw;
    NormaliseRaman(ru, 4);
    EXPECT_DOUBLE_EQ(ru.At(2, 2), raw.At(2, 2) / 4);
}

TEST(EemCorrections, AStepWithoutItsInputSaysWhichAndChangesNothing) {
    const Eem raw = Filled(Axis(250, 400, 5), Axis(300, 600, 2), Plane);
    struct Case {
        const char* what;
        std::function<void(Eem&)> step;
        const char* message;
    };
    // In the first case the absorbance must span both axes, excitation 250-400 and emission
    // 300-600, hence the 250-600 nm in the message. The RamanArea cases build their own blank and
    // leave e alone, so for them the message is what counts.
    const std::vector<Case> cases{
        {"absorbance short of the emission axis",
         [](Eem& e) { CorrectInnerFilter(e, Curve{{200, 500}, {0.1, 0.1}}); },
         "inner-filter correction: the absorbance spectrum covers 200-500 nm, the EEM needs 250-600 nm"},
        {"correction curve short of the emission axis", [](Eem& e) { CorrectEmission(e, Curve{{350, 800}, {1, 2}}); },
         "emission correction: the correction curve covers 350-800 nm, the emission axis is 300-600 nm"},
        {"blank on other axes", [](Eem& e) { SubtractBlank(e, Filled(Axis(300, 450, 5), Axis(300, 600, 2), Plane)); },
         "blank subtraction: the blank covers excitation 300-450 nm"},
        {"no excitation 350 nm in the blank",
         [](Eem& e) { RamanArea(Filled(Axis(250, 345, 5), Axis(300, 600, 2), Plane)); (void)e; },
         "Raman normalisation: the blank holds no excitation 350 nm (its excitation axis is 250-345 nm)"},
        {"blank emission short of 428 nm",
         [](Eem& e) { RamanArea(Filled(Axis(250, 400, 5), Axis(300, 420, 2), Plane)); (void)e; },
         "does not cover 371-428 nm"},
        {"water band missing", [](Eem& e) { RamanArea(Filled(Axis(340, 360, 10), Axis(300, 600, 2), [](double, double) { return 0.0; })); (void)e; },
         "not positive"},
    };
    for (const auto& c : cases) {
        // A fresh copy per case keeps one step from affecting the next.
        Eem e = raw;
        const std::string message = ErrorOf([&] { c.step(e); });
        // Only a fragment of the message is needed. A step that does not throw yields an empty
        // text, which contains none of the fragments, so it fails here.
        EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
        // Exact equality shows that a step checks its input before it writes its first value.
        EXPECT_EQ(e.values, raw.values) << c.what;
    }
}

TEST(EemScatterMask, BlanksTheBandsAtTheGivenRamanShift) {
    Eem e = Filled({350}, Axis(340, 800, 1), Plane);
    ScatterMask mask;
    // The Raman line follows from wavenumbers: 10^7 / 350 = 28571.4, less 3400 is 25171.4, and
    // 10^7 / 25171.4 = 397.3 nm. The second orders lie at twice the wavelength, 700 and 794.6 nm.
    mask.ramanShiftCm1 = 3400;
    EXPECT_GT(MaskScatter(e, mask), 0);
    auto at = [&](double em) { return e.ValueAt(350, em); };
    EXPECT_TRUE(std::isnan(at(355))) << "Rayleigh";
    EXPECT_TRUE(std::isnan(at(397))) << "Raman at 397.3 nm";
    EXPECT_TRUE(std::isnan(at(700))) << "second-order Rayleigh";
    EXPECT_TRUE(std::isnan(at(795))) << "second-order Raman";
    EXPECT_FALSE(std::isnan(at(450)));
    // Another solvent: its Raman band moves, and so does the mask.
    Eem other = Filled({350}, Axis(340, 800, 1), Plane);
    // Now 28571.4 - 2900 = 25671.4, which is 389.5 nm. The points at 368 and 410 nm lie about 20
    // nm to either side and must survive.
    mask.ramanShiftCm1 = 2900;  // C-H stretch
    MaskScatter(other, mask);
    EXPECT_FALSE(std::isnan(other.ValueAt(350, 368)));
    EXPECT_TRUE(std::isnan(other.ValueAt(350, 390))) << "Raman at 389.5 nm";
    EXPECT_FALSE(std::isnan(other.ValueAt(350, 410)));
}
