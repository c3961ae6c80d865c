// Makes a named control at a fixed place on its parent, with its text or title: the forms lay
// their controls out by hand, as their designer did.
#pragma once

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <type_traits>

namespace uiform {

template <class W>
W* Make(QWidget* parent, const char* name, const QString& text, int x, int y, int w, int h) {
    auto* c = new W(parent);
    c->setObjectName(name);
    if constexpr (std::is_base_of_v<QAbstractButton, W> || std::is_same_v<W, QLabel>) c->setText(text);
    if constexpr (std::is_same_v<W, QGroupBox>) c->setTitle(text);
    c->setGeometry(x, y, w, h);
    return c;
}

}  // namespace uiform
