// The setup page of the spectral control: the sweepable parameters, the bound scan settings, the
// entry grid in both modes, its buttons and the add-parameter dialog, on the real kit controls.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/DlgAddParam.h"
#include "common/MethodEntries.h"
#include "common/ScanParams.h"
#include "platform/controls/Container.h"
#include "platform/controls/KxEntry.h"
#include "platform/controls/KxGraph.h"
#include "platform/controls/KxPicButton.h"
#include "platform/controls/KxSpread.h"
#include "platform/framework/AppService.h"
#include "platform/framework/LanguageService.h"
#include "platform/framework/NumberService.h"
#include "platform/framework/RunService.h"
#include "spectral/UCOmbrel3D.h"

namespace ombrel {
namespace {

// Reaches what the host reaches through the configuration display.
class Probe : public UCOmbrel3D {
public:
    using CAcqModule::mEntries;
    using UCOmbrel3D::AdoptInstrumentRanges;
    // Hands out the control's own list and not a copy, so a range set through it changes what the
    // page works with.
    kx::ParamDescList& ScanParams() { return *mScanParams; }
    kx::SampleInfo& InstValues() { return *mInstValues; }
};

// Stops at the first control with this name and index, even if the cast to T then fails, so null
// can also mean that the control has another type.
template <class T>
T* Find(UCOmbrel3D& module, const std::string& name, int32_t index = -1) {
    for (kx::Control* c : module.Surface().AllControls()) {
        if (c->Name() == name && c->Index() == index) return dynamic_cast<T*>(c);
    }
    return nullptr;
}

// Builds a description as an instrument would report it. Only key and range vary and the other
// texts stay empty, so a format that later shows up in the grid must come from the control's own
// parameter list.
kx::ParamDescPtr Desc(const char* key, const char* range) {
    return std::make_shared<kx::ParamDesc>(key, 2, key, "", 1, "", range, "", false, false, false);
}

// Runs the page without an instrument: tests that need ranges pass them to AdoptInstrumentRanges
// themselves. Each test starts from a cleared method, which means the equidistant layout with its
// default row.
class SetupPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        kx::AppService::Instance().InstallClock(std::make_shared<kx::VirtualClock>());
        module = std::make_unique<Probe>();
        grid = Find<kx::KxSpread>(*module, "KxSScan");
        mode = Find<kx::KxEntry>(*module, "KxEParamMode");
        speed = Find<kx::KxEntry>(*module, "KxEWLSpeed");
        graph = Find<kx::KxGraph>(*module, "KxGResult");
        // The control numbers run from 1 and the vector from 0, so buttons[0] is "Add Param.",
        // buttons[1] deletes a parameter, buttons[2] adds a point, buttons[3] deletes one, and
        // buttons[4] and buttons[5] fill down.
        for (int32_t k = 1; k <= 6; ++k) buttons.push_back(Find<kx::KxPicButton>(*module, "KxPModScan", k));
        // A fatal failure in SetUp keeps the test body from running, so the tests use these
        // pointers without checking them again.
        ASSERT_TRUE(grid && mode && speed && graph && buttons[5]);
        module->ClearMethod();
    }
    void TearDown() override {
        // The hook is static and outlives the fixture, so a script left in place would answer the
        // dialogs of the next test.
        kx::DialogForm::ScriptedModal = nullptr;
        module.reset();
        kx::AppService::Instance().InstallClock(nullptr);
    }
    // Presses "Add Param." and answers the dialog: a key and OK, or Cancel when key is null.
    std::string AddParam(const char* key) {
        std::string offered;
        // The script must be in place before the button is pressed, because the dialog is answered
        // while Press is still running. It captures a local by reference and is therefore removed
        // again before this function returns.
        kx::DialogForm::ScriptedModal = [&offered, key](kx::DialogForm& f) {
            auto& dlg = dynamic_cast<DlgAddParam&>(f);
            // Read before a value is set, so this is the choice list exactly as the dialog offers
            // it.
            offered = dlg.KxEAvailParam->Range();
            if (key != nullptr) {
                dlg.KxEAvailParam->SetValue(kx::Variant(key));
                dlg.OKButton->Press();
            } else {
                dlg.CancelButton->Press();
            }
        };
        buttons[0]->Press();
        kx::DialogForm::ScriptedModal = nullptr;
        return offered;
    }
    // Puts one curve on the result graph so that a clearing of the results shows.
    void ShowSomeResult() {
        kx::DataVector x, y;
        x.SetCount(2);
        y.SetCount(2);
        graph->SetCurveData(graph->AddCurve("sample"), x, y);
    }

