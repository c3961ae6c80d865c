#include "ui/TCamPaintBox.h"

#include <QPaintEvent>
#include <QPainter>

#include "channels/TVAC_Abstract.h"
#include "ipdevices/TIPChannelPanel.h"
#include "platform/video/TVideoSurface.h"
#include "ui/FrmMain.h"
#include "ui/QtRect.h"
#include "ui/TSkinManager.h"

TCamPaintBox::TCamPaintBox(TfrmMain* owner) : QWidget(nullptr), fOwner(owner) {
    setObjectName("pbCamWin");
    setCursor(Qt::PointingHandCursor);
    // mouse input over the camera area goes to the window
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_OpaquePaintEvent);
    TSkinManager::MarkPaintBox(this);
}

QPaintDevice* TCamPaintBox::Canvas() {
    if (fPicture.size() != size()) {
        if (width() <= 0 || height() <= 0) return nullptr;
        fPicture = QImage(size(), QImage::Format_RGB32);
        fPicture.fill(Qt::black);
    }
    update();
    return &fPicture;
}

void TCamPaintBox::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    Canvas();
}

void PaintLiveCells(QPainter& p, const QImage& surface, const std::vector<QRect>& cells, const QPoint& offset,
                    const QRegion& dirty) {
    if (surface.isNull()) return;
    for (const QRect& r : cells) {
        const QRect target = r.translated(offset).intersected(dirty.boundingRect());
        if (target.isEmpty() || !dirty.intersects(target)) continue;
        // the part of the cell to repaint, one to one: no scaling, no blending
        p.drawImage(target.topLeft(), surface, target.translated(-offset));
    }
}

QRegion GridPaintRegion(const QRegion& dirty, const std::vector<QRect>& cells, const QPoint& offset,
                        const QSize& surfaceSize) {
    QRegion grid = dirty;
    const QRect surface(QPoint(0, 0), surfaceSize);
    for (const QRect& r : cells) grid -= r.intersected(surface).translated(offset);
    return grid;
}

void TCamPaintBox::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    IMainSystem* sys = fOwner->System();
    // the surface is in window coordinates; each live channel shows its own rectangle
    std::vector<QRect> cells;
    std::vector<const TIPChannelPanel*> panels;
    for (int i = 0; sys && i < sys->ChannelCount(); ++i) {
        TVAC_Abstract* ch = sys->Channel(i);
        if (!ch) continue;
        if (ch->fPanel) {
            // an IP channel's own panel, adopted by the window: its own surface at its bounds
            const auto* panel = dynamic_cast<const TIPChannelPanel*>(ch->fPanel);
            if (panel && panel->Host() == fOwner && panel->Visible()) panels.push_back(panel);
            continue;
        }
        if (ch->fPreviewMode < PREVIEW_ON) continue;
        QRect r = ToQRect(ch->fPreviewRect);
        if (!r.isEmpty()) cells.push_back(r);
    }
    // the grid's picture only where no live cell paints over it: each pixel is drawn once
    QSize surfaceSize;
    if (!cells.empty())
        video::SurfaceDraw(fOwner->WindowHandle(), [&](const QImage& surface) { surfaceSize = surface.size(); });
    for (const QRect& r : GridPaintRegion(e->region(), cells, -pos(), surfaceSize)) {
        if (!fPicture.isNull()) p.drawImage(r.topLeft(), fPicture, r);
        else p.fillRect(r, Qt::black);
    }
    if (!cells.empty())
        video::SurfaceDraw(fOwner->WindowHandle(),
                           [&](const QImage& surface) { PaintLiveCells(p, surface, cells, -pos(), e->region()); });
    for (const TIPChannelPanel* panel : panels) PaintPanel(p, *panel, -pos(), e->region());
}

void PaintPanel(QPainter& p, const TIPChannelPanel& panel, const QPoint& offset, const QRegion& dirty) {
    const QRect target = ToQRect(panel.Bounds()).translated(offset);
    if (target.isEmpty() || !dirty.intersects(target)) return;
    // the panel's picture (the size the library or player painted) stretched over its bounds
    video::SurfaceDraw(panel.WindowHandle(), [&](const QImage& picture) {
        if (!picture.isNull()) p.drawImage(target, picture);
    });
}
