// Adding an IP recorder on a virtual display, as the README tells it: the station started
// with "-DSP=PLE -net" over a scenario with one 4-channel recorder of the third family, the
// log-in, the system setup's "IP Devices" page, "New": name, family, address, port, account,
// channels 1 to 4 used and 1, 2 connected at start, the device check; "Test connection", the
// device's model and serial on "About"; OK, OK: cameras 1 and 2 of the recorder show. Then a
// group of the device tree with the recorder in it. Runs only under the ctest
// "station_walk_on_xvfb"; TERVO_IPDEVICE_SCREENSHOT names the picture of the editor it writes.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "WalkSupport.h"
#include "archive/ArchiveFormat.h"
#include "archive/TFileStreamSwitch.h"
#include "channels/SysHardware.h"
#include "channels/TVAC_Abstract.h"
#include "common/TestHelpers.h"
#include "core/TInterface.h"
#include "core/TUser.h"
#include "core/TerClasses.h"
#include "engine/SysMain.h"
#include "ipdevices/TVACIP_Abstract.h"
#include "platform/netlib/TSimNetFarm.h"
#include "platform/os/CommandLine.h"
#include "platform/os/DriveTable.h"
#include "ui/DM.h"
#include "ui/DlgIPDevSetup.h"
#include "ui/DlgPassword.h"
#include "ui/DlgSetup.h"
#include "ui/FrmMain.h"
#include "ui/LocalizedForm.h"
#include "ui/MainSystem.h"
#include "ui/StationRun.h"

