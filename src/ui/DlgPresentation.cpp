/*
 * Builds the modal presentation dialog, moves its settings in and out of gSystem, and paints
 * weekly schedules by mouse. ShowPresentationParams loads TPresentation into the controls, runs
 * the dialog and writes a changed copy back on OK. Schedule edits take another path: a handler
 * changes fWork, the working copy of the selected record, hands it to TSchedule and shows "Save
 * changes" in place of OK. RefreshView then rebuilds the list and reloads fWork through
 * lvSchGrSelectItem. Mouse painting skips that refresh, since RefreshView also ends a drag.
 */
#include "ui/DlgPresentation.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimeEdit>
#include <QToolButton>
#include <QTreeWidget>

#include <cmath>

#include "channels/TDSP_List.h"
#include "channels/TVAC_Abstract.h"
#include "channels/TVAC_Overlay.h"
#include "core/TInterface.h"
#include "core/TSkinFace.h"
#include "engine/TSystem.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/TDateTime.h"
#include "ui/ControlMaker.h"
#include "ui/DlgInputStrName.h"
#include "ui/LocalizedForm.h"
#include "ui/ScheduleGrid.h"
#include "ui/TDrawGrid.h"

namespace {

// Shared by the functions at the end of the file; being a QPointer, it turns null when the dialog
// is destroyed.
QPointer<TDlgPresentationParam> gDlg;

// The colour of a stripe whose mode is not set.
constexpr uint32_t kDisableColour = 0xC0C0C0;

using uiform::Make;

// Setting the range also lifts the box's initial 0 to lo, so seSwTime starts at 5. That happens
// before a handler is connected, so nothing reacts to it.
QSpinBox* Spin(QWidget* parent, const char* name, int x, int y, int lo, int hi, int step = 1) {
    auto* s = Make<QSpinBox>(parent, name, {}, x, y, 70, 24);
    s->setRange(lo, hi);
    s->setSingleStep(step);
    return s;
}

QTreeWidget* List(QWidget* parent, const char* name, const char* column, int x, int y, int w, int h) {
    auto* t = Make<QTreeWidget>(parent, name, {}, x, y, w, h);
    t->setColumnCount(1);
    t->setHeaderLabels({column});
    t->setRootIsDecorated(false);
    return t;
}

// Day 0 of a TDateTime is 30 December 1899 and the fraction is the time of day, so floor keeps the
// whole days: 2.75 gives 1 January 1900.
QDate DateOfDT(rtl::TDateTime dt) { return QDate(1899, 12, 30).addDays(static_cast<qint64>(std::floor(dt))); }
// Takes the fraction as milliseconds since midnight: 0.75 is 64800000 ms, or 18:00. The remainder
// keeps the count below one day.
QTime TimeOfDT(rtl::TDateTime dt) {
    int64_t ms = rtl::DateTimeToMs(rtl::TimeOf(dt));
    return QTime(0, 0).addMSecs(static_cast<int>(ms % 86400000));
}
// Reverse of DateOfDT and TimeOfDT: whole days from the same base date, then the milliseconds
// since midnight added on top.
rtl::TDateTime ToDT(const QDate& d, const QTime& t) {
    rtl::TDateTime date = static_cast<double>(QDate(1899, 12, 30).daysTo(d));
    return rtl::IncMilliSecond(date, QTime(0, 0).msecsTo(t));
}

// Null while there is no gSystem, so callers test the result before using it.
TSchedule* Schedules() { return gSystem ? gSystem->Schedule() : nullptr; }

}  // namespace

// Works on the three colour bytes separately. Bits of a mask that grows with the hours are
// cleared, then a small floor is or-ed in. For 63 hours the mask is 63 * 160 / 63 = 160 (0xA0) and
// the floor 63 / 4 = 15, so 0xFF becomes 0x5F and 0x00 becomes 0x0F. For 1 hour the mask is 2 and
// the floor 0, so 0xFF becomes 0xFD.
uint32_t Shade(uint32_t colour, int hours) {
    if (hours <= 0) return colour;
    const uint8_t mask = static_cast<uint8_t>(hours * 160 / 63);
    const uint8_t add = static_cast<uint8_t>(hours / 4);
    uint32_t out = 0;
    for (int b = 0; b < 3; ++b) {
        uint8_t v = static_cast<uint8_t>(colour >> (8 * b));
        v = static_cast<uint8_t>((v & ~mask) | add);
        out |= static_cast<uint32_t>(v) << (8 * b);
    }
    return out;
}

// The "\r\n" pair has to be replaced before the single "\r": "a\r\nb" gives "a~@~b", while the
// other order would turn the pair into two breaks and add an empty line.
std::string JoinOSDLines(const std::string& text) {
    return rtl::ReplaceAll(rtl::ReplaceAll(rtl::ReplaceAll(text, "\r\n", "\n"), "\r", "\n"), "\n", "~@~");
}
std::string SplitOSDLines(const std::string& value) { return rtl::ReplaceAll(value, "~@~", "\n"); }

