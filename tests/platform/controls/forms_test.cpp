// Containers and form elements: control lists, twips, events, menus and modal dialog forms.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>

#include "platform/controls/Container.h"
#include "platform/controls/KxEntry.h"
#include "platform/controls/KxGraph.h"
#include "platform/controls/KxPicButton.h"
#include "platform/controls/KxSpread.h"
#include "platform/controls/UCDRAV.h"

using namespace kx;

namespace {

// Lists the controls in the order ControlAt gives them. An index below 0 marks a control outside a
// control array; one inside is written with its index, as in KxPModScan(2).
std::vector<std::string> Names(ControlContainer& form) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < form.ControlCount(); ++i) {
        NamedControl& c = form.ControlAt(i);
        out.push_back(c.Index() < 0 ? c.Name() : c.Name() + "(" + std::to_string(c.Index()) + ")");
    }
    return out;
}

TEST(Forms, TheControlListIsDepthFirstInCreationOrder) {
    UserControl uc("DRAVTest#UCTest", "UCTest");
    auto* page = uc.Add<Frame>("PgSetup");
    auto* result = page->Add<Panel>("PnlResult");
    result->Add<KxGraph>("KxGResult");
    result->Add<KxSpread>("KxSResult");
    auto* setup = page->Add<Panel>("PnlSetup");
    setup->Add<KxEntry>("KxEParamMode");
    // The two buttons share one name and differ by index alone.
    for (int i = 1; i <= 2; ++i) setup->Add<KxPicButton>("KxPModScan", i);
    auto* inst = page->Add<Panel>("PnlInst");
    inst->Add<UCDRAV>("UCDRAV");
    auto* menu = uc.Add<PopupMenu>("mnuPopUp");
    menu->AddItem("mnuCopyMethod", "Copy Method");
    EXPECT_EQ(Names(uc), (std::vector<std::string>{"PgSetup", "PnlResult", "KxGResult", "KxSResult", "PnlSetup",
                                                   "KxEParamMode", "KxPModScan(1)", "KxPModScan(2)", "PnlInst",
                                                   "UCDRAV", "mnuPopUp", "mnuCopyMethod"}))
        << "the instrument panel's own entries are not form controls";
    EXPECT_EQ(uc.FormKey(), "DRAVTest#UCTest");
    // Twelve controls are listed, so 0 to 11 are valid and 12 is the first index past the end.
    EXPECT_THROW(uc.ControlAt(12), Failure);
    EXPECT_THROW(uc.ControlAt(-1), Failure);

    // A teardown walk over every control: those without ReleaseExtender say so.
    int released = 0;
    for (int32_t i = 0; i < uc.ControlCount(); ++i)
        if (uc.ControlAt(i).HasReleaseExtender()) {
            uc.ControlAt(i).ReleaseExtender();
            ++released;
        }
    EXPECT_EQ(released, 6);

    // PnlSetup goes with its entry and its two buttons: 12 - 4 = 8.
    delete setup;  // a container takes its children along and leaves the list
    EXPECT_EQ(uc.ControlCount(), 8);
}

TEST(Forms, SizesAreTwipsAndReadBackAsSet) {
    UserControl uc("T#U", "U");
    auto* panel = uc.Add<Panel>("PnlSetup");
    panel->Move(0, 3570, 13000, 3000);
    // At 15 twips to the pixel, 3570 is exactly 238, while 13000 is 866.67 and rounds to 867.
    EXPECT_EQ(panel->Widget()->geometry(), QRect(0, 238, 867, 200));
    panel->SetHeight(3500);  // 233.3 pixels
    // The set value is kept beside the rounded pixels; worked out from 233 pixels it would read
    // 3495.
    EXPECT_EQ(panel->Height(), 3500);
    EXPECT_EQ(panel->Widget()->height(), 233);
    panel->SetTop(-30);
    EXPECT_EQ(panel->Top(), -30);
    // Property names are matched without regard to case.
    panel->SetProperty("width", 1905);
    EXPECT_EQ(panel->Width(), 1905);
    // Resized by someone else (a layout, the host): the pixels count.
    panel->Widget()->resize(100, 50);
    EXPECT_EQ(panel->Width(), 1500);
    EXPECT_EQ(panel->Height(), 750);
    EXPECT_THROW(panel->SetProperty("Caption", "x"), Failure) << "a panel has no caption";
    EXPECT_THROW(panel->SetProperty("Colour", 1), Failure);

    panel->SetBackColor(16311512);  // 0x00F8E4D8: blue F8, green E4, red D8
    EXPECT_EQ(panel->Widget()->palette().color(QPalette::Window), QColor(0xD8, 0xE4, 0xF8));
    // Qt paints a child widget's palette background by itself only with this flag set, so the
    // colour alone would not show.
    EXPECT_TRUE(panel->Widget()->autoFillBackground());
    EXPECT_EQ(panel->BackColor(), 16311512);

    auto* frame = uc.Add<Frame>("PgSetup");
    frame->SetProperty("Caption", "Setup");
    EXPECT_EQ(static_cast<QGroupBox*>(frame->Widget())->title(), "Setup");
    panel->SetVisible(false);
    EXPECT_FALSE(panel->Visible());
    panel->SetVisible(true);
    EXPECT_TRUE(panel->Visible()) << "its own flag, the surface is not shown";
}

