// Adding an IP recorder on a virtual display, as the README tells it: the station started
// with "-DSP=PLE -net" over a scenario with one 4-channel recorder of the third family, the
// log-in, the system setup's "IP Devices" page, "New": name, family, address, port, account,
// channels 1 to 4 used and 1, 2 connected at start, the device check; "Test connection", the
// device's model and serial on "About"; OK, OK: cameras 1 and 2 of the recorder show. Then a
// group of the device tree with the recorder in it; the group connected for a while from the
// connect dialog, which adds cameras 3 and 4 as temporary channels; the device check run by
// hand from the check dialog. Runs only under the ctest "station_walk_on_xvfb";
// TERVO_IPDEVICE_SCREENSHOT names the picture of the editor it writes.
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

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>

#include "WalkLogin.h"
#include "WalkStation.h"
#include "archive/ArchiveFormat.h"
#include "archive/TFileStreamSwitch.h"
#include "channels/SysHardware.h"
#include "channels/TVAC_Abstract.h"
#include "common/TestHelpers.h"
#include "core/TInterface.h"
#include "core/TUser.h"
#include "core/TerClasses.h"
#include "engine/SysMain.h"
#include "engine/TSystem.h"
#include "ipdevices/TIPDevice_List.h"
#include "ipdevices/TVACIP_Abstract.h"
#include "ipdevices/TZozuIPDevCheck.h"
#include "platform/netlib/TSimNetFarm.h"
#include "platform/os/CommandLine.h"
#include "platform/os/DriveTable.h"
#include "ui/DM.h"
#include "ui/DlgChkDev.h"
#include "ui/DlgConnect.h"
#include "ui/DlgIPDevSetup.h"
#include "ui/DlgPassword.h"
#include "ui/DlgSetup.h"
#include "ui/FrmMain.h"
#include "ui/LocalizedForm.h"
#include "ui/MainSystem.h"
#include "ui/StationRun.h"