    // Owns the controls that the raw pointers below refer to; they are valid only as long as this
    // object lives.
    std::unique_ptr<Probe> module;
    kx::KxSpread* grid = nullptr;
    kx::KxEntry* mode = nullptr;
    kx::KxEntry* speed = nullptr;
    kx::KxGraph* graph = nullptr;
    std::vector<kx::KxPicButton*> buttons;
};

TEST(ScanParamList, TwelveParametersInFixedOrderWithTheControlsDifferences) {
    const struct {
        const char* key;
        const char* caption;
        const char* unit;
        int32_t dataType, controlType;
        const char* format;
    } expected[] = {
        {"ExWl", "Ex.WL", "nm", 2, 1, "0.0"},          {"EmWl", "Em.WL", "nm", 2, 1, "0.0"},
        {"ExSlit", "Ex.Slit", "nm", 2, 1, "0.0"},      {"EmSlit", "Em.Slit", "nm", 2, 1, "0.0"},
        {"EmCutFilter", "Em.Cutoff", "", 4, 5, ""},    {"ExFilter", "Ex.Filter", "", 4, 5, ""},
        {"EmFilter", "Em.Filter", "", 4, 5, ""},       {"Voltage", "Voltage", "Volt", 2, 1, "0.0"},
        {"IntTime", "Int.Time", "s", 2, 1, "0.00"},    {"Temp", "Temp.", "\u00b0C", 2, 1, "0.0"},
        {"Time", "Time", "s", 2, 1, "0.0"},            {"PhosDelay", "Phos.Delay", "ms", 2, 1, "0.00"},
    };
    const auto& language = kx::LanguageService::Instance();
    const kx::ParamDescListPtr spectral = BuildScanParamList(ScanParamOptions::Spectral());
    const kx::ParamDescListPtr intensity = BuildScanParamList(ScanParamOptions::Intensity());
    ASSERT_EQ(spectral->Count(), 12);
    ASSERT_EQ(intensity->Count(), 12);
    // The parameter lists count from 1 and the table from 0, hence the i - 1 below.
    for (int32_t i = 1; i <= 12; ++i) {
        const auto& x = expected[i - 1];
        SCOPED_TRACE(x.key);
        const kx::ParamDescPtr p = spectral->Item(i);
        EXPECT_EQ(p->Key(), x.key);
        EXPECT_EQ(p->Caption(), language.Translate(x.caption, ""));
        EXPECT_EQ(p->Unit(), x.unit);
        EXPECT_EQ(p->DataType(), x.dataType);
        EXPECT_EQ(p->ControlType(), x.controlType);
        EXPECT_EQ(p->OutFormat(), x.format);
        // The list starts without limits; ranges arrive later, when an instrument's descriptions
        // are adopted.
        EXPECT_TRUE(p->Range().empty());
        EXPECT_TRUE(p->Locked());
        EXPECT_FALSE(p->Removable());
        EXPECT_FALSE(p->Sortable());
        // The intensity control differs in the wavelength unit's key and the time format only.
        const kx::ParamDescPtr q = intensity->Item(i);
        EXPECT_EQ(q->Key(), x.key);
        // Position 11 is Time, shown without decimals by the intensity control.
        EXPECT_EQ(q->OutFormat(), i == 11 ? "0" : x.format);
        // Positions 1 to 4 are the two wavelengths and the two slits. The intensity control takes
        // their unit from the language entry "UnitNM", the spectral control uses plain "nm".
        EXPECT_EQ(q->Unit(), i <= 4 ? language.Translate("UnitNM", "nm") : x.unit);
    }
    // The three filters have data type 4 and drop out, which leaves nine of the twelve keys in
    // list order. The equidistant layout offers this same list in its first column.
    EXPECT_EQ(NumericChoiceList(*spectral), "{ExWl;EmWl;ExSlit;EmSlit;Voltage;IntTime;Temp;Time;PhosDelay}");
}

