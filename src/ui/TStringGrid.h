// A grid of text cells drawn by its owner: each cell holds a text and a number (the fill
// share the archive's file map puts there). It keeps a width per column and a height per
// row (new columns and rows take the defaults), one selected cell, and scrolls by whole
// cells (LeftCol, TopRow). It is what the archive engine's file map fills.
#pragma once

#include <QAbstractScrollArea>
#include <QColor>

#include <functional>
#include <string>
#include <vector>

#include "archive/TFileStreamSwitch.h"

class TStringGrid : public QAbstractScrollArea, public TFileMapGrid {
    Q_OBJECT
public:
    explicit TStringGrid(QWidget* parent = nullptr);

    // --- Size --------------------------------------------------------------------------
    void SetColCount(int n);
    void SetRowCount(int n);
    int ColCount() override { return fCols; }
    int RowCount() override { return fRows; }
    int DefaultColWidth() const { return fDefaultColWidth; }
    // Every column takes the new width (as setting the default width does).
    void SetDefaultColWidth(int w);
    int DefaultRowHeight() const { return fDefaultRowHeight; }
    int ColWidth(int c) const;
    void SetColWidth(int c, int w);
    int RowHeight(int r) const;
    void SetRowHeight(int r, int h);

    // --- Cells -------------------------------------------------------------------------
    std::string Cell(int Col, int Row) override;
    int Object(int Col, int Row) const;
    void SetCell(int Col, int Row, const std::string& Text, int Fill) override;
    // The cell's rectangle in the viewport (empty when the cell is scrolled out of view).
    QRect CellRect(int Col, int Row) const;
    // The cell under a viewport point; false when there is none.
    bool MouseToCell(QPoint p, int& Col, int& Row) const;

    // --- Selection and scrolling -------------------------------------------------------
    int Col() const { return fSelCol; }
    int Row() const { return fSelRow; }
    int LeftCol() const { return fLeftCol; }
    int TopRow() const { return fTopRow; }

    // --- What the file map calls -------------------------------------------------------
    void SetVisible(bool Visible) override { setVisible(Visible); }
    void GetSelection(int& Col, int& Row) override;
    void SetSelection(int Col, int Row) override;
    void GetScroll(int& LeftCol, int& TopRow) override;
    void SetScroll(int LeftCol, int TopRow) override;
    void Reset(int ColCount, int RowCount) override;
    void FitColumn(int Col, const std::string& Text) override;

    // The colour of empty cells and of the area beyond the last cell.
    QColor Color{Qt::white};
    // A refresh in progress (the owner's guard).
    int Tag = 0;
    // Draws one cell; without a handler the text is drawn plainly.
    std::function<void(QPainter& Canvas, int Col, int Row, const QRect& Rect, bool Selected)> OnDrawCell;
    // A click that chose a cell.
    std::function<void()> OnClick;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void UpdateScrollBars();
    struct TCell {
        std::string Text;
        int Fill = 0;
    };
    TCell* At(int c, int r);
    const TCell* At(int c, int r) const;

    int fCols = 0, fRows = 0;
    int fDefaultColWidth = 64, fDefaultRowHeight = 20;
    std::vector<int> fColWidths, fRowHeights;
    std::vector<TCell> fCells;  // row by row
    int fSelCol = 1, fSelRow = 0;
    int fLeftCol = 0, fTopRow = 0;
};
