// The connect dialog: temporary connections of IP devices on demand, a single device or every
// device of a group of the device tree, and their disconnection. A temporary connection adds a
// device's used channels that are not linked at start-up to the channel list until they are
// disconnected or the station stops. The connections log in on the main thread, so the dialog
// waits for each device.
#pragma once

#include <QDialog>
#include <QPointer>

#include <string>

class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

class TDlgConnectDevice : public QDialog {
    Q_OBJECT
public:
    TDlgConnectDevice();

    // Counters and button states; a device connected temporarily leaves the device tree.
    void UpdateConnectionInfo();
    // Connects the devices of the branch at Node: at depth 0 the node alone (a group with its
    // whole subtree), deeper the node and its following siblings. False when a connection
    // answered false.
    bool ConnectTreeNodes(QTreeWidgetItem* Node, int Depth);
    void btnConnectClick();
    // "Disconect All" (every temporary channel) or "Disconect device" (the selected device's).
    void btnDisconectAllClick(QObject* Sender);
    // Both trees as on opening: the stored device tree and the temporary connections.
    void LoadTrees();

    // The free channel places shown: never below 0.
    static int FreeChannels(int ChannelCount);

    QGroupBox* gbStatistic;
    QLabel* lblAvCh;
    QLabel* lblTmpCh;
    QLabel* lblTmpDev;
    QLabel* lblNAvCh;
    QLabel* lblNTmpCh;
    QLabel* lblNTmpDev;
    QTabWidget* pcConnectionList;
    QWidget* tsOnLineDevice;
    QTreeWidget* tvOnLineList;
    QPushButton* btnDisconectAll;
    QPushButton* btnDisconectDev;
    QWidget* tsDeviceList;
    QTreeWidget* tvDeviceList;
    QPushButton* btnConnect;
    QWidget* tsUserScreen;
    QListWidget* clbUserScreen;
    QPushButton* btnConnectScreen;
    QPushButton* btnClose;
    // The button the dialog opens next to.
    QPointer<QWidget> fButton;
    void PlaceAtOwnButton();

protected:
    void showEvent(QShowEvent* e) override;

private:
    bool ConnectOne(const std::string& Name);
    bool fUpdating = false;
};

// Prepares and shows the dialog with its bottom-right corner on the button's; answers the modal
// result (mrOk for Close).
int ShowConnectDevice(QWidget* MainWindow, QWidget* Button);
// Creates, translates and fills the dialog as ShowConnectDevice does before it shows it.
TDlgConnectDevice* PrepareConnectDevice(QWidget* MainWindow, QWidget* Button);
TDlgConnectDevice* DlgConnectDevice();