TEST(ScanParamList, InstrumentInformationSet) {
    const auto& run = kx::RunService::Instance();
    kx::SampleInfo set;
    BuildInstValues(set);
    const struct {
        std::string key;
        int32_t dataType;
    } expected[] = {{run.InstNameKey(), 4}, {run.InstIDKey(), 4}, {run.InstTypeKey(), 4},
                    {run.InstValidatedKey(), 5}, {"InstFirmRev", 4}};
    ASSERT_EQ(set.Count(), 5);
    for (int32_t i = 1; i <= 5; ++i) {
        EXPECT_EQ(set.Item(i)->Key(), expected[i - 1].key);
        EXPECT_EQ(set.Item(i)->DataType(), expected[i - 1].dataType);
        // Each value starts as the empty value of its own data type, so the fourth item is
        // compared with the empty value of type 5 and the others with that of type 4.
        EXPECT_TRUE(set.ValueAt(i) == kx::NumberService::Instance().EmptyValue(expected[i - 1].dataType));
    }
}

TEST_F(SetupPageTest, BindingsAndTheDeclaredResult) {
    const char* keys[] = {"ScanType", "WLStart", "WLEnd", "WLSpeed", "WLStep", "ParamMode", "AutoLamp"};
    const char* names[] = {"KxEScanType", "KxEWLStart", "KxEWLEnd", "KxEWLSpeed", "KxEWLStep", "KxEParamMode", "KxEAutoLamp"};
    ASSERT_EQ(module->mEntries.EntryCount(), 7);
    // Entries are bound in a fixed order, and the checks on base lists below rely on it: 1 is the
    // scan type, 2 the start wavelength and 7 the lamp.
    for (int32_t k = 1; k <= 7; ++k) {
        EXPECT_EQ(module->mEntries.EntryAt(k).entry->ID(), keys[k - 1]);
        EXPECT_EQ(module->mEntries.EntryAt(k).entry->Name(), names[k - 1]);
    }
    EXPECT_EQ(module->mEntries.EntryAt(1).baseList, "{Excitation;Emission}");
    EXPECT_EQ(module->mEntries.EntryAt(7).baseList, "{On;Off}");
    EXPECT_TRUE(module->mEntries.EntryAt(2).baseList.empty());
    ASSERT_EQ(module->mEntries.GetResultDefs()->Count(), 1);
    const kx::ResultDefPtr def = module->mEntries.GetResultDefs()->Item(1);
    EXPECT_EQ(def->Key(), "Int");
    EXPECT_EQ(def->DataType(), 2);
    EXPECT_EQ(def->Flag(), 1);
}

