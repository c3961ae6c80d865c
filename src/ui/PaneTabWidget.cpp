#include "ui/PaneTabWidget.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QStyleOptionTabWidgetFrame>

#include <cmath>

TPaneTabWidget::TPaneTabWidget(QWidget* parent) : QTabWidget(parent) {}

TPaneTabWidget::TPaneKey TPaneTabWidget::KeyOf(const QStyleOptionTabWidgetFrame& o) const {
    TPaneKey k;
    k.Rect = o.rect;
    k.State = o.state;
    k.Direction = o.direction;
    k.Palette = o.palette.cacheKey();
    k.Style = style();
    k.Ratio = devicePixelRatio();
    k.Shape = static_cast<int>(o.shape);
    k.LineWidth = o.lineWidth;
    k.MidLineWidth = o.midLineWidth;
    k.TabBarSize = o.tabBarSize;
    k.LeftCorner = o.leftCornerWidgetSize;
    k.RightCorner = o.rightCornerWidgetSize;
    k.TabBarRect = o.tabBarRect;
    k.SelectedTabRect = o.selectedTabRect;
    return k;
}

void TPaneTabWidget::paintEvent(QPaintEvent* e) {
    // a fractional scale places the style's lines by where the widget lies on its window, which a
    // kept picture cannot follow
    const qreal scale = devicePixelRatio();
    if (documentMode() || testAttribute(Qt::WA_StyleSheet) || scale != std::floor(scale)) {
        QTabWidget::paintEvent(e);
        return;
    }
    // the pane as the tab widget lays it out and paints it
    QStyleOptionTabWidgetFrame opt;
    initStyleOption(&opt);
    opt.rect = style()->subElementRect(QStyle::SE_TabWidgetTabPane, &opt, this);
    if (opt.rect.isEmpty()) return;
    const TPaneKey key = KeyOf(opt);
    // with a margin: scaled, the style's edge lines can fall just outside the pane's rectangle
    const QRect area = opt.rect.adjusted(-1, -1, 1, 1);
    if (fPane.isNull() || !(key == fKey)) {
        const qreal ratio = devicePixelRatio();
        QPixmap pane(static_cast<int>(std::ceil(area.width() * ratio)),
                     static_cast<int>(std::ceil(area.height() * ratio)));
        pane.setDevicePixelRatio(ratio);
        pane.fill(Qt::transparent);
        QPainter p(&pane);
        // the state a painter on the widget starts with
        p.setPen(QPen(palette().brush(foregroundRole()), 1));
        p.setBackground(palette().brush(backgroundRole()));
        p.setFont(font());
        p.setLayoutDirection(layoutDirection());
        p.translate(-area.topLeft());
        style()->drawPrimitive(QStyle::PE_FrameTabWidget, &opt, &p, this);
        p.end();
        fPane = pane;
        fKey = key;
        ++fPanePaints;
    }
    // one rectangle of the region to paint at a time: the picture is copied under a plain
    // rectangle clip, never blended scan line by scan line under the whole region
    QPainter p(this);
    const qreal ratio = fPane.devicePixelRatio();
    for (const QRect& r : e->region() & area & rect()) {
        const QRectF source(QPointF(r.topLeft() - area.topLeft()) * ratio, QSizeF(r.size()) * ratio);
        p.setClipRect(r);
        p.drawPixmap(QRectF(r), fPane, source);
    }
}

void TPaneTabWidget::changeEvent(QEvent* e) {
    // a new style or palette is seen by the key; a style sheet can change the painting without it
    if (e->type() == QEvent::StyleChange) fPane = QPixmap();
    QTabWidget::changeEvent(e);
}
