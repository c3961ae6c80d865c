/*
 * Drives the start window through its messages, its wait for Close and the lock that lets one
 * station run at a time. ShowStartForm creates or updates a single window that StartWindow
 * returns, and a null key removes it. Calls that wait do not return until Close is pressed, so
 * those tests start a timer beforehand that presses it from inside the wait. The fixture drops the
 * window and the lock around each test, since both outlive a single call.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <thread>

#include "common/CoreObjectGuards.h"
#include "common/TestHelpers.h"
#include "core/TInterface.h"
#include "platform/os/ChildProcess.h"
#include "platform/os/SingleInstance.h"
#include "ui/DlgStartForm.h"
#include "ui/LocalizedForm.h"
#include "ui/StationRun.h"

namespace {

class StartFormTest : public ::testing::Test {
protected:
    TTempProgramFolder folder{true};
    TInterfaceGuard langGuard;
    void SetUp() override {
        os::ReleaseInstanceLock();
        // The added List message is nothing but its argument, so a test can put any text into the
        // window.
        folder.WriteFile("Skins/Interface.ENG",
                         ReadWholeFile(std::string(TERVO_RESOURCES_DIR) + "/Skins/Interface.ENG") + "[Messages]\r\nList=%s\r\n");
        langGuard.Install("ENG");
    }
    void TearDown() override {
        ShowStartForm(nullptr, "", nullptr, 0);
        DestroyApplicationForms();
        langGuard.Free();
        os::ReleaseInstanceLock();
    }
    // Presses Close as soon as a wait shows it; records whether the window was on screen.
    struct TCloser {
        bool pressed = false, visibleWhileWaiting = false;
        QTimer timer;
        TCloser() {
            QObject::connect(&timer, &QTimer::timeout, [this] {
                TDlgStart* w = StartWindow();
                // isHidden reads the button's own flag, even when its window is not on screen, so
                // visibleWhileWaiting can still come out false.
                if (w && !w->btnClose->isHidden()) {
                    visibleWhileWaiting = w->isVisible() && w->btnClose->isVisible();
                    pressed = true;
                    w->btnClose->click();
                }
            });
            timer.start(5);
        }
    };
};

// n receives the number of line breaks in the whole input, not in the result: ten lines give 9.
// Nine lines lose the first line's text but keep its break, without dots; ten or more get a line
// of dots before the last eight.
TEST(StartArgument, KeepsTheLastEightLines) {
    struct Case {
        std::string arg, out;
        int n;
    } cases[] = {
        {"L1\r\nL2\r\nL3\r\nL4\r\nL5\r\nL6\r\nL7\r\nL8\r\nL9\r\nL10", "......\r\nL3\r\nL4\r\nL5\r\nL6\r\nL7\r\nL8\r\nL9\r\nL10", 9},
        {"one line", "one line", 0},
        {"1\n2\n3\n4\n5\n6\n7\n8", "1\n2\n3\n4\n5\n6\n7\n8", 7},                 // 8 lines: whole
        {"1\n2\n3\n4\n5\n6\n7\n8\n9", "\n2\n3\n4\n5\n6\n7\n8\n9", 8},  // the 9th line from the end goes
        {"a\nb\nc\n1\n2\n3\n4\n5\n6\n7\n8", "......\n1\n2\n3\n4\n5\n6\n7\n8", 10},
    };
    for (const auto& c : cases) {
        // Starting at -1 proves that the 0 for a single line was written by the call.
        int n = -1;
        EXPECT_EQ(LimitStartArgument(c.arg, n), c.out);
        EXPECT_EQ(n, c.n);
    }
}

TEST_F(StartFormTest, TenLinesSmallFontAndVersionHidden) {
    EXPECT_TRUE(ShowStartForm("StartForm_Init", "", nullptr, 0));  // first call: no other instance
    TDlgStart* w = StartWindow();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->windowTitle(), "Tervolanix");
    EXPECT_EQ(w->size(), QSize(512, 420));
    EXPECT_TRUE(w->lblMessage->font().bold());
    EXPECT_EQ(w->lblMessage->font().pointSize(), 10);
    EXPECT_FALSE(w->lblVersionInfo->isHidden());
    EXPECT_EQ(w->lblMessage->text(), "Starting the station...");

    // The window is already up, so this call returns false and changes the same object; w stays
    // valid.
    EXPECT_FALSE(ShowStartForm("List", "L1\r\nL2\r\nL3\r\nL4\r\nL5\r\nL6\r\nL7\r\nL8\r\nL9\r\nL10", nullptr, 0));
    EXPECT_EQ(w->lblMessage->text(), "......\nL3\nL4\nL5\nL6\nL7\nL8\nL9\nL10");
    EXPECT_EQ(w->lblMessage->font().pointSize(), 8);
    EXPECT_FALSE(w->lblMessage->font().bold());
    EXPECT_TRUE(w->lblVersionInfo->isHidden());
    ShowStartForm(nullptr, "", nullptr, 0);
    EXPECT_EQ(StartWindow(), nullptr);
}

TEST_F(StartFormTest, EndlessWaitShowsTheWindowFirstAndIsNotRepeated) {
    TCloser closer;
    ShowStartForm("StartForm_AlreadyRuning", "", nullptr, INFINITE);
    EXPECT_TRUE(closer.pressed);
    EXPECT_TRUE(closer.visibleWhileWaiting);
    // The closer's timer still runs, so an unwanted second wait would end with pressed set and
    // fail the check rather than hang.
    closer.pressed = false;
    ShowStartForm("StartForm_AlreadyRuning", "", nullptr, INFINITE);  // same text: no second wait
    EXPECT_FALSE(closer.pressed);
}

TEST_F(StartFormTest, CoversTheMainFormOverItsDimmedPicture) {
    QMainWindow main;
    main.setGeometry(40, 50, 640, 480);
    // On a white form, a black pixel in the picture can come only from the dimming: rows 0 and 3
    // are black, row 1 is not.
    main.setStyleSheet("background: white;");
    main.show();
    ShowStartForm("StartForm_ChangeViewMode", "", &main, 0);
    TDlgStart* w = StartWindow();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->geometry(), main.frameGeometry());
    QPixmap bg = w->imgBackgroud->pixmap();
    ASSERT_FALSE(bg.isNull());
    QImage img = bg.toImage();
    EXPECT_EQ(img.pixelColor(10, 0), QColor(Qt::black));
    EXPECT_EQ(img.pixelColor(10, 3), QColor(Qt::black));
    EXPECT_NE(img.pixelColor(10, 1), QColor(Qt::black));
    // The 512 by 420 panel is centred; over a 640 by 480 frame it would sit at (64, 30).
    EXPECT_EQ(w->pnlStart->pos(), QPoint((w->width() - 512) / 2, (w->height() - 420) / 2));
}

// Another process holds the instance lock: the start shows the running-instance message and
// ends when Close is pressed.
TEST_F(StartFormTest, SecondInstanceShowsMessageAndEndsOnClose) {
    std::string lock = os::InstanceLockFile();
    os::TChildProcess first;
    // With --no-fork flock becomes the sleep itself, so ending this one process also gives up the
    // lock.
    ASSERT_TRUE(first.Start({"flock", "--no-fork", lock, "sleep", "60"}));
    // wait until the other process holds the lock
    os::TFileLock probe;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (probe.TryAcquire(lock) && std::chrono::steady_clock::now() < until) {
        probe.Release();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // If the time ran out, the last TryAcquire succeeded and was not released, so Held tells a
    // timeout from a lock taken by the child.
    ASSERT_FALSE(probe.Held());

    std::string shown;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        TDlgStart* w = StartWindow();
        if (w && !w->btnClose->isHidden()) {
            // The text is copied before the click, because the window is gone once
            // StartSingleInstance returns.
            shown = w->lblMessage->text().toStdString();
            w->btnClose->click();
        }
    });
    timer.start(5);
    EXPECT_FALSE(StartSingleInstance());
    EXPECT_EQ(shown, "The station is already running.\nPress Close to leave.");
    EXPECT_EQ(StartWindow(), nullptr);
    first.Terminate();
}

TEST_F(StartFormTest, FirstInstanceHoldsTheLockForOtherProcesses) {
    EXPECT_TRUE(StartSingleInstance());
    ShowStartForm(nullptr, "", nullptr, 0);  // the window goes, the lock stays
    // flock -n exits with 1 when the lock is taken; had it been free, the command true would have
    // given 0.
    EXPECT_EQ(os::RunProgram({"flock", "-n", os::InstanceLockFile(), "true"}), 1);
}

}  // namespace
