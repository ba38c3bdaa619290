// Result table and graph: their layout from the scan settings and the entry list, stored results
// shown in them, the deferred table refresh, view switching and the curves handed to the host.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>

#include "common/AcqModuleInterface.h"
#include "platform/framework/LanguageService.h"
#include "tests/spectral/run_support.h"

namespace ombrel::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Stores one sample: entries x points values, value = entry * 1000 + point; `points` per entry
// may be fewer than the axis (an entry that ended early).
void StoreSample(kx::AcqData& data, kx::ResType type, int32_t sampleNo, const std::string& name,
                 const std::vector<int32_t>& points) {
    // The sample must be added under its type and number before any value is stored for it, and
    // the done mark for that type is set last. A type other than 1 or 3 gets its values but no
    // done mark.
    auto info = std::make_shared<kx::SampleInfo>();
    info->SetValue(kx::RunService::Instance().SampleNameKey(), name);
    data.AddSample(type, sampleNo, *info);
    kx::DataVector one;
    one.SetCount(1);
    // Entries and points are numbered from 1 in the container while the vector counts from 0,
    // hence e + 1. Entry 3, point 200 holds 3200, so a value read back from a cell tells which
    // entry and point it came from. An entry with a count of 0 stores nothing, yet keeps its
    // number.
    for (size_t e = 0; e < points.size(); ++e) {
        for (int32_t p = 1; p <= points[e]; ++p) {
            one.SetValue(1, static_cast<double>((e + 1) * 1000 + p));
            data.StoreValue(sampleNo, p, static_cast<int32_t>(e + 1), type, one, 0);
        }
    }
    if (type == 1) data.SetDone1(sampleNo, true);
    if (type == 3) data.SetDone3(sampleNo, true);
}

MethodSpec ThreeEntries() {
    MethodSpec shape;  // 400..600 nm in 0.5 nm: 401 points
    // The last value has a fraction of its own, so a caption made without the format "0.0" or with
    // whole numbers would not match "350.0" and "370.5" alike.
    shape.rows = {{350.0}, {360.0}, {370.5}};
    return shape;
}

// Curves are numbered from 1 and returned in that order, so the comparisons with ElementsAre also
// check the order of the entries.
std::vector<std::string> CurveNames(const kx::KxGraph& graph) {
    std::vector<std::string> names;
    for (int32_t c = 1; c <= graph.CurveCount(); ++c) names.push_back(graph.CurveName(c));
    return names;
}

std::vector<std::string> ColumnCaptions(const kx::KxSpread& table) {
    std::vector<std::string> captions;
    for (int32_t c = 1; c <= table.NrCols(); ++c) captions.push_back(table.ColParam(c)->Caption());
    return captions;
}

// Expected texts go through the same translation service as the module under test, which keeps the
// comparisons independent of the language in use; def is the fallback text passed with the key.
std::string Tr(const std::string& key, const std::string& def = "") {
    return kx::LanguageService::Instance().Translate(key, def);
}

class ResultViewTest : public ModuleTest {
public:
    kx::KxSpread* Grid() { return FindControl<kx::KxSpread>(*module, "KxSScan"); }
    kx::KxEntry* Entry(const std::string& name) { return FindControl<kx::KxEntry>(*module, name); }
};

// State before a method is loaded: one locked wavelength column, fixed axis ranges and no curves.
// The axis captions are compared as plain keys here, whereas the tests that call ClearAcqData
// expect translated ones.
TEST_F(ResultViewTest, FirstLayoutAtCreation) {
    EXPECT_TRUE(graph->Visible());  // the two views share one place: the graph is on show
    EXPECT_FALSE(table->Visible());
    // An assertion rather than an expectation, because the next lines dereference column 1.
    ASSERT_EQ(table->NrCols(), 1);
    EXPECT_EQ(table->ColParam(1)->Key(), "ExWl");
    EXPECT_EQ(table->ColParam(1)->OutFormat(), "0.0");
    EXPECT_TRUE(table->ColParam(1)->Locked());
    EXPECT_EQ(graph->AxisMin(1), 400);
    EXPECT_EQ(graph->AxisMax(1), 600);
    EXPECT_EQ(graph->AxisCaption(1), "EmWl");
    EXPECT_EQ(graph->AxisUnit(1), "nm");
    EXPECT_EQ(graph->AxisMin(2), 0);
    EXPECT_EQ(graph->AxisMax(2), 1000);
    EXPECT_EQ(graph->AxisCaption(2), "Int");
    EXPECT_EQ(graph->AxisUnit(2), "#");
    EXPECT_EQ(graph->CurveCount(), 0);
}

