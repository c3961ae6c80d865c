// The archive view's record lists, period, range, selection, time texts, time line and
// panels.
#include "engine/RecordsViewTestSupport.h"

using namespace rvtest;
using namespace rtl;

namespace {

class RecordLists : public TRecordsViewFixture {};

TEST_F(RecordLists, SixteenChannelsFitAndAPresentChannelKeepsItsList) {
    DayPeriod();
    // Channels 0 to 15 are added in order, so slot and channel number agree here and the returned
    // value can be compared with p.
    for (int p = 0; p < 16; ++p) EXPECT_EQ(p, view->AddChannel(p, "Cam" + std::to_string(p)));
    EXPECT_EQ(-1, view->AddChannel(16, "Cam16"));
    ASSERT_TRUE(Add(3, T(10, 0), T(10, 5)));
    // Adding a channel that is already present keeps the record added before, so a second call
    // does not cost the caller its list.
    EXPECT_EQ(3, view->AddChannel(3, "again"));
    EXPECT_EQ(1, view->GetRecordCount(3));
    EXPECT_EQ(16, view->ChannelCount());
    // The panels: hidden, tagged, with the caption.
    auto* panel = static_cast<TFakePanel*>(view->GetRecordsPanel(5));
    ASSERT_NE(nullptr, panel);
    EXPECT_FALSE(panel->visible);
    EXPECT_EQ(kRecordsPanelTag, panel->tag);
    EXPECT_EQ("Cam5", panel->text);
    EXPECT_EQ(5, view->ChannelOfPanel(panel));
    EXPECT_EQ(0, view->ActiveChannel());  // the first one joined alone
}

TEST_F(RecordLists, RemovingMovesLaterSlotsDownAndKeepsThePanelForReuse) {
    DayPeriod();
    view->AddChannel(4, "A");
    view->AddChannel(7, "B");
    view->AddChannel(9, "C");
    ASSERT_TRUE(Add(9, T(10, 0), T(10, 5)));
    // The address is taken before the removal and serves as the panel's identity: the panel leaves
    // slot 0 with its channel and must turn up again in the freed slot 2.
    TChannelPanel* a = view->GetChannelPanel(4);
    EXPECT_TRUE(view->RemoveChannel(4));
    EXPECT_FALSE(view->RemoveChannel(4));
    EXPECT_EQ(2, view->ChannelCount());
    EXPECT_EQ(7, view->Slot(0)->Channel);
    EXPECT_EQ(9, view->Slot(1)->Channel);
    EXPECT_EQ(1, view->GetRecordCount(9));
    // Slots 0, 1 and 2 held 4, 7 and 9. Without 4 they hold 7, 9 and nothing: the slots in use
    // stay contiguous from 0, and the freed one behind them is marked with channel -1.
    EXPECT_EQ(-1, view->Slot(2)->Channel);
    EXPECT_EQ(a, view->Slot(2)->Panel.get());
    view->AddChannel(11, "D");  // takes slot 2 and its panel
    EXPECT_EQ(a, view->GetChannelPanel(11));
    // Four channels have been added but the factory made three panels, since the fourth channel
    // got the one left in the free slot.
    EXPECT_EQ(3, panels.made);
    view->RemoveChannel(7);
    view->RemoveChannel(9);
    view->RemoveChannel(11);
    EXPECT_EQ(rvNoRecords, view->PlayState());
}

TEST_F(RecordLists, RecordsOutsideThePeriodEmptyOrOfAnotherKindAreRefused) {
    ASSERT_TRUE(view->SetPeriod(T(23, 45), T(24, 0) + 1.0));
    view->AddChannel(0, "A");
    // A record that overlaps the period but begins five minutes before From is refused whole; it
    // is not cut to fit.
    EXPECT_FALSE(Add(0, T(23, 40), T(24, 20)));
    // Begin equal to End gives a record without length, which is refused.
    EXPECT_FALSE(Add(0, T(23, 50), T(23, 50)));
    EXPECT_FALSE(Add(1, T(23, 50), T(23, 55)));  // not in the view
    EXPECT_TRUE(Add(0, T(23, 44, 59, 500), T(23, 55)));  // within a second of From
    TPlaybackFilter f;
    f.KindsOn = 1;
    f.Kinds = rkMotion | rkAlarm;
    // Kinds is a bit mask that counts once KindsOn is set. The filter acts on records added from
    // now on: the continuous one taken above stays, so the count below is 2, that one and the
    // motion record.
    view->SetFilter(f);
    EXPECT_FALSE(Add(0, T(23, 50), T(23, 55), rkContinuous));
    EXPECT_TRUE(Add(0, T(23, 50), T(23, 55), rkMotion));
    EXPECT_EQ(2, view->GetRecordCount(0));
    EXPECT_EQ(rvStopped, view->PlayState());
}

// A time selection keeps Length seconds out of every Step. Here 600 and 60 leave the minutes from
// 10:00, 10:10 and 10:20. A record from 10:00:30 has its first slice shortened to 30 seconds; one
// from 10:03 misses that slice and has two left.
TEST_F(RecordLists, TimeSelectionSlicesARecordAndSharesItsSize) {
    struct Case {
        int beginMin, beginSec;
        std::vector<std::pair<TDateTime, TDateTime>> want;
    };
    const std::vector<Case> cases = {
        {0, 30, {{T(10, 0, 30), T(10, 1)}, {T(10, 10), T(10, 11)}, {T(10, 20), T(10, 21)}}},
        {3, 0, {{T(10, 10), T(10, 11)}, {T(10, 20), T(10, 21)}}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(view->SetPeriod(T(0, 0), T(23, 59)));
        TPlaybackFilter f;
        f.TimeSelOn = 1;
        f.Step = 600;
        f.Length = 60;
        view->SetFilter(f);
        view->AddChannel(0, "A");
        const TDateTime b = T(10, c.beginMin, c.beginSec);
        const int64_t secs = (Ms(T(10, 25)) - Ms(b)) / 1000;
        ASSERT_TRUE(Add(0, b, T(10, 25), rkContinuous, 14700));
        ASSERT_EQ(static_cast<int>(c.want.size()), view->GetRecordCount(0));
        for (size_t i = 0; i < c.want.size(); ++i) {
            EXPECT_EQ(Ms(c.want[i].first), Ms(Entry(0, int(i)).Begin)) << i;
            EXPECT_EQ(Ms(c.want[i].second), Ms(Entry(0, int(i)).End)) << i;
            // The size is shared by Length over the record's whole duration, not by what a slice
            // really covers. For 10:00:30 to 10:25 that is 14700 * 60 / 1470 = 600, for the
            // 30-second first slice too; for 10:03 it is 14700 * 60 / 1320 = 668, rounded down.
            EXPECT_EQ(uint32_t(14700 * 60 / secs), Entry(0, int(i)).Size);
        }
        view->SetPeriod(T(0, 0), T(23, 58));  // a new period empties the view
    }
    EXPECT_EQ(600u, uint32_t(14700 * 60 / 1470));
}

TEST_F(RecordLists, ATimeSelectionWithoutStepOrLengthCountsAsOff) {
    for (auto [step, length] : std::vector<std::pair<int, int>>{{0, 60}, {600, 0}, {-5, 60}}) {
        // The step is added to the period's end so that successive passes have different periods
        // and start with an empty view: 0, then 600 / 1e6 of a day, about 52 seconds, then -5 /
        // 1e6, about -0.4 seconds.
        ASSERT_TRUE(view->SetPeriod(T(0, 0), T(23, 59) + step / 1e6));
        TPlaybackFilter f;
        f.TimeSelOn = 1;
        f.Step = step;
        f.Length = length;
        view->SetFilter(f);
        view->AddChannel(0, "A");
        ASSERT_TRUE(Add(0, T(10, 0), T(10, 25), rkContinuous, 14700));
        ASSERT_EQ(1, view->GetRecordCount(0));
        EXPECT_EQ(14700u, Entry(0, 0).Size);
    }
}

TEST_F(RecordLists, TheSizeShareOfAHugeRecordDoesNotOverflow) {
    ASSERT_TRUE(view->SetPeriod(T(0, 0), T(23, 59)));
    TPlaybackFilter f;
    f.TimeSelOn = 1;
    f.Step = 3600;
    f.Length = 1800;
    view->SetFilter(f);
    view->AddChannel(0, "A");
    // 4,000,000,000 * 1800 is 7.2e12, far above what 32 bits hold, so the product needs a wider
    // type before it is divided by the record's 7,200 seconds. The result fits into 32 bits again.
    ASSERT_TRUE(Add(0, T(10, 0), T(12, 0), rkContinuous, 4000000000u));
    EXPECT_EQ(1000000000u, Entry(0, 0).Size);
}

TEST_F(RecordLists, DuplicatesAreDroppedAndSortingCutsOverlaps) {
    DayPeriod();
    view->AddChannel(0, "A");
    ASSERT_TRUE(Add(0, T(10, 4), T(10, 10)));
    ASSERT_TRUE(Add(0, T(10, 0), T(10, 5)));
    // The exact repeat is answered with true but adds no entry, so the result alone does not tell
    // a caller whether the list has grown.
    ASSERT_TRUE(Add(0, T(10, 0), T(10, 5)));
    EXPECT_EQ(2, view->GetRecordCount(0));
    ASSERT_TRUE(Add(0, T(10, 0), T(10, 5), rkContinuous, 1000, "D00000001-1-97"));  // another name
    ASSERT_TRUE(Add(0, T(10, 0), T(10, 5), rkContinuous, 1001));                    // another size
    EXPECT_EQ(4, view->GetRecordCount(0));
    EXPECT_FALSE(view->Slot(0)->Sorted);
    ASSERT_TRUE(view->SortRecords(0));
    EXPECT_TRUE(view->Slot(0)->Sorted);
    // Equal begins stay in their order and end at their own begin, never before it.
    EXPECT_EQ(Ms(T(10, 0)), Ms(Entry(0, 0).End));
    // Sorting sets an entry's end 40 ms before the next begin. Between two entries that both begin
    // at 10:00 this would give 9:59:59.960, so the end is held at 10:00 and the entry is left
    // without length.
    EXPECT_EQ(Ms(T(10, 0)), Ms(Entry(0, 1).End));
    // Of the three equal begins this one was added second and it stands second after sorting, so
    // the sort has to be stable.
    EXPECT_EQ("D00000001-1-97", Entry(0, 1).Name.Text());
    // The last of the 10:00 entries overlaps the one from 10:04: its end goes from 10:05 to 10:04
    // less 40 ms.
    EXPECT_EQ(Ms(T(10, 3, 59, 960)), Ms(Entry(0, 2).End));
    EXPECT_EQ(Ms(T(10, 4)), Ms(Entry(0, 3).Begin));
    EXPECT_EQ(Ms(T(10, 10)), Ms(Entry(0, 3).End));
    for (int i = 0; i < 4; ++i) EXPECT_GE(Ms(Entry(0, i).End), Ms(Entry(0, i).Begin));
    // The index follows the sorted order: the sorted entries are found again.
    TRecordEntry e;
    // This entry moved from position 0 to 3, so an index that kept the old positions would lead to
    // a different one. Its end was not cut, so the same times still match it.
    view->AddRecordInfo(0, rkContinuous, T(10, 4), T(10, 10), "D00000001-1-96", 1000, e);
    EXPECT_EQ(4, view->GetRecordCount(0));
}

TEST_F(RecordLists, FindRecordAtLooksAtTheRecordThenItsNeighbours) {
    DayPeriod();
    view->AddChannel(0, "A");
    // Added in reverse order and without a call of SortRecords, so the search has to cope with a
    // list its caller did not sort.
    ASSERT_TRUE(Add(0, T(10, 7), T(10, 9), rkMotion));
    ASSERT_TRUE(Add(0, T(10, 0), T(10, 5), rkAlarm));
    struct Case {
        TDateTime at;
        // Decides what a time in a gap gives: 1 takes the next record and its begin, -1 the
        // previous one and its end, 0 nothing. Inside a record the time stays as asked.
        int dir;
        bool found;
        uint16_t kind;
        TDateTime time;
    };
    // The records are 10:00 to 10:05 and 10:07 to 10:09, so 10:06 gives 10:07 forwards and 10:05
    // backwards. A time a whole day before midnight finds nothing even forwards, though 9:00 does.
    const Case cases[] = {
        {T(10, 6), 1, true, rkMotion, T(10, 7)},   {T(10, 6), -1, true, rkAlarm, T(10, 5)},
        {T(10, 6), 0, false, 0, 0},                {T(10, 2), 0, true, rkAlarm, T(10, 2)},
        {T(10, 2), 1, true, rkAlarm, T(10, 2)},    {T(10, 9, 30), 1, false, 0, 0},
        {T(9, 0), -1, false, 0, 0},                {T(9, 0), 1, true, rkAlarm, T(10, 0)},
        {T(10, 8), -1, true, rkMotion, T(10, 8)},  {T(0, 0) - 1.0, 1, false, 0, 0},
    };
    for (const Case& c : cases) {
        // The call moves the time it is given to the found record, so it works on a copy.
        TDateTime t = c.at;
        TRecordEntry e;
        ASSERT_EQ(c.found, view->FindRecordAt(0, t, e, c.dir)) << TRecordsView::FormatTime(4, false, c.at) << " " << c.dir;
        if (!c.found) continue;
        EXPECT_EQ(c.kind, e.Kind);
        EXPECT_EQ(Ms(c.time), Ms(t));
    }
    TDateTime t = T(10, 2);
    TRecordEntry e;
    EXPECT_FALSE(view->FindRecordAt(5, t, e, 0));
}

TEST_F(RecordLists, TheEntryAfterTheLastRaisesAndTheEarlierOnesStay) {
    DayPeriod();
    view->AddChannel(0, "A");
    // TDateTime counts days, so seconds are divided by 86,400. Entry i runs from i * 10 to i * 10
    // + 5 seconds. The last, 7,999, begins at 79,990 s, which is 22:13:10, so the extra record at
    // 23:00 repeats none of them and needs a new entry.
    for (int i = 0; i < kDayRecMaxCount; ++i) ASSERT_TRUE(Add(0, T(0, 0) + i * 10.0 / 86400, T(0, 0) + (i * 10.0 + 5) / 86400));
    try {
        Add(0, T(23, 0), T(23, 1));
        FAIL() << "no overflow";
    } catch (const Exception& e) {
        EXPECT_EQ("Reccord info (Channel=0,Count=8000) overflow", e.Message());
    }
    EXPECT_EQ(kDayRecMaxCount, view->GetRecordCount(0));
    // 0:00:16 lies in the gap after the record from 0:00:10 to 0:00:15, so the forward search
    // gives 0:00:20: the full list can still be searched after the exception.
    TDateTime t = T(0, 0, 16);
    TRecordEntry e;
    EXPECT_TRUE(view->FindRecordAt(0, t, e, 1));
    EXPECT_EQ(Ms(T(0, 0, 20)), Ms(e.Begin));
}

TEST_F(RecordLists, TheRecordsRangeSpansEveryChannel) {
    DayPeriod();
    view->AddChannel(0, "A");
    view->AddChannel(1, "B");
    Add(0, T(9, 0), T(9, 30));
    Add(1, T(8, 0), T(8, 10));
    Add(1, T(11, 0), T(11, 10));
    // The earliest begin and the latest end both come from channel 1. After its removal the range
    // must shrink to channel 0's, so it cannot be a value that merely grows as records are added.
    EXPECT_EQ(Ms(T(8, 0)), Ms(view->FirstRecordBegin()));
    EXPECT_EQ(Ms(T(11, 10)), Ms(view->LastRecordEnd()));
    view->RemoveChannel(1);
    EXPECT_EQ(Ms(T(9, 0)), Ms(view->FirstRecordBegin()));
    EXPECT_EQ(Ms(T(9, 30)), Ms(view->LastRecordEnd()));
}

// A list control without a window that keeps the rows and widths it is given. Its fixed width and
// 5 pixels a character make the column widths a matter of plain arithmetic.
class TFakeList : public IRecordListView {
public:
    void Clear() override { rows.clear(); }
    int Width() const override { return 520; }
    int ColumnCount() const override { return 5; }
    std::string ColumnCaption(int c) const override {
        static const char* caps[] = {"FileName", "RecType", "Begin", "End", "Size"};
        return caps[c];
    }
    void SetColumnWidth(int c, int w) override { widths[static_cast<size_t>(c)] = w; }
    int TextWidth(const std::string& t) const override { return static_cast<int>(t.size()) * 5; }
    void AddItem(const std::string& c, const std::vector<std::string>& sub) override {
        std::vector<std::string> row{c};
        row.insert(row.end(), sub.begin(), sub.end());
        rows.push_back(row);
    }
    std::vector<std::vector<std::string>> rows;
    std::array<int, 5> widths{};
};

TEST_F(RecordLists, TheRecordListShowsTheSortedEntries) {
    DayPeriod();
    view->AddChannel(0, "A");
    // The later record is added first, and the rows must still come out by begin time. The
    // milliseconds show the rounding: the begin 10:00:01.700 is written as 10:00:01, the end
    // 11:10:00.600 as 11:10:01.
    Add(0, T(11, 0), T(11, 10, 0, 600), rkMotion, 2048, "D00000002-3-4096");
    Add(0, T(10, 0, 1, 700), T(10, 5), rkContinuous, 100);
    TFakeList list;
    EXPECT_FALSE(view->FillRecordList(3, &list));
    EXPECT_FALSE(view->FillRecordList(0, nullptr));
    // The call also sets the column widths, from 520 - 20 = 500 pixels: the first gets 500 * 80 /
    // 350 = 114, a time column 500 * 105 / 350 = 150 and the last 500 * 20 / 350 = 28.6, rounded
    // to 29.
    ASSERT_TRUE(view->FillRecordList(0, &list));
    ASSERT_EQ(2u, list.rows.size());
    EXPECT_EQ((std::vector<std::string>{"D00000001-1-96", "16", "2026-12-26 (10:00:01)", "2026-12-26 (10:05:00)", "1"}),
              list.rows[0]);
    // The sizes fit a count of whole 1,024s plus one: 100 gives 0 + 1 = 1 and 2048 gives 2 + 1 =
    // 3.
    EXPECT_EQ((std::vector<std::string>{"D00000002-3-4096", "2", "2026-12-26 (11:00:00)", "2026-12-26 (11:10:01)", "3"}),
              list.rows[1]);
    // Widths share the list's width less 20 by the widest texts (5 pixels a character here):
    // 80, 35, 105, 105 and 20 of 345 + 5 columns.
    EXPECT_EQ((std::array<int, 5>{114, 50, 150, 150, 29}), list.widths);
}

class Timeline : public TRecordsViewFixture {};

TEST_F(Timeline, APeriodPutsTheCursorInItsMiddleWithoutSelection) {
    // A day has 1,440 minutes, so this is 23:45 of the day before to 0:15 of the day after, and
    // its middle is 12:00.
    ASSERT_TRUE(view->SetPeriod(T(0, 0) - 15.0 / 1440, T(24, 15)));
    EXPECT_EQ(Ms(T(12, 0)), Ms(view->Cursor()));
    EXPECT_FALSE(view->HasSelection());
    EXPECT_EQ(Ms(view->PeriodFrom()), Ms(view->ViewStart()));
    EXPECT_EQ(Ms(view->PeriodTo()), Ms(view->ViewEnd()));
    // With no records the first begin is reported as the period's end, not as zero.
    EXPECT_EQ(Ms(view->PeriodTo()), Ms(view->FirstRecordBegin()));
    view->AddChannel(0, "A");
    Add(0, T(10, 0), T(10, 5));
    // A period whose end equals its begin is refused, but the play state still drops to no records
    // although one had been added.
    EXPECT_FALSE(view->SetPeriod(T(10, 0), T(10, 0)));
    EXPECT_EQ(rvNoRecords, view->PlayState());
    EXPECT_EQ(1, view->ChannelCount());  // a refused period changes nothing else
    ASSERT_TRUE(view->SetPeriod(T(0, 0), T(23, 0)));
    EXPECT_EQ(0, view->ChannelCount());
}

TEST_F(Timeline, ZoomInOnTheWholePeriodShowsTheRecordsWithAMargin) {
    DayPeriod();
    view->AddChannel(0, "A");
    Add(0, T(8, 0), T(9, 0));
    Add(0, T(9, 30), T(10, 0));
    // The view shows the whole period, so this first zoom goes by the records' range, 8:00 to
    // 10:00, with 15 minutes on either side, and moves the cursor to its middle.
    EXPECT_TRUE(view->Zoom(25));
    EXPECT_EQ(Ms(T(7, 45)), Ms(view->ViewStart()));
    EXPECT_EQ(Ms(T(10, 15)), Ms(view->ViewEnd()));
    EXPECT_EQ(Ms(T(9, 0)), Ms(view->Cursor()));
    // Again: around the cursor, a quarter of each side.
    EXPECT_TRUE(view->Zoom(25));
    // From 7:45 to the cursor at 9:00 are 4,500 s; a quarter, 1,125 s or 18:45 minutes, is taken
    // off, which gives 8:03:45.
    EXPECT_EQ(Ms(T(8, 3, 45)), Ms(view->ViewStart()));
    EXPECT_EQ(Ms(T(9, 56, 15)), Ms(view->ViewEnd()));
    // Out: whole seconds, 843 of the 3,375 on either side.
    EXPECT_TRUE(view->Zoom(-25));
    // A quarter of 3,375 s is 843.75, cut to 843 s or 14:03 minutes. Zooming out therefore does
    // not lead back exactly to the 7:45 of before.
    EXPECT_EQ(Ms(T(7, 49, 42)), Ms(view->ViewStart()));
    EXPECT_EQ(Ms(T(10, 10, 18)), Ms(view->ViewEnd()));
}

TEST_F(Timeline, ASelectionLongerThan59SecondsIsZoomedTo) {
    DayPeriod();
    for (int secs : {59, 60}) {
        // SetViewRange takes the end first and the begin second: this shows 8:00 to 12:00. Both
        // passes set it, because the zoom of the first one changes it.
        view->SetViewRange(T(12, 0), T(8, 0));
        view->SetCursorTime(T(10, 0));
        view->StartSelection(T(10, 0));
        view->ExtendSelection(T(10, 0, secs));
        ASSERT_TRUE(view->HasSelection());
        // With 59 s selected the zoom works around the cursor: a quarter of the two hours from
        // 8:00 to 10:00 is taken off, so the view starts at 8:30. With 60 s the selection itself
        // becomes the view and the cursor goes to its middle.
        view->Zoom(25);
        if (secs == 59) {
            EXPECT_EQ(Ms(T(8, 0) + (T(10, 0) - T(8, 0)) / 4), Ms(view->ViewStart()));
        } else {
            EXPECT_EQ(Ms(T(10, 0)), Ms(view->ViewStart()));
            EXPECT_EQ(Ms(T(10, 1)), Ms(view->ViewEnd()));
            EXPECT_EQ(Ms(T(10, 0, 30)), Ms(view->Cursor()));
        }
    }
}

TEST_F(Timeline, ScrollKeepsTheRangeLengthInsideThePeriod) {
    DayPeriod();
    const TDateTime to = view->PeriodTo();
    ASSERT_TRUE(view->SetViewRange(to - 10.0 / 1440, to - 70.0 / 1440));
    // 30 percent of the 60 minutes shown are 18, but 10 are left before the period's end, so the
    // range stops there and keeps its hour. The way back has room for the full 18 minutes,
    // 1,080,000 ms.
    EXPECT_TRUE(view->Scroll(30));
    EXPECT_EQ(Ms(to), Ms(view->ViewEnd()));
    EXPECT_EQ(Ms(to) - 3600000, Ms(view->ViewStart()));
    EXPECT_TRUE(view->Scroll(-30));
    EXPECT_EQ(Ms(to) - 3600000 - 1080000, Ms(view->ViewStart()));
    // The range is clamped into the period; an inverted one shows the whole period.
    EXPECT_FALSE(view->SetViewRange(T(5, 0), T(6, 0)));
    EXPECT_EQ(Ms(view->PeriodFrom()), Ms(view->ViewStart()));
    EXPECT_EQ(Ms(to), Ms(view->ViewEnd()));
}

TEST_F(Timeline, CursorAndSelectionStayInsideThePeriod) {
    DayPeriod();
    view->SetCursorTime(T(30, 0));
    EXPECT_EQ(Ms(view->PeriodTo()), Ms(view->Cursor()));
    view->StartSelection(T(10, 0));
    // A started selection has no length yet and does not count as one until it is extended.
    EXPECT_FALSE(view->HasSelection());
    view->ExtendSelection(T(11, 0));
    view->ExtendSelection(T(9, 0));
    EXPECT_EQ(Ms(T(9, 0)), Ms(view->SelectionBegin()));
    EXPECT_EQ(Ms(T(11, 0)), Ms(view->SelectionEnd()));
    view->ExtendSelection(T(10, 45));  // the nearer end moves
    // 10:45 is 105 minutes from the begin at 9:00 but 15 from the end at 11:00, so the selection
    // shrinks at its end.
    EXPECT_EQ(Ms(T(10, 45)), Ms(view->SelectionEnd()));
    view->ExtendSelection(T(-5, 0));
    EXPECT_EQ(Ms(view->PeriodFrom()), Ms(view->SelectionBegin()));
    EXPECT_TRUE(view->HasSelection());
}

TEST_F(Timeline, TimeAtPositionMapsTheBarAndNothingElse) {
    DayPeriod();
    view->AddChannel(0, "A");
    QImage image(1000, 100, QImage::Format_RGB32);
    view->SetTimelineImage(&image);
    view->SetViewRange(T(11, 0), T(10, 0));
    view->PaintTimeline();
    const int label = view->LabelWidth();
    ASSERT_GT(label, 5);
    // One second before From is the answer where there is no bar. As it lies outside the period,
    // it cannot be mistaken for a time on the bar.
    const TDateTime none = view->PeriodFrom() - 1.0 / 86400;
    EXPECT_EQ(Ms(none), Ms(view->TimeAtPosition(label - 1)));
    EXPECT_EQ(Ms(T(10, 0)), Ms(view->TimeAtPosition(label)));
    // The bar reaches to the last pixel, so 999 of 1000 pixels is exactly the range's end.
    EXPECT_EQ(Ms(T(11, 0)), Ms(view->TimeAtPosition(999)));
    // An image with no bar (no wider than the label column and two pixels).
    QImage narrow(label + 2, 100, QImage::Format_RGB32);
    view->SetTimelineImage(&narrow);
    view->PaintTimeline();
    EXPECT_EQ(Ms(none), Ms(view->TimeAtPosition(label + 1)));
    view->SetTimelineImage(nullptr);
    EXPECT_EQ(Ms(none), Ms(view->TimeAtPosition(label + 100)));
}

TEST_F(Timeline, FormatTimeTexts) {
    struct Case {
        // 1 gives hours, 2 adds minutes, 3 seconds and 4 milliseconds; a negative value puts the
        // date in front and the time in brackets. Hours have no leading zero.
        int p;
        // Rounds to the last unit shown instead of cutting: 9:30 in hours becomes 10, and
        // 23:59:59.500 carries over midnight, so that the date changes as well.
        bool nearest;
        TDateTime t;
        const char* text;
    };
    const Case cases[] = {
        {3, true, T(10, 0, 0, 600), "10:00:01"}, {3, false, T(10, 0, 0, 600), "10:00:00"},
        {1, true, T(9, 30), "10"},               {1, false, T(9, 30), "9"},
        {2, true, T(9, 59, 30), "10:00"},        {2, false, T(9, 5, 59), "9:05"},
        {4, false, T(9, 5, 7, 8), "9:05:07.008"}, {-3, false, T(23, 1, 2), "2026-12-26 (23:01:02)"},
        {-3, true, T(23, 59, 59, 500), "2026-12-27 (0:00:00)"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, TRecordsView::FormatTime(c.p, c.nearest, c.t)) << c.text;
}

TEST_F(Timeline, AnImageWithoutABitmapIsRefusedAndAGivenUpImageIsCleared) {
    QImage none;
    try {
        view->SetTimelineImage(&none);
        FAIL() << "accepted";
    } catch (const Exception& e) {
        EXPECT_EQ("Record view class: Need bitmap assigment", e.Message());
    }
    QImage a(100, 50, QImage::Format_RGB32);
    // White first, so that the dark pixel below shows the view has written to the image. It does
    // so when letting go, so an image has to live until the view has given it up.
    a.fill(Qt::white);
    view->SetTimelineImage(&a);
    view->SetTimelineImage(nullptr);
    EXPECT_EQ(QColor(0x10, 0x10, 0x10).rgb(), a.pixel(50, 25));
}

TEST_F(Timeline, RecordsAreDrawnInTheColourOfTheirKind) {
    DayPeriod();
    view->AddChannel(0, "A");
    view->AddChannel(1, "B");
    view->SetActiveChannel(1);
    Add(0, T(2, 0), T(6, 0), rkContinuous);
    Add(0, T(14, 0), T(18, 0), 4);
    Add(1, T(8, 0), T(9, 0), rkAlarm);
    // Sixteen pixels above and two channel rows of 100 make 216; row0 and row1 below are the
    // middles of the rows, 66 and 166.
    QImage image(1000, 216, QImage::Format_RGB32);
    view->SetTimelineImage(&image);
    view->SetCursorTime(T(22, 0));
    view->PaintTimeline();
    const int label = view->LabelWidth();
    const int bar = 1000 - 1 - label;
    const int64_t span = Ms(view->ViewEnd()) - Ms(view->ViewStart());
    // The time's share of the shown span times the bar width, cut to a whole pixel and moved right
    // by the label column.
    auto x = [&](TDateTime t) { return label + int((Ms(t) - Ms(view->ViewStart())) * bar / span); };
    const int row0 = 16 + 50, row1 = 16 + 150;
    EXPECT_EQ(QColor(0, 0, 0xFF).rgb(), image.pixel(x(T(4, 10)), row0));      // "PlayClrRecCont"
    EXPECT_EQ(QColor(0x20, 0x20, 0x20).rgb(), image.pixel(x(T(16, 0)), row0)); // Kind 4: the even line
    EXPECT_EQ(QColor(0x20, 0x20, 0x20).rgb(), image.pixel(x(T(7, 0)), row0));
    EXPECT_EQ(QColor(0xFF, 0, 0).rgb(), image.pixel(x(T(8, 30)), row1));       // "PlayClrRecAlarm"
    EXPECT_EQ(QColor(0xFF, 0xFF, 0).rgb(), image.pixel(x(T(10, 30)), row1));   // active row
    EXPECT_EQ(QColor(0x20, 0x20, 0x20).rgb(), image.pixel(2, row1 + 40));      // its label box: the other line colour
    // The cursor's outer frame.
    EXPECT_EQ(QColor(0x80, 0, 0).rgb(), image.pixel(x(T(22, 0)) - 2, 100));
    // A selection is inverted.
    view->StartSelection(T(3, 0));
    // No paint call follows, so extending the selection has to redraw the image itself. Inverting
    // the record's blue, 0, 0, 0xFF, gives 0xFF, 0xFF, 0.
    view->ExtendSelection(T(5, 0));
    EXPECT_EQ(QColor(0xFF, 0xFF, 0).rgb(), image.pixel(x(T(4, 10)), row0));
}

TEST_F(Timeline, RecordsNarrowerThanAPixelStillShow) {
    DayPeriod();
    view->AddChannel(0, "A");
    // 8,000 records of 5 s every 10 s: about nine to a pixel.
    for (int i = 0; i < kDayRecMaxCount; ++i) ASSERT_TRUE(Add(0, T(0, 0) + i * 10.0 / 86400, T(0, 0) + (i * 10.0 + 5) / 86400));
    QImage image(1000, 116, QImage::Format_RGB32);
    view->SetTimelineImage(&image);
    // The cursor goes behind the last record, which ends at 22:13:15, out of the stretch examined
    // below. The move also redraws the image, as no paint call is made here.
    view->SetCursorTime(T(23, 50));
    const int label = view->LabelWidth();
    const int bar = 1000 - 1 - label;
    const int64_t span = Ms(view->ViewEnd()) - Ms(view->ViewStart());
    auto x = [&](TDateTime t) { return label + int((Ms(t) - Ms(view->ViewStart())) * bar / span); };
    int record = 0, other = 0;
    for (int px = x(T(0, 1)); px < x(T(22, 10)); ++px) {
        const QRgb c = image.pixel(px, 100);
        if (c == QColor(0, 0, 0xFF).rgb()) ++record;
        else if (c != QColor(0xC0, 0xC0, 0xC0).rgb()) ++other;  // marks aside
    }
    EXPECT_GT(record, 800);
    EXPECT_EQ(0, other);
    EXPECT_EQ(QColor(0xFF, 0xFF, 0).rgb(), image.pixel(x(T(23, 0)) + 3, 100));  // the active row's bar
    view->SetTimelineImage(nullptr);
}

TEST_F(Timeline, NoChannelOrNoBarPaintsBackgroundAndMarksOnly) {
    DayPeriod();
    QImage image(600, 60, QImage::Format_RGB32);
    view->SetTimelineImage(&image);
    view->PaintTimeline();
    // Background below the marks' texts, and at least one mark line in the text colour.
    int marks = 0;
    for (int x = 0; x < 600; ++x)
        if (image.pixel(x, 40) == QColor(0xC0, 0xC0, 0xC0).rgb()) ++marks;
    EXPECT_GT(marks, 2);
    EXPECT_EQ(QColor(0x10, 0x10, 0x10).rgb(), image.pixel(view->LabelWidth() + 1, 59));
    view->AddChannel(0, "A");
    Add(0, T(2, 0), T(6, 0));
    for (int w : {1, 3, 8}) {
        QImage tiny(w, 20, QImage::Format_RGB32);
        view->SetTimelineImage(&tiny);
        view->PaintTimeline();
        // The image is taken back before tiny goes out of scope, since the view holds a pointer to
        // it and clears it on release.
        view->SetTimelineImage(nullptr);
    }
    view->SetTimelineImage(nullptr);
    view->PaintTimeline();
}

TEST_F(Timeline, MarksFollowTheShownSpan) {
    DayPeriod();
    view->AddChannel(0, "A");
    QImage image(1200, 100, QImage::Format_RGB32);
    view->SetTimelineImage(&image);
    auto lines = [&] {
        // Counts left edges: a pixel in the mark colour whose left neighbour differs. A mark two
        // pixels wide is thus counted once.
        int n = 0;
        for (int x = view->LabelWidth(); x < 1200; ++x)
            if (image.pixel(x, 95) == QColor(0xC0, 0xC0, 0xC0).rgb() && image.pixel(x - 1, 95) != image.pixel(x, 95)) ++n;
        return n;
    };
    view->PaintTimeline();
    const int whole = lines();
    view->SetViewRange(T(10, 10), T(10, 0));
    view->PaintTimeline();
    const int tenMinutes = lines();
    // The step between marks has to follow the span. With one-hour steps the ten minutes from
    // 10:00 would show a single mark and miss the lower limit.
    EXPECT_GE(whole, 6);
    EXPECT_LE(whole, 25);
    EXPECT_GE(tenMinutes, 6);
    EXPECT_LE(tenMinutes, 41);
}

class Panels : public TRecordsViewFixture {};

TEST_F(Panels, EveryChannelTakesACellOfTheFirstLayoutThatHoldsThemAll) {
    Channels(3);
    DayPeriod();
    for (int p = 0; p < 3; ++p) view->AddChannel(p, "C" + std::to_string(p));
    TFakeHost host(400, 300);
    view->SetHostControl(&host);
    EXPECT_EQ(static_cast<IRecordsPanelEvents*>(view.get()), host.events);
    view->ArrangePanels();
    // The 2 x 2 layout: cells of 200 x 150, the panels one pixel inside, host offset added.
    auto* p1 = static_cast<TFakePanel*>(view->GetRecordsPanel(1));
    EXPECT_TRUE(p1->visible);
    // Channel 1 has the second cell, x from 200 to 400 and y from 0 to 150. One pixel less at the
    // edges leaves the cell's frame visible.
    EXPECT_EQ((TRect{10 + 201, 20 + 1, 10 + 399, 20 + 149}), p1->bounds);
    EXPECT_EQ(&host, p1->host);
    EXPECT_EQ("C1", p1->text);
    EXPECT_EQ(QColor(0x80, 0, 0).rgb(), host.image.pixel(200, 50));  // its cell frame
    EXPECT_EQ(QColor(0x10, 0x10, 0x10).rgb(), host.image.pixel(300, 225));  // the free cell
}

TEST_F(Panels, WithoutALayoutBigEnoughTheLargestOneIsUsed) {
    Layouts({{1, 1}, {2, 1}, {1, 2}});
    Channels(3);
    DayPeriod();
    for (int p = 0; p < 3; ++p) view->AddChannel(p, "C");
    TFakeHost host(400, 300);
    view->SetHostControl(&host);
    view->ArrangePanels();
    auto* p0 = static_cast<TFakePanel*>(view->GetRecordsPanel(0));
    auto* p1 = static_cast<TFakePanel*>(view->GetRecordsPanel(1));
    EXPECT_TRUE(p0->visible);
    EXPECT_TRUE(p1->visible);
    // Of the two layouts with two cells the one listed first wins: half of 400 less 2 is 198,
    // while 1 x 2 would give 398.
    EXPECT_EQ(200 - 2, p0->bounds.Right - p0->bounds.Left);  // the 2 x 1 layout
    EXPECT_FALSE(static_cast<TFakePanel*>(view->GetRecordsPanel(2))->visible);
}

TEST_F(Panels, DoubleClickEnlargesAndClickMakesActiveAndTakesSoundAway) {
    Channels(2);
    DayPeriod();
    view->AddChannel(0, "A");
    view->AddChannel(1, "B");
    TFakeHost host(400, 300);
    view->SetHostControl(&host);
    auto* p0 = static_cast<TFakePanel*>(view->GetRecordsPanel(0));
    auto* p1 = static_cast<TFakePanel*>(view->GetRecordsPanel(1));
    // The double click gives the panel the host's full area less a pixel at the edges and hides
    // the other one; a second one on the same panel brings the layout back.
    view->PanelDblClick(p1);
    EXPECT_EQ(p1, view->EnlargedPanel());
    EXPECT_TRUE(p1->visible);
    EXPECT_FALSE(p0->visible);
    EXPECT_EQ((TRect{11, 21, 10 + 399, 20 + 299}), p1->bounds);
    EXPECT_TRUE(p1->focused);
    view->PanelDblClick(p1);
    EXPECT_EQ(nullptr, view->EnlargedPanel());
    EXPECT_TRUE(p0->visible);

    sys.soundOn = true;
    sys.audio = sys.Channel(0);
    view->PanelClick(p0);  // the sound channel: sound stays
    EXPECT_EQ(sys.Channel(0), sys.audio);
    // Channel 1 is not the one being heard, so the click makes it active and switches the sound
    // off, without handing it to channel 1.
    view->PanelClick(p1);
    EXPECT_EQ(1, view->ActiveChannel());
    EXPECT_EQ(nullptr, sys.audio);
    // The active, focused panel is framed in the active colour.
    EXPECT_EQ(QColor(0xFF, 0xFF, 0).rgb(), host.image.pixel(200, 100));
    // Mouse moves note the channel under the mouse.
    view->PanelMouseMove(p0, 0, 5, 6);
    EXPECT_EQ(0, view->ChannelUnderMouse());
    view->HostMouseMove(0, 1, 1);
    EXPECT_EQ(-1, view->ChannelUnderMouse());
    // Removing the enlarged panel's channel ends the enlargement.
    view->PanelDblClick(p1);
    // Channel 1 is enlarged and active at this point, so its removal has to clear the enlarged
    // panel and pass the active role on to channel 0.
    view->RemoveChannel(1);
    EXPECT_EQ(nullptr, view->EnlargedPanel());
    EXPECT_EQ(0, view->ActiveChannel());
}

TEST_F(Panels, MiddleButtonPansTheActiveChannelsZoomedPicture) {
    Channels(1);
    DayPeriod();
    view->AddChannel(0, "A");
    TFakeHost host(400, 300);
    view->SetHostControl(&host);
    view->ArrangePanels();
    auto* p0 = static_cast<TFakePanel*>(view->GetRecordsPanel(0));
    TStubChannel* ch = Stub(0);
    view->PanelMouseDown(p0, rmbMiddle, 30, 40);  // no playback zoom: nothing
    EXPECT_EQ(0, ch->fPlayZoom.ViewWidth);
    ch->fZoomKinds = VIEW_PLAYBACK;
    view->PanelMouseDown(p0, rmbMiddle, 30, 40);
    // The single cell is 400 wide and the panel in it 398, so the pan is measured in the panel's
    // own size.
    EXPECT_EQ(398, ch->fPlayZoom.ViewWidth);
    EXPECT_EQ(30, ch->fPlayZoom.AnchorX);
    view->PanelMouseMove(p0, rmbMiddle, 50, 60);
    EXPECT_EQ(50, ch->fPlayZoom.MouseX);
    view->HostMouseMove(rmbMiddle, 70, 80);  // not over the active channel
    EXPECT_EQ(50, ch->fPlayZoom.MouseX);
}

}  // namespace
