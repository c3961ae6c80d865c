#include "ui/DlgIPDevSetup.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDate>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "core/TInterface.h"
#include "core/TUser.h"
#include "engine/TSystem.h"
#include "ipdevices/TBiosUpdate.h"
#include "ipdevices/TIPChannelClasses.h"
#include "ipdevices/TIPDevice_List.h"
#include "platform/configmodule/ConfigModule.h"
#include "platform/netlib/NetSDK.h"
#include "platform/os/ProgramFolder.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/MainThread.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/TDateTime.h"
#include "ui/ConfigPagesWindow.h"
#include "ui/ControlMaker.h"
#include "ui/DlgInputStrName.h"
#include "ui/DlgSetup.h"
#include "ui/FrmMain.h"
#include "ui/LocalizedForm.h"
#include "ui/PaneTabWidget.h"
#include "ui/TSkinManager.h"

namespace {

QPointer<TDlgIpSetup> gDlg;

constexpr int kPasswordChar = '*';
constexpr int kDefaultAutoSync = 3;
constexpr int32_t kCfgCmdIgnoredGet = 35;
constexpr int32_t kCfgCmdIgnoredSet1 = 46;
constexpr int32_t kCfgCmdIgnoredSet2 = 47;
constexpr int32_t kCfgGetWaitMs = 8000;
constexpr int32_t kCfgSetWaitMs = 4000;
// The last software version of the third family that serves only its main stream.
constexpr uint16_t kMainOnlyVerHi = 2;
constexpr uint16_t kMainOnlyVerLo = 621;
// The firmware loops' wait between two steps (ms).
constexpr unsigned kFirmwarePollMs = 5;

using uiform::Make;

QLabel* Caption(QWidget* parent, const char* name, const char* text, int x, int y, int w = 118) {
    return Make<QLabel>(parent, name, text, x, y, w, 22);
}

QSpinBox* Spin(QWidget* parent, const char* name, int x, int y, int w, int lo, int hi) {
    auto* s = Make<QSpinBox>(parent, name, {}, x, y, w, 24);
    s->setRange(lo, hi);
    return s;
}

QWidget* Page(QTabWidget* tabs, const char* name, const char* caption) {
    auto* p = new QWidget();
    p->setObjectName(name);
    tabs->addTab(p, caption);
    return p;
}

std::string Msg(const char* key, const char* def) {
    return gInterface ? gInterface->ReadMessageTextDef(key, def) : std::string(def);
}

int ShowMsg(const char* key, TMsgDlgType type, TMsgDlgButtons buttons) {
    return gInterface ? gInterface->ShowMessageKey(key, type, buttons) : mrOk;
}

int ShowMsgFmt(const char* key, const std::string& arg, TMsgDlgType type, TMsgDlgButtons buttons) {
    return gInterface ? gInterface->ShowMessageKeyFmt(key, arg, type, buttons, 0, 0) : mrOk;
}

// A runtime pattern of the language file, or the pattern's own text when it does not fit.
template <class... A>
std::string FormatText(const std::string& pattern, const A&... args) {
    try {
        return rtl::Format(rtl::RuntimeFormat(pattern), args...);
    } catch (const std::exception&) {
        return pattern;
    }
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

QString ShortDate(rtl::TDateTime dt) {
    int y = 0, m = 0, d = 0;
    rtl::DecodeDate(dt, y, m, d);
    return QLocale().toString(QDate(y, m, d), QLocale::ShortFormat);
}

QString DateTimeText(rtl::TDateTime dt) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    rtl::DecodeDateTime(dt, y, mo, d, h, mi, s, ms);
    return Q(rtl::Format("%.4d-%.2d-%.2d %.2d:%.2d:%.2d", y, mo, d, h, mi, s));
}

const char* DiskStateKey(uint8_t state) {
    switch (state) {
        case 1:
            return "IPDeviceHDDStateSLP";
        case 2:
            return "IPDeviceHDDStateACT";
        case 3:
            return "IPDeviceHDDStateERR";
        case 4:
            return "IPDeviceHDDStateUnFormat";
        case 5:
            return "IPDeviceHDDStateErrSmart";
        case 6:
            return "IPDeviceHDDStateErrMsMtc";
        case 7:
            return "IPDeviceHDDStateNOffline";
        default:
            return "IPDeviceHDDStateUnk";
    }
}

TIPDevice_List* Table() { return gSystem ? gSystem->IPDevices() : nullptr; }

}  // namespace

std::string ChannelCountText(int32_t count) {
    return count == 0 ? Msg("IPDevChNumberZerro", "none") : std::to_string(count);
}

// ---------------------------------------------------------------------------------------
// Form

