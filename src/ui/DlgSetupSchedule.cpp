// The "Schedule" page of the setup dialog: the recording schedules of the edit copy, their
// record modes painted into the week grid by dragging, their seconds and sound flag, and
// the channels assigned to them.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QSpinBox>
#include <QToolButton>
#include <QTreeWidget>

#include "channels/TDSP_List.h"
#include "channels/TVAC_Abstract.h"
#include "channels/TVAC_Overlay.h"
#include "core/TInterface.h"
#include "core/TSkinFace.h"
#include "core/TerTypeConst.h"
#include "engine/TSystem.h"
#include "ui/DlgInputStrName.h"
#include "ui/DlgSetup.h"
#include "ui/DlgSetupCommon.h"
#include "ui/ScheduleGrid.h"
#include "ui/TDrawGrid.h"

using namespace setupui;

namespace {

// Grey for a mode bit that is not set. The Disable swatch takes the same colour, so a switched-off
// quarter in the grid matches its legend.
constexpr int32_t kDisableColour = 0xC0C0C0;

// Null when there is no gSystem, so the handlers below test the result before they use it.
TSchedule* Schedules() { return gSystem ? gSystem->Schedule() : nullptr; }

}  // namespace

// Linear search of the channel list by system name. InitScheduleGrid hands this function to the
// schedule object as its channel-present query.
bool ChannelPresent(const std::string& sysName) {
    TDSP_List* list = gSystem ? gSystem->Channels() : nullptr;
    for (int i = 0; list && i < list->GetCount(); ++i) {
        // Declared inside the loop so that a null entry compares as an empty string and not as the
        // name of the channel before it.
        std::string name;
        if (TVAC_Abstract* ch = list->GetChannel(i)) ch->GetSysName(name);
        if (name == sysName) return true;
    }
    return false;
}

namespace {

}  // namespace