// One layout to check: a method to load, an optional change on the page, and the table expected
// after ClearAcqData.
struct LayoutCase {
    std::string name;
    MethodSpec shape;
    // May be null when the loaded method is used as it is. It receives the fixture so that it can
    // reach the controls by name.
    std::function<void(ResultViewTest&)> edit;  // changes made on the page after loading
    std::vector<std::string> captions;          // of the entry columns
    int32_t rows;
    std::vector<double> wavelengths;  // rows 1, 2 and the last
    // Gives a failing case a readable name; the test framework would otherwise print the raw bytes
    // of the struct.
    friend void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }
};

class TableLayoutTest : public ResultViewTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(TableLayoutTest, ColumnsFollowTheEntriesAndRowsTheScanAxis) {
    const LayoutCase& tc = GetParam();
    ASSERT_EQ(module->LoadMethod(MakeMethod(tc.shape)), 0);
    // The edit has to come between loading and ClearAcqData: the layout is built from what the
    // page holds at that moment, so a later change would not show up in the columns.
    if (tc.edit) tc.edit(*this);
    module->ClearAcqData();

    // The wavelength column comes first and is expected even when the case has no entries; one
    // intensity column per entry follows, with the swept value in parentheses.
    std::vector<std::string> expected = {Tr("WL")};
    for (const auto& c : tc.captions) expected.push_back(Tr("CapFLIntens", "Int") + "(" + c + ")");
    EXPECT_THAT(ColumnCaptions(*table), ElementsAreArray(expected));
    EXPECT_EQ(table->ColParam(1)->Key(), "WL");
    for (int32_t k = 2; k <= table->NrCols(); ++k) {
        // The number in the key is the column's position, not the entry's: entry 1 is in column 2
        // and has the key "Int2".
        EXPECT_EQ(table->ColParam(k)->Key(), "Int" + std::to_string(k));
        EXPECT_EQ(table->ColParam(k)->Unit(), "");
    }
    // The row count must be right before the last row is read below. Cells are addressed as
    // column, then row.
    ASSERT_EQ(table->NrRows(), tc.rows);
    EXPECT_THAT((std::vector<double>{table->Cell(1, 1).ToDouble(), table->Cell(1, 2).ToDouble(),
                                     table->Cell(1, tc.rows).ToDouble()}),
                ElementsAreArray(tc.wavelengths));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, TableLayoutTest,
    ::testing::Values(
        // "Flexible": the swept values as the entry grid shows them (the column's format "0.0").
        LayoutCase{"Flexible", ThreeEntries(), nullptr, {"350.0", "360.0", "370.5"}, 401, {400, 400.5, 600}},
        LayoutCase{"EquidistantRoundsHalvesToEven",
                   [] {
                       MethodSpec s;
                       s.flexible = false;
                       // The step of 40 comes from these rows. With the end raised to 400 there
                       // are 2.5 steps; rounding to 2 gives 300, 340 and 380, while rounding up
                       // would add a fourth entry at 420.
                       s.rows = {{300.0}, {340.0}, {380.0}};
                       return s;
                   }(),
                   [](ResultViewTest& t) { t.Grid()->SetCell(3, 1, 400.0); },  // (400-300)/40 = 2.5 -> 2
                   {"300.0", "340.0", "380.0"},  // in the format of ExWl
                   401,
                   {400, 400.5, 600}},
        LayoutCase{"EndBelowStart",
                   [] {
                       MethodSpec s;
                       // Only the size of the range counts for the number of points: 200 nm in
                       // steps of 0.5 gives 401 rows. They still run upwards from the start, so
                       // the last one is 600 + 400 x 0.5 = 800.
                       s.start = 600;
                       s.end = 400;
                       return s;
                   }(),
                   nullptr,
                   {"350.0"},
                   401,
                   {600, 600.5, 800}},
        LayoutCase{"EquidistantEndBelowStartKeepsTheWavelengthColumn",
                   [] {
                       MethodSpec s;
                       s.flexible = false;
                       // The edit moves the end of the sweep to 200, below its start of 300, which
                       // leaves no entries at all. The scan axis is independent of the sweep and
                       // keeps its 401 rows.
                       s.rows = {{300.0}, {340.0}};
                       return s;
                   }(),
                   [](ResultViewTest& t) { t.Grid()->SetCell(3, 1, 200.0); },
                   {},
                   401,
                   {400, 400.5, 600}}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

TEST_F(ResultViewTest, ClearAcqDataResetsTheGraphAndFailsOnAZeroStep) {
    MethodSpec shape = ThreeEntries();
    // With this scan type the graph's first axis carries the ExWl caption and takes its range from
    // start and end, here 250 to 450, instead of the 400 to 600 of the first layout.
    shape.scanType = 1;
    shape.start = 250;
    shape.end = 450;
    ASSERT_EQ(module->LoadMethod(MakeMethod(shape)), 0);
    // A curve that belongs to no result, to show that ClearAcqData empties the graph whatever it
    // holds.
    graph->AddCurve("left over");
    module->ClearAcqData();
    EXPECT_EQ(graph->CurveCount(), 0);
    EXPECT_EQ(graph->AxisCaption(1), Tr("ExWl"));
    EXPECT_EQ(graph->AxisMin(1), 250);
    EXPECT_EQ(graph->AxisMax(1), 450);

    // A step of zero gives no usable number of points. ClearAcqData passes this error on to its
    // caller, unlike LoadAcqData, which returns 0 even when a result cannot be displayed.
    Entry("KxEWLStep")->SetValue(0.0);
    EXPECT_THROW(module->ClearAcqData(), ax::Failure);
}

TEST_F(ResultViewTest, LoadAcqDataShowsTheNewestResultOfTypeThreeElseOfTypeOne) {
    const MethodSpec shape = ThreeEntries();
    const auto method = MakeMethod(shape);
    ASSERT_EQ(module->LoadMethod(method), 0);

    // A container with a method but no samples is valid input: the load succeeds and draws
    // nothing.
    auto empty = std::make_shared<kx::AcqData>();
    empty->SetMethod(*method);
    EXPECT_EQ(module->LoadAcqData(empty), 0);
    EXPECT_EQ(graph->CurveCount(), 0);

    auto onlyOne = std::make_shared<kx::AcqData>();
    onlyOne->SetMethod(*method);
    StoreSample(*onlyOne, 1, 1, "Ref A", {401, 401, 401});
    // Both samples are of type 1, so the fallback applies and the higher number wins; the curves
    // of "Ref A" must not appear beside those of "Ref B".
    StoreSample(*onlyOne, 1, 2, "Ref B", {401, 401, 401});
    EXPECT_EQ(module->LoadAcqData(onlyOne), 0);
    EXPECT_THAT(CurveNames(*graph), ElementsAre("Ref B(350.0)", "Ref B(360.0)", "Ref B(370.5)"));
    EXPECT_EQ(graph->CurvePointCount(3), 401);

    auto both = std::make_shared<kx::AcqData>();
    both->SetMethod(*method);
    StoreSample(*both, 3, 1, "Unknown 1", {401, 401, 401});
    StoreSample(*both, 1, 2, "Ref", {401, 401, 401});
    // Two results of type 3 with one of type 1 between them: only the newest of type 3 is drawn,
    // and neither "Unknown 1" nor "Ref" adds curves.
    StoreSample(*both, 3, 3, "Unknown 3", {401, 401, 401});
    // Empties the graph first, so that the names compared below come from this load alone.
    module->ClearAcqData();
    EXPECT_EQ(module->LoadAcqData(both), 0);
    EXPECT_THAT(CurveNames(*graph), ElementsAre("Unknown 3(350.0)", "Unknown 3(360.0)", "Unknown 3(370.5)"));
}

// Captions show the swept value in its column's format, never the noise of a sum of binary
// fractions (0.1 + 3 x 0.06 is 0.28000000000000003).
TEST_F(ResultViewTest, CaptionsShowTheSweptValueInItsColumnsFormat) {
    MethodSpec shape;
    shape.flexible = false;
    shape.columns = {{"IntTime", kx::DataType::Double, "0.00"}};
    shape.rows = {{0.1}, {0.16}, {0.22}, {0.28}};
    const auto method = MakeMethod(shape);
    ASSERT_EQ(module->LoadMethod(method), 0);
    module->ClearAcqData();
    const std::string p = Tr("CapFLIntens", "Int");
    EXPECT_THAT(ColumnCaptions(*table), ElementsAre(Tr("WL"), p + "(0.10)", p + "(0.16)", p + "(0.22)", p + "(0.28)"));

    struct Case {
        const char* what;
        Column column;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"the column's format", {"IntTime", kx::DataType::Double, "0.00"}, {"S(0.10)", "S(0.16)", "S(0.22)", "S(0.28)"}},
        {"a column without a format", {"IntTime", kx::DataType::Double, ""}, {"S(0.1)", "S(0.16)", "S(0.22)", "S(0.28)"}},
    };
    for (const Case& c : cases) {
        // Only the method inside the container changes; the page keeps the format "0.00". The
        // second case therefore shows that curve names follow the stored column: without a format
        // 0.1 stays "0.1" and is not padded to "0.10".
        MethodSpec stored = shape;
        stored.columns = {c.column};
        // The values are built as sums on purpose, since the literal 0.28 would not carry the
        // rounding error that the names have to hide.
        stored.rows = {{0.1}, {0.1 + 0.06}, {0.1 + 2 * 0.06}, {0.1 + 3 * 0.06}};
        auto data = std::make_shared<kx::AcqData>();
        data->SetMethod(*MakeMethod(stored));
        StoreSample(*data, 3, 1, "S", {401, 401, 401, 401});
        module->ClearAcqData();
        EXPECT_EQ(module->LoadAcqData(data), 0);
        EXPECT_THAT(CurveNames(*graph), ElementsAreArray(c.names)) << c.what;
    }
}

// A stored result with more entries or points than the page lays out keeps its curves; the table
// is written within its layout and gains no columns without key or caption.
TEST_F(ResultViewTest, AResultWiderThanTheLayoutOverwritesOnlyTheLayoutsCells) {
    MethodSpec page = ThreeEntries();
    // Half the range of the stored result: 100 nm in steps of 0.5 gives 201 rows, and three
    // entries plus the wavelength give 4 columns.
    page.end = 500;  // 201 rows
    ASSERT_EQ(module->LoadMethod(MakeMethod(page)), 0);
    module->ClearAcqData();
    const std::vector<std::string> captions = ColumnCaptions(*table);

    MethodSpec stored = ThreeEntries();
    stored.rows = {{350.0}, {360.0}, {370.0}, {380.0}, {390.0}};  // 5 entries of 401 points
    auto data = std::make_shared<kx::AcqData>();
    data->SetMethod(*MakeMethod(stored));
    StoreSample(*data, 3, 1, "S", {401, 401, 401, 401, 401});
    // The table has to be on show before the load, otherwise its refresh would be deferred and the
    // cells checked below would not have been written yet.
    graph->ShowTableRequest();
    EXPECT_EQ(module->LoadAcqData(data), 0);
    EXPECT_EQ(graph->CurveCount(), 5);
    EXPECT_EQ(table->NrCols(), 4);
    EXPECT_EQ(table->NrRows(), 201);
    // The data behind the table is checked as well as the table itself, because writing entries 4
    // and 5 or points 202 to 401 could enlarge either one.
    EXPECT_EQ(table->Data().NrCols(), 4);
    EXPECT_EQ(table->Data().NrRows(), 201);
    EXPECT_EQ(ColumnCaptions(*table), captions);
    // The last cell of the layout is filled: column 4 holds entry 3, and row 201 is its point 201,
    // hence 3201.
    EXPECT_EQ(table->Cell(4, 201).ToDouble(), 3201);
}

TEST_F(ResultViewTest, TheTableIsRefreshedAtOnceWhenShownOtherwiseWhenTheUserSwitchesToIt) {
    const auto method = MakeMethod(ThreeEntries());
    ASSERT_EQ(module->LoadMethod(method), 0);
    auto data = std::make_shared<kx::AcqData>();
    data->SetMethod(*method);
    StoreSample(*data, 3, 1, "S", {401, 401, 401});

    ASSERT_TRUE(module->GraphShown());
    EXPECT_EQ(module->LoadAcqData(data), 0);
    // While the graph is shown, a load draws the curves but only marks the table as out of date.
    EXPECT_TRUE(module->TableStale());

    // Drops what was recorded so far, so that the list compared below holds just the events of the
    // switch.
    events->events.clear();
    // This one request changes the view, brings the deferred table up to date and clears the stale
    // mark.
    graph->ShowTableRequest();
    EXPECT_FALSE(module->GraphShown());
    EXPECT_FALSE(module->TableStale());
    EXPECT_EQ(table->Cell(2, 1).ToDouble(), 1001);
    EXPECT_EQ(table->Cell(4, 401).ToDouble(), 3401);
    EXPECT_EQ(table->NrCols(), 4);
    EXPECT_EQ(table->NrRows(), 401);
    // The order matters: the view that is now shown is reported first with its own number, then
    // the other one with 0. Switching back below mirrors this.
    EXPECT_THAT(events->events, ElementsAre(std::pair{dispid::SpreadSelected, 76}, std::pair{dispid::GraphSelected, 0}));
    EXPECT_FALSE(graph->Visible());
    EXPECT_TRUE(table->Visible());

    // With the table shown, a load is visible at once.
    module->ClearAcqData();
    EXPECT_EQ(module->LoadAcqData(data), 0);
    EXPECT_FALSE(module->TableStale());
    // Column 3 is entry 2 and row 2 its second point, hence 2002. No view switch was needed to get
    // it written.
    EXPECT_EQ(table->Cell(3, 2).ToDouble(), 2002);

    events->events.clear();
    table->ShowGraphRequest();
    EXPECT_TRUE(module->GraphShown());
    EXPECT_THAT(events->events, ElementsAre(std::pair{dispid::GraphSelected, 124}, std::pair{dispid::SpreadSelected, 0}));
    EXPECT_TRUE(graph->Visible());
    EXPECT_FALSE(table->Visible());
}

TEST_F(ResultViewTest, AResultWithAnEntryThatEndedEarlyIsShownWhole) {
    const auto method = MakeMethod(ThreeEntries());
    ASSERT_EQ(module->LoadMethod(method), 0);
    auto data = std::make_shared<kx::AcqData>();
    data->SetMethod(*method);
    // Three different lengths in one result: entry 1 has no points at all, entry 2 is complete and
    // entry 3 stops after 200 of 401.
    StoreSample(*data, 1, 1, "S", {0, 401, 200});
    graph->ShowTableRequest();

    EXPECT_EQ(module->LoadAcqData(data), 0);
    // The entry without points still counts as a curve, which keeps curve numbers and entry
    // numbers in step.
    EXPECT_EQ(graph->CurveCount(), 3);
    EXPECT_EQ(graph->Redraw(), true);
    EXPECT_EQ(table->Cell(3, 401).ToDouble(), 2401);
    EXPECT_EQ(table->Cell(4, 200).ToDouble(), 3200);
    // Points that were not measured leave their cells empty; a zero there would read as a measured
    // intensity.
    EXPECT_TRUE(table->Cell(4, 201).IsEmpty());
}

TEST_F(ResultViewTest, SelectedCurvesGoToTheHostUnderTheResultIndex) {
    const auto method = MakeMethod(ThreeEntries());
    ASSERT_EQ(module->LoadMethod(method), 0);
    auto pInfo = std::make_shared<kx::KeyedList>();
    auto pCurve = std::make_shared<kx::KeyedList>();
    // The two lists are filled by the call and reused through the test, so each check that they
    // are still empty also covers the calls before it.
    module->GetSelectedCurves(pInfo, pCurve);  // no container yet
    EXPECT_EQ(pInfo->Count() + pCurve->Count(), 0);

    auto data = std::make_shared<kx::AcqData>();
    data->SetMethod(*method);
    StoreSample(*data, 1, 1, "Ref", {401, 401, 401});
    // Sample number 2 is the first one of type 3. This makes the sample number differ from the
    // index that is used as key below.
    StoreSample(*data, 3, 2, "Unknown", {401, 401, 401});
    EXPECT_EQ(module->LoadAcqData(data), 0);
    module->GetSelectedCurves(pInfo, pCurve);  // nothing selected
    EXPECT_EQ(pInfo->Count() + pCurve->Count(), 0);

    graph->SelectCurve(2);
    module->GetSelectedCurves(pInfo, pCurve);
    ASSERT_EQ(pInfo->Count(), 1);
    ASSERT_EQ(pCurve->Count(), 1);
    EXPECT_EQ(pInfo->Key(1), "1");  // the index among results of type 3
    auto info = std::dynamic_pointer_cast<kx::SampleInfo>(pInfo->Item(1));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Value(kx::RunService::Instance().SampleNameKey()).ToText(), "Unknown");
    auto curve = std::dynamic_pointer_cast<kx::ResultCurve>(pCurve->Item(1));
    ASSERT_TRUE(curve);
    EXPECT_EQ(curve->Name(), "Unknown");
    ASSERT_TRUE(curve->XParam());
    EXPECT_EQ(curve->XParam()->Key(), "EmWl");
    EXPECT_EQ(curve->XParam()->OutFormat(), "0.0");
    ASSERT_TRUE(curve->YResult());
    EXPECT_EQ(curve->YResult()->Def()->Key(), "Int");
    EXPECT_EQ(curve->XData()->Count(), 401);
    // By the rule of StoreSample, 1001 is entry 1, point 1, while the curve selected above is
    // number 2.
    EXPECT_EQ(curve->YData()->GetValue(1), 1001);
}

