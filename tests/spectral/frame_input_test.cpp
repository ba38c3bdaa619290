// The spectral page under a user's hands: every choice entry picked with the mouse and the keys,
// numbers typed into the entries and the grid, the grid's and the details buttons clicked, the
// right-button menus of the setup panel and the views, through Qt's input events on the widgets.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QComboBox>
#include <QLineEdit>
#include <QTableView>

#include <functional>
#include <memory>
#include <string>

#include "platform/controls/Clipboard.h"
#include "platform/controls/KxEntry.h"
#include "platform/framework/AppService.h"
#include "platform/framework/ErrorService.h"
#include "platform/framework/LanguageService.h"
#include "platform/framework/Method.h"
#include "tests/spectral/frame_support.h"
#include "tests/support/UserInput.h"

namespace {

using frame_test::Probe;
using namespace user_input;

// Sends mouse and key events to the page's real widgets and then reads the effect back from the
// control's state, its grids or a method saved from it. The fixture builds a page with known
// defaults; its helpers find an entry by name and hand out the Qt widget inside it. Stored()
// closes the loop by saving the page, which shows that an input reached the method and not just
// the display. The table-driven tests rebuild the page for every row, so no case inherits the
// input of the one before.
class SpectralInput : public ::testing::Test {
public:
    void SetUp() override {
        // The language is fixed first because the tests compare captions and choose menu items by
        // their English text. The virtual clock is installed before the control exists, so the
        // control never runs on another one.
        kx::LanguageService::Instance().SetLanguage("en");
        kx::AppService::Instance().InstallClock(std::make_shared<kx::VirtualClock>());
        control = std::make_unique<Probe>();
        ASSERT_EQ(control->SetupModule(nullptr, frame_test::Rights(true)), 0);
        control->ClearMethod();
        control->Surface().Move(0, 0, 1280 * 15, 800 * 15);
        control->DisplayPage(1, false);
        // The page gets its size, its content and only then its window. The input helpers need
        // laid-out, visible widgets for their events to land on.
        control->Surface().Widget()->show();
    }
    void TearDown() override {
        // The control goes before the clock is taken away, the reverse of SetUp, so it does not
        // outlive the clock it was created under.
        control.reset();
        kx::AppService::Instance().InstallClock(nullptr);
    }
    // Reached by the cases' checks.
    kx::KxEntry* Entry(const std::string& name) {
        // The result is null if no control has the name or if it is not a KxEntry. Combo and Edit
        // use it unchecked, so their names must exist on the page.
        for (kx::Control* c : control->Surface().AllControls())
            if (c->Name() == name) return dynamic_cast<kx::KxEntry*>(c);
        return nullptr;
    }
    QComboBox* Combo(const std::string& name) { return Entry(name)->Widget()->findChild<QComboBox*>(); }
    QLineEdit* Edit(const std::string& name) { return Entry(name)->Widget()->findChild<QLineEdit*>(); }
    // The cast is unchecked and relies on the grid's widget being a QTableView.
    QTableView* Grid() { return static_cast<QTableView*>(control->KxSScan->Widget()); }
    bool ButtonsShown() {
        // True only if all of the grid's buttons are visible. isVisibleTo asks about visibility
        // relative to the page, so it does not depend on the window itself being shown.
        for (kx::KxPicButton* b : control->KxPModScan)
            if (!b->Widget()->isVisibleTo(control->Surface().Widget())) return false;
        return true;
    }
    kx::MethodPtr Stored() {
        auto m = std::make_shared<kx::Method>();
        const int32_t r = control->UpdateMethod(m);
        // Not fatal, so the method is returned even after a refusal; the message then carries the
        // reason as text.
        EXPECT_EQ(r, 0) << kx::ErrorService::Instance().ErrorText(r);
        return m;
    }