TEST(Forms, ContainersReportResizesAndMouseButtonsInTwips) {
    UserControl uc("T#U", "U");
    auto* panel = uc.Add<Panel>("PnlSetup");
    int resized = 0;
    uc.Resized = [&] { ++resized; };
    uc.SetWidth(13245);
    uc.SetHeight(10245);
    // Width and height are set one after the other, and each reports at once, although the surface
    // is still hidden.
    EXPECT_EQ(resized, 2);
    // Qt holds back the resize event of a hidden widget until it is shown, so the third report is
    // checked after show() and processEvents().
    uc.Widget()->resize(800, 600);  // the host's window
    uc.Widget()->show();
    QApplication::processEvents();
    EXPECT_EQ(resized, 3);
    EXPECT_EQ(uc.Width(), 12000);

    std::vector<std::tuple<int, int32_t, int32_t>> downs;
    panel->MouseDown = [&](int b, int32_t x, int32_t y) { downs.emplace_back(b, x, y); };
    panel->Move(0, 0, 6000, 3000);
    for (Qt::MouseButton b : {Qt::RightButton, Qt::LeftButton}) {
        // Pixel 10, 20 is reported as 150, 300 twips, with 2 for the right button and 1 for the
        // left.
        QMouseEvent e(QEvent::MouseButtonPress, QPointF(10, 20), panel->Widget()->mapToGlobal(QPointF(10, 20)), b, b,
                      Qt::NoModifier);
        QApplication::sendEvent(panel->Widget(), &e);
    }
    EXPECT_EQ(downs, (std::vector<std::tuple<int, int32_t, int32_t>>{{2, 150, 300}, {1, 150, 300}}));
}

TEST(Forms, PopupMenuChoiceRunsTheItem) {
    UserControl uc("T#U", "U");
    auto* panel = uc.Add<Panel>("PnlSetup");
    auto* menu = uc.Add<PopupMenu>("mnuPopUp");
    MenuItem* copy = menu->AddItem("mnuCopyMethod", "Copy Method");
    int copies = 0;
    copy->Click = [&] { ++copies; };
    // The script takes the place of the user's pick and returns the first item even when it is
    // disabled, so the menu itself has to ignore that choice.
    PopupMenu::ScriptedChoice = [&](PopupMenu& m) {
        EXPECT_EQ(&m, menu);
        return m.Items().front();
    };
    menu->Popup(*panel, 300, 150);
    copy->SetEnabled(false);
    menu->Popup(*panel, 300, 150);
    copy->SetEnabled(true);
    copy->SetProperty("Caption", "Methode kopieren");
    EXPECT_EQ(copy->Caption(), "Methode kopieren");
    PopupMenu::ScriptedChoice = [](PopupMenu&) -> MenuItem* { return nullptr; };  // dismissed
    menu->Popup(*panel, 0, 0);
    PopupMenu::ScriptedChoice = nullptr;
    // Of three showings one ran the item: the second met it disabled, the third was dismissed. All
    // three still count as shown.
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(menu->ShownCount(), 3);
    auto actions = menu->Widget()->actions();
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions.front()->text(), "Methode kopieren");
    delete menu;  // its items stay controls of the form, without a menu
    // The item was enabled again above, so Trigger still runs its Click after the menu is gone.
    copy->Trigger();
    EXPECT_EQ(copies, 2);
}

