/*
 * Checks the order in which the calendar reports to its owner and which days it shows. Setting a
 * date builds the month and asks for a style for each of the 42 cells; a step, Today or a day
 * click does the same and then reports one click. A small log records both kinds of event in one
 * string, so a wrong order shows as well as a wrong count. The last test steps from inside a
 * build.
 */
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <vector>

#include "platform/rtl/TDateTime.h"
#include "ui/TmxCalendar.h"

namespace {

// What the calendar reports, in order: "s" for a style request, "c" for a click.
struct TCalendarLog {
    // The handlers capture this, so the log has to stay at its address as long as the calendar may
    // still call them.
    explicit TCalendarLog(TmxCalendar& c) {
        c.OnGetItemStyle = [this](rtl::TDateTime d, QFont&, QColor& font, QColor& back) {
            events.push_back('s');
            dates.push_back(d);
            font = Qt::blue;
            back = Qt::yellow;
        };
        c.OnClick = [this] { events.push_back('c'); };
    }
    void Clear() {
        events.clear();
        dates.clear();
    }
    std::string events;
    std::vector<rtl::TDateTime> dates;
};

TEST(MxCalendar, AMonthBuildAsksAllCellsBeforeTheClick) {
    TmxCalendar cal;
    TCalendarLog log(cal);
    cal.SetDate(rtl::EncodeDate(2026, 2, 10));  // February 2026 starts on a Sunday
    // Six weeks of seven days make 42 cells, and setting the date from code reports no click.
    EXPECT_EQ(log.events, std::string(42, 's'));
    ASSERT_EQ(log.dates.size(), 42u);
    EXPECT_EQ(log.dates.front(), rtl::EncodeDate(2026, 1, 26));  // the Monday before
    // The first cell is 26 January; 41 days on, past 31 January (5) and 28 February (33), comes 8
    // March.
    EXPECT_EQ(log.dates.back(), rtl::EncodeDate(2026, 3, 8));
    for (size_t i = 1; i < log.dates.size(); ++i) EXPECT_EQ(log.dates[i], log.dates[i - 1] + 1);
    // the cells keep the styles the handler gave
    EXPECT_EQ(cal.CellStyle(0).FontColor, QColor(Qt::blue));
    EXPECT_EQ(cal.CellStyle(41).Background, QColor(Qt::yellow));
    EXPECT_EQ(cal.Month(), 2);
    EXPECT_EQ(cal.Year(), 2026);
    log.Clear();
    // each step, Today and a day click: one build of 42 cells, then one click
    const std::string once = std::string(42, 's') + "c";
    cal.btnNextMonth->click();
    EXPECT_EQ(log.events, once);
    EXPECT_EQ(cal.Month(), 3);
    log.Clear();
    cal.btnPrevYear->click();
    EXPECT_EQ(log.events, once);
    EXPECT_EQ(cal.Year(), 2025);
    log.Clear();
    cal.btnNextYear->click();
    cal.btnPrevMonth->click();
    EXPECT_EQ(log.events, once + once);
    // The four steps cancel out: March 2026, March 2025, March 2026, February 2026, with the day
    // still 10.
    EXPECT_EQ(cal.Date(), rtl::EncodeDate(2026, 2, 10));
    log.Clear();
    cal.btnToday->click();
    EXPECT_EQ(log.events, once);
    EXPECT_EQ(cal.Date(), rtl::DateOf(rtl::SystemNow()));
    log.Clear();
    cal.resize(210, 200);
    cal.SetDate(rtl::EncodeDate(2026, 2, 10));
    log.Clear();
    // Cell 40 lies 40 days after 26 January, which is 7 March.
    QTest::mouseClick(&cal, Qt::LeftButton, Qt::NoModifier, cal.CellRect(40).center());
    EXPECT_EQ(log.events, once);
    EXPECT_EQ(cal.Date(), rtl::EncodeDate(2026, 3, 7));  // a day of the next month moves there
    EXPECT_EQ(cal.Month(), 3);
}

TEST(MxCalendar, HintsAndTag) {
    TmxCalendar cal;
    for (int i = 0; i < TmxCalendar::hsCount; ++i) cal.SetHint(i, QString("hint %1").arg(i));
    EXPECT_EQ(cal.btnNextMonth->toolTip(), "hint 0");
    EXPECT_EQ(cal.btnPrevMonth->toolTip(), "hint 1");
    EXPECT_EQ(cal.btnNextYear->toolTip(), "hint 2");
    EXPECT_EQ(cal.btnPrevYear->toolTip(), "hint 3");
    EXPECT_EQ(cal.btnToday->toolTip(), "hint 4");
    EXPECT_EQ(cal.Hint(5), "hint 5");
    EXPECT_EQ(cal.Hint(7), QString());
    cal.Tag = 3;
    EXPECT_EQ(cal.Tag, 3);
}

TEST(MxCalendar, AStepDuringABuildIsIgnored) {
    TmxCalendar cal;
    int clicks = 0, styles = 0;
    cal.OnGetItemStyle = [&](rtl::TDateTime, QFont&, QColor&, QColor&) {
        // The step comes from within the first style request. If it were carried out, the month
        // would be 6, and further requests or a click would be counted.
        if (++styles == 1) cal.NextMonthClick();  // a click pumped in by a handler
    };
    cal.OnClick = [&] { ++clicks; };
    cal.SetDate(rtl::EncodeDate(2026, 5, 5));
    EXPECT_EQ(styles, 42);
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(cal.Month(), 5);
}

}  // namespace
