/*
 * Lays out, hit-tests and paints a grid from its column widths and row heights. CellRect,
 * MouseToCell and PaintTo each walk these lists in steps of one size plus one line width, so a
 * change to the stepping must be made in all three. Mouse events go to the owner's handlers as
 * pixel positions, which MouseToCell can turn into a cell.
 */
#include "ui/TDrawGrid.h"

#include <QMouseEvent>
#include <QPainter>

TDrawGrid::TDrawGrid(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TDrawGrid::SetSize(int cols, int rows) {
    // Sizes already set stay, and a negative count becomes 0.
    ColWidths.resize(static_cast<size_t>(std::max(0, cols)), DefaultColWidth);
    RowHeights.resize(static_cast<size_t>(std::max(0, rows)), DefaultRowHeight);
    update();
}

QRect TDrawGrid::CellRect(int col, int row) const {
    if (col < 0 || row < 0 || col >= ColCount() || row >= RowCount()) return {};
    int x = 0, y = 0;
    for (int c = 0; c < col; ++c) x += ColWidths[static_cast<size_t>(c)] + GridLineWidth;
    for (int r = 0; r < row; ++r) y += RowHeights[static_cast<size_t>(r)] + GridLineWidth;
    // With widths of 64 and lines of 1, column 2 starts at 64 + 1 + 64 + 1 = 130.
    return QRect(x, y, ColWidths[static_cast<size_t>(col)], RowHeights[static_cast<size_t>(row)]);
}

// With widths of 64 and lines of 1, x = 63 is column 0, 64 is the line and 65 is column 1. On
// false, one of col and row may still hold an index while the other is -1.
bool TDrawGrid::MouseToCell(int x, int y, int& col, int& row) const {
    col = row = -1;
    int left = 0;
    for (int c = 0; c < ColCount(); ++c) {
        int w = ColWidths[static_cast<size_t>(c)];
        if (x >= left && x < left + w) col = c;
        left += w + GridLineWidth;
    }
    int top = 0;
    for (int r = 0; r < RowCount(); ++r) {
        int h = RowHeights[static_cast<size_t>(r)];
        if (y >= top && y < top + h) row = r;
        top += h + GridLineWidth;
    }
    return col >= 0 && row >= 0;
}

void TDrawGrid::PaintTo(QPainter& g) {
    // The lines are not drawn one by one: they are what the cells leave uncovered of this fill.
    g.fillRect(rect(), LineColor);
    int y = 0;
    for (int r = 0; r < RowCount(); ++r) {
        int h = RowHeights[static_cast<size_t>(r)];
        int x = 0;
        for (int c = 0; c < ColCount(); ++c) {
            int w = ColWidths[static_cast<size_t>(c)];
            QRect cell(x, y, w, h);
            // A column or row of size 0 is not painted, but its line width still counts below.
            if (w > 0 && h > 0) {
                const bool fixed = c < FixedCols || r < FixedRows;
                g.fillRect(cell, fixed ? FixedColor : Color);
                if (OnDrawCell) {
                    // fixed cells hold texts: keep them inside; body cells paint inside themselves
                    if (fixed) {
                        g.setClipRect(cell);
                        OnDrawCell(g, c, r, cell);
                        g.setClipping(false);
                    } else {
                        OnDrawCell(g, c, r, cell);
                    }
                }
            }
            x += w + GridLineWidth;
        }
        y += h + GridLineWidth;
    }
}

void TDrawGrid::paintEvent(QPaintEvent*) {
    QPainter g(this);
    PaintTo(g);
}

void TDrawGrid::mouseMoveEvent(QMouseEvent* e) {
    if (OnMouseMove) OnMouseMove(e->buttons(), e->position().toPoint().x(), e->position().toPoint().y());
}

void TDrawGrid::mousePressEvent(QMouseEvent* e) {
    if (OnMouseDown) OnMouseDown(e->button(), e->position().toPoint().x(), e->position().toPoint().y());
}

void TDrawGrid::mouseReleaseEvent(QMouseEvent* e) {
    // A release is reported as a move whose buttons no longer include the released one, so a
    // handler can see that a drag has ended.
    if (OnMouseMove) OnMouseMove(e->buttons(), e->position().toPoint().x(), e->position().toPoint().y());
}