// Creates the controls at fixed positions, fills them with nothing but defaults, and connects the
// handlers last, so building the form does not run them.
TDlgPresentationParam::TDlgPresentationParam() : QDialog(nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName("DlgPresentationParam");
    setWindowTitle("Presentation param");
    setFixedSize(760, 520);
    pcMain = Make<QTabWidget>(this, "pcMain", {}, 8, 8, 744, 460);

    tsMain = new QWidget();
    tsMain->setObjectName("tsMain");
    pcMain->addTab(tsMain, "Main options");
    cbShowSCH = Make<QCheckBox>(tsMain, "cbShowSCH", "Show scheduled video", 16, 16, 400, 22);
    cbShowRT = Make<QCheckBox>(tsMain, "cbShowRT", "Show realtime video", 16, 44, 400, 22);
    cbShowPB = Make<QCheckBox>(tsMain, "cbShowPB", "Show playback video", 16, 72, 400, 22);
    pnlParamShowPB = Make<QWidget>(tsMain, "pnlParamShowPB", {}, 32, 98, 500, 34);
    dtpDate = Make<QDateEdit>(pnlParamShowPB, "dtpDate", {}, 0, 4, 130, 24);
    dtpDate->setCalendarPopup(true);
    dtpTimeBegin = Make<QTimeEdit>(pnlParamShowPB, "dtpTimeBegin", {}, 140, 4, 110, 24);
    dtpTimeBegin->setDisplayFormat("HH:mm:ss");
    dtpTimeEnd = Make<QTimeEdit>(pnlParamShowPB, "dtpTimeEnd", {}, 260, 4, 110, 24);
    dtpTimeEnd->setDisplayFormat("HH:mm:ss");
    pnlParamShowTime = Make<QWidget>(tsMain, "pnlParamShowTime", {}, 16, 140, 500, 34);
    Make<QLabel>(pnlParamShowTime, "lblSwTime", "Channel's switch time (sec):", 0, 6, 220, 22);
    seSwTime = Spin(pnlParamShowTime, "seSwTime", 230, 4, 5, 99999, 5);
    cbPrFullScrn = Make<QCheckBox>(tsMain, "cbPrFullScrn", "After presentation run goto full screen mode", 16, 184, 500, 22);

    tsSchedule = new QWidget();
    tsSchedule->setObjectName("tsSchedule");
    pcMain->addTab(tsSchedule, "Schedule");
    lvSchGr = List(tsSchedule, "lvSchGr", "Schedule group", 8, 8, 200, 150);
    bbtnSchGrNew = Make<QToolButton>(tsSchedule, "bbtnSchGrNew", "New", 8, 162, 64, 26);
    bbtnSchGrEdit = Make<QToolButton>(tsSchedule, "bbtnSchGrEdit", "Edit", 76, 162, 64, 26);
    bbtnSchGrDelete = Make<QToolButton>(tsSchedule, "bbtnSchGrDelete", "Delete", 144, 162, 64, 26);
    lvSchChannel = List(tsSchedule, "lvSchChannel", "Channel name", 8, 194, 200, 230);
    gbSchTimeLine = Make<QGroupBox>(tsSchedule, "gbSchTimeLine", "Schedule time line", 216, 4, 516, 420);
    Make<QLabel>(gbSchTimeLine, "lblSchTime1", "Show time 1 (sec)", 8, 22, 130, 22);
    rxseSchTime1 = Spin(gbSchTimeLine, "rxseSchTime1", 140, 20, 2, 20);
    Make<QLabel>(gbSchTimeLine, "lblSchTime2", "Show time 2 (sec)", 230, 22, 130, 22);
    rxseSchTime2 = Spin(gbSchTimeLine, "rxseSchTime2", 362, 20, 5, 60);
    dgRecMode = Make<TDrawGrid>(gbSchTimeLine, "dgRecMode", {}, 8, 52, 500, 200);
    lblSchRecTime = Make<QLabel>(gbSchTimeLine, "lblSchRecTime", {}, 8, 256, 500, 20);
    // Never shown: its text is the format template that dgRecModeMouseMove reads back, kept in a
    // label so that a translation of the form can replace it. The arguments are the time text,
    // then the hours.
    lblArchOffset = Make<QLabel>(gbSchTimeLine, "lblArchOffset", "%s Mode:[Playback -%d Hours]", 8, 256, 500, 20);
    lblArchOffset->hide();
    struct TModeBox {
        QCheckBox** box;
        TShape** shape;
        const char* name;
        const char* shapeName;
        const char* text;
    };
    // Holds the addresses of the member pointers, so that the loop can create both controls of a
    // row and store them in the members.
    const TModeBox modes[] = {{&cbPrModeRTime1, &shpPrModeRTime1, "cbPrModeRTime1", "shpPrModeRTime1", "Show realtime delay 1"},
                              {&cbPrModeRTime2, &shpPrModeRTime2, "cbPrModeRTime2", "shpPrModeRTime2", "Show realtime delay 2"},
                              {&cbPrModePBack1, &shpPrModePBack1, "cbPrModePBack1", "shpPrModePBack1", "Show playback delay 1"},
                              {&cbPrModePBack2, &shpPrModePBack2, "cbPrModePBack2", "shpPrModePBack2", "Show playback delay 2"},
                              {&cbPrModeDis, &shpPrModeDis, "cbPrModeDis", "shpPrModeDis", "Disable"}};
    // Rows are 26 apart, at 282, 308, 334, 360 and 386. The hours controls placed below around y
    // 334 therefore sit beside the first playback row.
    int y = 282;
    for (const auto& m : modes) {
        *m.shape = Make<TShape>(gbSchTimeLine, m.shapeName, {}, 8, y + 3, 16, 16);
        *m.box = Make<QCheckBox>(gbSchTimeLine, m.name, m.text, 30, y, 220, 22);
        y += 26;
    }
    // This colour does not depend on the skin, so it is set once here; the other four shapes get
    // theirs in RefreshView.
    shpPrModeDis->SetBrush(DelphiColor(static_cast<int32_t>(kDisableColour)));
    lblSchHoursBefore = Make<QLabel>(gbSchTimeLine, "lblSchHoursBefore", "Hours before", 270, 334, 110, 22);
    shpSchHoursBefore = Make<TShape>(gbSchTimeLine, "shpSchHoursBefore", {}, 384, 337, 16, 16);
    rxseSchHoursBefore = Spin(gbSchTimeLine, "rxseSchHoursBefore", 406, 332, 1, 63);
    bbtnSchModeAll = Make<QToolButton>(gbSchTimeLine, "bbtnSchModeAll", "Apply to all", 270, 384, 120, 26);

    tsOSD = new QWidget();
    tsOSD->setObjectName("tsOSD");
    pcMain->addTab(tsOSD, "OSD text");
    memOSDText = Make<QPlainTextEdit>(tsOSD, "memOSDText", {}, 8, 8, 724, 410);

    btnSaveChanges = Make<QPushButton>(this, "btnSaveChanges", "Save changes", 8, 480, 120, 30);
    lblSchNewWarning = Make<QLabel>(this, "lblSchNewWarning", "Schedules were changed: save the changes first", 136, 484, 400, 22);
    lblSchNewWarning->setStyleSheet("color: red;");
    // The hidden state of this button doubles as the "no unsaved schedule edits" flag that
    // RefreshView reads.
    btnSaveChanges->hide();
    lblSchNewWarning->hide();
    btnOK = Make<QPushButton>(this, "btnOK", "OK", 568, 480, 88, 30);
    btnOK->setDefault(true);
    btnCancel = Make<QPushButton>(this, "btnCancel", "Cancel", 664, 480, 88, 30);

    connect(btnOK, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
    connect(btnSaveChanges, &QPushButton::clicked, this, [this] { btnSaveChangesClick(); });
    // clicked is emitted for user clicks and not for setChecked, so the handlers can untick each
    // other's boxes without re-entering. Code that sets these boxes must call a handler itself to
    // update the panels.
    connect(cbShowRT, &QCheckBox::clicked, this, [this] { cbShowRTClick(); });
    connect(cbShowPB, &QCheckBox::clicked, this, [this] { cbShowPBClick(); });
    connect(cbShowSCH, &QCheckBox::clicked, this, [this] { cbShowSCHClick(); });
    connect(cbPrFullScrn, &QCheckBox::clicked, this, [this] { cbShowSCHClick(); });
    connect(dtpTimeBegin, &QTimeEdit::timeChanged, this, [this] { dtpTimeBeginChange(); });
    connect(dtpTimeEnd, &QTimeEdit::timeChanged, this, [this] { dtpTimeBeginChange(); });
    // Unlike clicked, valueChanged also fires when code sets a value. lvSchGrSelectItem guards
    // against that for the two show times.
    connect(rxseSchHoursBefore, &QSpinBox::valueChanged, this, [this] { rxseSchHoursChange(); });
    connect(rxseSchTime1, &QSpinBox::valueChanged, this, [this] { OnChangeSchParam(); });
    connect(rxseSchTime2, &QSpinBox::valueChanged, this, [this] { OnChangeSchParam(); });
    connect(lvSchGr, &QTreeWidget::itemSelectionChanged, this, [this] { lvSchGrSelectItem(); });
    connect(lvSchChannel, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* it, int) { lvSchChannelChange(it); });
    for (QToolButton* b : {bbtnSchGrNew, bbtnSchGrEdit, bbtnSchGrDelete})
        connect(b, &QToolButton::clicked, this, [this, b] { bbtnSchGrClick(b); });
    for (QCheckBox* c : {cbPrModeRTime1, cbPrModeRTime2, cbPrModePBack1, cbPrModePBack2, cbPrModeDis})
        connect(c, &QCheckBox::clicked, this, [this, c] { cbPrModeClick(c); });
    connect(bbtnSchModeAll, &QToolButton::clicked, this, [this] { bbtnSchModeAllClick(); });
    dgRecMode->OnDrawCell = [this](QPainter& g, int c, int r, const QRect& rc) { dgRecModeDrawCell(g, c, r, rc); };
    dgRecMode->OnMouseMove = [this](Qt::MouseButtons b, int x, int y) { dgRecModeMouseMove(b, x, y); };
}

