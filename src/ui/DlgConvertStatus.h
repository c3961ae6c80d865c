// TDlgConvertStatus: the conversion status window. It shows whether the converter is ready,
// which file the queue processes, how many files are queued and done, the progress of the
// file and of the queue and the converter's last progress line. While the queue runs it
// stays modeless at the top right of the main window's monitor; otherwise it is shown
// modally in the middle of the main window. "Hide" closes it, "Terminate and remove files"
// cancels the queue.
#pragma once

#include <QDialog>
#include <QPoint>
#include <QPointer>
#include <QRect>

#include <functional>

class QCheckBox;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

class TDlgConvertStatus : public QDialog {
    Q_OBJECT
public:
    TDlgConvertStatus();

    void RefreshConvertStatus();
    void btnHideClick();
    void btnTerminateClick();
    bool ShownModal() const { return fModal; }

    // Where the window goes on a monitor: its right edge at the monitor's right edge, its
    // top at the monitor's top.
    static QPoint PlaceOnMonitor(const QRect& Monitor, int FormWidth) {
        return QPoint(Monitor.left() + Monitor.width() - FormWidth, Monitor.top());
    }
    // The monitor of the main window (the primary one without a main window).
    static QRect MainMonitor();

    QLabel* Image;
    QLabel* lblDlgInfo;
    QLabel* lblStatusReady;
    QLabel* lblStatusNotReady;
    QLabel* lblStatusFinished;
    QWidget* pnlAction;
    QCheckBox* cbMessageOnFinish;
    QGroupBox* gbInfoTotal;
    QLabel* lblFileWaiting;
    QLabel* lblFileWaitingCount;
    QLabel* lblFileReady;
    QLabel* lblFileReadyCount;
    QProgressBar* pbTotal;
    QGroupBox* gbInfoFile;
    QLabel* lblProcFileInfo;
    QLabel* lblFileName;
    QProgressBar* pbFile;
    QLabel* lblCommand;
    QPushButton* btnHide;
    QPushButton* btnTerminate;

    int fFullHeight = 0;
    int fHideTop = 0;
    bool fModal = false;
    bool fPlaced = false;  // the status labels have their place
};

// Shows the window (see above); the modal result, 0 when shown modeless.
int ShowConvertStatus(int Mode);
// The queue's refresh through Synchronize: only when the window exists and is visible or
// is to announce the end of the queue.
void SyncRefreshStatus();
// The window once created (nullptr before).
TDlgConvertStatus* ConvertStatusForm();

// Hands the conversion queue its status window (and takes it back).
void InstallConvertStatusWindow();
void UninstallConvertStatusWindow();

// What the download dialog offers the status window and the queue: breaking a running
// download and refreshing its page; both do nothing while the dialog is hidden.
void SetDownloadDialogHooks(std::function<void()> BreakDownload, std::function<void()> RefreshPage);
