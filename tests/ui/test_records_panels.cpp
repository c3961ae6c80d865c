// The archive view's video panels and host box: placement over the host's parent, the
// playback surface on screen, the mouse to the view, and either side going first.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>

#include "engine/TRecordsView.h"
#include "platform/rtl/TDateTime.h"
#include "platform/video/TVideoSurface.h"
#include "ui/RecordsPanels.h"

namespace {

class RecordsPanels : public ::testing::Test {
protected:
    void SetUp() override {
        parent = std::make_unique<QWidget>();
        parent->resize(400, 300);
        box = new TRecordsHostBox(parent.get());
        box->setGeometry(10, 10, 380, 280);
        parent->show();
        TRecordsViewArgs a;
        a.Panels = &factory;
        view = std::make_unique<TRecordsView>(a);
        const rtl::TDateTime day = rtl::EncodeDate(2026, 12, 26);
        ASSERT_TRUE(view->SetPeriod(day, day + 1));
        view->AddChannel(0, "Cam A");
        view->AddChannel(1, "Cam B");
        view->SetHostControl(box);
    }
    TRecordsVideoPanel* Panel(int place) { return static_cast<TRecordsVideoPanel*>(view->GetRecordsPanel(place)); }

    TRecordsPanelFactory factory;
    std::unique_ptr<QWidget> parent;
    TRecordsHostBox* box = nullptr;
    std::unique_ptr<TRecordsView> view;
};

TEST_F(RecordsPanels, AnEnlargedPanelShowsItsPlaybackSurfaceOverTheHost) {
    TRecordsVideoPanel* a = Panel(0);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(parent.get(), a->Widget()->parentWidget());
    EXPECT_FALSE(a->Visible());
    EXPECT_EQ(kRecordsPanelTag, a->Tag());
    view->PanelDblClick(a);
    EXPECT_TRUE(a->Visible());
    EXPECT_FALSE(Panel(1)->Visible());
    EXPECT_EQ(QRect(11, 11, 378, 278), a->Widget()->geometry());
    // What a player paints into the surface shows on the panel.
    QImage red(64, 48, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(video::SurfacePaint(a->WindowHandle(), red));
    QApplication::processEvents();
    const QImage shown = a->Widget()->grab().toImage();
    EXPECT_EQ(QColor(Qt::red).rgb(), shown.pixel(5, 5));
    // A click makes its channel active.
    view->SetActiveChannel(1);
    QTest::mouseClick(a->Widget(), Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(0, view->ActiveChannel());
    // Mouse moves over the host are the view's.
    QMouseEvent move(QEvent::MouseMove, QPointF(7, 8), QPointF(7, 8), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(box, &move);
    EXPECT_EQ(-1, view->ChannelUnderMouse());
    EXPECT_EQ(7, view->MousePosition().X);
}

TEST_F(RecordsPanels, TheWindowMayGoBeforeTheView) {
    TRecordsVideoPanel* a = Panel(0);
    view->PanelDblClick(a);
    ASSERT_TRUE(a->Visible());
    delete box;  // the host tells the view, which takes the panels off the window
    EXPECT_EQ(nullptr, view->HostControl());
    EXPECT_EQ(nullptr, a->Widget()->parentWidget());
    a->SetVisible(true);  // never a window of its own
    EXPECT_FALSE(a->Visible());
    parent.reset();
    // A panel whose widget went anyway does nothing.
    delete Panel(1)->Widget();
    EXPECT_EQ(nullptr, Panel(1)->Widget());
    Panel(1)->SetVisible(true);
    Panel(1)->SetText("x");
    view->ArrangePanels();
    EXPECT_TRUE(view->RemoveChannel(0));
    view.reset();
}

TEST_F(RecordsPanels, TheViewMayGoBeforeTheWindow) {
    const int surface = Panel(0)->WindowHandle();
    EXPECT_TRUE(video::TVideoSurface::Exists(surface));
    view.reset();  // its panels and their surfaces go; the host forgets it
    EXPECT_FALSE(video::TVideoSurface::Exists(surface));
    QMouseEvent move(QEvent::MouseMove, QPointF(7, 8), QPointF(7, 8), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(box, &move);
    parent.reset();
}

}  // namespace
