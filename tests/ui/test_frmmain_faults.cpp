// Main window edge cases: the command panel layout of the default skin, the
// window's minimum size, and the edge cases of painting, the mouse and the command set.
#include "FrmMainTestSupport.h"

#include <QApplication>
#include <QLayout>
#include <QMouseEvent>

#include "core/TTerMemRegistry.h"
#include "engine/TH264FilePocessor.h"

namespace {

// A message box that answers No.
class TNoBox : public TMessageBoxView {
public:
    std::string Caption() const override { return {}; }
    void SetCaption(const std::string&) override {}
    void Repaint() override {}
    void CloseWithResult(int) override {}
    int ShowModal() override { return mrNo; }
};

// A system whose conversion queue is running jobs.
class TConvertingSystem : public TFakeSystem {
public:
    using TFakeSystem::TFakeSystem;
    TQueueState ConversionQueueState() const override { return TQueueState::Running; }
    void StopConversionQueue() override { ++stops; }
    int stops = 0;
};

class FrmMainFaults : public TMainWindowFixture {
protected:
    // The geometry values of the skin the station ships with.
    void UseDefaultSkin() {
        TTerMemRegistry reg(std::string(TERVO_RESOURCES_DIR) + "/Ini/setup.ini", false);
        TSkinFace face(reg, nullptr);
        face.LoadSkin("");
        ASSERT_GT(face.MainPanelSize.Y, 0);
        sys->skin->MainPanelSize = face.MainPanelSize;
        sys->skin->MainPanelBtnS = face.MainPanelBtnS;
        sys->skin->MainPanelBtnP = face.MainPanelBtnP;
        sys->skin->CamWindowSize = face.CamWindowSize;
    }
    // Visible buttons of the command panel, in panel coordinates.
    std::vector<std::pair<std::string, QRect>> VisibleButtons() const {
        std::vector<std::pair<std::string, QRect>> v;
        for (TPanelGroup* g : {frm->pnlMain->pnlAct, frm->pnlMain->pnlTray, frm->pnlMain->pnlDateTime})
            for (TBitBtn* b : g->fButtons)
                if (!b->isHidden()) v.emplace_back(b->objectName().toStdString(), b->geometry().translated(g->pos()));
        return v;
    }
};

TEST_F(FrmMainFaults, DefaultSkinPanelFitsWithoutOverlapAndHoldsTheMinimumSize) {
    LoginWithGroup(AllRights(), "panel");
    MakeWindow();
    UseDefaultSkin();
    frm->resize(1024, 768);
    frm->layout()->activate();  // the client area takes the window's size without showing it
    frm->FormResize();
    ASSERT_EQ(frm->pnlMain->width(), 1024);
    TCommandPanel* p = frm->pnlMain;
    // the groups lie side by side inside the panel
    std::vector<QRect> groups{p->pnlAct->geometry(), p->pnlTray->geometry(), p->pnlDateTime->geometry()};
    for (size_t i = 0; i < groups.size(); ++i) {
        EXPECT_GE(groups[i].left(), 0) << i;
        EXPECT_LE(groups[i].right(), p->width() - 1) << i;
        for (size_t j = i + 1; j < groups.size(); ++j) EXPECT_FALSE(groups[i].intersects(groups[j])) << i << " " << j;
    }
    auto buttons = VisibleButtons();
    ASSERT_GE(buttons.size(), 10u);
    for (size_t i = 0; i < buttons.size(); ++i)
        for (size_t j = i + 1; j < buttons.size(); ++j)
            EXPECT_FALSE(buttons[i].second.intersects(buttons[j].second)) << buttons[i].first << " " << buttons[j].first;
    // the window cannot be made narrower than the panel without captions
    int pw = 0, ph = 0;
    sys->skin->LayoutPanel(p, false, false, pw, ph);
    EXPECT_GE(frm->minimumWidth(), pw);
    EXPECT_GE(frm->minimumHeight(), ph + pw * 3 / 4);
    frm->resize(200, 150);
    EXPECT_GE(frm->width(), pw);
}

TEST_F(FrmMainFaults, ClosingDuringAConversionTheUserKeepsRunningLeavesTheStationRunning) {
    TConvertingSystem* conv = nullptr;
    SetMainSystemFactory([&](TfrmMain& f) {
        auto s = std::make_shared<TConvertingSystem>(f, channelCount);
        sys = conv = s.get();
        return s;
    });
    int asked = 0;
    SetMessageBoxFactory([&](const TMessageBoxSpec&) {
        ++asked;
        return std::make_unique<TNoBox>();
    });
    LoginWithGroup(AllRights(), "closer");
    MakeWindow();
    EXPECT_FALSE(frm->FormCloseQuery());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(conv->stops, 0);
    EXPECT_FALSE(frm->fTerminating);
    // the same answer from the Exit button
    dm->actExitExecute(frm->bbtnExit);
    EXPECT_FALSE(frm->fTerminating);
    // each refusal shows the conversion status window instead
    EXPECT_EQ(convertStatusShown, (std::vector<int>{0, 0}));
    SetMessageBoxFactory(nullptr);
}

TEST_F(FrmMainFaults, ClicksOnTheCommandPanelLeaveTheActiveCell) {
    LoginWithGroup(AllRights(), "clicker");
    MakeWindow();
    TScreenDevision* sd = sys->layouts.get();
    // a click on the camera area selects the cell under the mouse
    TRect c = sd->CellRect(1);
    QPoint inCell(frm->pbCamWin->x() + (c.Left + c.Right) / 2, frm->pbCamWin->y() + (c.Top + c.Bottom) / 2);
    QWidget* client = frm->centralWidget();
    auto send = [](QWidget* w, QEvent::Type t, QPoint p, Qt::MouseButton b, Qt::MouseButtons held) {
        QMouseEvent e(t, QPointF(p), QPointF(w->mapToGlobal(p)), b, held, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    };
    send(client, QEvent::MouseMove, inCell, Qt::NoButton, Qt::NoButton);
    send(client, QEvent::MouseButtonRelease, inCell, Qt::LeftButton, Qt::NoButton);
    ASSERT_EQ(sd->ActiveCell(), 1);
    // the panel's background and its groups keep their clicks to themselves
    for (QWidget* w : std::vector<QWidget*>{frm->pnlMain, frm->pnlMain->pnlTray}) {
        QPoint p(2, 2);
        send(w, QEvent::MouseMove, p, Qt::NoButton, Qt::NoButton);
        send(w, QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
        send(w, QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
        send(w, QEvent::MouseButtonDblClick, p, Qt::LeftButton, Qt::LeftButton);
        EXPECT_EQ(sd->ActiveCell(), 1) << w->objectName().toStdString();
        EXPECT_FALSE(sd->Enlarged()) << w->objectName().toStdString();
        EXPECT_EQ(sd->HoveredCell(), -1);
    }
}

}  // namespace