void TDlgPresentationParam::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // The set-up belongs to the showing that opens the dialog: the name input and message
    // boxes opened from it return to the edits as they were.
    if (fSetupPending) {
        // Cleared before the set-up runs, so a further show event finds nothing pending.
        fSetupPending = false;
        FormActivate();
    }
}

// Prepares the dialog for a new opening: first tab, day names, a schedule snapshot, no drag and no
// selected schedule.
void TDlgPresentationParam::FormActivate() {
    pcMain->setCurrentIndex(0);
    std::string days = gInterface ? gInterface->ReadLangText("DlgSysSetup", "chlbAutoRebootDay") : std::string();
    fDayNames = schedgrid::SplitDayNames(days);
    while (fDayNames.size() < 7) fDayNames.push_back(std::to_string(fDayNames.size()));
    if (TSchedule* s = Schedules()) s->SnapshotSchedules(0);
    fDragSlot = fDragDay = -1;
    // Deselecting before RefreshView makes it find no index to restore. The second pass removes
    // what the refill may have selected, and the direct call updates the controls even if no
    // selection signal came.
    lvSchGr->clearSelection();
    lvSchGr->setCurrentItem(nullptr);
    RefreshView();
    lvSchGr->clearSelection();
    lvSchGr->setCurrentItem(nullptr);
    lvSchGrSelectItem();
}

