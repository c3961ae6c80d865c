/*
 * Shows a channel's playback surface in a Qt widget and passes the mouse to the view through
 * IRecordsPanelEvents. A panel creates the surface and its widget; each new picture on the surface
 * queues a repaint on the main thread, and the paint reads the surface unless a still picture is
 * set. The host box works the other way round: the view paints into the image from Canvas(),
 * Changed() asks for a repaint, and the paint copies that image to the screen.
 */
#include "ui/RecordsPanels.h"

#include <QMouseEvent>
#include <QPainter>

#include "platform/video/TVideoSurface.h"

namespace {

// Serves both a single changed button and a set of held ones; buttons other than these three add
// nothing, so the result can be 0.
uint32_t Buttons(Qt::MouseButtons b) {
    return (b & Qt::LeftButton ? rmbLeft : 0u) | (b & Qt::RightButton ? rmbRight : 0u) |
           (b & Qt::MiddleButton ? rmbMiddle : 0u);
}

}  // namespace

TRecordsPanelWidget::TRecordsPanelWidget(TRecordsVideoPanel* Panel, IRecordsPanelEvents* Events, int Surface)
    : fPanel(Panel), fEvents(Events), fSurface(Surface) {
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    // Qt no longer erases the background, so paintEvent must cover the whole rectangle itself; its
    // black fill does that.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // An explicitly hidden child stays hidden when its parent is shown, so the panel appears only
    // through SetVisible.
    hide();
}

void TRecordsPanelWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    // A still picture wins over the surface until it is replaced by a null image or a non-empty
    // text is set.
    const QImage picture = fStill.isNull() ? video::SurfaceRead(fSurface) : fStill;
    if (!picture.isNull() && picture.width() > 1) p.drawImage(rect(), picture);
    if (!fText.isEmpty()) {
        p.setPen(Qt::white);
        p.drawText(rect(), Qt::AlignCenter, fText);
    }
}

// Qt sends the second press of a double click here, and the base handler is not called, so that
// press gives no PanelClick or PanelMouseDown.
void TRecordsPanelWidget::mouseDoubleClickEvent(QMouseEvent*) { fEvents->PanelDblClick(fPanel); }

void TRecordsPanelWidget::mousePressEvent(QMouseEvent* e) {
    const QPoint pt = e->position().toPoint();
    if (e->button() == Qt::LeftButton) fEvents->PanelClick(fPanel);
    fEvents->PanelMouseDown(fPanel, Buttons(e->button()), pt.x(), pt.y());
}

void TRecordsPanelWidget::mouseMoveEvent(QMouseEvent* e) {
    const QPoint pt = e->position().toPoint();
    // A move reports the buttons held down, 0 when there are none, while a press reports just the
    // button that went down.
    fEvents->PanelMouseMove(fPanel, Buttons(e->buttons()), pt.x(), pt.y());
}

TRecordsVideoPanel::TRecordsVideoPanel(IRecordsPanelEvents* Events)
    // Empty: a player replaces it with each picture at the picture's own size (into a
    // surface with a size it would scale the picture down to that size), and the widget
    // stretches it over itself.
    : fSurface(video::TVideoSurface::Create()) {
    fWidget = new TRecordsPanelWidget(this, Events, fSurface);
    QPointer<TRecordsPanelWidget> w = fWidget;
    // Shared by the notify callback and the queued call, so it lives as long as either needs it.
    auto pending = std::make_shared<std::atomic<bool>>(false);
    // The player paints on its own thread: the widget repaints on the main thread.
    video::SurfaceSetNotify(fSurface, [w, pending](int, uint64_t) {
        // A repaint already waiting covers this picture too: three pictures before the main loop
        // gets its turn queue one call.
        if (!w || pending->exchange(true)) return;
        QMetaObject::invokeMethod(w.data(), [w, pending] {
            // Cleared before the update, so a picture that arrives from now on queues a repaint of
            // its own.
            pending->store(false);
            if (w) w->update();
        }, Qt::QueuedConnection);
    });
}

TRecordsVideoPanel::~TRecordsVideoPanel() {
    // Notifications are taken off before the surface they come from is destroyed. The widget
    // pointer is null if a parent already deleted it, and the delete then does nothing.
    video::SurfaceSetNotify(fSurface, nullptr);
    video::TVideoSurface::Destroy(fSurface);
    delete fWidget.data();
}