// A results file that another program damaged after it was opened: its values can no longer be
// read, so showing the result fails half way, after the graph stopped drawing.
TEST_F(ResultViewTest, AResultThatCannotBeReadLeavesTheGraphDrawing) {
    const auto method = MakeMethod(ThreeEntries());
    ASSERT_EQ(module->LoadMethod(method), 0);
    // The process id in the name keeps test programs that run at the same time from sharing one
    // file.
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("spectral-damaged-" + std::to_string(::getpid()) + ".kxr");
    {
        // The inner block ends the life of this container, so the file is opened afresh below
        // rather than shared with its writer.
        auto made = kx::AcqData::Create(path, "run", true);
        made->SetMethod(*method);
        StoreSample(*made, 3, 1, "S", {401, 401, 401});
    }
    auto data = kx::AcqData::Open(path);
    // The sample is known to the open container before the damage, so the load gets past choosing
    // a result and fails only when it reads the values.
    ASSERT_EQ(data->Count3(), 1);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "DROP VIEW vals_by_column; DROP TABLE vals;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    // A marker for the state before the load: it must survive, and no partly built curve may join
    // it.
    graph->AddCurve("before");

    EXPECT_EQ(module->LoadAcqData(data), 0);  // a display error is not the host's

    // Drawing has to be switched on again on the failure path too; otherwise the graph would stay
    // frozen for all later results.
    EXPECT_TRUE(graph->Redraw());
    EXPECT_THAT(CurveNames(*graph), ElementsAre("before"));  // nothing of the result, what was there stays
    // The container is released before its files are deleted. The -wal and -shm files are those
    // SQLite keeps beside a database in write-ahead mode; removing one that does not exist is not
    // an error.
    data.reset();
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
}

}  // namespace
}  // namespace ombrel::testing