namespace {

// The same constants feed the scenario file, the text typed into the editor and the later
// comparisons, so a changed name or address stays consistent through the whole walk.
constexpr const char* kDeviceName = "Walk recorder";
constexpr const char* kAddress = "127.0.0.2";
// The port goes into the scenario but is not typed into the editor. The walk waits until the port
// box shows this value after the family is chosen, so it has to equal the port the editor fills in
// for that family.
constexpr int kPort = 34567;
constexpr const char* kSerial = "BHWALK01";

// The live IP channels of the recorder (device channel numbers from 0) in the channel list.
int LiveRecorderChannels(IMainSystem* sys, uint32_t& numbers) {
    // The count and the mask are both needed. The count takes in each open IP channel, even one
    // whose number lies outside 0 to 31 or repeats another, while the mask tells which numbers are
    // there. A count of 2 with mask 0x3 therefore means exactly device channels 0 and 1.
    int n = 0;
    numbers = 0;
    for (int i = 0; sys && i < sys->ChannelCount(); ++i) {
        // The cast yields null for a channel of another kind and for a null entry, so both are
        // skipped before IsOpen is asked.
        auto* ip = dynamic_cast<TVACIP_Abstract*>(sys->Channel(i));
        if (!ip || !ip->IsOpen()) continue;
        // The range check keeps the shift below the 32 bits of the mask; a shift by a negative
        // number or by 32 and more is undefined.
        if (ip->fChannelNo >= 0 && ip->fChannelNo < 32) numbers |= 1u << ip->fChannelNo;
        ++n;
    }
    return n;
}

// The recorder's open channels (device channel numbers from 0) that joined the channel list for a
// while, after the channels of the start-up.
uint32_t TemporaryRecorderChannels(IMainSystem* sys) {
    TIPDevice_List* table = gSystem ? gSystem->IPDevices() : nullptr;
    // A negative index, also used here when there is no system or device table, means no temporary
    // channels. The loop condition tests it again, so the mask stays 0 instead of collecting the
    // start-up channels from index 0.
    const int first = table ? table->FirstTempChannel() : -1;
    uint32_t numbers = 0;
    // Only list positions from the first temporary channel on are looked at, so the start-up
    // channels 0 and 1 do not appear in the mask. Device channels 2 and 3 give 4 + 8 = 0xC.
    for (int i = std::max(first, 0); first >= 0 && sys && i < sys->ChannelCount(); ++i)
        if (auto* ip = dynamic_cast<TVACIP_Abstract*>(sys->Channel(i));
            ip && ip->IsOpen() && ip->fChannelNo >= 0 && ip->fChannelNo < 32)
            numbers |= 1u << ip->fChannelNo;
    return numbers;
}

// The pictures of the device node's channel rows on the connect dialog's "Online" page.
std::vector<int> OnlineChannelImages(QTreeWidget* online) {
    std::vector<int> images;
    for (int i = 0; i < online->topLevelItemCount(); ++i) {
        QTreeWidgetItem* d = online->topLevelItem(i);
        if (d->text(0) != kDeviceName) continue;
        for (int c = 0; c < d->childCount(); ++c) images.push_back(TreeNodeImage(d->child(c)));
    }
    // Sorting makes the comparison at the end independent of the order of the rows in the tree.
    // The expected list there has to be in ascending order of the image constants as well.
    std::sort(images.begin(), images.end());
    return images;
}

// A check box is clicked on its mark.
QPoint BoxMark(QWidget* box) { return QPoint(8, box->height() / 2); }

// visualItemRect gives viewport coordinates, so the click that uses this point must go to the
// list's viewport and not to the list widget itself.
QPoint RowCentre(QTreeWidget* list, QTreeWidgetItem* row) { return list->visualItemRect(row).center(); }

TEST(StationWalk, IPRecorderAddedThroughTheSetup) {
    // Without the variable the test is skipped before it creates a folder, touches the drive table
    // or starts the station.
    if (!std::getenv("TERVO_TEST_ON_DISPLAY")) GTEST_SKIP() << "runs on a virtual display only (station_walk_on_xvfb)";
    TTempProgramFolder folder(true);
    const std::string archive = folder.Path() + "Archive";
    std::filesystem::create_directories(archive);
    // The drive table is process-wide, so it is emptied first; afterwards D points to the archive
    // folder inside the temporary program folder.
    os::ResetDriveTable();
    os::SetDriveFolder('D', archive);
    {
        // The inner block ends the life of the file switch before the station starts. File 0 is
        // the main file and has its own size; files 1 to 8 are data files. A wrong size stops the
        // test here, before any window exists.
        TFileStreamSwitch sw("D", "0", "D");
        ASSERT_EQ(archive::MAIN_FILE_SIZE, sw.CreateArchiveFile('D', 0));
        for (uint32_t i = 1; i <= 8; ++i) ASSERT_EQ(archive::DATA_FILE_SIZE, sw.CreateArchiveFile('D', i));
    }
    // the recorder's account: a password of this run only
    std::random_device rd;
    // The number lies between 0 and 999999999 behind the prefix "Pw". The value is kept because it
    // is needed three times: in the scenario, in the editor, and at the end to show that it does
    // not occur in the settings file.
    const std::string password = "Pw" + std::to_string(rd() % 1000000000u);
    const std::string scenario = folder.File("Ini/netdevices.ini");
    // The simulated recorder gets the values the walk later types or expects: family 3, four
    // channels, the serial and the account "admin". A difference between this text and the editor
    // steps would make the connection test or the About page step fail.
    folder.WriteFile("Ini/netdevices.ini", std::string("[General]\nRealTime=1\n[Walk]\nFamily=3\nAddress=") + kAddress +
                                               "\nPort=" + std::to_string(kPort) + "\nChannels=4\nSerial=" + kSerial +
                                               "\nUser0=admin\nPassword0=" + password + "\n");
    // The scenario holds the password in plain text, so the permissions are replaced, not
    // extended: only the owner may read and write the file.
    std::filesystem::permissions(scenario, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace);
    // the simulated network holds this recorder only, whatever ran before
    netlib::SimNet().Reset();
    ASSERT_TRUE(netlib::SimNet().LoadScenario(scenario));
    std::vector<std::string> args{"-DSP=PLE", "-net"};
    ASSERT_TRUE(StartWalkStation(args, TWalkConverter::Without));
    auto dm = std::make_unique<TDM>();
    // The window and the system pointer are still null while the steps are put together. The steps
    // capture them by reference and read them when they run, after the first steps have filled
    // them.
    std::unique_ptr<TfrmMain> frm;
    IMainSystem* sys = nullptr;
    // The dialogs are looked up anew on each call, since they do not exist yet when the walk is
    // built. The "shown" variants test for null first, so they can be polled before the dialog is
    // created.
    auto setup = [] { return DlgSysSetup(); };
    auto setupShown = [setup] { return setup() && setup()->isVisible(); };
    auto editor = [] { return DlgIpSetup(); };
    auto editorShown = [editor] { return editor() && editor()->isVisible(); };
    auto box = [editor](TChannelPage page, int n) -> QWidget* { return editor()->Box(page, n); };
    auto connecting = [] { return DlgConnectDevice(); };
    auto connectShown = [connecting] { return connecting() && connecting()->isVisible(); };
    auto checking = [] { return DlgCheckDevice(); };
    auto checkShown = [checking] { return checking() && checking()->isVisible(); };
    // These variables carry what the steps read out of the dialogs to the checks after the walk,
    // when the dialogs are closed. They are declared before the walk because its steps hold
    // references to them.
    std::string model;
    uint32_t live = 0;
    std::vector<int> onlineImages;
    std::string tempChannels;
    std::vector<std::string> operations;
    std::vector<std::vector<std::string>> statusRows;

    // The chain below only queues steps; Run carries them out in this order. Each wait secures the
    // state that the next click relies on, so a step can't be moved without looking at its
    // neighbours.
    TUiWalk walk;
    walk.Add(StartMainWindow(frm))
        .AnswerBoxIfShown("", "OK", 3000)
        .Add(WaitForMainWindow(frm, sys))
        .Add(LogInAsAdministrator(frm, [&] { return frm->bbtnSetup->isEnabled(); }))
        .Click("System setup", [&] { return frm->bbtnSetup; })
        .WaitFor("the system setup", setupShown)
        .ClickTab(
            "the IP Devices page", [&] { return setup()->pcMain; }, [&] { return setup()->tsIPDevice; })
        .WaitFor("the IP Devices page shown", [&] { return setup()->pcMain->currentWidget() == setup()->tsIPDevice; })
        .Click("New", [&] { return setup()->bbtnIPDevNew; })
        .WaitFor("the IP-device editor", editorShown)
        .Do("fill the connection",
            [&] {
                TDlgIpSetup* e = editor();
                // Index 2 is the third entry of the family box and matches Family=3 of the
                // scenario.
                e->cbDevClass->setCurrentIndex(2);
                // setCurrentIndex does not emit Qt's activated signal, which is kept for a choice
                // by the user. The change handler is called directly, so the editor reacts to the
                // family in either case.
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
        .ClickTab(
            "the auto linking page", [&] { return editor()->pcChannels; }, [&] { return editor()->tsChAutoLink; })
        .Click("channel 1 linked", [&] { return box(TChannelPage::AutoLink, 1); })
        .Click("channel 2 linked", [&] { return box(TChannelPage::AutoLink, 2); })
        .ClickTab(
            "the Control page", [&] { return editor()->pcIPDevSetup; }, [&] { return editor()->tsControl; })
        .Click("the device check", [&] { return editor()->cbDevAutoCheck; })
        .WaitFor("the device clock shown", [&] { return !editor()->lblDevDTime->text().isEmpty(); })
        .ClickTab(
            "the About page", [&] { return editor()->pcIPDevSetup; }, [&] { return editor()->tsAboutDev; })
        .WaitFor("model and serial",
                 [&] {
                     // The condition is polled, so the model is read anew each time and the last
                     // successful poll leaves the final text. It is copied here because the editor
                     // is closed before the checks run.
                     model = editor()->lblDInfoType->text().toStdString();
                     return editor()->pcIPDevSetup->currentWidget() == editor()->tsAboutDev && !model.empty() &&
                            editor()->lblDInfoSN->text().contains(kSerial);
                 })
        .Do("picture of the editor",
            [&] {
                // The picture is written only when the variable is set, and it shows the About
                // page, which the step before has brought to the front.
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
        .ClickTab(
            "the IP Devices page again", [&] { return setup()->pcMain; }, [&] { return setup()->tsIPDevice; })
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
                     // The null test comes first because the tree may still be empty while this is
                     // polled; the child is touched only once exactly one is there.
                     QTreeWidgetItem* g = setup()->tvDevTree->topLevelItem(0);
                     return g && g->childCount() == 1 && g->child(0)->text(0) == kDeviceName;
                 })
        // the device check: on, with the connection, the clock and the disks
        .ClickTab(
            "the IP device check page", [&] { return setup()->pcIPDevice; }, [&] { return setup()->tsIPDeviceCheck; })
        .Click(
            "Enable IP device check", [&] { return setup()->cbIPDCEnable; }, BoxMark)
        .Click(
            "Check connection", [&] { return setup()->cbIPDCConEnable; }, BoxMark)
        .Click(
            "Check device time", [&] { return setup()->cbIPDCTimeEnable; }, BoxMark)
        .Click(
            "Check device disks", [&] { return setup()->cbIPDCHDDEnable; }, BoxMark)
        .WaitFor("the checks ticked",
                 [&] {
                     // The four boxes are checked together before OK, so a click that missed its
                     // mark shows up here and not as a missing result much later.
                     TDlgSysSetup* d = setup();
                     return d->cbIPDCEnable->isChecked() && d->cbIPDCConEnable->isChecked() &&
                            d->cbIPDCTimeEnable->isChecked() && d->cbIPDCHDDEnable->isChecked();
                 })
        .Click("OK of the setup again", [&] { return setup()->btnOK; })
        .AnswerBoxIfShown("", "Yes", 3000)
        .WaitFor(
            "the setup closed again", [&] { return !setupShown(); }, 30000)
        // the group connected for a while: the recorder's cameras 3 and 4 join as temporary channels
        .Click("Connect", [&] { return frm->bbtnConnectDevice; })
        .WaitFor("the connect dialog", connectShown)
        .ClickTab(
            "the Device list page", [&] { return connecting()->pcConnectionList; },
            [&] { return connecting()->tsDeviceList; })
        .WaitFor("the group in the device list", [&] { return connecting()->tvDeviceList->topLevelItemCount() == 1; })
        .Click(
            "the group's row", [&]() -> QWidget* { return connecting()->tvDeviceList->viewport(); },
            [&](QWidget*) {
                QTreeWidget* t = connecting()->tvDeviceList;
                return RowCentre(t, t->topLevelItem(0));
            })
        .Click("Connect of the dialog", [&] { return connecting()->btnConnect; })
        .AnswerBox("can take a while", "Yes")
        .WaitFor(
            "cameras 3 and 4 temporary", [&] { return TemporaryRecorderChannels(sys) == 0xC; }, 60000)
        .ClickTab(
            "the Online page", [&] { return connecting()->pcConnectionList; },
            [&] { return connecting()->tsOnLineDevice; })
        .WaitFor("the recorder online",
                 [&] {
                     // Rows and label are read in each poll, before the page is tested, so the
                     // poll that succeeds leaves a matching pair. Both are needed after the dialog
                     // has closed.
                     onlineImages = OnlineChannelImages(connecting()->tvOnLineList);
                     tempChannels = connecting()->lblNTmpCh->text().toStdString();
                     return connecting()->pcConnectionList->currentWidget() == connecting()->tsOnLineDevice &&
                            !onlineImages.empty();
                 })
        .Click("Close of the connect dialog", [&] { return connecting()->btnClose; })
        .WaitFor("the connect dialog closed", [&] { return !connectShown(); })
        // the device check by hand
        .Click("Check device", [&] { return frm->bbtnCheckDevice; })
        .WaitFor("the check dialog", checkShown)
        .ClickTab(
            "the Check device page", [&] { return checking()->pcCheckPages; }, [&] { return checking()->tsCheck; })
        .WaitFor("the recorder offered for the check", [&] { return checking()->cbDevList->count() == 1; })
        .Do("choose the recorder", [&] { QTest::keyClick(checking()->cbDevList, Qt::Key_Down); })
        .WaitFor("the recorder chosen", [&] { return checking()->cbDevList->currentText() == kDeviceName; })
        .Click("Check", [&] { return checking()->bbtnDevCheck; })
        .WaitFor(
            "the check's results listed",
            [&] {
                TDlgCheckDevice* d = checking();
                TZozuIPDevCheck* c = gSystem ? gSystem->IPDevCheck() : nullptr;
                // While the check is still running or nothing is listed, the poll ends before it
                // copies anything, so half-finished results are not taken over.
                if (!c || c->Checking() || d->lvDevCheck->topLevelItemCount() == 0) return false;
                // The condition may run several times. Without clearing, a poll that fails on the
                // empty status list would leave its lines behind and the next one would add them
                // again.
                operations.clear();
                for (int i = 0; i < d->lvDevCheck->topLevelItemCount(); ++i)
                    operations.push_back(d->lvDevCheck->topLevelItem(i)->text(0).toStdString() + " = " +
                                         d->lvDevCheck->topLevelItem(i)->text(1).toStdString());
                statusRows.clear();
                for (int i = 0; i < d->lvDevStatus->topLevelItemCount(); ++i) {
                    QTreeWidgetItem* r = d->lvDevStatus->topLevelItem(i);
                    statusRows.push_back(
                        {r->text(0).toStdString(), r->text(1).toStdString(), r->text(2).toStdString()});
                }
                return !statusRows.empty();
            },
            60000)
        .Click("Close of the check dialog", [&] { return checking()->btnClose; })
        .WaitFor("the check dialog closed", [&] { return !checkShown(); });
    // The walk's result is tested with EXPECT, so the teardown at the end also runs after a failed
    // walk. The checks of the collected values are skipped then, because some would still be
    // empty.
    const bool ok = walk.Run(240000);
    EXPECT_TRUE(ok) << walk.Failure();
    if (ok) {
        EXPECT_FALSE(model.empty());
        const std::string ini = ReadWholeFile(folder.File("Ini/setup.ini"));
        // The search text leaves out the opening bracket, so whatever stands before "IPDev 000" in
        // the section name does not matter.
        EXPECT_NE(std::string::npos, ini.find("IPDev 000]"));
        EXPECT_NE(std::string::npos, ini.find(std::string("Name=") + kDeviceName));
        // The used channels are stored as a bit mask: channels 1 to 4 give 1 + 2 + 4 + 8 = 15. The
        // linked channels 1 and 2 give 1 + 2 = 3 in the same way.
        EXPECT_NE(std::string::npos, ini.find("Channel1x32=15"));
        EXPECT_NE(std::string::npos, ini.find("ChAutoLink1x32=3"));
        EXPECT_NE(std::string::npos, ini.find(std::string("Node 0001=1#D#") + kDeviceName));
        // The settings file must not contain the password as typed. As it is random for each run,
        // a match could hardly come from other text.
        EXPECT_EQ(std::string::npos, ini.find(password));
        // the recorder on "Online": the two start-up channels and the two temporary ones
        EXPECT_EQ((std::vector<int>{IPTREE_IMAGE_TEMP_CHANNEL, IPTREE_IMAGE_TEMP_CHANNEL, IPTREE_IMAGE_STARTUP_CHANNEL,
                                    IPTREE_IMAGE_STARTUP_CHANNEL}),
                  onlineImages);
        // rfind with start position 0 can match only at the very beginning, so this is a test for
        // the prefix: two temporary channels, whatever total follows the slash.
        EXPECT_EQ(0u, tempChannels.rfind("2 / ", 0)) << tempChannels;
        // the check's protocol: one status row of the recorder with its time and its operations
        ASSERT_EQ(1u, statusRows.size());
        EXPECT_EQ(kDeviceName, statusRows[0][0]);
        EXPECT_NE("-", statusRows[0][1]);
        EXPECT_NE("-", statusRows[0][2]);
        ASSERT_FALSE(operations.empty());
        // Only the first operation is compared. The expected text is built from the same marker
        // and result functions and joined by " = " just as the walk joined the two columns.
        EXPECT_EQ(TZozuIPDevCheck::LocalizeMarkers("[OpTypeCont]") + " = " + TZozuIPDevCheck::ResultText(IPCHK_RES_OK),
                  operations[0]);
    }
    // The teardown goes backwards: the dialogs, the main window and the data module are gone
    // before the station they were created on is stopped. The main loop state is reset last for
    // the tests that follow.
    DestroyApplicationForms();
    frm.reset();
    dm.reset();
    StopWalkStation(TWalkConverter::Without);
    rtl::ResetMainLoopState();
}

}  // namespace
