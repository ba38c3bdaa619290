// The intensity page under a user's hands: both choice entries picked with the mouse and the
// keys, values typed into the grid, the grid's and the details buttons, and the right-button
// menus of the setup panel and the views, through Qt's input events on the widgets.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QComboBox>
#include <QTableView>

#include <functional>
#include <memory>
#include <string>

#include "intensity/UCOmbrel.h"
#include "platform/controls/Clipboard.h"
#include "platform/framework/AppService.h"
#include "platform/framework/ErrorService.h"
#include "platform/framework/LanguageService.h"
#include "platform/framework/Method.h"
#include "tests/support/UserInput.h"

namespace {

using namespace user_input;

// The using-declarations lift these members to public, so a test can reach the widgets behind
// them; no behaviour of the control is overridden.
class Probe : public ombrel::UCOmbrel {
public:
    using CAcqModule::KxEAutoLamp;
    using CAcqModule::KxEParamMode;
    using CAcqModule::KxGResult;
    using CAcqModule::KxPHideDetails;
    using CAcqModule::KxPModScan;
    using CAcqModule::KxPShowDetails;
    using CAcqModule::KxSResult;
    using CAcqModule::KxSScan;
    using CAcqModule::PnlInst;
    using CAcqModule::PnlSetup;
};

// The members are public because the case lambdas take a plain IntensityInput&, through which a
// class derived by TEST_F could not reach protected ones.
class IntensityInput : public ::testing::Test {
public:
    void SetUp() override {
        // Menu entries and choices are looked up by their English texts, such as "Copy Method" and
        // "Flexible", so the language is fixed before the control is built.
        kx::LanguageService::Instance().SetLanguage("en");
        kx::AppService::Instance().InstallClock(std::make_shared<kx::VirtualClock>());
        control = std::make_unique<Probe>();
        ASSERT_EQ(control->SetupModule(std::make_shared<kx::UserCfg>(), std::make_shared<kx::Rights>()), 0);
        control->ClearMethod();
        control->Surface().Move(0, 0, 1280 * 15, 800 * 15);
        control->DisplayPage(1, false);
        control->Surface().Widget()->show();
    }
    void TearDown() override {
        // The control goes first, so it is destroyed while the virtual clock is still installed.
        // Resetting an empty pointer does nothing, so this may also run after a SetUp that failed
        // early.
        control.reset();
        kx::AppService::Instance().InstallClock(nullptr);
    }
    QComboBox* Combo(kx::KxEntry* e) { return e->Widget()->findChild<QComboBox*>(); }
    QTableView* Grid() { return static_cast<QTableView*>(control->KxSScan->Widget()); }
    // isVisibleTo asks whether the widget would show if the surface did, so a hidden parent in
    // between counts as hidden, but the state of the window itself does not matter.
    bool Shown(kx::Control* c) { return c->Widget()->isVisibleTo(control->Surface().Widget()); }
    kx::MethodPtr Stored() {
        auto m = std::make_shared<kx::Method>();
        const int32_t r = control->UpdateMethod(m);
        // EXPECT is used because ASSERT macros cannot return from a function with a result; the
        // method is handed back even when storing failed.
        EXPECT_EQ(r, 0) << kx::ErrorService::Instance().ErrorText(r);
        return m;
    }

