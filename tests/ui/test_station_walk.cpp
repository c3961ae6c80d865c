// The new user's path on a virtual display, as the README tells it: a fresh program folder,
// the station started as scripts/run-station.sh starts it (-DSP=PLE), the start-up notice,
// the log-in through the Login button, the database manager (add the archive disk, create
// the data files), the four simulated channels recording, their files in the file map; then
// the archive window: today, channels 1 and 2, play both in step, stop, select 10 s and
// download it with MP4 conversion, which ffprobe reads.
// Runs only under the ctest "station_walk_on_xvfb"; TERVO_DB_SCREENSHOT,
// TERVO_ARCHIVE_SCREENSHOT and TERVO_DOWNLOAD_SCREENSHOT name the pictures it writes.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMouseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>

#include <cstdlib>
#include <filesystem>
#include <array>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "WalkLogin.h"
#include "WalkStation.h"
#include "archive/TFileStreamSwitch.h"
#include "channels/SysHardware.h"
#include "channels/TVAC_Abstract.h"
#include "common/TestHelpers.h"
#include "core/TInterface.h"
#include "core/TUser.h"
#include "core/TerClasses.h"
#include "engine/SysMain.h"
#include "engine/TH264FilePocessor.h"
#include "engine/TRecordsView.h"
#include "platform/os/ChildProcess.h"
#include "platform/os/CommandLine.h"
#include "platform/os/DriveTable.h"
#include "platform/video/TVideoSurface.h"
#include "ui/ArchiveControls.h"
#include "ui/DM.h"
#include "ui/DlgConvertStatus.h"
#include "ui/DlgDownLoad.h"
#include "ui/DlgHDDManager.h"
#include "ui/DlgPassword.h"
#include "ui/FormArchView.h"
#include "ui/FrmMain.h"
#include "ui/LocalizedForm.h"
#include "ui/MainSystem.h"
#include "ui/StationRun.h"
#include "ui/TStringGrid.h"
#include "ui/TmxCalendar.h"