bool TRecordsVideoPanel::HasParent() const { return fWidget && fWidget->parentWidget(); }

void TRecordsVideoPanel::SetVisible(bool Visible) {
    // Without a parent it would be a window of its own.
    if (fWidget) fWidget->setVisible(Visible && fWidget->parentWidget());
}

void TRecordsVideoPanel::SetBounds(const TRect& b) {
    if (fWidget) fWidget->setGeometry(b.Left, b.Top, b.Right - b.Left, b.Bottom - b.Top);
}

void TRecordsVideoPanel::SetCursor(TCursorKind Kind) {
    if (fWidget) fWidget->setCursor(Kind == crSizeAll ? Qt::SizeAllCursor : Qt::ArrowCursor);
}

void TRecordsVideoPanel::SetText(const std::string& Text) {
    // The panel keeps its own copy, so Text() still answers after the widget is gone.
    fText = Text;
    if (fWidget) {
        fWidget->fText = QString::fromStdString(Text);
        if (!Text.empty()) fWidget->fStill = QImage();
        fWidget->update();
    }
}

bool TRecordsVideoPanel::Visible() const { return fWidget && fWidget->isVisible(); }

void TRecordsVideoPanel::SetHost(IRecordsHost* Host) {
    fHost = Host;
    if (!fWidget) return;
    auto* box = dynamic_cast<TRecordsHostBox*>(Host);
    // The panel becomes a sibling of the box, not its child, so SetBounds and the box's BoundsRect
    // share one coordinate system. Any other kind of host, or null, leaves the panel without a
    // parent.
    QWidget* parent = box ? box->parentWidget() : nullptr;
    if (fWidget->parentWidget() == parent) return;
    // After a change of parent the widget stays hidden until SetVisible(true).
    fWidget->hide();
    fWidget->setParent(parent);
}

bool TRecordsVideoPanel::Focused() const { return fWidget && fWidget->hasFocus(); }

void TRecordsVideoPanel::SetFocus() {
    if (fWidget) fWidget->setFocus();
}

TRect TRecordsVideoPanel::ClientRect() const {
    return fWidget ? TRect{0, 0, fWidget->width(), fWidget->height()} : TRect{};
}

void TRecordsVideoPanel::ShowPicture(const QImage& Picture) {
    if (!fWidget) return;
    fWidget->fStill = Picture;
    fWidget->update();
}

std::unique_ptr<TRecordsPanel> TRecordsPanelFactory::CreatePanel(IRecordsPanelEvents* Events) {
    return std::make_unique<TRecordsVideoPanel>(Events);
}

TRecordsHostBox::TRecordsHostBox(QWidget* Parent) : QWidget(Parent) {
    setObjectName("pbxMain");
    setMouseTracking(true);
}

TRecordsHostBox::~TRecordsHostBox() {
    // Sent while the box is still whole, before its members and its QWidget part are destroyed.
    if (fEvents) fEvents->HostGone(this);
}

TRect TRecordsHostBox::BoundsRect() const {
    const QRect g = geometry();
    // QRect::right() is the last pixel inside: left 10 and width 100 give 109, while the exclusive
    // edge needed here is 110.
    return TRect{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
}

QPaintDevice* TRecordsHostBox::Canvas() {
    if (width() <= 0 || height() <= 0) return nullptr;
    // A change of size starts a new black image and drops the old content, so the view has to
    // paint the whole picture again.
    if (fPicture.size() != size()) {
        fPicture = QImage(size(), QImage::Format_RGB32);
        fPicture.fill(Qt::black);
    }
    return &fPicture;
}

void TRecordsHostBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // After a resize the picture keeps its old size until the next Canvas() call; black is shown
    // meanwhile.
    if (fPicture.size() == size()) p.drawImage(0, 0, fPicture);
    else p.fillRect(rect(), Qt::black);
}

void TRecordsHostBox::mouseMoveEvent(QMouseEvent* e) {
    if (!fEvents) return;
    const QPoint pt = e->position().toPoint();
    fEvents->HostMouseMove(Buttons(e->buttons()), pt.x(), pt.y());
}