TEST_F(SetupPageTest, InstrumentRangesReachTheListTheGridAndTheSpeed) {
    EXPECT_TRUE(speed->Range().empty());
    for (const char* key : {"EmCutFilter", "ExFilter", "EmFilter"}) {
        EXPECT_TRUE(module->ScanParams().Item(module->ScanParams().IndexOf(key))->Range().empty());
    }
    // Marks EmCutFilter, which the instrument below does not report, to show that adoption leaves
    // such a parameter alone instead of emptying its range.
    module->ScanParams().Item(5)->SetRange("{kept}");

    kx::ParamDescList instrument;
    instrument.Add(Desc("ExWl", "[200;900]"));
    // Written in lower case on purpose: the range must still reach ExFilter, so keys are matched
    // without regard to case.
    instrument.Add(Desc("exfilter", "{Open;UG1}"));
    instrument.Add(Desc("Temp", "[5;80]"));
    mode->PickChoice(2);
    // The Temp column exists before the ranges are adopted, so the test covers updating columns
    // already in the grid and not just the parameter list.
    AddParam("Temp");
    buttons[2]->Press();  // "Add Point": the list starts empty
    module->AdoptInstrumentRanges(instrument);

    const kx::ParamDescList& scan = module->ScanParams();
    EXPECT_EQ(scan.Item(1)->Range(), "[200;900]");
    EXPECT_EQ(scan.Item(6)->Range(), "{Open;UG1}");
    EXPECT_EQ(scan.Item(5)->Range(), "{kept}");  // not reported: unchanged
    // None of the three descriptions concerns the speed, so this range comes from the control
    // itself and is set when ranges are adopted.
    EXPECT_EQ(speed->Range(), "[10;1500]");
    // The grid's columns of reported keys take the range: a temperature of 90 is now refused.
    const int32_t tempCol = grid->ColParams()->IndexOf("Temp");
    ASSERT_GT(tempCol, 0);
    grid->TypeCell(tempCol, 1, "90");
    EXPECT_FALSE(grid->IsValid());
    grid->TypeCell(tempCol, 1, "25");
    // 350 lies within [200;900] and 25 within [5;80], so both cells of the row pass.
    grid->TypeCell(grid->ColParams()->IndexOf("ExWl"), 1, "350");
    EXPECT_TRUE(grid->IsValid());
}

TEST_F(SetupPageTest, ParameterModeSwitchesTheGridLayout) {
    // Used before and after a trip through list mode, to show that switching back restores the
    // complete default layout and not just the column count.
    auto expectEquidistantDefault = [this] {
        EXPECT_FALSE(module->ListMode());
        ASSERT_EQ(grid->NrCols(), 4);
        ASSERT_EQ(grid->NrRows(), 1);
        EXPECT_FALSE(grid->ListStyle());
        EXPECT_EQ(grid->PopupCode(), 0);
        EXPECT_EQ(grid->ColParam(1)->Range(), "{ExWl;EmWl;ExSlit;EmSlit;Voltage;IntTime;Temp;Time;PhosDelay}");
        EXPECT_EQ(grid->Cell(1, 1).ToText(), "ExWl");
        // Columns 2 to 4 hold start, end and step: the default sweep runs from 370 to 600 in steps
        // of 10.
        EXPECT_DOUBLE_EQ(grid->Cell(2, 1).ToDouble(), 370);
        EXPECT_DOUBLE_EQ(grid->Cell(3, 1).ToDouble(), 600);
        EXPECT_DOUBLE_EQ(grid->Cell(4, 1).ToDouble(), 10);
        for (auto* b : buttons) EXPECT_FALSE(b->Visible());
    };
    expectEquidistantDefault();

    // Without a curve on the graph, the later count of 0 would prove nothing.
    ShowSomeResult();
    mode->PickChoice(2);
    EXPECT_TRUE(module->ListMode());
    // Rebuilding the grid must not leave the control marked as loading.
    EXPECT_FALSE(module->Loading());
    ASSERT_EQ(grid->NrCols(), 1);
    EXPECT_EQ(grid->ColParam(1)->Key(), "ExWl");
    EXPECT_TRUE(grid->ListStyle());
    EXPECT_EQ(grid->PopupCode(), 1);
    for (auto* b : buttons) EXPECT_TRUE(b->Visible());
    EXPECT_EQ(graph->CurveCount(), 0);

    mode->PickChoice(1);
    expectEquidistantDefault();
}