// Stripes 0 to 3 stand for realtime 1, realtime 2, playback 1 and playback 2, and borrow the
// skin's recording colours. Without a skin they get the grey of an unset stripe.
uint32_t TDlgPresentationParam::ModeColour(int stripe) const {
    TSkinFace* skin = gSystem ? gSystem->SkinFace() : nullptr;
    if (!skin) return kDisableColour;
    switch (stripe) {
        case 0: return static_cast<uint32_t>(skin->PlayClrRecCont);
        case 1: return static_cast<uint32_t>(skin->PlayClrRecManual);
        case 2: return static_cast<uint32_t>(skin->PlayClrRecMotion);
        default: return static_cast<uint32_t>(skin->PlayClrRecAlarm);
    }
}

// Rebuilds the schedule tab from the skin and the schedules, keeping the selection by schedule
// index. It also drops a drag in progress, so it must not be called while painting.
void TDlgPresentationParam::RefreshView() {
    shpPrModeRTime1->SetBrush(DelphiColor(static_cast<int32_t>(ModeColour(0))));
    shpPrModeRTime2->SetBrush(DelphiColor(static_cast<int32_t>(ModeColour(1))));
    shpPrModePBack1->SetBrush(DelphiColor(static_cast<int32_t>(ModeColour(2))));
    shpPrModePBack2->SetBrush(DelphiColor(static_cast<int32_t>(ModeColour(3))));
    schedgrid::SizeGrid(*dgRecMode, schedgrid::WidestName(*dgRecMode, fDayNames));
    lblSchRecTime->clear();
    // Read before the list is refilled, because the index comes from the current tree item.
    int keep = SelectedSchedule();
    if (TSchedule* s = Schedules()) {
        s->SetChannelPresentQuery(ChannelPresent);
        TTreeScheduleList view(lvSchGr, false);
        s->FillScheduleList(&view, SCHEDULE_PRESENTATION);
        QTreeWidgetItem* found = nullptr;
        for (int i = 0; i < lvSchGr->topLevelItemCount(); ++i)
            if (ItemData(lvSchGr->topLevelItem(i)) == keep) found = lvSchGr->topLevelItem(i);
        {
            // Signals are held back so that restoring the selection does not run
            // lvSchGrSelectItem; it is called once below, when the list is complete.
            QSignalBlocker b(lvSchGr);
            lvSchGr->setCurrentItem(found);
            if (!found) lvSchGr->clearSelection();
        }
    }
    fDragSlot = fDragDay = -1;
    // isVisibleTo(this) reads the button's own shown or hidden state even while the dialog is not
    // on screen, where isVisible() would answer false.
    lblSchNewWarning->setVisible(btnSaveChanges->isVisibleTo(this));
    btnOK->setVisible(!btnSaveChanges->isVisibleTo(this));
    lvSchGrSelectItem();
    dgRecMode->update();
}

