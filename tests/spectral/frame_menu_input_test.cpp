// The pop-up menus of the spectral page as a user works them, with QTest's mouse and keyboard on
// the real widgets: Copy from the result graph's and the result table's own menus (the views hand
// their action back through ActionRequest), and "Copy Method" with an entry that cannot be copied.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "platform/controls/Clipboard.h"
#include "tests/spectral/run_support.h"

namespace ombrel::testing {
namespace {

using ::testing::HasSubstr;

// Clicks the item `caption` of the next menu that pops up; the flag tells whether one did.
std::shared_ptr<bool> ClickInNextMenu(const QString& caption) {
    auto chosen = std::make_shared<bool>(false);
    QTimer::singleShot(0, [caption, chosen] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        for (QAction* action : menu->actions()) {
            if (action->text() != caption) continue;
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
            *chosen = true;
            return;
        }
        menu->close();
    });
    return chosen;
}

// A right click at `at` in `w`, then `caption` in the menu it opens. The click goes to the window,
// as the platform delivers it, so Qt makes the context-menu event of it as for a real mouse.
bool RightClickAndChoose(QWidget* w, QPoint at, const QString& caption) {
    QWidget* top = w->window();
    if (!top->isVisible()) top->show();
    const auto chosen = ClickInNextMenu(caption);
    QTest::mouseClick(top->windowHandle(), Qt::RightButton, {}, w->mapTo(top, at));
    QApplication::processEvents();
    return *chosen;
}

QWidget* ViewportOf(kx::Control* view) { return static_cast<QAbstractScrollArea*>(view->Widget())->viewport(); }

// A spot of the setup panel, on screen, that no control covers.
QPoint BarePlace(QWidget* panel) {
    const QRect shown = panel->window()->rect();
    for (int y = 2; y < panel->height(); y += 4)
        for (int x = 2; x < panel->width(); x += 4)
            if (!panel->childAt(x, y) && shown.contains(panel->mapTo(panel->window(), QPoint(x, y)))) return {x, y};
    return {};
}

class MenuInputTest : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        module->Surface().Widget()->resize(900, 700);
    }
    // One sample of two entries over 400..402 nm.
    void MeasureTwoEntries() {
        MethodSpec shape;
        shape.start = 400;
        shape.end = 402;
        shape.rows = {{350.0}, {360.0}};
        fake->defaultPoints = 5;
        auto method = MakeMethod(shape);
        auto data = StartRun(method);
        auto info = Sample("S1");
        data->AddSample(1, 1, *info);
        ASSERT_EQ(module->MeasureSample(method, 1, 1, info), 0);
    }
};

TEST_F(MenuInputTest, CopyInTheGraphsAndTheTablesOwnMenuPutsTheirDataOnTheClipboard) {
    MeasureTwoEntries();
    QWidget* graphView = ViewportOf(graph);

    kx::clipboard::SetText("before");
    ASSERT_TRUE(RightClickAndChoose(graphView, graphView->rect().center(), "Copy"));
    const std::string graphText = kx::clipboard::Text();
    EXPECT_THAT(graphText, HasSubstr("S1(350.0)"));
    EXPECT_THAT(graphText, HasSubstr("S1(360.0)"));

    // The graph's menu switches to the table, whose own menu copies the table.
    ASSERT_TRUE(RightClickAndChoose(graphView, graphView->rect().center(), "Show Table"));
    ASSERT_TRUE(table->Visible());
    kx::clipboard::SetText("before");
    // A right click selects the cell under the mouse; the table copies what is selected.
    auto* tableView = static_cast<QTableView*>(table->Widget());
    const QRect cell = tableView->visualRect(tableView->model()->index(1, 2));  // entry 2, point 2
    ASSERT_TRUE(cell.isValid());
    ASSERT_TRUE(RightClickAndChoose(tableView->viewport(), cell.center(), "Copy"));
    EXPECT_EQ(kx::clipboard::Text(), "Int(360.0)\n10002\n");
    EXPECT_TRUE(host->errors.empty());
}

TEST_F(MenuInputTest, CopyMethodWithAnEntryThatIsNoNumberShowsTheErrorAndLeavesTheClipboard) {
    kx::KxEntry* start = FindControl<kx::KxEntry>(*module, "KxEWLStart");
    kx::Panel* panel = FindControl<kx::Panel>(*module, "PnlSetup");
    ASSERT_TRUE(start && panel);
    // The host shows the setup page.
    ASSERT_EQ(module->SetupModule(nullptr, std::make_shared<kx::Rights>()), 0);
    module->DisplayPage(1, false);
    module->Surface().Widget()->show();
    auto* edit = start->Widget()->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    edit->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, "4o0");
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_EQ(start->Value().ToText(), "4o0");
    ASSERT_FALSE(start->IsValid());

    kx::clipboard::SetText("before");
    const QPoint bare = BarePlace(panel->Widget());
    ASSERT_FALSE(bare.isNull());
    ASSERT_TRUE(RightClickAndChoose(panel->Widget(), bare, "Copy Method"));

    ASSERT_EQ(host->errors.size(), 1u);
    EXPECT_THAT(host->errors[0], HasSubstr("\"4o0\""));  // the message names what cannot be copied
    EXPECT_EQ(kx::clipboard::Text(), "before");

    // Put right, the same command copies the method.
    edit->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, "400");
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_TRUE(RightClickAndChoose(panel->Widget(), bare, "Copy Method"));
    EXPECT_EQ(host->errors.size(), 1u);
    EXPECT_THAT(kx::clipboard::Text(), HasSubstr("Scan Start\t400"));
}

}  // namespace
}  // namespace ombrel::testing
