// AttachEmCorrection: which curve, if any, a run's results container carries as its correction.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/EmCorrection.h"

namespace {

// The marker fills all three y values, so a single y value tells which curve was copied. The x
// values are the same in each curve and cannot tell two curves apart.
kx::ResultCurvePtr Curve(const std::string& name, double marker) {
    auto c = std::make_shared<kx::ResultCurve>();
    c->SetName(name);
    c->XData()->Values() = {300.0, 400.0, 500.0};
    c->YData()->Values() = {marker, marker, marker};
    return c;
}

TEST(AttachEmCorrection, AttachesTheLastEmissionCurveOnlyWhenSwitchedOn) {
    struct Case {
        std::string name;
        std::vector<std::string> curves;  // curve i gets the marker i + 1
        std::optional<std::string> emCorr;
        double expectedMarker;  // 0: no correction
    };
    const Case cases[] = {
        {"no such curve", {"ExCorr", "Other"}, "On", 0},
        {"on", {"ExCorr", "EMCorrID"}, "On", 2},
        {"on in lower case", {"EMCorrID"}, "on", 1},
        {"curve name in other case", {"emcorrid"}, "ON", 1},
        {"off", {"EMCorrID"}, "Off", 0},
        {"empty", {"EMCorrID"}, "", 0},
        {"missing", {"EMCorrID"}, std::nullopt, 0},
        {"two curves, the later counts", {"EMCorrID", "ExCorr", "EMCorrID"}, "On", 3},
        {"no curves at all", {}, "On", 0},
    };
    for (const auto& c : cases) {
        kx::InstInfo info;
        for (size_t i = 0; i < c.curves.size(); ++i) info.AddCurve(Curve(c.curves[i], static_cast<double>(i + 1)));
        // A nullopt leaves the property out of info altogether, while the "empty" case adds it
        // with an empty text. Both must end without a correction.
        if (c.emCorr) {
            auto desc = std::make_shared<kx::ParamDesc>();
            desc->SetKey("EMCorr");
            desc->SetDataType(kx::DataType::Text);
            info.AddProperty(desc, *c.emCorr);
        }
        // Every container comes from an earlier run with two corrections of its own.
        kx::AcqData data;
        // The markers 99 and 98 lie outside the 1 to 3 the cases use, so a leftover curve can
        // never pass for the expected one.
        data.SetCorrectionCount(2);
        data.Correction(1)->Assign(*Curve("EMCorrID", 99));
        data.Correction(2)->Assign(*Curve("ExCorr", 98));

        ombrel::AttachEmCorrection(data, info);

        if (c.expectedMarker == 0) {
            EXPECT_EQ(data.CorrectionCount(), 0) << c.name;
            continue;
        }
        ASSERT_EQ(data.CorrectionCount(), 1) << c.name;
        const auto attached = data.Correction(1);
        // In the case with two curves, positions 1 and 3 match, so {3, 3, 3} is expected; taking
        // the first match would give {1, 1, 1}.
        EXPECT_EQ(attached->YData()->Values(), std::vector<double>(3, c.expectedMarker)) << c.name;
        EXPECT_EQ(attached->XData()->Values(), (std::vector<double>{300.0, 400.0, 500.0})) << c.name;
        // A copy: the instrument's curve changing later leaves the run's correction alone.
        info.Curve(static_cast<int32_t>(c.expectedMarker))->YData()->Values()[0] = -1;
        // The marker is also the curve's 1-based position in info, so the -1 went into the very
        // curve that was attached. A shared curve would show -1 here.
        EXPECT_EQ(attached->YData()->Values()[0], c.expectedMarker) << c.name;
    }
}

}  // namespace
