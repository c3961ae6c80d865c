/*
 * Computes the week grid's cell sizes and maps mouse points to a day and a quarter-hour, and fills
 * the schedule lists. HitCell and FirstAndLastPoints read the sizes SizeGrid stored, so it must
 * run first and again when the grid's size changes. A list is filled between BeginFill and
 * EndFill, and ItemData reads back the value AddItem stored.
 */
#include "ui/ScheduleGrid.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTreeWidget>

#include <algorithm>

#include "platform/rtl/Format.h"
#include "ui/TDrawGrid.h"

namespace schedgrid {

void SizeGrid(TDrawGrid& g, int widest) {
    g.SetSize(kCols, kRows);
    const int lw = g.GridLineWidth;
    const int W = g.width(), H = g.height();
    // Column 0 takes the pixels the division leaves over: width 700 and widest name 80 give c = 25
    // and column 0 = 700 - 600 - 5 = 95.
    int c = (W - widest) / 24;
    g.ColWidths[0] = W - 24 * c - 5;
    for (int i = 1; i < kCols; ++i) g.ColWidths[static_cast<size_t>(i)] = c - lw;
    g.RowHeights[0] = H - (H / 8) * 7 - 5;
    for (int i = 1; i < kRows; ++i) g.RowHeights[static_cast<size_t>(i)] = H / 8 - lw;
    g.update();
}

int WidestName(const QWidget& grid, const std::vector<std::string>& names) {
    QFontMetrics fm(grid.font());
    int w = 0;
    for (const auto& n : names) w = std::max(w, fm.horizontalAdvance(QString::fromStdString(n)));
    return w;
}

void HitCell(const TDrawGrid& g, int x, int y, int& day, int& quarter) {
    day = quarter = -1;
    if (g.ColCount() < kCols || g.RowCount() < kRows) return;
    const int lw = g.GridLineWidth;
    const int r0 = g.RowHeights[0], r1 = g.RowHeights[1];
    const int c0 = g.ColWidths[0], c1 = g.ColWidths[1];
    // Row 1 stands for all the day rows, which SizeGrid makes equal. The few spare pixels below
    // the last row count as the last day.
    if (y > r0 && r1 + lw > 0) day = std::min(6, (y - r0 - lw) / (r1 + lw));
    if (x > c0 && c1 + lw > 0) {
        int h = (x - c0 - lw) / (c1 + lw);
        // The rest within the hour is scaled to quarters: with c0 = 95, c1 = 24 and lw = 1, x =
        // 160 leaves 64, so h = 2, the rest is 14, 14 * 4 / 25 = 2, and the quarter is 10 (2:30).
        quarter = std::min(95, ((x - c0 - lw - h * (c1 + lw)) * 4) / (c1 + lw) + h * 4);
    }
    if (day < 0 || quarter < 0) day = quarter = -1;
}

std::string QuarterText(const std::string& dayName, int quarter) {
    int hour = quarter / 4;
    int minute = (quarter % 4) * 15;
    // Quarter 10 ends at 45, but quarter 11 would end at 60 and gets 59.
    int last = minute + 15 == 60 ? 59 : minute + 15;
    return rtl::Format("%s (%d:%d - %d:%d)", dayName, hour, minute, hour, last);
}

std::vector<std::string> SplitDayNames(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t cr = text.find('\r', start);
        if (cr == std::string::npos) {
            // A carriage return at the very end adds no empty name; an empty line between two
            // others does.
            if (start < text.size()) out.push_back(text.substr(start));
            break;
        }
        out.push_back(text.substr(start, cr - start));
        start = cr + 1;
    }
    return out;
}

void FirstAndLastPoints(const TDrawGrid& g, int& x1, int& y1, int& x2, int& y2) {
    const int lw = g.GridLineWidth;
    x1 = g.ColCount() > 0 ? g.ColWidths[0] + lw + 1 : 1;
    y1 = g.RowCount() > 0 ? g.RowHeights[0] + lw + 1 : 1;
    x2 = g.width() - 2;
    y2 = g.height() - 2;
}

}  // namespace schedgrid


void TShape::paintEvent(QPaintEvent*) {
    QPainter g(this);
    g.setPen(Qt::black);
    g.setBrush(Brush);
    // The one-pixel pen draws on the right and bottom edges too, so the rectangle is a pixel
    // smaller to stay inside the widget.
    g.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TTreeScheduleList::BeginFill() {
    // Keeps the earlier state for EndFill to restore. Pair the calls: a second BeginFill would
    // save "blocked" and leave the signals off.
    fBlocked = fTree->blockSignals(true);
    fTree->clear();
}

void TTreeScheduleList::AddItem(const std::string& caption, bool checked, int32_t data) {
    auto* it = new QTreeWidgetItem(fTree);
    it->setText(0, QString::fromStdString(caption));
    it->setData(0, Qt::UserRole, data);
    if (fCheckable) {
        it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
        // Setting any check state makes the box appear, so plain lists never set one.
        it->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    }
}

void TTreeScheduleList::SelectItem(int index) {
    // A negative or too large index gives no item, which clears both the current item and the
    // selection.
    QTreeWidgetItem* it = index >= 0 ? fTree->topLevelItem(index) : nullptr;
    fTree->setCurrentItem(it);
    if (!it) fTree->clearSelection();
}

void TTreeScheduleList::EndFill() { fTree->blockSignals(fBlocked); }

int ItemData(const QTreeWidgetItem* item) {
    if (!item) return -1;
    bool ok = false;
    int v = item->data(0, Qt::UserRole).toInt(&ok);
    // An item without a whole number in its user role also gives -1.
    return ok ? v : -1;
}
