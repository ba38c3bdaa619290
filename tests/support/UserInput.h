#pragma once
// What a user does with the mouse and the keyboard, through QTest's input events on the real
// widgets: a pick from a combo's open list, keys in a closed combo, typing into a line edit or a
// table cell, a click on a button or a right click on a view.

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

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

inline void Click(QWidget* w, Qt::MouseButton button = Qt::LeftButton, QPoint at = QPoint()) {
    if (!w->window()->isVisible()) w->window()->show();
    QTest::mouseClick(w, button, {}, at.isNull() ? w->rect().center() : at);
}

}  // namespace user_input
