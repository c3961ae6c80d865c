// The station's overlay canvas: paints the detector's cells into a picture.
#include <QPainter>

#include "channels/mh264_canvas.h"

void TImageCanvas::FrameRect(const QRect& r) {
    if (!fImage || fImage->isNull()) return;
    QPainter p(fImage);
    p.setPen(ToQColor(fBrush));
    p.setBrush(Qt::NoBrush);
    p.drawRect(r.adjusted(0, 0, -1, -1));
}

void TImageCanvas::SetPixel(int x, int y, uint32_t color) {
    if (!fImage || !fImage->rect().contains(x, y)) return;
    fImage->setPixelColor(x, y, ToQColor(color));
}