// An item can stay current after clearSelection, so being current is not enough; it must be
// selected too. The answer is the index stored with the item, not its row in the list.
int TDlgPresentationParam::SelectedSchedule() const {
    QTreeWidgetItem* it = lvSchGr->currentItem();
    return it && it->isSelected() ? ItemData(it) : -1;
}

// Swaps OK for "Save changes" and its warning, so unsaved schedule edits have to be saved, or the
// dialog cancelled, before the settings can be accepted with the button.
void TDlgPresentationParam::SetSaveVisible(bool on) {
    btnSaveChanges->setVisible(on);
    lblSchNewWarning->setVisible(on);
    btnOK->setVisible(!on);
}

// Loads the selected schedule into fWork and the controls. It runs on a selection change and at
// the end of each RefreshView, so fWork is replaced by the stored record there.
void TDlgPresentationParam::lvSchGrSelectItem() {
    TSchedule* s = Schedules();
    int idx = SelectedSchedule();
    bbtnSchGrNew->setEnabled(s && s->EditCount() < MaxSchedules);
    // Indices 0 and 1 can be selected and viewed, but renaming, deleting and painting start at
    // index 2. The handlers repeat this test.
    bool user = idx > 1;
    bbtnSchGrEdit->setEnabled(user);
    bbtnSchGrDelete->setEnabled(user);
    dgRecMode->setEnabled(user);
    gbSchTimeLine->setVisible(idx >= 0);
    lvSchChannel->setVisible(idx >= 0);
    // Covers no selection, no schedules and an index beyond the edit count. fWork keeps its old
    // content here, while the time line is hidden if nothing is selected.
    if (idx < 0 || !s || idx >= s->EditCount()) {
        QSignalBlocker b(lvSchChannel);
        lvSchChannel->clear();
        return;
    }
    fWork = s->GetSchedule(idx);
    // Disabling the group makes OnChangeSchParam ignore the two setValue calls. Otherwise, going
    // from times 3 and 10 to 5 and 30, the first call would store 5 together with the old 10 and
    // overwrite the 30.
    gbSchTimeLine->setEnabled(false);
    rxseSchTime1->setValue(fWork.TimeBefore);
    rxseSchTime2->setValue(fWork.TimeAfter);
    gbSchTimeLine->setEnabled(true);
    TTreeScheduleList view(lvSchChannel, true);
    s->FillChannelList(idx, &view, false, false, true);
    dgRecMode->update();
}

// Serves the three buttons, told apart by sender. Each completed action changes the schedules,
// shows "Save changes" and refreshes; a name input that does not answer 1 changes nothing.
void TDlgPresentationParam::bbtnSchGrClick(QObject* sender) {
    TSchedule* s = Schedules();
    if (!s) return;
    int idx = SelectedSchedule();
    if (sender == bbtnSchGrNew) {
        TScheduleRecord r;
        if (InputNameString(NAME_INPUT_SCHEDULE, "") != 1) return;
        r.Name = InputNameText();
        // The same kind that RefreshView asks for when it fills the list.
        r.Kind = SCHEDULE_PRESENTATION;
        s->AddSchedule(r);
        SetSaveVisible(true);
        RefreshView();
    } else if (sender == bbtnSchGrEdit) {
        if (idx <= 1) return;
        if (InputNameString(NAME_INPUT_SCHEDULE, fWork.Name) != 1) return;
        fWork.Name = InputNameText();
        s->SetSchedule(idx, fWork);
        SetSaveVisible(true);
        RefreshView();
    } else if (sender == bbtnSchGrDelete) {
        if (idx <= 1) return;
        // Called without a view, for its count alone: a schedule that still has channels is not
        // deleted, and the user gets a warning instead.
        if (s->FillChannelList(idx, nullptr, true, true, false) > 0) {
            if (gInterface) gInterface->ShowMessageKey("DlgSysSetSch_OnDelGrp", TMsgDlgType::mtWarning, mbOK);
            return;
        }
        s->DeleteSchedule(idx);
        SetSaveVisible(true);
        RefreshView();
    }
}

// Stores both show times of the selected schedule. The enabled test tells a user's edit from the
// values lvSchGrSelectItem sets while the group is disabled.
void TDlgPresentationParam::OnChangeSchParam() {
    TSchedule* s = Schedules();
    int idx = SelectedSchedule();
    if (!s || idx < 0 || !gbSchTimeLine->isEnabled()) return;
    fWork.TimeBefore = rxseSchTime1->value();
    fWork.TimeAfter = rxseSchTime2->value();
    s->SetSchedule(idx, fWork);
    SetSaveVisible(true);
    RefreshView();
}

