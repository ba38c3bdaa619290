// The intensity control's setup page and method: the defaults of a new method, the parameter-mode
// switch, the stored method with its one entry table and tags, loading it back (also through a
// method file), refused setups and the user setting "AutoClearResults".

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "common/MethodEntries.h"
#include "platform/controls/Clipboard.h"
#include "platform/controls/KxPicButton.h"
#include "platform/controls/UCDRAV.h"
#include "platform/framework/LanguageService.h"
#include "tests/intensity/intensity_support.h"

namespace ombrel::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Checks how the setup page and a stored method turn into one another. The tests edit the grid and
// the mode entry, call UpdateMethod to store them into a method, and call LoadMethod to bring them
// back, with ClearMethod giving the known default row in between. An equidistant setup is one row
// of key, start, end and step, which is stored expanded into its entries; a flexible one is stored
// as it is listed. Module, grid, table, graph and host come from the base fixture.
class IntensityMethodTest : public IntensityTest {
protected:
    // Row 1 as displayed text. Grid columns count from 1, so an equidistant row reads key, start,
    // end, step.
    std::vector<std::string> GridRow() const {
        std::vector<std::string> row;
        for (int32_t c = 1; c <= grid->NrCols(); ++c) row.push_back(grid->CellText(c, 1));
        return row;
    }
    std::vector<bool> ButtonsVisible() const {
        std::vector<bool> v;
        for (kx::KxPicButton* b : module->KxPModScan) v.push_back(b->Visible());
        return v;
    }
    static std::string Param(const kx::Method& m, const std::string& key) {
        const int32_t i = m.ParamIndex(key);
        // An index below 1 means the key is absent; the marker text then makes the comparison fail
        // readably instead of a value being fetched with a bad index.
        return i < 1 ? "<none>" : m.ParamValue(i).ToText();
    }
};

TEST_F(IntensityMethodTest, ANewMethodIsEquidistantWithTheDefaultRowAndTheLampOn) {
    // The method is cleared and stored while German is on, so the name comes out translated and
    // the stored choice texts prove independent of the language.
    kx::LanguageService::Instance().SetLanguage("de");
    module->ClearMethod();
    auto method = std::make_shared<kx::Method>();
    const int32_t rc = module->UpdateMethod(method);
    // English comes back before the first ASSERT, because a failed ASSERT leaves the test at once
    // and would leave German on for later tests.
    kx::LanguageService::Instance().SetLanguage("en");
    ASSERT_EQ(rc, 0);

    EXPECT_EQ(method->Name(), "Neu Ombrel");
    EXPECT_EQ(Param(*method, "ParamMode"), "Equidistant");  // stored in the base language
    EXPECT_EQ(Param(*method, "AutoLamp"), "On");
    EXPECT_TRUE(module->AutoLamp());
    EXPECT_FALSE(module->ListMode());
    EXPECT_THAT(GridRow(), ElementsAre("ExWl", "370", "600", "10"));
    EXPECT_EQ(module->PnlSetup->Height(), 1060);
    EXPECT_EQ(module->SetupHeight(), 1060 + 30);
    EXPECT_THAT(ButtonsVisible(), ElementsAre(false, false, false, false, false, false));
    // The result table lists the entries of the default row.
    ASSERT_EQ(table->NrRows(), 24);
    EXPECT_EQ(table->ColParam(1)->Key(), "ExWl");
    // (600 - 370) / 10 = 23 steps, plus the start, make 24 entries, so the last row holds the end
    // value.
    EXPECT_EQ(table->Cell(1, 24).ToDouble(), 600.0);
}