// Creates the widgets first and connects them at the end, so the start values set on the spin
// boxes reach no handler. Colours, day names and list contents come later, from InitScheduleGrid.
void TDlgSysSetup::BuildSchedulePage() {
    gbSchedule = Make<QGroupBox>(tsSchedule, "gbSchedule", {}, 4, 4, 768, 500);
    lvSchGr = List(gbSchedule, "lvSchGr", {"Schedule"}, 8, 8, 180, 170);
    bbtnSchGrNew = Make<QToolButton>(gbSchedule, "bbtnSchGrNew", "New", 8, 182, 56, 26);
    bbtnSchGrEdit = Make<QToolButton>(gbSchedule, "bbtnSchGrEdit", "Edit", 68, 182, 56, 26);
    bbtnSchGrDelete = Make<QToolButton>(gbSchedule, "bbtnSchGrDelete", "Delete", 128, 182, 60, 26);
    gbSchTimeLine = Make<QGroupBox>(gbSchedule, "gbSchTimeLine", "Schedule time line", 196, 4, 566, 340);
    Make<QLabel>(gbSchTimeLine, "lblSchRecTimeBefore", "Seconds before", 8, 24, 110, 22);
    rxseSchRecTimeBefore = Spin(gbSchTimeLine, "rxseSchRecTimeBefore", 120, 22, 2, 20);
    rxseSchRecTimeBefore->setValue(5);
    Make<QLabel>(gbSchTimeLine, "lblSchRecTimeAfter", "Seconds after", 210, 24, 110, 22);
    rxseSchRecTimeAfter = Spin(gbSchTimeLine, "rxseSchRecTimeAfter", 322, 22, 5, 60);
    rxseSchRecTimeAfter->setValue(10);
    cbSchRecSound = Make<QCheckBox>(gbSchTimeLine, "cbSchRecSound", "Sound recording", 414, 22, 140, 24);
    dgRecMode = Make<TDrawGrid>(gbSchTimeLine, "dgRecMode", {}, 8, 52, 550, 200);
    lblSchRecTime = Make<QLabel>(gbSchTimeLine, "lblSchRecTime", {}, 8, 256, 550, 20);
    gbRecModeSelect = Make<QGroupBox>(gbSchTimeLine, "gbRecModeSelect", "Record mode", 8, 278, 550, 56);
    struct TBox {
        QCheckBox** box;
        TShape** shape;
        const char* name;
        const char* shapeName;
        const char* text;
    };
    // Holds the addresses of the member pointers, so one loop can create swatch and check box and
    // store both. A further mode would also have to join the box lists in the connect loop below
    // and in cbRecModeClick, the mode bits in dgRecModeMouseMove and the stripes in
    // dgRecModeDrawCell.
    const TBox boxes[] = {{&cbRecModeCont, &shpRecModeCont, "cbRecModeCont", "shpRecModeCont", "Continiouse"},
                          {&cbRecModeMot, &shpRecModeMot, "cbRecModeMot", "shpRecModeMot", "Motion"},
                          {&cbRecModeAlrm, &shpRecModeAlrm, "cbRecModeAlrm", "shpRecModeAlrm", "Alarm sensor"},
                          {&cbRecModeMan, &shpRecModeMan, "cbRecModeMan", "shpRecModeMan", "Manual"},
                          {&cbRecModeDis, &shpRecModeDis, "cbRecModeDis", "shpRecModeDis", "Disable"}};
    int x = 8;
    for (const auto& b : boxes) {
        *b.shape = Make<TShape>(gbRecModeSelect, b.shapeName, {}, x, 25, 12, 12);
        *b.box = Make<QCheckBox>(gbRecModeSelect, b.name, b.text, x + 16, 20, 76, 22);
        // A step of 88 pixels puts the five swatches at x = 8, 96, 184, 272 and 360.
        x += 88;
    }
    shpRecModeDis->SetBrush(DelphiColor(kDisableColour));
    bbtnRecModeAll = Make<QToolButton>(gbRecModeSelect, "bbtnRecModeAll", "Apply to all", 448, 18, 96, 26);
    // Stays off until cbRecModeClick finds at least one ticked mode box.
    bbtnRecModeAll->setEnabled(false);
    gbSchChannel = Make<QGroupBox>(gbSchedule, "gbSchChannel", "Channels in group", 8, 212, 180, 284);
    cbSchChGrpAndFree = Make<QCheckBox>(gbSchChannel, "cbSchChGrpAndFree", "Show linked and free channel", 6, 20, 170, 20);
    cbSchChHideUnDef = Make<QCheckBox>(gbSchChannel, "cbSchChHideUnDef", "Hide undefined channels", 6, 42, 170, 20);
    cbSchChHideUnAct = Make<QCheckBox>(gbSchChannel, "cbSchChHideUnAct", "Hide unactive channels", 6, 64, 170, 20);
    for (QCheckBox* c : {cbSchChGrpAndFree, cbSchChHideUnDef, cbSchChHideUnAct}) {
        c->setChecked(true);
        // clicked is sent for user clicks and not for setChecked, so the default tick above does
        // not start a fill.
        connect(c, &QCheckBox::clicked, this, [this] { FillSchChannelList(); });
    }
    lvSchChannel = List(gbSchChannel, "lvSchChannel", {"Channel"}, 6, 88, 168, 160);
    bbtnSchAddChAll = Make<QToolButton>(gbSchChannel, "bbtnSchAddChAll", "Add all", 6, 252, 80, 26);
    bbtnSchDelChAll = Make<QToolButton>(gbSchChannel, "bbtnSchDelChAll", "Remove all", 92, 252, 82, 26);
    lblSchRecWarningNewCh = Make<QLabel>(gbSchedule, "lblSchRecWarningNewCh",
                                         "Warning! Find new channel in system, please save Sytem setup for add it to schedule",
                                         196, 350, 566, 40);
    lblSchRecWarningNewCh->setStyleSheet("color: red;");
    lblSchRecWarningNewCh->setWordWrap(true);
    lblSchRecWarningNewCh->hide();

    connect(lvSchGr, &QTreeWidget::itemSelectionChanged, this, [this] { lvSchGrSelectItem(); });
    // itemChanged also fires when code sets a check state. bbtnSchAddChAllClick relies on this to
    // assign the channels.
    connect(lvSchChannel, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* it, int) { lvSchChannelChange(it); });
    connect(bbtnSchAddChAll, &QToolButton::clicked, this, [this] { bbtnSchAddChAllClick(true); });
    connect(bbtnSchDelChAll, &QToolButton::clicked, this, [this] { bbtnSchAddChAllClick(false); });
    for (QToolButton* b : {bbtnSchGrNew, bbtnSchGrEdit, bbtnSchGrDelete})
        connect(b, &QToolButton::clicked, this, [this, b] { bbtnSchGrClick(b); });
    // valueChanged also fires on setValue, which is why lvSchGrSelectItem has to hold
    // OnChangeSchParam off while it loads a schedule.
    connect(rxseSchRecTimeBefore, &QSpinBox::valueChanged, this, [this] { OnChangeSchParam(); });
    connect(rxseSchRecTimeAfter, &QSpinBox::valueChanged, this, [this] { OnChangeSchParam(); });
    connect(cbSchRecSound, &QCheckBox::clicked, this, [this] { OnChangeSchParam(); });
    for (QCheckBox* c : {cbRecModeCont, cbRecModeMot, cbRecModeAlrm, cbRecModeMan, cbRecModeDis})
        connect(c, &QCheckBox::clicked, this, [this, c] { cbRecModeClick(c); });
    connect(bbtnRecModeAll, &QToolButton::clicked, this, [this] { bbtnRecModeAllClick(); });
    dgRecMode->OnDrawCell = [this](QPainter& g, int c, int r, const QRect& rc) { dgRecModeDrawCell(g, c, r, rc); };
    dgRecMode->OnMouseMove = [this](Qt::MouseButtons b, int px, int py) { dgRecModeMouseMove(b, px, py); };
}

