/*
 * Lets the user pick the channels to play back: the whole system, ticked IP devices or one screen
 * layout. SelectPlaybackChannels is the entry: it skips the dialog when there are fewer than two
 * devices, otherwise runs it and lets TakeChoice turn the controls into a TChannelSet.
 * FormActivate refills the lists at each opening, and fDevices and fLayouts map list rows back to
 * device and layout numbers. UpdateControls allows OK only for a usable choice.
 */
#include "ui/DlgRecSrc.h"

#include <QComboBox>
#include <QEvent>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "channels/TVAC_Abstract.h"
#include "core/TInterface.h"
#include "engine/TScreenDevision.h"
#include "platform/rtl/Format.h"
#include "ui/ArchiveStation.h"
#include "ui/LocalizedForm.h"

namespace {
QPointer<TDlgSelRecSource> gDlg;
}

// The three radio buttons share this dialog as parent, which makes Qt keep them exclusive. The
// first is ticked before the signals are connected.
TDlgSelRecSource::TDlgSelRecSource() {
    setObjectName("DlgSelRecSource");
    setWindowTitle("Select playback source");
    setModal(true);
    auto* lay = new QVBoxLayout(this);
    rbShowAllChannels = new QRadioButton("Show all system channels", this);
    rbShowAllChannels->setObjectName("rbShowAllChannels");
    rbShowByIPDevice = new QRadioButton("Show selected IP device channel only", this);
    rbShowByIPDevice->setObjectName("rbShowByIPDevice");
    cbIPDevList = new QListWidget(this);
    cbIPDevList->setObjectName("cbIPDevList");
    rbShowByUserScreen = new QRadioButton("Show selected user screen channel", this);
    rbShowByUserScreen->setObjectName("rbShowByUserScreen");
    cbUserScreen = new QComboBox(this);
    cbUserScreen->setObjectName("cbUserScreen");
    auto* buttons = new QHBoxLayout();
    btnOK = new QPushButton("OK", this);
    btnOK->setObjectName("btnOK");
    btnOK->setDefault(true);
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    for (QWidget* w : std::initializer_list<QWidget*>{rbShowAllChannels, rbShowByIPDevice, cbIPDevList,
                                                      rbShowByUserScreen, cbUserScreen})
        lay->addWidget(w);
    lay->addLayout(buttons);
    rbShowAllChannels->setChecked(true);
    // toggled fires for the button going off as well as the one going on, so UpdateControls runs
    // twice per switch and must rely on current states alone.
    for (QRadioButton* rb : {rbShowAllChannels, rbShowByIPDevice, rbShowByUserScreen})
        connect(rb, &QRadioButton::toggled, this, [this] { UpdateControls(); });
    connect(cbIPDevList, &QListWidget::itemChanged, this, [this] { UpdateControls(); });
    connect(cbUserScreen, &QComboBox::currentIndexChanged, this, [this] { UpdateControls(); });
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    resize(360, 320);
}

bool TDlgSelRecSource::event(QEvent* e) {
    bool r = QDialog::event(e);
    // Spontaneous show events come from the window system, such as restoring a minimised window,
    // and must not reset the user's choice.
    if (e->type() == QEvent::Show && !e->spontaneous()) FormActivate();
    return r;
}

void TDlgSelRecSource::FormActivate() {
    // True only while SelectPlaybackChannels runs the dialog, so showing it some other way leaves
    // the lists alone.
    if (!fOpening) return;
    IArchiveStation* st = ArchiveStation();
    // Keeps the refill from running UpdateControls for single items; one call at the end covers
    // it.
    const QSignalBlocker b1(cbIPDevList), b2(cbUserScreen);
    cbIPDevList->clear();
    fDevices.clear();
    const std::string noHost = gInterface ? gInterface->ReadMessageText("IPDEviceLogErrNoHost") : std::string();
    for (int d = 0; d < st->DeviceCount(); ++d) {
        bool in = st->DeviceLoggedIn(d);
        std::string name = st->DeviceName(d);
        if (!in) name = rtl::Format("%s (%s)", name, noHost);
        auto* it = new QListWidgetItem(QString::fromStdString(name), cbIPDevList);
        Qt::ItemFlags f = Qt::ItemIsUserCheckable | Qt::ItemIsSelectable;
        // A device that is not logged in stays listed, with the reason after its name, but cannot
        // be ticked.
        if (in) f |= Qt::ItemIsEnabled;
        it->setFlags(f);
        it->setCheckState(Qt::Unchecked);
        fDevices.push_back(d);
    }
    cbUserScreen->clear();
    fLayouts.clear();
    TScreenDevision* sd = st->ScreenDevision();
    if (gUser && sd) {
        for (int32_t n : gUser->CurGroup().Layouts) {
            // Negative entries are skipped, so rows and layout positions can differ: layouts 3,
            // -1, 7 give two rows, and fLayouts holds 3 and 7.
            if (n < 0) continue;
            cbUserScreen->addItem(QString::fromStdString(sd->DisplayName(n)));
            fLayouts.push_back(n);
        }
    }
    // No layout is preselected, so this choice needs an explicit pick before OK is enabled.
    cbUserScreen->setCurrentIndex(-1);
    rbShowAllChannels->setChecked(true);
    UpdateControls();
}

