// Control makers shared by the setup dialog's pages.
#pragma once

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>

#include <type_traits>

namespace setupui {

template <class W>
W* Make(QWidget* parent, const char* name, const QString& text, int x, int y, int w, int h) {
    auto* c = new W(parent);
    c->setObjectName(name);
    if constexpr (std::is_base_of_v<QAbstractButton, W> || std::is_same_v<W, QLabel>) c->setText(text);
    if constexpr (std::is_same_v<W, QGroupBox>) c->setTitle(text);
    c->setGeometry(x, y, w, h);
    return c;
}

inline QSpinBox* Spin(QWidget* parent, const char* name, int x, int y, int lo, int hi, int step = 1) {
    auto* s = Make<QSpinBox>(parent, name, {}, x, y, 80, 24);
    s->setRange(lo, hi);
    s->setSingleStep(step);
    return s;
}

inline QTreeWidget* List(QWidget* parent, const char* name, const QStringList& columns, int x, int y, int w, int h) {
    auto* t = Make<QTreeWidget>(parent, name, {}, x, y, w, h);
    t->setColumnCount(static_cast<int>(columns.size()));
    t->setHeaderLabels(columns);
    t->setRootIsDecorated(false);
    return t;
}

inline QWidget* Page(QTabWidget* tabs, const char* name, const char* caption) {
    auto* p = new QWidget();
    p->setObjectName(name);
    tabs->addTab(p, caption);
    return p;
}

}  // namespace setupui
