// The database manager ("Data base manager"): lists the drives with their archive state,
// creates (adds data blocks to), removes and rebuilds the archive of a fixed drive, stops
// the running archive so that it can be changed, and shows the map of the data files of
// one archive disk. Every archive operation is the archive engine's disk command; the
// dialog chooses, confirms, polls the progress every 500 ms and, on closing, stores the
// engine's disk settings and starts the engine again when the archive is usable.
//
// DataBase rights word: $01 create (Add), $02 change and rebuild (Edit, Restore), $04
// remove; "Stop DB to change" needs any of them.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QProgressBar>

#include <cstdint>
#include <string>
#include <vector>

#include "archive/TFileStreamSwitch.h"
#include "engine/TSystemParam.h"

class IMainSystem;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class TStringGrid;

// The DataBase rights bits.
constexpr uint32_t DBRIGHT_CREATE = 0x01;
constexpr uint32_t DBRIGHT_CHANGE = 0x02;
constexpr uint32_t DBRIGHT_REMOVE = 0x04;

// A progress bar the archive's file map can move.
class TFileMapProgressBar : public QProgressBar, public TFileMapProgress {
public:
    using QProgressBar::QProgressBar;
    void SetRange(int Min, int Max) override { setRange(Min, Max); }
    void SetPosition(int Position) override { setValue(Position); }
};

// The info list of the file map (one line per detail).
class TFileMapLines : public TFileMapDetails {
public:
    void Clear() override { Lines.clear(); }
    void Add(const std::string& Line) override { Lines.push_back(Line); }
    std::vector<std::string> Lines;
};

class TDlgManagerHDD : public QDialog {
    Q_OBJECT
public:
    TDlgManagerHDD();
    ~TDlgManagerHDD() override;

    // What the opener hands over.
    TFileStreamSwitch* fEngine = nullptr;
    IMainSystem* fSystem = nullptr;
    uint32_t fRights = 0;
    bool fShown = false;
    // The settings copy taken at set-up; it takes the engine's disk settings after every
    // disk operation and is compared with the live record on closing.
    TSystemParam fParams;

    // --- Operations --------------------------------------------------------------------
    void UpdateDBStatePanels();
    void FillDiskList();
    void ShowOperationResult(bool AfterOperation);
    void FillRecordFileGrid(char Disk);

    // --- Event handlers ----------------------------------------------------------------
    void FormActivate();
    bool FormCloseQuery();
    void FormClose();
    void lvHddInfoClick(QObject* Sender);
    void lvHddInfoSelectItem(QTreeWidgetItem* Item, bool Selected);
    void bbtnDBOperationClick(QPushButton* Sender);
    void tmrOperationTimer();
    void tmrDBStopedTimer();
    void rxseFreeSizeChange();
    void cbDiskNameChange();
    bool pcManagerHDDChanging();
    void pcManagerHDDChange();
    void sgRecFileListClick();
    void sgRecFileListDrawCell(QPainter& Canvas, int Col, int Row, const QRect& Rect, bool Selected);
    void tbScaleChange();

    // The letter of a list row (0 for none).
    static char RowLetter(const QTreeWidgetItem* Item);
    // The image index of a row: its drive type (3 a fixed disk).
    static int RowImage(const QTreeWidgetItem* Item);
    // A text padded with blanks until it is as wide as Sample in the list's font: in front
    // when the sample begins with a blank, behind otherwise.
    std::string PadToSample(const std::string& Text, const std::string& Sample) const;

    // Controls.
    QTabWidget* pcManagerHDD;
    QWidget* tsHDDList;
    QTreeWidget* lvHddInfo;
    QPushButton *bbtnAddDB, *bbtnChangeDB, *bbtnRemoveDB, *bbtnRestoerDB;
    QSpinBox* rxseFreeSize;
    QWidget* pnlDBWorking;
    QLabel* lblDBWorking;
    QPushButton* bbtnDBStopToChange;
    QWidget* pnlDBStoped;
    QLabel* lblDBStoped;
    QWidget* tsRecFileList;
    QLabel* lblDiskName;
    QComboBox* cbDiskName;
    TStringGrid* sgRecFileList;
    QLabel* ImageRecFileList;
    QLabel* lblScale;
    QSlider* tbScale;
    QGroupBox* gbFileInfo;
    QLabel *lblFileName, *lblBeginDT, *lblEndDT, *lblPrevFile, *lblNextFile, *lblFileUsed, *lblGroupCount,
        *lblFileUndeleted;
    QLabel *lblValFileName, *lblValBeginDT, *lblValEndDT, *lblValPrevFile, *lblValNextFile, *lblValFileUsed,
        *lblValGroupCount, *lblValFileUndeleted;
    QLabel* lblFreeFileList;
    QLabel* lblOperProgress;
    TFileMapProgressBar* pbOperation;
    QLabel* lblOperRecListUpdate;
    QPushButton* btnClose;
    QTimer* tmrOperation;
    QTimer* tmrDBStoped;

    // The info list of the last file map.
    TFileMapLines fFileInfo;

protected:
    void showEvent(QShowEvent* e) override;
    void done(int r) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    bool Working() const;
    void PlaceStatePanels();
    int fPage = 0;
    bool fChangingPage = false;
    bool fOperating = false;
    int fTopRow = 0;
};

// Opens the database manager for the engine with the user group's DataBase rights word
// and the system object (settings, schedules); returns the modal result, 0 without an
// engine or a system object.
int ShowDataBaseManager(TFileStreamSwitch* Engine, uint32_t Rights, IMainSystem* System);
// The dialog once ShowDataBaseManager has created it (nullptr before).
TDlgManagerHDD* DlgManagerHDD();
