// The spectral control's method: defaults, store, load, the method file round trip, refused
// setups and "Copy Method", on the real control and its kit controls.
#include <gtest/gtest.h>

#include <array>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/ClipboardText.h"
#include "common/DlgAddParam.h"
#include "common/MethodEntries.h"
#include "platform/controls/Clipboard.h"
#include "platform/controls/Container.h"
#include "platform/controls/KxEntry.h"
#include "platform/controls/KxGraph.h"
#include "platform/controls/KxPicButton.h"
#include "platform/controls/KxSpread.h"
#include "platform/controls/UCDRAV.h"
#include "platform/framework/AppService.h"
#include "platform/framework/ErrorService.h"
#include "platform/framework/LanguageService.h"
#include "platform/framework/RunService.h"
#include "spectral/UCOmbrel3D.h"

namespace ombrel {
namespace {

namespace fs = std::filesystem;

// Takes the application's place: error texts are collected so that a test can assert that none was
// shown, while status texts are dropped. SetUp installs a fresh one, so the list starts empty in
// each test.
class RecordingHost : public kx::AppHost {
public:
    void ShowStatus(const std::string&) override {}
    void ShowError(const std::string& text) override { errors.push_back(text); }
    std::vector<std::string> errors;
};

// Walks the surface's controls and decides on the first one whose name and index both match. Null
// therefore means either that nothing matched or that the match is of another type than T. The
// page's single controls match the default index -1; the KxPModScan buttons are told apart by 1 to
// 6.
template <class T>
T* Find(UCOmbrel3D& module, const std::string& name, int32_t index = -1) {
    for (kx::Control* c : module.Surface().AllControls()) {
        if (c->Name() == name && c->Index() == index) return dynamic_cast<T*>(c);
    }
    return nullptr;
}

// Looks a key of the "Method" message group up and turns it into the number UpdateMethod returns,
// so the tests compare by message and hold no literal error numbers.
int32_t MessageNumber(const char* key) {
    auto& es = kx::ErrorService::Instance();
    return es.ErrorNumber(es.FindMessage("Method", key));
}

// The control's page as a user sees it.
struct Page {
    // Collects raw pointers into the module's controls. They are valid only while that module
    // lives, so a Page has to be rebuilt with each new control. A control that is not found leaves
    // a null pointer, which NewControl checks for the ones it lists.
    explicit Page(UCOmbrel3D& m)
        : scanType(Find<kx::KxEntry>(m, "KxEScanType")),
          start(Find<kx::KxEntry>(m, "KxEWLStart")),
          end(Find<kx::KxEntry>(m, "KxEWLEnd")),
          step(Find<kx::KxEntry>(m, "KxEWLStep")),
          mode(Find<kx::KxEntry>(m, "KxEParamMode")),
          lamp(Find<kx::KxEntry>(m, "KxEAutoLamp")),
          grid(Find<kx::KxSpread>(m, "KxSScan")),
          graph(Find<kx::KxGraph>(m, "KxGResult")),
          panel(Find<kx::UCDRAV>(m, "UCDRAV")) {
        // The control index starts at 1 but the vector at 0: buttons[0] is KxPModScan 1, the
        // button that opens the add-parameter dialog.
        for (int32_t k = 1; k <= 6; ++k) buttons.push_back(Find<kx::KxPicButton>(m, "KxPModScan", k));
    }
    kx::KxEntry *scanType, *start, *end, *step, *mode, *lamp;
    kx::KxSpread* grid;
    kx::KxGraph* graph;
    kx::UCDRAV* panel;
    std::vector<kx::KxPicButton*> buttons;
};

class MethodStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        host = std::make_shared<RecordingHost>();
        kx::AppService::Instance().InstallHost(host);
        kx::AppService::Instance().InstallClock(std::make_shared<kx::VirtualClock>());
        // The process number keeps test processes that run side by side out of each other's files.
        dir = fs::temp_directory_path() / ("method_store_test_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        NewControl();
    }
    // The dialog script is static and would answer dialogs of the next test, so it is cleared
    // here. The control goes before the host and the clock are taken out, so its own teardown
    // still runs with both installed.
    void TearDown() override {
        kx::DialogForm::ScriptedModal = nullptr;
        module.reset();
        fs::remove_all(dir);
        kx::AppService::Instance().InstallHost(nullptr);
        kx::AppService::Instance().InstallClock(nullptr);
    }
    // One control at a time: a control made later takes the thread's entry registry over.
    void NewControl() {
        // The page goes first because it points into the control. The control is then destroyed
        // explicitly: assigning the new one directly would construct it while the old one is still
        // alive.
        page.reset();
        module.reset();
        module = std::make_unique<UCOmbrel3D>();
        page = std::make_unique<Page>(*module);
        // buttons[5] is the sixth and last button. A failed check returns from this helper only:
        // raised through SetUp it keeps the test body from running, raised by a later call it does
        // not end the test.
        ASSERT_TRUE(page->scanType && page->grid && page->graph && page->panel && page->buttons[5]);
        module->ClearMethod();
    }
    // Stores into a new, empty method on each call, so the result holds only what the control
    // writes by itself. The check is an EXPECT because gtest's ASSERT macros cannot be used in a
    // function that returns a value.
    kx::MethodPtr Update() {
        auto m = std::make_shared<kx::Method>();
        EXPECT_EQ(module->UpdateMethod(m), 0);
        return m;
    }
    // Returns the method read back from the file, not the one passed in, so expectations on the
    // result cover the writing and the reading together.
    kx::MethodPtr SaveAndReload(const kx::Method& m, const std::string& name) {
        const fs::path file = dir / name;
        m.SaveToFile(file);
        return kx::Method::LoadFromFile(file);
    }
    // "Flexible" with three swept columns and five entries, entered as a user does.
    void EnterFlexibleList() {
        // Choice 2 of "{Equidistant;Flexible}". The list begins with one column, ExWl; the loop
        // below adds the other two through the dialog.
        page->mode->PickChoice(2);
        for (const char* key : {"Temp", "IntTime"}) {
            // The script must be in place before the button is pressed, because the press opens
            // the dialog and the script answers it: it picks the parameter and presses OK.
            kx::DialogForm::ScriptedModal = [key](kx::DialogForm& f) {
                auto& dlg = dynamic_cast<DlgAddParam&>(f);
                dlg.KxEAvailParam->SetValue(kx::Variant(key));
                dlg.OKButton->Press();
            };
            page->buttons[0]->Press();
        }
        kx::DialogForm::ScriptedModal = nullptr;
        page->grid->SetNrRows(5);
        for (int32_t r = 1; r <= 5; ++r) {
            // Row 1 becomes 310, 21, 0.5 and row 5 becomes 350, 25, 0.5. The round trip test reads
            // cells of this list back, so the formulas and its expectations belong together.
            page->grid->TypeCell(1, r, std::to_string(300 + 10 * r));
            page->grid->TypeCell(2, r, std::to_string(20 + r));
            page->grid->TypeCell(3, r, "0.5");
        }
    }