TDlgIpSetup::TDlgIpSetup() : QDialog(nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName("DlgIpSetup");
    setWindowTitle("IP Device setup");
    setFixedSize(740, 560);
    pcIPDevSetup = Make<TPaneTabWidget>(this, "pcIPDevSetup", {}, 8, 8, 724, 500);
    tsConnection = Page(pcIPDevSetup, "tsConnection", "Connection");
    tsAboutDev = Page(pcIPDevSetup, "tsAboutDev", "About");
    tsControl = Page(pcIPDevSetup, "tsControl", "Control");
    tsBHSetup = Page(pcIPDevSetup, "tsBHSetup", "Setup");

    // Connection.
    QWidget* c = tsConnection;
    Caption(c, "lblDevName", "Device name", 8, 10);
    edDevName = Make<QLineEdit>(c, "edDevName", {}, 130, 8, 220, 24);
    edDevName->setMaxLength(32);
    Caption(c, "lblDevClass", "Device type", 8, 40);
    cbDevClass = Make<QComboBox>(c, "cbDevClass", {}, 130, 38, 220, 24);
    Caption(c, "lblAddress", "IP address", 8, 70);
    edAddress = Make<QLineEdit>(c, "edAddress", {}, 130, 68, 220, 24);
    edAddress->setMaxLength(32);
    Caption(c, "lblPort", "IP port", 8, 100);
    sePort = Spin(c, "sePort", 130, 98, 90, 0, 65535);
    Caption(c, "lblUserName", "User name", 370, 10);
    edUserName = Make<QLineEdit>(c, "edUserName", {}, 490, 8, 220, 24);
    edUserName->setMaxLength(32);
    Caption(c, "lblPassword", "Password", 370, 40);
    edPassword = Make<QLineEdit>(c, "edPassword", {}, 490, 38, 220, 24);
    edPassword->setMaxLength(32);
    edPassword->setEchoMode(QLineEdit::Password);
    edPassword->setStyleSheet(QString("lineedit-password-character: %1;").arg(kPasswordChar));
    Caption(c, "lblStream", "Stream", 370, 70);
    cbStream = Make<QComboBox>(c, "cbStream", {}, 490, 68, 220, 24);
    cbStream->addItems({"Main stream", "Sub stream", "Auto (by view size)"});
    cbDNSEnable = Make<QCheckBox>(c, "cbDNSEnable", "DNS", 370, 98, 110, 24);
    edDNSAddr = Make<QLineEdit>(c, "edDNSAddr", {}, 490, 98, 130, 24);
    edDNSAddr->setMaxLength(32);
    seDNSPort = Spin(c, "seDNSPort", 626, 98, 84, 0, 65535);
    btnLinkTest = Make<QPushButton>(c, "btnLinkTest", "Test connection", 8, 132, 180, 28);
    pcChannels = Make<TPaneTabWidget>(c, "pcChannels", {}, 8, 168, 704, 296);
    tsChUsed = Page(pcChannels, "tsChUsed", "Used channels");
    tsChAutoLink = Page(pcChannels, "tsChAutoLink", "Auto linking channels");
    tsChPTZ = Page(pcChannels, "tsChPTZ", "Channels with PTZ");
    tsChSMD = Page(pcChannels, "tsChSMD", "Soft Motion Detector");
    lblLinkTest =
        Make<QLabel>(c, "lblLinkTest", "Press \"Test connection\" button to try device connection", 8, 168, 600, 22);
    const char* names[kChannelPages] = {"cbChannel1", "cbChAL1", "cbChPTZ1", "cbChSMD1"};
    for (int p = 0; p < kChannelPages; ++p) {
        auto* box = Make<QCheckBox>(ChannelPage(TChannelPage(p)), names[p], "Ch %d", 8, 6, 70, 20);
        box->setToolTip("Channel No%d");
        box->setProperty("Tag", 1);
        fBoxes[size_t(p)][0] = box;
        connect(box, &QCheckBox::clicked, this, [this, box] { cbChannel1Click(box); });
    }
    cbSMDMainStream = Make<QCheckBox>(tsChSMD, "cbSMDMainStream", "Using Main Stream", 8, 236, 300, 22);
    btnChSelectAll = Make<QPushButton>(tsChUsed, "btnChSelectAll", "Select all", 620, 6, 74, 28);
    btnChInvertAll = Make<QPushButton>(tsChUsed, "btnChInvertAll", "Invert all", 620, 40, 74, 28);

    // About.
    QWidget* a = tsAboutDev;
    const std::pair<QLabel**, const char*> info[] = {{&lblDInfoType, "lblDInfoType"},
                                                     {&lblDInfoSN, "lblDInfoSN"},
                                                     {&lblDInfoVideoCh, "lblDInfoVideoCh"},
                                                     {&lblDInfoAudioCh, "lblDInfoAudioCh"},
                                                     {&lblDInfoTalkCh, "lblDInfoTalkCh"},
                                                     {&lblDInfoAlarmIn, "lblDInfoAlarmIn"},
                                                     {&lblDInfoAlarmOut, "lblDInfoAlarmOut"},
                                                     {&lblDInfoUSB, "lblDInfoUSB"},
                                                     {&lblDInfoCOM, "lblDInfoCOM"}};
    const char* captions[] = {"Model",        "Serial",        "Video inputs", "Audio", "Talk",
                              "Alarm inputs", "Alarm outputs", "USB",          "COM"};
    for (size_t i = 0; i < std::size(info); ++i) {
        Caption(a, rtl::Format("lblDInfoCap%d", static_cast<int>(i)).c_str(), captions[i], 8, 8 + int(i) * 26);
        *info[i].first = Make<QLabel>(a, info[i].second, "-", 130, 8 + int(i) * 26, 250, 22);
    }
    gbHDD = Make<QGroupBox>(a, "gbHDD", "HDD", 390, 4, 320, 240);
    lvIPDiskInfo = Make<QTreeWidget>(gbHDD, "lvIPDiskInfo", {}, 8, 22, 304, 170);
    lvIPDiskInfo->setColumnCount(4);
    lvIPDiskInfo->setHeaderLabels({"Disk", "Volume", "Free", "Status"});
    lvIPDiskInfo->setRootIsDecorated(false);
    btnHddFomat = Make<QPushButton>(gbHDD, "btnHddFomat", "Format", 8, 200, 120, 30);
    btnHddFomat->setEnabled(false);
    Caption(a, "lblCurSoftVer", "Software version", 8, 260);
    lblCurSoftVerInfo = Make<QLabel>(a, "lblCurSoftVerInfo", "-", 130, 260, 120, 22);
    lblCurSoftDateInfo = Make<QLabel>(a, "lblCurSoftDateInfo", "-", 260, 260, 120, 22);
    Caption(a, "lblAvailSoftVer", "Available version", 8, 288);
    lblAvailSoftVerInfo = Make<QLabel>(a, "lblAvailSoftVerInfo", "-", 130, 288, 120, 22);
    lblAvailSoftDateInfo = Make<QLabel>(a, "lblAvailSoftDateInfo", "-", 260, 288, 120, 22);
    btnUpdateSoftware = Make<QPushButton>(a, "btnUpdateSoftware", "Update software", 390, 284, 160, 30);
    lblUpdateOper = Make<QLabel>(a, "lblUpdateOper", {}, 8, 324, 700, 22);
    pbUpdate = Make<QProgressBar>(a, "pbUpdate", {}, 8, 350, 700, 22);
    pbUpdate->hide();
    lblUpdateOper->hide();

    // Control.
    QWidget* t = tsControl;
    Caption(t, "lblDevDTimeCap", "Device time", 8, 10);
    lblDevDTime = Make<QLabel>(t, "lblDevDTime", {}, 130, 10, 200, 22);
    Caption(t, "lblSysDTimeCap", "Computer time", 8, 38);
    lblSysDTime = Make<QLabel>(t, "lblSysDTime", {}, 130, 38, 200, 22);
    Caption(t, "lblDTOffset", "Extra seconds", 8, 68);
    seDTOffset = Spin(t, "seDTOffset", 130, 66, 90, -3600, 3600);
    btnSetDevTime = Make<QPushButton>(t, "btnSetDevTime", "Set device time", 240, 64, 160, 28);
    cbDevTimeAutoSync = Make<QCheckBox>(t, "cbDevTimeAutoSync", "Synchronise the device clock", 8, 106, 300, 22);
    lblDevTimeAutoSync = Caption(t, "lblDevTimeAutoSync", "Difference (seconds)", 30, 134, 160);
    seDevTimeAutoSync = Spin(t, "seDevTimeAutoSync", 200, 132, 90, kDefaultAutoSync, 10000);
    seDevTimeAutoSync->setValue(kDefaultAutoSync);
    cbDevAutoCheck = Make<QCheckBox>(t, "cbDevAutoCheck", "Automatic device check", 8, 170, 300, 22);

    // Setup.
    Button1 = Make<QPushButton>(tsBHSetup, "Button1", "Refresh", 8, 8, 80, 24);
    Button1->hide();

    bbtnOSK = Make<QToolButton>(this, "bbtnOSK", "⌨", 8, 518, 40, 32);
    bbtnOSK->setFocusPolicy(Qt::NoFocus);
    btnOk = Make<QPushButton>(this, "btnOk", "OK", 546, 518, 88, 32);
    btnOk->setDefault(true);
    btnCancel = Make<QPushButton>(this, "btnCancel", "Cancel", 644, 518, 88, 32);
    tmrDevice = new QTimer(this);
    tmrDevice->setObjectName("tmrDevice");
    tmrDevice->setInterval(1000);

    connect(btnOk, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
    connect(bbtnOSK, &QToolButton::clicked, this, [] { ShowKeypad(true); });
    for (QLineEdit* e : {edDevName, edAddress, edUserName, edPassword, edDNSAddr})
        connect(e, &QLineEdit::textChanged, this, [this] { UpdateDeviceInfo(); });
    for (QSpinBox* s : {sePort, seDNSPort}) connect(s, &QSpinBox::valueChanged, this, [this] { UpdateDeviceInfo(); });
    connect(cbDNSEnable, &QCheckBox::clicked, this, [this] { UpdateDeviceInfo(); });
    connect(cbDevClass, &QComboBox::activated, this, [this] { cbDevClassChange(); });
    connect(btnLinkTest, &QPushButton::clicked, this, [this] { btnLinkTestClick(); });
    connect(btnChSelectAll, &QPushButton::clicked, this, [this] { btnChSelectAllClick(false); });
    connect(btnChInvertAll, &QPushButton::clicked, this, [this] { btnChSelectAllClick(true); });
    connect(pcChannels, &QTabWidget::currentChanged, this, [this] { pcChannelsChange(); });
    connect(pcIPDevSetup, &QTabWidget::currentChanged, this, [this] { pcIPDevSetupChange(); });
    connect(btnUpdateSoftware, &QPushButton::clicked, this, [this] { btnUpdateSoftwareClick(); });
    connect(tmrDevice, &QTimer::timeout, this, [this] { tmrDeviceTimer(); });
    connect(btnSetDevTime, &QPushButton::clicked, this, [this] { btnSetDevTimeClick(); });
    connect(cbDevTimeAutoSync, &QCheckBox::clicked, this, [this] { cbDevTimeAutoSyncClick(); });
    connect(seDevTimeAutoSync, &QSpinBox::valueChanged, this, [this] { seDevTimeAutoSyncChange(); });
    connect(cbDevAutoCheck, &QCheckBox::clicked, this, [this] { fRecord.DevAutoCheck = cbDevAutoCheck->isChecked(); });
    connect(cbSMDMainStream, &QCheckBox::clicked, this, [this] { fRecord.EnSMDMain = cbSMDMainStream->isChecked(); });
    connect(lvIPDiskInfo, &QTreeWidget::itemSelectionChanged, this, [this] { lvIPDiskInfoClick(); });
    connect(Button1, &QPushButton::clicked, this, [] { Config_Refush(); });
    pcIPDevSetup->tabBar()->installEventFilter(this);
    InstallConfigPagesWindow();
    FormCreate();
}

TDlgIpSetup::~TDlgIpSetup() {
    tmrDevice->stop();
    configmodule::Reset();
    fDevice = nullptr;
}

QWidget* TDlgIpSetup::ChannelPage(TChannelPage page) const {
    switch (page) {
        case TChannelPage::Used:
            return tsChUsed;
        case TChannelPage::AutoLink:
            return tsChAutoLink;
        case TChannelPage::PTZ:
            return tsChPTZ;
        case TChannelPage::SMD:
            return tsChSMD;
    }
    return tsChUsed;
}

TAtomicMask& TDlgIpSetup::Mask(TChannelPage page) {
    switch (page) {
        case TChannelPage::Used:
            return fRecord.Channel1x32;
        case TChannelPage::AutoLink:
            return fRecord.ChAutoLink1x32;
        case TChannelPage::PTZ:
            return fRecord.ChCtrlPTZ1x32;
        case TChannelPage::SMD:
            return fRecord.ChCtrlSMD1x32;
    }
    return fRecord.Channel1x32;
}

void TDlgIpSetup::FormCreate() { lblLinkTest->move(pcChannels->pos()); }

void TDlgIpSetup::FormTranslated(bool isNew) {
    {
        QSignalBlocker b(cbDevClass);
        cbDevClass->clear();
        for (int type = 1; type <= 3; ++type) {
            const std::string name = TIPDevice_List::GetTypeName(type);
            if (!name.empty()) cbDevClass->addItem(Q(name));
        }
    }
    if (isNew && !fBoxesMade) {
        fBoxesMade = true;
        const int pageWidth = pcChannels->width() - 4;
        const int pageHeight = pcChannels->height() - pcChannels->tabBar()->sizeHint().height() - 4;
        const int h = pageHeight / 4;
        for (int p = 0; p < kChannelPages; ++p) {
            QCheckBox* tpl = fBoxes[size_t(p)][0];
            const QString caption = tpl->text(), hint = tpl->toolTip();
            tpl->setText(Q(FormatText(caption.toStdString(), 1)));
            tpl->setToolTip(Q(FormatText(hint.toStdString(), 1)));
            int w = QFontMetrics(tpl->font()).horizontalAdvance(Q(FormatText(caption.toStdString(), kChannelBoxes))) +
                    2 * tpl->height();
            if (9 * w > pageWidth) w = pageWidth / 9;
            tpl->resize(w, tpl->height());
            QWidget* prev = tpl;
            for (int n = 2; n <= kChannelBoxes; ++n) {
                auto* box = new QCheckBox(tpl->parentWidget());
                box->setObjectName(Q(rtl::Format("%s%d", tpl->objectName().chopped(1).toStdString(), n)));
                box->setText(Q(FormatText(caption.toStdString(), n)));
                box->setToolTip(Q(FormatText(hint.toStdString(), n)));
                box->setProperty("Tag", n);
                box->setGeometry(tpl->x() + ((n - 1) % 8) * w, tpl->y() + ((n - 1) / 8) * h, w, tpl->height());
                box->setVisible(!tpl->isHidden());
                QWidget::setTabOrder(prev, box);
                prev = box;
                fBoxes[size_t(p)][size_t(n - 1)] = box;
                connect(box, &QCheckBox::clicked, this, [this, box] { cbChannel1Click(box); });
            }
            // the page's other controls stand right of and below the grid
            if (p == 0) {
                btnChSelectAll->move(tpl->x() + 8 * w, btnChSelectAll->y());
                btnChInvertAll->move(tpl->x() + 8 * w, btnChInvertAll->y());
                btnChSelectAll->resize(std::min(btnChSelectAll->width(), pageWidth - btnChSelectAll->x()),
                                       btnChSelectAll->height());
                btnChInvertAll->resize(btnChSelectAll->size());
            }
            if (p == static_cast<int>(TChannelPage::SMD))
                cbSMDMainStream->move(tpl->x(), tpl->y() + 3 * h + tpl->height() + 4);
        }
        if (TfrmMain* f = MainForm(); f && f->ipSkinManager) f->ipSkinManager->AddForm(this);
    }
    SetUpConfigModule();
}

void TDlgIpSetup::SetUpConfigModule() {
    // the configuration pages read their texts from the shipped Russian language file
    fConfigLanguage.clear();
    std::ifstream in(os::ProgramPath("Skins\\russian.lang"), std::ios::binary);
    if (in) {
        std::ostringstream text;
        text << in.rdbuf();
        fConfigLanguage = text.str();
    }
    Config_languageInit(fConfigLanguage.c_str());
    Config_Init(&fConfigContext);
    Config_SetCallback(GetConfigCallback, SetConfigCallback, &fConfigContext);
}

void TDlgIpSetup::FillChannelBoxes() {
    for (int n = 1; n <= kChannelBoxes; ++n) {
        const uint32_t bit = 1u << (n - 1);
        QCheckBox* used = Box(TChannelPage::Used, n);
        used->setChecked(fRecord.Channel1x32 & bit);
        used->show();
        for (int p = 1; p < kChannelPages; ++p) {
            QCheckBox* b = Box(TChannelPage(p), n);
            b->setVisible(!used->isHidden());
            b->setEnabled(used->isChecked());
            b->setChecked(Mask(TChannelPage(p)) & bit);
        }
    }
}

// ---------------------------------------------------------------------------------------
// The device-dependent state

void TDlgIpSetup::UpdateDeviceInfo() {
    // 1.
    const bool dns = cbDNSEnable->isChecked();
    edDNSAddr->setEnabled(dns);
    seDNSPort->setEnabled(dns);
    // 2.
    bool canTest = !edDevName->text().isEmpty() && edAddress->text().size() >= 7 && sePort->value() >= 1 &&
                   !edUserName->text().isEmpty();
    if (dns) canTest = canTest && edDNSAddr->text().size() >= 7 && seDNSPort->value() > 0;
    btnLinkTest->setEnabled(canTest && !fFirmwareRunning);
    // 3.
    {
        QSignalBlocker b1(cbDevTimeAutoSync), b2(seDevTimeAutoSync), b3(cbDevAutoCheck);
        cbDevTimeAutoSync->setChecked(fRecord.DTimeAutoSync != 0);
        const bool sync = cbDevTimeAutoSync->isChecked();
        seDevTimeAutoSync->setEnabled(sync);
        lblDevTimeAutoSync->setEnabled(sync);
        if (sync) seDevTimeAutoSync->setValue(fRecord.DTimeAutoSync);
        cbDevAutoCheck->setChecked(fRecord.DevAutoCheck);
    }
    // 4.
    cbDevClass->setEnabled(fDevice == nullptr);
    // 5.
    const bool logged = fDevice && fDevice->IsLoggedIn();
    if (logged) {
        TIPD_Abstract* d = fDevice;
        lblDInfoType->setText(Q(d->fModel));
        lblDInfoSN->setText(Q(d->fSerial));
        lblDInfoSN->setToolTip(Q(d->fSerial));
        if (d->fIPChannelCount > 0)
            lblDInfoVideoCh->setText(
                Q(FormatText(Msg("DlgIPDevHybridVidIp", "%d (%d + %d IP)"), d->fVideoCount + d->fIPChannelCount,
                             d->fVideoCount, d->fIPChannelCount)));
        else lblDInfoVideoCh->setText(Q(ChannelCountText(d->fVideoCount)));
        lblDInfoAudioCh->setText(Q(ChannelCountText(d->fAudioCount)));
        lblDInfoTalkCh->setText(Q(ChannelCountText(d->fTalkCount)));
        lblDInfoAlarmIn->setText(Q(ChannelCountText(d->fAlarmInCount)));
        lblDInfoAlarmOut->setText(Q(ChannelCountText(d->fAlarmOutCount)));
        lblDInfoUSB->setText(Q(ChannelCountText(d->fUSBCount)));
        lblDInfoCOM->setText(Q(ChannelCountText(d->fCOMCount)));
        if (d->fSoftVerHi == 0) {
            lblCurSoftVerInfo->setText("-");
            lblCurSoftDateInfo->setText("-");
        } else {
            lblCurSoftVerInfo->setText(Q(rtl::Format("%d.%d", int(d->fSoftVerHi), int(d->fSoftVerLo))));
            lblCurSoftDateInfo->setText(ShortDate(d->fSoftDate));
        }
        fBios = nullptr;
        const bool found = !fFirmwareRunning && d->FindFirmwareUpdate(fBios) == BIOS_STATE_FOUND && fBios;
        btnUpdateSoftware->setEnabled(found || fFirmwareRunning);
        if (found) {
            lblAvailSoftVerInfo->setText(
                Q(rtl::Format("%d.%d", fBios->SoftwareVerHi.load(), fBios->SoftwareVerLo.load())));
            lblAvailSoftDateInfo->setText(ShortDate(fBios->SoftwareDate.load()));
        } else if (!fFirmwareRunning) {
            lblAvailSoftVerInfo->setText("-");
            lblAvailSoftDateInfo->setText("-");
        }
        if (!fFirmwareRunning) lblUpdateOper->hide();
        const int count = d->fVideoCount + d->fIPChannelCount;
        for (int n = count + 1; n <= kChannelBoxes; ++n) {
            const uint32_t bit = 1u << (n - 1);
            for (int p = 0; p < kChannelPages; ++p) {
                QCheckBox* b = Box(TChannelPage(p), n);
                b->hide();
                b->setChecked(false);
                Mask(TChannelPage(p)) &= ~bit;
            }
        }
        lvIPDiskInfo->clear();
        const std::string hdd = Msg("IPDeviceHDD", "HDD");
        for (int i = 0; i < std::min<int>(d->fDiskCount, static_cast<int>(d->fDisks.size())); ++i) {
            const TIPDiskInfo& disk = d->fDisks[size_t(i)];
            auto* row = new QTreeWidgetItem(lvIPDiskInfo);
            row->setText(0, Q(rtl::Format("%s%d", hdd, i + 1)));
            row->setText(1, Q(rtl::Format("%d", static_cast<int64_t>(disk.Total))));
            row->setText(2, Q(rtl::Format("%d", static_cast<int64_t>(disk.Free))));
            row->setText(3, Q(Msg(DiskStateKey(disk.State), "?")));
        }
        lvIPDiskInfo->setCurrentItem(nullptr);
        lvIPDiskInfo->clearSelection();
    }
    // 6.
    const bool third = fDevice && fDevice->Family().Family == TIPDeviceFamily::Brimholt;
    pcChannels->setVisible(logged);
    pcIPDevSetup->setTabVisible(pcIPDevSetup->indexOf(tsAboutDev), logged);
    pcIPDevSetup->setTabVisible(pcIPDevSetup->indexOf(tsControl), logged);
    pcIPDevSetup->setTabVisible(pcIPDevSetup->indexOf(tsBHSetup), logged && third);
    pcChannels->setTabVisible(pcChannels->indexOf(tsChSMD), logged && third);
    lblLinkTest->setVisible(btnLinkTest->isEnabled() && !logged);
}

TIPDeviceRecord TDlgIpSetup::ControlsToRecord() const {
    TIPDeviceRecord r;
    r.Type = 0;
    r.Name = rtl::Utf8Truncate(edDevName->text().toStdString(), 32);
    r.Type = static_cast<uint8_t>(cbDevClass->currentIndex() + 1);
    r.IPAddr = rtl::Utf8Truncate(edAddress->text().toStdString(), 32);
    r.IPPort = sePort->value();
    r.User = rtl::Utf8Truncate(edUserName->text().toStdString(), 32);
    r.Password = rtl::Utf8Truncate(edPassword->text().toStdString(), 32);
    r.Stream = static_cast<uint8_t>(std::max(0, cbStream->currentIndex()));
    if (cbDNSEnable->isChecked()) {
        r.DnsIP = edDNSAddr->text().toStdString();
        r.DnsPort = seDNSPort->value();
    }
    r.Channel1x32 = fRecord.Channel1x32;
    r.ChAutoLink1x32 = fRecord.ChAutoLink1x32;
    r.ChCtrlPTZ1x32 = fRecord.ChCtrlPTZ1x32;
    r.ChCtrlSMD1x32 = fRecord.ChCtrlSMD1x32;
    r.EnSMDMain = fRecord.EnSMDMain;
    r.DTimeAutoSync = fRecord.DTimeAutoSync;
    r.DevAutoCheck = fRecord.DevAutoCheck;
    return r;
}

// ---------------------------------------------------------------------------------------
// Channel boxes

void TDlgIpSetup::cbChannel1Click(QCheckBox* box) {
    const int n = box->property("Tag").toInt();
    if (n < 1 || n > kChannelBoxes) return;
    int page = 0;
    for (int p = 0; p < kChannelPages; ++p)
        if (Box(TChannelPage(p), n) == box) page = p;
    const uint32_t bit = 1u << (n - 1);
    TAtomicMask& mask = Mask(TChannelPage(page));
    if (box->isChecked()) mask |= bit;
    else mask &= ~bit;
    if (page != static_cast<int>(TChannelPage::Used)) return;
    const uint32_t used = fRecord.Channel1x32;
    for (int p = 1; p < kChannelPages; ++p) Mask(TChannelPage(p)) &= used;
    const int count = fDevice ? fDevice->fVideoCount + fDevice->fIPChannelCount : 0;
    const bool logged = fDevice && fDevice->IsLoggedIn();
    for (int k = 1; k <= kChannelBoxes; ++k) {
        const uint32_t b = 1u << (k - 1);
        QCheckBox* u = Box(TChannelPage::Used, k);
        if (fDevice) u->setVisible(logged && k <= count);
        u->setChecked(used & b);
        for (int p = 1; p < kChannelPages; ++p) {
            QCheckBox* o = Box(TChannelPage(p), k);
            o->setVisible(!u->isHidden());
            o->setEnabled(!u->isHidden() && u->isChecked());
            o->setChecked(Mask(TChannelPage(p)) & b);
        }
    }
}

void TDlgIpSetup::btnChSelectAllClick(bool invert) {
    const int page = std::max(0, pcChannels->currentIndex());
    TAtomicMask& mask = Mask(TChannelPage(page));
    const bool usedPage = page == static_cast<int>(TChannelPage::Used);
    uint32_t m = mask;
    for (int n = 1; n <= kChannelBoxes; ++n) {
        const uint32_t bit = 1u << (n - 1);
        if (Box(TChannelPage(page), n)->isHidden()) continue;
        if (!usedPage && !(fRecord.Channel1x32 & bit)) continue;
        if (invert) m ^= bit;
        else m |= bit;
    }
    mask = m;
    if (usedPage)
        for (int p = 1; p < kChannelPages; ++p) Mask(TChannelPage(p)) &= m;
    for (int n = 1; n <= kChannelBoxes; ++n) {
        const uint32_t bit = 1u << (n - 1);
        Box(TChannelPage(page), n)->setChecked(mask & bit);
        if (!usedPage) continue;
        const bool used = fRecord.Channel1x32 & bit;
        for (int p = 1; p < kChannelPages; ++p) {
            QCheckBox* o = Box(TChannelPage(p), n);
            if (!used) o->setChecked(false);
            o->setEnabled(used);
        }
    }
}

void TDlgIpSetup::pcChannelsChange() {
    QWidget* page = pcChannels->currentWidget();
    if (!page) return;
    for (QPushButton* b : {btnChSelectAll, btnChInvertAll}) {
        const QPoint at = b->pos();
        b->setParent(page);
        b->move(at);
        b->show();
    }
}

void TDlgIpSetup::cbDevClassChange() {
    sePort->setValue(TIPDevice_List::DefaultPort(cbDevClass->currentIndex() + 1));
    UpdateDeviceInfo();
}

// ---------------------------------------------------------------------------------------
// Connection test

void TDlgIpSetup::btnLinkTestClick() {
    // 1.
    const TIPDeviceRecord rec = ControlsToRecord();
    if (!fDevice) {
        try {
            fMadeDevice = CreateIPDevice(rec.Type, Table());
        } catch (const std::exception& e) {
            ShowMsgFmt("DlgIPDevConnectError", e.what(), TMsgDlgType::mtError, mbOK);
            return;
        }
        fDevice = fMadeDevice.get();
    }
    if (!fDevice) return;
    // 2.
    if (fDevice->IsLoggedIn()) fDevice->Login(false);
    fDevice->fRecord = rec;
    fDevice->Login(true);
    if (fDevice->IsLoggedIn()) {
        // 3.
        UpdateDeviceInfo();
        ShowMsg("DlgIPDevConnectOk", TMsgDlgType::mtInformation, mbOK);
        return;
    }
    // 4. the status text names no credential
    const std::string status = fDevice->fStatusText;
    if (fMadeDevice) {
        fDevice = nullptr;
        fMadeDevice.reset();
    }
    UpdateDeviceInfo();
    ShowMsgFmt("DlgIPDevConnectError", status, TMsgDlgType::mtError, mbOK);
}

// ---------------------------------------------------------------------------------------
// Firmware

void TDlgIpSetup::btnUpdateSoftwareClick() {
    TBiosUpdateState* st = fBios;
    if (!fDevice || !st || st->State.load() != BIOS_STATE_FOUND) return;
    if (ShowMsg("DlgIPDevBiosUp", TMsgDlgType::mtWarning, mbYesNo) != mrYes) return;
    // 1. a device without a worker thread is idle as well
    const int32_t worker = fDevice->WorkerState();
    const bool idle = worker == IPDEV_NO_THREAD || worker > IPDEV_STATE_WORKING;
    if (!idle || fDevice->FirmwareUpdateStep(st) != BIOS_STATE_UPLOADING) {
        // 2.
        fDevice->FirmwareUpdateStep(st);
        ShowMsg("DlgIPDevBiosUpLogErr", TMsgDlgType::mtError, mbOK);
        UpdateDeviceInfo();
        return;
    }
    fFirmwareRunning = true;
    const std::vector<QWidget*> locked = {btnUpdateSoftware, btnOk, btnCancel, bbtnOSK, gbHDD};
    for (QWidget* w : locked) w->setEnabled(false);
    // each wait serves the main thread's messages; the libraries' callbacks move the counters
    auto pump = [] {
        rtl::ProcessMessages();
        rtl::SleepServing(kFirmwarePollMs);
    };
    auto bar = [this](uint32_t total, uint32_t done) {
        pbUpdate->setMaximum(static_cast<int>(std::min<uint32_t>(total, INT32_MAX)));
        pbUpdate->setValue(static_cast<int>(std::min(done, total)));
    };
    uint8_t r = BIOS_STATE_UPLOADING;
    // the state machine ends every state (a stall of 3 to 5 fails it), so every loop ends
    do {
        if (st->State.load() == BIOS_STATE_NEXT_FILE) r = fDevice->FirmwareUpdateStep(st);
        if (st->State.load() == BIOS_STATE_UPLOADING) {
            pbUpdate->setValue(0);
            pbUpdate->show();
            lblUpdateOper->setText(Q(Msg("DlgIPDevBiosUploading", "Uploading the firmware...")));
            lblUpdateOper->show();
            while ((r = fDevice->FirmwareUpdateStep(st)) == BIOS_STATE_UPLOADING) {
                bar(st->UploadTotal.load(), st->UploadDone.load());
                pump();
            }
        }
        while (r == BIOS_STATE_UPLOADED) {
            pump();
            r = fDevice->FirmwareUpdateStep(st);
        }
        if (r == BIOS_STATE_UPGRADING) {
            bar(st->FileSize.load(), 0);
            lblUpdateOper->setText(Q(Msg("DlgIPDevBiosUpgrading", "The device writes the firmware...")));
            while ((r = fDevice->FirmwareUpdateStep(st)) == BIOS_STATE_UPGRADING) {
                bar(st->UpgradeTotal.load(), st->UpgradeDone.load());
                pump();
            }
        }
    } while (st->State.load() == BIOS_STATE_NEXT_FILE);
    pbUpdate->hide();
    lblUpdateOper->hide();
    const bool done = st->State.load() == BIOS_STATE_DONE;
    fFirmwareRunning = false;
    if (done) ShowMsg("DlgIPDevBiosUpOk", TMsgDlgType::mtInformation, mbOK);
    else ShowMsg("DlgIPDevBiosUpErr", TMsgDlgType::mtError, mbOK);
    fDevice->FirmwareUpdateStep(st);
    for (QWidget* w : locked) w->setEnabled(true);
    UpdateDeviceInfo();
}

// ---------------------------------------------------------------------------------------
// Device clock and settings

void TDlgIpSetup::tmrDeviceTimer() {
    lblSysDTime->setText(DateTimeText(rtl::SystemNow()));
    const bool logged = fDevice && fDevice->IsLoggedIn();
    if (logged) lblDevDTime->setText(DateTimeText(fDevice->GetDeviceTime()));
    lblDevDTime->setVisible(logged);
    btnSetDevTime->setEnabled(logged);
}

void TDlgIpSetup::btnSetDevTimeClick() {
    if (fDevice && fDevice->IsLoggedIn()) fDevice->SetDeviceTime(rtl::IncSecond(rtl::SystemNow(), seDTOffset->value()));
}

void TDlgIpSetup::cbDevTimeAutoSyncClick() {
    if (cbDevTimeAutoSync->isChecked()) {
        if (fRecord.DTimeAutoSync == 0) fRecord.DTimeAutoSync = kDefaultAutoSync;
    } else {
        fRecord.DTimeAutoSync = 0;
    }
    UpdateDeviceInfo();
}

void TDlgIpSetup::seDevTimeAutoSyncChange() {
    if (cbDevTimeAutoSync->isChecked()) fRecord.DTimeAutoSync = seDevTimeAutoSync->value();
}

void TDlgIpSetup::pcIPDevSetupChange() {
    QWidget* page = pcIPDevSetup->currentWidget();
    if (page == tsControl && fDevice) {
        tmrDeviceTimer();
        tmrDevice->start();
    } else {
        tmrDevice->stop();
    }
    if (page == tsBHSetup) {
        const QRect r = tsBHSetup->rect();
        Config_MoveWindow(TConfigRect{r.left(), r.top(), r.right() + 1, r.bottom() + 1}, -1);
    }
}

void TDlgIpSetup::paintEvent(QPaintEvent* e) {
    QDialog::paintEvent(e);
    if (pcIPDevSetup->currentWidget() == tsBHSetup) {
        const QRect r = rect();
        Config_MoveWindow(TConfigRect{r.left(), r.top(), r.right() + 1, r.bottom() + 1}, -1);
    }
}

void TDlgIpSetup::lvIPDiskInfoClick() {
    QTreeWidgetItem* row = lvIPDiskInfo->currentItem();
    btnHddFomat->setEnabled(row && row->isSelected());
}

// ---------------------------------------------------------------------------------------
// Closing

bool TDlgIpSetup::eventFilter(QObject* o, QEvent* e) {
    // the page stays while a firmware update runs
    const uint8_t bios = fBios && fBios->Device.load() == fDevice ? fBios->State.load() : BIOS_STATE_NONE;
    const bool updating = fFirmwareRunning || (bios != BIOS_STATE_NONE && bios != BIOS_STATE_FOUND);
    if (o == pcIPDevSetup->tabBar() && updating &&
        (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::KeyPress || e->type() == QEvent::Wheel))
        return true;
    return QDialog::eventFilter(o, e);
}

void TDlgIpSetup::reject() {
    if (fFirmwareRunning) return;
    QDialog::reject();
}

void TDlgIpSetup::closeEvent(QCloseEvent* e) {
    if (fFirmwareRunning) {
        e->ignore();
        return;
    }
    QDialog::closeEvent(e);
}

void TDlgIpSetup::done(int r) {
    if (fFirmwareRunning) return;
    if (r == QDialog::Accepted && !FormCloseQuery()) return;
    ShowKeypad(false);
    tmrDevice->stop();
    QDialog::done(r);
}

bool TDlgIpSetup::FormCloseQuery() {
    const TIPDeviceRecord rec = ControlsToRecord();
    // 1.
    TDlgSysSetup* setup = DlgSysSetup();
    if (setup && !IsIPDevNameUnique(rec.Name, fIndex, false, -1, setup->lvIPDevice, setup->tvDevTree)) return false;
    // 2.
    if (fDevice && fDevice->Family().Family == TIPDeviceFamily::Brimholt && rec.Stream != IPSTREAM_MAIN &&
        !TIPD_Abstract::SoftVersionBelow(kMainOnlyVerHi, kMainOnlyVerLo, fDevice->fSoftVerHi, fDevice->fSoftVerLo)) {
        cbStream->setCurrentIndex(IPSTREAM_MAIN);
        ShowMsg("DlgIPDevConnectMainStmOnly", TMsgDlgType::mtInformation, mbOK);
        return false;
    }
    // 3.
    if (rec.ChCtrlSMD1x32 != 0 &&
        ((rec.Stream == IPSTREAM_MAIN && !rec.EnSMDMain) || (rec.Stream == IPSTREAM_SECOND && rec.EnSMDMain))) {
        ShowMsg("DlgIPDevConnectStmMDSoft", TMsgDlgType::mtInformation, mbOK);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------

TDlgIpSetup* DlgIpSetup() { return gDlg.data(); }

TDlgIpSetup* PrepareIPDeviceEditor(bool editExisting, const TIPDeviceRecord& record, TIPD_Abstract* device,
                                   int recordIndex) {
    // 1. the family list and the configuration pages follow the form's language: a kept form
    // in the language it was set up in keeps them
    const bool isNew = !gDlg;
    const uint32_t before = isNew ? 0 : gDlg->property(kLangGenerationProperty).toUInt();
    CreateLocalizedForm(gDlg);
    TDlgIpSetup* d = gDlg.data();
    if (isNew || d->property(kLangGenerationProperty).toUInt() != before) d->FormTranslated(isNew);
    // 2.
    d->fDevice = device;
    d->fMadeDevice.reset();
    d->fIndex = recordIndex;
    d->fEditExisting = editExisting;
    d->pcIPDevSetup->setCurrentIndex(0);
    d->pcChannels->setCurrentIndex(0);
    d->fRecord = record;
    {
        QSignalBlocker b1(d->edDevName), b2(d->cbDevClass), b3(d->edAddress), b4(d->sePort), b5(d->edUserName),
            b6(d->edPassword), b7(d->cbStream), b8(d->edDNSAddr), b9(d->seDNSPort), b10(d->cbDNSEnable);
        d->edDevName->setText(Q(record.Name));
        d->cbDevClass->setCurrentIndex(int(record.Type) - 1 < d->cbDevClass->count() ? int(record.Type) - 1 : -1);
        d->edAddress->setText(Q(record.IPAddr));
        d->sePort->setValue(record.IPPort);
        d->edUserName->setText(Q(record.User));
        d->edPassword->setText(Q(record.Password));
        d->cbStream->setCurrentIndex(record.Stream < d->cbStream->count() ? record.Stream : 0);
        d->edDNSAddr->setText(Q(record.DnsIP));
        d->seDNSPort->setValue(record.DnsPort);
        d->cbDNSEnable->setChecked(!record.DnsIP.empty());
        d->cbSMDMainStream->setChecked(record.EnSMDMain);
        d->seDTOffset->setValue(0);
    }
    d->FillChannelBoxes();
    // 3.
    d->UpdateDeviceInfo();
    return d;
}

int EditIPDevice(bool editExisting, TIPDeviceRecord& record, TIPD_Abstract*& device, int recordIndex) {
    TDlgIpSetup* d = PrepareIPDeviceEditor(editExisting, record, device, recordIndex);
    const int result = d->exec() == QDialog::Accepted ? mrOk : mrCancel;
    d->tmrDevice->stop();
    Config_MoveWindow(TConfigRect{0, 0, 0, 0}, 0);
    // 4.
    if (result == mrOk) {
        record = d->ControlsToRecord();
        // a device the test made stays among the device table's devices
        if (d->fMadeDevice) {
            TIPDevice_List* table = Table();
            d->fDevice = table ? table->AddDevice(std::move(d->fMadeDevice)) : nullptr;
            d->fMadeDevice.reset();
        }
    } else if (d->fMadeDevice) {
        // freed here and handed back as none: the caller never frees it again
        d->fDevice = nullptr;
        d->fMadeDevice.reset();
    }
    device = d->fDevice;
    d->fDevice = nullptr;
    // the update state is released: it names no device once the editor is closed
    if (d->fBios) d->fBios->Device.store(nullptr);
    d->fBios = nullptr;
    return result;
}

void AskAddChannelsToGroups() {
    if (!gUser || !gInterface) return;
    std::string list;
    const std::vector<std::string> groups = gUser->GetGroupNames();
    for (const std::string& g : groups) list = rtl::Format("%s   - %s\\n", list, g);
    if (ShowMsgFmt("DlgIPDevAddChToAll", list, TMsgDlgType::mtInformation, mbYesNo) != mrYes) return;
    for (const std::string& name : groups) {
        std::string key;
        gUser->FindRecordKey("GR", name, key);
        TUserGroupRecord g;
        if (key.empty() || gUser->ReadGroup(key, g) != urOk) continue;
        gUser->WriteGroup(key, g);
    }
}

// ---------------------------------------------------------------------------------------
// Configuration callbacks

int32_t GetConfigCallback(int32_t command, int32_t channel, uint8_t* buffer, int32_t size, intptr_t,
                          int32_t* returned) {
    if (command == kCfgCmdIgnoredGet) return 0;
    TDlgIpSetup* d = gDlg.data();
    TIPD_Abstract* device = d ? d->fDevice : nullptr;
    if (!device || !device->IsLoggedIn()) {
        if (returned) *returned = 0;
        return 0;
    }
    int32_t got = 0;
    const int32_t r = H264_DVR_GetDevConfig(device->fLoginHandle, command, channel, buffer, size, &got, kCfgGetWaitMs);
    if (returned) *returned = got;
    return r;
}

int32_t SetConfigCallback(int32_t command, int32_t channel, const uint8_t* buffer, int32_t size, intptr_t) {
    if (command == kCfgCmdIgnoredSet1 || command == kCfgCmdIgnoredSet2) return 0;
    TDlgIpSetup* d = gDlg.data();
    TIPD_Abstract* device = d ? d->fDevice : nullptr;
    if (!device || !device->IsLoggedIn()) return H264_DVR_INVALID_HANDLE;
    if (H264_DVR_SetDevConfig(device->fLoginHandle, command, channel, buffer, size, kCfgSetWaitMs) != 0) return 0;
    return H264_DVR_GetLastError();
}