// A tick assigns the channel to the selected schedule and removing it passes -1. The item is read
// before RefreshView, which refills the channel list.
void TDlgPresentationParam::lvSchChannelChange(QTreeWidgetItem* item) {
    TSchedule* s = Schedules();
    int idx = SelectedSchedule();
    if (!s || idx < 0 || !item) return;
    int ch = ItemData(item);
    s->AssignChannel(ch, item->checkState(0) == Qt::Checked ? idx : -1, SCHEDULE_PRESENTATION);
    SetSaveVisible(true);
    RefreshView();
}

// Saves only if the schedules report a change, with the snapshot call ahead of the write. Either
// way OK comes back.
void TDlgPresentationParam::btnSaveChangesClick() {
    if (TSchedule* s = Schedules(); s && s->IsModified()) {
        s->SnapshotSchedules(1);
        s->SaveSchedules();
    }
    SetSaveVisible(false);
    RefreshView();
}

// The three sources exclude one another, but none has to be ticked. The panels and OK are updated
// through cbShowPBClick, whose own unticking is skipped because playback is off by then.
void TDlgPresentationParam::cbShowRTClick() {
    if (cbShowRT->isChecked()) {
        cbShowPB->setChecked(false);
        cbShowSCH->setChecked(false);
    }
    cbShowPBClick();
}

// Also connected to the full screen box, for which it leaves the choice as it was and refreshes
// the panels.
void TDlgPresentationParam::cbShowSCHClick() {
    if (cbShowSCH->isChecked()) {
        cbShowPB->setChecked(false);
        cbShowRT->setChecked(false);
    }
    pnlParamShowPB->setVisible(cbShowPB->isChecked());
    pnlParamShowTime->setVisible(cbShowRT->isChecked() || cbShowPB->isChecked());
    UpdateOkEnabled();
}

void TDlgPresentationParam::cbShowPBClick() {
    if (cbShowPB->isChecked()) {
        cbShowRT->setChecked(false);
        cbShowSCH->setChecked(false);
    }
    // The date and time window belongs to playback alone; the switch time applies to realtime and
    // playback.
    pnlParamShowPB->setVisible(cbShowPB->isChecked());
    pnlParamShowTime->setVisible(cbShowRT->isChecked() || cbShowPB->isChecked());
    UpdateOkEnabled();
}

void TDlgPresentationParam::dtpTimeBeginChange() { UpdateOkEnabled(); }

// Both times share one date, so a playback window cannot run past midnight: 23:00 to 01:00
// disables OK, while equal times are accepted. Without playback the times do not matter.
void TDlgPresentationParam::UpdateOkEnabled() {
    btnOK->setEnabled(!(cbShowPB->isChecked() && dtpTimeEnd->time() < dtpTimeBegin->time()));
}

// Keeps at most one mode ticked, though a second click may leave none. "Apply to all" is offered
// only while some mode, "Disable" included, is ticked.
void TDlgPresentationParam::cbPrModeClick(QCheckBox* sender) {
    QCheckBox* boxes[] = {cbPrModeRTime1, cbPrModeRTime2, cbPrModePBack1, cbPrModePBack2, cbPrModeDis};
    if (sender && sender->isChecked())
        for (QCheckBox* b : boxes)
            if (b != sender) b->setChecked(false);
    rxseSchHoursChange();
    bool any = false;
    for (QCheckBox* b : boxes) any = any || b->isChecked();
    bbtnSchModeAll->setVisible(any);
}

// Shows the hours controls for the playback modes only and previews the shade that a painted slot
// will get.
void TDlgPresentationParam::rxseSchHoursChange() {
    uint32_t colour = kDisableColour;
    if (cbPrModePBack2->isChecked()) colour = ModeColour(3);
    else if (cbPrModePBack1->isChecked()) colour = ModeColour(2);
    bool show = cbPrModePBack2->isChecked() || cbPrModePBack1->isChecked();
    shpSchHoursBefore->setVisible(show);
    rxseSchHoursBefore->setVisible(show);
    lblSchHoursBefore->setVisible(show);
    if (show) shpSchHoursBefore->SetBrush(DelphiColor(static_cast<int32_t>(Shade(colour, rxseSchHoursBefore->value()))));
}

