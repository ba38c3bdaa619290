// The page of the spectral control: setup height, arrangement of the areas, details buttons,
// locking, rights, the parameter-mode heights and the setup panel's pop-up menu.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include "platform/controls/Clipboard.h"
#include "tests/spectral/frame_support.h"

namespace {

using frame_test::Event;
using frame_test::Probe;
using frame_test::Rights;
namespace dispid = ombrel::dispid;

// One layout case: the inputs, then the heights and tops expected from them. The expected figures
// hang together as viewHeight = height - setupHeight, setupTop = viewHeight + 15 and instTop =
// setupTop + setupPanelHeight + 15. For "EquidistantOpen" that is 10245 - 4875 = 5370, then 5385,
// then 5385 + 1260 + 15 = 6660. A new row has to keep these relations.
struct AreaCase {
    const char* name;
    bool mayCreate;
    bool detailsOpen;
    // The setup panel's share of the height drops to 0 without the right, but the opened details
    // still count: the expected setupHeight is 3585, not 0 and not 4875.
    bool revokeAfterOpening;  // details opened, then the host hands over rights without "Create"
    int32_t setupPanelHeight;
    int32_t width, height;
    // Expected
    int32_t setupHeight;
    // Height of the graph and the table alike, which is what the setup area leaves of the control.
    int32_t viewHeight;
    int32_t setupTop;
    // With the details closed this equals the control's height, so the hidden panel starts just
    // below the visible area; without the right it lies lower still, at 10260 + 1260 + 15 = 11535.
    int32_t instTop;
};

// Sizes in twips: the design size 13245 x 10245 and a smaller window.
const AreaCase kAreaCases[] = {
    {"EquidistantClosed", true, false, false, 1260, 13245, 10245, 1260 + 30, 8955, 8970, 10245},
    {"EquidistantOpen", true, true, false, 1260, 13245, 10245, 1260 + 30 + 3585, 5370, 5385, 6660},
    {"FlexibleOpen", true, true, false, 3500, 13245, 10245, 3500 + 30 + 3585, 3130, 3145, 6660},
    {"SmallWindow", true, false, false, 1260, 9000, 6000, 1290, 4710, 4725, 6000},
    {"NoCreateRight", false, false, false, 1260, 13245, 10245, 0, 10245, 10260, 11535},
    {"NoCreateRightPanelWasOpen", true, true, true, 1260, 13245, 10245, 3585, 6660, 6675, 7950},
};

class AreaLayout : public ::testing::TestWithParam<AreaCase> {};

// Sets rights, panel height and window size first and lays the page out through DisplayPage; only
// then are the details opened, by the button's own handler. The checks compare positions in twips
// with the table row and derive visibility from the right and the details state.
TEST_P(AreaLayout, AreasFollowTheSetupHeight) {
    const AreaCase& c = GetParam();
    Probe control;
    ASSERT_EQ(control.SetupModule(nullptr, Rights(c.mayCreate)), 0);
    control.PnlSetup->SetHeight(c.setupPanelHeight);
    control.Surface().SetWidth(c.width);
    control.Surface().SetHeight(c.height);
    control.DisplayPage(1, false);
    if (c.detailsOpen) control.KxPShowDetails->Press();
    // The rights are handed over a second time on the same control, so the opened details carry
    // over into the new layout. DisplayPage runs again to arrange the page under the new rights.
    if (c.revokeAfterOpening) {
        ASSERT_EQ(control.SetupModule(nullptr, Rights(false)), 0);
        control.DisplayPage(1, false);
    }

    // The areas are 15 twips wider than the control, so a width of 13245 gives 13260.
    const int32_t W = c.width + 15;
    const int32_t H = c.height;
    EXPECT_EQ(control.SetupHeight(), c.setupHeight);
    EXPECT_EQ(control.PgSetup->Width(), W);
    EXPECT_EQ(control.PgSetup->Height(), H);
    EXPECT_EQ(control.PnlResult->Top(), -30);
    EXPECT_EQ(control.PnlResult->Width(), W);
    // Starting at -30 and 45 higher than the views, the result panel ends at viewHeight + 15,
    // exactly where the setup panel begins: -30 + 8955 + 45 = 8970.
    EXPECT_EQ(control.PnlResult->Height(), c.viewHeight + 45);
    // The casts give both views the common base type, without which the braced list has no single
    // element type to loop over.
    for (kx::Control* view : {static_cast<kx::Control*>(control.KxGResult), static_cast<kx::Control*>(control.KxSResult)}) {
        EXPECT_EQ(view->Width(), W) << view->Name();
        EXPECT_EQ(view->Height(), c.viewHeight) << view->Name();
    }
    EXPECT_EQ(control.PnlSetup->Top(), c.setupTop);
    EXPECT_EQ(control.PnlSetup->Width(), W);
    EXPECT_EQ(control.PnlInst->Top(), c.instTop);
    EXPECT_EQ(control.PnlInst->Width(), W);
    EXPECT_EQ(control.UCDRAV->Width(), W - 30);
    EXPECT_EQ(control.KxPShowDetails->Top(), H - 450);
    EXPECT_EQ(control.KxPHideDetails->Top(), H - 450);
    if (c.mayCreate && c.detailsOpen && !c.revokeAfterOpening) {
        // The open instrument panel ends at the control's bottom edge.
        EXPECT_EQ(control.PnlInst->Top() + control.PnlInst->Height(), H);
    }

    // Both panels and both buttons need the right; the details state then picks which of the two
    // buttons shows, so they do not appear together.
    const bool may = c.mayCreate && !c.revokeAfterOpening;
    EXPECT_EQ(control.PnlSetup->Visible(), may);
    EXPECT_EQ(control.PnlInst->Visible(), may && c.detailsOpen);
    EXPECT_EQ(control.KxPShowDetails->Visible(), may && !c.detailsOpen);
    EXPECT_EQ(control.KxPHideDetails->Visible(), may && c.detailsOpen);
}

INSTANTIATE_TEST_SUITE_P(Frame, AreaLayout, ::testing::ValuesIn(kAreaCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Checks a control on which neither SetupModule nor DisplayPage has run: the setup height is still
// 0 while positions, captions and colours are those of the design. Later layouts start from these
// values, among them the instrument panel's 3585.
TEST(FrameLayout, CreationKeepsTheDesignUntilTheFirstLayout) {
    Probe control;
    EXPECT_EQ(control.SetupHeight(), 0);
    EXPECT_FALSE(control.DetailsShown());
    EXPECT_TRUE(control.GraphShown());
    EXPECT_FALSE(control.Loading());
    EXPECT_EQ(control.Surface().FormKey(), "DRAVOmbrel3D#UCOmbrel3D");
    EXPECT_EQ(control.PnlResult->Top(), -30);
    EXPECT_EQ(control.PnlInst->Height(), 3585);
    EXPECT_EQ(control.UCDRAV->Left(), 90);
    EXPECT_EQ(control.UCDRAV->Top(), 60);
    EXPECT_EQ(control.UCDRAV->Width(), 12495);
    EXPECT_EQ(control.UCDRAV->Height(), 3435);
    EXPECT_EQ(control.KxPShowDetails->Caption(), "Show Details");
    EXPECT_EQ(control.KxPHideDetails->Caption(), "Hide Details");
    EXPECT_EQ(control.mnuCopyMethod->Caption(), "Copy Method");
    for (kx::Panel* panel : {control.PnlResult, control.PnlSetup, control.PnlInst}) {
        EXPECT_EQ(panel->BackColor(), 16311512) << panel->Name();
    }
    const char* captions[6] = {"Add Param.", "Delete Param.", "Add Point", "Delete Point", "Fill down", "Fill down inc."};
    // Index() counts from 1 and the C++ array from 0, so button k sits at k - 1; mixing them up
    // would check the neighbour's caption. The two delete buttons, 2 and 4, start disabled.
    for (int k = 1; k <= 6; ++k) {
        kx::KxPicButton* b = control.KxPModScan[k - 1];
        EXPECT_EQ(b->Name(), "KxPModScan");
        EXPECT_EQ(b->Index(), k);
        EXPECT_EQ(b->Caption(), captions[k - 1]);
        EXPECT_EQ(b->Enabled(), k != 2 && k != 4) << k;
    }
    // DisplayPage sends the same 124 and 76 with its GraphSelected and SpreadSelected events for
    // the view that is visible.
    EXPECT_EQ(control.KxGResult->PopupCode(), 124);
    EXPECT_EQ(control.KxSResult->PopupCode(), 76);
    EXPECT_EQ(control.KxSScan->PopupCode(), 32);
}

// Opening and closing must be exact opposites. The heights are compared with those measured while
// closed, so the test holds whatever height the setup panel has; what the instrument panel gains,
// 3585, the views lose.
TEST(FrameLayout, DetailsButtonsOpenAndCloseTheInstrumentPanel) {
    Probe control;
    control.SetupModule(nullptr, Rights(true));
    control.DisplayPage(1, false);
    const int32_t closed = control.SetupHeight();
    const int32_t closedViews = control.KxGResult->Height();

    control.KxPShowDetails->Press();
    EXPECT_TRUE(control.DetailsShown());
    EXPECT_TRUE(control.PnlInst->Visible());
    EXPECT_FALSE(control.KxPShowDetails->Visible());
    EXPECT_TRUE(control.KxPHideDetails->Visible());
    EXPECT_EQ(control.SetupHeight(), closed + 3585);
    EXPECT_EQ(control.KxGResult->Height(), closedViews - 3585);

    control.KxPHideDetails->Press();
    EXPECT_FALSE(control.DetailsShown());
    EXPECT_FALSE(control.PnlInst->Visible());
    EXPECT_TRUE(control.KxPShowDetails->Visible());
    EXPECT_FALSE(control.KxPHideDetails->Visible());
    EXPECT_EQ(control.SetupHeight(), closed);
    EXPECT_EQ(control.KxGResult->Height(), closedViews);
}

// No DisplayPage follows the resize, so the new size alone has to trigger the layout. The page
// width becomes 20000 + 15 = 20015.
TEST(FrameLayout, HostResizeRearrangesTheAreas) {
    Probe control;
    control.SetupModule(nullptr, Rights(true));
    control.DisplayPage(1, false);
    control.Surface().SetWidth(20000);
    control.Surface().SetHeight(15000);
    EXPECT_EQ(control.PgSetup->Width(), 20015);
    EXPECT_EQ(control.KxSResult->Height(), 15000 - control.SetupHeight());
    EXPECT_EQ(control.KxPShowDetails->Top(), 15000 - 450);
}

// The setup area needs 6615 twips but the window has 3000, which would leave the views -3615.
// Their height stops at 0 instead, the setup panel then starts at 0 + 15, and the hide button
// stays within reach at 2550.
TEST(FrameLayout, WindowSmallerThanTheSetupAreaHidesTheViews) {
    Probe control;
    control.SetupModule(nullptr, Rights(true));
    control.KxPShowDetails->Press();
    control.Surface().SetHeight(3000);  // less than the setup area of 3000 + 30 + 3585
    control.DisplayPage(1, false);
    EXPECT_EQ(control.SetupHeight(), 3000 + 30 + 3585);
    EXPECT_EQ(control.KxGResult->Height(), 0);
    EXPECT_EQ(control.PnlSetup->Top(), 15);
    EXPECT_EQ(control.KxPHideDetails->Top(), 3000 - 450);
}

struct LockCase {
    int32_t page;
    bool locked;
};

class DisplayPageLock : public ::testing::TestWithParam<LockCase> {};

// Locking affects editing and the views' menus but not the announcement: the two events are the
// same for both pages, locked or not.
TEST_P(DisplayPageLock, LockingDisablesEditingAndBothContextMenus) {
    const LockCase c = GetParam();
    Probe control;
    control.SetupModule(nullptr, Rights(true));
    // Listening starts after SetupModule, so the log holds only what DisplayPage raises.
    auto log = frame_test::Listen(control.Events());
    control.DisplayPage(c.page, c.locked);
    EXPECT_EQ(control.PnlSetup->Enabled(), !c.locked);
    EXPECT_EQ(control.PnlInst->Enabled(), !c.locked);
    EXPECT_EQ(control.KxGResult->EnablePopup(), !c.locked);
    EXPECT_EQ(control.KxSResult->EnablePopup(), !c.locked);
    // The graph is the visible view after creation.
    EXPECT_EQ(log->events, (std::vector<Event>{{dispid::GraphSelected, {124}}, {dispid::SpreadSelected, {0}}}));
}

INSTANTIATE_TEST_SUITE_P(Frame, DisplayPageLock,
                         ::testing::Values(LockCase{1, false}, LockCase{2, false}, LockCase{1, true}, LockCase{2, true}));

// The counterpart with the table in front: the hidden view is announced with 0, and the graph's
// event still comes first. The switch to the table happens before listening starts, which keeps
// its own events out of the log.
TEST(FrameLayout, DisplayPageAnnouncesTheTableWhenItIsTheVisibleView) {
    Probe control;
    control.SetupModule(nullptr, Rights(true));
    control.HandleMenuCommand("Graph", "ShowTable");
    ASSERT_FALSE(control.GraphShown());
    auto log = frame_test::Listen(control.Events());
    control.DisplayPage(1, false);
    EXPECT_EQ(log->events, (std::vector<Event>{{dispid::GraphSelected, {0}}, {dispid::SpreadSelected, {76}}}));
}

// ClearMethod brings the control to the mode without a list, with a panel height of 1260. Picking
// a mode must then rearrange the page by itself, as no DisplayPage follows.
TEST(FrameLayout, ParameterModeSetsTheSetupPanelHeightAndButtons) {
    Probe control;
    control.SetupModule(nullptr, Rights(true));
    control.ClearMethod();
    control.DisplayPage(1, false);
    EXPECT_FALSE(control.ListMode());
    EXPECT_EQ(control.PnlSetup->Height(), 1260);
    EXPECT_EQ(control.SetupHeight(), 1260 + 30);
    for (kx::KxPicButton* b : control.KxPModScan) EXPECT_FALSE(b->Visible());
    // The entry grid stays inside the panel.
    EXPECT_LE(control.KxSScan->Top() + control.KxSScan->Height(), control.PnlSetup->Height());

    // The details are opened before the mode changes, so that the growing setup panel has
    // something below it to push against: the setup area becomes 3500 + 30 + 3585 = 7115.
    control.KxPShowDetails->Press();
    control.KxEParamMode->PickChoice(2);  // "Flexible", as the user picks it
    EXPECT_TRUE(control.ListMode());
    EXPECT_EQ(control.PnlSetup->Height(), 3500);
    for (kx::KxPicButton* b : control.KxPModScan) EXPECT_TRUE(b->Visible());
    EXPECT_EQ(control.SetupHeight(), 3500 + 30 + 3585);
    // The instrument panel stays below the setup panel, inside the control.
    EXPECT_EQ(control.PnlInst->Top(), control.PnlSetup->Top() + control.PnlSetup->Height() + 15);
    EXPECT_EQ(control.PnlInst->Top() + control.PnlInst->Height(), control.Surface().Height());
    EXPECT_LE(control.KxSScan->Top() + control.KxSScan->Height(), control.PnlSetup->Height());

    // Going back to the first mode with the details still open takes off only the 2240 twips the
    // setup panel had gained, leaving 4875.
    control.KxEParamMode->PickChoice(1);
    EXPECT_EQ(control.PnlSetup->Height(), 1260);
    EXPECT_EQ(control.SetupHeight(), 1260 + 30 + 3585);
}

// Sends a lone button press to the control's widget, at a place given in twips from its top left
// corner. sendEvent delivers it before returning, so callers can check the outcome at once.
void PressMouse(kx::Control& at, Qt::MouseButton button, int32_t xTwips, int32_t yTwips) {
    const QPointF pos(kx::PixelsFromTwips(xTwips), kx::PixelsFromTwips(yTwips));
    QMouseEvent press(QEvent::MouseButtonPress, pos, at.Widget()->mapToGlobal(pos), button, button, Qt::NoModifier);
    QApplication::sendEvent(at.Widget(), &press);
}

TEST(FrameLayout, RightButtonOnTheSetupPanelOpensTheMenuAndCopyMethodCopies) {
    Probe control;
    control.SetupModule(nullptr, Rights(true));
    control.ClearMethod();
    kx::MenuItem* chosen = nullptr;
    // Stands in for the user's pick in a pop-up menu. It holds `chosen` by reference, so setting
    // that variable later decides what the next menu returns; while it is null, nothing is picked.
    kx::PopupMenu::ScriptedChoice = [&](kx::PopupMenu&) { return chosen; };

    PressMouse(*control.PnlSetup, Qt::LeftButton, 600, 300);
    PressMouse(*control.PnlSetup, Qt::MiddleButton, 600, 300);
    EXPECT_EQ(control.mnuPopUp->ShownCount(), 0);

    PressMouse(*control.PnlSetup, Qt::RightButton, 600, 300);
    EXPECT_EQ(control.mnuPopUp->ShownCount(), 1);

    // Emptied first, so the text found afterwards can only come from this copy.
    kx::clipboard::Empty();
    chosen = control.mnuCopyMethod;
    PressMouse(*control.PnlSetup, Qt::RightButton, 600, 300);
    EXPECT_EQ(control.mnuPopUp->ShownCount(), 2);
    EXPECT_NE(kx::clipboard::Text().find("Scan Type\t"), std::string::npos) << kx::clipboard::Text();
    // The hook belongs to the class and outlives this test, while its lambda refers to a local
    // variable; left in place, the next menu would read a dead reference.
    kx::PopupMenu::ScriptedChoice = nullptr;
}

TEST(FrameLayout, TheScanSettingsCarryTheirDesignValues) {
    Probe control;
    struct Case {
        const char* name;
        const char* caption;
        const char* unit;  // nullptr: a choice, no unit to show
        const char* range;  // the speed's comes from the instrument later
        int32_t ctrlType;
    };
    const Case cases[] = {
        {"KxEScanType", "Scan X-Axis", nullptr, "{Excitation;Emission}", kx::ControlType::Choice},
        {"KxEWLStart", "Start", "nm", "", kx::ControlType::Number},
        {"KxEWLEnd", "End", "nm", "", kx::ControlType::Number},
        {"KxEWLSpeed", "Speed", "nm/min", "", kx::ControlType::Number},
        {"KxEWLStep", "Step", "nm", "[.5;5]", kx::ControlType::Number},
    };
    for (const Case& c : cases) {
        kx::KxEntry* entry = nullptr;
        // Entries are looked up by name among the form's controls. A control of that name but
        // another type also leaves the pointer null, and the ASSERT below then stops the test
        // before it is used.
        for (kx::Control* k : control.Surface().AllControls())
            if (k->Name() == c.name) entry = dynamic_cast<kx::KxEntry*>(k);
        ASSERT_NE(entry, nullptr) << c.name;
        EXPECT_EQ(entry->Caption(), c.caption) << c.name;
        if (c.unit) {
            EXPECT_EQ(entry->Unit(), c.unit) << c.name;
        }
        EXPECT_EQ(entry->Range(), c.range) << c.name;
        EXPECT_EQ(entry->CtrlType(), c.ctrlType) << c.name;
        // The interval is checked for the step entry alone, .1 within its range of .5 to 5.
        if (std::string(c.name) == "KxEWLStep") {
            EXPECT_DOUBLE_EQ(entry->Interval(), .1);
        }
    }
}

}  // namespace

namespace {

// The result views as the form designs them.
TEST(ResultViewLooks, TheDesignedFontsColoursAndStylesAreSet) {
    Probe control;
    const kx::KxGraph& g = *control.KxGResult;
    EXPECT_EQ(g.FontName(), "Tahoma");
    EXPECT_DOUBLE_EQ(g.FontSize(), 9);
    EXPECT_EQ(g.BorderStyle(), 1);
    EXPECT_EQ(g.GraphBackColor(), 16777215);
    EXPECT_EQ(g.GridColor(), 14737632);
    EXPECT_DOUBLE_EQ(g.TickSpacing(1), 0.2);
    EXPECT_DOUBLE_EQ(g.TickSpacing(2), 0.1);
    // Automatic spacing is on for both axes, yet the fixed spacings of the design above must still
    // be readable.
    EXPECT_TRUE(g.AutoTickSpacing(1) && g.AutoTickSpacing(2));
    EXPECT_EQ(g.LegendPosition(), 1);
    // Curve styles count from 1, so there must be one before CurveStyleAt(1) is read.
    ASSERT_EQ(g.CurveStyleCount(), 1);
    EXPECT_EQ(g.CurveStyleAt(1).colorBgr, 16711680);
    EXPECT_EQ(g.CurveStyleAt(1).symbolSize, 6);
    const kx::KxSpread& t = *control.KxSResult;
    EXPECT_EQ(t.FontName(), "Tahoma");
    EXPECT_TRUE(t.CaptionBold());
    // The design value is negative, so the expectation goes through the table's own ColorOf
    // conversion instead of comparing the raw number.
    EXPECT_EQ(t.CaptionColor(), kx::KxSpread::ColorOf(-2147483633));
    EXPECT_EQ(t.BackColor(), 16311512);
}

}  // namespace