// Refills the page from the edit copy and leaves no schedule selected. It also runs after a
// schedule is added, renamed or deleted, so a caller that wants a selection must set it
// afterwards.
void TDlgSysSetup::InitScheduleGrid() {
    if (TSkinFace* skin = gSystem ? gSystem->SkinFace() : nullptr) {
        shpRecModeCont->SetBrush(DelphiColor(skin->PlayClrRecCont));
        shpRecModeMot->SetBrush(DelphiColor(skin->PlayClrRecMotion));
        shpRecModeAlrm->SetBrush(DelphiColor(skin->PlayClrRecAlarm));
        shpRecModeMan->SetBrush(DelphiColor(skin->PlayClrRecManual));
    }
    fDayNames.clear();
    // The day names are borrowed from the auto-reboot day list, so both pages show the same texts.
    // A short list is padded with numbers, for example "5" and "6" after five names, because the
    // grid indexes seven entries without a check.
    for (int i = 0; i < chlbAutoRebootDay->count(); ++i) fDayNames.push_back(chlbAutoRebootDay->item(i)->text().toStdString());
    while (fDayNames.size() < 7) fDayNames.push_back(std::to_string(fDayNames.size()));
    // Needs the finished names, since the grid is sized by the widest of them.
    schedgrid::SizeGrid(*dgRecMode, schedgrid::WidestName(*dgRecMode, fDayNames));
    lblSchRecTime->clear();
    if (TSchedule* s = Schedules()) {
        s->SetChannelPresentQuery(ChannelPresent);
        TTreeScheduleList view(lvSchGr, false);
        s->FillScheduleList(&view, SCHEDULE_RECORDING);
    }
    {
        // Signals are blocked so that dropping the selection does not run lvSchGrSelectItem here.
        // It is called once below, after the drag state has been reset.
        QSignalBlocker b(lvSchGr);
        lvSchGr->setCurrentItem(nullptr);
        lvSchGr->clearSelection();
    }
    fSchDragSlot = fSchDragDay = -1;
    lvSchGrSelectItem();
}

// The current item counts only while it is also selected, because Qt can keep a current item after
// the selection is cleared. The result is the index stored in the item, not its row, and -1 means
// none.
int TDlgSysSetup::SelectedSchedule() const {
    QTreeWidgetItem* it = lvSchGr->currentItem();
    return it && it->isSelected() ? ItemData(it) : -1;
}

