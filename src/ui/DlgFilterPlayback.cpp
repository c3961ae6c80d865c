/*
 * Edits a copy of the playback filter and keeps the controls and that copy in step.
 * EditPlaybackFilter loads the copy, UpdateFormByRecFilter shows it, and each change by the
 * operator ends in UpdateState, which reads the controls back and decides what is enabled, OK
 * included. StepChange and LengthChange also correct the other-than-allowed pairs of step and
 * length, with fUpdating keeping their own setValue calls from starting them again. PlaceAt puts
 * the window above the anchor button, once before it is shown and again when its frame size is
 * known.
 */
#include "ui/DlgFilterPlayback.h"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTime>

#include "core/TSkinFace.h"
#include "core/TerTypeConst.h"
#include "ui/ArchiveStation.h"
#include "ui/LocalizedForm.h"

namespace {
QPointer<TDlgPlaybackFilter> gDlg;

QColor SkinColor(int32_t c) {
    TColorParts p = ColorParts(c);
    return QColor(p.R, p.G, p.B);
}
}  // namespace

TDlgPlaybackFilter::TDlgPlaybackFilter() {
    setObjectName("DlgPlaybackFilter");
    setWindowTitle("Palyback filter");
    setModal(true);
    auto* lay = new QGridLayout(this);
    auto box = [this](const char* name, const char* text) {
        auto* b = new QCheckBox(text, this);
        b->setObjectName(name);
        return b;
    };
    auto swatch = [this](const char* name) {
        auto* f = new QFrame(this);
        f->setObjectName(name);
        f->setFixedSize(16, 12);
        f->setFrameShape(QFrame::Box);
        f->setAutoFillBackground(true);
        return f;
    };
    auto label = [this](const char* name, const char* text) {
        auto* l = new QLabel(text, this);
        l->setObjectName(name);
        return l;
    };
    cbRTFilterEnable = box("cbRTFilterEnable", "Enable filters (show such recrods kind only):");
    cbRTContiniouse = box("cbRTContiniouse", "Continuous");
    cbRTMotion = box("cbRTMotion", "Motion");
    cbRTAlarm = box("cbRTAlarm", "Alarm");
    cbRTManual = box("cbRTManual", "Manual");
    shpCont = swatch("shpCont");
    shpMot = swatch("shpMot");
    shpArm = swatch("shpArm");
    shpMan = swatch("shpMan");
    cbTFEnable = box("cbTFEnable", "Enable time selection:");
    lblStep = label("lblStep", "Step:");
    lblLength = label("lblLength", "Length:");
    rxseTFStep = new QSpinBox(this);
    rxseTFStep->setObjectName("rxseTFStep");
    // Both edits count seconds, up to 10800, which is three hours. A spin box moves values outside
    // its range to the nearest limit, so a filter with Step 0 is shown, and then read back, as 10.
    rxseTFStep->setRange(10, 10800);
    rxseTFLength = new QSpinBox(this);
    rxseTFLength->setObjectName("rxseTFLength");
    rxseTFLength->setRange(3, 10800);
    lblStepVal = label("lblStepVal", "");
    lblLenVal = label("lblLenVal", "");
    lblLockDownload = label("lblLockDownload", "While this filter enabled, record files downloading from DVR will be disabled");
    lblLockDownload->setWordWrap(true);
    btnFilterOff = new QPushButton("Disable filter", this);
    btnFilterOff->setObjectName("btnFilterOff");
    btnOk = new QPushButton("OK", this);
    btnOk->setObjectName("btnOk");
    btnOk->setDefault(true);
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");
    lay->addWidget(cbRTFilterEnable, 0, 0, 1, 4);
    int row = 1;
    for (auto [b, s] : {std::pair{cbRTContiniouse, shpCont}, std::pair{cbRTMotion, shpMot}, std::pair{cbRTAlarm, shpArm},
                        std::pair{cbRTManual, shpMan}}) {
        lay->addWidget(s, row, 0);
        lay->addWidget(b, row, 1, 1, 3);
        ++row;
    }
    lay->addWidget(cbTFEnable, row++, 0, 1, 4);
    lay->addWidget(lblStep, row, 0);
    lay->addWidget(rxseTFStep, row, 1);
    lay->addWidget(lblStepVal, row++, 2);
    lay->addWidget(lblLength, row, 0);
    lay->addWidget(rxseTFLength, row, 1);
    lay->addWidget(lblLenVal, row++, 2);
    lay->addWidget(lblLockDownload, row++, 0, 1, 4);
    lay->addWidget(btnFilterOff, row, 0, 1, 2);
    lay->addWidget(btnOk, row, 2);
    lay->addWidget(btnCancel, row, 3);
    // The boxes are connected through clicked, which setChecked does not emit. Code that sets them
    // itself must therefore call UpdateState afterwards.
    for (QCheckBox* b : {cbRTFilterEnable, cbTFEnable})
        connect(b, &QCheckBox::clicked, this, [this] { UpdateState(); });
    for (QCheckBox* b : {cbRTContiniouse, cbRTMotion, cbRTAlarm, cbRTManual})
        connect(b, &QCheckBox::clicked, this, [this] { KindBoxClick(); });
    // The connections come after setRange, because setting the range can change the value and
    // would run the handlers on a half-built dialog.
    connect(rxseTFStep, &QSpinBox::valueChanged, this, [this](int v) { StepChange(v); });
    connect(rxseTFLength, &QSpinBox::valueChanged, this, [this](int v) { LengthChange(v); });
    connect(btnFilterOff, &QPushButton::clicked, this, [this] { FilterOffClick(); });
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// The increment depends on the value just reached, so the way down differs from the way up: 20
// goes up by 10 to 30, but from 30 the increment is 15 and one step down gives 15.
int TDlgPlaybackFilter::IncrementOf(int Value) {
    if (Value < 10) return 1;
    if (Value < 30) return 10;
    if (Value < 180) return 15;
    if (Value < 900) return 60;
    return 300;
}

void TDlgPlaybackFilter::UpdateFormByRecFilter() {
    // The flag holds StepChange and LengthChange back while the edits are filled one after the
    // other. Without it, an old length of 60 and a new step of 30 would be corrected at once to 2
    // * 60 + 15 = 135, and UpdateState would write that and the old length into fFilter before the
    // new length was shown.
    fUpdating = true;
    cbRTFilterEnable->setChecked(fFilter.KindsOn != 0);
    cbRTContiniouse->setChecked(fFilter.Kinds & RECMODE_CONTINUOUS);
    cbRTMotion->setChecked(fFilter.Kinds & RECMODE_MOTION);
    cbRTAlarm->setChecked(fFilter.Kinds & RECMODE_ALARM);
    cbRTManual->setChecked(fFilter.Kinds & RECMODE_MANUAL);
    cbTFEnable->setChecked(fFilter.TimeSelOn != 0);
    rxseTFStep->setValue(fFilter.Step);
    rxseTFLength->setValue(fFilter.Length);
    // The handlers that normally set the increments are held back here, so they are set by hand.
    rxseTFStep->setSingleStep(IncrementOf(rxseTFStep->value()));
    rxseTFLength->setSingleStep(IncrementOf(rxseTFLength->value()));
    fUpdating = false;
    // This also reads the edits back, so fFilter takes on values that the ranges have limited.
    UpdateState();
}

void TDlgPlaybackFilter::UpdateState() {
    IArchiveStation* st = ArchiveStation();
    TSkinFace* sf = st->SkinFace();
    // The switches and both times are taken from the controls here; the kinds themselves are
    // maintained by KindBoxClick.
    fFilter.KindsOn = cbRTFilterEnable->isChecked() ? 1 : 0;
    const bool kinds = fFilter.KindsOn != 0;
    struct TKindRow {
        QCheckBox* box;
        QFrame* swatch;
        int32_t colour;
    };
    // Without a skin face the colours fall back to 0.
    const TKindRow rows[4] = {{cbRTContiniouse, shpCont, sf ? sf->PlayClrRecCont : 0},
                              {cbRTMotion, shpMot, sf ? sf->PlayClrRecMotion : 0},
                              {cbRTAlarm, shpArm, sf ? sf->PlayClrRecAlarm : 0},
                              {cbRTManual, shpMan, sf ? sf->PlayClrRecManual : 0}};
    for (const TKindRow& r : rows) {
        r.box->setEnabled(kinds);
        // A swatch is shown only for a kind that is checked while the kind filter is on.
        r.swatch->setVisible(kinds && r.box->isChecked());
        QPalette p = r.swatch->palette();
        p.setColor(QPalette::Window, SkinColor(r.colour));
        r.swatch->setPalette(p);
    }
    fFilter.TimeSelOn = cbTFEnable->isChecked() ? 1 : 0;
    const bool times = fFilter.TimeSelOn != 0;
    for (QWidget* w : std::initializer_list<QWidget*>{lblStep, lblLength, lblStepVal, lblLenVal, rxseTFStep, rxseTFLength})
        w->setEnabled(times);
    lblLockDownload->setVisible(times);
    fFilter.Step = rxseTFStep->value();
    fFilter.Length = rxseTFLength->value();
    const QLocale loc;
    // The seconds are shown as a time of day counted from midnight; 90 becomes 00:01:30 in the
    // locale's own format. The upper limit of three hours keeps this from wrapping at 24 hours.
    lblStepVal->setText(QTime(0, 0).addSecs(fFilter.Step).toString(loc.timeFormat(QLocale::LongFormat)));
    lblLenVal->setText(QTime(0, 0).addSecs(fFilter.Length).toString(loc.timeFormat(QLocale::LongFormat)));
    btnFilterOff->setEnabled(kinds || times);
    // A part that is switched off cannot block OK. A part that is on needs at least one kind, or a
    // length shorter than the step: 10 out of every 60 seconds passes, 60 out of 60 does not.
    const bool bad = (kinds && fFilter.Kinds == 0) || (times && fFilter.Length >= fFilter.Step);
    btnOk->setEnabled(!bad);
}

void TDlgPlaybackFilter::KindBoxClick() {
    // Only the bits of the four boxes are rebuilt; other bits in Kinds pass through unchanged.
    int32_t k = fFilter.Kinds & ~(RECMODE_CONTINUOUS | RECMODE_MOTION | RECMODE_ALARM | RECMODE_MANUAL);
    if (cbRTContiniouse->isChecked()) k |= RECMODE_CONTINUOUS;
    if (cbRTMotion->isChecked()) k |= RECMODE_MOTION;
    if (cbRTAlarm->isChecked()) k |= RECMODE_ALARM;
    if (cbRTManual->isChecked()) k |= RECMODE_MANUAL;
    fFilter.Kinds = k;
    UpdateState();
}

// Only the two switches are cleared. The kinds, step and length stay, so switching a part on again
// brings its settings back.
void TDlgPlaybackFilter::FilterOffClick() {
    cbRTFilterEnable->setChecked(false);
    cbTFEnable->setChecked(false);
    UpdateState();
}

void TDlgPlaybackFilter::StepChange(int Value) {
    if (fUpdating) return;
    fUpdating = true;
    // A step below the length is raised to twice the length plus the length's increment: with
    // length 20, a step of 15 becomes 2 * 20 + 10 = 50. The length is not touched.
    if (Value < rxseTFLength->value()) rxseTFStep->setValue(2 * rxseTFLength->value() + rxseTFLength->singleStep());
    // The value is read from the edit again because the correction above may have replaced Value.
    rxseTFStep->setSingleStep(IncrementOf(rxseTFStep->value()));
    fUpdating = false;
    UpdateState();
}

void TDlgPlaybackFilter::LengthChange(int Value) {
    if (fUpdating) return;
    fUpdating = true;
    // A length that reaches the step is set to the step's increment: with step 60, typing 60 gives
    // 15. Here the step is the one left alone.
    if (Value >= rxseTFStep->value()) rxseTFLength->setValue(rxseTFStep->singleStep());
    rxseTFLength->setSingleStep(IncrementOf(rxseTFLength->value()));
    fUpdating = false;
    UpdateState();
}

void TDlgPlaybackFilter::PlaceAt(QWidget* Anchor) {
    const QSize size = frameGeometry().size();
    if (Anchor) {
        // This is the anchor's top right corner. With the corner at (800, 600) and a window of 300
        // by 400 including its frame, the window moves to (500, 200).
        QPoint br = Anchor->mapToGlobal(QPoint(Anchor->width(), 0));
        move(br.x() - size.width(), br.y() - size.height());
    } else if (QScreen* s = QGuiApplication::primaryScreen()) {
        move(s->geometry().center() - QPoint(size.width() / 2, size.height() / 2));
    }
}

bool TDlgPlaybackFilter::event(QEvent* e) {
    bool r = QDialog::event(e);
    // the window's frame is known once it is on screen: place it again with it
    if (e->type() == QEvent::Show && !e->spontaneous()) PlaceAt(fAnchor);
    return r;
}

TDlgPlaybackFilter* DlgPlaybackFilter() { return gDlg.data(); }

int EditPlaybackFilter(TPlaybackFilter& Filter, QWidget* Anchor) {
    CreateLocalizedForm(gDlg);
    TDlgPlaybackFilter* dlg = gDlg.data();
    dlg->fFilter = Filter;
    // fFilter must be filled before this call, which ends by writing the control values back into
    // it.
    dlg->UpdateFormByRecFilter();
    // The size has to be settled before PlaceAt, which computes the position from it.
    dlg->adjustSize();
    // The show event inside exec places the window by this pointer; being a QPointer, it turns
    // null if the button is destroyed.
    dlg->fAnchor = Anchor;
    dlg->PlaceAt(Anchor);
    int r = dlg->exec() == QDialog::Accepted ? 1 : 2;
    if (r == 1) Filter = dlg->fFilter;
    return r;
}
