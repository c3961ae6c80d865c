// The archive view's widgets: the video panel of a channel (it shows the channel's playback
// surface), its factory, and the host box the panels lie over (a paint box whose picture
// the view paints: background and cell frames).
#pragma once

#include <QFrame>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <memory>
#include <string>

#include "engine/TRecordsView.h"

class TRecordsVideoPanel;

// The panel's widget: paints the playback surface (or a still picture) stretched over
// itself, the text on top, and hands the mouse to the view.
class TRecordsPanelWidget : public QFrame {
public:
    TRecordsPanelWidget(TRecordsVideoPanel* Panel, IRecordsPanelEvents* Events, int Surface);
    QImage fStill;
    QString fText;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

private:
    TRecordsVideoPanel* fPanel;
    IRecordsPanelEvents* fEvents;
    int fSurface;
};

// A channel's panel: the view owns it; its widget lives in the host's parent and may go
// with that parent first (the panel then does nothing).
class TRecordsVideoPanel : public TRecordsPanel {
public:
    explicit TRecordsVideoPanel(IRecordsPanelEvents* Events);
    ~TRecordsVideoPanel() override;

    TWindowHandle WindowHandle() const override { return fSurface; }
    bool HasParent() const override;
    void SetVisible(bool Visible) override;
    void SetBounds(const TRect& Bounds) override;
    void SetCursor(TCursorKind Kind) override;
    int32_t Tag() const override { return fTag; }
    void SetTag(int32_t Tag) override { fTag = Tag; }
    std::string Text() const override { return fText; }
    void SetText(const std::string& Text) override;
    bool Visible() const override;
    void SetHost(IRecordsHost* Host) override;
    IRecordsHost* Host() const override { return fHost; }
    bool Focused() const override;
    void SetFocus() override;
    TRect ClientRect() const override;
    void ShowPicture(const QImage& Picture) override;

    TRecordsPanelWidget* Widget() const { return fWidget.data(); }

private:
    QPointer<TRecordsPanelWidget> fWidget;
    IRecordsHost* fHost = nullptr;
    int fSurface = 0;
    int32_t fTag = 0;
    std::string fText;
};

class TRecordsPanelFactory : public IRecordsPanelFactory {
public:
    std::unique_ptr<TRecordsPanel> CreatePanel(IRecordsPanelEvents* Events) override;
};

// The box the view lays the panels out over; its parent widget holds the panels.
class TRecordsHostBox : public QWidget, public IRecordsHost {
    Q_OBJECT
public:
    explicit TRecordsHostBox(QWidget* Parent = nullptr);
    ~TRecordsHostBox() override;
    int ClientWidth() const override { return width(); }
    int ClientHeight() const override { return height(); }
    TRect BoundsRect() const override;
    QPaintDevice* Canvas() override;
    void Changed() override { update(); }
    void SetEvents(IRecordsPanelEvents* Events) override { fEvents = Events; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

private:
    QImage fPicture;
    IRecordsPanelEvents* fEvents = nullptr;
};
