#include "FrmMainTestSupport.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QWheelEvent>

#include <array>

#include "core/TerClasses.h"
#include "platform/rtl/MainThread.h"
#include "platform/video/TVideoSurface.h"
#include "ui/FormMainRules.h"
#include "ui/TCamPaintBox.h"

namespace {

class FrmMainWindow : public TMainWindowFixture {};

TEST_F(FrmMainWindow, FirstPaintPlacesChannelsAndStartsLiveViewOfTheViewSet) {
    TUserGroupRecord g = AllRights();
    g.ViewSet.SetAll(false);
    g.ViewSet.Set(0);
    g.ViewSet.Set(2);
    LoginWithGroup(g, "viewer");
    channelCount = 5;  // place 4 has no cell in the 2 x 2 layout
    MakeWindow();
    sys->Ch(4)->SetPreview(PREVIEW_ON);
    frm->pbCamWinPaint(frm.get());
    for (int i = 0; i < 4; ++i) {
        TRect want = frm->GetCellScreenRect(sys->layouts->CellOfChannel(i));
        EXPECT_EQ(sys->Ch(i)->fPreviewRect, want) << i;
        EXPECT_EQ(sys->Ch(i)->fWindow, frm->WindowHandle()) << i;
    }
    EXPECT_EQ(sys->Ch(0)->fPreviewMode, PREVIEW_ON);
    EXPECT_EQ(sys->Ch(1)->fPreviewMode, PREVIEW_OFF);
    EXPECT_EQ(sys->Ch(2)->fPreviewMode, PREVIEW_ON);
    EXPECT_EQ(sys->Ch(4)->fPreviewMode, PREVIEW_OFF);  // shown in no cell
    // a second paint keeps the places and modes
    frm->pbCamWinPaint(frm.get());
    EXPECT_EQ(sys->Ch(0)->fPreviewMode, PREVIEW_ON);
    EXPECT_EQ(sys->Ch(1)->fPreviewMode, PREVIEW_OFF);
}

TEST_F(FrmMainWindow, PaintGuardRepeatsOnceAndBlocksAtThree) {
    LoginWithGroup(AllRights(), "painter");
    MakeWindow();
    frm->pbCamWinPaint(frm.get());
    // three paint requests while a paint runs give one repeat
    int requests = 0;
    sys->Ch(3)->onPreview = [&] {
        if (requests < 3) {
            ++requests;
            frm->pbCamWinPaint(frm.get());
        }
    };
    sys->Ch(3)->SetPreview(PREVIEW_OFF_HIDDEN);  // makes the next paint switch it on again
    sys->Ch(3)->onPreview = [&] {
        for (; requests < 3; ++requests) frm->pbCamWinPaint(frm.get());
    };
    int before = frm->fPaintCount;
    frm->pbCamWinPaint(frm.get());
    EXPECT_EQ(requests, 3);
    EXPECT_EQ(frm->fPaintCount - before, 2);
    EXPECT_EQ(frm->pbCamWin->Tag, 0);
    // guard 3 (the screens editor holds a panel): nothing changes
    sys->Ch(3)->onPreview = nullptr;
    sys->Ch(0)->SetPreview(PREVIEW_OFF);
    frm->pbCamWin->Tag = 3;
    before = frm->fPaintCount;
    frm->pbCamWinPaint(frm.get());
    EXPECT_EQ(frm->fPaintCount, before);
    EXPECT_EQ(sys->Ch(0)->fPreviewMode, PREVIEW_OFF);
    // given back (-1): the next paint runs fully
    frm->pbCamWin->Tag = -1;
    frm->pbCamWinPaint(frm.get());
    frm->pbCamWinPaint(frm.get());
    EXPECT_EQ(sys->Ch(0)->fPreviewMode, PREVIEW_ON);
}

TEST_F(FrmMainWindow, MainTimerCycle) {
    LoginWithGroup(AllRights(), "timer");
    MakeWindow();
    uint32_t overlay = gOverlayTick.load();
    frm->OnTimerMain();
    EXPECT_EQ(frm->TimerMainTag, 1);  // the first event is tick 1
    EXPECT_EQ(gOverlayTick.load(), overlay + 1);
    EXPECT_EQ(frm->pnlMain->pnlDateTime->Caption(), "12:00:00 [P0%]");
    EXPECT_EQ(frm->pnlMain->pnlDateTime->toolTip().toStdString(), "1 May 2026");
    // tick 3: every channel polled once, one paint when one answered
    sys->Ch(0)->pollAnswer = 1;
    int paints = frm->fPaintCount;
    frm->OnTimerMain();
    frm->OnTimerMain();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(sys->Ch(i)->polls, 1) << i;
    EXPECT_EQ(frm->fPaintCount, paints + 1);
    for (int i = 0; i < 6; ++i) frm->OnTimerMain();
    EXPECT_EQ(frm->TimerMainTag, 9);
    frm->OnTimerMain();
    EXPECT_EQ(frm->TimerMainTag, 0);  // the tenth event
    EXPECT_EQ(gOverlayTick.load(), overlay + 1);
    // a lost-connection mark repaints although every poll answers 0
    sys->Ch(0)->pollAnswer = 0;
    sys->lostPlace = 2;
    paints = frm->fPaintCount;
    for (int i = 0; i < 3; ++i) frm->OnTimerMain();
    EXPECT_EQ(frm->fPaintCount, paints + 1);
    EXPECT_EQ(gOverlayTick.load(), overlay + 2);
}

TEST_F(FrmMainWindow, LoadTextTurnsRedAboveTheLimit) {
    LoginWithGroup(AllRights(), "loader");
    MakeWindow();
    struct Case {
        uint8_t mode;
        int32_t val;
        int load;
        bool red;
    };
    const Case cases[] = {{2, 70, 70, false}, {2, 70, 71, true}, {1, 70, 50, false}, {1, 70, 51, true}};
    for (const Case& c : cases) {
        sys->MutableParams().UseIPMnSmt = c.mode;
        sys->MutableParams().UseIPMnSmtVal = c.val;
        sys->load = c.load;
        frm->TimerMainTag = 0;
        frm->OnTimerMain();
        auto* p = frm->pnlMain->pnlDateTime;
        EXPECT_EQ(p->Caption(), mainwin::LoadText("12:00:00", c.load));
        EXPECT_EQ(p->fFontColor, c.red ? QColor(Qt::red) : DelphiColor(0x123456)) << c.load;
    }
    // an unchanged text is not rewritten (nor its colour)
    frm->pnlMain->pnlDateTime->fFontColor = Qt::green;
    frm->TimerMainTag = 0;
    frm->OnTimerMain();
    EXPECT_EQ(frm->pnlMain->pnlDateTime->fFontColor, QColor(Qt::green));
}

TEST_F(FrmMainWindow, CloseNeedsTheExitRight) {
    TUserGroupRecord g = AllRights();
    g.Rights[0] &= ~mainwin::RIGHT_EXIT;
    LoginWithGroup(g, "noexit");
    MakeWindow();
    EXPECT_FALSE(frm->FormCloseQuery());
    LoginWithGroup(AllRights(), "exit");
    frm->ApplyUserRights();
    sys->MutableParams().OnExitAction = TShutdownMode::PowerOff;
    EXPECT_TRUE(frm->FormCloseQuery());
    // closing takes no after-exit action and keeps the window's bounds
    EXPECT_EQ(gShutdownMode, TShutdownMode::None);
    EXPECT_EQ(sys->Params().ViewRect.Right - sys->Params().ViewRect.Left, frm->width());
    rtl::ResetMainLoopState();
}

TEST_F(FrmMainWindow, MouseSelectsEnlargesAndLockStopsIt) {
    LoginWithGroup(AllRights(), "mouse");
    MakeWindow();
    frm->pbCamWinPaint(frm.get());
    TScreenDevision* sd = sys->layouts.get();
    TRect c1 = sd->CellRect(1);
    int x = frm->pbCamWin->x() + (c1.Left + c1.Right) / 2, y = frm->pbCamWin->y() + (c1.Top + c1.Bottom) / 2;
    frm->FormMouseMove(frm.get(), Qt::NoButton, x, y);
    EXPECT_EQ(sd->HoveredCell(), 1);
    frm->FormClick();
    EXPECT_EQ(sd->ActiveCell(), 1);
    EXPECT_EQ(sys->AudioChannel(), sys->Channel(1));
    frm->FormDblClick(frm.get());
    EXPECT_TRUE(sd->Enlarged());
    // any key release leaves the enlarged cell
    frm->FormKeyUp(Qt::Key_A, Qt::NoModifier);
    EXPECT_FALSE(sd->Enlarged());
    EXPECT_EQ(sys->Ch(1)->fPreviewMode, PREVIEW_ON);
    // mouse moves over the command panel clear the hovered cell
    frm->pnlMainMouseMove();
    EXPECT_EQ(sd->HoveredCell(), -1);
    // locked: hovering still works, clicking and double-clicking do nothing
    dm->fLocked = true;
    frm->FormMouseMove(frm.get(), Qt::NoButton, frm->pbCamWin->x() + 2, frm->pbCamWin->y() + 2);
    EXPECT_EQ(sd->HoveredCell(), 0);
    frm->FormClick();
    EXPECT_EQ(sd->ActiveCell(), 1);
    frm->FormDblClick(frm.get());
    EXPECT_FALSE(sd->Enlarged());
    EXPECT_FALSE(frm->FormSysCommand(mainwin::SC_MINIMIZE));
}

// The snapshot command: a folder that takes files gets the snapshot without a question; one
// that cannot be written is no snapshot folder, so the user is asked for another.
TEST_F(FrmMainWindow, SnapshotIntoAFolderThatCannotBeWrittenAsksForAnother) {
    struct TAnsweredNo : TMessageBoxView {
        std::string Caption() const override { return {}; }
        void SetCaption(const std::string&) override {}
        void Repaint() override {}
        void CloseWithResult(int) override {}
        int ShowModal() override { return mrNo; }
    };
    std::vector<std::string> asked;
    SetMessageBoxFactory([&](const TMessageBoxSpec& s) {
        asked.push_back(s.text);
        return std::make_unique<TAnsweredNo>();
    });
    LoginWithGroup(AllRights(), "snapper");
    MakeWindow();
    frm->pbCamWinPaint(frm.get());
    sys->layouts->SetActiveCell(0);
    ASSERT_EQ(sys->Ch(0)->fPreviewMode, PREVIEW_ON);
    struct TCase {
        std::string folder;
        bool asks;
    } cases[] = {{fFolder.Path(), false}, {"/proc/", true}, {fFolder.File("missing/"), true}};
    for (const auto& c : cases) {
        asked.clear();
        sys->MutableParams().RealtimePhoto = c.folder;
        dm->actCapturePictureExecute(nullptr);
        ASSERT_EQ(asked.size(), c.asks ? 1u : 0u) << c.folder;
        if (c.asks) {
            EXPECT_EQ(asked[0].rfind("No folder for snapshots is set.", 0), 0u) << asked[0];
        }
    }
    SetMessageBoxFactory(nullptr);
}

// Wheel, middle-button drag and border pan, driven by mouse events on the camera area, over
// a channel that zooms live (a 704 x 576 picture).
TEST_F(FrmMainWindow, WheelZoomsAndTheMousePansTheActiveCellsPicture) {
    LoginWithGroup(AllRights(), "zoomer");
    MakeWindow();
    frm->pbCamWinPaint(frm.get());
    TScreenDevision* sd = sys->layouts.get();
    TWindowChannel* c = sys->Ch(1);
    c->fZoomMax = 700;
    const TZoomState& z = c->fLiveZoom;
    const TRect cell = sd->CellRect(1);
    const int w = cell.Right - cell.Left, h = cell.Bottom - cell.Top;
    // The camera area lets the mouse through to the window's client, which gets the events.
    QWidget* area = frm->pbCamWin->parentWidget();
    ASSERT_TRUE(area);
    auto at = [&](int x, int y) { return QPointF(frm->pbCamWin->mapToParent(QPoint(cell.Left + x, cell.Top + y))); };
    auto move = [&](QPointF p, Qt::MouseButtons held) {
        QMouseEvent e(QEvent::MouseMove, p, area->mapToGlobal(p), Qt::NoButton, held, Qt::NoModifier);
        QApplication::sendEvent(area, &e);
    };
    auto button = [&](QEvent::Type type, QPointF p, Qt::MouseButton b) {
        QMouseEvent e(type, p, area->mapToGlobal(p), b, type == QEvent::MouseButtonPress ? b : Qt::NoButton,
                      Qt::NoModifier);
        QApplication::sendEvent(area, &e);
    };
    auto wheel = [&](QPointF p, int delta) {
        QWheelEvent e(p, area->mapToGlobal(p), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(area, &e);
    };
    const QPointF centre = at(w / 2, h / 2);
    move(centre, Qt::NoButton);
    button(QEvent::MouseButtonPress, centre, Qt::LeftButton);
    button(QEvent::MouseButtonRelease, centre, Qt::LeftButton);
    ASSERT_EQ(sd->ActiveCell(), 1);

    // Toward the user zooms in by the zoom's steps (3, then 3 more), centred on the pointer
    // in the cell's own coordinates; away from the user zooms out.
    wheel(centre, -120);
    EXPECT_EQ(z.ViewWidth, w);
    EXPECT_EQ(z.ViewHeight, h);
    EXPECT_EQ(z.MouseX, w / 2);
    EXPECT_EQ(z.MouseY, h / 2);
    EXPECT_EQ(z.Zoom, 3);
    EXPECT_EQ(z.Right - z.Left, 684);
    EXPECT_EQ(z.Bottom - z.Top, 560);
    EXPECT_NEAR(z.Left, 10, 1);
    EXPECT_NEAR(z.Top, 8, 1);
    wheel(centre, -120);
    EXPECT_EQ(z.Zoom, 6);
    wheel(centre, 120);
    EXPECT_EQ(z.Zoom, 3);
    for (int i = 0; i < 40 && z.Zoom < 100; ++i) wheel(centre, -120);
    ASSERT_GE(z.Zoom, 100);
    const int regionWidth = z.Right - z.Left;
    ASSERT_LT(regionWidth, 704 * 3 / 5);

    // A drag with the middle button to the left moves the region to the right, up to the
    // picture's right edge and no further.
    move(at(w * 8 / 10, h / 2), Qt::NoButton);
    button(QEvent::MouseButtonPress, at(w * 8 / 10, h / 2), Qt::MiddleButton);
    const int left0 = z.Left;
    move(at(w * 7 / 10, h / 2), Qt::MiddleButton);
    EXPECT_GT(z.Left, left0);
    for (int x = 6; x >= 1; --x) move(at(w * x / 10, h / 2), Qt::MiddleButton);
    EXPECT_EQ(z.Right, 704);
    EXPECT_EQ(z.Right - z.Left, regionWidth);
    EXPECT_TRUE(sd->PanMode());

    // Held in the right border zone, the main timer moves the region to the left tick by
    // tick until it stops at the picture's left edge.
    button(QEvent::MouseButtonRelease, at(w / 10, h / 2), Qt::MiddleButton);
    move(at(w / 2, h / 2), Qt::NoButton);
    button(QEvent::MouseButtonPress, at(w / 2, h / 2), Qt::MiddleButton);
    move(at(w * 94 / 100, h / 2), Qt::MiddleButton);
    int32_t dx = 0, dy = 0;
    ASSERT_EQ(sd->PTZDirection(dx, dy), 1);
    int ticks = 0;
    for (int before = z.Left; z.Left > 0 && ticks < 200; before = z.Left, ++ticks) {
        frm->OnTimerMain();
        ASSERT_LT(z.Left, before) << ticks;
    }
    EXPECT_GT(ticks, 0);
    EXPECT_EQ(z.Left, 0);
    EXPECT_EQ(z.Right, regionWidth);
    frm->OnTimerMain();
    EXPECT_EQ(z.Left, 0);  // at the edge it stays
    rtl::ResetMainLoopState();
}

// A picture a channel paints into the window's surface repaints its own cell, not the
// whole camera area, and shows there as it was painted.
TEST_F(FrmMainWindow, ASurfaceChangeRepaintsOnlyItsCell) {
    LoginWithGroup(AllRights(), "viewer");
    MakeWindow();
    frm->show();
    frm->pbCamWinPaint(frm.get());
    QApplication::processEvents();
    struct TPaints : QObject {
        std::vector<QRect> rects;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) rects.push_back(static_cast<QPaintEvent*>(e)->rect());
            return false;
        }
    } paints;
    frm->pbCamWin->installEventFilter(&paints);
    // until the window has settled: shown, sized, its surface sized and painted
    for (int quiet = 0, i = 0; quiet < 5 && i < 200; ++i) {
        paints.rects.clear();
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        quiet = paints.rects.empty() ? quiet + 1 : 0;
    }
    paints.rects.clear();
    TWindowChannel* c = sys->Ch(1);
    ASSERT_EQ(c->fPreviewMode, PREVIEW_ON);
    const QRect cell = QRect(QPoint(c->fPreviewRect.Left, c->fPreviewRect.Top),
                             QPoint(c->fPreviewRect.Right - 1, c->fPreviewRect.Bottom - 1));
    QImage red(cell.size(), QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(video::SurfacePaintRect(frm->WindowHandle(), red, cell));
    for (int i = 0; i < 20 && paints.rects.empty(); ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_FALSE(paints.rects.empty());
    const QRect inArea = cell.translated(-frm->pbCamWin->pos());
    for (const QRect& r : paints.rects) EXPECT_TRUE(inArea.contains(r)) << r.x() << "," << r.y() << " " << r.width();
    const QImage shown = frm->pbCamWin->grab().toImage();
    EXPECT_EQ(shown.pixel(inArea.center()), QColor(Qt::red).rgb());
    frm->pbCamWin->removeEventFilter(&paints);
}

// The camera area paints each pixel once: where a live cell shows the surface the grid's
// picture is not drawn under it, and it is drawn everywhere else (also where a cell reaches
// past the surface, which has no picture there).
TEST(CameraAreaPaint, GridPictureOnlyWhereNoLiveCellPaintsOverIt) {
    struct TCase {
        const char* what;
        std::vector<QRect> cells;
        QPoint offset;
        QSize surface;
        QRegion expected;
    };
    const QRegion dirty(0, 0, 400, 300);
    const TCase cases[] = {
        {"no live cell", {}, {0, 0}, {400, 300}, dirty},
        {"one cell inside the surface", {QRect(0, 0, 200, 150)}, {0, 0}, {400, 300}, dirty - QRegion(0, 0, 200, 150)},
        {"cells in window coordinates, shifted",
         {QRect(10, 20, 100, 100)},
         {-10, -20},
         {400, 300},
         dirty - QRegion(0, 0, 100, 100)},
        {"a cell past the surface keeps the part beyond it",
         {QRect(300, 200, 200, 200)},
         {0, 0},
         {400, 250},
         dirty - QRegion(300, 200, 100, 50)},
        {"no surface picture: the grid everywhere", {QRect(0, 0, 200, 150)}, {0, 0}, {}, dirty},
        {"a cell outside the dirty part changes nothing", {QRect(500, 0, 50, 50)}, {0, 0}, {600, 300}, dirty},
    };
    for (const TCase& c : cases) EXPECT_EQ(GridPaintRegion(dirty, c.cells, c.offset, c.surface), c.expected) << c.what;
}

TEST_F(FrmMainWindow, LiveCellsShowTheSurfaceAndTheRestTheGrid) {
    LoginWithGroup(AllRights(), "viewer");
    channelCount = 4;
    MakeWindow();
    frm->show();
    frm->pbCamWinPaint(frm.get());
    for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);
    TWindowChannel* c = sys->Ch(0);
    ASSERT_EQ(c->fPreviewMode, 16);
    const QRect cell = QRect(QPoint(c->fPreviewRect.Left, c->fPreviewRect.Top),
                             QPoint(c->fPreviewRect.Right - 1, c->fPreviewRect.Bottom - 1));
    // the other three cells are not live: the grid's picture shows there
    for (int i = 1; i < 4; ++i) sys->Ch(i)->SetPreview(PREVIEW_OFF);
    QImage red(cell.size(), QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(video::SurfacePaintRect(frm->WindowHandle(), red, cell));
    frm->pbCamWin->update();
    for (int i = 0; i < 10; ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);
    const QImage shown = frm->pbCamWin->grab().toImage();
    const QImage& grid = frm->pbCamWin->Picture();
    const QRect inArea = cell.translated(-frm->pbCamWin->pos());
    EXPECT_EQ(shown.pixel(inArea.center()), QColor(Qt::red).rgb());
    const TWindowChannel* other = sys->Ch(3);
    const QPoint otherCentre = QRect(QPoint(other->fPreviewRect.Left, other->fPreviewRect.Top),
                                     QPoint(other->fPreviewRect.Right - 1, other->fPreviewRect.Bottom - 1))
                                   .center() -
                               frm->pbCamWin->pos();
    ASSERT_TRUE(grid.rect().contains(otherCentre));
    EXPECT_EQ(shown.pixel(otherCentre), grid.pixel(otherCentre));
    EXPECT_NE(shown.pixel(otherCentre), QColor(Qt::red).rgb());
}

}  // namespace

// The command panel's clock and date follow the interface language, not the system's.
TEST(CommandPanelClock, TextsFollowTheInterfaceLanguage) {
    const QDate day(2026, 5, 1);
    const QTime time(13, 4, 5);
    EXPECT_EQ(DateHintText(day, 1049), "1 мая 2026");
    EXPECT_EQ(DateHintText(day, 1033), "1 May 2026");
    EXPECT_EQ(ClockText(time, 1049), "13:04:05");
    EXPECT_EQ(ClockText(time, 1033), "1:04:05 PM");
    EXPECT_EQ(DateHintText(day, 0), "1 May 2026");  // no language: English
}
