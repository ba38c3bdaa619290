// Entry fields and picture buttons on real widgets (offscreen).

#include <gtest/gtest.h>

#include <functional>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "platform/controls/Container.h"
#include "platform/controls/KxEntry.h"
#include "platform/controls/KxPicButton.h"
#include "tests/support/UserInput.h"

using namespace kx;

namespace {

// The counters are shared by the entries of one test. The test framework builds a new fixture for
// each test, so they start at 0.
struct EntryFixture : ::testing::Test {
    UserControl form{"Test#Form", "UCTest"};
    int valueEvents = 0, selectionEvents = 0;

    KxEntry* Make(int32_t ctrlType, const std::string& range) {
        // The number of children so far makes the name unique: KxE0, KxE1 and so on.
        auto* e = form.Add<KxEntry>("KxE" + std::to_string(form.Children().size()));
        e->SetCtrlType(ctrlType);
        e->SetRange(range);
        // The handlers are attached after the type and range are set, so this setup cannot add to
        // the counters.
        e->ValueChanged = [this] { ++valueEvents; };
        e->SelectionChanged = [this] { ++selectionEvents; };
        return e;
    }
    static QLineEdit* Edit(KxEntry* e) { return e->Widget()->findChild<QLineEdit*>(); }
    static QComboBox* Combo(KxEntry* e) { return e->Widget()->findChild<QComboBox*>(); }
};

struct RangeCase {
    int32_t ctrlType;
    const char* range;
    Variant value;
    bool valid;
};

TEST_F(EntryFixture, ValuesAreValidatedAgainstTheThreeRangeForms) {
    // An interval in brackets includes its ends, ">0" excludes 0 itself, and braces list the
    // choices. An empty range accepts any number but still refuses text that does not read as one.
    const RangeCase cases[] = {
        {ControlType::Number, "[10;1500]", 1200.0, true},
        {ControlType::Number, "[10;1500]", 1500.0, true},  // closed interval
        {ControlType::Number, "[10;1500]", 5.0, false},
        {ControlType::Number, "[.5;5]", 0.5, true},
        {ControlType::Number, "[.5;5]", 0.4, false},
        {ControlType::Number, ">0", 0.0, false},
        {ControlType::Number, ">0", 0.1, true},
        {ControlType::Number, ">0", -1.0, false},
        {ControlType::Number, "", 42.0, true},
        {ControlType::Number, "", "12,5", false},  // a comma is no decimal mark
        {ControlType::Number, "[10;1500]", "700", true},  // text that reads as a number
        {ControlType::Choice, "{On;Off}", "off", true},   // letter case does not matter
        {ControlType::Choice, "{On;Off}", "Maybe", false},
        {ControlType::Choice, "{}", "", false},  // nothing to choose
    };
    for (const auto& c : cases) {
        KxEntry* e = Make(c.ctrlType, c.range);
        e->SetValue(c.value);
        EXPECT_EQ(e->IsValid(), c.valid) << c.range << " with " << c.value.ToText();
    }
    EXPECT_EQ(valueEvents + selectionEvents, 0) << "programmatic sets raise no events";
}

TEST_F(EntryFixture, AnInvalidValueStaysAsTypedAndIsShownAsInvalid) {
    KxEntry* number = Make(ControlType::Number, "[10;1500]");
    number->SetValue("12,5");
    EXPECT_EQ(number->Value(), Variant("12,5"));
    EXPECT_EQ(Edit(number)->text(), "12,5");
    // Only the presence of a style sheet is checked, so the look of the invalid mark can change
    // freely. It must vanish once a valid value is set.
    EXPECT_FALSE(Edit(number)->styleSheet().isEmpty());
    number->SetValue(700.0);
    EXPECT_EQ(number->Value(), Variant(700.0));
    EXPECT_TRUE(Edit(number)->styleSheet().isEmpty());

    KxEntry* choice = Make(ControlType::Choice, "{Excitation;Emission}");
    choice->SetValue("Synchronous");
    EXPECT_EQ(choice->Value(), Variant("Synchronous"));
    // Text outside the list selects no item, index -1, and is shown through the placeholder
    // instead.
    EXPECT_EQ(Combo(choice)->currentIndex(), -1);
    EXPECT_EQ(Combo(choice)->placeholderText(), "Synchronous");
    choice->SetValue("EMISSION");
    // The match ignores letter case, and the value takes the spelling of the list.
    EXPECT_EQ(choice->Value(), Variant("Emission"));
    EXPECT_EQ(Combo(choice)->currentIndex(), 1);
}

TEST_F(EntryFixture, OnlyUserChangesRaiseEvents) {
    KxEntry* number = Make(ControlType::Number, "[10;1500]");
    number->SetValue(400.0);
    number->SetRange(">0");
    EXPECT_EQ(valueEvents, 0);

    // A user's typing through the real line edit.
    user_input::Type(Edit(number), "600");
    EXPECT_EQ(valueEvents, 1);
    // Typed text that reads as a number is stored as a double, not as text; this is why "600.0"
    // below counts as the same value.
    EXPECT_EQ(number->Value(), Variant(600.0));
    number->TypeText("600.0");  // the same number written differently is no change
    EXPECT_EQ(valueEvents, 1);
    number->TypeText("abc");
    // Invalid text is a change like any other: the event is raised and the text itself becomes the
    // value.
    EXPECT_EQ(valueEvents, 2);
    EXPECT_EQ(number->Value(), Variant("abc"));

    KxEntry* choice = Make(ControlType::Choice, "{Equidistant;Flexible}");
    choice->SetValue("Flexible");
    EXPECT_EQ(selectionEvents, 0);
    ASSERT_TRUE(user_input::PickWithMouse(Combo(choice), 0));  // a user's pick in the real list
    EXPECT_EQ(selectionEvents, 1);
    EXPECT_EQ(choice->Value(), Variant("Equidistant"));
    choice->PickChoice(1);  // the item already shown
    EXPECT_EQ(selectionEvents, 1);
    // PickChoice counts from 1 while the combo's index starts at 0, so 2 is Flexible and 3 lies
    // past the end.
    choice->PickChoice(2);
    EXPECT_EQ(selectionEvents, 2);
    EXPECT_THROW(choice->PickChoice(3), Failure);
}

// Qt moves the combo's index before it reports the pick: the entry must still see the change.
TEST_F(EntryFixture, EveryWayAUserPicksAChoiceRaisesSelectionChangedOnce) {
    struct Case {
        const char* what;
        const char* start;  // the value set by the program first
        std::function<void(QComboBox*)> act;
        const char* after;
        int events;
    };
    using namespace user_input;
    // Each row starts from a value set by the program, performs one user action and states the
    // value and number of events afterwards. The rows that end where they began, such as Up at the
    // first item or Escape from the open list, must raise nothing.
    const Case cases[] = {
        {"mouse on another item", "Excitation", [](QComboBox* c) { PickWithMouse(c, 1); }, "Emission", 1},
        {"mouse on the item shown", "Emission", [](QComboBox* c) { PickWithMouse(c, 1); }, "Emission", 0},
        {"Down", "Excitation", [](QComboBox* c) { Key(c, Qt::Key_Down); }, "Emission", 1},
        {"Up", "Synchronous", [](QComboBox* c) { Key(c, Qt::Key_Up); }, "Emission", 1},
        {"Up at the first item", "Excitation", [](QComboBox* c) { Key(c, Qt::Key_Up); }, "Excitation", 0},
        {"End", "Excitation", [](QComboBox* c) { Key(c, Qt::Key_End); }, "Synchronous", 1},
        {"a typed letter", "Excitation", [](QComboBox* c) { Key(c, Qt::Key_S); }, "Synchronous", 1},
        {"open list, Down, Return", "Excitation",
         [](QComboBox* c) {
             Key(c, Qt::Key_Space);  // opens the list
             QTest::keyClick(c->view(), Qt::Key_Down);
             QTest::keyClick(c->view(), Qt::Key_Return);
         },
         "Emission", 1},
        {"open list, Escape", "Excitation",
         [](QComboBox* c) {
             Key(c, Qt::Key_Space);
             QTest::keyClick(c->view(), Qt::Key_Down);
             QTest::keyClick(c->view(), Qt::Key_Escape);
         },
         "Excitation", 0},
    };
    for (const auto& c : cases) {
        // The counter is shared by the entries made in this loop, so it is reset for each row.
        selectionEvents = 0;
        KxEntry* e = Make(ControlType::Choice, "{Excitation;Emission;Synchronous}");
        e->Move(0, 0, 3000, 330);
        e->SetValue(c.start);
        c.act(Combo(e));
        EXPECT_EQ(e->Value(), Variant(c.after)) << c.what;
        EXPECT_EQ(selectionEvents, c.events) << c.what;
        // All entries are placed at the same spot; hiding this one keeps it out of the way of the
        // next row's mouse and key input.
        e->SetVisible(false);
    }
}

TEST_F(EntryFixture, TypingIntoANumberEntryRaisesValueChangedOnceItIsCommitted) {
    KxEntry* e = Make(ControlType::Number, "[.5;5]");
    e->Move(0, 0, 3000, 330);
    e->SetInterval(0.1);
    e->SetValue(1.0);
    using namespace user_input;
    Type(Edit(e), "2.5");
    EXPECT_EQ(e->Value(), Variant(2.5));
    EXPECT_EQ(valueEvents, 1);
    Type(Edit(e), "2.50", Qt::Key_Tab);  // the same number: no change
    EXPECT_EQ(valueEvents, 1);
    Key(Edit(e), Qt::Key_Up);  // one interval up
    // Adding 0.1 in binary need not give exactly the double nearest to 2.6, so the comparison
    // allows a few units in the last place.
    EXPECT_DOUBLE_EQ(e->Value().ToDouble(), 2.6);
    EXPECT_EQ(valueEvents, 2);
    Type(Edit(e), "9");
    // 9 lies outside [.5;5], yet the event is raised: validity does not decide whether a change is
    // reported.
    EXPECT_EQ(valueEvents, 3);
    EXPECT_FALSE(e->IsValid()) << "outside the range it stays as typed";
}

TEST_F(EntryFixture, ANewChoiceListKeepsTheSelectionByTextElseByPosition) {
    KxEntry* e = Make(ControlType::Choice, "{Excitation;Emission}");
    e->SetValue("Emission");
    e->SetRange("{Anregung;Emission}");
    // The text Emission is in both lists, so the selection follows it.
    EXPECT_EQ(e->Value(), Variant("Emission"));
    e->SetValue("Anregung");
    e->SetRange("{Excitation;Emission}");  // translated back: same position
    EXPECT_EQ(e->Value(), Variant("Excitation"));
    // Neither new text matches, so the first position carries Excitation over to ExWl. The empty
    // list then leaves nothing selected and the value becomes empty text.
    e->SetRange("{ExWl;EmWl}");
    e->SetRange("{}");
    EXPECT_EQ(e->Value(), Variant(""));
    e->SetRange("{ExWl;EmWl}");
    EXPECT_EQ(e->Value(), Variant("ExWl")) << "a list that was empty starts at its first item";
    EXPECT_EQ(selectionEvents, 0);
}

TEST_F(EntryFixture, DescriptorAndKindFollowTheEntry) {
    KxEntry* e = Make(ControlType::Number, "[.5;5]");
    e->SetID("WLStep");
    e->SetCaption("Step");
    e->SetUnit("nm");
    e->SetOutFormat("0.0");
    e->SetInterval(0.1);
    e->SetValue(0.5);
    EXPECT_EQ(Edit(e)->text(), "0.5");
    EXPECT_EQ(e->CtrlType(), ControlType::Number);
    EXPECT_EQ(e->DataType(), DataType::Double);
    // Changing the descriptor returned here must not reach the entry, which the key set below
    // checks.
    ParamDescPtr d = e->Param();
    EXPECT_EQ(d->Key(), "WLStep");
    EXPECT_EQ(d->Caption(), "Step");
    EXPECT_EQ(d->Unit(), "nm");
    EXPECT_EQ(d->Range(), "[.5;5]");
    d->SetKey("Other");
    EXPECT_EQ(e->ID(), "WLStep") << "Param is the caller's copy";

    KxEntry* c = Make(ControlType::Choice, "{On;Off}");
    EXPECT_EQ(c->CtrlType(), ControlType::Choice);
    EXPECT_EQ(c->DataType(), DataType::Text);
    // The interval is unfinished and has to be refused before anything is stored, so the old list
    // stays in force.
    EXPECT_THROW(c->SetRange("[1;"), Failure);
    EXPECT_EQ(c->Range(), "{On;Off}") << "a range that is not understood changes nothing";

    // Late-bound texts, as a translation applies them.
    e->SetProperty("Caption", "Schritt");
    EXPECT_EQ(e->Caption(), "Schritt");
    EXPECT_THROW(e->SetProperty("NoSuchProperty", 1), Failure);
}

TEST_F(EntryFixture, ACaptionWiderThanItsColumnIsNeverCut) {
    KxEntry* e = Make(ControlType::Choice, "{Anregung;Emission}");
    // 300 units make 20 pixels, that is 15 units to a pixel, and the last check of this test
    // relies on that.
    e->SetLabelWidth(300);  // 20 pixels
    e->SetCaption("Scan X-Achse");
    e->Move(0, 0, 3000, 330);
    auto* label = e->Widget()->findChild<QLabel*>();
    // Measuring with the label's own font keeps the check independent of the fonts installed on
    // the machine.
    EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()));
    EXPECT_GE(Combo(e)->x(), label->x() + label->width()) << "the field gives way";
    e->SetCaption("X");
    EXPECT_EQ(label->width(), 20) << "a short caption keeps the column";
}

