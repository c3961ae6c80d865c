// The controls the archive view works through, made of widgets: the channels' video panels
// (each shows its own video surface, where the player paints), the host paint box over
// which they lie, the time-line image, and the progress bar, caption and report list that
// searches and the record list fill.
#pragma once

#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QTreeWidget>
#include <QWidget>

#include <atomic>
#include <memory>

#include "channels/TChannelArchive.h"
#include "engine/TRecordsView.h"

class TArchivePanelWidget;

// A video panel of the archive view. The widget may go with its parent before the view
// frees the panel; the panel then does nothing.
class TArchivePanel : public TRecordsPanel {
public:
    explicit TArchivePanel(IRecordsPanelEvents* Events);
    ~TArchivePanel() override;

    TWindowHandle WindowHandle() const override { return fSurface; }
    bool HasParent() const override { return fHost != nullptr; }
    void SetVisible(bool On) override;
    void SetBounds(const TRect& Rect) override;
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

    TArchivePanelWidget* Widget() const { return fWidget.data(); }

private:
    friend class TArchivePanelWidget;
    QPointer<TArchivePanelWidget> fWidget;
    IRecordsPanelEvents* fEvents;
    IRecordsHost* fHost = nullptr;
    int fSurface = 0;
    int32_t fTag = 0;
    std::string fText;
};

class TArchivePanelWidget : public QWidget {
    Q_OBJECT
public:
    explicit TArchivePanelWidget(TArchivePanel* Panel);
    // Drops the panel's surface listener (before the panel goes).
    void Detach();
    QImage fPicture;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

private:
    TArchivePanel* fPanel;
    std::shared_ptr<std::atomic<bool>> fPending;
};

class TArchivePanelFactory : public IRecordsPanelFactory {
public:
    std::unique_ptr<TRecordsPanel> CreatePanel(IRecordsPanelEvents* Events) override {
        return std::make_unique<TArchivePanel>(Events);
    }
};

// The paint box over which the panels lie: it shows what the view painted on its canvas.
class TArchiveHost : public QWidget, public IRecordsHost {
    Q_OBJECT
public:
    explicit TArchiveHost(QWidget* Parent);
    int ClientWidth() const override { return width(); }
    int ClientHeight() const override { return height(); }
    TRect BoundsRect() const override;
    QPaintDevice* Canvas() override;
    void Changed() override { update(); }
    void SetEvents(IRecordsPanelEvents* Events) override { fEvents = Events; }
    std::function<void()> OnResize;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    QImage fCanvas;
    IRecordsPanelEvents* fEvents = nullptr;
};

// The time-line image: the view paints into Image, the widget shows it.
class TTimelineImage : public QWidget {
    Q_OBJECT
public:
    explicit TTimelineImage(QWidget* Parent);
    QImage Image;
    std::function<void(QMouseEvent*, bool DoubleClick)> OnMouseDown;
    std::function<void(QMouseEvent*)> OnMouseMove;
    std::function<void()> OnResize;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
};

// A progress bar as searches and exports see it; Tag is what a Break button sets.
class TQtProgressBar : public TProgressBarControl {
public:
    explicit TQtProgressBar(QProgressBar* Bar) : fBar(Bar) {}
    int32_t Min() const override { return fBar ? fBar->minimum() : 0; }
    int32_t Max() const override { return fBar ? fBar->maximum() : 0; }
    int32_t Position() const override { return fBar ? fBar->value() : 0; }
    void SetMin(int32_t Value) override {
        if (fBar) fBar->setMinimum(Value);
    }
    void SetMax(int32_t Value) override {
        if (fBar) fBar->setMaximum(Value);
    }
    void SetPosition(int32_t Value) override {
        if (fBar) fBar->setValue(Value);
    }
    int32_t Tag() const override { return fTag; }
    int32_t fTag = 0;

private:
    QPointer<QProgressBar> fBar;
};

// A label whose text shows progress.
class TQtTextControl : public TTextControl {
public:
    explicit TQtTextControl(QLabel* Label) : fLabel(Label) {}
    std::string Text() const override { return fLabel ? fLabel->text().toStdString() : std::string(); }
    void SetText(const std::string& Text) override {
        if (fLabel) {
            fLabel->setText(QString::fromStdString(Text));
            fLabel->repaint();
        }
    }

private:
    QPointer<QLabel> fLabel;
};

// A report list as the record list fills it.
class TQtRecordListView : public IRecordListView {
public:
    explicit TQtRecordListView(QTreeWidget* List) : fList(List) {}
    void Clear() override { fList->clear(); }
    int Width() const override { return fList->width(); }
    int ColumnCount() const override { return fList->columnCount(); }
    std::string ColumnCaption(int Column) const override { return fList->headerItem()->text(Column).toStdString(); }
    void SetColumnWidth(int Column, int Width) override { fList->setColumnWidth(Column, Width); }
    int TextWidth(const std::string& Text) const override;
    void AddItem(const std::string& Caption, const std::vector<std::string>& SubItems) override;

private:
    QTreeWidget* fList;
};
