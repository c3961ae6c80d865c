#include "ui/TCamPaintBox.h"

#include <QPainter>

#include "channels/TVAC_Abstract.h"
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

void TCamPaintBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (!fPicture.isNull()) p.drawImage(0, 0, fPicture);
    else p.fillRect(rect(), Qt::black);
    IMainSystem* sys = fOwner->System();
    if (!sys) return;
    QImage surface = video::SurfaceRead(fOwner->WindowHandle());
    if (surface.isNull()) return;
    // the surface is in window coordinates; each live channel shows its own rectangle
    for (int i = 0; i < sys->ChannelCount(); ++i) {
        TVAC_Abstract* ch = sys->Channel(i);
        if (!ch || ch->fPreviewMode < PREVIEW_ON || ch->fPanel) continue;
        QRect r = ToQRect(ch->fPreviewRect);
        if (r.isEmpty()) continue;
        p.drawImage(r.translated(-x(), -y()), surface, r);
    }
}
