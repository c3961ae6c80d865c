// TDlgDownLoadFiles ("Copy/download files"): copies the records of the archive window's
// time selection into a folder: a day folder with one sub-folder per channel, each record
// exported whole by its channel. It can copy the player package of a device family next to
// the copies, queue a conversion of every file (and a merge per channel) on the conversion
// queue, and join each channel's files into one. It shows overall and per-file progress and
// the elapsed, expected and finish times; Break ends the run after the current file.
//
// The records view and the channels are the archive window's (ArchiveStation);
// SetDownloadSources hands others.
#pragma once

#include <QDialog>
#include <QPointer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/TDateTime.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QToolButton;
class QWidget;
class TRecordsView;
class TVAC_Abstract;
class TProgressBarControl;

// Where the dialog finds the archive view and the channels of the channel list.
struct TDownloadSources {
    std::function<TRecordsView*()> View;
    std::function<TVAC_Abstract*(int32_t Place)> Channel;
};
void SetDownloadSources(TDownloadSources Sources);

class TDlgDownLoadFiles : public QDialog {
    Q_OBJECT
public:
    TDlgDownLoadFiles();
    ~TDlgDownLoadFiles() override;

    void SetDownloadRunning(bool Running);
    // Appends each existing file of List (names separated by line feeds) to Folder/Target
    // from its first 00 00 00 01 67, then deletes it (also one without a start code; a file
    // whose copy failed stays). Nothing happens for an empty list.
    void AppendH264Files(const std::string& Folder, const std::string& List, const std::string& Target);

    void edSelectSavePathChange();
    void cbMergeFilesClick();
    void cbMakeFileConvertionClick();
    void cbxFormatResolutionChange();
    void pcDownloadChange();
    void btnShowConvStateClick();
    void btnRunDownloadClick();
    void btnBreakDownLoadClick();
    bool FormCloseQuery();

    // The resolution text of item Item of the resolution list with the (translated) text
    // Text: item 0 "0:0", item 1 empty, the others the item's size (characters up to code
    // 44 dropped, digits and ":" kept, cut at the first other character).
    static std::string ResolutionText(int Item, const std::string& Text);
    // A channel folder name made of a panel caption: safe as one file-name component,
    // "ch<n>" (place + 1) when nothing of the caption is left.
    static std::string ChannelFolderName(const std::string& Caption, int32_t Place);
    // "hh:nn:ss", with "d <day word> " in front from a whole day on.
    static std::string DurationText(int64_t Seconds, const std::string& DayWord);

    // The free bytes of a folder's file system (tests replace it).
    static std::function<bool(const std::string& Folder, uint64_t& FreeBytes)> FolderFreeSpace;

    bool Running() const { return fRunning; }
    const std::string& ResolutionValue() const { return fResolution; }

    QTabWidget* pcDownload;
    QWidget* tsDownloadSetup;
    QLabel* lblInfoCaption;
    QLabel* lblInfoValue;
    QLineEdit* edSelectSavePath;
    QToolButton* btnSelectSavePath;
    QGroupBox* rgOptions;
    QRadioButton* rbHighSpeed;
    QRadioButton* rbLowSpeed;
    QCheckBox* cbSavePlayer;
    QWidget* tsProcessFiles;
    QCheckBox* cbMakeFileConvertion;
    QWidget* pnlFormat;
    QComboBox* cbxFormatFile;
    QComboBox* cbxFormatResolution;
    QCheckBox* cbFormatSharpnes;
    QCheckBox* cbMergeFiles;
    QWidget* pnlLockChangeConvPara;
    QLabel* lblLockChangeConvPara;
    QPushButton* btnShowConvState;
    QWidget* tsDownloadMake;
    QLabel* lblProgress;
    QProgressBar* pbDownload;
    QLabel* lblFileProgress;
    QProgressBar* pbFileDownload;
    QLabel* lblDownLoadNotReady;
    QGroupBox* gbCopyInfo;
    QLabel* lblEstimateTime;
    QLabel* lblLiveTime;
    QLabel* lblFinishTime;
    QLabel* lblDataSize;
    QCheckBox* cbOffPreview;
    QCheckBox* cbConcatFiles;
    QPushButton* btnRunDownload;
    QPushButton* btnBreakDownLoad;
    QPushButton* btnClose;

    // The stop request the channels' exports read (the Tag of pbFileDownload).
    TProgressBarControl* FileBar() const { return fFileBar.get(); }
    bool fFirstCreation = true;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    struct TRunTimes;
    void UpdateTimeLines(const TRunTimes& T, int64_t Total, int64_t Done);
    std::string Text(const char* Key, const char* Default) const;

    std::unique_ptr<TProgressBarControl> fFileBar;
    std::atomic<bool> fStop{false};
    bool fRunning = false;
    std::string fResolution;
    std::string fProgressText, fFileProgressText;
};

// Opens the dialog for the archive view's selection; the modal result, 2 without a view.
int ShowDownloadFiles();
// The dialog once created (nullptr before).
TDlgDownLoadFiles* DownloadForm();
