/*
 * Draws a month as a grid of day cells and turns button presses and cell clicks into a new
 * selected date. Steps, Today, day clicks and SetDate all end in MoveTo, which sets the date, year
 * and month before Build stores a style for each cell. Cell dates and rectangles are not stored:
 * CellDate derives them from the shown year and month, CellRect from the widget size, so painting,
 * hit testing and tooltips agree. A flag held during Build drops moves that arrive from inside a
 * style handler.
 */
#include "ui/TmxCalendar.h"

#include <QEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QToolTip>

#include <cmath>

namespace {
constexpr int kHeaderHeight = 24;
constexpr int kDayNamesHeight = 18;
constexpr int kTodayHeight = 24;
const char* const kDayNames[7] = {"Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"};

// The time of day is cut off because cell dates are whole days and are compared with this value by
// equality.
rtl::TDateTime Today() { return rtl::DateOf(rtl::SystemNow()); }
}  // namespace

TmxCalendar::TmxCalendar(QWidget* parent) : QWidget(parent) {
    setObjectName("mxCalendar");
    auto make = [this](const char* name, const char* text, void (TmxCalendar::*slot)()) {
        auto* b = new QToolButton(this);
        b->setObjectName(name);
        b->setText(text);
        b->setAutoRaise(true);
        // Without focus, a click on a step button leaves the keyboard focus where it was.
        b->setFocusPolicy(Qt::NoFocus);
        connect(b, &QToolButton::clicked, this, slot);
        return b;
    };
    btnPrevYear = make("btnPrevYear", "<<", &TmxCalendar::PrevYearClick);
    btnPrevMonth = make("btnPrevMonth", "<", &TmxCalendar::PrevMonthClick);
    btnNextMonth = make("btnNextMonth", ">", &TmxCalendar::NextMonthClick);
    btnNextYear = make("btnNextYear", ">>", &TmxCalendar::NextYearClick);
    lblTitle = new QLabel(this);
    lblTitle->setObjectName("lblTitle");
    lblTitle->setAlignment(Qt::AlignCenter);
    btnToday = new QPushButton(this);
    btnToday->setObjectName("btnToday");
    btnToday->setText("Today");
    btnToday->setFocusPolicy(Qt::NoFocus);
    connect(btnToday, &QPushButton::clicked, this, &TmxCalendar::TodayClick);
    for (auto& s : fStyles) s.Font = font();
    setMinimumSize(7 * 22, kHeaderHeight + kDayNamesHeight + 6 * 18 + kTodayHeight);
    resize(200, kHeaderHeight + kDayNamesHeight + 6 * 20 + kTodayHeight);
    fDate = Today();
    int day = 0;
    rtl::DecodeDate(fDate, fYear, fMonth, day);
    // Called directly because Qt holds back the resize event of a widget that is not yet shown. No
    // styles are built here; the first SetDate or step does that.
    Layout();
}

void TmxCalendar::SetHint(int Slot, const QString& Text) {
    if (Slot < 0 || Slot >= hsCount) return;
    fHints[static_cast<size_t>(Slot)] = Text;
    // All five button tooltips are refreshed whichever slot changed. The hsToday text is read
    // later, in event().
    btnNextMonth->setToolTip(fHints[hsNextMonth]);
    btnPrevMonth->setToolTip(fHints[hsPrevMonth]);
    btnNextYear->setToolTip(fHints[hsNextYear]);
    btnPrevYear->setToolTip(fHints[hsPrevYear]);
    btnToday->setToolTip(fHints[hsTodayButton]);
}

QString TmxCalendar::Hint(int Slot) const {
    return Slot >= 0 && Slot < hsCount ? fHints[static_cast<size_t>(Slot)] : QString();
}

rtl::TDateTime TmxCalendar::CellDate(int Cell) const {
    rtl::TDateTime first = rtl::EncodeDate(fYear, fMonth, 1);
    // DayOfWeek: 1 Sunday .. 7 Saturday; weeks start on Monday.
    int lead = (rtl::DayOfWeek(first) + 5) % 7;
    return first - lead + Cell;
}

// The time is dropped here because painting finds the selected cell by comparing dates for
// equality.
void TmxCalendar::SetDate(rtl::TDateTime Date) { MoveTo(rtl::DateOf(Date), false); }

void TmxCalendar::MoveTo(rtl::TDateTime Date, bool click) {
    // A move during a build is dropped, not queued, so the year and month cannot change between
    // two cells of one build.
    if (fBuilding) return;
    fDate = Date;
    int d = 0;
    rtl::DecodeDate(fDate, fYear, fMonth, d);
    Build();
    // The flag is already down at this point, so the click handler may itself call SetDate.
    if (click && OnClick) OnClick();
}

void TmxCalendar::Build() {
    fBuilding = true;
    static const char* const kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                            "July",    "August",   "September", "October", "November", "December"};
    lblTitle->setText(QString("%1 %2").arg(kMonths[fMonth - 1]).arg(fYear));
    for (int i = 0; i < kCells; ++i) {
        // Each cell starts from the current defaults, so nothing a handler set in an earlier build
        // lingers. The stored style is replaced only after the handler returns; a paint from
        // within it sees the old style there.
        TCalendarItemStyle s;
        s.Font = font();
        s.FontColor = DayFontColor;
        s.Background = Color;
        if (OnGetItemStyle) OnGetItemStyle(CellDate(i), s.Font, s.FontColor, s.Background);
        fStyles[static_cast<size_t>(i)] = s;
        // A handler that pumps messages may paint the cells built so far.
    }
    fBuilding = false;
    update();
}

