// The presentation dialog: the presentation settings (which video the presentation shows,
// the switch time, the playback window, full screen) and the presentation schedules with
// their channels and the channels' texts. Schedule changes go to the schedules' edit copy
// and are written by "Save changes"; the settings are written on OK.
#pragma once

#include <QDialog>
#include <QPointer>

#include <cstdint>
#include <string>
#include <vector>

#include "core/TSchedule.h"
#include "engine/TSystemParam.h"

class QCheckBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTimeEdit;
class QToolButton;
class QTreeWidget;
class QWidget;
class TDrawGrid;
class TShape;

// Slot values of a presentation schedule.
constexpr int16_t PRMODE_DISABLE = 0;
constexpr int16_t PRMODE_REALTIME1 = 0x100;
constexpr int16_t PRMODE_REALTIME2 = 0x200;
constexpr int16_t PRMODE_PLAYBACK1 = 0x400;
constexpr int16_t PRMODE_PLAYBACK2 = 0x800;
constexpr int16_t PRMODE_HOURS = 0x3F;

// A playback colour darkened by its hours (1..63); hours 0 or less leave it unchanged. The
// colour is a Delphi colour ($00BBGGRR); the fourth byte is cleared.
uint32_t Shade(uint32_t colour, int hours);

class TDlgPresentationParam : public QDialog {
    Q_OBJECT
public:
    TDlgPresentationParam();

    // Handlers.
    void FormActivate();
    void btnSaveChangesClick();
    void cbShowRTClick();
    void cbShowPBClick();
    void cbShowSCHClick();
    void dtpTimeBeginChange();
    void rxseSchHoursChange();
    void dgRecModeDrawCell(class QPainter& g, int col, int row, const QRect& rect);
    void dgRecModeMouseMove(Qt::MouseButtons buttons, int x, int y);
    void lvSchGrSelectItem();
    void bbtnSchGrClick(QObject* sender);
    void OnChangeSchParam();
    void lvSchChannelChange(class QTreeWidgetItem* item);
    void cbPrModeClick(QCheckBox* sender);
    void bbtnSchModeAllClick();
    // Refreshes the schedule tab.
    void RefreshView();
    // The selected schedule's index (-1 none).
    int SelectedSchedule() const;

    TPresentation fPresentation;
    TScheduleRecord fWork, fSaved;
    int fDragSlot = -1, fDragDay = -1;
    std::vector<std::string> fDayNames;
    bool fSetupPending = false;

    QTabWidget* pcMain;
    QWidget* tsMain;
    QCheckBox* cbShowSCH;
    QCheckBox* cbShowRT;
    QCheckBox* cbShowPB;
    QWidget* pnlParamShowPB;
    QDateEdit* dtpDate;
    QTimeEdit* dtpTimeBegin;
    QTimeEdit* dtpTimeEnd;
    QWidget* pnlParamShowTime;
    QSpinBox* seSwTime;
    QCheckBox* cbPrFullScrn;
    QWidget* tsSchedule;
    QTreeWidget* lvSchGr;
    QToolButton* bbtnSchGrNew;
    QToolButton* bbtnSchGrEdit;
    QToolButton* bbtnSchGrDelete;
    QTreeWidget* lvSchChannel;
    QGroupBox* gbSchTimeLine;
    QSpinBox* rxseSchTime1;
    QSpinBox* rxseSchTime2;
    TDrawGrid* dgRecMode;
    QLabel* lblSchRecTime;
    QLabel* lblArchOffset;
    QCheckBox* cbPrModeRTime1;
    QCheckBox* cbPrModeRTime2;
    QCheckBox* cbPrModePBack1;
    QCheckBox* cbPrModePBack2;
    QCheckBox* cbPrModeDis;
    TShape* shpPrModeRTime1;
    TShape* shpPrModeRTime2;
    TShape* shpPrModePBack1;
    TShape* shpPrModePBack2;
    TShape* shpPrModeDis;
    QSpinBox* rxseSchHoursBefore;
    TShape* shpSchHoursBefore;
    QLabel* lblSchHoursBefore;
    QToolButton* bbtnSchModeAll;
    QWidget* tsOSD;
    QPlainTextEdit* memOSDText;
    QPushButton* btnSaveChanges;
    QLabel* lblSchNewWarning;
    QPushButton* btnOK;
    QPushButton* btnCancel;

protected:
    void showEvent(QShowEvent* e) override;

private:
    void UpdateOkEnabled();
    void SetSaveVisible(bool on);
    uint32_t ModeColour(int stripe) const;
};

// Opens the dialog above the button and stores the settings on OK; with no button hides
// the dialog and answers 0. Answers the modal result (0 when it was already visible).
int ShowPresentationParams(QWidget* button);
bool IsPresentationParamsVisible();
TDlgPresentationParam* DlgPresentationParam();

// Texts of the presentation settings' OSD value: lines joined by "~@~" and back.
std::string JoinOSDLines(const std::string& text);
std::string SplitOSDLines(const std::string& value);
