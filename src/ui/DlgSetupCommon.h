// Control makers shared by the setup dialog's pages.
#pragma once

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>

#include <type_traits>

#include "ui/ControlMaker.h"

namespace setupui {

using uiform::Make;

// Sets the range before the caller can set a value, because QSpinBox clamps every value to its
// range; the width and height are fixed here.
inline QSpinBox* Spin(QWidget* parent, const char* name, int x, int y, int lo, int hi, int step = 1) {
    auto* s = Make<QSpinBox>(parent, name, {}, x, y, 80, 24);
    s->setRange(lo, hi);
    s->setSingleStep(step);
    return s;
}

// The column count follows the caption list, so cell indexes match the order of the captions
// passed in.
inline QTreeWidget* List(QWidget* parent, const char* name, const QStringList& columns, int x, int y, int w, int h) {
    auto* t = Make<QTreeWidget>(parent, name, {}, x, y, w, h);
    t->setColumnCount(static_cast<int>(columns.size()));
    t->setHeaderLabels(columns);
    t->setRootIsDecorated(false);
    return t;
}

// The page starts without a parent; addTab reparents it, so the tab widget takes over its
// deletion.
inline QWidget* Page(QTabWidget* tabs, const char* name, const char* caption) {
    auto* p = new QWidget();
    p->setObjectName(name);
    tabs->addTab(p, caption);
    return p;
}

}  // namespace setupui
