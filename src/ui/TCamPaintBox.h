#pragma once

#include <QImage>
#include <QPainter>
#include <QRegion>
#include <QWidget>

#include <vector>

#include "engine/TScreenDevision.h"

class TfrmMain;
class TIPChannelPanel;

// Draws the live cells, rectangles of the video surface's picture, each at its own place
// shifted by offset, and only where it meets dirty (in painter coordinates). The picture is
// drawn as it is: no copy, no conversion for an RGB32 surface.
void PaintLiveCells(QPainter& p, const QImage& surface, const std::vector<QRect>& cells, const QPoint& offset,
                    const QRegion& dirty);

// The part of dirty (painter coordinates) that the camera grid's picture must paint: dirty
// less the live cells (window coordinates, shifted by offset) where a surface of surfaceSize
// has a picture, since the live cells paint over those parts opaquely.
QRegion GridPaintRegion(const QRegion& dirty, const std::vector<QRect>& cells, const QPoint& offset,
                        const QSize& surfaceSize);

// Draws an IP channel's own panel: its surface's picture stretched over the panel's bounds
// (window coordinates, shifted by offset), where they meet dirty.
void PaintPanel(QPainter& p, const TIPChannelPanel& panel, const QPoint& offset, const QRegion& dirty);

// The camera area: the camera grid painted into its picture, and over it the window's video
// surface in the preview rectangle of every channel whose live view is on, and the visible
// panels of the IP channels the window adopted. Mouse input
// passes through to the window. Its Tag is the paint guard.
class TCamPaintBox : public QWidget, public ICamPaintBox {
    Q_OBJECT
public:
    explicit TCamPaintBox(TfrmMain* owner);
    int ClientWidth() const override { return width(); }
    int ClientHeight() const override { return height(); }
    bool AlignedToParentClient() const override { return fAlignClient; }
    TRect BoundsRect() const override { return {x(), y(), x() + width(), y() + height()}; }
    QFont ParentFont() const override { return font(); }
    QPaintDevice* Canvas() override;
    const QImage& Picture() const { return fPicture; }
    int Tag = 0;
    bool fAlignClient = false;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    TfrmMain* fOwner;
    QImage fPicture;
};
