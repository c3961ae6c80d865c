/*
 * Drives the archive window over a station whose channels, records and engine state are set up by
 * the test itself. ShowArchiveWindow blocks in a modal loop, so a test first fills the station,
 * then hands its checks to Open or WhenModal, which run them inside the open window. The channels
 * log the days they are asked for in asked, and counting those entries tells a month scan, a day
 * load and a click without effect apart. Playback has to be stopped before the window agrees to
 * close, and Open sees to that after the checks.
 */
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QToolButton>
#include <QTreeWidget>

#include "ArchiveTestSupport.h"
#include "platform/rtl/Format.h"
#include "ui/TmxCalendar.h"

namespace {

using rtl::TDateTime;

TDateTime Today() { return rtl::DateOf(rtl::SystemNow()); }
TDateTime At(TDateTime day, int h, int m, int s = 0, int ms = 0) { return day + rtl::EncodeTime(h, m, s, ms); }
// Position of a day in the calendar's grid, or -1 when the month on show has no cell for it.
int CellOf(TmxCalendar* c, TDateTime d) {
    for (int i = 0; i < TmxCalendar::kCells; ++i)
        if (c->CellDate(i) == d) return i;
    return -1;
}
// The comparison is exact, so d must be a whole day as the channel logs it; a value with a time of
// day would find nothing.
int Asked(TArchiveChannel* ch, TDateTime d) { return static_cast<int>(std::count(ch->asked.begin(), ch->asked.end(), d)); }

class ArchiveWindow : public TArchiveUiFixture {
protected:
    void SetUp() override {
        // The base fixture comes first, then a user with all rights. Tests about rights log in
        // again as someone else.
        TArchiveUiFixture::SetUp();
        LoginWithGroup(AllRights(), "op");
    }
    // Opens the window and runs body in it; the window is then closed (playback stopped).
    int Open(std::function<void(TFrmArchiveControl*)> body) {
        // The body is registered before ShowArchiveWindow is called, because that call returns
        // only once the window has closed.
        WhenModal<TFrmArchiveControl>([body](QWidget* w) {
            auto* f = qobject_cast<TFrmArchiveControl*>(w);
            ASSERT_NE(f, nullptr);
            body(f);
            // Playing, paused and stepping all lie above rvStopped, and in these states the window
            // refuses to close. An ASSERT that fails in the body returns here as well, so the
            // cleanup still runs.
            if (f->View() && f->View()->PlayState() > rvStopped) {
                f->View()->StartPlay(0);
                f->View()->StopPlay();
            }
            f->reject();
            // Ends the modal loop if the window refused the reject, for example because a test
            // left it busy.
            if (f->isVisible()) f->done(2);
        });
        // The result is 0 when no window came up and 2 after the usual closing.
        return ShowArchiveWindow();
    }
    // Loads the day and chooses the channels of the places.
    static void LoadAndChoose(TFrmArchiveControl* f, TDateTime day, std::initializer_list<int> places) {
        f->mxCalendar->SetDate(day);
        f->mxCalendar->Tag = 0;
        // The click handler is called directly, without a mouse event. An empty list of places
        // loads the day and leaves the choice of channels alone.
        f->mxCalendarClick();
        for (int p : places)  // a choice of an earlier opening stays
            if (f->ButtonState(p) != TFrmArchiveControl::bsChosen) f->bbtnChannelClick(f->ChannelButton(p));
    }
};

TEST_F(ArchiveWindow, SpeedPositionsShowTheirLabels) {
    // Position p means a speed of 2 to the power p: -3 gives 1/8, 0 gives 1x and 3 gives 8x.
    for (auto [p, label] : {std::pair{-3, "1/8"}, std::pair{-1, "1/2"}, std::pair{0, "1x"}, std::pair{1, "2x"},
                            std::pair{3, "8x"}})
        EXPECT_EQ(TFrmArchiveControl::SpeedLabel(p), label) << p;
    // At least one channel is needed, since the window does not open without any.
    station->AddChannels(1, 1, true);
    Open([this](TFrmArchiveControl* f) {
        // One move of the slider has to reach three places: the label, the end of the tooltip and
        // the view's speed.
        f->trbarSetPlaySpeed->setValue(-3);
        EXPECT_EQ(f->lblPlaySpeedInfo->text(), "1/8");
        EXPECT_TRUE(f->trbarSetPlaySpeed->toolTip().endsWith(" 1/8"));
        EXPECT_EQ(station->view->Speed(), -3);
        f->trbarSetPlaySpeed->setValue(0);
    });
}

TEST_F(ArchiveWindow, NoChannelWarnsAndOpensNothing) {
    // Called directly and not through Open, as no window appears in which a body could run.
    EXPECT_EQ(ShowArchiveWindow(), 0);
    EXPECT_EQ(FrmArchiveControl(), nullptr);
}

TEST_F(ArchiveWindow, MonthStepMarksButLoadsOnlyTheNextDayClickOnceAndAChangedFilterReloads) {
    station->AddChannels(2, 1, true);
    TDateTime prev = rtl::IncMonth(Today(), -1);
    int y = 0, m = 0, d = 0;
    rtl::DecodeDate(prev, y, m, d);
    // The tenth exists in every month and lies in the past for the previous one, so the test does
    // not depend on the date of the run.
    const TDateTime day = rtl::EncodeDate(y, m, 10);
    station->Ch(0)->AddRecord(At(day, 10, 0), At(day, 10, 5));
    Open([&](TFrmArchiveControl* f) {
        EXPECT_EQ(station->view->PeriodFrom(), 0.0);  // the set-up loads no day
        f->mxCalendar->btnPrevMonth->click();
        const int cell = CellOf(f->mxCalendar, day);
        ASSERT_GE(cell, 0);
        EXPECT_TRUE(f->mxCalendar->CellStyle(cell).Font.bold());
        EXPECT_FALSE(f->mxCalendar->CellStyle(CellOf(f->mxCalendar, day + 1)).Font.bold());
        EXPECT_EQ(station->view->PeriodFrom(), 0.0);  // the step loaded nothing
        // The month scan has asked channel 0 once for this day, although nothing was loaded.
        EXPECT_EQ(Asked(station->Ch(0), day), 1);
        f->mxCalendar->DayClick(cell);
        EXPECT_EQ(f->fLoadedDay, day);
        // The loaded period starts 900,000 ms, a quarter of an hour, away from midnight and not on
        // it.
        EXPECT_EQ(rtl::MilliSecondsBetween(station->view->PeriodFrom(), day), 15 * 60 * 1000);
        EXPECT_EQ(Asked(station->Ch(0), day), 2);
        // Channel 0 was asked by the scan and again by the load. The single question to channel 1
        // fits a scan that is content with the first channel that has records.
        EXPECT_EQ(Asked(station->Ch(1), day), 1);
        EXPECT_EQ(f->ButtonState(0), TFrmArchiveControl::bsHasRecords);
        EXPECT_EQ(f->ButtonState(1), TFrmArchiveControl::bsNoRecords);
        f->mxCalendar->DayClick(cell);
        EXPECT_EQ(Asked(station->Ch(0), day), 2);  // the loaded day again: nothing
        WhenModal<TDlgPlaybackFilter>([](QWidget* w) {
            auto* d = static_cast<TDlgPlaybackFilter*>(w);
            d->cbRTFilterEnable->click();
            d->cbRTContiniouse->click();
            d->btnOk->click();
        });
        // The hook above must be in place before this call, because the filter dialog is modal
        // too. The changed filter makes the loaded day load again, which raises the count from 2
        // to 3.
        f->bbtnTimeFilterClick();
        EXPECT_EQ(Asked(station->Ch(0), day), 3);
        EXPECT_FALSE(f->lblAtiveFilter->text().isEmpty());
    });
}

TEST_F(ArchiveWindow, DaysAfterTomorrowAreNeverAskedNorMarked) {
    station->AddChannels(1, 1, true);
    station->Ch(0)->AddRecord(At(Today(), 8, 0), At(Today(), 9, 0));
    // A record that does exist on the day after tomorrow; without it, an unmarked cell would prove
    // nothing.
    station->Ch(0)->AddRecord(At(Today() + 2, 8, 0), At(Today() + 2, 9, 0));
    Open([&](TFrmArchiveControl* f) {
        // One month forward and one back makes the calendar build the current month afresh.
        f->mxCalendar->btnNextMonth->click();
        f->mxCalendar->btnPrevMonth->click();
        const int today = CellOf(f->mxCalendar, Today());
        ASSERT_GE(today, 0);
        EXPECT_TRUE(f->mxCalendar->CellStyle(today).Font.bold());
        // Near the end of a month this day may have no cell, and then only the log of asked days
        // is checked.
        const int later = CellOf(f->mxCalendar, Today() + 2);
        if (later >= 0) {
            EXPECT_FALSE(f->mxCalendar->CellStyle(later).Font.bold());
        }
    });
    // Guards the loop below, which would pass without checking anything if no day had been asked.
    ASSERT_FALSE(station->Ch(0)->asked.empty());
    for (TDateTime d : station->Ch(0)->asked) EXPECT_LE(d, Today() + 1);
}

TEST_F(ArchiveWindow, ButtonsByDeviceAreNumberedPerDeviceUnderItsLabelFourToARow) {
    TUserGroupRecord g = AllRights();
    LoginWithGroup(g, "dev");
    station->AddChannels(9, 2, false);  // device archive only
    // Channels 0 to 5 belong to North and 6 to 8 to South, so the captions start again at 1 with
    // button 6.
    station->devices = {{"North", true, {0, 1, 2, 3, 4, 5}}, {"South", true, {6, 7, 8}}};
    bool shown = false;
    WhenModal<TDlgSelRecSource>([&](QWidget* w) {
        auto* d = static_cast<TDlgSelRecSource*>(w);
        d->rbShowByIPDevice->setChecked(true);
        d->cbIPDevList->item(0)->setCheckState(Qt::Checked);
        d->cbIPDevList->item(1)->setCheckState(Qt::Checked);
        // Registered while the source dialog is still open: the archive window follows in the same
        // ShowArchiveWindow call as soon as OK is clicked.
        WhenModal<TFrmArchiveControl>([&](QWidget* w2) {
            auto* f = qobject_cast<TFrmArchiveControl*>(w2);
            ASSERT_NE(f, nullptr);
            shown = true;
            const char* captions[9] = {"1", "2", "3", "4", "5", "6", "1", "2", "3"};
            for (int i = 0; i < 9; ++i) {
                EXPECT_EQ(f->ChannelButton(i)->text(), captions[i]) << i;
                EXPECT_TRUE(f->ChannelButton(i)->isVisibleTo(f)) << i;
            }
            auto b = [f](int i) { return f->ChannelButton(i); };
            // Rows hold four buttons: 0 to 3 share the first, 4 starts the second below button 0,
            // and 6 opens a fresh row for South although the row of 4 and 5 has room left.
            EXPECT_EQ(b(3)->y(), b(0)->y());
            EXPECT_GT(b(4)->y(), b(3)->y());
            EXPECT_EQ(b(4)->x(), b(0)->x());
            EXPECT_GT(b(6)->y(), b(5)->y() + b(5)->height());  // the next group below its own label
            EXPECT_EQ(b(6)->x(), b(0)->x());
            EXPECT_EQ(b(8)->y(), b(6)->y());
            ASSERT_NE(f->GroupLabel(0), nullptr);
            ASSERT_NE(f->GroupLabel(1), nullptr);
            EXPECT_EQ(f->GroupLabel(0)->text(), "North");
            EXPECT_EQ(f->GroupLabel(1)->text(), "South");
            EXPECT_TRUE(f->GroupLabel(1)->isVisibleTo(f));
            EXPECT_LT(f->GroupLabel(0)->y(), b(0)->y());
            EXPECT_LT(f->GroupLabel(1)->y(), b(6)->y());
            EXPECT_GT(f->GroupLabel(1)->y(), b(5)->y());
            f->reject();
        });
        d->btnOK->click();
    });
    EXPECT_EQ(ShowArchiveWindow(), 2);
    EXPECT_TRUE(shown);
}

TEST_F(ArchiveWindow, GoToEndAndBeginTargets) {
    station->AddChannels(1, 1, true);
    const TDateTime t = Today();
    station->Ch(0)->AddRecord(At(t, 10, 0), At(t, 10, 5));
    station->Ch(0)->AddRecord(At(t, 10, 10), At(t, 10, 20));
    Open([&](TFrmArchiveControl* f) {
        LoadAndChoose(f, t, {0});
        TRecordsView* v = station->view.get();
        ASSERT_EQ(v->ChannelCount(), 1);
        ASSERT_EQ(v->ActiveChannel(), 0);
        TDateTime target = 0;
        // On the exact end of the first record the target is 100 ms further on, 10:05:00.100, not
        // the start of the next record.
        v->SetCursorTime(At(t, 10, 5));
        ASSERT_TRUE(f->GotoTarget(+1, target));
        EXPECT_EQ(rtl::MilliSecondsBetween(target, At(t, 10, 5)), 100);
        EXPECT_GT(target, At(t, 10, 5));
        // In the gap between the records, forward leads to the start of the next one at 10:10 and
        // back to the end of the previous one at 10:05.
        v->SetCursorTime(At(t, 10, 7));
        ASSERT_TRUE(f->GotoTarget(+1, target));
        EXPECT_EQ(rtl::MilliSecondsBetween(target, At(t, 10, 10)), 0);
        ASSERT_TRUE(f->GotoTarget(-1, target));
        EXPECT_EQ(rtl::MilliSecondsBetween(target, At(t, 10, 5)), 0);
        v->SetCursorTime(At(t, 10, 30));
        // Nothing lies after 10:30, so there is no target, and the button below must leave the
        // cursor where it is.
        EXPECT_FALSE(f->GotoTarget(+1, target));
        f->bbtnPlayControlClick(f->bbtnGotoEnd);
        EXPECT_EQ(rtl::MilliSecondsBetween(v->Cursor(), At(t, 10, 30)), 0);
    });
}

TEST_F(ArchiveWindow, RecordListButtonFollowsTheChannelCountAndTheListShowsEachDaysRange) {
    station->AddChannels(2, 1, true);
    const TDateTime t = Today(), y = Today() - 1;
    for (int i = 0; i < 2; ++i) {
        station->Ch(i)->AddRecord(At(t, 10, 0), At(t, 10, 5));
        station->Ch(i)->AddRecord(At(y, 11, 0), At(y, 11, 5));
    }
    // Writes a time as the list dialog does: the hour has no leading zero and the milliseconds
    // have three digits, so a quarter to ten reads (9:45:00.000) after the date.
    auto rangeText = [](TDateTime from) {
        int Y = 0, M = 0, D = 0, h = 0, mi = 0, s = 0, ms = 0;
        rtl::DecodeDateTime(from, Y, M, D, h, mi, s, ms);
        return rtl::Format("%.4d-%.2d-%.2d (%d:%.2d:%.2d.%.3d)", Y, M, D, h, mi, s, ms);
    };
    Open([&](TFrmArchiveControl* f) {
        LoadAndChoose(f, t, {0});
        EXPECT_TRUE(f->bbtnTimeRecList->isEnabled());
        for (TDateTime day : {t, y}) {
            // The second round changes only the day; channel 0 stays chosen from the first.
            if (day == y) LoadAndChoose(f, y, {});
            // Read after the day has loaded, because the start of the view moves with it.
            const std::string want = rangeText(station->view->ViewStart());
            WhenModal<TDlgRecordList>([&](QWidget* w) {
                auto* d = static_cast<TDlgRecordList*>(w);
                EXPECT_EQ(d->lblChannelNameVal->text(), "Cam1");
                EXPECT_NE(d->lblIntervalVal->text().toStdString().find(want), std::string::npos)
                    << d->lblIntervalVal->text().toStdString() << " / " << want;
                // The channel has one record on each of the two days, so a list that mixed them
                // would show two.
                EXPECT_EQ(d->lvRecList->topLevelItemCount(), 1);
                d->btnClose->click();
            });
            f->bbtnTimeRecListClick();
        }
        f->bbtnChannelClick(f->ChannelButton(1));
        EXPECT_EQ(station->view->ChannelCount(), 2);
        EXPECT_FALSE(f->bbtnTimeRecList->isEnabled());
    });
}

TEST_F(ArchiveWindow, ASourceChoiceThatDropsEveryChannelShowsNoButton) {
    station->AddChannels(3, 1, false);  // local only, without local records
    bool shown = false;
    // Unlike a station without channels, this one still opens the window, but with no button in
    // it.
    EXPECT_EQ(Open([&](TFrmArchiveControl* f) {
                  shown = true;
                  for (int i = 0; i < 3; ++i) EXPECT_FALSE(f->ChannelButton(i)->isVisibleTo(f)) << i;
              }),
              2);
    EXPECT_TRUE(shown);
}

TEST_F(ArchiveWindow, ClosingIsRefusedWhilePlayingPausedOrStepping) {
    station->AddChannels(1, 1, true);
    const TDateTime t = Today();
    station->Ch(0)->AddRecord(At(t, 10, 0), At(t, 10, 30));
    Open([&](TFrmArchiveControl* f) {
        LoadAndChoose(f, t, {0});
        TRecordsView* v = station->view.get();
        v->SetCursorTime(At(t, 10, 1));
        // The query allows closing while nothing plays, so the refusals below come from the play
        // state alone.
        EXPECT_TRUE(f->FormCloseQuery());
        f->fActivated = true;
        f->bbtnPlayControlClick(f->bbtnPlay);
        ASSERT_EQ(v->PlayState(), rvPlaying);
        EXPECT_FALSE(f->pnlCameraButtons->isEnabled());
        EXPECT_FALSE(f->FormCloseQuery());
        f->bbtnPlayControlClick(f->bbtnPause);
        ASSERT_EQ(v->PlayState(), rvPaused);
        EXPECT_FALSE(f->FormCloseQuery());
        f->bbtnPlayControlClick(f->bbtnNextFrame);
        ASSERT_EQ(v->PlayState(), rvStepping);
        EXPECT_FALSE(f->FormCloseQuery());
        // reject goes through the same query, so the window must still be there afterwards.
        f->reject();
        EXPECT_TRUE(f->isVisible());
        // From stepping, the way to a stop leads through playing again.
        f->bbtnPlayControlClick(f->bbtnPlay);
        f->bbtnPlayControlClick(f->bbtnStop);
        EXPECT_EQ(v->PlayState(), rvStopped);
        EXPECT_TRUE(f->pnlCameraButtons->isEnabled());
    });
}

TEST_F(ArchiveWindow, LocalViewRightAlonePlaysButNeitherDownloadsNorCapturesNorListens) {
    station->AddChannels(1, 1, true);
    const TDateTime t = Today();
    station->Ch(0)->AddRecord(At(t, 10, 0), At(t, 10, 30));
    // The same walk twice, with every bit of the right word set and then with the lowest alone.
    // The word is part of the user name, so the rounds log in different users.
    for (uint32_t word : {0xFFFFFFFFu, 0x1u}) {
        TUserGroupRecord g = AllRights();
        g.Rights[7] = word;
        LoginWithGroup(g, "w" + std::to_string(word));
        Open([&](TFrmArchiveControl* f) {
            LoadAndChoose(f, t, {0});
            TRecordsView* v = station->view.get();
            ASSERT_EQ(v->ChannelCount(), 1) << word;
            // a drag on the time line makes a selection
            const int x0 = f->imgRecTime->width() / 2, x1 = x0 + 30;
            f->imgRecTimeMouseDown(Qt::LeftButton, x0, false);
            f->imgRecTimeMouseMove(Qt::LeftButton, x1);
            EXPECT_TRUE(v->HasSelection());
            // The selection exists in both rounds, so only the right decides about the button.
            EXPECT_EQ(f->bbtnDownLoad->isEnabled(), word != 1u);
            v->SetCursorTime(At(t, 10, 1));
            f->bbtnPlayControlClick(f->bbtnPlay);
            EXPECT_EQ(v->PlayState(), rvPlaying) << word;
            // Called directly, so the button states are brought up to date without waiting for the
            // timer.
            f->TimerCheckTimer();
            EXPECT_EQ(f->bbtnCapture->isEnabled(), word != 1u);
            EXPECT_EQ(f->bbtnSound->isEnabled(), word != 1u);
            f->bbtnPlayControlClick(f->bbtnStop);
        });
    }
}

TEST_F(ArchiveWindow, PauseWaitsHaveALimitAndPutThePauseStateBack) {
    station->AddChannels(1, 1, true);
    const TDateTime prev = rtl::IncMonth(Today(), -1);
    station->Ch(0)->AddRecord(At(prev, 10, 0), At(prev, 10, 5));
    // The engine counts as running but does not answer a request to pause, so waiting for it can
    // end only at the limits set below.
    station->running = true;
    station->stuck = true;
    Open([&](TFrmArchiveControl* f) {
        f->fLoadPauseLimit = 30;
        f->fScanPauseLimit = 30;
        // Kept for comparison: a load that gives up must not record the clicked day as loaded.
        const TDateTime loaded = f->fLoadedDay;
        // the day loading gives up, puts the pause state back and says why
        f->mxCalendar->Tag = 0;
        f->mxCalendar->DayClick(CellOf(f->mxCalendar, Today()));
        EXPECT_EQ(f->fLoadedDay, loaded);
        EXPECT_EQ(station->pauseState, 0);
        EXPECT_TRUE(f->lblArchiveStatus->isVisibleTo(f));
        // The channel was never asked, so the load gave up before touching the archive.
        EXPECT_EQ(Asked(station->Ch(0), Today()), 0);
        EXPECT_TRUE(f->pnlCameraButtons->isEnabled());
        // the month scan too: the days stay unmarked
        f->mxCalendar->btnPrevMonth->click();
        EXPECT_EQ(station->pauseState, 0);
        EXPECT_FALSE(f->mxCalendar->CellStyle(CellOf(f->mxCalendar, rtl::DateOf(prev))).Font.bold());
        EXPECT_EQ(Asked(station->Ch(0), rtl::DateOf(prev)), 0);
        // once the engine pauses, the next month build marks them
        station->stuck = false;
        // The failed scan left the month unmarked, and stepping away and back builds it again.
        f->mxCalendar->btnNextMonth->click();
        f->mxCalendar->btnPrevMonth->click();
        EXPECT_TRUE(f->mxCalendar->CellStyle(CellOf(f->mxCalendar, rtl::DateOf(prev))).Font.bold());
        EXPECT_EQ(station->pauseState, 0);
        EXPECT_FALSE(f->lblArchiveStatus->isVisibleTo(f));
    });
}

TEST_F(ArchiveWindow, NoSecondLoadStartsInsideTheFirstAndClosingWaits) {
    station->AddChannels(2, 1, true);
    const TDateTime t = Today();
    for (int i = 0; i < 2; ++i) station->Ch(i)->AddRecord(At(t, 10, 0), At(t, 10, 5));
    int tries = 0;
    Open([&](TFrmArchiveControl* f) {
        LoadAndChoose(f, t, {});
        ASSERT_EQ(f->ButtonState(1), TFrmArchiveControl::bsHasRecords);
        // The hook runs while a channel counts its records, which is in the middle of a scan or
        // load. There it tries what a user could do at that moment: choose another channel and
        // close the window.
        station->Ch(0)->onCount = [&] {
            ++tries;
            f->bbtnChannelClick(f->ChannelButton(1));
            EXPECT_FALSE(f->FormCloseQuery());
            EXPECT_TRUE(f->Busy());
        };
        f->mxCalendar->SetDate(t - 1);  // a build: the scan of the new day
        f->mxCalendar->Tag = 0;
        f->mxCalendarClick();  // a load
        // Removed before the final checks; it holds references to locals of this test.
        station->Ch(0)->onCount = nullptr;
        // Proves that the hook ran at all, since the zero searches below would also hold if it had
        // not.
        EXPECT_GE(tries, 1);
        EXPECT_EQ(station->Ch(1)->searches, 0);
        EXPECT_FALSE(f->Busy());
        EXPECT_TRUE(f->FormCloseQuery());
        f->fActivated = true;
    });
}

}  // namespace
