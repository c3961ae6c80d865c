// The week grid of the schedule editors (the setup's schedule page and the presentation
// dialog): 25 columns (day names, then hours) by 8 rows (hours, then Sunday to Saturday),
// its sizes from the grid's size and the widest day name, the day and quarter-hour under
// the mouse, and the time text of a quarter.
#pragma once

#include <QColor>
#include <QWidget>

#include <string>
#include <vector>

#include "core/TSchedule.h"

class TDrawGrid;

namespace schedgrid {

constexpr int kCols = 25;
constexpr int kRows = 8;

// Column 0 as wide as the grid width less 24 x c less 5, c = (width - widestDayName) div 24;
// columns 1..24 c less the line width; row 0 the height less 7 x (height div 8) less 5, rows
// 1..7 height div 8 less the line width.
void SizeGrid(TDrawGrid& grid, int widestDayName);
// The widest of the names in the grid's font.
int WidestName(const QWidget& grid, const std::vector<std::string>& names);
// Day (0..6) and quarter (0..95) under the point; -1 for each outside the body.
void HitCell(const TDrawGrid& grid, int x, int y, int& day, int& quarter);
// "%s (%d:%d - %d:%d)": day name, hour, first minute, hour, last minute (59 for the last
// quarter of an hour).
std::string QuarterText(const std::string& dayName, int quarter);
// The day names from a language text: lines taken at each carriage return.
std::vector<std::string> SplitDayNames(const std::string& text);
// The first body cell (just inside its top-left corner) and the last one (just inside the
// grid's bottom-right corner).
void FirstAndLastPoints(const TDrawGrid& grid, int& x1, int& y1, int& x2, int& y2);

}  // namespace schedgrid

class QTreeWidget;
class QTreeWidgetItem;

// A colour sample: a rectangle filled with its brush colour.
class TShape : public QWidget {
    Q_OBJECT
public:
    explicit TShape(QWidget* parent = nullptr) : QWidget(parent) {}
    QColor Brush{Qt::white};
    void SetBrush(const QColor& c) {
        Brush = c;
        update();
    }

protected:
    void paintEvent(QPaintEvent* e) override;
};

// The schedule lists of the setup pages over a one-column tree widget: the data value sits
// in the item's user role, a check box only when the list is checkable; filling blocks the
// widget's signals so the change handlers see no item of the fill.
class TTreeScheduleList : public TScheduleListView {
public:
    TTreeScheduleList(QTreeWidget* tree, bool checkable) : fTree(tree), fCheckable(checkable) {}
    void BeginFill() override;
    void AddItem(const std::string& caption, bool checked, int32_t data) override;
    void SelectItem(int index) override;
    void EndFill() override;

private:
    QTreeWidget* fTree;
    bool fCheckable;
    bool fBlocked = false;
};

// The data value of a schedule list item (-1 for none).
int ItemData(const QTreeWidgetItem* item);

// Whether a channel of this system name is in the station's channel list (what the schedule
// lists ask to tell inactive channels).
bool ChannelPresent(const std::string& sysName);
