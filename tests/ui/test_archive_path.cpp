// The operator's way through the archive window on an archive the engine recorded from the
// simulated boards: pick today, choose channels 1 and 2, double-click the time line on
// their records, play both in step, stop, and select a time range to download.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <array>
#include <chrono>
#include <filesystem>
#include <thread>

#include "archive/ArchiveFormat.h"
#include "archive/TFileStreamSwitch.h"
#include "channels/SysHardware.h"
#include "channels/TDSP_List.h"
#include "channels/TVAC_Abstract.h"
#include "common/CoreObjectGuards.h"
#include "common/TestHelpers.h"
#include "core/TInterface.h"
#include "core/TSchedule.h"
#include "core/TSystemTimer.h"
#include "core/TTerMemRegistry.h"
#include "core/TUser.h"
#include "engine/TRecordsView.h"
#include "engine/TScreenDevision.h"
#include "engine/TSystem.h"
#include "platform/boards/TSimBoardCore.h"
#include "platform/boards/TSimVideoMedia.h"
#include "platform/os/DriveTable.h"
#include "platform/player/h264play.h"
#include "platform/rtl/MainThread.h"
#include "platform/video/TVideoSurface.h"

#include "ui/ArchiveStation.h"
#include "ui/DlgFileSrc.h"
#include "ui/DlgFilterPlayback.h"
#include "ui/DlgRecSrc.h"
#include "ui/DlgShowRecList.h"
#include "ui/FormArchView.h"
#include "ui/RecordsPanels.h"
#include "ui/TmxCalendar.h"