// Steps count from the selected day, so the selection moves along with the month.
void TmxCalendar::NextMonthClick() { MoveTo(rtl::IncMonth(fDate, 1), true); }
void TmxCalendar::PrevMonthClick() { MoveTo(rtl::IncMonth(fDate, -1), true); }
void TmxCalendar::NextYearClick() { MoveTo(rtl::IncYear(fDate, 1), true); }
void TmxCalendar::PrevYearClick() { MoveTo(rtl::IncYear(fDate, -1), true); }
void TmxCalendar::TodayClick() { MoveTo(Today(), true); }

void TmxCalendar::DayClick(int Cell) {
    // CellAt gives -1 for a point outside the grid, which ends here. A cell of a neighbouring
    // month is valid and switches to that month: with May 2024 shown, cell 0 selects 29 April and
    // builds April.
    if (Cell < 0 || Cell >= kCells) return;
    MoveTo(CellDate(Cell), true);
}

QRect TmxCalendar::GridRect() const {
    return QRect(0, kHeaderHeight + kDayNamesHeight, width(), height() - kHeaderHeight - kDayNamesHeight - kTodayHeight);
}

QRect TmxCalendar::CellRect(int Cell) const {
    QRect g = GridRect();
    int col = Cell % 7, row = Cell / 7;
    // Both edges come from the same formula, so neighbours meet without gaps and the rounding is
    // spread out. At width 200 column 0 spans 0 to 28 and column 1 spans 28 to 57, one pixel
    // wider.
    int x0 = g.left() + g.width() * col / 7, x1 = g.left() + g.width() * (col + 1) / 7;
    int y0 = g.top() + g.height() * row / 6, y1 = g.top() + g.height() * (row + 1) / 6;
    return QRect(x0, y0, x1 - x0, y1 - y0);
}

int TmxCalendar::CellAt(QPoint p) const {
    for (int i = 0; i < kCells; ++i)
        if (CellRect(i).contains(p)) return i;
    return -1;
}

void TmxCalendar::Layout() {
    const int w = width(), bw = 24;
    btnPrevYear->setGeometry(0, 0, bw, kHeaderHeight);
    btnPrevMonth->setGeometry(bw, 0, bw, kHeaderHeight);
    btnNextMonth->setGeometry(w - 2 * bw, 0, bw, kHeaderHeight);
    btnNextYear->setGeometry(w - bw, 0, bw, kHeaderHeight);
    lblTitle->setGeometry(2 * bw, 0, w - 4 * bw, kHeaderHeight);
    btnToday->setGeometry(2, height() - kTodayHeight + 1, w - 4, kTodayHeight - 2);
}

void TmxCalendar::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    Layout();
}

void TmxCalendar::paintEvent(QPaintEvent*) {
    QPainter g(this);
    g.fillRect(rect(), Color);
    // day names
    QRect names(0, kHeaderHeight, width(), kDayNamesHeight);
    g.fillRect(names, DayNameColor);
    g.setPen(WeekColor);
    g.drawLine(names.bottomLeft(), names.bottomRight());
    g.setPen(WeekDaysFontColor);
    for (int c = 0; c < 7; ++c) {
        // Same column edges as in CellRect, which keeps the names above their days.
        QRect r(width() * c / 7, names.top(), width() * (c + 1) / 7 - width() * c / 7, names.height());
        g.drawText(r, Qt::AlignCenter, kDayNames[c]);
    }
    // Read once, so a paint running over midnight cannot mark two cells.
    const rtl::TDateTime today = Today();
    for (int i = 0; i < kCells; ++i) {
        const TCalendarItemStyle& s = fStyles[static_cast<size_t>(i)];
        QRect r = CellRect(i);
        g.fillRect(r.adjusted(1, 1, -1, -1), s.Background);
        rtl::TDateTime d = CellDate(i);
        int y = 0, m = 0, day = 0;
        rtl::DecodeDate(d, y, m, day);
        g.setFont(s.Font);
        g.setPen(s.FontColor);
        g.drawText(r, Qt::AlignCenter, QString::number(day));
        if (d == fDate) {
            g.setPen(QPen(DayFontColor, 1));
            // A one-pixel drawRect covers one pixel more than its width and height, hence -2 where
            // the fill uses -1: the frame lies on the fill's edge. The red frame below sits one
            // pixel further in, so both show when today is selected.
            g.drawRect(r.adjusted(1, 1, -2, -2));
        }
        if (d == today) {
            g.setPen(QPen(Qt::red, 1));
            g.drawRect(r.adjusted(2, 2, -3, -3));
        }
    }
}

void TmxCalendar::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    DayClick(CellAt(e->position().toPoint()));
}

bool TmxCalendar::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        auto* h = static_cast<QHelpEvent*>(e);
        int c = CellAt(h->pos());
        // The hint belongs to today's cell alone, and only while the shown 42 days include it.
        if (c >= 0 && CellDate(c) == Today() && !fHints[hsToday].isEmpty()) {
            QToolTip::showText(h->globalPos(), fHints[hsToday], this);
            return true;
        }
        QToolTip::hideText();
        e->ignore();
        return true;
    }
    return QWidget::event(e);
}
