// The archive window on a third-family recorder's own archive, on a virtual display: the
// station started with -net and one simulated recorder (its record files of the last two
// days), the log-in, the archive window with the device as the source, yesterday's records
// of its channel listed, one played, one downloaded with the download dialog.
// Runs only under the ctest "ip_archive_walk_on_xvfb".
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "WalkLogin.h"
#include "WalkStation.h"
#include "channels/SysHardware.h"
#include "channels/TVAC_Abstract.h"
#include "common/TestHelpers.h"
#include "core/TInterface.h"
#include "core/TUser.h"
#include "core/TerClasses.h"
#include "engine/SysMain.h"
#include "engine/TH264FilePocessor.h"
#include "engine/TRecordsView.h"
#include "ipdevices/TVACIP_Brimholt.h"
#include "platform/netlib/TSimNetFarm.h"
#include "platform/os/CommandLine.h"
#include "platform/os/DriveTable.h"
#include "platform/video/TVideoSurface.h"
#include "ui/ArchiveControls.h"
#include "ui/DM.h"
#include "ui/DlgDownLoad.h"
#include "ui/DlgFileSrc.h"
#include "ui/DlgPassword.h"
#include "ui/FormArchView.h"
#include "ui/FrmMain.h"
#include "ui/LocalizedForm.h"
#include "ui/MainSystem.h"
#include "ui/StationRun.h"
#include "ui/TmxCalendar.h"

namespace fs = std::filesystem;