void TDlgSysSetup::lvSchGrSelectItem() {
    TSchedule* s = Schedules();
    const int idx = SelectedSchedule();
    bbtnSchGrNew->setEnabled(s && s->EditCount() < MaxSchedules);
    // Schedules 0 and 1 cannot be renamed, deleted or painted. Their seconds, sound flag and
    // channels can still be changed, as those handlers accept any index from 0 up.
    const bool user = idx > 1;
    bbtnSchGrEdit->setEnabled(user);
    bbtnSchGrDelete->setEnabled(user);
    dgRecMode->setEnabled(user);
    gbRecModeSelect->setEnabled(user);
    gbRecModeSelect->setVisible(user);
    gbSchTimeLine->setVisible(idx >= 0);
    gbSchChannel->setVisible(idx >= 0);
    if (!s || idx < 0 || idx >= s->EditCount()) {
        QSignalBlocker b(lvSchChannel);
        lvSchChannel->clear();
        dgRecMode->update();
        return;
    }
    // The page works on this copy. Handlers change fSchWork and then write the whole record back
    // with SetSchedule.
    fSchWork = s->GetSchedule(idx);
    // The disabled group serves as a loading flag that OnChangeSchParam tests. Without it, the
    // first setValue would store the new TimeBefore together with the seconds after and the sound
    // flag still shown from the previous schedule.
    gbSchTimeLine->setEnabled(false);
    rxseSchRecTimeBefore->setValue(fSchWork.TimeBefore);
    rxseSchRecTimeAfter->setValue(fSchWork.TimeAfter);
    cbSchRecSound->setChecked(fSchWork.EnableSound != 0);
    gbSchTimeLine->setEnabled(true);
    FillSchChannelList();
    dgRecMode->update();
}

void TDlgSysSetup::FillSchChannelList() {
    TSchedule* s = Schedules();
    const int idx = SelectedSchedule();
    if (!s || idx < 0) return;
    TTreeScheduleList view(lvSchChannel, true);
    // The two hide boxes are passed negated and the third as it is. The delete branch of
    // bbtnSchGrClick passes true, true, false, which equals all three boxes unticked.
    s->FillChannelList(idx, &view, !cbSchChHideUnAct->isChecked(), !cbSchChHideUnDef->isChecked(),
                       cbSchChGrpAndFree->isChecked());
}

void TDlgSysSetup::lvSchChannelChange(QTreeWidgetItem* item) {
    TSchedule* s = Schedules();
    const int idx = SelectedSchedule();
    if (!s || idx < 0 || !item) return;
    // A tick assigns the channel to the selected schedule and clearing it passes -1. The channel
    // is identified by the number stored in the item, so filtering the list does not shift it.
    s->AssignChannel(ItemData(item), item->checkState(0) == Qt::Checked ? idx : -1, SCHEDULE_RECORDING);
}

void TDlgSysSetup::bbtnSchAddChAllClick(bool add) {
    // Does no assignment itself: a changed check state raises itemChanged, which lands in
    // lvSchChannelChange. Channels hidden by the filter boxes are not in the list and keep their
    // schedule.
    for (int i = 0; i < lvSchChannel->topLevelItemCount(); ++i)
        lvSchChannel->topLevelItem(i)->setCheckState(0, add ? Qt::Checked : Qt::Unchecked);
}

void TDlgSysSetup::bbtnSchGrClick(QObject* sender) {
    TSchedule* s = Schedules();
    if (!s) return;
    const int idx = SelectedSchedule();
    if (sender == bbtnSchGrNew) {
        // Any result but 1 means the name was not accepted, and the schedules stay as they are.
        if (InputNameString(NAME_INPUT_SCHEDULE, "") != 1) return;
        TScheduleRecord r;
        r.Name = InputNameText();
        r.Kind = SCHEDULE_RECORDING;
        const int added = s->AddSchedule(r);
        // The refill clears the selection, so the new schedule is looked up by its stored index
        // and made current. If no item carries that index, nothing is selected.
        InitScheduleGrid();
        for (int i = 0; i < lvSchGr->topLevelItemCount(); ++i)
            if (ItemData(lvSchGr->topLevelItem(i)) == added) lvSchGr->setCurrentItem(lvSchGr->topLevelItem(i));
    } else if (sender == bbtnSchGrEdit) {
        if (idx <= 1) return;
        if (InputNameString(NAME_INPUT_SCHEDULE, fSchWork.Name) != 1) return;
        // fSchWork is the full record of the selected schedule, so renaming keeps its painted
        // modes, seconds and sound flag.
        fSchWork.Name = InputNameText();
        s->SetSchedule(idx, fSchWork);
        InitScheduleGrid();
    } else if (sender == bbtnSchGrDelete) {
        if (idx <= 1) return;
        // With a null view the call is used just for its count. A schedule that still has channels
        // is not deleted; the user gets a warning instead.
        if (s->FillChannelList(idx, nullptr, true, true, false) > 0) {
            if (gInterface) gInterface->ShowMessageKey("DlgSysSetSch_OnDelGrp", TMsgDlgType::mtWarning, mbOK);
            return;
        }
        s->DeleteSchedule(idx);
        InitScheduleGrid();
    }
}