TEST_F(IntensityMethodTest, SwitchingToFlexibleShowsTheButtonsAndKeepsTheGraphCurves) {
    // The curve and the caption are planted so that a mode switch that reset the graph would show
    // up below.
    graph->SetCurveData(graph->AddCurve("S1"), kx::DataVector(), kx::DataVector());
    graph->SetAxisCaption(1, "kept");

    module->KxEParamMode->PickChoice(2);

    EXPECT_TRUE(module->ListMode());
    EXPECT_EQ(module->PnlSetup->Height(), 3100);
    EXPECT_EQ(module->SetupHeight(), 3100 + 30);
    EXPECT_THAT(ButtonsVisible(), ElementsAre(true, true, true, true, true, true));
    ASSERT_EQ(grid->NrCols(), 1);
    EXPECT_EQ(grid->ColParam(1)->Key(), "ExWl");
    EXPECT_EQ(graph->CurveCount(), 1);
    EXPECT_EQ(graph->AxisCaption(1), "kept");
    EXPECT_EQ(table->NrCols(), 1);  // the table follows the new grid
    EXPECT_EQ(table->NrRows(), grid->NrRows());
    EXPECT_FALSE(module->Loading());

    // Going back brings the default row again, not a row derived from the flexible list.
    module->KxEParamMode->PickChoice(1);
    EXPECT_EQ(module->PnlSetup->Height(), 1060);
    EXPECT_THAT(ButtonsVisible(), ElementsAre(false, false, false, false, false, false));
    EXPECT_THAT(GridRow(), ElementsAre("ExWl", "370", "600", "10"));
    EXPECT_EQ(graph->CurveCount(), 1);
}

TEST_F(IntensityMethodTest, TheSweepableParametersUseTheIntensityUnitsAndTimeFormat) {
    module->KxEParamMode->PickChoice(2);
    const auto params = grid->ColumnChoices();
    ASSERT_EQ(params->Count(), 12);
    EXPECT_EQ(params->Item(1)->Unit(), "nm");
    EXPECT_EQ(params->Item(4)->Unit(), "nm");
    EXPECT_EQ(params->Item(11)->Key(), "Time");
    EXPECT_EQ(params->Item(11)->OutFormat(), "0");
    EXPECT_EQ(params->Item(10)->Key(), "Temp");
}

TEST_F(IntensityMethodTest, AStoredMethodHoldsOneTableAndTheModulesTags) {
    FlexibleGrid("Temp", {20.0, 25.0, 30.0});
    auto method = std::make_shared<kx::Method>();
    ASSERT_EQ(module->UpdateMethod(method), 0);

    EXPECT_EQ(method->TableCount(), 1);
    EXPECT_EQ(method->ColCount(1), 1);
    EXPECT_EQ(method->ColParam(1, 1)->Key(), "Temp");
    ASSERT_EQ(method->RowCount(1), 3);
    EXPECT_EQ(method->Cell(1, 1, 3).ToDouble(), 30.0);
    EXPECT_EQ(method->ModuleTag(), "Ombrel");
    EXPECT_EQ(method->FormatTag(), "DRAVOmbrel:1.00.00");
    EXPECT_EQ(method->Name(), "New Ombrel");
    EXPECT_EQ(method->InstCount(), 1);
    EXPECT_EQ(Param(*method, "ParamMode"), "Flexible");
    // ParamIndex answers -1 for a key that the method does not hold.
    for (const char* absent : {"ScanType", "WLStart", "WLEnd", "WLSpeed", "WLStep", "WLFixed"})
        EXPECT_EQ(method->ParamIndex(absent), -1) << absent;
    ASSERT_EQ(method->ResultCount(), 2);
    EXPECT_EQ(method->GetResultDef(1)->Key(), "Int");
    EXPECT_EQ(method->GetResultDef(1)->Caption(), "Int");
    EXPECT_EQ(method->GetResultDef(2)->Key(), "Temp");
    EXPECT_EQ(method->GetResultDef(2)->Unit(), "\u00b0C");
    ASSERT_EQ(method->ViewCount(), 1);
    // The axes text is the key of the swept column, a semicolon and the key of the first result.
    EXPECT_EQ(method->GetView(1)->spec->axes, "Temp;Int");
    for (const char* setting : {"ShowGridX", "ShowGridY", "YAxisMin", "YAxisMax", "YAutoMax"})
        EXPECT_FALSE(method->GetSetting(setting, kx::Variant()).IsEmpty()) << setting;
}