    std::unique_ptr<Probe> control;
};

// Each case on a fresh page; what it checks is what the user's pick must have reached.
TEST_F(SpectralInput, EveryChoiceEntryTakesMouseAndKeys) {
    // act makes the input and check looks at the result. Both receive the fixture as a parameter,
    // so the lambdas need no capture and one check can serve several ways of input.
    struct Case {
        const char* what;
        std::function<void(SpectralInput&)> act;
        std::function<void(SpectralInput&)> check;
    };
    auto flexible = [](SpectralInput& t) {
        EXPECT_TRUE(t.control->ListMode());
        EXPECT_TRUE(t.ButtonsShown()) << "the grid's six buttons";
        EXPECT_EQ(t.control->PnlSetup->Height(), 3500);
        // A fatal check inside a lambda leaves just that lambda, and it compiles only because the
        // lambda returns nothing. Here it protects the column access that follows.
        ASSERT_EQ(t.control->KxSScan->NrCols(), 1);
        EXPECT_EQ(t.control->KxSScan->ColParam(1)->Key(), "ExWl");
        // The saved method is a flexible one, with the grid's table.
        Click(t.control->KxPModScan[2]->Widget());  // "Add Point"
        // The typing helper counts from 0, row before column, while the grids and the method count
        // from 1, column before row. In the method's Cell the table number comes first.
        TypeIntoCell(t.Grid(), 0, 0, "350");
        const kx::MethodPtr m = t.Stored();
        EXPECT_EQ(m->ParamValueOf("ParamMode", "").ToText(), "Flexible");
        EXPECT_EQ(m->ColCount(2), 1);
        EXPECT_EQ(m->ColParam(2, 1)->Key(), "ExWl");
        EXPECT_EQ(m->RowCount(2), 1);
        EXPECT_DOUBLE_EQ(m->Cell(2, 1, 1).ToDouble(), 350.0);
    };
    auto excitation = [](SpectralInput& t) {
        EXPECT_EQ(t.control->ScanType(), 1);
        EXPECT_EQ(t.control->KxGResult->AxisCaption(1), "Ex.WL");
        // An excitation scan fixes the emission wavelength.
        const kx::MethodPtr m = t.Stored();
        EXPECT_EQ(m->ParamValueOf("ScanType", "").ToText(), "Excitation");
        // The expected wavelength is read from the instrument panel, not written as a number, so
        // the check holds whatever the panel's default is.
        EXPECT_DOUBLE_EQ(m->ParamValueOf("WLFixed", 0.0).ToDouble(), t.control->UCDRAV->CurrentSetup()->Value("EmWl").ToDouble());
    };
    auto lampOff = [](SpectralInput& t) {
        EXPECT_FALSE(t.control->AutoLamp());
        EXPECT_EQ(t.Stored()->ParamValueOf("AutoLamp", "").ToText(), "Off");
    };
    // The keys depend on the defaults of a fresh page: parameter mode and lamp stand on entry 0,
    // so Down reaches entry 1, while the scan type stands on entry 1 and Up reaches Excitation at
    // 0.
    const Case cases[] = {
        {"Flexible with the mouse", [](SpectralInput& t) { PickWithMouse(t.Combo("KxEParamMode"), 1); }, flexible},
        {"Flexible with Down", [](SpectralInput& t) { Key(t.Combo("KxEParamMode"), Qt::Key_Down); }, flexible},
        {"Flexible by its letter", [](SpectralInput& t) { Key(t.Combo("KxEParamMode"), Qt::Key_F); }, flexible},
        {"Flexible from the open list with Return",
         [](SpectralInput& t) {
             // Space opens the list. From then on the keys must go to the list's own view, since
             // the open popup handles them and not the closed box.
             Key(t.Combo("KxEParamMode"), Qt::Key_Space);
             QTest::keyClick(t.Combo("KxEParamMode")->view(), Qt::Key_Down);
             QTest::keyClick(t.Combo("KxEParamMode")->view(), Qt::Key_Return);
         },
         flexible},
        {"Excitation with the mouse", [](SpectralInput& t) { PickWithMouse(t.Combo("KxEScanType"), 0); }, excitation},
        {"Excitation with Up", [](SpectralInput& t) { Key(t.Combo("KxEScanType"), Qt::Key_Up); }, excitation},
        {"lamp off with the mouse", [](SpectralInput& t) { PickWithMouse(t.Combo("KxEAutoLamp"), 1); }, lampOff},
        {"lamp off with Down", [](SpectralInput& t) { Key(t.Combo("KxEAutoLamp"), Qt::Key_Down); }, lampOff},
        {"Flexible and back with Up",
         [](SpectralInput& t) {
             Key(t.Combo("KxEParamMode"), Qt::Key_Down);
             Key(t.Combo("KxEParamMode"), Qt::Key_Up);
         },
         [](SpectralInput& t) {
             // Going back must undo the whole switch: buttons hidden, four grid columns again, and
             // the saved mode equidistant.
             EXPECT_FALSE(t.control->ListMode());
             EXPECT_FALSE(t.control->KxPModScan[0]->Widget()->isVisibleTo(t.control->Surface().Widget()));
             EXPECT_EQ(t.control->KxSScan->NrCols(), 4);
             EXPECT_EQ(t.Stored()->ParamValueOf("ParamMode", "").ToText(), "Equidistant");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The framework has already called SetUp once and will call TearDown once more at the end,
        // so tearing down first keeps the calls paired.
        TearDown();
        SetUp();
        c.act(*this);
        c.check(*this);
    }
}

TEST_F(SpectralInput, NumbersTypedIntoTheEntriesRelayTheViews) {
    // The row counts are (end - start) / step + 1 with defaults of 400, 600 and 0.5, which gives
    // 401. A start of 300 gives 300 / 0.5 + 1 = 601, an end of 500 gives 201, and a step of 1 also
    // gives 201. The speed leaves the rows at 401.
    const struct {
        const char* entry;
        const char* text;
        int32_t rows;  // of the result table afterwards
        double firstWl;
    } cases[] = {
        {"KxEWLStart", "300", 601, 300}, {"KxEWLEnd", "500", 201, 400}, {"KxEWLStep", "1", 201, 400},
        {"KxEWLSpeed", "600", 401, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        TearDown();
        SetUp();
        kx::DataVector x, y;
        // A curve without points is enough, since only the number of curves is checked. It has to
        // be there before the typing, or a count of 0 afterwards would prove nothing.
        control->KxGResult->SetCurveData(control->KxGResult->AddCurve("shown"), x, y);
        Type(Edit(c.entry), c.text);
        EXPECT_DOUBLE_EQ(Entry(c.entry)->Value().ToDouble(), std::stod(c.text));
        EXPECT_EQ(control->KxGResult->CurveCount(), 0) << "the results shown no longer match";
        EXPECT_EQ(control->KxSResult->NrRows(), c.rows);
        EXPECT_DOUBLE_EQ(control->KxSResult->Cell(1, 1).ToDouble(), c.firstWl);
    }
    // Text where a number belongs stays as typed, and the method is refused with a reason.
    Type(Edit("KxEWLStep"), "abc");
    EXPECT_FALSE(Entry("KxEWLStep")->IsValid());
    EXPECT_NE(control->UpdateMethod(std::make_shared<kx::Method>()), 0);
}

TEST_F(SpectralInput, TheEquidistantGridTakesTypedValues) {
    // Row 0, column 1 of the view is column 2, row 1 of the grid. The result table's first column
    // holds the wavelengths, so the first intensity column, captioned with the new start value, is
    // number 2.
    TypeIntoCell(Grid(), 0, 1, "380");
    EXPECT_DOUBLE_EQ(control->KxSScan->Cell(2, 1).ToDouble(), 380.0);
    EXPECT_EQ(control->KxSResult->ColParam(2)->Caption(), "Int(380.0)");
    TypeIntoCell(Grid(), 0, 3, "20");
    // (600 - 380) / 20 + 1 = 12 scans, plus the wavelength column.
    EXPECT_EQ(control->KxSResult->NrCols(), 1 + 12) << "380 to 600 in steps of 20";
    const kx::MethodPtr m = Stored();
    // The method stores the series written out, one row per scan, and not the start, end and step
    // of the grid.
    EXPECT_EQ(m->RowCount(2), 12);
    EXPECT_DOUBLE_EQ(m->Cell(2, 1, 1).ToDouble(), 380.0);
}

TEST_F(SpectralInput, TheFlexibleGridAndItsButtonsUnderTheMouse) {
    PickWithMouse(Combo("KxEParamMode"), 1);
    ASSERT_TRUE(control->ListMode());
    kx::KxSpread& grid = *control->KxSScan;
    // Counted after the switch to the flexible grid, so the later comparisons do not depend on how
    // many rows it starts with.
    const int32_t rows = grid.NrRows();
    Click(control->KxPModScan[2]->Widget());  // "Add Point"
    EXPECT_EQ(grid.NrRows(), rows + 1);
    TypeIntoCell(Grid(), 0, 0, "350");
    EXPECT_DOUBLE_EQ(grid.Cell(1, 1).ToDouble(), 350.0);
    Click(control->KxPModScan[4]->Widget());  // "Fill down" from the cell typed into
    // The loop runs over the current number of rows, so the row just added must have been filled
    // as well.
    for (int32_t r = 1; r <= grid.NrRows(); ++r) EXPECT_DOUBLE_EQ(grid.Cell(1, r).ToDouble(), 350.0) << r;

    // The delete button follows the row selection: typing into a cell does not enable it, a click
    // on the row header does, and deleting the row disables it again.
    EXPECT_FALSE(control->KxPModScan[3]->Enabled());
    ClickRowHeader(Grid(), 0);
    EXPECT_TRUE(control->KxPModScan[3]->Enabled()) << "a row selected: Delete Point";
    Click(control->KxPModScan[3]->Widget());
    EXPECT_EQ(grid.NrRows(), rows);
    EXPECT_FALSE(control->KxPModScan[3]->Enabled());
    // The grid's own menu: a row inserted.
    ASSERT_TRUE(ChooseFromContextMenu(Grid()->viewport(), "Insert Row"));
    EXPECT_EQ(grid.NrRows(), rows + 1);
}

TEST_F(SpectralInput, DetailsButtonsOpenAndCloseTheInstrumentPanel) {
    // Both the control's own flag and the panel's actual visibility are checked, so the two cannot
    // drift apart unnoticed.
    Click(control->KxPShowDetails->Widget());
    EXPECT_TRUE(control->DetailsShown());
    EXPECT_TRUE(control->PnlInst->Widget()->isVisibleTo(control->Surface().Widget()));
    Click(control->KxPHideDetails->Widget());
    EXPECT_FALSE(control->DetailsShown());
    EXPECT_FALSE(control->PnlInst->Widget()->isVisibleTo(control->Surface().Widget()));
}

TEST_F(SpectralInput, RightButtonMenusOfTheSetupPanelAndTheViews) {
    // Emptied first, so that text found later must come from the copy. Excitation is picked
    // because it is not the default, which shows that the copied text reflects the page's current
    // choice.
    kx::clipboard::Empty();
    PickWithMouse(Combo("KxEScanType"), 0);
    ASSERT_TRUE(ChooseFromContextMenu(control->PnlSetup->Widget(), "Copy Method", QPoint(5, 5)));
    const std::string text = kx::clipboard::Text();
    EXPECT_NE(text.find("Excitation"), std::string::npos) << text;

    // In Qt scroll areas the viewport receives the mouse events of the content, so the menu is
    // opened there and not on the outer widget.
    QWidget* graph = static_cast<QAbstractScrollArea*>(control->KxGResult->Widget())->viewport();
    ASSERT_TRUE(ChooseFromContextMenu(graph, "Show Table"));
    EXPECT_FALSE(control->GraphShown());
    // The table's menu can be opened only once the table is showing, so this step relies on the
    // switch just before it.
    ASSERT_TRUE(ChooseFromContextMenu(static_cast<QTableView*>(control->KxSResult->Widget())->viewport(), "Show Graph"));
    EXPECT_TRUE(control->GraphShown());
}

}  // namespace
