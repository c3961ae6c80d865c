/*
 * Tests the volume popup by driving its slider and auto-close handler directly and checking what
 * reaches the channel. The fixture supplies a channel, an anchor button and a fake cursor, so no
 * test depends on the real mouse. ShowVolumeControl binds channel and button, after which
 * VolumeControl gives access to the popup's widgets.
 */
#include <gtest/gtest.h>

#include <QSlider>
#include <QToolButton>

#include "FrmMainTestSupport.h"
#include "ui/FrmVolume.h"

namespace {

class VolumePopup : public ::testing::Test {
protected:
    void SetUp() override {
        SysHardwareInitialization();
        ch = TVAC_Abstract::Create<TWindowChannel>();
        // The third number is the current level: with range 0 to 100 and level 40, the slider
        // should open at 0 + 100 - 40 = 60.
        ch->fVolume = {0, 100, 40, 50, 1};
        button.setGeometry(300, 300, 40, 30);
        button.show();
        // The lambda reads the fixture's member through this, so a test moves the pointer just by
        // assigning cursor.
        TDlgSetVolumeLevel::CursorPos = [this] { return cursor; };
    }
    void TearDown() override {
        // Runs before ch is released, while the channel last given to the popup still exists.
        ShowVolumeControl(nullptr, nullptr);
        // CursorPos outlives the fixture, so the lambda holding this must be replaced here or it
        // would dangle.
        TDlgSetVolumeLevel::CursorPos = [] { return QPoint(-10000, -10000); };
        ch.reset();
        SysHardwareFinalization();
    }
    std::unique_ptr<TWindowChannel> ch;
    QToolButton button;
    QPoint cursor{-10000, -10000};
};

TEST_F(VolumePopup, MappingIsMinPlusMaxMinusValueBothWays) {
    for (auto [mn, mx, v] : {std::tuple{0, 100, 30}, std::tuple{10, 20, 10}, std::tuple{10, 20, 17}, std::tuple{-5, 5, 5}}) {
        int p = TDlgSetVolumeLevel::PositionOfValue(mn, mx, v);
        EXPECT_GE(p, mn);
        EXPECT_LE(p, mx);
        EXPECT_EQ(TDlgSetVolumeLevel::ValueOfPosition(mn, mx, p), v);
    }
    // a range not starting at 0 keeps the loudest value at the top
    ch->fVolume = {10, 20, 20, 15, 1};
    ShowVolumeControl(ch.get(), &button);
    auto* d = VolumeControl();
    EXPECT_EQ(d->tbVolume->value(), 10);
    // 10 + 20 - 12 = 18, written to the channel by the slider change itself.
    d->tbVolume->setValue(12);
    EXPECT_EQ(ch->volume, 18);
}

TEST_F(VolumePopup, RangeTicksAndTopIsLoudest) {
    ShowVolumeControl(ch.get(), &button);
    auto* d = VolumeControl();
    ASSERT_TRUE(IsVolumeControlVisible());
    EXPECT_EQ(d->tbVolume->value(), 60);
    EXPECT_EQ(d->tbVolume->tickInterval(), 3);
    EXPECT_EQ(d->tbVolume->pageStep(), 12);
    EXPECT_EQ(d->tbVolume->singleStep(), 3);
    d->tbVolume->setValue(d->tbVolume->minimum());
    EXPECT_EQ(ch->volume, 100);
    // placed with its right edge at the button's and its bottom 2 pixels above it
    QRect b(button.mapToGlobal(QPoint(0, 0)), button.size());
    QRect f = d->frameGeometry();
    // Uses x plus width because QRect::right() is one less than that sum.
    EXPECT_EQ(f.x() + f.width(), b.x() + b.width());
    EXPECT_EQ(f.y() + f.height(), b.y() - 2);
}

TEST_F(VolumePopup, ChannelWithoutSoundHidesIt) {
    ShowVolumeControl(ch.get(), &button);
    ASSERT_TRUE(IsVolumeControlVisible());
    ch->fVolume.Supported = 0;
    // A null button is enough here: the unsupported channel alone must close the open popup.
    ShowVolumeControl(ch.get(), nullptr);
    EXPECT_FALSE(IsVolumeControlVisible());
    ShowVolumeControl(ch.get(), &button);
    EXPECT_FALSE(IsVolumeControlVisible());
}

TEST_F(VolumePopup, StaysOverTheButtonAndHidesASecondAfterLeaving) {
    ShowVolumeControl(ch.get(), &button);
    auto* d = VolumeControl();
    cursor = button.mapToGlobal(QPoint(5, 5));
    for (int i = 0; i < 30; ++i) d->TimerAutoCloseTimer();
    EXPECT_TRUE(IsVolumeControlVisible());
    EXPECT_TRUE(d->tbVolume->isEnabled());
    cursor = QPoint(-10000, -10000);
    // Nine ticks away from the button disable the slider but leave the popup up; the tenth hides
    // it and stops the timer.
    for (int i = 0; i < 9; ++i) d->TimerAutoCloseTimer();
    EXPECT_TRUE(IsVolumeControlVisible());
    EXPECT_FALSE(d->tbVolume->isEnabled());
    d->TimerAutoCloseTimer();
    EXPECT_FALSE(IsVolumeControlVisible());
    EXPECT_FALSE(d->TimerAutoClose->isActive());
}

}  // namespace
