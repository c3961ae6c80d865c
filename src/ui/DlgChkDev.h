// The device check dialog: the station-wide totals of the device health check, the device
// being checked now, a status log with one row per device protocol (sortable three ways per
// column, coloured by result), and the operation list of one device, from which the operator
// starts a check by hand, clears protocols or erases them all. A 250 ms timer shows the totals
// and refreshes the lists once a running check has finished.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <string>
#include <unordered_map>

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QTabWidget;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TZozuIPDevCheck;

// Row kinds of the lists and their colours ($00BBGGRR).
constexpr uint32_t kCheckRowBase = 0xC0C0C0;
constexpr uint32_t kCheckRowFocusedBase = 0x808080;
constexpr uint32_t kCheckRowGreen = 0x00FF00;
constexpr uint32_t kCheckRowYellow = 0x00FFFF;
constexpr uint32_t kCheckRowRed = 0x0000FF;

class TDlgCheckDevice : public QDialog {
    Q_OBJECT
public:
    TDlgCheckDevice();

    void FormActivate();
    void cbDevListSelect();
    void FillStatusLog();
    void FillCheckProtocol();
    void lvDevStatusSelectItem();
    void lvDevStatusColumnClick(int Column);
    void lvDevStatusDblClick(QTreeWidgetItem* Item);
    // "Clear" (the selected row) or "Clear All" (every row).
    void bbtnDevClearClick(QObject* Sender);
    void bbtnStatusEraseClick();
    void tmrUpdateTimer();
    void bbtnDevCheckClick();
    // The colour of a row (0: the list's own), focused or not.
    static uint32_t StatusRowColour(const QTreeWidgetItem* Item, bool Focused);
    static uint32_t OperationRowColour(int32_t Code, bool Focused);
    // Each column's need (the widest of caption and cells, at most 150 pixels) scaled to the
    // list's width.
    static void FitColumns(QTreeWidget* List);

    QLabel* imgRecSelect;
    QLabel* lblInfo;
    QGroupBox* gbCheckStatistic;
    QLabel* lblChkDevNum;
    QLabel* lblChkDevWrn;
    QLabel* lblChkDevErr;
    QLabel* lblDevNowCheck;
    QLabel* lblValDevNum;
    QLabel* lblValDevWrn;
    QLabel* lblValDevErr;
    QLabel* lblValDevNowCheck;
    QTabWidget* pcCheckPages;
    QWidget* tsStatus;
    QTreeWidget* lvDevStatus;
    QPushButton* bbtnDevClear;
    QPushButton* bbtnDevClearAll;
    QPushButton* bbtnStatusErase;
    QWidget* tsCheck;
    QLabel* lblDevSelect;
    QComboBox* cbDevList;
    QPushButton* bbtnDevCheck;
    QLabel* lblDevCheckInfo;
    QTreeWidget* lvDevCheck;
    QPushButton* btnClose;
    QTimer* tmrUpdate;

    // The sort column of the status log (-1 none) and its direction (1 greatest first, -1
    // smallest first, 0 none).
    int fSortColumn = -1;
    int fSortDirection = 0;
    // The selected device's place in the device table (-1 none).
    int32_t fDevPlace = -1;
    QPointer<QWidget> fButton;
    bool fPlacing = false;
    // Puts the dialog at fButton (FormActivate does nothing meanwhile).
    void PlaceAtOwnButton();

protected:
    void showEvent(QShowEvent* e) override;

private:
    void UpdateButtons();
    void UpdateCheckButton();
    void SortStatusLog();
    void PaintRows(QTreeWidget* List);
    static void SetRowColour(QTreeWidgetItem* Item, uint32_t Colour);
    static TZozuIPDevCheck* Check();
    // An info list of a protocol with its markers localized. The rows repeat the same few lists
    // at every filling, so each is localized once per language.
    const QString& InfoText(const std::string& Info);
    std::unordered_map<std::string, QString> fInfoTexts;
    uint32_t fInfoTextsGeneration = 0;
    // A check started here or seen running: the lists refresh once it has ended.
    bool fAwaitCheck = false;
};

// Opens the dialog with its bottom-right corner on the button's; answers the modal result.
int ShowCheckDevice(QWidget* MainWindow, QWidget* Button);
// Creates and places the dialog and starts its timer as ShowCheckDevice does before it shows
// it; the lists fill when it is shown.
TDlgCheckDevice* PrepareCheckDevice(QWidget* MainWindow, QWidget* Button);
TDlgCheckDevice* DlgCheckDevice();