namespace {

// Collects user steps into one walk and runs them against a station that talks to a simulated
// recorder. The ini files, the recorder and the station are set up before any form exists, and Run
// then carries out the steps in order. The lambdas take frm and sys by reference and look the
// windows up on each call, because none of them exist while the list is built. The record length
// set here feeds the recorder's configuration, the number of records waited for and the expected
// file size, so these stay in agreement.
constexpr int kRecordSeconds = 300;
// Size of one whole record file at 64 KiB a second: 300 * 65536 = 19,660,800 bytes. The downloaded
// files are compared with it exactly.
constexpr uint32_t kRecordBytes = kRecordSeconds * 64 * 1024;

TEST(IPArchiveWalk, DeviceArchiveListsPlaysAndDownloadsADaysRecord) {
    // The skip comes before anything is created, so an ordinary run leaves the simulated network
    // and the station untouched.
    if (!std::getenv("TERVO_TEST_ON_DISPLAY"))
        GTEST_SKIP() << "runs on a virtual display only (ip_archive_walk_on_xvfb)";
    TTempProgramFolder folder(true);
    // The name is appended directly, which relies on Path() ending with a separator.
    const std::string exportFolder = folder.Path() + "Export";
    fs::create_directories(exportFolder);
    fs::create_directories(folder.Path() + "Archive");
    folder.WriteFile("Ini/platform.ini", "[Archive]\nPreallocate=0\n");
    // Nothing records locally; one recorder of the third family with an open account.
    folder.WriteFile("Ini/setup.ini",
                     WithoutDefaultRecording(folder.ReadFile("Ini/setup.ini")) +
                         "\r\n[IPDevices\\IPDev 000]\r\nName=Hall\r\nType=3\r\nIPAddr=127.0.0.2\r\nIPPort=34567\r\n"
                         "Channel1x32=1\r\nChAutoLink1x32=1\r\n");
    netlib::SimNet().Reset();
    netlib::SimNet().SetRealTime(true);
    netlib::TSimNetDeviceConfig c;
    c.Family = netlib::TSimNetFamily::Brimholt;
    // Address and port must equal IPAddr and IPPort in the setup.ini section above, so change them
    // together.
    c.Address = "127.0.0.2";
    c.Port = 34567;
    c.Serial = "BH0001";
    c.Channels = 1;
    c.Accounts = {{"", ""}};
    c.Main = {352, 288, {}};
    c.Sub = {176, 144, {}};
    // Two days back cover the whole of yesterday at any hour: at 15:00 the records begin at 15:00
    // two days ago, nine hours before yesterday starts.
    c.Records.Hours = 48;
    c.Records.FileSeconds = kRecordSeconds;
    c.Records.Kinds = {netlib::kSimKindContinuous};
    netlib::SimNet().Configure(c);
    // The ull suffix keeps the products in 64 bits: 20000 * 1048576 is 20,971,520,000, too large
    // for 32.
    os::SetDriveSpace('D', 20000ull * 1048576, 40000ull * 1048576);
    std::vector<std::string> args{"-net"};
    ASSERT_TRUE(StartWalkStation(args, TWalkConverter::With));
    auto dm = std::make_unique<TDM>();
    std::unique_ptr<TfrmMain> frm;
    IMainSystem* sys = nullptr;
    // Midnight at the start of yesterday. A TDateTime counts in days, so - 1 is one day. It is
    // taken once, so all steps mean the same day even if the run passes midnight.
    const rtl::TDateTime yesterday = rtl::DateOf(rtl::SystemNow()) - 1;
    auto archiveWindow = [] { return FrmArchiveControl(); };
    auto view = [] { return FrmArchiveControl() ? FrmArchiveControl()->View() : nullptr; };
    auto downloadShown = [] { return DownloadForm() && DownloadForm()->isVisible(); };
    // Null until the main window step has filled sys and a channel exists, so a wait can poll it
    // early.
    auto channel = [&]() -> TVAC_Abstract* { return sys && sys->ChannelCount() > 0 ? sys->Channel(0) : nullptr; };
    // Finds the first pixel column whose time is at or after t, relying on time growing from left
    // to right. A time before the visible part gives 0, one past its end gives -1. The result
    // holds only for the current zoom and width, so it is asked for anew at each use.
    auto xAt = [view](rtl::TDateTime t) {
        TRecordsView* v = view();
        TTimelineImage* img = FrmArchiveControl()->imgRecTime;
        for (int x = 0; x < img->width(); ++x)
            if (v->TimeAtPosition(x) >= t) return x;
        return -1;
    };
    // Gives 0 while the view, the channel's slot or its day data is absent, so the wait simply
    // goes on. That wait needs at least 86400 / 300 = 288 records; one more may reach over
    // midnight.
    auto recordCount = [view]() -> int {
        TRecordsView* v = view();
        const int slot = v ? v->FindChannelSlot(0) : -1;
        const TDayRecInfo* info = slot >= 0 ? v->Slot(slot) : nullptr;
        return info ? info->Count : 0;
    };
    // 12:00:30 yesterday: half a day plus thirty seconds, so the target is not exactly on noon,
    // where one record may end and the next begin.
    const rtl::TDateTime playFrom = yesterday + 0.5 + 30 * rtl::OneSecond;
    // Change count of the play surface once playback has begun. The next wait needs 25 more
    // changes, for example 165 after 140, so a single still picture is not enough.
    uint64_t changesAtPlay = 0;
    auto playSurface = [&] {
        TChannelPanel* panel = view()->GetChannelPanel(0);
        return panel ? panel->WindowHandle() : 0;
    };

    TUiWalk walk;
    walk.Add(StartMainWindow(frm))
        .Add(WaitForMainWindow(frm, sys))
        .WaitFor(
            "the recorder's channel logged in",
            [&] {
                // A null channel or one of another class makes the cast null, and the wait
                // continues.
                auto* ch = dynamic_cast<TVACIP_Abstract*>(channel());
                return ch && ch->fDevice && ch->fDevice->IsLoggedIn() && ch->fDevice->HasDiskCapacity();
            },
            30000)
        .Add(LogInAsAdministrator(frm))
        .Click("Archive", [&] { return frm->bbtnArchiveRemoute; })
        // the source dialog asks only when the channel offers its local archive as well
        .WaitFor("the source choice or the archive window",
                 [&] {
                     return (DlgPlaybackFileSrc() && DlgPlaybackFileSrc()->isVisible()) ||
                            (archiveWindow() && archiveWindow()->isVisible());
                 })
        .Do("choose the device's archive when asked",
            [&] {
                TDlgPlaybackFileSrc* d = DlgPlaybackFileSrc();
                // When the archive window opened directly there is nothing to choose; the next
                // wait serves both paths.
                if (!d || !d->isVisible()) return;
                d->ChooseAll(TDlgPlaybackFileSrc::kColumnRemote);
                TUiWalk::PostClick(d->btnOK, d->btnOK->rect().center());
            })
        .WaitFor("the archive window on the device's archive",
                 [&] { return archiveWindow() && archiveWindow()->isVisible() && channel()->fSource == SOURCE_DEVICE; })
        .Click(
            "yesterday in the calendar", [&]() -> QWidget* { return archiveWindow()->mxCalendar; },
            [&](QWidget*) {
                TmxCalendar* cal = archiveWindow()->mxCalendar;
                // The cell is searched by date because yesterday's place in the grid changes from
                // day to day. Without a match the point returned lies outside the widget.
                for (int i = 0; i < TmxCalendar::kCells; ++i)
                    if (rtl::DateOf(cal->CellDate(i)) == yesterday) return cal->CellRect(i).center();
                return QPoint(-1, -1);
            })
        .WaitFor(
            "the channel with records yesterday",
            [&] { return archiveWindow()->ButtonState(0) == TFrmArchiveControl::bsHasRecords; }, 30000)
        .Click("the channel", [&] { return archiveWindow()->ChannelButton(0); })
        // the device's files of the day, one every five minutes
        .WaitFor(
            "the day's records listed", [&] { return recordCount() >= 86400 / kRecordSeconds; }, 60000)
        .Do("double-click the time line at noon",
            [&] {
                TTimelineImage* img = archiveWindow()->imgRecTime;
                QTest::mouseDClick(img, Qt::LeftButton, Qt::NoModifier, QPoint(xAt(playFrom), img->height() / 2));
            })
        .WaitFor("the cursor on a record",
                 [&] {
                     // The click can only be as exact as a pixel: with a day over 800 pixels, one
                     // is 108 s. Ten minutes of tolerance, two record lengths, allow for that.
                     return rtl::MilliSecondsBetween(view()->Cursor(), playFrom) < 600000 &&
                            archiveWindow()->bbtnPlay->isEnabled();
                 })
        .Click("Play", [&] { return archiveWindow()->bbtnPlay; })
        .WaitFor("the record playing", [&] { return view()->PlayState() == rvPlaying && channel()->fPlayState == 2; })
        .Do("note the picture", [&] { changesAtPlay = video::SurfaceChangeCount(playSurface()); })
        .WaitFor(
            "its pictures moving", [&] { return video::SurfaceChangeCount(playSurface()) >= changesAtPlay + 25; },
            30000)
        .Click("Stop", [&] { return archiveWindow()->bbtnStop; })
        .WaitFor("stopped", [&] { return view()->PlayState() == rvStopped; })
        .Click("zoom in", [&] { return archiveWindow()->bbtnTimeZoomIn; })
        .Do("drag 10 s on the time line",
            [&] {
                TTimelineImage* img = archiveWindow()->imgRecTime;
                const rtl::TDateTime from = view()->Cursor();
                // The end is at least two pixels from the start, so the drag has a width even at a
                // coarse scale: if x0 is 400 and ten seconds later is still column 400, x1 becomes
                // 402. This also covers an end past the visible part, where xAt gives -1.
                const int y = img->height() / 2, x0 = xAt(from), x1 = std::max(xAt(rtl::IncSecond(from, 10)), x0 + 2);
                QTest::mousePress(img, Qt::LeftButton, Qt::NoModifier, QPoint(x0, y));
                for (int x = x0 + 1; x <= x1; ++x) {
                    // A move has no causing button, so the held left button goes into the button
                    // state, which marks the move as a drag.
                    QMouseEvent move(QEvent::MouseMove, QPointF(x, y), img->mapToGlobal(QPointF(x, y)), Qt::NoButton,
                                     Qt::LeftButton, Qt::NoModifier);
                    QApplication::sendEvent(img, &move);
                }
                QTest::mouseRelease(img, Qt::LeftButton, Qt::NoModifier, QPoint(x1, y));
            })
        .WaitFor("a selection, Download enabled",
                 [&] { return view()->HasSelection() && archiveWindow()->bbtnDownLoad->isEnabled(); })
        .Click("Download", [&] { return archiveWindow()->bbtnDownLoad; })
        .WaitFor("the download dialog", downloadShown)
        .Do("type the folder",
            [&] {
                QLineEdit* e = DownloadForm()->edSelectSavePath;
                e->setFocus();
                // Selecting everything first makes the typed path replace the text already there.
                e->selectAll();
                QTest::keyClicks(e, QString::fromStdString(exportFolder));
            })
        .Click(
            "the page \"Make download\"", [&]() -> QWidget* { return DownloadForm()->pcDownload->tabBar(); },
            [&](QWidget*) { return DownloadForm()->pcDownload->tabBar()->tabRect(2).center(); })
        .WaitFor("the download page", [&] { return DownloadForm()->btnRunDownload->isVisible(); })
        .ClickButton("Run download")
        .WaitFor("the download running", [&] { return DownloadForm()->Running(); })
        .WaitFor(
            "the download done", [&] { return !DownloadForm()->Running(); }, 120000)
        .Post("close the download dialog", [&] { DownloadForm()->close(); })
        .WaitFor("the download dialog closed", [&] { return !downloadShown(); })
        .Post("close the archive window", [&] { archiveWindow()->close(); })
        .WaitFor("the archive window closed", [&] { return !archiveWindow() || !archiveWindow()->isVisible(); });
    const bool ok = walk.Run(300000);
    // EXPECT, not ASSERT, so the teardown below also runs after a failed walk.
    EXPECT_TRUE(ok) << walk.Failure();
    if (ok) {
        // the selected record, whole, as the device sent it: its size, a group of pictures first
        int files = 0;
        for (const auto& e : fs::recursive_directory_iterator(exportFolder)) {
            if (e.path().extension() != ".h264") continue;
            ++files;
            SCOPED_TRACE(e.path().string());
            // Ten seconds were selected, yet the file must have the full 300 s size: the record is
            // not cut to the selection.
            EXPECT_EQ(kRecordBytes, fs::file_size(e.path()));
            EXPECT_NE(std::string::npos, e.path().filename().string().find("_SH"));
        }
        // Keeps an empty folder from passing. More than one file is allowed, as a selection across
        // a record border touches two.
        EXPECT_GE(files, 1);
    }
    // Torn down in reverse of the setup: forms, main window and data module go before the station,
    // and the simulated recorder goes last, so no later test finds it configured.
    DestroyApplicationForms();
    frm.reset();
    dm.reset();
    StopWalkStation(TWalkConverter::With);
    netlib::SimNet().Reset();
    rtl::ResetMainLoopState();
}

}  // namespace
