#pragma once
// What a user does with the mouse and the keyboard, through QTest's input events on the real
// widgets: a pick from a combo's open list, keys in a closed combo, typing into a line edit or a
// table cell, a click on a button or a right click on a view.

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace user_input {

// Opens the list with a click on the combo and clicks item `row` (0-based) in it.
inline bool PickWithMouse(QComboBox* combo, int row) {
    QWidget* top = combo->window();
    if (!top->isVisible()) top->show();
    QTest::mouseClick(combo, Qt::LeftButton, {}, combo->rect().center());
    QAbstractItemView* view = combo->view();
    if (!view->isVisible()) return false;
    const QRect item = view->visualRect(view->model()->index(row, combo->modelColumn(), view->rootIndex()));
    if (!item.isValid()) return false;
    // A list opened by a mouse press ignores releases for a double-click interval, so that the
    // press that opened it picks nothing.
    QTest::qWait(QApplication::doubleClickInterval() + 20);
    QTest::mouseMove(view->viewport(), item.center());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, item.center());
    QApplication::processEvents();
    return !view->isVisible();
}

// A key pressed on the focused widget (a closed combo moves by Up, Down, Home, End or a letter).
inline void Key(QWidget* w, Qt::Key key, Qt::KeyboardModifiers mods = {}) {
    if (!w->window()->isVisible()) w->window()->show();
    w->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(w, key, mods);
}

// Replaces the text of a line edit as a user does: select all, type, then Return or Tab.
inline void Type(QLineEdit* edit, const QString& text, Qt::Key finish = Qt::Key_Return) {
    if (!edit->window()->isVisible()) edit->window()->show();
    edit->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, finish);
}

// A right click, and the context menu event the window system sends after it (unless the click
// itself was taken, as a press that opens a menu at once is: done() says so).
inline void RightClick(QWidget* target, QPoint at, const std::function<bool()>& done = {}) {
    if (!target->window()->isVisible()) target->window()->show();
    QTest::mouseClick(target, Qt::RightButton, {}, at);
    if (done && done()) return;
    QContextMenuEvent e(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
    QApplication::sendEvent(target, &e);
}

// Right click on `target` at `at` (its centre by default) and a left click on the item `item` of the
// menu that opens; false when no menu opened or it had no such item.
inline bool ChooseFromContextMenu(QWidget* target, const QString& item, QPoint at = QPoint()) {
    if (!target->window()->isVisible()) target->window()->show();
    if (at.isNull()) at = target->rect().center();
    bool chosen = false, opened = false;
    // Waits for the menu, whenever it opens, and clicks the item (or closes the menu).
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        watch.stop();
        opened = true;
        for (QAction* a : menu->actions()) {
            if (a->text() != item || !a->isEnabled()) continue;
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
            chosen = true;
            return;
        }
        menu->close();
    });
    watch.start();
    RightClick(target, at, [&opened] { return opened; });
    watch.stop();
    QApplication::processEvents();
    return chosen;
}

// Clicks cell (row, col) of a grid (0-based), types text and commits it with Return, as a user
// does: the first key opens the cell's editor, which takes the rest.
inline void TypeIntoCell(QTableView* view, int row, int col, const QString& text, Qt::Key finish = Qt::Key_Return) {
    if (!view->window()->isVisible()) view->window()->show();
    const QRect cell = view->visualRect(view->model()->index(row, col));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    view->setFocus(Qt::MouseFocusReason);
    // The cell's editor, once a key has opened it: a child of the grid's viewport.
    auto editor = [view]() -> QWidget* {
        for (QWidget* w : view->viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (w->isVisible()) return w;
        return view;
    };
    for (QChar ch : text) QTest::keyClick(editor(), ch.toLatin1());
    QTest::keyClick(editor(), finish);
    QApplication::processEvents();
}

// Opens the editor of a choice cell (row, col; 0-based) with a double click, picks `item` from its
// list with the mouse and commits it with Return; false when there is no such editor or item.
inline bool PickInCell(QTableView* view, int row, int col, const QString& item) {
    if (!view->window()->isVisible()) view->window()->show();
    const QRect cell = view->visualRect(view->model()->index(row, col));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    QComboBox* box = nullptr;
    for (auto* b : view->viewport()->findChildren<QComboBox*>())
        if (b->isVisible()) box = b;
    if (!box || box->findText(item) < 0) return false;
    if (!PickWithMouse(box, box->findText(item))) return false;
    QTest::keyClick(box, Qt::Key_Return);
    QApplication::processEvents();
    return true;
}

// A click on the header of row `row` (0-based), which selects the row.
inline void ClickRowHeader(QTableView* view, int row) {
    QHeaderView* h = view->verticalHeader();
    const int y = h->sectionViewportPosition(row) + h->sectionSize(row) / 2;
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(h->width() / 2, y));
}

inline void Click(QWidget* w, Qt::MouseButton button = Qt::LeftButton, QPoint at = QPoint()) {
    if (!w->window()->isVisible()) w->window()->show();
    QTest::mouseClick(w, button, {}, at.isNull() ? w->rect().center() : at);
}

}  // namespace user_input
