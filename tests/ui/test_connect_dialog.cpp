// The connect dialog over a station of a temporary program folder and simulated third-family
// devices: counters, connecting a device or a group, the online tree, disconnecting.
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

#include "channels/TDSP_List.h"
#include "core/TUser.h"
#include "ipdevices/TIPDevice_List.h"
#include "platform/netlib/TSimNetFarm.h"
#include "ui/DM.h"
#include "ui/DlgChkDev.h"
#include "ui/DlgConnect.h"
#include "ui/DlgSetup.h"
#include "ui/SetupTestSupport.h"

using namespace setuptest;
using netlib::TSimNetFamily;

namespace {

// Drives the connect dialog from inside its modal loop over devices that answer on a simulated
// network. Device sets up both halves of a device under one address, the simulated one and the
// station's record; a test then picks nodes in the device tree, connects or disconnects, and reads
// the counters, the trees and the station's list of connected devices. The tree's layout is part
// of the text given to Start, so it is fixed before the records are added. The last test goes
// through the data module's commands instead and checks user rights.
netlib::TSimNetFarm& Farm() { return netlib::TSimNetFarm::Instance(); }

// A channel that only takes a place in the channel list.
class TPlaceChannel : public TVAC_Abstract {
public:
    TPlaceChannel() : TVAC_Abstract(nullptr, 0) {}
    bool CheckSDKResult(int32_t c) override { return c == 0; }
    uint8_t DoPreview(uint8_t mode) override { return mode; }
    bool DoMotionDetection(bool) override { return false; }
    void InitMotionParams() override {}
    void GetHardwareID(std::string& id) override { id.clear(); }
    void SetVideoStandard(uint8_t) override {}
    bool ReadStream() override { return true; }
};

class ConnectDialog : public StationFixture {
protected:
    void SetUp() override {
        StationFixture::SetUp();
        Farm().Reset();
    }
    void TearDown() override {
        // The list only borrows these channels, so they are taken out while the station still
        // exists and freed after the base fixture is done; freed earlier, they would leave the
        // list with pointers to dead objects. The check of sys covers a test that never got a
        // station.
        if (sys && sys->Channels())
            for (auto& c : fPlaces) sys->Channels()->RemoveChannel(c.get());
        StationFixture::TearDown();
        fPlaces.clear();
        Farm().Reset();
    }
    // A farm device and its record: channels 1 and 2 used, AutoLink of them linked at start-up.
    void Device(const std::string& name, int n, uint32_t autoLink = 0) {
        netlib::TSimNetDeviceConfig c;
        c.Family = TSimNetFamily::Brimholt;
        c.Address = "10.0.1." + std::to_string(n);
        c.Port = 34567;
        c.Channels = 2;
        c.Accounts = {{"admin", "pw"}};
        Farm().Configure(c);
        TIPDeviceRecord r;
        r.Name = name;
        r.Type = 3;
        r.IPAddr = c.Address;
        r.IPPort = c.Port;
        r.User = "admin";
        r.Password = "pw";
        r.Channel1x32 = 0x3;
        r.ChAutoLink1x32 = autoLink;
        TIPDevice_List* t = sys->IPDevices();
        t->SetRecord(t->AddRecord(), r);
    }
    void FillPlaces(int n) {
        for (int i = 0; i < n; ++i) {
            fPlaces.push_back(TVAC_Abstract::Create<TPlaceChannel>());
            sys->Channels()->AddBorrowedChannel(fPlaces.back().get());
        }
    }
    // Returns the first node with exactly this text in column 0, or null; the tests take null as
    // proof that a device is not in the tree.
    static QTreeWidgetItem* Node(QTreeWidget* tree, const char* text) {
        for (QTreeWidgetItem* n : TreeNodes(tree))
            if (n->text(0) == text) return n;
        return nullptr;
    }
    static void Select(QTreeWidget* tree, QTreeWidgetItem* n) {
        tree->setCurrentItem(n);
        n->setSelected(true);
    }
    // Lists the connected devices only, in the order of the station's list; a record added by
    // Device does not appear until its device is connected.
    std::vector<std::string> DeviceNames() const {
        std::vector<std::string> out;
        for (int i = 0; i < sys->IPDevices()->DeviceCount(); ++i)
            out.push_back(sys->IPDevices()->Device(i)->fRecord.Name);
        return out;
    }
    // Opens the dialog, runs act in it, closes it.
    int Show(std::function<void(TDlgConnectDevice*)> act, QWidget* button = nullptr) {
        WhenModal<TDlgConnectDevice>([act](TDlgConnectDevice* d) {
            act(d);
            if (d->isVisible()) d->btnClose->click();
        });
        return ShowConnectDevice(nullptr, button);
    }