// OK needs all channels, at least one ticked device that is enabled, or a selected layout. The
// list and the combo box follow their radio buttons.
void TDlgSelRecSource::UpdateControls() {
    bool ok = rbShowAllChannels->isChecked();
    cbIPDevList->setEnabled(rbShowByIPDevice->isChecked());
    if (rbShowByIPDevice->isChecked()) {
        for (int i = 0; i < cbIPDevList->count(); ++i) {
            QListWidgetItem* it = cbIPDevList->item(i);
            if ((it->flags() & Qt::ItemIsEnabled) && it->checkState() == Qt::Checked) ok = true;
        }
    }
    cbUserScreen->setEnabled(rbShowByUserScreen->isChecked());
    if (rbShowByUserScreen->isChecked() && cbUserScreen->currentIndex() >= 0) ok = true;
    btnOK->setEnabled(ok);
}

// Answers 1 for all channels, 2 for a device or layout choice and -1 if no layout is found. The
// set is cleared first, so it is empty after -1.
int TDlgSelRecSource::TakeChoice(TChannelSet& Set) const {
    IArchiveStation* st = ArchiveStation();
    Set.SetAll(false);
    const int count = st->ChannelCount();
    if (rbShowAllChannels->isChecked()) {
        for (int i = 0; i < count; ++i) Set.Set(i);
        return 1;
    }
    if (rbShowByIPDevice->isChecked()) {
        for (int i = 0; i < cbIPDevList->count(); ++i) {
            QListWidgetItem* it = cbIPDevList->item(i);
            if (!(it->flags() & Qt::ItemIsEnabled) || it->checkState() != Qt::Checked) continue;
            for (int place : st->DeviceChannelPlaces(fDevices[static_cast<size_t>(i)]))
                if (place >= 0 && place < count) Set.Set(place);
        }
        return 2;
    }
    int item = cbUserScreen->currentIndex();
    TScreenDevision* sd = st->ScreenDevision();
    const TScreenLayout* l =
        sd && item >= 0 && item < static_cast<int>(fLayouts.size()) ? sd->GetLayout(fLayouts[static_cast<size_t>(item)]) : nullptr;
    if (!l) return -1;
    // The layout's own count is capped at the size of the cell array.
    const int cells = std::min(l->Count, kLayoutCells);
    // A user layout stores channel numbers, which are looked up among the registered channels; the
    // first match gives the place, and a number without a match is dropped. In other layouts the
    // cell index is the place, so four cells select places 0 to 3.
    if (l->Flags & LAYOUT_USER) {
        for (int c = 0; c < cells; ++c) {
            int number = l->Channels[static_cast<size_t>(c)];
            if (number < 0) continue;
            for (int i = 0; i < count; ++i) {
                TVAC_Abstract* ch = st->Channel(i);
                if (ch && ch->RegisterChannel() == number) {
                    Set.Set(i);
                    break;
                }
            }
        }
    } else {
        for (int c = 0; c < cells; ++c) Set.Set(c);
    }
    return 2;
}

TDlgSelRecSource* DlgSelRecSource() { return gDlg.data(); }

// Reflects the radio button as last left, also after the dialog has closed.
bool ChannelChoiceByIPDevice() { return gDlg && gDlg->rbShowByIPDevice->isChecked(); }

// Answers 0 when there was nothing to choose, -1 when cancelled or without a layout, and otherwise
// TakeChoice's 1 or 2. Cancelling leaves Set as the caller passed it.
int SelectPlaybackChannels(TChannelSet& Set) {
    IArchiveStation* st = ArchiveStation();
    if (st->DeviceCount() < 2) {
        Set.SetAll(true);
        // Resets an earlier choice, so that ChannelChoiceByIPDevice does not go on answering true.
        if (gDlg) gDlg->rbShowAllChannels->setChecked(true);
        return 0;
    }
    CreateLocalizedForm(gDlg);
    TDlgSelRecSource* dlg = gDlg.data();
    // Must be set before exec, because the show event that fills the lists comes from inside it.
    dlg->fOpening = true;
    int r = dlg->exec() == QDialog::Accepted ? 1 : -1;
    if (r == 1) r = dlg->TakeChoice(Set);
    dlg->fOpening = false;
    return r;
}