TEST_F(SetupPageTest, ChoosingAnotherParameterTakesItsRangeAndFormat) {
    kx::ParamDescList instrument;
    instrument.Add(Desc("Temp", "[5;80]"));
    module->AdoptInstrumentRanges(instrument);

    grid->TypeCell(1, 1, "Temp");
    EXPECT_EQ(grid->ColParam(2)->Range(), "[5;80]");
    EXPECT_EQ(grid->ColParam(3)->Range(), "[5;80]");
    // The instrument's description carried no format, so "0.0" is the one the scan parameter list
    // holds for Temp.
    for (int32_t c = 2; c <= 4; ++c) EXPECT_EQ(grid->ColParam(c)->OutFormat(), "0.0");
    // The step does not take the parameter's range; it only has to be positive. A step of 5 is
    // fine here, but so would be 2, which lies below the temperature limit.
    EXPECT_EQ(grid->ColParam(4)->Range(), ">0");
    grid->TypeCell(2, 1, "20");
    grid->TypeCell(3, 1, "40");
    grid->TypeCell(4, 1, "5");
    EXPECT_TRUE(grid->IsValid());

    grid->TypeCell(1, 1, "IntTime");
    EXPECT_EQ(grid->ColParam(4)->OutFormat(), "0.00");
    // No range was reported for IntTime, so the start column must lose the limits of Temp instead
    // of keeping them.
    EXPECT_TRUE(grid->ColParam(2)->Range().empty());

    // A key that is no sweepable parameter changes nothing.
    grid->TypeCell(1, 1, "Foo");
    EXPECT_EQ(grid->ColParam(4)->OutFormat(), "0.00");
    // "Foo" is not in the choice list of the first column, which makes the grid invalid even
    // though the other columns stay as they were for IntTime.
    EXPECT_FALSE(grid->IsValid());
}

TEST_F(SetupPageTest, DeleteButtonsFollowTheSelection) {
    mode->PickChoice(2);
    EXPECT_FALSE(buttons[1]->Enabled());
    EXPECT_FALSE(buttons[3]->Enabled());
    EXPECT_EQ(grid->NrRows(), 0);
    buttons[2]->Press();  // "Add Point"
    ASSERT_EQ(grid->NrRows(), 1);

    grid->SetActiveCell(1, 1);
    EXPECT_FALSE(buttons[1]->Enabled());  // a single column cannot go
    // Unlike the last column, the last row may be deleted: a list without points is allowed and is
    // how list mode starts.
    EXPECT_TRUE(buttons[3]->Enabled());

    AddParam("Voltage");  // goes in before the active column
    ASSERT_EQ(grid->NrCols(), 2);
    EXPECT_EQ(grid->ColParam(1)->Key(), "Voltage");
    // Voltage took position 1 and pushed ExWl to 2, so this selects ExWl. Deleting it shows that
    // the column the list began with is not protected.
    grid->SetActiveCell(2, 1);
    EXPECT_TRUE(buttons[1]->Enabled());
    buttons[1]->Press();
    EXPECT_EQ(grid->NrCols(), 1);
    EXPECT_EQ(grid->ColParam(1)->Key(), "Voltage");
    EXPECT_FALSE(buttons[1]->Enabled());

    buttons[2]->Press();
    ASSERT_EQ(grid->NrRows(), 2);
    // The column comes first and the row second, so this is the new second point.
    grid->SetActiveCell(1, 2);
    EXPECT_TRUE(buttons[3]->Enabled());
    buttons[3]->Press();
    EXPECT_EQ(grid->NrRows(), 1);
    // One row is left, yet the button is off, while earlier it was on for a single row with an
    // active cell. The selection decides, not the row count alone.
    EXPECT_FALSE(buttons[3]->Enabled());
    EXPECT_FALSE(module->Loading());
}