namespace {

constexpr const char* kDeviceName = "Walk recorder";
constexpr const char* kAddress = "127.0.0.2";
constexpr int kPort = 34567;
constexpr const char* kSerial = "BHWALK01";

// The live IP channels of the recorder (device channel numbers from 0) in the channel list.
int LiveRecorderChannels(IMainSystem* sys, uint32_t& numbers) {
    int n = 0;
    numbers = 0;
    for (int i = 0; sys && i < sys->ChannelCount(); ++i) {
        auto* ip = dynamic_cast<TVACIP_Abstract*>(sys->Channel(i));
        if (!ip || !ip->IsOpen()) continue;
        if (ip->fChannelNo >= 0 && ip->fChannelNo < 32) numbers |= 1u << ip->fChannelNo;
        ++n;
    }
    return n;
}

QPoint TabCentre(QTabWidget* tabs, QWidget* page) { return tabs->tabBar()->tabRect(tabs->indexOf(page)).center(); }

TEST(StationWalk, IPRecorderAddedThroughTheSetup) {
    if (!std::getenv("TERVO_TEST_ON_DISPLAY")) GTEST_SKIP() << "runs on a virtual display only (station_walk_on_xvfb)";
    TTempProgramFolder folder(true);
    const std::string archive = folder.Path() + "Archive";
    std::filesystem::create_directories(archive);
    os::ResetDriveTable();
    os::SetDriveFolder('D', archive);
    {
        TFileStreamSwitch sw("D", "0", "D");
        ASSERT_EQ(archive::MAIN_FILE_SIZE, sw.CreateArchiveFile('D', 0));
        for (uint32_t i = 1; i <= 8; ++i) ASSERT_EQ(archive::DATA_FILE_SIZE, sw.CreateArchiveFile('D', i));
    }
    // the recorder's account: a password of this run only
    std::random_device rd;
    const std::string password = "Pw" + std::to_string(rd() % 1000000000u);
    const std::string scenario = folder.File("Ini/netdevices.ini");
    folder.WriteFile("Ini/netdevices.ini", std::string("[General]\nRealTime=1\n[Walk]\nFamily=3\nAddress=") + kAddress +
                                               "\nPort=" + std::to_string(kPort) + "\nChannels=4\nSerial=" + kSerial +
                                               "\nUser0=admin\nPassword0=" + password + "\n");
    std::filesystem::permissions(scenario, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace);
    // the simulated network holds this recorder only, whatever ran before
    netlib::SimNet().Reset();
    ASSERT_TRUE(netlib::SimNet().LoadScenario(scenario));
    std::vector<std::string> args{"-DSP=PLE", "-net"};
    os::SetCommandLine(args);
    SysMainInitialization();
    SysHardwareInitialization();
    TerClassesInitialization(args);
    ASSERT_NE(gUser, nullptr);
    InstallUserInterface();
    InstallSystemFactory();
    auto* dm = new TDM();
    TfrmMain* frm = nullptr;
    IMainSystem* sys = nullptr;
    const std::string admin = gInterface->ReadMessageText("DefUsrA");
    auto setup = [] { return DlgSysSetup(); };
    auto setupShown = [setup] { return setup() && setup()->isVisible(); };
    auto editor = [] { return DlgIpSetup(); };
    auto editorShown = [editor] { return editor() && editor()->isVisible(); };
    auto box = [editor](TChannelPage page, int n) -> QWidget* { return editor()->Box(page, n); };
    std::string model;
    uint32_t live = 0;

    TUiWalk walk;
    walk.Post("start the station",
              [&] {
                  frm = new TfrmMain();
                  frm->resize(1024, 768);
                  frm->show();
              })
        .AnswerBoxIfShown("", "OK", 3000)
        .WaitFor("the main window", [&] { return frm && frm->isVisible() && frm->HasSystem(); })
        .Do("note the system", [&] { sys = frm->System(); })
        .Click("Login", [&] { return frm->bbtnLogin; })
        .WaitFor("the log-in dialog", [] { return DlgLogin() && DlgLogin()->isVisible(); })
        .Do("choose the administrator",
            [&] {
                DlgLogin()->cbAuUser->setCurrentIndex(DlgLogin()->cbAuUser->findText(QString::fromStdString(admin)));
            })
        .ClickButton("OK")
        .WaitFor("the administrator logged in",
                 [&] { return gUser->CurUser().Name == admin && frm->bbtnSetup->isEnabled(); })
        .Click("System setup", [&] { return frm->bbtnSetup; })
        .WaitFor("the system setup", setupShown)
        .Click(
            "the IP Devices page", [&] { return static_cast<QWidget*>(setup()->pcMain->tabBar()); },
            [&](QWidget*) { return TabCentre(setup()->pcMain, setup()->tsIPDevice); })
        .WaitFor("the IP Devices page shown", [&] { return setup()->pcMain->currentWidget() == setup()->tsIPDevice; })
        .Click("New", [&] { return setup()->bbtnIPDevNew; })
        .WaitFor("the IP-device editor", editorShown)
        .Do("fill the connection",
            [&] {
                TDlgIpSetup* e = editor();
                e->cbDevClass->setCurrentIndex(2);
                e->cbDevClassChange();
                QTest::keyClicks(e->edDevName, kDeviceName);
                QTest::keyClicks(e->edAddress, kAddress);
                QTest::keyClicks(e->edUserName, "admin");
                QTest::keyClicks(e->edPassword, QString::fromStdString(password));
            })
        .WaitFor("the family's port", [&] { return editor()->sePort->value() == kPort; })
        .Click("Test connection", [&] { return editor()->btnLinkTest; })
        .AnswerBox("The device is connected", "OK", 30000)
        .WaitFor("the channel pages", [&] { return editor()->pcChannels->isVisible(); })
        .Click("channel 1 used", [&] { return box(TChannelPage::Used, 1); })
        .Click("channel 2 used", [&] { return box(TChannelPage::Used, 2); })
        .Click("channel 3 used", [&] { return box(TChannelPage::Used, 3); })
        .Click("channel 4 used", [&] { return box(TChannelPage::Used, 4); })
        .WaitFor("channels 5 and on hidden", [&] { return box(TChannelPage::Used, 5)->isHidden(); })
        .Click(
            "the auto linking page", [&] { return static_cast<QWidget*>(editor()->pcChannels->tabBar()); },
            [&](QWidget*) { return TabCentre(editor()->pcChannels, editor()->tsChAutoLink); })
        .Click("channel 1 linked", [&] { return box(TChannelPage::AutoLink, 1); })
        .Click("channel 2 linked", [&] { return box(TChannelPage::AutoLink, 2); })
        .Click(
            "the Control page", [&] { return static_cast<QWidget*>(editor()->pcIPDevSetup->tabBar()); },
            [&](QWidget*) { return TabCentre(editor()->pcIPDevSetup, editor()->tsControl); })
        .Click("the device check", [&] { return editor()->cbDevAutoCheck; })
        .WaitFor("the device clock shown", [&] { return !editor()->lblDevDTime->text().isEmpty(); })
        .Click(
            "the About page", [&] { return static_cast<QWidget*>(editor()->pcIPDevSetup->tabBar()); },
            [&](QWidget*) { return TabCentre(editor()->pcIPDevSetup, editor()->tsAboutDev); })
        .WaitFor("model and serial",
                 [&] {
                     model = editor()->lblDInfoType->text().toStdString();
                     return editor()->pcIPDevSetup->currentWidget() == editor()->tsAboutDev && !model.empty() &&
                            editor()->lblDInfoSN->text().contains(kSerial);
                 })
        .Do("picture of the editor",
            [&] {
                if (const char* out = std::getenv("TERVO_IPDEVICE_SCREENSHOT")) editor()->grab().save(out);
            })
        .Click("OK of the editor", [&] { return editor()->btnOk; })
        .AnswerBox("Give the user groups", "Yes")
        .WaitFor("the editor closed", [&] { return !editorShown(); })
        .WaitFor("the recorder listed", [&] { return setup()->lvIPDevice->topLevelItemCount() == 1; })
        .Click("OK of the setup", [&] { return setup()->btnOK; })
        .AnswerBox("", "Yes")
        .AnswerBoxIfShown("", "OK", 3000)
        .WaitFor(
            "the setup closed", [&] { return !setupShown(); }, 30000)
        .WaitFor(
            "cameras 1 and 2 of the recorder live", [&] { return LiveRecorderChannels(sys, live) == 2 && live == 0x3; },
            30000)
        // the device tree: a group with the recorder
        .Click("System setup again", [&] { return frm->bbtnSetup; })
        .WaitFor("the system setup again", setupShown)
        .Click(
            "the IP Devices page again", [&] { return static_cast<QWidget*>(setup()->pcMain->tabBar()); },
            [&](QWidget*) { return TabCentre(setup()->pcMain, setup()->tsIPDevice); })
        .Click("Add Node", [&] { return setup()->bbtnIPDevAddNTree; })
        .WaitFor("the new group selected", [&] { return setup()->tvDevTree->currentItem() != nullptr; })
        .Click(
            "the recorder's row", [&]() -> QWidget* { return setup()->lvIPDevice->viewport(); },
            [&](QWidget*) {
                QTreeWidget* l = setup()->lvIPDevice;
                return l->visualItemRect(l->topLevelItem(0)).center();
            })
        .Click("Add to >>", [&] { return setup()->bbtnIPDevAddDTree; })
        .WaitFor("the recorder in the group",
                 [&] {
                     QTreeWidgetItem* g = setup()->tvDevTree->topLevelItem(0);
                     return g && g->childCount() == 1 && g->child(0)->text(0) == kDeviceName;
                 })
        .Click("OK of the setup again", [&] { return setup()->btnOK; })
        .AnswerBoxIfShown("", "Yes", 3000)
        .WaitFor(
            "the setup closed again", [&] { return !setupShown(); }, 30000);
    const bool ok = walk.Run(180000);
    EXPECT_TRUE(ok) << walk.Failure();
    if (ok) {
        EXPECT_FALSE(model.empty());
        const std::string ini = ReadWholeFile(folder.File("Ini/setup.ini"));
        EXPECT_NE(std::string::npos, ini.find("IPDev 000]"));
        EXPECT_NE(std::string::npos, ini.find(std::string("Name=") + kDeviceName));
        EXPECT_NE(std::string::npos, ini.find("Channel1x32=15"));
        EXPECT_NE(std::string::npos, ini.find("ChAutoLink1x32=3"));
        EXPECT_NE(std::string::npos, ini.find(std::string("Node 0001=1#D#") + kDeviceName));
        EXPECT_EQ(std::string::npos, ini.find(password));
    }
    DestroyApplicationForms();
    delete frm;
    delete dm;
    UninstallUserInterface();
    TerClassesFinalization();
    SysHardwareFinalization();
    SysMainFinalization();
    SetMainSystemFactory(nullptr);
    os::ResetDriveTable();
    rtl::ResetMainLoopState();
}

}  // namespace
