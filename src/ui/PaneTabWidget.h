// A tab widget that keeps the picture of its pane frame. The style draws the frame's long edges
// with semi-transparent pens, which the raster engine blends one scan line at a time through its
// thread pool: milliseconds at every paint of a large pane. Here the frame is painted into an
// image once per size, palette, state and style and drawn from it, the same pixels the style
// paints. A tab widget in document mode, under a style sheet or on a fractionally scaled screen
// is painted as usual.
#pragma once

#include <QPixmap>
#include <QRect>
#include <QSize>
#include <QStyle>
#include <QTabWidget>

class QStyleOptionTabWidgetFrame;

class TPaneTabWidget : public QTabWidget {
    Q_OBJECT
public:
    explicit TPaneTabWidget(QWidget* parent = nullptr);

    // How often the pane's picture was painted anew (tests).
    int PanePaints() const { return fPanePaints; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    // What the pane's picture depends on.
    struct TPaneKey {
        QRect Rect;
        QStyle::State State;
        Qt::LayoutDirection Direction = Qt::LeftToRight;
        qint64 Palette = 0;
        const QStyle* Style = nullptr;
        qreal Ratio = 1;
        int Shape = 0;
        int LineWidth = 0;
        int MidLineWidth = 0;
        QSize TabBarSize, LeftCorner, RightCorner;
        QRect TabBarRect, SelectedTabRect;
        bool operator==(const TPaneKey&) const = default;
    };
    TPaneKey KeyOf(const QStyleOptionTabWidgetFrame& o) const;

    QPixmap fPane;
    TPaneKey fKey;
    int fPanePaints = 0;
};