void TDlgSysSetup::OnChangeSchParam() {
    TSchedule* s = Schedules();
    const int idx = SelectedSchedule();
    // The group is disabled while lvSchGrSelectItem loads values, and changes made then must not
    // be written back.
    if (!s || idx < 0 || !gbSchTimeLine->isEnabled()) return;
    fSchWork.TimeBefore = rxseSchRecTimeBefore->value();
    fSchWork.TimeAfter = rxseSchRecTimeAfter->value();
    fSchWork.EnableSound = cbSchRecSound->isChecked() ? 1 : 0;
    s->SetSchedule(idx, fSchWork);
}

// Keeps Disable and the four modes exclusive, while the four can be combined freely. The
// setChecked calls send no clicked signal, so the handler does not call itself.
void TDlgSysSetup::cbRecModeClick(QCheckBox* sender) {
    if (sender && sender->isChecked()) {
        if (sender == cbRecModeDis) {
            for (QCheckBox* c : {cbRecModeCont, cbRecModeMot, cbRecModeAlrm, cbRecModeMan}) c->setChecked(false);
        } else {
            cbRecModeDis->setChecked(false);
        }
    }
    bool any = false;
    for (QCheckBox* c : {cbRecModeCont, cbRecModeMot, cbRecModeAlrm, cbRecModeMan, cbRecModeDis}) any = any || c->isChecked();
    bbtnRecModeAll->setEnabled(any);
}

// Plays a drag across the whole grid through the mouse handler: the first call sets the anchor,
// the second paints up to the last cell, and the third, without a button, ends the drag.
void TDlgSysSetup::bbtnRecModeAllClick() {
    int x1, y1, x2, y2;
    schedgrid::FirstAndLastPoints(*dgRecMode, x1, y1, x2, y2);
    dgRecModeMouseMove(Qt::LeftButton, x1, y1);
    dgRecModeMouseMove(Qt::LeftButton, x2, y2);
    dgRecModeMouseMove(Qt::NoButton, x2, y2);
}

