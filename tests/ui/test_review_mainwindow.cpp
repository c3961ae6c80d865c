// Main window faults found in review: the command panel layout of the default skin, the
// window's minimum size, and the edge cases of painting, the mouse and the command set.
#include "FrmMainTestSupport.h"

#include <QLayout>

#include "core/TTerMemRegistry.h"

namespace {

class ReviewMainWindow : public TMainWindowFixture {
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

TEST_F(ReviewMainWindow, DefaultSkinPanelFitsWithoutOverlapAndHoldsTheMinimumSize) {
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

}  // namespace
