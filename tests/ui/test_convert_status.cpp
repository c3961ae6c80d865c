// The conversion status window over a real queue: not ready, the first job shown modeless
// at the top right of the main window's monitor, the announcement of the end.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "common/CoreObjectGuards.h"
#include "common/TestHelpers.h"
#include "core/TInterface.h"
#include "engine/TH264FilePocessor.h"
#include "platform/rtl/MainThread.h"
#include "ui/DlgConvertStatus.h"

namespace fs = std::filesystem;

namespace {

// These tests drive the conversion status window through a real queue whose converter is a small
// shell script in a temporary folder. MakeQueue builds the queue and publishes it through
// gFileConverter. The window then opens in one of two ways: modal through ShowConvertStatus, or
// modeless as a result of AddJob. Refreshes come in while Serve pumps messages, so a test that
// waits for the queue has to go through it. SetUp installs the language before the window, and
// TearDown undoes the two in reverse order.
class ConvertStatus : public ::testing::Test {
protected:
    void SetUp() override {
        fLangGuard.Install("ENG");
        InstallConvertStatusWindow();
    }
    // The box is cleared before the queue is cancelled, because a checked box lets the end of a
    // queue bring a hidden window back.
    void TearDown() override {
        if (TDlgConvertStatus* d = ConvertStatusForm()) {
            d->cbMessageOnFinish->setChecked(false);
            d->hide();
        }
        if (fQueue) fQueue->CancelAll(30000);
        fQueue.reset();
        gFileConverter = nullptr;
        UninstallConvertStatusWindow();
        fLangGuard.Free();
    }
    // A queue whose converter waits for "q" (Wait) or ends at once.
    void MakeQueue(bool withConverter, bool wait = true) {
        if (withConverter) {
            const std::string p = fFolder.Path() + "conv.sh";
            // The temporary stream closes at the end of this statement, so the script is complete
            // on disk before its mode is changed. With wait set, head blocks until one byte or the
            // end of input arrives, which keeps the job running.
            std::ofstream(p) << "#!/bin/sh\n" << (wait ? "head -c1 >/dev/null\n" : "") << "exit 0\n";
            ::chmod(p.c_str(), 0755);
            fs::create_directories(fFolder.Path() + "ffmpeg");
            fs::create_symlink(p, fFolder.Path() + "ffmpeg/ffmpeg");
            fFolder.WriteFile("ffmpeg/ffmpeg.cfg", "mp4\tMP4\t-c:v libx264\n");
        }
        fQueue = std::make_unique<TH264FilePocessor>();
        fQueue->SetPauseMs(1);
        gFileConverter = fQueue.get();
    }
    std::string Job(const std::string& name) {
        const std::string f = fFolder.Path() + "rec/" + name;
        fs::create_directories(fFolder.Path() + "rec");
        // The explicit length 5 is needed because the literal begins with a zero byte; without it
        // the string would be empty.
        std::ofstream(f, std::ios::binary) << std::string("\x00\x00\x00\x01\x67", 5) << "picture";
        return f;
    }
    template <class Pred>
    static bool Serve(Pred done, int ms = 20000) {
        // The limit counts rounds, not clock time: 20000 ms gives 2000 rounds of 10 ms, and time
        // spent in handlers comes on top.
        for (int i = 0; i < ms / 10 && !done(); ++i) {
            rtl::ProcessMessages();
            rtl::SleepServing(10);
        }
        // Asked once more so that a condition met during the last round still counts.
        return done();
    }