TEST_F(EntryFixture, ReleaseExtenderDropsTheHandlers) {
    KxEntry* e = Make(ControlType::Number, "");
    e->ReleaseExtender();
    // The entry itself still works after the release; typing is a user change that would raise
    // ValueChanged if the handler were still attached.
    e->TypeText("5");
    EXPECT_EQ(valueEvents, 0);
}

TEST(PicButton, ClickPassesTheArrayIndexOnlyWhenAUserCanReachIt) {
    UserControl form("Test#Form", "UCTest");
    auto* panel = form.Add<Panel>("PnlSetup");
    std::vector<int32_t> clicks;
    // The second argument is the array index that Click receives; a button made without one
    // reports -1.
    auto* b3 = panel->Add<KxPicButton>("KxPModScan", 3);
    auto* single = panel->Add<KxPicButton>("KxPShowDetails");
    b3->Click = [&](int32_t i) { clicks.push_back(i); };
    single->Click = [&](int32_t i) { clicks.push_back(i); };

    static_cast<QPushButton*>(b3->Widget())->click();  // the real button
    single->Press();
    b3->SetEnabled(false);
    b3->Press();
    b3->SetEnabled(true);
    // b3 itself is enabled again here, so only the disabled panel around it can stop the press.
    // Hiding the panel must block single in the same way.
    panel->SetEnabled(false);  // a locked page
    b3->Press();
    panel->SetEnabled(true);
    panel->SetVisible(false);
    single->Press();
    // Only the first two presses count; the three made while the button was disabled, its panel
    // disabled or its panel hidden leave no entry.
    EXPECT_EQ(clicks, (std::vector<int32_t>{3, -1}));
}

}  // namespace
