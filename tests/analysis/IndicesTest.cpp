// The indices on synthetic matrices whose values are known, so each equals its definition.
#include <gtest/gtest.h>

#include <cmath>

#include "analysis/Indices.h"

using namespace analysis;

namespace {

std::vector<double> Axis(double from, double to, double step) {
    std::vector<double> out;
    for (double v = from; v <= to + 1e-9; v += step) out.push_back(v);
    return out;
}

// v = ex + em / 10: linear in both, so interpolation between grid points is exact.
Eem Synthetic(std::vector<double> ex, std::vector<double> em) {
    Eem e(std::move(ex), std::move(em));
    for (size_t i = 0; i < e.ex.size(); ++i)
        for (size_t j = 0; j < e.em.size(); ++j) e.At(i, j) = e.ex[i] + e.em[j] / 10;
    return e;
}

double V(double ex, double em) { return ex + em / 10; }

const IndexValue& Find(const std::vector<IndexValue>& all, const std::string& key) {
    for (const auto& v : all)
        if (v.key == key) return v;
    throw std::runtime_error("no index " + key);
}

}  // namespace

TEST(EemIndices, EqualTheirDefinitionsOnAKnownMatrix) {
    // Excitation every 5 nm: 254 and 312 lie between grid lines and are interpolated.
    const auto all = AllIndices(Synthetic(Axis(240, 450, 5), Axis(250, 600, 1)));
    const double h = 0.05 * (480.0 * 480 - 435.0 * 435) + 254 * 45, l = 0.05 * (345.0 * 345 - 300.0 * 300) + 254 * 45;
    const std::vector<std::pair<std::string, double>> expected{
        {"FI", V(370, 470) / V(370, 520)}, {"HIX", h / (l + h)},  {"BIX", V(310, 380) / V(310, 430)},
        {"B", V(275, 310)},                {"T", V(275, 340)},    {"A", V(260, 460)},
        {"M", V(312, 420)},                {"C", V(350, 480)}};
    ASSERT_EQ(all.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(all[k].key, expected[k].first);
        EXPECT_TRUE(all[k].missing.empty()) << all[k].key << ": " << all[k].missing;
        EXPECT_NEAR(all[k].value, expected[k].second, 1e-9) << all[k].key;
    }
}

TEST(EemIndices, WavelengthsTheMatrixDoesNotHoldAreMissingNotGuessed) {
    // Excitation 300-400 nm, emission 360-600 nm: no ex 254/260/275, no em below 360.
    const auto all = AllIndices(Synthetic(Axis(300, 400, 5), Axis(360, 600, 2)));
    for (const char* key : {"HIX", "B", "T", "A"}) {
        EXPECT_TRUE(std::isnan(Find(all, key).value)) << key;
        EXPECT_NE(Find(all, key).missing.find("outside the EEM's"), std::string::npos) << key << Find(all, key).missing;
    }
    EXPECT_NE(Find(all, "HIX").missing.find("excitation 254 nm"), std::string::npos);
    for (const char* key : {"FI", "BIX", "M", "C"}) EXPECT_TRUE(Find(all, key).missing.empty()) << key;

    // A masked point is missing too, not bridged by its neighbours.
    Eem masked = Synthetic(Axis(240, 450, 5), Axis(250, 600, 1));
    masked.At(26, 220) = kMissing;  // ex 370, em 470
    EXPECT_NE(FluorescenceIndex(masked).missing.find("masked"), std::string::npos);
    masked.At(22, 150) = kMissing;  // ex 350, em 400: outside the range of C
    EXPECT_TRUE(CoblePeaks(masked)[4].missing.empty());
    masked.At(22, 200) = kMissing;  // ex 350, em 450
    EXPECT_NE(CoblePeaks(masked)[4].missing.find("masked"), std::string::npos);
}