struct RoundTrip {
    const char* what;
    bool flexible;
    // Empty in the equidistant case, where the key is the first value of the single row.
    std::vector<Column> columns;
    std::vector<std::vector<kx::Variant>> rows;  // flexible: the entries; equidistant: key, start, end, step
};

// Each case fills the grid, stores it, writes the method to a file, clears the page, loads the
// file and compares the grid's displayed texts from before and after.
TEST_F(IntensityMethodTest, AStoredMethodLoadsBackToTheSameGridThroughAMethodFile) {
    const RoundTrip cases[] = {
        {"flexible, two columns", true, {{"Temp"}, {"Time"}}, {{20.0, 0.0}, {25.0, 30.0}, {30.0, 60.0}}},
        {"equidistant", false, {}, {{"Temp", 20.0, 40.0, 5.0}}},
    };
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char folder[] = "/tmp/intensity-method-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    for (const RoundTrip& c : cases) {
        module->ClearMethod();
        if (c.flexible) {
            // The grid first gets one column with as many empty rows as the case has entries. The
            // other columns are inserted next, and the cells are filled last, when all columns
            // exist.
            FlexibleGrid(c.columns[0].key, std::vector<kx::Variant>(c.rows.size()));
            const auto params = grid->ColumnChoices();
            // Starts at 1 because FlexibleGrid has already made the column for index 0.
            for (size_t k = 1; k < c.columns.size(); ++k)
                grid->InsertColumn(params->Item(params->IndexOf(c.columns[k].key)), 0);
            for (size_t r = 0; r < c.rows.size(); ++r)
                for (size_t k = 0; k < c.columns.size(); ++k)
                    grid->SetCell(static_cast<int32_t>(k + 1), static_cast<int32_t>(r + 1), c.rows[r][k]);
        } else {
            // Grid columns count from 1 and the vector from 0, hence k - 1.
            for (int32_t k = 1; k <= 4; ++k) grid->SetCell(k, 1, c.rows[0][static_cast<size_t>(k - 1)]);
        }
        // Choice 2 turns the lamp off. A new method has it on, so AutoLamp can be false after
        // loading only if the stored value came back.
        module->KxEAutoLamp->PickChoice(2);
        auto method = std::make_shared<kx::Method>();
        ASSERT_EQ(module->UpdateMethod(method), 0) << c.what;
        if (!c.flexible) {
            // The one grid row is stored expanded: from 20 to 40 in steps of 5 gives 20, 25, 30,
            // 35 and 40, five rows ending at 40.
            EXPECT_EQ(method->RowCount(1), 5) << c.what;
            EXPECT_EQ(method->Cell(1, 1, 5).ToDouble(), 40.0) << c.what;
        }
        std::vector<std::vector<std::string>> before;
        for (int32_t r = 1; r <= grid->NrRows(); ++r) {
            before.emplace_back();
            for (int32_t k = 1; k <= grid->NrCols(); ++k) before.back().push_back(grid->CellText(k, r));
        }
        const fs::path file = fs::path(folder) / "method.json";
        method->SaveToFile(file);

        // Without this the old grid would still be there, and the comparison would pass even if
        // loading did nothing.
        module->ClearMethod();
        ASSERT_EQ(module->LoadMethod(kx::Method::LoadFromFile(file)), 0) << c.what;

        EXPECT_EQ(module->ListMode(), c.flexible) << c.what;
        EXPECT_FALSE(module->AutoLamp()) << c.what;
        EXPECT_FALSE(module->Loading()) << c.what;
        std::vector<std::vector<std::string>> after;
        for (int32_t r = 1; r <= grid->NrRows(); ++r) {
            after.emplace_back();
            for (int32_t k = 1; k <= grid->NrCols(); ++k) after.back().push_back(grid->CellText(k, r));
        }
        EXPECT_EQ(after, before) << c.what;
        // The result table lists the loaded entries at once.
        EXPECT_EQ(table->NrRows(), static_cast<int32_t>(method->RowCount(1))) << c.what;
        EXPECT_EQ(table->Cell(1, table->NrRows()).ToDouble(), method->Cell(1, 1, method->RowCount(1)).ToDouble());
    }
    fs::remove_all(folder);
}

