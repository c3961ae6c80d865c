/*
 * Tests the playback filter dialog: the spin boxes' increments, the mutual correction of step and
 * length, the rule that enables OK, and what reaches the caller's filter. EditPlaybackFilter
 * blocks until the dialog closes, so the WhenModal callback is set up first; the call returns 1
 * for OK and 2 for Cancel. Step and length correct each other as they change, so the order of the
 * setValue calls matters.
 */
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include "ArchiveTestSupport.h"
#include "core/TerTypeConst.h"
#include "ui/DlgFilterPlayback.h"

namespace {

class ArchiveFilterDialog : public TArchiveUiFixture {};

TEST(ArchiveFilter, IncrementsFollowTheValue) {
    // The values sit on both sides of each threshold: increment 1 below 10, 10 up to 29, 15 up to
    // 179, 60 up to 899, and 300 from 900.
    for (auto [v, inc] : {std::pair{3, 1}, std::pair{9, 1}, std::pair{10, 10}, std::pair{29, 10}, std::pair{30, 15},
                          std::pair{179, 15}, std::pair{180, 60}, std::pair{899, 60}, std::pair{900, 300},
                          std::pair{10800, 300}})
        EXPECT_EQ(TDlgPlaybackFilter::IncrementOf(v), inc) << v;
}

TEST_F(ArchiveFilterDialog, FilterCancelKeepsTheFilterAndTheStepLengthRules) {
    TPlaybackFilter f;
    f.KindsOn = 1;
    f.Kinds = RECMODE_MOTION;
    f.TimeSelOn = 0;
    f.Step = 600;
    f.Length = 60;
    const TPlaybackFilter before = f;
    WhenModal([](QWidget* w) {
        auto* d = static_cast<TDlgPlaybackFilter*>(w);
        EXPECT_TRUE(d->cbRTMotion->isChecked());
        EXPECT_FALSE(d->cbRTAlarm->isChecked());
        EXPECT_TRUE(d->shpMot->isVisibleTo(d));
        EXPECT_FALSE(d->shpArm->isVisibleTo(d));
        d->cbRTAlarm->click();
        d->cbRTMotion->click();
        // Alarm was switched on and motion off, which leaves alarm's bit 0x01. The clicks edit the
        // dialog's own fFilter, so Cancel can drop them and leave f equal to before.
        EXPECT_EQ(d->fFilter.Kinds, 0x01);
        d->btnCancel->click();
    });
    EXPECT_EQ(EditPlaybackFilter(f, nullptr), 2);
    EXPECT_EQ(f, before);
    WhenModal([](QWidget* w) {
        auto* d = static_cast<TDlgPlaybackFilter*>(w);
        // reopening shows the view's filter again
        EXPECT_TRUE(d->cbRTMotion->isChecked());
        EXPECT_FALSE(d->cbRTAlarm->isChecked());
        // no kind with the kind filter on: OK disabled
        d->cbRTMotion->click();
        EXPECT_FALSE(d->btnOk->isEnabled());
        d->cbRTContiniouse->click();
        EXPECT_TRUE(d->btnOk->isEnabled());
        // time selection: step 60 with length 60 makes the length 15
        d->cbTFEnable->click();
        EXPECT_TRUE(d->lblLockDownload->isVisibleTo(d));
        EXPECT_TRUE(d->rxseTFStep->isEnabled());
        // The length goes down to 30 before the step drops from 600 to 60; with the length still
        // at 60 the pair would break the rule and be corrected early.
        d->rxseTFLength->setValue(30);
        d->rxseTFStep->setValue(60);
        EXPECT_EQ(d->rxseTFStep->singleStep(), 15);
        d->rxseTFLength->setValue(60);
        EXPECT_EQ(d->rxseTFLength->value(), 15);
        // length 20 then step 10 makes the step 50
        d->rxseTFLength->setValue(20);
        EXPECT_EQ(d->rxseTFLength->singleStep(), 10);
        d->rxseTFStep->setValue(10);
        EXPECT_EQ(d->rxseTFStep->value(), 50);
        EXPECT_TRUE(d->btnOk->isEnabled());
        d->btnFilterOff->click();
        EXPECT_FALSE(d->cbRTFilterEnable->isChecked());
        EXPECT_FALSE(d->cbTFEnable->isChecked());
        EXPECT_FALSE(d->btnFilterOff->isEnabled());
        d->btnOk->click();
    });
    EXPECT_EQ(EditPlaybackFilter(f, nullptr), 1);
    EXPECT_EQ(f.KindsOn, 0);
    EXPECT_EQ(f.TimeSelOn, 0);
    // Switching the filters off clears the two switches but keeps the values: 0x10 is the
    // continuous kind ticked after motion was cleared, and 50 and 20 are the last corrected step
    // and length.
    EXPECT_EQ(f.Kinds, 0x10);
    EXPECT_EQ(f.Step, 50);
    EXPECT_EQ(f.Length, 20);
}

TEST_F(ArchiveFilterDialog, FilterOkRefusesALengthNotBelowTheStep) {
    TPlaybackFilter f;
    f.TimeSelOn = 1;
    f.Step = 60;
    f.Length = 60;  // as stored: not below the step
    QPushButton anchor;
    anchor.setGeometry(600, 500, 40, 20);
    anchor.show();
    WhenModal([&anchor](QWidget* w) {
        auto* d = static_cast<TDlgPlaybackFilter*>(w);
        // A stored pair that breaks the rule is not corrected on opening; OK stays disabled
        // instead.
        EXPECT_FALSE(d->btnOk->isEnabled());
        QRect fr = d->frameGeometry();
        QPoint a = anchor.mapToGlobal(QPoint(anchor.width(), 0));
        // The dialog's lower right corner meets the anchor's upper right corner. The sums use x
        // plus width because QRect::right() and bottom() lie one pixel short of the edge.
        EXPECT_EQ(fr.x() + fr.width(), a.x());
        EXPECT_EQ(fr.y() + fr.height(), a.y());
        d->btnCancel->click();
    });
    EXPECT_EQ(EditPlaybackFilter(f, &anchor), 2);
}

}  // namespace
