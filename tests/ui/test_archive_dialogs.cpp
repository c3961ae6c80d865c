/*
 * Drives the playback channel dialog and the playback source dialog through SelectPlaybackChannels
 * and SelectPlaybackSources, checking the returned code, the channel set left behind and the
 * source each channel took. A test logs a user in and fills the fixture's station with channels
 * and devices, because rights, layouts, devices and local records decide what is offered and
 * whether a dialog opens. Where one opens, the WhenModal callback is registered before the call,
 * since the call does not return until the dialog is closed. The callback works the real widgets
 * and ends with OK or Cancel; the result is checked after the call.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTreeWidget>

#include "ArchiveTestSupport.h"
#include "ui/DlgFileSrc.h"
#include "ui/DlgRecSrc.h"

namespace {

class ArchiveDialogs : public TArchiveUiFixture {};

// Lists the places held by the set in ascending order over 0 to 255, so the expected vectors must
// be written in ascending order too.
std::vector<int> Places(const TChannelSet& s) {
    std::vector<int> r;
    for (int i = 0; i < 256; ++i)
        if (s.Has(i)) r.push_back(i);
    return r;
}

TEST_F(ArchiveDialogs, OneDeviceOrNoneNeedsNoChannelDialog) {
    LoginWithGroup(AllRights(), "u");
    station->AddChannels(3, 1, true);
    for (int devices : {0, 1}) {
        // Replaces the devices of the previous round; a count of 0 leaves the list empty. The one
        // device covers places 0 and 1 of three channels, yet the set must come back with all 256
        // places, so a single device does not narrow the choice.
        station->devices.assign(static_cast<size_t>(devices), TFakeDevice{"Dev", true, {0, 1}});
        TChannelSet set;
        EXPECT_EQ(SelectPlaybackChannels(set), 0);
        for (int i = 0; i < 256; ++i) EXPECT_TRUE(set.Has(i)) << i;
        EXPECT_FALSE(ChannelChoiceByIPDevice());
    }
}

// OK is enabled when the chosen mode has a selection: all channels needs none, the device mode
// needs a checked device that is logged in, the layout mode needs a chosen layout.
TEST_F(ArchiveDialogs, ChannelChoiceByDeviceAndTheOkRule) {
    LoginWithGroup(AllRights(), "u");
    station->AddChannels(5, 2, false);
    station->devices = {{"North", true, {0, 1, 2}}, {"South", false, {3, 4}}};
    TChannelSet set;
    WhenModal([](QWidget* w) {
        auto* d = static_cast<TDlgSelRecSource*>(w);
        EXPECT_TRUE(d->rbShowAllChannels->isChecked());
        EXPECT_TRUE(d->btnOK->isEnabled());
        ASSERT_EQ(d->cbIPDevList->count(), 2);
        // a device that is not logged in is listed with the remark and cannot be checked
        EXPECT_TRUE(d->cbIPDevList->item(0)->flags() & Qt::ItemIsEnabled);
        EXPECT_FALSE(d->cbIPDevList->item(1)->flags() & Qt::ItemIsEnabled);
        EXPECT_NE(d->cbIPDevList->item(1)->text().toStdString().find("South ("), std::string::npos);
        d->rbShowByIPDevice->setChecked(true);
        EXPECT_TRUE(d->cbIPDevList->isEnabled());
        EXPECT_FALSE(d->btnOK->isEnabled());
        // Item flags restrict the user, not code, so the check mark can be set here although the
        // item is disabled; the dialog has to ignore it itself.
        d->cbIPDevList->item(1)->setCheckState(Qt::Checked);  // disabled: does not count
        EXPECT_FALSE(d->btnOK->isEnabled());
        d->cbIPDevList->item(0)->setCheckState(Qt::Checked);
        EXPECT_TRUE(d->btnOK->isEnabled());
        d->rbShowByUserScreen->setChecked(true);
        EXPECT_FALSE(d->cbIPDevList->isEnabled());
        EXPECT_FALSE(d->btnOK->isEnabled());
        // Going back to the device mode relies on North's check mark having survived the switch. A
        // click on a disabled button does nothing, so OK must be enabled again here for the dialog
        // to close.
        d->rbShowByIPDevice->setChecked(true);
        d->btnOK->click();
    });
    // North alone was accepted, so its places 0, 1 and 2 remain and South's 3 and 4 are left out.
    // A confirmed choice returns 2, cancel returns -1, and 0 means that no dialog was needed.
    EXPECT_EQ(SelectPlaybackChannels(set), 2);
    EXPECT_EQ(Places(set), (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(ChannelChoiceByIPDevice());
    // cancel
    WhenModal([](QWidget* w) { static_cast<TDlgSelRecSource*>(w)->btnCancel->click(); });
    EXPECT_EQ(SelectPlaybackChannels(set), -1);
}

// A user layout names channels by settings number, a system layout by place in the list. With the
// settings numbers 10, 2, 12, 0 and 14, Mine (0, -1, 2) gives places 3 and 1, the -1 cell adding
// nothing, while Quad gives places 0 to 3 whatever their numbers.
TEST_F(ArchiveDialogs, UserLayoutCellsNameChannelsBySettingsNumber) {
    TUserGroupRecord g = AllRights();
    g.Layouts[0] = 0;  // Quad (system layout of 4 cells)
    g.Layouts[5] = 1;  // Mine (user layout: numbers 0, -1, 2)
    LoginWithGroup(g, "u");
    station->AddChannels(5, 2, false);
    // settings numbers out of list order: place 3 holds number 0, place 1 number 2
    for (int i = 0; i < 5; ++i) station->Ch(i)->fIniIndex = 10 + i;
    station->Ch(3)->fIniIndex = 0;
    station->Ch(1)->fIniIndex = 2;
    // Two devices are needed, since with one or none the dialog would not open.
    station->devices = {{"North", true, {0}}, {"South", true, {1}}};
    for (auto [item, expected] : {std::pair{1, std::vector<int>{1, 3}}, std::pair{0, std::vector<int>{0, 1, 2, 3}}}) {
        TChannelSet set;
        // The init capture copies item, because C++17 does not let a lambda capture a structured
        // binding by name.
        WhenModal([item = item](QWidget* w) {
            auto* d = static_cast<TDlgSelRecSource*>(w);
            ASSERT_EQ(d->cbUserScreen->count(), 2);
            d->rbShowByUserScreen->setChecked(true);
            EXPECT_FALSE(d->btnOK->isEnabled());
            d->cbUserScreen->setCurrentIndex(item);
            EXPECT_TRUE(d->btnOK->isEnabled());
            d->btnOK->click();
        });
        EXPECT_EQ(SelectPlaybackChannels(set), 2);
        EXPECT_EQ(Places(set), expected) << item;
    }
}

// With no devices there is nothing to choose, so the source dialog is not even created. The full
// set shrinks to the channels that exist, have local records and accept the source: place 1 lacks
// records, place 2 refuses, and 0 and 3 stay.
TEST_F(ArchiveDialogs, WithoutDevicesEachChannelTakesTheLocalArchive) {
    LoginWithGroup(AllRights(), "u");
    station->AddChannels(4, 1, true);
    station->withLocal[1] = false;       // no local records
    station->Ch(2)->refuseSelect = true;  // refuses the source
    TChannelSet set;
    set.SetAll(true);
    EXPECT_EQ(SelectPlaybackSources(set), 1);
    EXPECT_EQ(Places(set), (std::vector<int>{0, 3}));
    EXPECT_EQ(station->Ch(0)->fSource, SOURCE_LOCAL);
    EXPECT_EQ(DlgPlaybackFileSrc(), nullptr);
}

TEST_F(ArchiveDialogs, LocalSourceNeedsTheLocalArchiveRights) {
    station->AddChannels(2, 1, true);
    // Bit 7 of CmdGroups and bit 0 of Rights[7] are both required. The first case clears the group
    // bit (0xFFFFFF7F), the second clears the whole rights word, and the third shows that bit 0
    // alone in that word is enough to keep both channels.
    for (auto [groups, word, kept] : {std::tuple{0xFFFFFF7Fu, 0xFFFFFFFFu, 0}, std::tuple{0xFFFFFFFFu, 0x0u, 0},
                                      std::tuple{0xFFFFFFFFu, 0x1u, 2}}) {
        TUserGroupRecord g = AllRights();
        g.CmdGroups = groups;
        g.Rights[7] = word;
        // The user name is built from the case's values, so each round logs in a different user.
        LoginWithGroup(g, "u" + std::to_string(groups) + std::to_string(word));
        TChannelSet set;
        set.SetAll(true);
        // The call still returns 1 when the rights leave no channel; the empty set is the only
        // sign of it.
        EXPECT_EQ(SelectPlaybackSources(set), 1);
        EXPECT_EQ(static_cast<int>(Places(set).size()), kept) << groups << " " << word;
    }
}

TEST_F(ArchiveDialogs, SingleSourcesNeedNoDialogAndBothSourcesWithoutLocalRecordsOfferTheDevice) {
    LoginWithGroup(AllRights(), "u");
    station->AddChannels(3, 3, false);  // both sources, no local records
    station->Ch(2)->fSourceMask = 1;    // local only, and without records: dropped
    station->devices = {{"North", true, {0, 1}}};
    TChannelSet set;
    set.SetAll(true);
    EXPECT_EQ(SelectPlaybackSources(set), 1);
    EXPECT_EQ(Places(set), (std::vector<int>{0, 1}));
    EXPECT_EQ(station->Ch(0)->fSource, SOURCE_DEVICE);
    ASSERT_NE(DlgPlaybackFileSrc(), nullptr);
    // The dialog object exists and its rows are filled, but it is not shown, as no row has two
    // sources to choose from.
    EXPECT_FALSE(DlgPlaybackFileSrc()->isVisible());
    EXPECT_EQ(DlgPlaybackFileSrc()->CellImage(0, TDlgPlaybackFileSrc::kColumnLocal), -1);
    EXPECT_EQ(DlgPlaybackFileSrc()->CellImage(0, TDlgPlaybackFileSrc::kColumnRemote), 1);
}

TEST_F(ArchiveDialogs, SourceCellsFloatingBoxAndQuickChoices) {
    LoginWithGroup(AllRights(), "u");
    station->AddChannels(3, 3, true);
    station->Ch(1)->fSourceMask = 2;  // device archive only
    station->devices = {{"North", true, {0, 1, 2}}};
    TChannelSet set;
    set.SetAll(true);
    WhenModal([](QWidget* w) {
        auto* d = static_cast<TDlgPlaybackFileSrc*>(w);
        using D = TDlgPlaybackFileSrc;
        ASSERT_EQ(d->RowCount(), 3);
        EXPECT_TRUE(d->rbSelectOnlyOne->isChecked());
        // Cell images: 1 marks the chosen source, 2 one that is offered but not chosen, -1 one the
        // channel does not have. Row 0 therefore starts on local with remote on offer, and row 1
        // has the device alone.
        EXPECT_EQ(d->CellImage(0, D::kColumnLocal), 1);
        EXPECT_EQ(d->CellImage(0, D::kColumnRemote), 2);
        EXPECT_EQ(d->CellImage(1, D::kColumnLocal), -1);
        EXPECT_EQ(d->CellImage(1, D::kColumnRemote), 1);
        // the box over row 0's remote cell: unchecked; checking it moves the choice there
        QTreeWidgetItem* it = d->lvFileSrcSelect->topLevelItem(0);
        QRect r = d->lvFileSrcSelect->visualItemRect(it);
        QPoint remote(d->lvFileSrcSelect->columnViewportPosition(D::kColumnRemote) + 3, r.center().y());
        // The position is in the list's viewport coordinates; the 3 pixels put it just inside the
        // column. The one floating box serves whichever cell the mouse is over, so it must be
        // moved before it is clicked.
        d->MouseOverList(remote);
        ASSERT_TRUE(d->cbControl->isVisibleTo(d));
        EXPECT_FALSE(d->cbControl->isChecked());
        EXPECT_EQ(d->cbControl->width(), d->lvFileSrcSelect->columnWidth(D::kColumnRemote));
        d->cbControl->click();
        EXPECT_EQ(d->CellImage(0, D::kColumnLocal), 2);
        EXPECT_EQ(d->CellImage(0, D::kColumnRemote), 1);
        // unchecking leaves the row without a source
        d->cbControl->click();
        EXPECT_EQ(d->ChosenSource(0), -1);
        // the channel-name column shows no box; an empty cell a disabled one
        d->MouseOverList(QPoint(3, r.center().y()));
        EXPECT_FALSE(d->cbControl->isVisibleTo(d));
        QRect r1 = d->lvFileSrcSelect->visualItemRect(d->lvFileSrcSelect->topLevelItem(1));
        d->MouseOverList(QPoint(d->lvFileSrcSelect->columnViewportPosition(D::kColumnLocal) + 3, r1.center().y()));
        EXPECT_FALSE(d->cbControl->isEnabled());
        // Local with "Only one source": row 1 (device only) ends without a source
        d->btnLocal->click();
        EXPECT_FALSE(d->cbControl->isVisibleTo(d));
        // ChosenSource gives 0 for local, 1 for the device and -1 for none.
        EXPECT_EQ(d->ChosenSource(0), 0);
        EXPECT_EQ(d->ChosenSource(1), -1);
        // with priority the row takes the other source
        d->rbSelectWithPriority->setChecked(true);
        // The quick button is pressed again after the mode changes, since it applies the mode in
        // force at the click.
        d->btnLocal->click();
        EXPECT_EQ(d->ChosenSource(1), 1);
        d->btnRemote->click();
        EXPECT_EQ(d->ChosenSource(0), 1);
        EXPECT_EQ(d->ChosenSource(2), 1);
        d->btnOK->click();
    });
    EXPECT_EQ(SelectPlaybackSources(set), 1);
    EXPECT_EQ(Places(set), (std::vector<int>{0, 1, 2}));
    // Remote was the last quick choice, so every channel ends on the device, including 0 and 2,
    // which also had local records.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(station->Ch(i)->fSource, SOURCE_DEVICE) << i;
    // the quick choice stays for the next opening; Cancel returns 2 and changes nothing
    WhenModal([](QWidget* w) {
        auto* d = static_cast<TDlgPlaybackFileSrc*>(w);
        EXPECT_TRUE(d->rbSelectWithPriority->isChecked());
        d->btnCancel->click();
    });
    TChannelSet again;
    again.SetAll(true);
    EXPECT_EQ(SelectPlaybackSources(again), 2);
}

}  // namespace