TEST_F(IntensityMethodTest, RefusedSetupsLeaveTheMethodUntouched) {
    struct Case {
        const char* what;
        std::function<void()> edit;
        // The lambdas for this field capture nothing, so a plain function pointer holds them;
        // those for edit capture the fixture and need std::function.
        int32_t (*error)();
    };
    const Case cases[] = {
        {"a cell outside its range", [this] { grid->SetCell(4, 1, -5.0); }, [] { return InvalidEntryNumber(); }},
        {"an end below the start", [this] { grid->SetCell(3, 1, 100.0); },
         [] { return MessageNumber("Method", "ReversedRange"); }},
        {"an empty entry list", [this] { FlexibleGrid("Temp", {}); },
         [] { return MessageNumber("Method", "EmptyList"); }},
    };
    for (const Case& c : cases) {
        // Clearing gives the row ExWl, 370, 600, 10 again, so the first two edits each break a
        // single rule: a step of -5, or an end of 100 under the start of 370.
        module->ClearMethod();
        c.edit();
        auto method = std::make_shared<kx::Method>();
        // The name marks the method, so a refusal that came after part of the method was written
        // would be noticed.
        method->SetName("untouched");
        EXPECT_EQ(module->UpdateMethod(method), c.error()) << c.what;
        EXPECT_EQ(method->Name(), "untouched") << c.what;
        EXPECT_EQ(method->ParamCount(), 0) << c.what;
        EXPECT_EQ(method->TableCount(), 0) << c.what;
    }
}

TEST_F(IntensityMethodTest, TheUserSettingDecidesWhetherCurvesCarryTheContainersName) {
    struct Case {
        kx::Variant setting;
        bool autoClear;
    };
    // Booleans, their texts and the number 1 are all accepted; an empty variant, which stands for
    // no value, counts as off.
    const Case cases[] = {{true, true}, {"False", false}, {kx::Variant(), false}, {int32_t{1}, true}, {"true", true}};
    for (const Case& c : cases) {
        EXPECT_EQ(module->SetupModule(UserSettings(c.setting), std::make_shared<kx::Rights>()), 0)
            << c.setting.ToText();
        EXPECT_EQ(module->AutoClear(), c.autoClear) << c.setting.ToText();
    }
    // Without the user's configuration the setting counts as off.
    EXPECT_EQ(module->SetupModule(nullptr, std::make_shared<kx::Rights>()), 0);
    EXPECT_FALSE(module->AutoClear());

    // The setting is on before the bad text arrives. AutoClear still being true afterwards shows
    // that a refused value keeps the old state and does not fall back to off.
    ASSERT_EQ(module->SetupModule(UserSettings(true), std::make_shared<kx::Rights>()), 0);
    const int32_t rc = module->SetupModule(UserSettings("sometimes"), std::make_shared<kx::Rights>());
    EXPECT_NE(rc, 0);
    EXPECT_THAT(kx::ErrorService::Instance().ErrorText(rc), ::testing::HasSubstr("AutoClearResults = sometimes"));
    EXPECT_TRUE(module->AutoClear());
}

TEST_F(IntensityMethodTest, CopyMethodPutsTheSettingsOnTheClipboardAndCaptionsComeFromTheFormsTexts) {
    // Emptied first so that text left by an earlier copy cannot satisfy the check.
    kx::clipboard::Empty();
    module->mnuCopyMethod->Trigger();
    const std::string text = kx::clipboard::Text();
    // rfind with position 0 can match only at the start, so this is a prefix test and more
    // settings may follow.
    EXPECT_EQ(text.rfind("Scan Mode\tEquidistant\nAutoLampOff\tOn\n", 0), 0u) << text;
    EXPECT_TRUE(host->errors.empty());

    kx::LanguageService::Instance().SetLanguage("de");
    module->LocalizeControl();
    // Read while German is on and compared after the switch back, so that a failure leaves English
    // set.
    const std::string caption = module->KxPModScan[0]->Caption();
    kx::LanguageService::Instance().SetLanguage("en");
    EXPECT_EQ(caption, "Param. hinzu");
}

}  // namespace
}  // namespace ombrel::testing
