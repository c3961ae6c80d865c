// The IP-device editor: one device record (connection, channel masks, clock synchronisation,
// device check) and, with a logged-in device object, the connection test, the device
// information and disks, the device clock, the firmware update, and the third family's
// configuration pages on "Setup".
#pragma once

#include <QDialog>
#include <QPointer>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "ipdevices/TIPDeviceRecord.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTimer;
class QToolButton;
class QTreeWidget;
class QWidget;
class TIPD_Abstract;
struct TBiosUpdateState;

// The channel pages, in the order of their masks.
enum class TChannelPage : int { Used = 0, AutoLink = 1, PTZ = 2, SMD = 3 };
constexpr int kChannelPages = 4;
constexpr int kChannelBoxes = 32;

class TDlgIpSetup : public QDialog {
    Q_OBJECT
public:
    TDlgIpSetup();
    ~TDlgIpSetup() override;

    void FormCreate();
    // Makes boxes 2 to 32 of each channel page (once) and sets the configuration pages up.
    void FormTranslated(bool isNew);
    void UpdateDeviceInfo();
    TIPDeviceRecord ControlsToRecord() const;
    void cbChannel1Click(QCheckBox* box);
    void btnChSelectAllClick(bool invert);
    void pcChannelsChange();
    void cbDevClassChange();
    void btnLinkTestClick();
    void btnUpdateSoftwareClick();
    void tmrDeviceTimer();
    void btnSetDevTimeClick();
    void cbDevTimeAutoSyncClick();
    void seDevTimeAutoSyncChange();
    void pcIPDevSetupChange();
    // Answers whether the form may close with OK.
    bool FormCloseQuery();
    void lvIPDiskInfoClick();
    // Checks and shows the channel boxes from the working record's masks.
    void FillChannelBoxes();
    // The mask a channel page edits in the working record.
    TAtomicMask& Mask(TChannelPage page);
    QCheckBox* Box(TChannelPage page, int number) const {
        return fBoxes[static_cast<size_t>(page)][static_cast<size_t>(number - 1)];
    }

    // --- State ---
    TIPDeviceRecord fRecord;
    TIPD_Abstract* fDevice = nullptr;            // the device worked with (the caller's or fMadeDevice)
    std::unique_ptr<TIPD_Abstract> fMadeDevice;  // a device the connection test made
    int fIndex = -1;
    bool fEditExisting = false;
    int32_t fConfigContext = 0;  // the configuration library's context cell
    std::string fConfigLanguage;
    // The firmware update state found for the device (gBiosUpdate; nullptr when none was found)
    // and whether the update loop runs: then the editor neither closes nor changes its page.
    TBiosUpdateState* fBios = nullptr;
    bool fFirmwareRunning = false;
    bool fBoxesMade = false;

    // --- Controls ---
    QPushButton *btnOk, *btnCancel;
    QToolButton* bbtnOSK;
    QTabWidget* pcIPDevSetup;
    QWidget *tsConnection, *tsAboutDev, *tsControl, *tsBHSetup;
    QLineEdit* edDevName;
    QComboBox* cbDevClass;
    QLineEdit* edAddress;
    QSpinBox* sePort;
    QLineEdit* edUserName;
    QLineEdit* edPassword;
    QComboBox* cbStream;
    QCheckBox* cbDNSEnable;
    QLineEdit* edDNSAddr;
    QSpinBox* seDNSPort;
    QPushButton* btnLinkTest;
    QLabel* lblLinkTest;
    QTabWidget* pcChannels;
    QWidget *tsChUsed, *tsChAutoLink, *tsChPTZ, *tsChSMD;
    QCheckBox* cbSMDMainStream;
    QPushButton *btnChSelectAll, *btnChInvertAll;
    std::array<std::array<QCheckBox*, kChannelBoxes>, kChannelPages> fBoxes{};
    QLabel *lblDInfoType, *lblDInfoSN, *lblDInfoVideoCh, *lblDInfoAudioCh, *lblDInfoTalkCh, *lblDInfoAlarmIn,
        *lblDInfoAlarmOut, *lblDInfoUSB, *lblDInfoCOM;
    QGroupBox* gbHDD;
    QTreeWidget* lvIPDiskInfo;
    QPushButton* btnHddFomat;
    QLabel *lblCurSoftVerInfo, *lblCurSoftDateInfo, *lblAvailSoftVerInfo, *lblAvailSoftDateInfo, *lblUpdateOper;
    QProgressBar* pbUpdate;
    QPushButton* btnUpdateSoftware;
    QLabel *lblDevDTime, *lblSysDTime;
    QSpinBox* seDTOffset;
    QPushButton* btnSetDevTime;
    QCheckBox* cbDevTimeAutoSync;
    QLabel* lblDevTimeAutoSync;
    QSpinBox* seDevTimeAutoSync;
    QCheckBox* cbDevAutoCheck;
    QPushButton* Button1;
    QTimer* tmrDevice;

protected:
    void done(int r) override;
    void paintEvent(QPaintEvent* e) override;
    void reject() override;
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void SetUpConfigModule();
    QWidget* ChannelPage(TChannelPage page) const;
};

// Shows the editor on the record (var: the edited values on OK) with the caller's device
// object (var: nullptr or a device of the device table; the device the editor hands back,
// nullptr when it freed the one it made). Answers the modal result.
int EditIPDevice(bool editExisting, TIPDeviceRecord& record, TIPD_Abstract*& device, int recordIndex);
// What EditIPDevice does before it shows the editor: the form made or kept, filled from the
// record and the device.
TDlgIpSetup* PrepareIPDeviceEditor(bool editExisting, const TIPDeviceRecord& record, TIPD_Abstract* device,
                                   int recordIndex);
TDlgIpSetup* DlgIpSetup();
// After a new or copied record: asks "DlgIPDevAddChToAll" with the user groups and, on Yes,
// reads and writes back each group.
void AskAddChannelsToGroups();
// A count of the "About" page: the number, or "IPDevChNumberZerro" for 0.
std::string ChannelCountText(int32_t count);

// The configuration library's callbacks (they use the editor's current device).
int32_t GetConfigCallback(int32_t command, int32_t channel, uint8_t* buffer, int32_t size, intptr_t reserved,
                          int32_t* returned);
int32_t SetConfigCallback(int32_t command, int32_t channel, const uint8_t* buffer, int32_t size, intptr_t reserved);
