// The channel choice of the archive window: all channels of the station, the channels of
// the checked IP devices, or those of one screen layout of the user's group.
#pragma once

#include <QDialog>
#include <QPointer>

#include <vector>

#include "core/TUser.h"

class QComboBox;
class QListWidget;
class QPushButton;
class QRadioButton;

class TDlgSelRecSource : public QDialog {
    Q_OBJECT
public:
    TDlgSelRecSource();

    // Fills the lists (only when opened through SelectPlaybackChannels).
    void FormActivate();
    // The one rule every choice runs: which list is usable and when OK is.
    void UpdateControls();
    // The set the choice gives (1 all channels, 2 devices or a layout, -1 no such layout).
    int TakeChoice(TChannelSet& Set) const;

    QRadioButton *rbShowAllChannels, *rbShowByIPDevice, *rbShowByUserScreen;
    QListWidget* cbIPDevList;
    QComboBox* cbUserScreen;
    QPushButton *btnOK, *btnCancel;

    bool fOpening = false;
    // The device of each device-list item, the layout number of each layout-list item.
    std::vector<int> fDevices, fLayouts;

protected:
    bool event(QEvent* e) override;
};

// Fills Set with the channel places to show: 0 when no dialog was needed (every bit set),
// 1 all channels, 2 the channels of the checked devices or of the chosen layout, -1 when
// cancelled or the chosen layout does not exist.
int SelectPlaybackChannels(TChannelSet& Set);
// Whether the last choice was by IP device.
bool ChannelChoiceByIPDevice();
TDlgSelRecSource* DlgSelRecSource();