namespace {

using rtl::TDateTime;

std::string Repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

// A whole recording system in a temporary folder: archive files, settings, a logged-in user, a
// clock moved by hand and the TSystem itself. SetUp builds these in order of dependence, and an
// ASSERT that fails there skips the test body but still runs TearDown, so TearDown has to cope
// with a system that was never created.
class ArchivePath : public ::testing::Test {
protected:
    void SetUp() override {
        SysHardwareInitialization();
        boards::SimBoards().Reset();
        // the boards stream real H.264, which the players decode
        boards::SimBoards().SetPayloadSource(std::make_shared<boards::TSimH264Payload>());
        archive = folder.File("Archive");
        std::filesystem::create_directories(archive);
        os::ResetDriveTable();
        // Drive D stands for the temporary folder from here on, so this must precede both the file
        // creation below and the start of the system.
        os::SetDriveFolder('D', archive);
        // the archive: a main file and eight data files on disk D
        {
            // This switch serves only to create the files; the inner block ends its life before
            // TSystem brings up its own.
            TFileStreamSwitch sw("D", "0", "D");
            ASSERT_EQ(archive::MAIN_FILE_SIZE, sw.CreateArchiveFile('D', 0));
            for (uint32_t i = 1; i <= 8; ++i) ASSERT_EQ(archive::DATA_FILE_SIZE, sw.CreateArchiveFile('D', i));
        }
        // channels 1 and 2 record continuously
        std::string ini = folder.ReadFile("Ini/setup.ini");
        ini += "\r\n[Schedule000]\r\nName=S0\r\nID=1000\r\nKind=0\r\n";
        // One axis line per day, with the four characters 1000 repeated for every slot, so the
        // schedule does not depend on the weekday or hour of the run.
        for (int d = 0; d < ScheduleDays; ++d) ini += "TimeAxis" + std::to_string(d) + "=" + Repeat("1000", ScheduleSlots) + "\r\n";
        for (int c = 0; c < 4; ++c)
            ini += "\r\n[Channel 000" + std::to_string(c) + "]\r\nHID=DSP-PLE:HE0001." + std::to_string(c) +
                   "\r\nSchID=" + (c < 2 ? "1000" : "-1") + "\r\n";
        // The settings must be complete on disk before the registry is created from them. Channel
        // sections 0 and 1 carry schedule 1000, sections 2 and 3 carry -1, which is why just the
        // first two buttons show records later.
        folder.WriteFile("Ini/setup.ini", ini);
        CreateMemRegistry(folder.File("Ini/setup.ini"));
        langGuard.Install("ENG");
        userGuard.Install();
        TUserGroupRecord g;
        g.Name = "Archive";
        g.Flags = USERFLAG_ENABLED;
        g.CmdGroups = 0xFFFFFFFF;
        g.Rights.fill(0xFFFFFFFF);
        g.Layouts.fill(-1);
        g.ViewSet.SetAll(true);
        g.SearchSet.SetAll(true);
        std::string gv, uv;
        // The group goes in first because the user record below needs its id, which WriteGroup
        // handles through gv.
        ASSERT_EQ(gUser->WriteGroup(gv, g), urOk);
        TUserRecord u;
        u.Flags = USERFLAG_ENABLED;
        u.Name = "archivist";
        // The record holds the hash while LoginUser is given the plain text, so both must start
        // from the same password.
        u.Password = HashUserPassword("");
        u.GroupId = gv;
        ASSERT_EQ(gUser->WriteUser(gv, uv, u), urOk);
        ASSERT_TRUE(gUser->LoginUser("archivist", ""));
        // the pictures are stamped by a clock the test moves, from 01:00 today
        day = rtl::DateOf(rtl::SystemNow());
        // day is midnight of the real current date, and recording starts one hour after it. The 17
        // seconds the test advances therefore stay well inside that date.
        clock = std::make_shared<TManualClock>(day + rtl::EncodeTime(1, 0, 0, 0));
        SetClockSource(clock);
        TSystemCreateArgs args;
        args.CommandLine = {"-DSP=PLE"};
        args.Terminate = [] {};
        args.CameraArea = &cameraArea;
        args.RecordsPanels = &panels;
        // The system comes last: registry, language, user and clock are all in place by now.
        // gSystem is a plain pointer to it, and sys keeps the ownership.
        sys = std::make_unique<TSystem>(args);
        gSystem = sys.get();
    }
    void TearDown() override {
        // The windows go while the system they look at still exists; deleting one that was never
        // opened is a delete of null and does nothing. gSystem is cleared before the object behind
        // it is destroyed, and the registry is freed only after system and windows are gone.
        delete FrmArchiveControl();
        delete DlgSelRecSource();
        delete DlgPlaybackFileSrc();
        delete DlgPlaybackFilter();
        delete DlgRecordList();
        gSystem = nullptr;
        sys.reset();
        SetClockSource(nullptr);
        player::Reset();
        boards::SimBoards().Reset();
        rtl::ProcessMessages();
        userGuard.Free();
        langGuard.Free();
        FreeMemRegistry();
        os::ResetDriveTable();
        SysHardwareFinalization();
    }
    // Pictures at 25 a second, the engine recording them as they come.
    void Record(int seconds) {
        // 25 steps of 40 ms make one second of clock, so Record(16) sends 400 pictures and moves
        // the clock by 16,000 ms.
        for (int i = 0; i < seconds * 25; ++i) {
            clock->Advance(40);
            boards::SimBoards().StepPictures(boards::sfHighEasy, 1);
            if (i % 5 == 4) {
                // After every fifth picture, 200 ms of clock, the test waits for the engine's own
                // thread, since the manual clock would otherwise run far ahead of the recording.
                // Two passes are awaited because one may already have been under way when the
                // count was read. After 2000 tries the loop goes on without failing.
                const uint64_t passes = sys->StreamSwitch()->PassCount();
                for (int w = 0; w < 2000 && sys->StreamSwitch()->PassCount() < passes + 2; ++w) {
                    sys->StreamSwitch()->SetPaused(false);  // wakes the engine's wait
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
        }
        // one more second of clock, so the records end
        clock->Advance(1000);
        const uint64_t passes = sys->StreamSwitch()->PassCount();
        // Running into this limit reports nothing here; records that are missing show up in the
        // test's own checks, such as the one on CountRecords.
        for (int w = 0; w < 3000 && sys->StreamSwitch()->PassCount() < passes + 3; ++w) {
            sys->StreamSwitch()->SetPaused(false);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    TTempProgramFolder folder{true};
    TInterfaceGuard langGuard;
    TUserGuard userGuard;
    std::string archive;
    // TSystem receives the addresses of this area and of the panel factory, so both are declared
    // ahead of sys and are destroyed after it.
    TImagePaintBox cameraArea{640, 480};
    TRecordsPanelFactory panels;
    std::shared_ptr<TManualClock> clock;
    std::unique_ptr<TSystem> sys;
    // Midnight of the recorded day, the zero point for the millisecond values compared in the
    // test.
    TDateTime day = 0;
};

TEST_F(ArchivePath, PickTodayChooseTwoChannelsPlayThemInStepAndSelectForDownload) {
    ASSERT_TRUE(sys->Loaded());
    ASSERT_TRUE(sys->EngineStarted());
    // Step mode is set before playback starts, so the pictures come out at the pace of the
    // StepPictures calls and not in real time.
    player::SetStepMode(true);
    Record(16);
    ASSERT_TRUE(sys->Channels()->GetChannel(0)->SelectSource(SOURCE_LOCAL));
    ASSERT_GT(sys->Channels()->GetChannel(0)->CountRecords(day, 0), 0);
    // A failed ASSERT inside a lambda only leaves that lambda. This flag, set on the last line of
    // the walk, tells a finished walk from one that was cut short.
    bool walked = false;
    std::function<void(TFrmArchiveControl*)> walk = [&](TFrmArchiveControl* f) {
        TRecordsView* v = sys->RecordsView();
        // pick today
        f->fLoadedDay = 0;
        f->mxCalendar->Tag = 0;
        f->mxCalendar->SetDate(day);
        // With fLoadedDay cleared above, the click cannot pass for a repeated click on the day
        // already loaded, which would load nothing.
        f->mxCalendarClick();
        ASSERT_EQ(f->ButtonState(0), TFrmArchiveControl::bsHasRecords);
        ASSERT_EQ(f->ButtonState(1), TFrmArchiveControl::bsHasRecords);
        // channels 1 and 2
        f->ChannelButton(0)->click();
        f->ChannelButton(1)->click();
        ASSERT_EQ(v->ChannelCount(), 2);
        QApplication::processEvents();  // the panels take their places
        // the time line shows the records; a double click on them puts the cursor there
        f->bbtnTimeZoomIn->click();
        // Three seconds into a recording that starts at 01:00:00 and runs for 16 s. Forty ticks of
        // 256 ms take 10.24 s, so playback ends near 01:00:13 and never runs out of record.
        const TDateTime target = day + rtl::EncodeTime(1, 0, 3, 0);
        int x = -1;
        // Finds the first pixel column whose time has reached the target. The result can be late
        // by up to one column, so the zoom above, which shortens the time per column, helps it
        // stay within the one second allowed below.
        for (int i = 0; i < f->imgRecTime->width() && x < 0; ++i)
            if (v->TimeAtPosition(i) >= target) x = i;
        ASSERT_GE(x, 0);
        f->imgRecTimeMouseDown(Qt::LeftButton, x, true);
        EXPECT_LT(std::llabs(rtl::MilliSecondsBetween(v->Cursor(), target)), 1000);
        ASSERT_TRUE(f->bbtnPlay->isEnabled());
        // Play: both channels play from the cursor; the players show the pictures the test
        // steps them through, 256 ms of pictures per tick of the view, for 10 s.
        f->bbtnPlay->click();
        ASSERT_EQ(v->PlayState(), rvPlaying);
        std::array<TVAC_Abstract*, 2> chs{sys->Channels()->GetChannel(0), sys->Channels()->GetChannel(1)};
        std::array<int64_t, 2> firstClock{}, lastClock{};
        std::array<int, 2> changed{};
        std::array<QImage, 2> last;
        std::array<int, 2> surface{};
        for (size_t k = 0; k < 2; ++k) {
            ASSERT_EQ(chs[k]->fPlayState, 2) << k;
            ASSERT_NE(v->GetChannelPanel(int32_t(k)), nullptr);
            surface[k] = v->GetChannelPanel(int32_t(k))->WindowHandle();
            TDateTime t = 0;
            ASSERT_TRUE(chs[k]->GetPlayBackTime(t, 256));
            firstClock[k] = rtl::MilliSecondsBetween(t, day);
        }
        int64_t maxLag = 0;
        int shownPictures = 0;
        for (int tick = 0; tick < 40; ++tick) {
            // Pictures last 40 ms, so 256 ms is 6.4 of them. Six per tick and seven on every fifth
            // make 31 pictures, 1240 ms, against 1280 ms of view time, close enough for the lag
            // limit.
            const int pictures = (tick % 5 == 4) ? 7 : 6;
            for (size_t k = 0; k < 2; ++k) {
                // Limits the wait to one second per channel and tick, so a player that delivers
                // nothing ends in a failed count below and not in a hang.
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
                for (int shown = 0;
                     shown < pictures && chs[k]->fPlayState == 2 && std::chrono::steady_clock::now() < until;) {
                    const int n = player::StepPictures(chs[k]->fPlayPort, 1);
                    // Nothing was ready yet. The try is not counted, and the short sleep gives the
                    // decoder time.
                    if (n == 0) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                        continue;
                    }
                    ++shown;
                    if (k == 0) ++shownPictures;
                    QImage now = video::SurfaceRead(surface[k]);
                    // last starts as a null image, so the first real picture counts as a change
                    // too.
                    if (now.width() > 1 && now != last[k]) ++changed[k];
                    last[k] = now;
                }
            }
            // The view ticks after both players have moved, so its cursor is compared with clocks
            // of the same step.
            v->TimerTick();
            ASSERT_EQ(v->PlayState(), rvPlaying) << tick;
            const int64_t cursor = rtl::MilliSecondsBetween(v->Cursor(), day);
            for (size_t k = 0; k < 2; ++k) {
                TDateTime t = 0;
                ASSERT_TRUE(chs[k]->GetPlayBackTime(t, 256)) << tick << " " << k;
                lastClock[k] = rtl::MilliSecondsBetween(t, day);
                maxLag = std::max<int64_t>(maxLag, std::llabs(lastClock[k] - cursor));
            }
        }
        EXPECT_LE(maxLag, 1200);
        // Eight of the forty ticks, 4, 9 and so on up to 39, show a seventh picture: 240 + 8 =
        // 248. Only channel 0 is counted, and the comparison of changed[k] below holds channel 1
        // to the same number.
        EXPECT_EQ(shownPictures, 40 * 6 + 8);
        for (size_t k = 0; k < 2; ++k) {
            SCOPED_TRACE(k);
            // each picture shown is a new one on the panel's surface, at the recorded size,
            // and the players' clocks have gone 10 s on
            EXPECT_EQ(changed[k], shownPictures);
            EXPECT_EQ(last[k].size(), QSize(704, 576));
            // 248 pictures of 40 ms are 9920 ms, so 9000 leaves some slack.
            EXPECT_GE(lastClock[k] - firstClock[k], 9000);
        }
        // stopped, a drag on the time line selects a time range to download
        f->bbtnStop->click();
        EXPECT_EQ(v->PlayState(), rvStopped);
        EXPECT_FALSE(f->bbtnDownLoad->isEnabled());
        // The last argument is false for a plain press, which starts a selection, where true above
        // meant a double click.
        f->imgRecTimeMouseDown(Qt::LeftButton, x, false);
        f->imgRecTimeMouseMove(Qt::LeftButton, x + 40);
        EXPECT_TRUE(v->HasSelection());
        EXPECT_TRUE(f->bbtnDownLoad->isEnabled());
        walked = true;
    };
    // Polls every 10 ms for the modal window, 500 times or about five seconds at most. tries is
    // captured by value because the parameter is gone when the timer fires.
    std::function<void(int)> whenUp = [&](int tries) {
        auto* f = qobject_cast<TFrmArchiveControl*>(QApplication::activeModalWidget());
        if (!f) {
            if (tries > 0) QTimer::singleShot(10, [&, tries] { whenUp(tries - 1); });
            else ADD_FAILURE() << "the archive window did not come up";
            return;
        }
        walk(f);
        // the window closes whatever the walk found
        if (TRecordsView* v = sys->RecordsView(); v && v->PlayState() > rvStopped) {
            // The window refuses to close during playback, so the view is brought to a stop first.
            // StartPlay comes before StopPlay so that a paused or stepping view is stopped by way
            // of playing.
            v->StartPlay(0);
            v->StopPlay();
        }
        f->reject();
        // If reject was refused, the window is still visible and done(2) ends its modal loop.
        if (f->isVisible()) f->done(2);
    };
    // Queued before the next line because ShowArchiveWindow blocks until the window closes; the
    // timer fires inside its event loop.
    QTimer::singleShot(0, [&] { whenUp(500); });
    EXPECT_EQ(ShowArchiveWindow(), 2);
    EXPECT_TRUE(walked);
}

}  // namespace