// The dialog is declared before its buttons because their initialisers add them to it. That order
// also makes OK control 0 and Cancel control 1.
struct DialogFixture : ::testing::Test {
    UserControl owner{"T#U", "U"};
    DialogForm dlg{"DRAVTest#DlgAddParam", "DlgAddParam", "Add Scan Parameter"};
    Button* ok = dlg.Add<Button>("OKButton");
    Button* cancel = dlg.Add<Button>("CancelButton");
    bool okPressed = false;
    int shown = 0;

    void SetUp() override {
        dlg.SetFont("Tahoma");
        dlg.Move(0, 0, 4500, 2400);
        ok->SetCaption("OK");
        ok->SetDefault(true);
        cancel->SetCaption("Cancel");
        cancel->SetCancel(true);
        // The handlers note the answer and hide the form; hiding is what lets ShowModal return.
        ok->Click = [this] {
            okPressed = true;
            dlg.Hide();
        };
        cancel->Click = [this] {
            okPressed = false;
            dlg.Hide();
        };
        owner.Move(3000, 1500, 12000, 9000);
    }
    void TearDown() override { DialogForm::ScriptedModal = nullptr; }
};

TEST_F(DialogFixture, ShowModalReturnsWhenOkOrCancelHidesTheForm) {
    // The script replaces the modal loop. It runs while the form is shown and placed, and must
    // hide the form as a user would.
    DialogForm::ScriptedModal = [this](DialogForm& d) {
        ++shown;
        EXPECT_TRUE(d.IsShown());
        // Centred over the owner.
        QRect o(owner.Widget()->mapToGlobal(QPoint(0, 0)), owner.Widget()->size());
        QRect g = d.Widget()->geometry();
        // QRect::center() works in whole pixels, so odd and even sizes can differ by one.
        EXPECT_LE(std::abs(g.center().x() - o.center().x()), 1);
        EXPECT_LE(std::abs(g.center().y() - o.center().y()), 1);
        static_cast<Button*>(&d.ControlAt(0))->Press();
    };
    dlg.ShowModal(&owner);
    EXPECT_TRUE(okPressed);
    EXPECT_FALSE(dlg.IsShown());

    // Escape is the Cancel button.
    DialogForm::ScriptedModal = [this](DialogForm& d) {
        ++shown;
        // The key goes to the form's own widget, not to the button, so the form has to find its
        // Cancel button.
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(d.Widget(), &esc);
    };
    dlg.ShowModal(&owner);
    EXPECT_FALSE(okPressed);
    EXPECT_FALSE(dlg.IsShown());
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(dlg.Caption(), "Add Scan Parameter");
    EXPECT_EQ(dlg.Widget()->font().family(), "Tahoma");
}

TEST_F(DialogFixture, TheRealModalLoopEndsOnHide) {
    // No script: a real modal loop, closed by the OK button's handler from within the loop.
    QMetaObject::invokeMethod(
        dlg.Widget(), [this] { static_cast<QPushButton*>(ok->Widget())->click(); }, Qt::QueuedConnection);
    // The click queued above is delivered once the loop inside ShowModal handles events. A direct
    // click would hide the form before it was shown and leave nothing to end the loop.
    dlg.ShowModal(&owner);
    EXPECT_TRUE(okPressed);
    EXPECT_FALSE(dlg.IsShown());
}

TEST(Forms, AHostClosingItsWindowFirstLeavesTheControlsSafe) {
    auto uc = std::make_unique<UserControl>("T#U", "U");
    auto* panel = uc->Add<Panel>("PnlResult");
    panel->Add<KxGraph>("KxGResult");
    panel->Add<KxSpread>("KxSResult");
    panel->Add<KxEntry>("KxEWLStart");
    auto* window = new QWidget;
    // With this parent the surface belongs to the window, and Qt deletes it and its child widgets
    // along with the window.
    uc->Widget()->setParent(window);
    delete window;  // takes the surface's widgets along
    // The controls live on without widgets, so code that uses Widget() after this point has to
    // expect null.
    EXPECT_EQ(uc->Widget(), nullptr);
    EXPECT_EQ(panel->Widget(), nullptr);
    uc.reset();  // the module ends later: nothing is deleted twice
}

}  // namespace
