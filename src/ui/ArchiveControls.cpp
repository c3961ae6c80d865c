#include "ui/ArchiveControls.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include "platform/video/TVideoSurface.h"

namespace {
uint32_t ButtonsOf(Qt::MouseButtons b) {
    uint32_t r = 0;
    if (b & Qt::LeftButton) r |= rmbLeft;
    if (b & Qt::RightButton) r |= rmbRight;
    if (b & Qt::MiddleButton) r |= rmbMiddle;
    return r;
}
QWidget* HostWidget(IRecordsHost* Host) { return dynamic_cast<QWidget*>(Host); }
}  // namespace

// --- TArchivePanel ---------------------------------------------------------------------------

TArchivePanel::TArchivePanel(IRecordsPanelEvents* Events) : fEvents(Events) {
    fSurface = video::TVideoSurface::Create(1, 1);
    fWidget = new TArchivePanelWidget(this);
    fWidget->hide();
}

TArchivePanel::~TArchivePanel() {
    if (fWidget) {
        fWidget->Detach();
        delete fWidget.data();
    } else {
        video::SurfaceSetNotify(fSurface, nullptr);
    }
    video::TVideoSurface::Destroy(fSurface);
}

void TArchivePanel::SetVisible(bool On) {
    if (fWidget) fWidget->setVisible(On && fWidget->parentWidget());
}

void TArchivePanel::SetBounds(const TRect& r) {
    if (!fWidget) return;
    fWidget->setGeometry(r.Left, r.Top, std::max(0, r.Right - r.Left), std::max(0, r.Bottom - r.Top));
}

void TArchivePanel::SetCursor(TCursorKind Kind) {
    if (fWidget) fWidget->setCursor(Kind == crSizeAll ? Qt::SizeAllCursor : Qt::ArrowCursor);
}

void TArchivePanel::SetText(const std::string& Text) {
    fText = Text;
    if (fWidget) fWidget->update();
}

bool TArchivePanel::Visible() const { return fWidget && fWidget->isVisible(); }

void TArchivePanel::SetHost(IRecordsHost* Host) {
    fHost = Host;
    if (!fWidget) return;
    QWidget* h = HostWidget(Host);
    QWidget* parent = h ? h->parentWidget() : nullptr;
    if (fWidget->parentWidget() != parent) {
        fWidget->hide();
        fWidget->setParent(parent);
    }
    if (!parent) fWidget->hide();
}

bool TArchivePanel::Focused() const { return fWidget && fWidget->hasFocus(); }

void TArchivePanel::SetFocus() {
    if (fWidget) fWidget->setFocus();
}

TRect TArchivePanel::ClientRect() const {
    return fWidget ? TRect{0, 0, fWidget->width(), fWidget->height()} : TRect{0, 0, 0, 0};
}

void TArchivePanel::ShowPicture(const QImage& Picture) {
    if (!fWidget) return;
    fWidget->fPicture = Picture;
    fWidget->update();
}

TArchivePanelWidget::TArchivePanelWidget(TArchivePanel* Panel)
    : fPanel(Panel), fPending(std::make_shared<std::atomic<bool>>(false)) {
    setObjectName("pnlArchiveChannel");
    setFocusPolicy(Qt::ClickFocus);
    setMouseTracking(true);
    // The player paints into the surface from its own thread: the widget repaints on the
    // main thread, once per batch of changes.
    QPointer<TArchivePanelWidget> self(this);
    auto pending = fPending;
    video::SurfaceSetNotify(Panel->fSurface, [self, pending](int, uint64_t) {
        if (pending->exchange(true)) return;
        QMetaObject::invokeMethod(
            qApp,
            [self, pending] {
                pending->store(false);
                if (self) self->update();
            },
            Qt::QueuedConnection);
    });
}

void TArchivePanelWidget::Detach() { video::SurfaceSetNotify(fPanel->fSurface, nullptr); }