// Column 0 holds the day names and row 0 the hours, with column 1 as "00". Other cells cover one
// hour: four quarter-hour bars side by side, each with four stripes, one per mode.
void TDlgPresentationParam::dgRecModeDrawCell(QPainter& g, int col, int row, const QRect& rc) {
    g.setPen(Qt::black);
    if (col == 0 && row >= 1 && row <= 7) {
        QString name = QString::fromStdString(fDayNames[static_cast<size_t>(row - 1)]);
        int w = g.fontMetrics().horizontalAdvance(name);
        // Right-aligns the name; rc.right() is the last pixel inside the cell, so adding 1 gives
        // the edge from which the 4 pixel margin is taken.
        g.drawText(rc.right() + 1 - 4 - w, rc.top() + 3 + g.fontMetrics().ascent(), name);
        return;
    }
    if (row == 0 && col >= 1) {
        g.drawText(rc.left() + 3, rc.top() + 3 + g.fontMetrics().ascent(), QString::asprintf("%.2d", col - 1));
        return;
    }
    if (row < 1 || col < 1) return;
    g.fillRect(rc, dgRecMode->FixedColor);
    const int w = rc.width(), H = rc.height();
    // Four bars with a gap of one pixel, centred. For a width of 30, q is 27 / 4 = 6 and shift is
    // (30 - 28) / 2 = 1, so bars start at 1, 8, 15 and 22. For a height of 20, d is 4 and stripes
    // start at 4, 8, 12 and 16, leaving the top fifth free.
    const int q = (w - 3) / 4;
    const int shift = (w - 4 * (q + 1)) / 2;
    const int d = H / 5;
    const int day = row - 1;
    for (int i = 0; i < 4; ++i) {
        // Slots count quarter hours from midnight: column 3 with i = 2 gives 4 * 2 + 2 = 10, which
        // is 02:30.
        const int slot = 4 * (col - 1) + i;
        const int16_t v = fWork.TimeAxis[static_cast<size_t>(day)][static_cast<size_t>(slot)];
        const int x = rc.left() + shift + i * (q + 1);
        // Each mode bit colours its own stripe. The low six bits hold the hours for both playback
        // modes, so 0x405 is playback 1 shaded for 5 hours.
        for (int s = 0; s < 4; ++s) {
            uint32_t c = kDisableColour;
            if (s == 0 && (v & PRMODE_REALTIME1)) c = ModeColour(0);
            if (s == 1 && (v & PRMODE_REALTIME2)) c = ModeColour(1);
            if (s == 2 && (v & PRMODE_PLAYBACK1)) c = Shade(ModeColour(2), v & PRMODE_HOURS);
            if (s == 3 && (v & PRMODE_PLAYBACK2)) c = Shade(ModeColour(3), v & PRMODE_HOURS);
            g.fillRect(QRect(x, rc.top() + d + s * d, q, d), DelphiColor(static_cast<int32_t>(c)));
        }
    }
}

// Shows the text for the slot under the mouse and, with the left button held, paints a rectangle
// of slots. Leaving the slots, or moving with the button up, ends the drag.
void TDlgPresentationParam::dgRecModeMouseMove(Qt::MouseButtons buttons, int x, int y) {
    int day, slot;
    schedgrid::HitCell(*dgRecMode, x, y, day, slot);
    if (day < 0 || slot < 0) {
        lblSchRecTime->clear();
        fDragSlot = fDragDay = -1;
        dgRecMode->unsetCursor();
        return;
    }
    std::string text = schedgrid::QuarterText(fDayNames[static_cast<size_t>(day)], slot);
    const int16_t v = fWork.TimeAxis[static_cast<size_t>(day)][static_cast<size_t>(slot)];
    // The hours are added to the text only for a playback slot with a non-zero offset.
    if ((v & PRMODE_HOURS) && (v & (PRMODE_PLAYBACK1 | PRMODE_PLAYBACK2))) {
        try {
            text = rtl::Format(rtl::RuntimeFormat(lblArchOffset->text().toStdString()), text, static_cast<int>(v & PRMODE_HOURS));
        } catch (const std::exception&) {
            // a translated template that does not fit keeps the plain time text
        }
    }
    lblSchRecTime->setText(QString::fromStdString(text));
    TSchedule* s = Schedules();
    int idx = SelectedSchedule();
    if (!(buttons & Qt::LeftButton)) {
        fDragSlot = fDragDay = -1;
        dgRecMode->unsetCursor();
        return;
    }
    if (!s || idx <= 1 || !dgRecMode->isEnabled()) return;
    // The first move with the button down only fixes the corner and keeps the unpainted record in
    // fSaved; painting starts with the next move.
    if (fDragSlot < 0) {
        fDragSlot = slot;
        fDragDay = day;
        fSaved = fWork;
        SetSaveVisible(true);
        return;
    }
    dgRecMode->setCursor(Qt::CrossCursor);
    // Stays 0, which is PRMODE_DISABLE, both for "Disable" and when no mode is ticked, so painting
    // then clears slots. A playback value is the mode bit plus the hours: 0x400 + 5 = 0x405.
    int16_t value = 0;
    if (!cbPrModeDis->isChecked()) {
        int hours = rxseSchHoursBefore->value();
        if (cbPrModeRTime1->isChecked()) value = PRMODE_REALTIME1;
        else if (cbPrModeRTime2->isChecked()) value = PRMODE_REALTIME2;
        else if (cbPrModePBack1->isChecked()) value = static_cast<int16_t>(PRMODE_PLAYBACK1 + hours);
        else if (cbPrModePBack2->isChecked()) value = static_cast<int16_t>(PRMODE_PLAYBACK2 + hours);
    }
    // Starts again from the unpainted record on every move, so slots get their old values back
    // when the rectangle shrinks.
    fWork = fSaved;
    // The corners go in drag order, unsorted: dragging from slot 10 back to slot 4 passes 10 as
    // left and 4 as right.
    TSchedule::SetSlots(fWork, TRect{fDragSlot, fDragDay, slot, day}, value);
    s->SetSchedule(idx, fWork);
    // Only the grid is redrawn. RefreshView here would reset fDragSlot and turn the next move into
    // a new first corner.
    dgRecMode->repaint();
}

