// The record filter of the archive view: which record kinds are shown, and a time
// selection that shows Length seconds out of every Step seconds. The dialog edits its own
// copy; the caller's filter changes only on OK.
#pragma once

#include <QDialog>
#include <QPointer>

#include "engine/TRecordsView.h"

class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;
class QSpinBox;

class TDlgPlaybackFilter : public QDialog {
    Q_OBJECT
public:
    TDlgPlaybackFilter();

    // The spin edits' increment for a value: 1..9 1, 10..29 10, 30..179 15, 180..899 60,
    // 900 and more 300.
    static int IncrementOf(int Value);

    // Shows fFilter in the controls.
    void UpdateFormByRecFilter();
    // The state rule, run after every change.
    void UpdateState();
    void KindBoxClick();
    void FilterOffClick();
    void StepChange(int Value);
    void LengthChange(int Value);

    TPlaybackFilter fFilter;

    QCheckBox *cbRTFilterEnable, *cbRTContiniouse, *cbRTMotion, *cbRTAlarm, *cbRTManual;
    QFrame *shpCont, *shpMot, *shpArm, *shpMan;
    QCheckBox* cbTFEnable;
    QLabel *lblStep, *lblLength;
    QSpinBox *rxseTFStep, *rxseTFLength;
    QLabel *lblStepVal, *lblLenVal, *lblLockDownload;
    QPushButton *btnFilterOff, *btnOk, *btnCancel;

    // Lines the dialog up with the anchor button (centred without one).
    void PlaceAt(QWidget* Anchor);
    QPointer<QWidget> fAnchor;

protected:
    bool event(QEvent* e) override;

private:
    bool fUpdating = false;
};

// Edits Filter; the dialog's right edge and bottom line up with the anchor button's right
// edge and top (centred on the screen without one). Returns the modal result; Filter
// changes only on OK.
int EditPlaybackFilter(TPlaybackFilter& Filter, QWidget* Anchor);
TDlgPlaybackFilter* DlgPlaybackFilter();