    std::vector<std::unique_ptr<TPlaceChannel>> fPlaces;
};

TEST(ConnectDialogCounts, FreeChannelsNeverBelowZero) {
    // The count is taken from 255 and held at zero: 4 leaves 251, while 300 leaves 0 and not -45.
    for (auto [count, free] : {std::pair{0, 255}, std::pair{4, 251}, std::pair{255, 0}, std::pair{300, 0}})
        EXPECT_EQ(free, TDlgConnectDevice::FreeChannels(count)) << count;
}

TEST_F(ConnectDialog, FullChannelListLeavesNoFreeChannelAndConnectDisabled) {
    Start(true, "\r\n[DeviceTree]\r\nNode 0000=0#D#Cam1\r\n");
    Device("Cam1", 1);
    const int boards = sys->Channels()->GetCount();
    FillPlaces(MaxChannelListCount - boards + 3);  // more than the list may hold
    QPushButton anchor;
    anchor.setGeometry(700, 600, 40, 20);
    anchor.show();
    const int r = Show(
        [&](TDlgConnectDevice* d) {
            // The list holds three channels more than its limit, 258 against 255, so the free
            // count stops at 0. The second number of the next label is the length of the whole
            // list.
            EXPECT_EQ("0", d->lblNAvCh->text().toStdString());
            EXPECT_EQ("0 / 258", d->lblNTmpCh->text().toStdString());
            EXPECT_EQ("0 / 0", d->lblNTmpDev->text().toStdString());
            EXPECT_EQ(d->tsDeviceList, d->pcConnectionList->currentWidget());  // nothing online
            EXPECT_FALSE(d->pcConnectionList->isTabVisible(d->pcConnectionList->indexOf(d->tsUserScreen)));
            QTreeWidgetItem* n = Node(d->tvDeviceList, "Cam1");
            ASSERT_NE(nullptr, n);
            Select(d->tvDeviceList, n);
            // The device is selected and not yet connected, so the lack of a free channel is what
            // keeps the button off.
            EXPECT_FALSE(d->btnConnect->isEnabled());
            EXPECT_FALSE(d->btnDisconectAll->isEnabled());
            // Its bottom-right corner lies on the button's.
            const QRect fr = d->frameGeometry();
            const QPoint a = anchor.mapToGlobal(QPoint(anchor.width(), anchor.height()));
            EXPECT_EQ(a, QPoint(fr.x() + fr.width(), fr.y() + fr.height()));
        },
        &anchor);
    EXPECT_EQ(mrOk, r);
    EXPECT_EQ(0, sys->IPDevices()->DeviceCount());
}

TEST_F(ConnectDialog, AGroupConnectsItsDevicesAndSubgroupInTreeOrderAfterYes) {
    // A node reads level, kind and name: 1#N#Back is a group inside Shop, 2#D#Cam3 a device inside
    // Back. Yard is at level 0 again and so outside the group.
    Start(false,
          "\r\n[DeviceTree]\r\nNode 0000=0#N#Shop\r\nNode 0001=1#D#Cam1\r\nNode 0002=1#D#Cam2\r\n"
          "Node 0003=1#N#Back\r\nNode 0004=2#D#Cam3\r\nNode 0005=0#D#Yard\r\n");
    // The records go in with Cam3 first, so the order Cam1, Cam2, Cam3 found after connecting can
    // only come from the tree.
    Device("Cam3", 3);
    Device("Cam1", 1);
    Device("Cam2", 2);
    Device("Yard", 4);
    Show([&](TDlgConnectDevice* d) {
        QTreeWidgetItem* shop = Node(d->tvDeviceList, "Shop");
        ASSERT_NE(nullptr, shop);
        EXPECT_EQ(kTreeGroupImage, TreeNodeImage(shop));
        Select(d->tvDeviceList, shop);
        ASSERT_TRUE(d->btnConnect->isEnabled());
        answers = {mrNo};
        d->btnConnect->click();
        EXPECT_TRUE(SawMessage("Shop"));
        EXPECT_EQ(0, sys->IPDevices()->DeviceCount());
        answers = {mrYes};
        d->btnConnect->click();
        EXPECT_EQ((std::vector<std::string>{"Cam1", "Cam2", "Cam3"}), DeviceNames());
        // Six temporary channels of three devices; the connected devices left the device list.
        EXPECT_EQ("6 / 6", d->lblNTmpCh->text().toStdString());
        EXPECT_EQ("3 / 3", d->lblNTmpDev->text().toStdString());
        // Three devices with two channels each take 6 of the 255 places, which leaves 249.
        EXPECT_EQ("249", d->lblNAvCh->text().toStdString());
        EXPECT_EQ(nullptr, Node(d->tvDeviceList, "Cam1"));
        EXPECT_EQ(nullptr, Node(d->tvDeviceList, "Cam3"));
        EXPECT_NE(nullptr, Node(d->tvDeviceList, "Yard"));
        EXPECT_EQ(3, d->tvOnLineList->topLevelItemCount());
    });
    // Opened again, the dialog shows the online page first.
    Show([&](TDlgConnectDevice* d) { EXPECT_EQ(d->tsOnLineDevice, d->pcConnectionList->currentWidget()); });
}

TEST_F(ConnectDialog, OnlineTreeShowsTemporaryAndStartUpChannelsAndDisconnectFreesTheDevice) {
    Start(false, "\r\n[DeviceTree]\r\nNode 0000=0#D#Cam1\r\nNode 0001=0#D#Cam2\r\n");
    Device("Cam1", 1, 0x1);  // channel 1 at start-up, channel 2 temporary
    Device("Cam2", 2);
    ASSERT_TRUE(sys->IPDevices()->ConnectAll());
    // Only Cam1 has a channel to link at start-up, so ConnectAll passes Cam2 by.
    ASSERT_EQ(1, sys->IPDevices()->DeviceCount());
    // The start-up connection narrowed the device's record copy to channel 1; asking for
    // channel 2 again gives the device a temporary channel beside its start-up one.
    sys->IPDevices()->Device(0)->fRecord.Channel1x32 = 0x3;
    const int before = sys->Channels()->GetCount();
    Show([&](TDlgConnectDevice* d) {
        for (const char* name : {"Cam1", "Cam2"}) {
            QTreeWidgetItem* n = Node(d->tvDeviceList, name);
            ASSERT_NE(nullptr, n) << name;
            Select(d->tvDeviceList, n);
            d->btnConnect->click();
        }
        // Cam1 adds its channel 2 and Cam2 both of its channels, three more than before. The first
        // number of the next label counts devices that have temporary channels only, so Cam1 is
        // not in it.
        EXPECT_EQ(before + 3, sys->Channels()->GetCount());
        EXPECT_EQ("1 / 2", d->lblNTmpDev->text().toStdString());
        EXPECT_EQ(nullptr, Node(d->tvDeviceList, "Cam1"));
        EXPECT_EQ(nullptr, Node(d->tvDeviceList, "Cam2"));
        ASSERT_EQ(2, d->tvOnLineList->topLevelItemCount());
        QTreeWidgetItem* cam1 = d->tvOnLineList->topLevelItem(0);
        EXPECT_EQ("Cam1", cam1->text(0).toStdString());
        EXPECT_EQ(IPTREE_IMAGE_DEVICE, TreeNodeImage(cam1));
        std::vector<int> pictures;
        for (int i = 0; i < cam1->childCount(); ++i) pictures.push_back(TreeNodeImage(cam1->child(i)));
        // The order of the child nodes is left open. Sorting makes the expected list match only
        // while the temporary picture's number is the smaller of the two.
        std::sort(pictures.begin(), pictures.end());
        EXPECT_EQ((std::vector<int>{IPTREE_IMAGE_TEMP_CHANNEL, IPTREE_IMAGE_STARTUP_CHANNEL}), pictures);
        // A channel node is no device to disconnect.
        Select(d->tvOnLineList, cam1->child(0));
        EXPECT_FALSE(d->btnDisconectDev->isEnabled());
        // Cam2 had only temporary channels: it goes.
        QTreeWidgetItem* cam2 = d->tvOnLineList->topLevelItem(1);
        Select(d->tvOnLineList, cam2);
        ASSERT_TRUE(d->btnDisconectDev->isEnabled());
        d->btnDisconectDev->click();
        EXPECT_EQ((std::vector<std::string>{"Cam1"}), DeviceNames());
        EXPECT_EQ("0 / 1", d->lblNTmpDev->text().toStdString());
        EXPECT_EQ("1 / " + std::to_string(before + 1), d->lblNTmpCh->text().toStdString());
        EXPECT_NE(nullptr, Node(d->tvDeviceList, "Cam2"));
        // "Disconect All": the start-up channel stays with its device.
        d->btnDisconectAll->click();
        EXPECT_EQ(before, sys->Channels()->GetCount());
        EXPECT_EQ((std::vector<std::string>{"Cam1"}), DeviceNames());
        // Cam1 is still connected, but a device left with nothing but start-up channels is not
        // shown in the online tree.
        EXPECT_EQ(0, d->tvOnLineList->topLevelItemCount());
        EXPECT_FALSE(d->btnDisconectAll->isEnabled());
    });
}

TEST_F(ConnectDialog, ADeviceThatCannotLogInIsNotConnected) {
    Start(false, "\r\n[DeviceTree]\r\nNode 0000=0#D#Cam1\r\n");
    Device("Cam1", 1);
    // The fault is tied to an address and port, so both must equal what Device built for number 1.
    Farm().SetFaults("10.0.1.1", 34567, netlib::TSimNetDeviceFaults{.LoginFailures = -1});
    Show([&](TDlgConnectDevice* d) {
        Select(d->tvDeviceList, Node(d->tvDeviceList, "Cam1"));
        d->btnConnect->click();
        EXPECT_EQ(0, sys->IPDevices()->DeviceCount());
        EXPECT_NE(nullptr, Node(d->tvDeviceList, "Cam1"));
        EXPECT_EQ(0, d->tvOnLineList->topLevelItemCount());
    });
    // The failed log-in brings up no message; the operator sees only that the trees have not
    // changed.
    EXPECT_TRUE(shown.empty());
}

// The commands open their dialogs only for a group holding their rights (rows 10 and 23).
TEST_F(ConnectDialog, TheCommandsOpenTheirDialogsWithTheirRightsOnly) {
    Start(false);
    // The group is written first, as the user record needs the key returned in gk. The stored
    // password is a hash, while LoginUser takes the plain text. An ASSERT failing in here leaves
    // only the lambda, so the test would go on with whoever was logged in before.
    auto login = [](const char* name, uint32_t rights) {
        TUserGroupRecord g;
        g.Name = std::string(name) + " group";
        g.Flags = 0x07;
        g.CmdGroups = rights;
        g.Rights.fill(rights);
        g.Layouts.fill(-1);
        std::string gk, uk;
        ASSERT_EQ(urOk, gUser->WriteGroup(gk, g));
        TUserRecord u;
        u.Flags = 0x07;
        u.Name = name;
        u.Password = HashUserPassword("pass1");
        u.GroupId = gk;
        ASSERT_EQ(urOk, gUser->WriteUser(gk, uk, u));
        ASSERT_TRUE(gUser->LoginUser(name, "pass1"));
    };
    TDM dm;
    login("nobody", 0);
    // No closing function is registered for this user, so a dialog that did open would wait in its
    // modal loop. The null checks below also need that no dialog kept from an earlier test is
    // left.
    dm.actConnectExecute(nullptr);
    dm.actCheckDeviceExecute(nullptr);
    EXPECT_EQ(nullptr, DlgConnectDevice());
    EXPECT_EQ(nullptr, DlgCheckDevice());
    login("operator", 0xFFFFFFFF);
    WhenModal<TDlgConnectDevice>([](TDlgConnectDevice* d) { d->btnClose->click(); });
    dm.actConnectExecute(nullptr);
    // The dialog object is kept after closing, so its pointer shows that the command did open it.
    EXPECT_NE(nullptr, DlgConnectDevice());
    WhenModal<TDlgCheckDevice>([](TDlgCheckDevice* d) { d->btnClose->click(); });
    dm.actCheckDeviceExecute(nullptr);
    EXPECT_NE(nullptr, DlgCheckDevice());
}

}  // namespace
