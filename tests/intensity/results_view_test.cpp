// The intensity control's result views: the x axis for the entry list, the table laid out from the
// grid, stored results shown again with one curve and one column per sample, the selected curves
// handed to the host, and the switch between graph and table.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTableView>

#include <limits>

#include "platform/framework/LanguageService.h"

#include "tests/intensity/intensity_support.h"

namespace ombrel::testing {
namespace {

using ::testing::ElementsAre;

// Checks what the graph and the table show for an entry list, for stored results and after a
// switch of view. The tests set up entries through the grid or a method, trigger a reset or a load
// on the module, and then read the axes, curves and columns back. The stored-results fixture adds
// a container with known values, so that each expected cell can be worked out from its sample's
// base and its entry number. Graph, table and columns count from 1.
constexpr double kUnset = -12345;

class IntensityResultsTest : public IntensityTest {
protected:
    // Plants values that no case would produce, with limits of -12345 and 12345, so that the
    // checks can tell an axis part that was written from one that was left alone. The extra curve
    // shows whether the graph was emptied.
    void MarkXAxis() {
        graph->SetAxisCaption(1, "unset");
        graph->SetAxisUnit(1, "unset");
        graph->SetAxisMin(1, kUnset);
        graph->SetAxisMax(1, -kUnset);
        graph->AddCurve("old");
    }
    struct Axis {
        std::string caption, unit;
        double min, max;
        // The limits are compared exactly, which holds because the expected ones are whole numbers
        // taken straight from the entries.
        bool operator==(const Axis&) const = default;
    };
    Axis XAxis() const { return {graph->AxisCaption(1), graph->AxisUnit(1), graph->AxisMin(1), graph->AxisMax(1)}; }
};

struct AxisCase {
    const char* what;
    std::string key;
    std::vector<kx::Variant> values;
    std::string caption, unit;
    double min, max;
};

TEST_F(IntensityResultsTest, TheXAxisFollowsTheFlexibleEntryList) {
    // Distinct numbers give the parameter's own caption, unit and span. A repeat or a text choice
    // gives entry numbers instead: 400, 400, 500 becomes "Setup" from 1 to 3. Texts that differ
    // only in letter case count as repeated. With a single row the caption and unit are set, but
    // the limits stay as marked.
    const AxisCase cases[] = {
        {"distinct values", "ExWl", {400.0, 450.0, 500.0}, "ExWl", "nm", 400, 500},
        {"a value repeated", "ExWl", {400.0, 400.0, 500.0}, "Setup", "#", 1, 3},
        {"repeated in another letter case", "EmCutFilter", {"Open", "open"}, "Setup", "#", 1, 2},
        {"one row counts as distinct", "Temp", {25.0}, "Temp", "\u00b0C", kUnset, -kUnset},
        // A filter's curve stands at the entries 1..N (its x values), so the axis does too.
        {"a text column", "EmCutFilter", {"Open", "290"}, "Setup", "#", 1, 2},
        {"a descending list spans the smallest to the largest", "Temp", {40.0, 30.0, 20.0}, "Temp", "\u00b0C", 20, 40},
        {"descending wavelengths", "ExWl", {380.0, 350.0, 320.0}, "ExWl", "nm", 320, 380},
        {"a cell that is no number is left out", "ExWl", {400.0, "x", 450.0}, "ExWl", "nm", 400, 450},
    };
    for (const AxisCase& c : cases) {
        FlexibleGrid(c.key, c.values);
        MarkXAxis();
        module->ResetResultGraph();
        EXPECT_EQ(XAxis(), (Axis{c.caption, c.unit, c.min, c.max})) << c.what;
        EXPECT_EQ(graph->CurveCount(), 0) << c.what;
    }
}

// Needs no fixture, since SweptAxis is static and works from a method alone. Its x values have to
// follow the same rule as the axis test above, or curves would lie outside their axis.
TEST(IntensityCurves, CurvesRunOverTheSweptValuesOrOverTheEntryNumbersWhenTheyRepeat) {
    struct Case {
        const char* what;
        std::string key;
        std::vector<kx::Variant> values;
        std::vector<double> x;
    };
    const Case cases[] = {
        {"distinct values", "ExWl", {400.0, 450.0, 500.0}, {400, 450, 500}},
        {"a value repeated", "ExWl", {400.0, 400.0, 500.0}, {1, 2, 3}},
        {"filter choices", "EmCutFilter", {"Open", "290"}, {1, 2}},
        {"no entries", "Temp", {}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<kx::Variant>> rows;
        for (const auto& v : c.values) rows.push_back({v});
        kx::DataVector x;
        Probe::SweptAxis(*EntryMethod({{c.key}}, rows), x);
        EXPECT_EQ(x.Values(), c.x) << c.what;
    }
}

TEST_F(IntensityResultsTest, TheXAxisOfAnEquidistantRangeRunsFromStartToEnd) {
    // The grid column k counts from 1 and the vector from 0; the four values are key, start, end
    // and step.
    for (int32_t k = 1; k <= 4; ++k) grid->SetCell(k, 1, std::vector<kx::Variant>{"Temp", 20.0, 40.0, 5.0}[k - 1]);
    MarkXAxis();
    module->ClearAcqData();
    EXPECT_EQ(XAxis(), (Axis{"Temp", "\u00b0C", 20, 40}));
    ASSERT_EQ(table->NrCols(), 1);
    EXPECT_EQ(table->ColParam(1)->Key(), "Temp");
    // (40 - 20) / 5 = 4 steps plus the start make five rows.
    ASSERT_EQ(table->NrRows(), 5);
    EXPECT_EQ(table->Cell(1, 5).ToDouble(), 40.0);

    // (400 - 300) / 40 = 2.5 rounds to 2: three entries.
    for (int32_t k = 1; k <= 4; ++k) grid->SetCell(k, 1, std::vector<kx::Variant>{"ExWl", 300.0, 400.0, 40.0}[k - 1]);
    module->ClearAcqData();
    ASSERT_EQ(table->NrRows(), 3);
    // The entries are 300, 340 and 380, so the list stops short of the end value 400.
    EXPECT_EQ(table->Cell(1, 3).ToDouble(), 380.0);
}

TEST_F(IntensityResultsTest, AFlexibleTableCopiesTheWholeGrid) {
    FlexibleGrid("Temp", {20.0, 30.0});
    const auto params = grid->ColumnChoices();
    grid->InsertColumn(params->Item(params->IndexOf("Time")), 0);
    // The inserted column joins rows that exist already, so its cells are filled separately.
    grid->SetCell(2, 1, 0.0);
    grid->SetCell(2, 2, 60.0);
    module->ClearAcqData();
    ASSERT_EQ(table->NrCols(), 2);
    EXPECT_EQ(table->ColParam(2)->Key(), "Time");
    EXPECT_EQ(table->Cell(1, 2).ToDouble(), 30.0);
    EXPECT_EQ(table->Cell(2, 2).ToDouble(), 60.0);
}

// A container as a run leaves it: a standard (result type 1) and two samples, the second stopped
// after two of its three entries.
class IntensityStoredResultsTest : public IntensityResultsTest {
protected:
    void SetUp() override {
        IntensityResultsTest::SetUp();
        // With the setting off, curve and column names carry the container's name, so sample S1 of
        // container A appears as "A.S1".
        ASSERT_EQ(module->SetupModule(UserSettings(false), std::make_shared<kx::Rights>()), 0);
        method = EntryMethod({{"Temp"}}, {{20.0}, {30.0}, {40.0}});
        ASSERT_EQ(module->LoadMethod(method), 0);
        data = std::make_shared<kx::AcqData>();
        data->SetName("A");
        data->SetMethod(*method);
        Store(1, 1, "Std", 3, 100);
        Store(3, 1, "S1", 3, 200);
        Store(3, 2, "S2", 2, 300);
    }
    // Stores one sample with values that reveal their origin: the intensity is base + e and the
    // second value 20 + e. Entry 3 of S1, with base 200, thus holds 203 and 23.
    void Store(kx::ResType type, int32_t no, const std::string& name, int32_t entries, double base) {
        data->AddSample(type, no, *Sample(name));
        kx::DataVector v;
        v.SetCount(2);
        for (int32_t e = 1; e <= entries; ++e) {
            v.SetValue(1, base + e);
            v.SetValue(2, 20.0 + e);
            data->StoreValues(no, e, type, v, 0);
        }
        // Only a sample with all three entries is marked done, so S2 stays unfinished. Standards
        // and samples have separate done flags, chosen by the type.
        if (entries == 3) type == 1 ? data->SetDone1(no, true) : data->SetDone3(no, true);
    }
    kx::MethodPtr method;
    kx::AcqDataPtr data;
};

TEST_F(IntensityStoredResultsTest, EveryStoredSampleGetsACurveAndAColumn) {
    // The page shows another entry list; the stored entries replace it in the table.
    FlexibleGrid("Temp", {5.0, 6.0, 7.0, 8.0});
    graph->AddCurve("earlier");

    ASSERT_EQ(module->LoadAcqData(data), 0);

    // The curves come in the order standard, then samples, and the earlier curve is gone.
    ASSERT_EQ(graph->CurveCount(), 3);
    EXPECT_EQ(graph->CurveName(1), "A.Std");
    EXPECT_EQ(graph->CurveName(2), "A.S1");
    EXPECT_EQ(graph->CurveName(3), "A.S2");
    // S2 was stopped after two entries, so its curve has two points and no filler for the third.
    EXPECT_EQ(graph->CurvePointCount(3), 2);
    EXPECT_TRUE(graph->Redraw());

    ASSERT_EQ(table->NrRows(), 3);
    ASSERT_EQ(table->NrCols(), 4);
    EXPECT_EQ(table->Cell(1, 3).ToDouble(), 40.0);
    std::vector<std::string> keys, captions;
    // Column 1 holds the entries, so the sample columns start at 2.
    for (int32_t c = 2; c <= 4; ++c) {
        keys.push_back(table->ColParam(c)->Key());
        captions.push_back(table->ColParam(c)->Caption());
    }
    // The standard and the first sample both have number 1; the letter R or S before the number
    // keeps their column keys apart.
    EXPECT_THAT(keys, ElementsAre("IntR1", "IntS1", "IntS2"));
    EXPECT_THAT(captions, ElementsAre("Int(A.Std)", "Int(A.S1)", "Int(A.S2)"));
    // Column 3 is S1, so row 3 holds 200 + 3; column 4 is S2, so row 2 holds 300 + 2.
    EXPECT_EQ(table->Cell(3, 3).ToDouble(), 203.0);
    EXPECT_EQ(table->Cell(4, 2).ToDouble(), 302.0);
    EXPECT_TRUE(table->Cell(4, 3).IsEmpty());  // not measured
}

TEST_F(IntensityStoredResultsTest, AContainerWithoutResultsShowsNothing) {
    auto empty = std::make_shared<kx::AcqData>();
    empty->SetMethod(*method);
    graph->AddCurve("earlier");
    EXPECT_EQ(module->LoadAcqData(empty), 0);
    EXPECT_EQ(graph->CurveCount(), 0);
    // Only the column of entries is left.
    EXPECT_EQ(table->NrCols(), 1);
    // A container without a method copy cannot be shown; the host still gets success.
    EXPECT_EQ(module->LoadAcqData(std::make_shared<kx::AcqData>()), 0);
    // Redrawing has to be on even after a load that could show nothing.
    EXPECT_TRUE(graph->Redraw());
}

TEST_F(IntensityStoredResultsTest, TheSelectedCurveGoesToTheHostWithoutAnXParameter) {
    ASSERT_EQ(module->LoadAcqData(data), 0);
    auto info = std::make_shared<kx::KeyedList>();
    auto curves = std::make_shared<kx::KeyedList>();
    // Both lists are used again below. This call must leave them empty, or the later counts would
    // include its items.
    module->GetSelectedCurves(info, curves);
    EXPECT_EQ(curves->Count(), 0);  // nothing selected

    graph->SelectCurve(2);  // "A.S1"
    module->GetSelectedCurves(info, curves);
    ASSERT_EQ(curves->Count(), 1);
    // The key numbers the curves handed over, not those on the graph: the graph's curve 2 is the
    // first one selected and gets "1".
    EXPECT_EQ(curves->Key(1), "1");
    auto curve = std::dynamic_pointer_cast<kx::ResultCurve>(curves->Item(1));
    ASSERT_TRUE(curve);
    // The host gets the bare sample name, although the graph shows "A.S1".
    EXPECT_EQ(curve->Name(), "S1");
    EXPECT_EQ(curve->XParam(), nullptr);
    ASSERT_TRUE(curve->YResult());
    EXPECT_EQ(curve->YResult()->Def()->Key(), "Int");
    // The x values are the method's entries 20, 30 and 40, not the stored second values 21, 22 and
    // 23.
    EXPECT_THAT(curve->XData()->Values(), ElementsAre(20, 30, 40));
    EXPECT_THAT(curve->YData()->Values(), ElementsAre(201, 202, 203));
    ASSERT_EQ(info->Count(), 1);
    auto sample = std::dynamic_pointer_cast<kx::SampleInfo>(info->Item(1));
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->Value(kx::RunService::Instance().SampleNameKey()).ToText(), "S1");
}

TEST_F(IntensityResultsTest, SwitchingToTheTableShowsItAtOnceAndTellsTheHost) {
    graph->ShowTableRequest();
    EXPECT_FALSE(module->GraphShown());
    EXPECT_TRUE(table->Visible());
    EXPECT_FALSE(graph->Visible());
    EXPECT_THAT(events->dispids, ElementsAre(dispid::SpreadSelected, dispid::GraphSelected));
    // Cleared so that the second check sees only the events of the switch back.
    events->dispids.clear();
    table->ShowGraphRequest();
    EXPECT_TRUE(module->GraphShown());
    EXPECT_TRUE(graph->Visible());
    EXPECT_THAT(events->dispids, ElementsAre(dispid::GraphSelected, dispid::SpreadSelected));
}

// Widths on screen: the kit keeps a column's twips only as the view's pixels.
int32_t ShownWidth(const kx::KxSpread& table, int32_t col) {
    // Qt counts columns from 0 and the spread from 1. The cast is unchecked and relies on the
    // spread's widget being a QTableView.
    return static_cast<QTableView*>(table.Widget())->columnWidth(col - 1);
}

TEST_F(IntensityResultsTest, TheFirstLayoutOfTheViewsAtCreation) {
    ASSERT_EQ(kx::LanguageService::Instance().Translate("EmWl", ""), "Em.WL");  // the key is translated
    // Neither SetupModule nor ClearMethod is called on this control, so the values below come from
    // its construction.
    Probe fresh;
    const kx::KxGraph& g = *fresh.KxGResult;
    EXPECT_EQ(g.AxisMin(1), 400);
    EXPECT_EQ(g.AxisMax(1), 600);
    EXPECT_EQ(g.AxisCaption(1), "Em.WL");
    EXPECT_EQ(g.AxisUnit(1), "nm");
    EXPECT_EQ(g.AxisMin(2), 0);
    EXPECT_EQ(g.AxisMax(2), 1000);
    EXPECT_EQ(g.AxisCaption(2), "Int");
    EXPECT_EQ(g.AxisFormat(2), "0.0000");
    EXPECT_EQ(g.AxisUnit(2), "#");
    EXPECT_EQ(g.CurveCount(), 0);
    const kx::KxSpread& t = *fresh.KxSResult;
    ASSERT_EQ(t.NrCols(), 1);
    EXPECT_EQ(t.ColParam(1)->Key(), "ExWl");
    EXPECT_EQ(ShownWidth(t, 1), kx::PixelsFromTwips(1300));
}

TEST_F(IntensityStoredResultsTest, SampleColumnsAre1300TwipsWideWhetherMeasuredOrShownAgain) {
    // The first half lets a measurement add the column, the second half lets stored results
    // rebuild the table; both ways must end at the same width.
    auto run = StartRun(method, "B");
    ASSERT_EQ(Measure(method, run, 3, 1, "S1"), 0);
    ASSERT_EQ(table->NrCols(), 2);
    EXPECT_EQ(ShownWidth(*table, 2), kx::PixelsFromTwips(1300));

    ASSERT_EQ(module->LoadAcqData(data), 0);
    ASSERT_EQ(table->NrCols(), 4);
    for (int32_t c = 2; c <= 4; ++c) EXPECT_EQ(ShownWidth(*table, c), kx::PixelsFromTwips(1300)) << c;
}

TEST_F(IntensityResultsTest, LoadingAMethodKeepsTheGraphAndLaysTheTableOutForItsEntries) {
    auto first = EntryMethod({{"Temp"}}, {{20.0}, {30.0}});
    auto data = StartRun(first);
    ASSERT_EQ(Measure(first, data, 3, 1, "S1"), 0);
    // Changed by hand after the run, so a load that set the axis up again would overwrite it.
    graph->SetAxisCaption(1, "as measured");

    ASSERT_EQ(module->LoadMethod(EntryMethod({{"ExWl"}}, {{350.0}, {360.0}, {370.0}})), 0);

    ASSERT_EQ(graph->CurveCount(), 1);
    EXPECT_EQ(graph->CurveName(1), "S1");
    // Two points from the two measured entries, although the loaded method has three.
    EXPECT_EQ(graph->CurvePointCount(1), 2);
    EXPECT_EQ(graph->AxisCaption(1), "as measured");
    ASSERT_EQ(table->NrRows(), 3);
    EXPECT_EQ(table->ColParam(1)->Key(), "ExWl");
    EXPECT_EQ(table->Cell(1, 3).ToDouble(), 370.0);
}

}  // namespace
}  // namespace ombrel::testing
