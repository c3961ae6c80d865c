// The volume popup: a small stay-on-top tool window with a vertical slider that sets one
// channel's sound volume. It opens above a sound button and hides itself about a second
// after the mouse has left both the popup and the button.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QSlider;
class QTimer;
class TVAC_Abstract;

class TDlgSetVolumeLevel : public QWidget {
    Q_OBJECT
public:
    TDlgSetVolumeLevel();

    // The slider position of a volume value and back: min + max - value both ways, so the
    // top of the slider (its minimum position) is the loudest for any range.
    static int PositionOfValue(int min, int max, int value) { return min + max - value; }
    static int ValueOfPosition(int min, int max, int position) { return min + max - position; }

    void Show(TVAC_Abstract* channel, QWidget* button);
    void TimerAutoCloseTimer();
    void tbVolumeChange(int position);

    TVAC_Abstract* Channel() const { return fChannel; }
    int Countdown() const { return fCountdown; }

    QLabel* lblMax;
    QLabel* lblMin;
    QSlider* tbVolume;
    QTimer* TimerAutoClose;

    // Where the mouse is (screen coordinates); tests replace it.
    static std::function<QPoint()> CursorPos;

private:
    QPointer<QWidget> fButton;
    TVAC_Abstract* fChannel = nullptr;
    int fCountdown = 0;
    bool fSetting = false;
};

// Shows, moves or hides the popup (no button or no channel with sound: hides it).
void ShowVolumeControl(TVAC_Abstract* channel, QWidget* button);
bool IsVolumeControlVisible();
// The popup once created (nullptr before).
TDlgSetVolumeLevel* VolumeControl();

// The volume popup under the name the main window uses for it.
using TfrmVolume = TDlgSetVolumeLevel;