// Row 0 holds the hours and column 0 the days. The other cells show one hour as four quarter bars,
// each split into four mode stripes.
void TDlgSysSetup::dgRecModeDrawCell(QPainter& g, int col, int row, const QRect& rc) {
    g.setPen(Qt::black);
    if (col == 0 && row >= 1 && row <= 7) {
        QString name = QString::fromStdString(fDayNames[static_cast<size_t>(row - 1)]);
        int w = g.fontMetrics().horizontalAdvance(name);
        // Right-aligned with a 4 pixel margin. QRect::right() is the last pixel inside, hence the
        // + 1, and drawText expects the baseline, hence the ascent.
        g.drawText(rc.right() + 1 - 4 - w, rc.top() + 3 + g.fontMetrics().ascent(), name);
        return;
    }
    if (row == 0 && col >= 1) {
        // Column 1 shows "00" and column 24 shows "23".
        g.drawText(rc.left() + 3, rc.top() + 3 + g.fontMetrics().ascent(), QString::asprintf("%.2d", col - 1));
        return;
    }
    if (row < 1 || col < 1) return;
    g.fillRect(rc, dgRecMode->FixedColor);
    const int w = rc.width(), H = rc.height();
    // Four bars of width q with three 1 pixel gaps are centred in the cell. A width of 22 gives q
    // = 4 and an offset of (3 - 1) / 2 = 1, so the bars start at 1, 6, 11 and 16.
    const int left = rc.left() + ((w - 3) % 4 - 1) / 2;
    // One fifth of the height stays free above the four stripes. A height of 20 gives d = 4 and
    // stripes starting at 4, 8, 12 and 16.
    const int d = H / 5;
    const int q = (w - 3) / 4;
    TSkinFace* skin = gSystem ? gSystem->SkinFace() : nullptr;
    // stripes from the top: alarm, motion, manual, continuous
    const struct {
        int bit;
        int32_t colour;
    } stripes[4] = {{RECMODE_ALARM, skin ? skin->PlayClrRecAlarm : 0},
                    {RECMODE_MOTION, skin ? skin->PlayClrRecMotion : 0},
                    {RECMODE_MANUAL, skin ? skin->PlayClrRecManual : 0},
                    {RECMODE_CONTINUOUS, skin ? skin->PlayClrRecCont : 0}};
    for (int i = 0; i < 4; ++i) {
        // A day has 96 quarters. Column 3 with i = 2 reads slot 10, which is 02:30; column 24 with
        // i = 3 reads slot 95, the last one.
        const int16_t v = fSchWork.TimeAxis[static_cast<size_t>(row - 1)][static_cast<size_t>((col - 1) * 4 + i)];
        const int x = left + i * (q + 1);
        for (int s = 0; s < 4; ++s)
            g.fillRect(QRect(x, rc.top() + d + s * d, q, d),
                       DelphiColor((v & stripes[s].bit) ? stripes[s].colour : kDisableColour));
    }
}

// Paints a rectangle of days and quarters from the anchor to the mouse. fSchDragSlot below 0 means
// no drag is running.
void TDlgSysSetup::dgRecModeMouseMove(Qt::MouseButtons buttons, int x, int y) {
    int day, quarter;
    schedgrid::HitCell(*dgRecMode, x, y, day, quarter);
    if (day < 0 || quarter < 0) {
        lblSchRecTime->clear();
        // Leaving the grid ends the drag but keeps what was painted. Coming back with the button
        // still down sets a new anchor.
        fSchDragSlot = fSchDragDay = -1;
        return;
    }
    lblSchRecTime->setText(QString::fromStdString(schedgrid::QuarterText(fDayNames[static_cast<size_t>(day)], quarter)));
    TSchedule* s = Schedules();
    const int idx = SelectedSchedule();
    if (!(buttons & Qt::LeftButton)) {
        fSchDragSlot = fSchDragDay = -1;
        dgRecMode->unsetCursor();
        return;
    }
    if (!s || idx <= 1 || !dgRecMode->isEnabled()) return;
    // The first move with the button down sets the anchor and saves the schedule; painting starts
    // with the next move.
    if (fSchDragSlot < 0) {
        fSchDragSlot = quarter;
        fSchDragDay = day;
        fSchSaved = fSchWork;
        return;
    }
    dgRecMode->setCursor(Qt::CrossCursor);
    int16_t modes = 0;
    // Modes stays 0 for Disable and also when no box is ticked, so both erase the rectangle.
    if (!cbRecModeDis->isChecked()) {
        if (cbRecModeCont->isChecked()) modes |= RECMODE_CONTINUOUS;
        if (cbRecModeMot->isChecked()) modes |= RECMODE_MOTION;
        if (cbRecModeAlrm->isChecked()) modes |= RECMODE_ALARM;
        if (cbRecModeMan->isChecked()) modes |= RECMODE_MANUAL;
    }
    // Starts again from the saved state so that a shrinking rectangle gives slots back. Dragging
    // from quarter 8 to 20 and back to 12 leaves 8 to 12 changed and restores 13 to 20.
    fSchWork = fSchSaved;
    // The corners are passed in drag order, so the first can lie right of or below the second. The
    // far corner is the quarter under the mouse itself, not one past it.
    TSchedule::SetSlots(fSchWork, TRect{fSchDragSlot, fSchDragDay, quarter, day}, modes);
    // Stored on every painting move, so releasing the button has nothing left to commit.
    s->SetSchedule(idx, fSchWork);
    dgRecMode->repaint();
}