namespace {

// The rows of the file map that belong to a channel and hold at least one file.
int ChannelRowsWithFiles(TStringGrid* g, const std::string& freeCaption) {
    int n = 0;
    for (int r = 0; r < g->RowCount(); ++r)
        if (g->Cell(0, r) != freeCaption && !g->Cell(1, r).empty()) ++n;
    return n;
}

namespace fs = std::filesystem;

// ffprobe's view of a file, run as a child process: "codec,width,height" of each video
// stream, one a line, and the duration.
std::string Probe(const std::string& file, const std::string& report, double& duration) {
    os::TChildProcess p;
    duration = -1;
    if (!p.Start({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "stream=codec_name,width,height",
                  "-show_entries", "format=duration", "-of", "csv=p=0", "-o", report, file}) ||
        p.Wait() != 0)
        return "ffprobe failed";
    std::ifstream in(report);
    std::string streams, line;
    while (std::getline(in, line)) {
        if (line.find(',') != std::string::npos) streams += (streams.empty() ? "" : ";") + line;
        else if (!line.empty()) duration = std::atof(line.c_str());
    }
    return streams;
}

// Seconds between the two clock times of a name "hh-nn-ss_hh-nn-ss_SH.mp4".
int NamedSeconds(const std::string& name) {
    int h0, n0, s0, h1, n1, s1;
    if (std::sscanf(name.c_str(), "%d-%d-%d_%d-%d-%d", &h0, &n0, &s0, &h1, &n1, &s1) != 6) return -1;
    return (h1 * 3600 + n1 * 60 + s1) - (h0 * 3600 + n0 * 60 + s0);
}

// What the walk saw of the two channels playing together.
struct TPlayWatch {
    int64_t startCursor = -1;
    int64_t maxLag = 0;
    std::array<uint64_t, 2> firstChanges{}, lastChanges{};
    std::array<int64_t, 2> firstClock{}, lastClock{};
    int samples = 0;
    bool stoppedEarly = false;
    std::string worst;
};

TEST(StationWalk, FirstStartToRecordingChannels) {
    if (!std::getenv("TERVO_TEST_ON_DISPLAY")) GTEST_SKIP() << "runs on a virtual display only (station_walk_on_xvfb)";
    TTempProgramFolder folder(true);
    // the converter, as the layout step links it
    const std::string ffmpeg = os::FindProgram("ffmpeg");
    ASSERT_FALSE(ffmpeg.empty()) << "ffmpeg is not installed";
    ASSERT_FALSE(os::FindProgram("ffprobe").empty()) << "ffprobe is not installed";
    fs::create_directories(folder.Path() + "ffmpeg");
    fs::create_symlink(ffmpeg, folder.Path() + "ffmpeg/ffmpeg");
    const std::string exportFolder = folder.Path() + "Export";
    fs::create_directories(exportFolder);
    // as scripts/run-station.sh lays it out, with sparse data files for the test machine
    std::filesystem::create_directories(folder.Path() + "Archive");
    folder.WriteFile("Ini/platform.ini", "[Archive]\nPreallocate=0\n");
    // a steady free space: other work on this machine's disk must not change how many data
    // files the reserve leaves room for between the list and the command
    os::SetDriveSpace('D', 20000ull * 1048576, 40000ull * 1048576);
    std::vector<std::string> args{"-DSP=PLE"};
    ASSERT_TRUE(StartWalkStation(args, TWalkConverter::With));
    auto dm = std::make_unique<TDM>();
    std::unique_ptr<TfrmMain> frm;
    IMainSystem* sys = nullptr;
    TFileStreamSwitch* engine = nullptr;
    auto manager = [] { return DlgManagerHDD(); };
    auto managerShown = [manager] { return manager() && manager()->isVisible(); };
    QElapsedTimer recording;
    auto archiveWindow = [] { return FrmArchiveControl(); };
    auto view = [] { return FrmArchiveControl() ? FrmArchiveControl()->View() : nullptr; };
    auto downloadShown = [] { return DownloadForm() && DownloadForm()->isVisible(); };
    // the time line's x of a time
    auto xAt = [view](rtl::TDateTime t) {
        TRecordsView* v = view();
        TTimelineImage* img = FrmArchiveControl()->imgRecTime;
        for (int x = 0; x < img->width(); ++x)
            if (v->TimeAtPosition(x) >= t) return x;
        return -1;
    };
    // the end of the last record of the channel at place p in the view
    auto lastEnd = [view](int32_t p) -> rtl::TDateTime {
        TRecordsView* v = view();
        const int slot = v ? v->FindChannelSlot(p) : -1;
        const TDayRecInfo* info = slot >= 0 ? v->Slot(slot) : nullptr;
        return info && info->Count > 0 ? info->Entries[static_cast<size_t>(info->Count - 1)].End : 0;
    };
    rtl::TDateTime playFrom = 0, selectFrom = 0;
    TPlayWatch watch;
    auto surfaceOf = [view](int32_t p) {
        TChannelPanel* panel = view()->GetChannelPanel(p);
        return panel ? panel->WindowHandle() : 0;
    };

    TUiWalk walk;
    walk.Add(StartMainWindow(frm))
        // the archive has no data file yet: the start-up says how many the channels need
        .AnswerBox("8 data files", "OK", 30000)
        .WaitFor("the main window", [&] { return frm && frm->isVisible() && frm->HasSystem(); })
        .Do("note the system", [&] {
            sys = frm->System();
            engine = sys->StreamSwitch();
        })
        .WaitFor("the engine, not recording", [&] { return engine && !engine->HasStatus(SW_RUNNING); })
        // log in as the administrator, whose password is empty on first start
        .Add(LogInAsAdministrator(frm, [&] { return frm->bbtnDisk->isEnabled(); }))
        // the database manager asks for the data files first
        .Click("DataBase", [&] { return frm->bbtnDisk; })
        .AnswerBox("8 data files", "OK")
        .WaitFor("the database manager", managerShown)
        .Click("the row of drive D", [&]() -> QWidget* { return manager()->lvHddInfo->viewport(); },
               [&](QWidget*) {
                   QTreeWidget* l = manager()->lvHddInfo;
                   for (int i = 0; i < l->topLevelItemCount(); ++i)
                       if (TDlgManagerHDD::RowLetter(l->topLevelItem(i)) == 'D')
                           return l->visualItemRect(l->topLevelItem(i)).topLeft() + QPoint(20, 5);
                   return QPoint(-1, -1);
               })
        // on a machine with one disk the check warns that D lies on the system disk
        .AnswerBoxIfShown("", "OK", 1500)
        .WaitFor("the reserve editor", [&] { return !manager()->rxseFreeSize->isHidden(); })
        .Do("set the reserve so that 8 data blocks can be made", [&] {
            QSpinBox* e = manager()->rxseFreeSize;
            e->setFocus();
            e->selectAll();
            QTest::keyClicks(e, QString::number(e->maximum() - 6 * 256));
        })
        .WaitFor("the hint: 8 blocks", [&] { return manager()->rxseFreeSize->toolTip().startsWith("8 "); })
        .ClickButton("Add")
        .AnswerBox("The operation has ended", "OK", 60000)
        .WaitFor("the operation's end", [&] {
            TDlgManagerHDD* d = manager();
            return !d->btnClose->isHidden() && d->btnClose->isEnabled() && d->lvHddInfo->isEnabled();
        })
        .WaitFor("8 data files", [&] { return engine->GetDataFileCount() == 8; })
        .ClickButton("Close")
        .AnswerBox("archive disks have changed", "Yes")
        .WaitFor("the manager closed", [&] { return !managerShown(); })
        .WaitFor("the engine recording the four channels", [&] {
            if (!engine->HasStatus(SW_RUNNING) || sys->ChannelCount() < 4) return false;
            for (int i = 0; i < 4; ++i)
                if (!sys->Channel(i) || !(sys->Channel(i)->State() & CHST_RECORDING)) return false;
            return true;
        }, 20000)
        .Do("note when the recording began", [&] { recording.start(); })
        // the file map of D: four channel rows whose files fill
        .Click("DataBase", [&] { return frm->bbtnDisk; })
        .WaitFor("the database manager", managerShown)
        .Click("the page \"Record file list\"", [&]() -> QWidget* { return manager()->pcManagerHDD->tabBar(); },
               [&](QWidget*) { return manager()->pcManagerHDD->tabBar()->tabRect(1).center(); })
        .WaitFor("the record file page", [&] { return manager()->pcManagerHDD->currentIndex() == 1; })
        .Do("choose disk D", [&] {
            QComboBox* cb = manager()->cbDiskName;
            cb->setFocus();
            cb->setCurrentIndex(cb->findText("D"));
            emit cb->activated(cb->currentIndex());
        })
        .WaitFor("four channel rows with files", [&] {
            TDlgManagerHDD* d = manager();
            return !d->sgRecFileList->isHidden() &&
                   ChannelRowsWithFiles(d->sgRecFileList, d->lblFreeFileList->text().toStdString()) == 4;
        }, 45000)
        .Click("a file of the first channel", [&]() -> QWidget* { return manager()->sgRecFileList->viewport(); },
               [&](QWidget*) {
                   TStringGrid* g = manager()->sgRecFileList;
                   const std::string freeCaption = manager()->lblFreeFileList->text().toStdString();
                   for (int r = 0; r < g->RowCount(); ++r)
                       if (g->Cell(0, r) != freeCaption) return g->CellRect(1, r).center();
                   return QPoint(-1, -1);
               })
        .WaitFor("the file's groups of pictures", [&] {
            TDlgManagerHDD* d = manager();
            return !d->gbFileInfo->isHidden() && d->lblValGroupCount->text().toInt() > 0;
        }, 20000)
        .Do("picture of the manager", [&] {
            if (const char* out = std::getenv("TERVO_DB_SCREENSHOT")) manager()->grab().save(out);
        })
        .ClickButton("Close")
        .WaitFor("the manager closed", [&] { return !managerShown(); })
        .WaitFor("the engine recording on", [&] { return engine->HasStatus(SW_RUNNING) && !engine->IsPaused(); })
        // the archive window: today's records of channels 1 and 2
        .WaitFor("30 s of recording", [&] { return recording.elapsed() >= 30000; }, 40000)
        .Click("Archive", [&] { return frm->bbtnArchiveRemoute; })
        .WaitFor("the archive window", [&] { return archiveWindow() && archiveWindow()->isVisible(); })
        .Click("today in the calendar", [&]() -> QWidget* { return archiveWindow()->mxCalendar; },
               [&](QWidget*) {
                   TmxCalendar* c = archiveWindow()->mxCalendar;
                   const rtl::TDateTime today = rtl::DateOf(rtl::SystemNow());
                   for (int i = 0; i < TmxCalendar::kCells; ++i)
                       if (rtl::DateOf(c->CellDate(i)) == today) return c->CellRect(i).center();
                   return QPoint(-1, -1);
               })
        .WaitFor("channels 1 and 2 with records today", [&] {
            TFrmArchiveControl* f = archiveWindow();
            return f->ButtonState(0) == TFrmArchiveControl::bsHasRecords &&
                   f->ButtonState(1) == TFrmArchiveControl::bsHasRecords;
        }, 30000)
        .Click("channel 1", [&] { return archiveWindow()->ChannelButton(0); })
        .WaitFor("channel 1 loaded", [&] { return view()->FindChannelSlot(0) >= 0 && lastEnd(0) != 0; }, 30000)
        .Click("channel 2", [&] { return archiveWindow()->ChannelButton(1); })
        .WaitFor("channel 2 loaded", [&] { return view()->FindChannelSlot(1) >= 0 && lastEnd(1) != 0; }, 30000)
        // the time line shows the records; a double click 20 s before their end
        .Click("zoom in on the records", [&] { return archiveWindow()->bbtnTimeZoomIn; })
        .WaitFor("the records' range", [&] {
            TRecordsView* v = view();
            return rtl::MilliSecondsBetween(v->ViewEnd(), v->ViewStart()) < 3600 * 1000;
        })
        .Do("double-click the time line on the records", [&] {
            playFrom = rtl::IncSecond(std::min(lastEnd(0), lastEnd(1)), -20);
            TTimelineImage* img = archiveWindow()->imgRecTime;
            QTest::mouseDClick(img, Qt::LeftButton, Qt::NoModifier, QPoint(xAt(playFrom), img->height() / 2));
        })
        .WaitFor("the cursor on the records", [&] {
            return rtl::MilliSecondsBetween(view()->Cursor(), playFrom) < 2000 && archiveWindow()->bbtnPlay->isEnabled();
        })
        .Click("Play", [&] { return archiveWindow()->bbtnPlay; })
        .WaitFor("both channels playing", [&] {
            TRecordsView* v = view();
            return v->PlayState() == rvPlaying && sys->Channel(0)->fPlayState == 2 && sys->Channel(1)->fPlayState == 2;
        })
        // 10 s of the cursor: both pictures move, both times stay near the cursor
        .WaitFor("10 s of both channels playing in step", [&] {
            TRecordsView* v = view();
            const int64_t cursor = rtl::DateTimeToMs(v->Cursor());
            if (v->PlayState() != rvPlaying) {
                watch.stoppedEarly = true;
                return true;
            }
            for (int k = 0; k < 2; ++k) {
                rtl::TDateTime t = 0;
                if (!sys->Channel(k)->GetPlayBackTime(t, 256)) continue;
                const int64_t clock = rtl::DateTimeToMs(t);
                const uint64_t changes = video::SurfaceChangeCount(surfaceOf(k));
                if (watch.startCursor < 0) {
                    watch.firstClock[static_cast<size_t>(k)] = clock;
                    watch.firstChanges[static_cast<size_t>(k)] = changes;
                }
                watch.lastClock[static_cast<size_t>(k)] = clock;
                watch.lastChanges[static_cast<size_t>(k)] = changes;
                if (std::llabs(clock - cursor) > watch.maxLag) {
                    watch.maxLag = std::llabs(clock - cursor);
                    watch.worst = "sample " + std::to_string(watch.samples) + ", channel " + std::to_string(k + 1) +
                                  ": " + std::to_string(clock - cursor) + " ms from the cursor";
                }
            }
            ++watch.samples;
            if (watch.startCursor < 0) watch.startCursor = cursor;
            if (cursor - watch.startCursor < 10000) return false;
            // the picture of the archive window playing
            if (const char* out = std::getenv("TERVO_ARCHIVE_SCREENSHOT")) archiveWindow()->grab().save(out);
            return true;
        }, 60000)
        .Click("Stop", [&] { return archiveWindow()->bbtnStop; })
        .WaitFor("stopped", [&] { return view()->PlayState() == rvStopped; })
        // a drag of 10 s on the time line selects what to download
        .Do("drag 10 s on the time line", [&] {
            TTimelineImage* img = archiveWindow()->imgRecTime;
            selectFrom = rtl::IncSecond(playFrom, 2);
            const int y = img->height() / 2, x0 = xAt(selectFrom), x1 = xAt(rtl::IncSecond(selectFrom, 10));
            QTest::mousePress(img, Qt::LeftButton, Qt::NoModifier, QPoint(x0, y));
            for (int x = x0 + 1; x <= x1; ++x) {
                QMouseEvent move(QEvent::MouseMove, QPointF(x, y), img->mapToGlobal(QPointF(x, y)), Qt::NoButton,
                                 Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(img, &move);
            }
            QTest::mouseRelease(img, Qt::LeftButton, Qt::NoModifier, QPoint(x1, y));
        })
        .WaitFor("a selection of about 10 s, Download enabled", [&] {
            TRecordsView* v = view();
            return v->HasSelection() && archiveWindow()->bbtnDownLoad->isEnabled() &&
                   std::llabs(rtl::MilliSecondsBetween(v->SelectionEnd(), v->SelectionBegin()) - 10000) < 1000;
        })
        // Download: a folder, MP4 conversion, Run download
        .Click("Download", [&] { return archiveWindow()->bbtnDownLoad; })
        .WaitFor("the download dialog", downloadShown)
        .Do("type the folder", [&] {
            QLineEdit* e = DownloadForm()->edSelectSavePath;
            e->setFocus();
            e->selectAll();
            QTest::keyClicks(e, QString::fromStdString(exportFolder));
        })
        .Click("the page \"Process files\"", [&]() -> QWidget* { return DownloadForm()->pcDownload->tabBar(); },
               [&](QWidget*) { return DownloadForm()->pcDownload->tabBar()->tabRect(1).center(); })
        .Click("\"Make output file format convertion:\"", [&] { return DownloadForm()->cbMakeFileConvertion; },
               [](QWidget* w) { return QPoint(8, w->height() / 2); })
        .WaitFor("the format list", [&] { return DownloadForm()->cbxFormatFile->isVisible(); })
        .Do("choose the first format, MP4 (H.264)", [&] {
            QComboBox* cb = DownloadForm()->cbxFormatFile;
            cb->setFocus();
            QTest::keyClick(cb, Qt::Key_Home);
        })
        .WaitFor("MP4 chosen", [&] {
            TDlgDownLoadFiles* d = DownloadForm();
            return d->cbMakeFileConvertion->isChecked() && d->cbxFormatFile->currentText().contains("MP4 (H.264)");
        })
        .Do("picture of the download dialog", [&] {
            if (const char* out = std::getenv("TERVO_DOWNLOAD_SCREENSHOT")) DownloadForm()->grab().save(out);
        })
        .Click("the page \"Make download\"", [&]() -> QWidget* { return DownloadForm()->pcDownload->tabBar(); },
               [&](QWidget*) { return DownloadForm()->pcDownload->tabBar()->tabRect(2).center(); })
        .WaitFor("the download page", [&] { return DownloadForm()->btnRunDownload->isVisible(); })
        .ClickButton("Run download")
        .WaitFor("the status window: \"Last file convertor process is finished\"", [&] {
            TDlgConvertStatus* st = ConvertStatusForm();
            return st && st->isVisible() && gFileConverter->GetQueueState() == TQueueState::Finished &&
                   !(DownloadForm() && DownloadForm()->Running()) && st->lblStatusFinished->isVisible() &&
                   st->lblStatusFinished->text() == "Last file convertor process is finished";
        }, 180000)
        .ClickButton("Close")
        .WaitFor("the download dialog closed", [&] { return !downloadShown(); })
        .Post("close the archive window", [&] { archiveWindow()->close(); })
        .WaitFor("the archive window closed", [&] { return !archiveWindow() || !archiveWindow()->isVisible(); });
    const bool ok = walk.Run(330000);
    EXPECT_TRUE(ok) << walk.Failure();
    if (ok) {
        EXPECT_EQ(sys->Params().DiskList, "D");
        EXPECT_EQ(engine->GetDataFileCount(), 8);
        // the two channels played together, their pictures moving, their clocks near the cursor
        EXPECT_FALSE(watch.stoppedEarly);
        EXPECT_GT(watch.samples, 20);
        EXPECT_LE(watch.maxLag, 1200) << watch.worst;
        for (size_t k = 0; k < 2; ++k) {
            SCOPED_TRACE(k);
            EXPECT_GE(watch.lastClock[k] - watch.firstClock[k], 8000);
            EXPECT_GE(watch.lastChanges[k] - watch.firstChanges[k], 100u);
        }
        // each channel's records of the selection as MP4 files ffprobe reads: one H.264
        // stream of the board's picture size, as long as its record (records are copied whole)
        std::map<std::string, int> perChannel;
        for (const auto& e : fs::recursive_directory_iterator(exportFolder)) {
            if (e.path().extension() != ".mp4") continue;
            SCOPED_TRACE(e.path().string());
            ++perChannel[e.path().parent_path().filename().string()];
            double duration = 0;
            EXPECT_EQ(Probe(e.path().string(), folder.Path() + "probe.txt", duration), "h264,704,576");
            const int named = NamedSeconds(e.path().filename().string());
            EXPECT_GE(named, 10);
            EXPECT_NEAR(duration, named, 1.5);
        }
        EXPECT_EQ(perChannel.size(), 2u);
    }
    DestroyApplicationForms();
    frm.reset();
    dm.reset();
    StopWalkStation(TWalkConverter::With);
    rtl::ResetMainLoopState();
}

}  // namespace
