/*
 * Shows texts in a grid that scrolls by whole columns and rows. The scroll bars' values are the
 * indexes of the first column and row shown, and fLeftCol and fTopRow mirror them for painting and
 * hit tests. A change of counts, sizes or viewport goes through UpdateScrollBars, which sets the
 * ranges and reads both indexes back. A left click on a cell selects it and then calls the owner's
 * handler.
 */
#include "ui/TStringGrid.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

TStringGrid::TStringGrid(QWidget* parent) : QAbstractScrollArea(parent) {
    setFocusPolicy(Qt::StrongFocus);
    // One step is one column, since the bar counts columns and not pixels.
    horizontalScrollBar()->setSingleStep(1);
    verticalScrollBar()->setSingleStep(1);
}

void TStringGrid::SetColCount(int n) { Reset(n, fRows); }
void TStringGrid::SetRowCount(int n) { Reset(fCols, n); }

// Both count setters end here, and each call empties all cells, even with an unchanged count, so
// the counts must be set before the cells are filled.
void TStringGrid::Reset(int ColCount, int RowCount) {
    ColCount = std::max(ColCount, 0);
    RowCount = std::max(RowCount, 0);
    fCols = ColCount;
    fRows = RowCount;
    // widths and heights already set stay; new columns and rows take the defaults
    fColWidths.resize(static_cast<size_t>(fCols), fDefaultColWidth);
    fRowHeights.resize(static_cast<size_t>(fRows), fDefaultRowHeight);
    fCells.assign(static_cast<size_t>(fCols) * static_cast<size_t>(fRows), TCell{});
    UpdateScrollBars();
    viewport()->update();
}

void TStringGrid::SetDefaultColWidth(int w) {
    fDefaultColWidth = std::max(w, 1);
    // Unlike in Reset, widths set for single columns are overwritten too.
    std::fill(fColWidths.begin(), fColWidths.end(), fDefaultColWidth);
    UpdateScrollBars();
    viewport()->update();
}

// A column outside the grid reports the default width.
int TStringGrid::ColWidth(int c) const {
    return c >= 0 && c < fCols ? fColWidths[static_cast<size_t>(c)] : fDefaultColWidth;
}

void TStringGrid::SetColWidth(int c, int w) {
    if (c < 0 || c >= fCols) return;
    // At least one pixel, so that no column disappears.
    fColWidths[static_cast<size_t>(c)] = std::max(w, 1);
    UpdateScrollBars();
    viewport()->update();
}

int TStringGrid::RowHeight(int r) const {
    return r >= 0 && r < fRows ? fRowHeights[static_cast<size_t>(r)] : fDefaultRowHeight;
}

void TStringGrid::SetRowHeight(int r, int h) {
    if (r < 0 || r >= fRows) return;
    fRowHeights[static_cast<size_t>(r)] = std::max(h, 1);
    UpdateScrollBars();
    viewport()->update();
}

TStringGrid::TCell* TStringGrid::At(int c, int r) {
    if (c < 0 || r < 0 || c >= fCols || r >= fRows) return nullptr;
    // Cells lie row by row: with 4 columns, column 1 of row 2 is at 2 * 4 + 1 = 9.
    return &fCells[static_cast<size_t>(r) * static_cast<size_t>(fCols) + static_cast<size_t>(c)];
}

const TStringGrid::TCell* TStringGrid::At(int c, int r) const { return const_cast<TStringGrid*>(this)->At(c, r); }

std::string TStringGrid::Cell(int Col, int Row) {
    const TCell* cell = At(Col, Row);
    return cell ? cell->Text : std::string();
}

// Gives 0 outside the grid, which a caller can't tell from a cell whose Fill is 0.
int TStringGrid::Object(int Col, int Row) const {
    const TCell* cell = At(Col, Row);
    return cell ? cell->Fill : 0;
}

// A cell outside the grid is ignored.
void TStringGrid::SetCell(int Col, int Row, const std::string& Text, int Fill) {
    if (TCell* cell = At(Col, Row)) {
        cell->Text = Text;
        cell->Fill = Fill;
        viewport()->update();
    }
}

void TStringGrid::FitColumn(int Col, const std::string& Text) {
    if (Col < 0 || Col >= fCols) return;
    // The default painting keeps 2 pixels free on the left and right, which the 6 extra pixels
    // cover: a text 50 wide needs a column of 56. Columns only grow here.
    const int need = QFontMetrics(font()).horizontalAdvance(QString::fromStdString(Text)) + 6;
    if (ColWidth(Col) < need) SetColWidth(Col, need);
}

QRect TStringGrid::CellRect(int Col, int Row) const {
    // Cells scrolled off to the left or top have no rectangle; those beyond the right or bottom
    // edge still get one, in viewport coordinates.
    if (Col < fLeftCol || Row < fTopRow || Col >= fCols || Row >= fRows) return {};
    int x = 0, y = 0;
    for (int c = fLeftCol; c < Col; ++c) x += ColWidth(c);
    for (int r = fTopRow; r < Row; ++r) y += RowHeight(r);
    return {x, y, ColWidth(Col), RowHeight(Row)};
}