    std::shared_ptr<RecordingHost> host;
    fs::path dir;
    std::unique_ptr<UCOmbrel3D> module;
    std::unique_ptr<Page> page;
};

TEST_F(MethodStoreTest, NewMethodSavedAsFileHoldsTheDefaults) {
    // Differs from the scan start of 400, so the WLFixed check below can tell the panel's
    // excitation wavelength from the other one.
    page->panel->SetParamValue("ExWl", kx::Variant(350.0));
    const kx::MethodPtr m = SaveAndReload(*Update(), "new.json");

    // The bound settings first, in binding order, with base-language choices.
    const struct {
        const char* key;
        const char* caption;
        const char* value;
    } bound[] = {
        {"ScanType", "Scan Type", "Emission"}, {"WLStart", "Scan Start", "400"}, {"WLEnd", "Scan End", "600"},
        {"WLSpeed", "Scan Speed", "1200"},     {"WLStep", "Scan Step", "0.5"},   {"ParamMode", "Scan Mode", "Equidistant"},
        {"AutoLamp", "AutoLampOff", "On"},
    };
    // Seven bound settings, WLFixed and at least one instrument item. The fatal check also keeps
    // the fixed indexes below within the method's parameters.
    ASSERT_GT(m->ParamCount(), 8);
    for (int32_t i = 1; i <= 7; ++i) {
        SCOPED_TRACE(bound[i - 1].key);
        EXPECT_EQ(m->Param(i)->Key(), bound[i - 1].key);
        // The expected caption goes through the language service, so the check does not depend on
        // the language in use, while the values and ranges are compared as base-language text.
        EXPECT_EQ(m->Param(i)->Caption(), kx::LanguageService::Instance().Translate(bound[i - 1].caption, ""));
        EXPECT_EQ(m->ParamValue(i).ToText(), bound[i - 1].value);
    }
    EXPECT_EQ(m->Param(1)->Range(), "{Excitation;Emission}");
    EXPECT_EQ(m->Param(6)->Range(), "{Equidistant;Flexible}");

    // The fixed wavelength of an emission scan is the panel's excitation wavelength.
    EXPECT_EQ(m->Param(8)->Key(), "WLFixed");
    EXPECT_DOUBLE_EQ(m->ParamValue(8).ToDouble(), 350.0);
    EXPECT_EQ(m->Param(8)->DataType(), kx::DataType::Double);

    // The instrument setup follows, every item marked as not a setup parameter.
    const kx::SampleInfoPtr setup = page->panel->CurrentSetup();
    // The eight parameters before the setup are the seven bound ones and WLFixed, so setup item a
    // is expected at 8 + a: the first at 9, the second at 10.
    ASSERT_GE(setup->Count(), 2);
    EXPECT_EQ(m->ParamCount(), 8 + setup->Count());
    for (int32_t a = 1; a <= setup->Count(); ++a) {
        const int32_t i = m->ParamIndex(setup->Item(a)->Key());
        EXPECT_EQ(i, 8 + a);
        EXPECT_FALSE(m->Param(i)->SetupFlag());
        EXPECT_EQ(m->ParamValue(i).ToText(), setup->ValueAt(a).ToText());
    }
    EXPECT_DOUBLE_EQ(m->ParamValue(m->ParamIndex("EmWl")).ToDouble(), 400.0);  // set to the scan start

    ASSERT_EQ(m->ResultCount(), 1);
    EXPECT_EQ(m->GetResultDef(1)->Key(), "Int");
    EXPECT_EQ(m->GetResultDef(1)->Flag(), 1);
    for (const char* key : {"ShowGridX", "ShowGridY", "YAxisMin", "YAxisMax", "YAutoMax"}) {
        EXPECT_FALSE(m->GetSetting(key, kx::Variant()).IsEmpty()) << key;
    }

    ASSERT_EQ(m->TableCount(), 2);
    ASSERT_EQ(m->ColCount(1), 1);
    EXPECT_EQ(m->ColParam(1, 1)->Key(), "WL");
    EXPECT_EQ(m->ColParam(1, 1)->OutFormat(), "0.0");
    // (600 - 400) / 0.5 gives 400 steps, and the start itself makes it 401 rows.
    ASSERT_EQ(m->RowCount(1), 401);
    // Checks every fiftieth row, which ends exactly on row 401; row 51, for example, must hold 400
    // + 50 * 0.5 = 425.
    for (int32_t r = 1; r <= 401; r += 50) EXPECT_DOUBLE_EQ(m->Cell(1, 1, r).ToDouble(), 400 + (r - 1) * 0.5);
    EXPECT_DOUBLE_EQ(m->Cell(1, 1, 401).ToDouble(), 600.0);

    ASSERT_EQ(m->ColCount(2), 1);
    EXPECT_EQ(m->ColParam(2, 1)->Key(), "ExWl");
    EXPECT_EQ(m->ColParam(2, 1)->OutFormat(), "0.0");
    // The default sweep runs from 370 to 600 in steps of 10: 23 steps and the start give 24
    // entries.
    ASSERT_EQ(m->RowCount(2), 24);
    for (int32_t r = 1; r <= 24; ++r) EXPECT_DOUBLE_EQ(m->Cell(2, 1, r).ToDouble(), 370 + (r - 1) * 10.0);

    EXPECT_EQ(m->ModuleTag(), "Ombrel3D");
    EXPECT_EQ(m->FormatTag(), "DRAVOmbrel3D:1.00.00");
    EXPECT_EQ(m->Name(), "New Ombrel 3D");
    ASSERT_EQ(m->InstCount(), 1);
    EXPECT_EQ(m->InstProps(1)->Count(), 5);
    ASSERT_EQ(m->ViewCount(), 1);
    EXPECT_EQ(m->GetView(1)->caption, "Online Result");
    ASSERT_TRUE(m->GetView(1)->spec);
    EXPECT_EQ(m->GetView(1)->spec->kind, "Acq");
    EXPECT_EQ(m->GetView(1)->spec->filter, "Any");
    EXPECT_EQ(m->GetView(1)->spec->axes, "WL;Int");
}

// Stores, saves and reloads a setup, loads it into a new control and stores again. Equal JSON
// means that loading lost or changed nothing that storing writes.
TEST_F(MethodStoreTest, MethodFileRoundTripGivesTheSameContent) {
    const struct {
        const char* name;
        std::function<void()> setUp;
    } cases[] = {
        {"defaults", [] {}},
        {"flexible", [this] {
             // Each choice here departs from the default (Excitation, lamp off, a fixed axis
             // maximum), so a setting that is skipped on loading falls back and shows up as a
             // difference in the JSON.
             EnterFlexibleList();
             page->scanType->PickChoice(1);
             page->lamp->PickChoice(2);
             page->graph->SetShowGrid(1, true);
             page->graph->SetAutoMax(2, false);
             page->graph->SetAxisMax(2, 5000);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The setup functions read the page pointer when they are called, so the new control has
        // to exist before them.
        NewControl();
        c.setUp();
        const kx::MethodPtr first = SaveAndReload(*Update(), std::string(c.name) + ".json");

        // A second new control, so that what is stored next can come only from the loaded method
        // and not from values left on the page.
        NewControl();
        ASSERT_EQ(module->LoadMethod(first), 0);
        EXPECT_FALSE(module->Loading());
        const kx::MethodPtr second = Update();
        EXPECT_EQ(second->ToJson(), first->ToJson());
    }
    // The flexible list came back as entered.
    EXPECT_TRUE(module->ListMode());
    EXPECT_EQ(module->ScanType(), 1);
    EXPECT_FALSE(module->AutoLamp());
    ASSERT_EQ(page->grid->NrCols(), 3);
    ASSERT_EQ(page->grid->NrRows(), 5);
    EXPECT_EQ(page->grid->ColParam(1)->Key(), "ExWl");
    EXPECT_DOUBLE_EQ(page->grid->Cell(1, 5).ToDouble(), 350.0);
    EXPECT_DOUBLE_EQ(page->grid->Cell(3, 2).ToDouble(), 0.5);
    EXPECT_TRUE(page->graph->ShowGrid(1));
    EXPECT_DOUBLE_EQ(page->graph->AxisMax(2), 5000);
}

TEST_F(MethodStoreTest, RowCountsRoundHalvesToEven) {
    // Rows are the rounded number of steps plus one. For 400 to 600.2 in 0.5 that is 400.4 steps,
    // rounded to 400, so 401 rows that end at 600.
    const struct {
        double start, end, step;
        int32_t rows;
        double last;
    } wavelength[] = {
        {400, 600, 0.5, 401, 600},
        {400, 600.2, 0.5, 401, 600},
        {400, 402.5, 1, 3, 402},       // 2.5 steps: 2
        {400, 404.5, 1, 5, 404},       // 4.5 steps: 4
        {500, 500, 1, 1, 500},
    };
    for (const auto& w : wavelength) {
        SCOPED_TRACE(w.end);
        page->start->SetValue(kx::Variant(w.start));
        page->end->SetValue(kx::Variant(w.end));
        page->step->SetValue(kx::Variant(w.step));
        const kx::MethodPtr m = Update();
        // Fatal, because the next line uses the row count as an index into the table.
        ASSERT_EQ(m->RowCount(1), w.rows);
        EXPECT_DOUBLE_EQ(m->Cell(1, 1, w.rows).ToDouble(), w.last);
    }
    // An axis that would pass the scan's end (3.5 steps rounding to 4), or values the scan
    // commands' format "0.0" cannot carry, never reach the instrument rounded.
    for (const auto& w : {std::array<double, 3>{400, 403.5, 1}, {400, 401.75, 0.5}, {400, 401.25, 0.5}, {400.25, 401, 0.5}}) {
        SCOPED_TRACE(w[1]);
        // 403.5 and 401.75 both give 3.5 steps, and rounding to 4 would end at 404 and 402, past
        // the scan's end. 401.25 as an end and 400.25 as a start need two decimals.
        page->start->SetValue(kx::Variant(w[0]));
        page->end->SetValue(kx::Variant(w[1]));
        page->step->SetValue(kx::Variant(w[2]));
        // Update() is not used here because it expects success.
        auto m = std::make_shared<kx::Method>();
        EXPECT_EQ(module->UpdateMethod(m), kx::ErrorService::Instance().NumberOf("Method", "OffGrain"));
        EXPECT_EQ(m->TableCount(), 0) << "a refused setup writes nothing";
    }
    // Back to a valid axis: with the last refused one still entered, each Update() below would
    // fail before the sweep is looked at.
    page->start->SetValue(kx::Variant(400.0));
    page->end->SetValue(kx::Variant(600.0));
    page->step->SetValue(kx::Variant(0.5));
    // The sweep rounds the same way but is not refused when it rounds up: 10 to 35 in 10 is 2.5
    // steps, so 2 and 3 rows; 10 to 45 is 3.5 steps, so 4 and 5 rows. Equal start and end give one
    // row.
    const struct {
        double start, end, step;
        int32_t rows;
    } sweep[] = {{370, 600, 10, 24}, {10, 35, 10, 3}, {10, 45, 10, 5}, {20, 20, 5, 1}};
    for (const auto& s : sweep) {
        SCOPED_TRACE(s.end);
        // In equidistant mode the grid's only row holds parameter, start, end and step in columns
        // 1 to 4.
        page->grid->TypeCell(2, 1, std::to_string(s.start));
        page->grid->TypeCell(3, 1, std::to_string(s.end));
        page->grid->TypeCell(4, 1, std::to_string(s.step));
        EXPECT_EQ(Update()->RowCount(2), s.rows);
    }
}

// A stored method holds the sweep as a list of values, so loading has to work start, end and step
// out of that list.
TEST_F(MethodStoreTest, LoadingAnEquidistantTableShowsStartEndAndStep) {
    kx::MethodPtr m = Update();
    m->SetColParam(2, 1, std::make_shared<kx::ParamDesc>("Temp", 2, "Temp.", "C", 1, "0.0", "", "", true, false, false));
    m->SetRowCount(2, 5);
    // Gives 20, 25, 30, 35, 40, which must come back as start 20, end 40 and step 5.
    for (int32_t r = 1; r <= 5; ++r) m->SetCell(2, 1, r, kx::Variant(15.0 + 5 * r));
    m->SetSetting("ShowGridY", kx::SettingKind::Boolean, true);

    NewControl();
    ASSERT_EQ(module->LoadMethod(m), 0);
    EXPECT_EQ(page->grid->Cell(1, 1).ToText(), "Temp");
    EXPECT_DOUBLE_EQ(page->grid->Cell(2, 1).ToDouble(), 20);
    EXPECT_DOUBLE_EQ(page->grid->Cell(3, 1).ToDouble(), 40);
    EXPECT_DOUBLE_EQ(page->grid->Cell(4, 1).ToDouble(), 5);
    EXPECT_TRUE(page->graph->ShowGrid(2));

    // A single value has no step to read back: the grid keeps its own and the rest still loads.
    m->SetRowCount(2, 1);
    // Flipped from the first load, so the last check proves that the settings were read again and
    // loading did not end at the single value.
    m->SetSetting("ShowGridY", kx::SettingKind::Boolean, false);
    ASSERT_EQ(module->LoadMethod(m), 0);
    EXPECT_DOUBLE_EQ(page->grid->Cell(2, 1).ToDouble(), 20);
    EXPECT_DOUBLE_EQ(page->grid->Cell(3, 1).ToDouble(), 20);
    // 10 is the step of the default sweep, not the 5 shown after the load before.
    EXPECT_DOUBLE_EQ(page->grid->Cell(4, 1).ToDouble(), 10);
    EXPECT_FALSE(page->graph->ShowGrid(2));
}

// Stores into the same method twice. The second store must replace WLFixed in place, since a
// second parameter of that key would leave two values to choose from.
TEST_F(MethodStoreTest, FixedWavelengthFollowsTheScanTypeAndIsStoredOnce) {
    page->panel->SetParamValue("ExWl", kx::Variant(340.0));
    page->panel->SetParamValue("EmWl", kx::Variant(460.0));
    auto m = std::make_shared<kx::Method>();
    // An excitation scan moves the excitation side, so the fixed wavelength is the panel's
    // emission value, 460. Choice 2 below turns this round and gives 340.
    page->scanType->PickChoice(1);
    EXPECT_EQ(module->ScanType(), 1);
    ASSERT_EQ(module->UpdateMethod(m), 0);
    EXPECT_DOUBLE_EQ(m->ParamValueOf("WLFixed", kx::Variant()).ToDouble(), 460.0);
    page->scanType->PickChoice(2);
    ASSERT_EQ(module->UpdateMethod(m), 0);
    EXPECT_DOUBLE_EQ(m->ParamValueOf("WLFixed", kx::Variant()).ToDouble(), 340.0);
    int n = 0;
    for (int32_t i = 1; i <= m->ParamCount(); ++i) n += m->Param(i)->Key() == "WLFixed";
    EXPECT_EQ(n, 1);
}

// Spoils one input at a time and compares the method's JSON before and after, which shows that the
// checks come before the first write. The ranges are spoiled against the defaults: 300 lies below
// the sweep start of 370, and 350 below the scan start of 400.
TEST_F(MethodStoreTest, RefusedSetupsLeaveTheMethodUntouched) {
    const struct {
        const char* what;
        // Takes the page as an argument because NewControl replaces it for each case.
        std::function<void(Page&)> spoil;
        const char* message;
    } cases[] = {
        {"step entry out of range", [](Page& p) { p.step->SetValue(kx::Variant(0.0)); }, "InvalidEntry"},
        {"text in a number entry", [](Page& p) { p.start->TypeText("abc"); }, "InvalidEntry"},
        {"text in the grid", [](Page& p) { p.grid->TypeCell(3, 1, "x"); }, "InvalidEntry"},
        {"zero grid step", [](Page& p) { p.grid->TypeCell(4, 1, "0"); }, "InvalidEntry"},
        {"grid end below start", [](Page& p) { p.grid->TypeCell(3, 1, "300"); }, "ReversedRange"},
        {"scan end below start", [](Page& p) { p.end->SetValue(kx::Variant(350.0)); }, "ReversedRange"},
        {"empty flexible list", [](Page& p) {
             p.mode->PickChoice(2);
             p.grid->SetNrRows(0);
         }, "EmptyList"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NewControl();
        // The method is filled from a valid setup first, so even a partial write by the refused
        // one would change its text.
        const kx::MethodPtr m = Update();
        const std::string before = m->ToJson();
        c.spoil(*page);
        const int32_t n = module->UpdateMethod(m);
        EXPECT_EQ(n, MessageNumber(c.message));
        EXPECT_FALSE(kx::ErrorService::Instance().ErrorText(n).empty());
        EXPECT_EQ(m->ToJson(), before);
    }
    EXPECT_EQ(kx::ErrorService::Instance().ErrorText(MessageNumber("InvalidEntry")), "Invalid entry detected");
    EXPECT_NE(module->UpdateMethod(nullptr), 0);
    EXPECT_NE(module->LoadMethod(nullptr), 0);
}

TEST_F(MethodStoreTest, ForeignMethodsLoadAsFarAsTheyMatch) {
    // An intensity-sweep method: one table (the entry list), other tags, keys of its own.
    auto m = std::make_shared<kx::Method>();
    m->SetModuleTag("Ombrel");
    m->SetFormatTag("DRAVOmbrel:1.00.00");
    // Appends one parameter. The count is raised first so that the 1-based slot exists when the
    // descriptor and the value are set.
    auto add = [&m](const char* key, kx::Variant v) {
        const int32_t i = m->ParamCount() + 1;
        m->SetParamCount(i);
        m->SetParam(i, std::make_shared<kx::ParamDesc>(key, v.IsNumber() ? 2 : 4, key, "", 1, "", "", "", true, false, false));
        m->SetParamValue(i, v);
    };
    add("ParamMode", "Flexible");
    add("AutoLamp", "Off");
    add("AutoClearResults", true);
    // The only table is the entry list, which this module's own methods keep as table 2 behind the
    // wavelength axis. Loading must still bring it into the grid, as the single column checked
    // below shows.
    m->SetTableCount(1);
    m->SetColCount(1, 1);
    m->SetColParam(1, 1, std::make_shared<kx::ParamDesc>("ExWl", 2, "Ex.WL", "nm", 1, "0.0", "", "", true, false, false));
    m->SetRowCount(1, 2);
    m->SetCell(1, 1, 1, kx::Variant(300.0));
    m->SetCell(1, 1, 2, kx::Variant(310.0));

    EXPECT_EQ(module->LoadMethod(m), 0);  // the load itself reports nothing
    EXPECT_FALSE(module->Loading());
    EXPECT_TRUE(module->ListMode());
    EXPECT_FALSE(module->AutoLamp());
    EXPECT_DOUBLE_EQ(page->start->Value().ToDouble(), 400.0);  // no parameter: keeps its value
    EXPECT_EQ(page->grid->NrCols(), 1);

    // A later version of this module's own format loads like the current one.
    NewControl();
    const kx::MethodPtr own = Update();
    own->SetFormatTag("DRAVOmbrel3D:2.00.00");
    // Differs from the default start of 400, so the check after loading into a new control proves
    // that the value came from the method.
    own->SetParamValue(own->ParamIndex("WLStart"), kx::Variant(420.0));
    NewControl();
    EXPECT_EQ(module->LoadMethod(own), 0);
    EXPECT_DOUBLE_EQ(page->start->Value().ToDouble(), 420.0);
}

TEST_F(MethodStoreTest, CopyMethodPutsTheParametersOnTheClipboard) {
    // Known content, so text left from before cannot pass for the copied method.
    kx::clipboard::SetText("old");
    module->Surface();  // the pop-up item is the user's way in
    kx::MenuItem* item = nullptr;
    for (kx::Control* c : module->Surface().AllControls()) {
        if (c->Name() == "mnuCopyMethod") item = dynamic_cast<kx::MenuItem*>(c);
    }
    ASSERT_NE(item, nullptr);
    item->Trigger();

    // Nothing on the page changed since the menu item ran, so storing now gives the method that
    // was copied.
    const kx::MethodPtr stored = Update();
    const std::string text = kx::clipboard::Text();
    EXPECT_EQ(text, MethodText(*stored));
    // Searching backwards from position 0 can match only at the start, so this tests how the text
    // begins.
    EXPECT_EQ(text.rfind("Scan Type\tEmission\nScan Start\t400\n", 0), 0u) << text;
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_TRUE(host->errors.empty());

    // Each value is written in its parameter's own format.
    kx::Method m;
    // The number 1.0 with format "0.00" must read "1.00"; the text value has no format and is
    // copied as it is.
    m.SetParamCount(2);
    m.SetParam(1, std::make_shared<kx::ParamDesc>("A", 2, "A", "", 1, "0.00", "", "", true, false, false));
    m.SetParamValue(1, kx::Variant(1.0));
    m.SetParam(2, std::make_shared<kx::ParamDesc>("B", 4, "B", "", 5, "", "", "", true, false, false));
    m.SetParamValue(2, kx::Variant("x"));
    CopyMethodText(m);
    EXPECT_EQ(kx::clipboard::Text(), "A\t1.00\nB\tx\n");
}

}  // namespace
}  // namespace ombrel