    std::unique_ptr<Probe> control;
};

TEST_F(IntensityInput, BothChoiceEntriesTakeMouseAndKeys) {
    struct Case {
        const char* what;
        std::function<void(IntensityInput&)> act;
        bool flexible, lampOn;
    };
    const Case cases[] = {
        {"Flexible with the mouse", [](IntensityInput& t) { PickWithMouse(t.Combo(t.control->KxEParamMode), 1); }, true, true},
        {"Flexible with Down", [](IntensityInput& t) { Key(t.Combo(t.control->KxEParamMode), Qt::Key_Down); }, true, true},
        {"Flexible by its letter", [](IntensityInput& t) { Key(t.Combo(t.control->KxEParamMode), Qt::Key_F); }, true, true},
        {"Flexible and back with Up",
         [](IntensityInput& t) {
             Key(t.Combo(t.control->KxEParamMode), Qt::Key_Down);
             Key(t.Combo(t.control->KxEParamMode), Qt::Key_Up);
         },
         false, true},
        {"lamp off with the mouse", [](IntensityInput& t) { PickWithMouse(t.Combo(t.control->KxEAutoLamp), 1); }, false, false},
        {"lamp off with End", [](IntensityInput& t) { Key(t.Combo(t.control->KxEAutoLamp), Qt::Key_End); }, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a new control that starts at "Equidistant" with the lamp on. The
        // framework has already run SetUp once and will run TearDown after the body, so tearing
        // down first keeps the pairs balanced.
        TearDown();
        SetUp();
        c.act(*this);
        EXPECT_EQ(control->ListMode(), c.flexible);
        EXPECT_EQ(control->AutoLamp(), c.lampOn);
        EXPECT_EQ(control->PnlSetup->Height(), c.flexible ? 3100 : 1060);
        for (kx::KxPicButton* b : control->KxPModScan) EXPECT_EQ(Shown(b), c.flexible);
        if (c.flexible) {
            // "Flexible" starts with an empty grid, so a row must be added before its first cell
            // can take 365.
            Click(control->KxPModScan[2]->Widget());  // "Add Point"
            TypeIntoCell(Grid(), 0, 0, "365");
        }
        const kx::MethodPtr m = Stored();
        EXPECT_EQ(m->ParamValueOf("ParamMode", "").ToText(), c.flexible ? "Flexible" : "Equidistant");
        EXPECT_EQ(m->ParamValueOf("AutoLamp", "").ToText(), c.lampOn ? "On" : "Off");
        EXPECT_EQ(m->RowCount(1), c.flexible ? 1 : 24) << "the entry table is the grid's";
        if (c.flexible) {
            // The arguments are table, column and row, counted from 1, so this is the cell typed
            // at row 0, column 0 of the Qt view.
            EXPECT_DOUBLE_EQ(m->Cell(1, 1, 1).ToDouble(), 365.0);
        }
    }
}

TEST_F(IntensityInput, TypedGridValuesReachTheResultTable) {
    // The view counts row then column from 0, while Cell takes column then row from 1: view cell
    // (0, 1) is Cell(2, 1) below.
    TypeIntoCell(Grid(), 0, 1, "400");  // start
    TypeIntoCell(Grid(), 0, 3, "50");   // step
    EXPECT_DOUBLE_EQ(control->KxSScan->Cell(2, 1).ToDouble(), 400.0);
    // The end is left at its preset of 600, giving 400, 450, 500, 550 and 600, so row 5 holds the
    // last value.
    ASSERT_EQ(control->KxSResult->NrRows(), 5) << "400 to 600 in steps of 50";
    EXPECT_DOUBLE_EQ(control->KxSResult->Cell(1, 5).ToDouble(), 600.0);
    TypeIntoCell(Grid(), 0, 3, "-5");
    EXPECT_FALSE(control->KxSScan->IsValid()) << "a step must be above 0";
    EXPECT_NE(control->UpdateMethod(std::make_shared<kx::Method>()), 0);
}

TEST_F(IntensityInput, ButtonsAndRightButtonMenus) {
    PickWithMouse(Combo(control->KxEParamMode), 1);
    kx::KxSpread& grid = *control->KxSScan;
    for (int i = 0; i < 3; ++i) Click(control->KxPModScan[2]->Widget());  // "Add Point"
    ASSERT_EQ(grid.NrRows(), 3);
    TypeIntoCell(Grid(), 0, 0, "300");
    TypeIntoCell(Grid(), 1, 0, "310");  // the cell stays the current one
    Click(control->KxPModScan[5]->Widget());  // "Fill down inc." continues the step
    // The step comes from the current cell and the one above it: 310 - 300 = 10, so row 3 becomes
    // 310 + 10 = 320.
    EXPECT_DOUBLE_EQ(grid.Cell(1, 3).ToDouble(), 320.0);
    // Header 2 counts from 0 and is the third row, which the click selects for "Delete Point";
    // three rows become two.
    ClickRowHeader(Grid(), 2);
    Click(control->KxPModScan[3]->Widget());  // "Delete Point"
    EXPECT_EQ(grid.NrRows(), 2);

    Click(control->KxPShowDetails->Widget());
    EXPECT_TRUE(control->DetailsShown());
    EXPECT_TRUE(Shown(control->PnlInst));
    Click(control->KxPHideDetails->Widget());
    EXPECT_FALSE(Shown(control->PnlInst));

    // Emptying the clipboard first means that "Flexible" can only be found there if "Copy Method"
    // wrote it.
    kx::clipboard::Empty();
    ASSERT_TRUE(ChooseFromContextMenu(control->PnlSetup->Widget(), "Copy Method", QPoint(5, 5)));
    EXPECT_NE(kx::clipboard::Text().find("Flexible"), std::string::npos) << kx::clipboard::Text();
    // A scroll area gets its mouse and context-menu events on the viewport, so the click goes
    // there and not to the outer widget. The way back starts from the table, as the graph is then
    // no longer the view shown.
    ASSERT_TRUE(ChooseFromContextMenu(static_cast<QAbstractScrollArea*>(control->KxGResult->Widget())->viewport(),
                                      "Show Table"));
    EXPECT_FALSE(control->GraphShown());
    ASSERT_TRUE(ChooseFromContextMenu(static_cast<QTableView*>(control->KxSResult->Widget())->viewport(), "Show Graph"));
    EXPECT_TRUE(control->GraphShown());
}

}  // namespace