    TTempProgramFolder fFolder{true};
    TInterfaceGuard fLangGuard;
    std::unique_ptr<TH264FilePocessor> fQueue;
};

TEST_F(ConvertStatus, WithoutConverterOnlyTheNotReadyTextAndDashes) {
    MakeQueue(false);
    bool checked = false;
    // Queued before the modal call below blocks, so the checks run inside the window's own event
    // loop.
    QTimer::singleShot(0, [&] {
        TDlgConvertStatus* d = ConvertStatusForm();
        ASSERT_TRUE(d && d->isVisible());
        EXPECT_TRUE(d->ShownModal());
        EXPECT_TRUE(d->lblStatusNotReady->isVisible());
        EXPECT_EQ(d->lblStatusNotReady->text().toStdString(),
                  "File convertor not READY. Not find convertion tools or format description");
        EXPECT_FALSE(d->lblStatusReady->isVisible());
        EXPECT_FALSE(d->lblStatusFinished->isVisible());
        EXPECT_FALSE(d->pnlAction->isVisible());
        EXPECT_EQ(d->lblFileName->text(), "-");
        EXPECT_EQ(d->lblFileWaitingCount->text(), "-");
        EXPECT_EQ(d->lblFileReadyCount->text(), "-");
        // the short form: the button moved up by the panel's height less the label's
        EXPECT_LT(d->height(), d->fFullHeight);
        checked = true;
        d->btnHide->click();  // closes the modal window through its modal result
    });
    EXPECT_EQ(ShowConvertStatus(1), 1);
    // Proves that the queued checks ran through to their end.
    EXPECT_TRUE(checked);
    EXPECT_FALSE(ConvertStatusForm()->isVisible());
}

TEST_F(ConvertStatus, PlacementIsTheTopRightOfTheMonitor) {
    // x is left + monitor width - window width, for example 1920 + 1280 - 470 = 2730, and y is the
    // monitor's top. The third case covers a monitor left of the origin, where x stays negative.
    struct Case {
        QRect monitor;
        int width;
        QPoint place;
    } cases[] = {{QRect(0, 0, 1280, 1024), 470, QPoint(810, 0)},
                 {QRect(1920, 0, 1280, 1024), 470, QPoint(2730, 0)},
                 {QRect(-1280, 200, 1280, 1024), 470, QPoint(-470, 200)}};
    for (const Case& c : cases) EXPECT_EQ(TDlgConvertStatus::PlaceOnMonitor(c.monitor, c.width), c.place);
}

TEST_F(ConvertStatus, FirstJobOpensItModelessAtTheTopRight) {
    MakeQueue(true);
    ASSERT_TRUE(fQueue->AddJob(Job("a.h264"), 0, 3));
    // No messages are served after AddJob, so the window must already be open when it returns.
    TDlgConvertStatus* d = ConvertStatusForm();
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->isVisible());
    EXPECT_FALSE(d->ShownModal());
    EXPECT_TRUE(d->pnlAction->isVisible());
    EXPECT_EQ(d->height(), d->fFullHeight);
    const QRect mon = TDlgConvertStatus::MainMonitor();
    EXPECT_EQ(d->frameGeometry().topLeft(), TDlgConvertStatus::PlaceOnMonitor(mon, d->frameGeometry().width()));
    // the queue's refreshes reach the window while the converter runs
    ASSERT_TRUE(Serve([&] { return d->lblCommand->text().contains("title Convert"); }));
    EXPECT_EQ(d->lblFileName->text(), "a.h264");
    // The job being converted still counts as waiting.
    EXPECT_EQ(d->lblFileWaitingCount->text(), "1");
    EXPECT_EQ(d->lblFileReadyCount->text(), "0");
    EXPECT_TRUE(d->pbFile->isVisible());
    // "Hide" closes the modeless window; the queue goes on
    d->btnHide->click();
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(fQueue->GetQueueState(), TQueueState::Running);
    d->btnTerminate->click();
    EXPECT_TRUE(fQueue->IsStopped());
}

TEST_F(ConvertStatus, AnnouncesTheEndOnceAndUnchecks) {
    MakeQueue(true, false);
    QTimer::singleShot(0, [] { ConvertStatusForm()->btnHide->click(); });
    EXPECT_EQ(ShowConvertStatus(1), 1);  // ready, nothing queued: modal
    TDlgConvertStatus* d = ConvertStatusForm();
    ASSERT_TRUE(d);
    // The modal window is closed by now, so isVisible() would be false; isVisibleTo(d) tells
    // whether the label would show with its window.
    EXPECT_TRUE(d->lblStatusReady->isVisibleTo(d));
    ASSERT_TRUE(fQueue->AddJob(Job("b.h264"), 0, 3));
    d->hide();  // the operator hides it while the queue runs
    d->cbMessageOnFinish->setChecked(true);
    // Waits for both conditions, as the queue may finish before the window has been refreshed.
    ASSERT_TRUE(Serve([&] { return fQueue->GetQueueState() == TQueueState::Finished && d->isVisible(); }));
    EXPECT_FALSE(d->cbMessageOnFinish->isChecked());
    EXPECT_TRUE(d->lblStatusFinished->isVisible());
    EXPECT_EQ(d->lblStatusFinished->text().toStdString(), "Last file convertor process is finished");
    d->hide();
    // Refreshes again with the box already cleared by the announcement.
    SyncRefreshStatus();
    EXPECT_FALSE(d->isVisible());  // shown once only
}

}  // namespace
