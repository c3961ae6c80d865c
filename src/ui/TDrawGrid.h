// A grid of cells painted by its owner: fixed first rows and columns, a width per column and
// a height per row set by the owner, and lines of GridLineWidth pixels between the cells.
// Cell (c, r) starts at the sum of the widths and lines of the columns (rows) before it, so
// an owner's own cell and hit formulas over ColWidths, RowHeights and GridLineWidth hold.
#pragma once

#include <QColor>
#include <QWidget>

#include <functional>
#include <vector>

class QPainter;

class TDrawGrid : public QWidget {
    Q_OBJECT
public:
    explicit TDrawGrid(QWidget* parent = nullptr);

    // Sets the counts; new columns and rows take the default size.
    void SetSize(int cols, int rows);
    int ColCount() const { return static_cast<int>(ColWidths.size()); }
    int RowCount() const { return static_cast<int>(RowHeights.size()); }

    std::vector<int> ColWidths;
    std::vector<int> RowHeights;
    int FixedCols = 1;
    int FixedRows = 1;
    int GridLineWidth = 1;
    int DefaultColWidth = 64;
    int DefaultRowHeight = 24;
    QColor FixedColor{212, 208, 200};
    QColor Color{Qt::white};
    QColor LineColor{Qt::black};

    // The rectangle of a cell in the grid's coordinates (empty outside the grid).
    QRect CellRect(int col, int row) const;
    // The cell under a point; false when it is on no cell (lines and the space after the
    // last cell included).
    bool MouseToCell(int x, int y, int& col, int& row) const;

    // Paints one cell, which already holds its background (FixedColor for fixed cells, Color
    // for the others). The painter is clipped to a fixed cell; a body cell paints inside itself.
    std::function<void(QPainter& canvas, int col, int row, const QRect& rect)> OnDrawCell;
    // The mouse moved (also with a button held) or a button was released over the grid.
    std::function<void(Qt::MouseButtons buttons, int x, int y)> OnMouseMove;
    std::function<void(Qt::MouseButton button, int x, int y)> OnMouseDown;

    // Paints the whole grid onto a painter (the paint event does the same).
    void PaintTo(QPainter& canvas);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
};
