#pragma once
// Every text a user reads on a page, in widget order: captions, buttons, choice lists with the
// choice shown, number fields, grid headers and cells, menus, graph axes and the views' own
// context menus as a right click opens them. Two pages that read the same give the same list.

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <string>
#include <vector>

namespace page_texts {

inline std::string S(const QString& q) { return q.toStdString(); }

// The texts of the context menu a right click on `target` opens (closed again at once).
inline std::string ContextMenuOf(QWidget* target) {
    std::string out;
    QTimer watch;  // waits for the menu, whenever it opens
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* m = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!m) return;
        watch.stop();
        for (QAction* a : m->actions())
            if (!a->isSeparator()) out += S(a->text()) + "|";
        m->close();
    });
    watch.start();
    const QPoint at = target->rect().center();
    QContextMenuEvent e(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
    QApplication::sendEvent(target, &e);
    return out;
}

inline std::vector<std::string> Collect(QWidget* root, bool withContextMenus = true) {
    std::vector<std::string> out;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (auto* menu = qobject_cast<QMenu*>(w)) {
            std::string t = "menu:";
            for (QAction* a : menu->actions()) t += S(a->text()) + "|";
            out.push_back(t);
            continue;
        }
        if (!w->isVisibleTo(root)) continue;
        if (auto* l = qobject_cast<QLabel*>(w)) {
            out.push_back("label:" + S(l->text()));
        } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            out.push_back("button:" + S(b->text()));
        } else if (auto* c = qobject_cast<QComboBox*>(w)) {
            std::string t = "choice:" + S(c->currentText()) + S(c->placeholderText()) + " of ";
            for (int i = 0; i < c->count(); ++i) t += S(c->itemText(i)) + "|";
            out.push_back(t);
        } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
            if (!qobject_cast<QComboBox*>(e->parentWidget())) out.push_back("field:" + S(e->text()));
        } else if (auto* v = qobject_cast<QTableView*>(w)) {
            const QAbstractItemModel* m = v->model();
            std::string t = "grid:";
            for (int c = 0; c < m->columnCount(); ++c) t += S(m->headerData(c, Qt::Horizontal).toString()) + "|";
            for (int r = 0; r < std::min(m->rowCount(), 20); ++r)
                for (int c = 0; c < m->columnCount(); ++c) t += S(m->index(r, c).data().toString()) + ";";
            out.push_back(t);
            if (withContextMenus) out.push_back("grid menu:" + ContextMenuOf(v->viewport()));
        } else if (auto* g = qobject_cast<QChartView*>(w)) {
            std::string t = "graph:";
            for (QAbstractAxis* a : g->chart()->axes()) t += S(a->titleText()) + "|";
            out.push_back(t);
            if (withContextMenus) out.push_back("graph menu:" + ContextMenuOf(g->viewport()));
        }
    }
    return out;
}

}  // namespace page_texts
