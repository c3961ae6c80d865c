// Rectangles between the station's form (right and bottom exclusive) and Qt's.
#pragma once

#include <QRect>

#include "core/TTerMemRegistry.h"

inline QRect ToQRect(const TRect& r) { return QRect(QPoint(r.Left, r.Top), QPoint(r.Right - 1, r.Bottom - 1)); }
inline TRect ToTRect(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }
