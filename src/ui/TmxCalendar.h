// The month calendar of the archive window: 7 x 6 day cells (weeks start on Monday), the
// month and year step buttons, a Today button, seven hint slots and the colours the window
// sets. Each month build asks OnGetItemStyle for the style of all 42 cells (days outside
// the month included), in cell order, and stores them; painting only draws the stored
// styles, so a style handler may pump messages or take its time. OnClick follows a day
// click, a month or year step and Today, always after the build those caused.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>

#include "platform/rtl/TDateTime.h"

class QToolButton;
class QPushButton;
class QLabel;

// The look of one day cell: its font, font colour and background colour.
struct TCalendarItemStyle {
    QFont Font;
    QColor FontColor;
    QColor Background;
};

class TmxCalendar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCells = 42;
    // Hint slots.
    enum THintSlot {
        hsNextMonth = 0,
        hsPrevMonth = 1,
        hsNextYear = 2,
        hsPrevYear = 3,
        hsTodayButton = 4,
        hsToday = 5,
        hsClearButton = 6,
        hsCount = 7
    };

    explicit TmxCalendar(QWidget* parent = nullptr);

    // The selected day (start of the day).
    rtl::TDateTime Date() const { return fDate; }
    // Selects a day and builds its month (no click).
    void SetDate(rtl::TDateTime Date);
    // The shown month.
    int Month() const { return fMonth; }
    int Year() const { return fYear; }

    void SetHint(int Slot, const QString& Text);
    QString Hint(int Slot) const;

    // Colours: the cells' background, the day-name row, the day font, the week row and the
    // week-day names' font.
    QColor Color{Qt::white}, DayNameColor{Qt::lightGray}, DayFontColor{Qt::black}, WeekColor{Qt::lightGray},
        WeekDaysFontColor{Qt::black};
    // Free for the owner's use.
    int Tag = 0;

    // Asked for every cell of a month build: the cell's date and its style to change.
    std::function<void(rtl::TDateTime Date, QFont& Font, QColor& FontColor, QColor& Background)> OnGetItemStyle;
    std::function<void()> OnClick;

    // The operator's actions (what the buttons and a click on a cell do).
    void NextMonthClick();
    void PrevMonthClick();
    void NextYearClick();
    void PrevYearClick();
    void TodayClick();
    void DayClick(int Cell);

    // The date and the stored style of a cell (0..41).
    rtl::TDateTime CellDate(int Cell) const;
    const TCalendarItemStyle& CellStyle(int Cell) const { return fStyles[static_cast<size_t>(Cell)]; }
    // The cell under a point of the widget, -1 none.
    int CellAt(QPoint p) const;
    QRect CellRect(int Cell) const;
    // Whether a month build runs (steps and clicks are ignored meanwhile).
    bool Building() const { return fBuilding; }

    QToolButton *btnPrevYear, *btnPrevMonth, *btnNextMonth, *btnNextYear;
    QLabel* lblTitle;
    QPushButton* btnToday;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    bool event(QEvent* e) override;

private:
    // Builds the shown month (the styles of all cells) and repaints.
    void Build();
    // Shows the month of Date with Date selected, builds it and raises the click.
    void MoveTo(rtl::TDateTime Date, bool click);
    void Layout();
    QRect GridRect() const;

    rtl::TDateTime fDate = 0;
    int fYear = 1899, fMonth = 12;
    bool fBuilding = false;
    std::array<TCalendarItemStyle, kCells> fStyles;
    std::array<QString, hsCount> fHints;
};