// Imitates a drag over the grid: the first call sets the corner, the second paints up to the last
// point, and the third, with no button, ends the drag. The mode and the index limit of a real drag
// apply.
void TDlgPresentationParam::bbtnSchModeAllClick() {
    int x1, y1, x2, y2;
    schedgrid::FirstAndLastPoints(*dgRecMode, x1, y1, x2, y2);
    dgRecModeMouseMove(Qt::LeftButton, x1, y1);
    dgRecModeMouseMove(Qt::LeftButton, x2, y2);
    dgRecModeMouseMove(Qt::NoButton, x2, y2);
}

int ShowPresentationParams(QWidget* button) {
    CreateLocalizedForm(gDlg);
    TDlgPresentationParam* d = gDlg.data();
    // Hiding a dialog that is running makes its exec return as rejected, so the call that opened
    // it stores nothing.
    if (!button) {
        d->hide();
        return 0;
    }
    // Puts the dialog's right edge level with the button's and its bottom 2 pixels above the
    // button's top. With the button's top right corner at (1000, 700) and a size of 760 by 520,
    // that is (240, 178).
    QPoint br = button->mapToGlobal(QPoint(button->width(), 0));
    d->move(br.x() - d->width(), br.y() - 2 - d->height());
    const TPresentation p = gSystem ? gSystem->Params().Presentation : TPresentation();
    d->fPresentation = p;
    d->seSwTime->setValue(p.SwTime);
    d->cbShowRT->setChecked(p.EnRT);
    d->cbShowPB->setChecked(p.EnPB);
    d->cbShowSCH->setChecked(p.EnSCH);
    d->cbPrFullScrn->setChecked(p.EnFSc);
    // setChecked emits no clicked, so the panels are updated here. If the stored settings have
    // playback set with another source, playback wins and the others are unticked.
    d->cbShowPBClick();
    d->dtpDate->setDate(DateOfDT(p.PbTimmB));
    d->dtpTimeBegin->setTime(TimeOfDT(p.PbTimmB));
    d->dtpTimeEnd->setTime(TimeOfDT(p.PbTimeE));
    d->memOSDText->setPlainText(QString::fromStdString(SplitOSDLines(p.OSD)));
    d->rxseSchHoursBefore->setRange(1, 63);
    d->rxseSchHoursBefore->setValue(1);
    // An open dialog has just had its controls reloaded, but is not run a second time.
    if (d->isVisible()) return 0;
    // Set just before exec, whose show event consumes it, and cleared afterwards in case it was
    // not.
    d->fSetupPending = true;
    int r = d->exec() == QDialog::Accepted ? mrOk : mrCancel;
    d->fSetupPending = false;
    if (r != mrOk) return r;
    // Starts from the settings read at opening, so fields without a control keep their values.
    TPresentation n = p;
    n.SwTime = d->seSwTime->value();
    n.EnRT = d->cbShowRT->isChecked();
    n.EnPB = d->cbShowPB->isChecked();
    n.EnSCH = d->cbShowSCH->isChecked();
    n.EnFSc = d->cbPrFullScrn->isChecked();
    // The window's start and end take the same date; only their times differ.
    n.PbTimmB = ToDT(d->dtpDate->date(), d->dtpTimeBegin->time());
    n.PbTimeE = ToDT(d->dtpDate->date(), d->dtpTimeEnd->time());
    n.OSD = JoinOSDLines(d->memOSDText->toPlainText().toStdString());
    if (gSystem) {
        // The other system parameters are read afresh here rather than at opening, so changes made
        // to them while the dialog was open are kept. The schedules are applied after the new
        // settings are in place.
        TSystemParam sp = gSystem->Params();
        sp.Presentation = n;
        gSystem->SetParams(sp);
        gSystem->ApplySchedules(SCHEDULE_PRESENTATION);
        // Runs on every OK without playback, whether or not it was set before, stopping playback
        // and clearing the text on the channels present.
        if (!n.EnPB && gSystem->Channels()) {
            TDSP_List* list = gSystem->Channels();
            for (int i = 0; i < list->GetCount(); ++i)
                if (TVAC_Abstract* ch = list->GetChannel(i)) {
                    ch->PlayBackStop(true);
                    ch->SetOSDText("");
                }
        }
    }
    return r;
}

bool IsPresentationParamsVisible() { return gDlg && gDlg->isVisible(); }

// Null until ShowPresentationParams has run for the first time.
TDlgPresentationParam* DlgPresentationParam() { return gDlg.data(); }