TEST_F(SetupPageTest, AddParamOffersUnusedKeysAndCancelChangesNothing) {
    mode->PickChoice(2);
    const std::string offered = AddParam(nullptr);
    // ExWl is missing because it is already a column. The filters are offered here, unlike in the
    // equidistant layout, since a list can hold values that are not numbers.
    EXPECT_EQ(offered, "{EmWl;ExSlit;EmSlit;EmCutFilter;ExFilter;EmFilter;Voltage;IntTime;Temp;Time;PhosDelay}");
    EXPECT_EQ(grid->NrCols(), 1);

    AddParam("EmCutFilter");
    ASSERT_EQ(grid->NrCols(), 2);
    EXPECT_GT(grid->ColParams()->IndexOf("EmCutFilter"), 0);
    EXPECT_EQ(AddParam(nullptr).find("EmCutFilter"), std::string::npos);

    // Once every parameter is a column, OK on the empty choice adds nothing.
    for (int32_t i = 2; i <= 12; ++i) {
        // Starts at 2 because item 1, ExWl, is a column from the beginning. The test on the next
        // line skips EmCutFilter, which was added above.
        const std::string key = module->ScanParams().Item(i)->Key();
        if (grid->ColParams()->IndexOf(key) < 0) AddParam(key.c_str());
    }
    ASSERT_EQ(grid->NrCols(), 12);
    EXPECT_EQ(AddParam(""), "{}");
    EXPECT_EQ(grid->NrCols(), 12);
}

TEST_F(SetupPageTest, FillDownButtons) {
    mode->PickChoice(2);
    grid->SetNrRows(4);
    grid->TypeCell(1, 1, "300");
    grid->TypeCell(1, 2, "310");
    grid->SetActiveCell(1, 1);
    buttons[4]->Press();  // "Fill down": the active cell to the rows below
    EXPECT_DOUBLE_EQ(grid->Cell(1, 4).ToDouble(), 300);
    // The fill has overwritten row 2 with 300, so 310 is typed again to give the next fill a
    // difference to continue.
    grid->TypeCell(1, 2, "310");
    grid->SetActiveCell(1, 2);
    buttons[5]->Press();  // "Fill down inc.": continues the step
    // The step is the active cell less the one above it, 310 - 300 = 10, so rows 3 and 4 become
    // 320 and 330.
    EXPECT_DOUBLE_EQ(grid->Cell(1, 3).ToDouble(), 320);
    EXPECT_DOUBLE_EQ(grid->Cell(1, 4).ToDouble(), 330);
}

TEST_F(SetupPageTest, WhichChangesClearTheResults) {
    const struct {
        const char* what;
        // Takes the control as an argument, so the table's functions need no captures and look up
        // their entry when they run.
        std::function<void(UCOmbrel3D&)> change;
        bool clears;
    } cases[] = {
        {"lamp", [](UCOmbrel3D& m) { Find<kx::KxEntry>(m, "KxEAutoLamp")->PickChoice(2); }, false},
        {"scan type", [](UCOmbrel3D& m) { Find<kx::KxEntry>(m, "KxEScanType")->PickChoice(1); }, true},
        {"start", [](UCOmbrel3D& m) { Find<kx::KxEntry>(m, "KxEWLStart")->TypeText("410"); }, true},
        {"end", [](UCOmbrel3D& m) { Find<kx::KxEntry>(m, "KxEWLEnd")->TypeText("610"); }, true},
        {"step", [](UCOmbrel3D& m) { Find<kx::KxEntry>(m, "KxEWLStep")->TypeText("1"); }, true},
        {"speed", [](UCOmbrel3D& m) { Find<kx::KxEntry>(m, "KxEWLSpeed")->TypeText("600"); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Resets the entries so that no case depends on the one before. The curve is added
        // afterwards, so only the change under test can remove it.
        module->ClearMethod();
        ShowSomeResult();
        c.change(*module);
        EXPECT_EQ(graph->CurveCount(), c.clears ? 0 : 1);
    }
}

}  // namespace
}  // namespace ombrel