void TArchivePanelWidget::paintEvent(QPaintEvent*) {
    QPainter g(this);
    g.fillRect(rect(), Qt::black);
    if (!fPicture.isNull()) {
        g.drawImage(rect(), fPicture);
        return;
    }
    QImage pic = video::SurfaceRead(fPanel->fSurface);
    if (pic.width() > 1 && pic.height() > 1) {
        g.drawImage(rect(), pic);
        return;
    }
    g.setPen(Qt::lightGray);
    g.drawText(rect(), Qt::AlignCenter, QString::fromStdString(fPanel->fText));
}

void TArchivePanelWidget::mousePressEvent(QMouseEvent* e) {
    uint32_t b = ButtonsOf(e->button());
    if (fPanel->fEvents) fPanel->fEvents->PanelMouseDown(fPanel, b, e->position().toPoint().x(), e->position().toPoint().y());
}

void TArchivePanelWidget::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && fPanel->fEvents)
        fPanel->fEvents->PanelClick(fPanel);
}

void TArchivePanelWidget::mouseDoubleClickEvent(QMouseEvent*) {
    if (fPanel->fEvents) fPanel->fEvents->PanelDblClick(fPanel);
}

void TArchivePanelWidget::mouseMoveEvent(QMouseEvent* e) {
    if (fPanel->fEvents)
        fPanel->fEvents->PanelMouseMove(fPanel, ButtonsOf(e->buttons()), e->position().toPoint().x(),
                                        e->position().toPoint().y());
}

// --- TArchiveHost ------------------------------------------------------------------------------

TArchiveHost::TArchiveHost(QWidget* Parent) : QWidget(Parent) {
    setObjectName("pbxMain");
    setMouseTracking(true);
}

TRect TArchiveHost::BoundsRect() const { return TRect{x(), y(), x() + width(), y() + height()}; }

QPaintDevice* TArchiveHost::Canvas() {
    if (width() <= 0 || height() <= 0) return nullptr;
    if (fCanvas.size() != size()) {
        fCanvas = QImage(size(), QImage::Format_RGB32);
        fCanvas.fill(Qt::black);
    }
    return &fCanvas;
}

void TArchiveHost::paintEvent(QPaintEvent*) {
    QPainter g(this);
    if (fCanvas.size() == size()) g.drawImage(0, 0, fCanvas);
    else g.fillRect(rect(), Qt::black);
}

void TArchiveHost::mouseMoveEvent(QMouseEvent* e) {
    if (fEvents) fEvents->HostMouseMove(ButtonsOf(e->buttons()), e->position().toPoint().x(), e->position().toPoint().y());
}

void TArchiveHost::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    if (OnResize) OnResize();
}

// --- TTimelineImage ----------------------------------------------------------------------------

TTimelineImage::TTimelineImage(QWidget* Parent) : QWidget(Parent), Image(1, 1, QImage::Format_RGB32) {
    setObjectName("imgRecTime");
    setMouseTracking(true);
    Image.fill(Qt::black);
}

void TTimelineImage::paintEvent(QPaintEvent*) {
    QPainter g(this);
    g.drawImage(0, 0, Image);
}

void TTimelineImage::mousePressEvent(QMouseEvent* e) {
    if (OnMouseDown) OnMouseDown(e, false);
}

void TTimelineImage::mouseDoubleClickEvent(QMouseEvent* e) {
    if (OnMouseDown) OnMouseDown(e, true);
}

void TTimelineImage::mouseMoveEvent(QMouseEvent* e) {
    if (OnMouseMove) OnMouseMove(e);
}

void TTimelineImage::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    if (width() > 0 && height() > 0 && Image.size() != size()) {
        Image = QImage(size(), QImage::Format_RGB32);
        Image.fill(palette().color(QPalette::Window));
    }
    if (OnResize) OnResize();
}

// --- TQtRecordListView -------------------------------------------------------------------------

int TQtRecordListView::TextWidth(const std::string& Text) const {
    return QFontMetrics(fList->font()).horizontalAdvance(QString::fromStdString(Text));
}

void TQtRecordListView::AddItem(const std::string& Caption, const std::vector<std::string>& SubItems) {
    auto* it = new QTreeWidgetItem(fList);
    it->setText(0, QString::fromStdString(Caption));
    for (size_t i = 0; i < SubItems.size(); ++i) it->setText(static_cast<int>(i) + 1, QString::fromStdString(SubItems[i]));
}