bool TStringGrid::MouseToCell(QPoint p, int& Col, int& Row) const {
    // Starts at the first column shown: with widths of 64 and fLeftCol 1, x = 70 passes column 1
    // and lands in column 2. Col and Row are written only when a cell is found.
    int x = 0, c = fLeftCol;
    for (; c < fCols; ++c) {
        if (p.x() < x + ColWidth(c)) break;
        x += ColWidth(c);
    }
    int y = 0, r = fTopRow;
    for (; r < fRows; ++r) {
        if (p.y() < y + RowHeight(r)) break;
        y += RowHeight(r);
    }
    if (p.x() < 0 || p.y() < 0 || c >= fCols || r >= fRows) return false;
    Col = c;
    Row = r;
    return true;
}

void TStringGrid::GetSelection(int& Col, int& Row) {
    Col = fSelCol;
    Row = fSelRow;
}

void TStringGrid::SetSelection(int Col, int Row) {
    // Only negative values are corrected; an index past the last cell is kept, and then no cell is
    // painted as selected.
    fSelCol = std::max(Col, 0);
    fSelRow = std::max(Row, 0);
    viewport()->update();
}

void TStringGrid::GetScroll(int& LeftCol, int& TopRow) {
    LeftCol = fLeftCol;
    TopRow = fTopRow;
}

void TStringGrid::SetScroll(int LeftCol, int TopRow) {
    horizontalScrollBar()->setValue(std::clamp(LeftCol, 0, std::max(fCols - 1, 0)));
    verticalScrollBar()->setValue(std::clamp(TopRow, 0, std::max(fRows - 1, 0)));
    // Read back because the bar cuts the value to its range, which can end before the last column.
    fLeftCol = horizontalScrollBar()->value();
    fTopRow = verticalScrollBar()->value();
    viewport()->update();
}

void TStringGrid::UpdateScrollBars() {
    // The last columns (rows) that fit from the end decide how far the grid scrolls.
    auto range = [](const std::vector<int>& sizes, int view) {
        // Ten rows of 20 in a view of 70: rows 9, 8 and 7 use 60 and row 6 would make 80, so k
        // stops at 7 and the top row can go from 0 to 7. When everything fits, k reaches 0 and
        // there is nothing to scroll.
        int used = 0, n = static_cast<int>(sizes.size());
        int k = n;
        while (k > 0 && used + sizes[static_cast<size_t>(k - 1)] <= view) used += sizes[static_cast<size_t>(--k)];
        return std::max(k, 0);
    };
    horizontalScrollBar()->setRange(0, range(fColWidths, viewport()->width()));
    verticalScrollBar()->setRange(0, range(fRowHeights, viewport()->height()));
    // A smaller range can pull the bar's value down, so the indexes are taken after both ranges
    // are set.
    fLeftCol = horizontalScrollBar()->value();
    fTopRow = verticalScrollBar()->value();
}

// The distances count columns and rows of differing sizes, not pixels, so the view is repainted
// instead of shifted.
void TStringGrid::scrollContentsBy(int, int) {
    fLeftCol = horizontalScrollBar()->value();
    fTopRow = verticalScrollBar()->value();
    viewport()->update();
}

void TStringGrid::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    // The range depends on how many columns and rows fit the new viewport.
    UpdateScrollBars();
}

void TStringGrid::paintEvent(QPaintEvent*) {
    QPainter g(viewport());
    g.fillRect(viewport()->rect(), Color);
    const int w = viewport()->width(), h = viewport()->height();
    int y = 0;
    // Starts at the first row shown and stops at the first one that begins below the viewport.
    for (int r = fTopRow; r < fRows && y < h; ++r) {
        int x = 0;
        for (int c = fLeftCol; c < fCols && x < w; ++c) {
            const QRect rect(x, y, ColWidth(c), RowHeight(r));
            const bool selected = c == fSelCol && r == fSelRow;
            // The saved state undoes the clip and whatever pen, brush or font the owner's handler
            // sets, so nothing carries over to the next cell.
            g.save();
            g.setClipRect(rect);
            if (OnDrawCell) {
                OnDrawCell(g, c, r, rect, selected);
            } else {
                g.fillRect(rect, selected ? palette().highlight() : QBrush(Color));
                // At can't return null here, as both loops stay within the counts.
                g.drawText(rect.adjusted(2, 2, -2, 0), Qt::AlignLeft | Qt::AlignTop,
                           QString::fromStdString(At(c, r)->Text));
            }
            g.restore();
            x += ColWidth(c);
        }
        y += RowHeight(r);
    }
}

void TStringGrid::mousePressEvent(QMouseEvent* e) {
    int c = 0, r = 0;
    // Other buttons and clicks beyond the last cell leave the selection unchanged.
    if (e->button() != Qt::LeftButton || !MouseToCell(e->position().toPoint(), c, r)) return;
    // Selected before OnClick runs, so a handler that calls GetSelection gets the clicked cell.
    SetSelection(c, r);
    if (OnClick) OnClick();
}
