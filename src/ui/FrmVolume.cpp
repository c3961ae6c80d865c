/*
 * Keeps one volume popup for the whole program, created on first use and held through a QPointer.
 * Showing it copies the channel's range and value into the slider, aligns the window with the
 * sound button and starts a countdown. From then on slider moves go straight to the channel, while
 * a timer watches the mouse and hides the popup when the countdown runs out.
 */
#include "ui/FrmVolume.h"

#include <QCursor>
#include <QLabel>
#include <QSlider>
#include <QTimer>

#include "channels/TVAC_Abstract.h"
#include "ui/LocalizedForm.h"

namespace {
QPointer<TDlgSetVolumeLevel> DlgSetVolumeLevel;
// Timer ticks the mouse may stay outside before the popup hides: 10 ticks of 100 ms are one
// second.
constexpr int kCountdown = 10;
}  // namespace

std::function<QPoint()> TDlgSetVolumeLevel::CursorPos = [] { return QCursor::pos(); };

TDlgSetVolumeLevel::TDlgSetVolumeLevel()
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName("DlgSetVolumeLevel");
    setWindowTitle("Level");
    lblMax = new QLabel("Max", this);
    lblMax->setObjectName("lblMax");
    lblMin = new QLabel("Min", this);
    lblMin->setObjectName("lblMin");
    tbVolume = new QSlider(Qt::Vertical, this);
    tbVolume->setObjectName("tbVolume");
    // the minimum position at the top, as the loudest end
    tbVolume->setInvertedAppearance(true);
    // Keys and wheel must follow the reversed slider, so that moving up lowers the position and
    // raises the volume.
    tbVolume->setInvertedControls(true);
    tbVolume->setTickPosition(QSlider::TicksBothSides);
    tbVolume->setGeometry(40, 24, 35, 152);
    lblMax->setGeometry(40, 4, 60, 18);
    lblMin->setGeometry(40, 180, 60, 18);
    // the same margin on both sides of the slider
    resize(2 * tbVolume->x() + tbVolume->width(), 200);
    TimerAutoClose = new QTimer(this);
    TimerAutoClose->setObjectName("TimerAutoClose");
    TimerAutoClose->setInterval(100);
    connect(TimerAutoClose, &QTimer::timeout, this, [this] { TimerAutoCloseTimer(); });
    connect(tbVolume, &QSlider::valueChanged, this, [this](int p) { tbVolumeChange(p); });
}

void TDlgSetVolumeLevel::Show(TVAC_Abstract* channel, QWidget* button) {
    fButton = button;
    if (!isVisible() || !button) {
        fChannel = channel;
        // Without a button, a channel or sound support there is nothing to adjust, so the timer
        // stops along with the popup.
        if (!button || !channel || !channel->fVolume.Supported) {
            TimerAutoClose->stop();
            fCountdown = 0;
            hide();
            return;
        }
        const TVideoParam& v = channel->fVolume;
        int freq = (v.Max - v.Min) / 32;
        // Setting the range and position emits valueChanged; the flag keeps tbVolumeChange from
        // writing these values back to the channel.
        fSetting = true;
        tbVolume->setRange(v.Min, v.Max);
        tbVolume->setValue(PositionOfValue(v.Min, v.Max, v.Value));
        fSetting = false;
        // A range of 0 to 65535 gives ticks and single steps of 2047 and page steps of 8188.
        tbVolume->setTickInterval(freq);
        tbVolume->setSingleStep(freq);
        tbVolume->setPageStep(4 * freq);
        if (!isVisible()) show();
        // the frame is known once shown
        QPoint br = button->mapToGlobal(QPoint(button->width(), 0));
        QRect fr = frameGeometry();
        // The right edge meets the button's right edge and the bottom lies 2 pixels above the
        // button's top.
        move(br.x() - fr.width(), br.y() - 2 - fr.height());
    }
    fCountdown = kCountdown;
    TimerAutoClose->start();
}

void TDlgSetVolumeLevel::TimerAutoCloseTimer() {
    QPoint p = CursorPos();
    // fButton turns null if the button is destroyed; then only the popup's own frame counts.
    bool inside = frameGeometry().contains(p) ||
                  (fButton && QRect(fButton->mapToGlobal(QPoint(0, 0)), fButton->size()).contains(p));
    if (inside) {
        tbVolume->setEnabled(true);
        fCountdown = kCountdown;
        return;
    }
    tbVolume->setEnabled(false);
    if (--fCountdown <= 0) {
        fCountdown = 0;
        TimerAutoClose->stop();
        hide();
    }
}

void TDlgSetVolumeLevel::tbVolumeChange(int position) {
    if (fSetting || !fChannel) return;
    // With a range of 0 to 100, position 30 sets volume 70.
    fChannel->SetVolume(ValueOfPosition(tbVolume->minimum(), tbVolume->maximum(), position));
}

void ShowVolumeControl(TVAC_Abstract* channel, QWidget* button) {
    CreateLocalizedForm(DlgSetVolumeLevel);
    DlgSetVolumeLevel->Show(channel, button);
}

bool IsVolumeControlVisible() { return DlgSetVolumeLevel && DlgSetVolumeLevel->isVisible(); }

TDlgSetVolumeLevel* VolumeControl() { return DlgSetVolumeLevel.data(); }
