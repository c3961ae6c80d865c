// The IP-devices page of the system setup (device list, record operations, device tree) and
// the IP-device editor, over a station of a temporary program folder and the simulated
// network farm.
#include <QCheckBox>
#include <QComboBox>
#include <QHash>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>

#include "core/TUser.h"
#include "ipdevices/TIPChannelClasses.h"
#include "ipdevices/TIPDevice_List.h"
#include "ipdevices/TVACIP_Brimholt.h"
#include "platform/configmodule/ConfigModule.h"
#include "platform/netlib/NetSDK.h"
#include "platform/netlib/TSimNetFarm.h"
#include "ui/DlgIPDevSetup.h"
#include "ui/DlgSetup.h"
#include "ui/SetupTestSupport.h"

#include <QTabBar>
#include <QTest>
#include <QTimer>

#include "core/TSystemTimer.h"
#include "ipdevices/TBiosUpdate.h"
#include "platform/netlib/TSimNetUpgrade.h"
#include "platform/rtl/Format.h"

#include <cmath>

#include "core/TSkinFace.h"
#include "ui/TSkinManager.h"

using namespace setuptest;
using netlib::TSimNetFamily;

namespace {

// Address, port and password of the one simulated device that SetUp registers. Tests type the same
// values into the editor to get a log-in. The password is an unusual string so that a search for
// it in the settings or in the messages can only hit a real leak.
constexpr const char* kAddr = "10.0.0.20";
constexpr int kPort = 34567;
constexpr const char* kSecret = "Zq7secretX";

netlib::TSimNetFarm& Farm() { return netlib::TSimNetFarm::Instance(); }

// The contrast of two colours as the web's accessibility rules count it (1 to 21).
double Contrast(const QColor& a, const QColor& b) {
    // Relative luminance: each channel is scaled to 0..1, made linear and weighted by how bright
    // the eye sees it. Black gives 0 and white gives 1, since the three weights add up to 1.
    auto luminance = [](const QColor& c) {
        auto part = [](int v) {
            const double x = v / 255.0;
            // Very dark values lie on the straight part of the curve: 10/255 = 0.0392 is divided
            // by 12.92, while 11/255 = 0.0431 already takes the power.
            return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * part(c.red()) + 0.7152 * part(c.green()) + 0.0722 * part(c.blue());
    };
    const double x = luminance(a), y = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. White on
    // black gives 1.05 / 0.05 = 21, equal colours give 1; the 0.05 also keeps the divisor above
    // zero for black.
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// The colour most pixels of r have in the picture: the background behind a text.
QColor Dominant(const QImage& picture, const QRect& r) {
    // Counts each colour of the rectangle in one pass. The rectangle must lie inside the picture,
    // which FaintTexts ensures by clipping it first.
    QHash<QRgb, int> count;
    QRgb best = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            // The alpha byte is forced to 255, so pixels that differ only in alpha count as one
            // colour. It also means no key equals the starting value 0 of best, whose count
            // therefore reads as 0 and lets the first pixel win.
            const QRgb c = picture.pixel(x, y) | 0xFF000000u;
            // Only a strictly higher count replaces best, so of two equally frequent colours the
            // one that got there first stays.
            if (++count[c] > count.value(best)) best = c;
        }
    return QColor(best);
}

// The labels and check boxes shown on the form's current pages whose text colour hardly
// stands out from what lies behind them: "name ratio".
std::vector<std::string> FaintTexts(QWidget* form) {
    // One picture serves all widgets; it shows only the pages that are current at this moment, so
    // the caller must switch pages and call again to cover the others.
    const QImage picture = form->grab().toImage();
    std::vector<std::string> faint;
    for (QWidget* w : form->findChildren<QWidget*>()) {
        const auto* label = qobject_cast<QLabel*>(w);
        const auto* box = qobject_cast<QCheckBox*>(w);
        // Widgets that are neither labels nor check boxes get an empty text here and drop out
        // below, as does a label that shows only a picture.
        const QString text = label ? label->text() : box ? box->text() : QString();
        // isVisible is false for a widget on a page that is not current, so such texts are left
        // for the call made when their page is in front. Disabled texts are meant to look pale and
        // are not measured.
        if (text.trimmed().isEmpty() || !w->isVisible() || !w->isEnabled()) continue;
        // The widget's place is converted to form coordinates, whatever its nesting, and clipped
        // to the picture so that Dominant reads no pixel outside it.
        const QRect r = QRect(w->mapTo(form, QPoint(0, 0)), w->size()) & picture.rect();
        if (r.isEmpty()) continue;
        const double c = Contrast(w->palette().color(QPalette::WindowText), Dominant(picture, r));
        // 4.5 is the accessibility rules' minimum for normal text. On white, a grey of 118 in each
        // channel reaches about 4.54 and passes, while 119 gives about 4.48 and is listed.
        if (c < 4.5) faint.push_back(w->objectName().toStdString() + " " + std::to_string(c));
    }
    return faint;
}

// Fixture of all tests here. A test starts the station, adds records straight to the device table,
// logs in through Open and then drives either the page's controls or, through Edit, the modal
// editor. Modal dialogs block the caller, so their handler must be registered with WhenModal
// before the call that opens them, and replies to question boxes are put in answers beforehand.
// Message texts collect in shown. The network farm, the channel class and the configuration module
// outlive a single test, so SetUp and TearDown put them back.
class IPSetup : public StationFixture {
protected:
    void SetUp() override {
        StationFixture::SetUp();
        // The farm is one instance shared by the whole test program, so devices of an earlier test
        // are dropped before this test's device is configured.
        Farm().Reset();
        netlib::TSimNetDeviceConfig c;
        c.Family = TSimNetFamily::Brimholt;
        c.Address = kAddr;
        c.Port = kPort;
        c.Channels = 4;
        c.Serial = "BH0042";
        c.Firmware = "V2.700.0";
        c.Accounts = {{"admin", kSecret}};
        Farm().Configure(c);
        // Registers the channel implementation for the device family; TearDown takes it out again
        // with nullptr, so the setting does not reach other tests.
        SetIPChannelClass(TIPDeviceFamily::Brimholt, BrimholtChannels());
    }
    void TearDown() override {
        // The station goes first, while the farm and the channel class still stand, so whatever it
        // shuts down still finds the device it was logged in to.
        StationFixture::TearDown();
        SetIPChannelClass(TIPDeviceFamily::Brimholt, nullptr);
        configmodule::Reset();
        Farm().Reset();
    }
    // Logs in a user who holds every right and returns the activated setup dialog. Records added
    // before this call are already in its list; those added later appear only after
    // FillIPDeviceList.
    TDlgSysSetup* Open() {
        TUserGroupRecord g;
        g.Name = "Setters";
        g.Flags = 0x07;
        g.CmdGroups = 0xFFFFFFFF;
        g.Rights.fill(0xFFFFFFFF);
        g.Layouts.fill(-1);
        g.ViewSet.SetAll(true);
        std::string gk, uk;
        // The group is written first because this call fills in gk, the key that the user record
        // below needs as its GroupId.
        EXPECT_EQ(urOk, gUser->WriteGroup(gk, g));
        TUserRecord u;
        u.Flags = 0x07;
        u.Name = "setter";
        u.Password = HashUserPassword("pass1");
        u.GroupId = gk;
        EXPECT_EQ(urOk, gUser->WriteUser(gk, uk, u));
        EXPECT_TRUE(gUser->LoginUser(u.Name, "pass1"));
        TDlgSysSetup* d = PrepareSystemSetup();
        // A fixed width makes the layout independent of the screen the tests run on. It has to be
        // in place before FormActivate.
        d->WorkAreaWidth = [] { return 1280; };
        d->FormActivate();
        return d;
    }
    // Writes a record directly to the device table, without the editor and its checks. The default
    // mask 0x3 means channels 1 and 2. An open page is not told of the change.
    void AddRecord(const std::string& name, const std::string& addr, uint32_t channels = 0x3, uint8_t type = 3) {
        TIPDeviceRecord r;
        r.Name = name;
        r.Type = type;
        r.IPAddr = addr;
        r.IPPort = kPort;
        r.User = "admin";
        r.Password = kSecret;
        r.Channel1x32 = channels;
        TIPDevice_List* t = sys->IPDevices();
        t->SetRecord(t->AddRecord(), r);
    }
    // Runs the editor with `act`, which ends it (a dialog still open afterwards is cancelled).
    int Edit(TIPDeviceRecord& rec, TIPD_Abstract*& dev, std::function<void(TDlgIpSetup*)> act, bool existing = false,
             int index = -1) {
        // The handler is registered before EditIPDevice because that call returns only when the
        // dialog has ended.
        WhenModal<TDlgIpSetup>([act](TDlgIpSetup* e) {
            act(e);
            // Without this a dialog whose OK was refused, or whose handler returned early from a
            // failed ASSERT, would stay open and block the test. Such a run returns mrCancel.
            if (e->isVisible()) e->btnCancel->click();
        });
        return EditIPDevice(existing, rec, dev, index);
    }
    static void Fill(TDlgIpSetup* e, const char* name, const char* addr, const char* password = kSecret) {
        // The class is chosen first because changing it also sets the port to the family's
        // default. Tests that need another port must therefore set sePort after Fill.
        e->cbDevClass->setCurrentIndex(2);
        // Changing the index in code is followed by the page's own handler, called by hand as a
        // user's choice would run it.
        e->cbDevClassChange();
        e->edDevName->setText(name);
        e->edAddress->setText(addr);
        e->edUserName->setText("admin");
        e->edPassword->setText(password);
    }
    // Finds the first row with exactly this caption, or nullptr; tests use the nullptr to prove
    // that a record is gone. They look the row up again before each operation instead of keeping
    // the pointer, since refilling the list replaces its items.
    static QTreeWidgetItem* Row(QTreeWidget* list, const std::string& caption) {
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->topLevelItem(i)->text(0).toStdString() == caption) return list->topLevelItem(i);
        return nullptr;
    }
    // Adds a top-level group without going through the page's buttons. The text and image are set
    // before the item joins the tree, because an item without a tree sends no change signals and
    // the page's rename check is not triggered. The tree then owns the item.
    static QTreeWidgetItem* Group(QTreeWidget* tree, const char* text) {
        auto* n = new QTreeWidgetItem();
        n->setText(0, text);
        SetTreeNodeImage(n, kTreeGroupImage);
        tree->addTopLevelItem(n);
        return n;
    }
    bool Shown(const std::string& part) const { return SawMessage(part); }
    bool AnyShown(const std::string& part) const {
        for (const auto& s : shown)
            if (s.find(part) != std::string::npos) return true;
        return false;
    }
};

// ---------------------------------------------------------------------------------------
// Page

TEST_F(IPSetup, ListSortsByNameFirstAndHeaderClicksToggleTheMark) {
    Start(false);
    // The names are added in the opposite order to their sorting, so table order and name order
    // can be told apart by the first row.
    AddRecord("b-yard", "10.0.0.3", 0x37, 1);
    AddRecord("A-hall", "10.0.0.1", 0x3, 2);
    TDlgSysSetup* d = Open();
    QTreeWidget* l = d->lvIPDevice;
    EXPECT_EQ("A-hall", l->topLevelItem(0)->text(0).toStdString());
    EXPECT_EQ("Name", l->headerItem()->text(0).toStdString());
    // 0x37 is binary 110111, bits 0, 1, 2, 4 and 5, hence channels 1, 2, 3, 5 and 6. Runs are
    // shortened, so the text is the count 5 followed by 1-3,5,6.
    EXPECT_EQ("5: [1-3,5,6]", Row(l, "b-yard")->text(4).toStdString());
    // a first click on "Name" ends the sorting: table order
    d->lvIPDeviceColumnClick(0);
    EXPECT_EQ("b-yard", l->topLevelItem(0)->text(0).toStdString());
    EXPECT_EQ("Name", l->headerItem()->text(0).toStdString());
    // Clicking a column that is not the sorted one starts sorting by it and marks its caption with
    // "* "; clicking it again removes both.
    d->lvIPDeviceColumnClick(1);
    EXPECT_EQ("* Type", l->headerItem()->text(1).toStdString());
    d->lvIPDeviceColumnClick(1);
    EXPECT_EQ("Type", l->headerItem()->text(1).toStdString());
    // The list keeps its sort column in the property Tag, and -1 stands for table order.
    EXPECT_EQ(-1, l->property("Tag").toInt());
}

TEST_F(IPSetup, ButtonStatesFollowListAndTree) {
    Start(false);
    AddRecord("Office", "10.0.0.15");
    TDlgSysSetup* d = Open();
    // Without a selected record only New makes sense, so Edit and Copy have to be off.
    d->lvIPDevice->clearSelection();
    d->UpdateIPDeviceButtons();
    EXPECT_TRUE(d->bbtnIPDevNew->isEnabled());
    EXPECT_FALSE(d->bbtnIPDevEdit->isEnabled());
    EXPECT_FALSE(d->bbtnIPDevCopy->isEnabled());
    // From here on the buttons are expected to follow a change of the current item by themselves,
    // without a call to UpdateIPDeviceButtons.
    d->lvIPDevice->setCurrentItem(Row(d->lvIPDevice, "Office"));
    EXPECT_TRUE(d->bbtnIPDevEdit->isEnabled());
    EXPECT_TRUE(d->bbtnIPDevCopy->isEnabled());
    // Adding to the tree needs both a record and a target node; so far only the record is chosen.
    EXPECT_FALSE(d->bbtnIPDevAddDTree->isEnabled());
    // Two siblings cover both ends: the first cannot move up and the last cannot move down.
    QTreeWidgetItem* a = Group(d->tvDevTree, "A");
    QTreeWidgetItem* b = Group(d->tvDevTree, "B");
    d->tvDevTree->setCurrentItem(a);
    EXPECT_TRUE(d->bbtnIPDevAddDTree->isEnabled());
    EXPECT_FALSE(d->bbtnIPDevUpTree->isEnabled());
    EXPECT_TRUE(d->bbtnIPDevDownTree->isEnabled());
    d->tvDevTree->setCurrentItem(b);
    EXPECT_TRUE(d->bbtnIPDevUpTree->isEnabled());
    EXPECT_FALSE(d->bbtnIPDevDownTree->isEnabled());
    // a full table offers no New nor Copy
    for (int i = sys->IPDevices()->RecordCount(); i < MaxIPDeviceRecords; ++i) sys->IPDevices()->AddRecord();
    // The loop above filled the table behind the page's back, so the page must be asked to look
    // again.
    d->UpdateIPDeviceButtons();
    EXPECT_FALSE(d->bbtnIPDevNew->isEnabled());
    EXPECT_FALSE(d->bbtnIPDevCopy->isEnabled());
}

TEST_F(IPSetup, CopyCutsTheAddressAndOpensTheEditorOnTheCopy) {
    Start(false);
    AddRecord("Office", "10.0.0.15");
    TDlgSysSetup* d = Open();
    d->lvIPDevice->setCurrentItem(Row(d->lvIPDevice, "Office"));
    // The editor's fields are copied out inside the handler, so that they can be compared after
    // the dialog has closed.
    std::string name, addr;
    WhenModal<TDlgIpSetup>([&](TDlgIpSetup* e) {
        name = e->edDevName->text().toStdString();
        addr = e->edAddress->text().toStdString();
        e->btnCancel->click();
    });
    d->bbtnIPDevOperClick(d->bbtnIPDevCopy);
    EXPECT_EQ("Copy of Office", name);
    EXPECT_EQ("10.0.0.", addr);
    // The copy is stored before the editor opens, so cancelling the editor leaves it in the table
    // with the unfinished address.
    ASSERT_EQ(2, sys->IPDevices()->RecordCount());
    EXPECT_EQ("10.0.0.", sys->IPDevices()->GetRecord(1).IPAddr);
    EXPECT_NE(nullptr, Row(d->lvIPDevice, "Copy of Office"));
}

TEST_F(IPSetup, DeleteAsksAndRefusesARecordOfTheTree) {
    Start(false);
    AddRecord("Office", "10.0.0.15");
    AddRecord("Shop", "10.0.0.16");
    TDlgSysSetup* d = Open();
    QTreeWidgetItem* g = Group(d->tvDevTree, "Group");
    d->tvDevTree->setCurrentItem(g);
    d->lvIPDevice->setCurrentItem(Row(d->lvIPDevice, "Office"));
    // Takes the current record of the list and hangs it under the current node of the tree, so
    // both must be set first.
    d->bbtnIPDevAddDTreeClick();
    ASSERT_EQ(1, g->childCount());
    EXPECT_EQ(kTreeDeviceImage, TreeNodeImage(g->child(0)));
    // a second add of the same device is refused
    d->lvIPDevice->setCurrentItem(Row(d->lvIPDevice, "Office"));
    // Both current items are set again so that the duplicate is the only reason left for a
    // refusal.
    d->tvDevTree->setCurrentItem(g);
    d->bbtnIPDevAddDTreeClick();
    EXPECT_EQ(1, g->childCount());
    EXPECT_TRUE(Shown("already stands in the device tree"));
    // deleting it is refused; No leaves the other record; Yes deletes it
    d->lvIPDevice->setCurrentItem(Row(d->lvIPDevice, "Office"));
    d->bbtnIPDevOperClick(d->bbtnIPDevDelete);
    // A record used by the tree is kept, since the tree would otherwise hold a node without its
    // device.
    EXPECT_TRUE(Shown("cannot be deleted"));
    EXPECT_EQ(2, sys->IPDevices()->RecordCount());
    // The reply must be queued before the click, because the question is asked and answered inside
    // it.
    answers = {mrNo};
    d->lvIPDevice->setCurrentItem(Row(d->lvIPDevice, "Shop"));
    d->bbtnIPDevOperClick(d->bbtnIPDevDelete);
    EXPECT_EQ(2, sys->IPDevices()->RecordCount());
    answers = {mrYes};
    d->lvIPDevice->setCurrentItem(Row(d->lvIPDevice, "Shop"));
    d->bbtnIPDevOperClick(d->bbtnIPDevDelete);
    EXPECT_EQ(1, sys->IPDevices()->RecordCount());
    EXPECT_EQ(nullptr, Row(d->lvIPDevice, "Shop"));
}

TEST_F(IPSetup, TreeGroupsAreEditedWithoutHashAndMoveAmongSiblings) {
    Start(false);
    TDlgSysSetup* d = Open();
    d->tvDevTree->clearSelection();
    // With no current node the new group has nowhere to hang and goes to the top level.
    d->tvDevTree->setCurrentItem(nullptr);
    // The argument chooses the place: false adds beside the current node, true adds below it. The
    // new node becomes the current one.
    d->bbtnIPDevAddNTreeClick(false);
    QTreeWidgetItem* first = d->tvDevTree->currentItem();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ("New group", first->text(0).toStdString());
    first->setText(0, "A#B");
    // "#" separates the fields of a stored tree line, so it is removed from the text as soon as it
    // is typed.
    EXPECT_EQ("AB", first->text(0).toStdString());
    d->bbtnIPDevAddNTreeClick(false);
    QTreeWidgetItem* second = d->tvDevTree->currentItem();
    second->setText(0, "C");
    d->tvDevTree->setCurrentItem(first);
    d->bbtnIPDevAddNTreeClick(true);
    EXPECT_EQ(first, d->tvDevTree->currentItem()->parent());
    d->tvDevTree->currentItem()->setText(0, "Sub");
    // a group named like another is reported, its text stands
    second->setText(0, "ab");
    // The comparison ignores case: "ab" clashes with the existing "AB".
    EXPECT_TRUE(Shown("used by another node"));
    EXPECT_EQ("ab", second->text(0).toStdString());
    // Takes the clash away again, so the tree stored below holds distinct names.
    second->setText(0, "C");
    // Up and Down keep the subtree with its node
    d->tvDevTree->setCurrentItem(second);
    d->bbtnIPDevUpDownTreeClick(true);
    EXPECT_EQ(second, d->tvDevTree->topLevelItem(0));
    // The node that was passed is now second and still has its child "Sub".
    EXPECT_EQ(1, d->tvDevTree->topLevelItem(1)->childCount());
    d->tvDevTree->setCurrentItem(second);
    d->bbtnIPDevUpDownTreeClick(false);
    EXPECT_EQ(first, d->tvDevTree->topLevelItem(0));
    EXPECT_EQ(second, d->tvDevTree->topLevelItem(1));
    // stored and read back by level
    ASSERT_TRUE(LoadSaveDeviceTree(false, d->tvDevTree));
    const std::string ini = Settings();
    // Nodes are stored from top to bottom, parents before children, each as level, kind and text.
    // "Sub" gets level 1 and stands between the two groups of level 0; N marks a group, D a
    // device.
    EXPECT_NE(std::string::npos, ini.find("Node 0000=0#N#AB"));
    EXPECT_NE(std::string::npos, ini.find("Node 0001=1#N#Sub"));
    EXPECT_NE(std::string::npos, ini.find("Node 0002=0#N#C"));
    d->tvDevTree->setCurrentItem(first);
    d->bbtnIPDevDelNTreeClick();
    // Deleting a group takes its subtree along, so only "C" is left.
    EXPECT_EQ(1, d->tvDevTree->topLevelItemCount());
}

TEST_F(IPSetup, StoredTreeLoadsAsTwoRootsWithCam3UnderOffice) {
    Start(false,
          "\r\n[DeviceTree]\r\nNode 0000=0#N#Shop\r\nNode 0001=1#D#Cam1\r\nNode 0002=1#D#Cam2\r\n"
          "Node 0003=0#N#Office\r\nNode 0004=2#D#Cam3\r\n");
    // Cam3 is stored with level 2 although no node of level 1 precedes it under Office. Loading
    // hangs it on the nearest possible parent, so it becomes a direct child of Office.
    TDlgSysSetup* d = Open();
    ASSERT_EQ(2, d->tvDevTree->topLevelItemCount());
    EXPECT_EQ(2, d->tvDevTree->topLevelItem(0)->childCount());
    ASSERT_EQ(1, d->tvDevTree->topLevelItem(1)->childCount());
    EXPECT_EQ("Cam3", d->tvDevTree->topLevelItem(1)->child(0)->text(0).toStdString());
    // with the tree holding none of the records, "non included only" lists every record
    AddRecord("Yard", "10.0.0.9");
    d->cbIPShowNonTreeDevices->setChecked(true);
    d->FillIPDeviceList();
    EXPECT_EQ(1, d->lvIPDevice->topLevelItemCount());
    AddRecord("Cam1", "10.0.0.8");
    // Cam1 has a node of that name in the tree, so the filter leaves it out and Yard stays the
    // only row. Tree and table are matched by name.
    d->FillIPDeviceList();
    EXPECT_EQ(1, d->lvIPDevice->topLevelItemCount());
}

TEST_F(IPSetup, NewThenOkStoresTheRecordWithCredentialsScrambled) {
    Start(false);
    TDlgSysSetup* d = Open();
    TIPDeviceRecord seen;
    WhenModal<TDlgIpSetup>([&](TDlgIpSetup* e) {
        EXPECT_EQ(QLineEdit::Password, e->edPassword->echoMode());
        Fill(e, "Entrance", kAddr);
        // Set after Fill, because the choice of the class in Fill has put the default port there.
        e->sePort->setValue(kPort);
        e->btnOk->click();
    });
    answers = {mrNo};  // the user groups are not asked to take the channels
    d->bbtnIPDevOperClick(d->bbtnIPDevNew);
    ASSERT_EQ(1, sys->IPDevices()->RecordCount());
    EXPECT_TRUE(Shown("Give the user groups"));
    EXPECT_NE(nullptr, Row(d->lvIPDevice, "Entrance"));
    // Answers the question that closing the setup asks, so that the records are written to the
    // settings.
    answers = {mrYes};
    d->btnOK->click();
    const std::string ini = Settings();
    EXPECT_NE(std::string::npos, ini.find("[IPDevices\\IPDev 000]")) << ini.substr(0, 400);
    EXPECT_NE(std::string::npos, ini.find("Entrance"));
    EXPECT_NE(std::string::npos, ini.find(kAddr));
    // Neither the password nor the user name may stand readable in the settings. The name is
    // searched together with the equals sign, that is as the plain value of an entry.
    EXPECT_EQ(std::string::npos, ini.find(kSecret));
    EXPECT_EQ(std::string::npos, ini.find("=admin"));
    // The password must not turn up in any message either; a failure prints the message concerned.
    for (const auto& s : shown) EXPECT_EQ(std::string::npos, s.find(kSecret)) << s;
}

TEST_F(IPSetup, EditRenamesTheTreeNodesAndSavesTheTree) {
    Start(false);
    AddRecord("Office", "10.0.0.15");
    TDlgSysSetup* d = Open();
    QTreeWidgetItem* g = Group(d->tvDevTree, "Group");
    d->tvDevTree->setCurrentItem(g);
    d->lvIPDevice->setCurrentItem(Row(d->lvIPDevice, "Office"));
    d->bbtnIPDevAddDTreeClick();
    WhenModal<TDlgIpSetup>([&](TDlgIpSetup* e) {
        e->edDevName->setText("Front office");
        e->btnOk->click();
    });
    // Edit works on the current row, so the record is selected again after the tree was changed.
    d->lvIPDevice->setCurrentItem(Row(d->lvIPDevice, "Office"));
    d->bbtnIPDevOperClick(d->bbtnIPDevEdit);
    EXPECT_EQ("Front office", sys->IPDevices()->GetRecord(0).Name);
    // The tree refers to a device by its name, so a renamed record has to rename its nodes as well
    // or they would lose their device.
    EXPECT_EQ("Front office", g->child(0)->text(0).toStdString());
    // The new name is already in the settings although the setup's own OK was not clicked: the
    // rename saves the tree at once.
    EXPECT_NE(std::string::npos, Settings().find("1#D#Front office"));
}

// ---------------------------------------------------------------------------------------
// Editor

TEST_F(IPSetup, TestConnectionNeedsCompleteFields) {
    Start(false);
    Open();
    struct TCase {
        const char* addr;
        bool dns;
        const char* dnsAddr;
        bool enabled;
    };
    // An address needs all four parts. With DNS switched on, a complete address is no longer
    // enough and the DNS name must be given too.
    const TCase cases[] = {{"1.2.3.", false, "", false},
                           {"1.2.3.4", false, "", true},
                           {"1.2.3.4", true, "", false},
                           {"1.2.3.4", true, "dyn.example", true}};
    for (const TCase& c : cases) {
        TIPDeviceRecord rec;
        TIPD_Abstract* dev = nullptr;
        // Starts as the opposite of what is expected, so a handler that did not run makes the case
        // fail.
        bool enabled = !c.enabled;
        Edit(rec, dev, [&](TDlgIpSetup* e) {
            Fill(e, "Gate", c.addr);
            e->cbDNSEnable->setChecked(c.dns);
            e->edDNSAddr->setText(c.dnsAddr);
            // With DNS on, a valid port is always given, so in the third case only the missing
            // name can keep the button off.
            e->seDNSPort->setValue(c.dns ? 80 : 0);
            e->UpdateDeviceInfo();
            enabled = e->btnLinkTest->isEnabled();
        });
        EXPECT_EQ(c.enabled, enabled) << c.addr << " dns " << c.dns;
    }
    // the second family takes its default port
    TIPDeviceRecord rec;
    TIPD_Abstract* dev = nullptr;
    int port = 0;
    Edit(rec, dev, [&](TDlgIpSetup* e) {
        e->cbDevClass->setCurrentIndex(1);
        // Choosing the class alone must set the port, so nothing else is filled in before it is
        // read.
        e->cbDevClassChange();
        port = e->sePort->value();
    });
    EXPECT_EQ(8000, port);
}

TEST_F(IPSetup, ChannelMasksFollowTheBoxesAndTheButtons) {
    Start(false);
    Open();
    TIPDeviceRecord rec;
    // Bit n-1 stands for channel n: channels 1 to 3 are used and linked automatically, PTZ is on
    // for 1 and 3, software motion detection for 3 only.
    rec.Type = 3;
    rec.Channel1x32 = 0x7;
    rec.ChAutoLink1x32 = 0x7;
    rec.ChCtrlPTZ1x32 = 0x5;
    rec.ChCtrlSMD1x32 = 0x4;
    TIPD_Abstract* dev = nullptr;
    uint32_t used = 0, al = 0, ptz = 0, smd = 0, invertedPtz = 0, selectedPtz = 0;
    Edit(rec, dev, [&](TDlgIpSetup* e) {
        QCheckBox* ch3 = e->Box(TChannelPage::Used, 3);
        ch3->setChecked(false);
        // setChecked sends no clicked signal, so the handler is called by hand. Channel 3 is bit
        // 2, and switching it off clears that bit in every mask: 0x7 becomes 0x3, 0x5 becomes 0x1
        // and 0x4 becomes 0.
        e->cbChannel1Click(ch3);
        used = e->fRecord.Channel1x32;
        al = e->fRecord.ChAutoLink1x32;
        ptz = e->fRecord.ChCtrlPTZ1x32;
        smd = e->fRecord.ChCtrlSMD1x32;
        EXPECT_FALSE(e->Box(TChannelPage::PTZ, 3)->isEnabled());
        // channels 1 and 2 used, PTZ on 1: inverting gives PTZ on 2 only
        e->pcChannels->setCurrentIndex(static_cast<int>(TChannelPage::PTZ));
        // Inverting touches only used channels: with 0x3 used, PTZ 0x1 turns into 0x2. Selecting
        // all afterwards gives 0x3, not all 32 bits.
        e->btnChSelectAllClick(true);
        invertedPtz = e->fRecord.ChCtrlPTZ1x32;
        e->btnChSelectAllClick(false);
        selectedPtz = e->fRecord.ChCtrlPTZ1x32;
        // The channel pages share one set of buttons, which moves to whichever page is in front.
        EXPECT_EQ(e->tsChPTZ, e->btnChInvertAll->parentWidget());
    });
    EXPECT_EQ(0x3u, used);
    EXPECT_EQ(0x3u, al);
    EXPECT_EQ(0x1u, ptz);
    EXPECT_EQ(0x0u, smd);
    EXPECT_EQ(0x2u, invertedPtz);
    EXPECT_EQ(0x3u, selectedPtz);
}

TEST_F(IPSetup, ALoggedInDeviceShowsItsInformationAndHidesChannelsItLacks) {
    Start(false);
    Open();
    TIPDeviceRecord rec;
    // Eight channels are asked for, but the simulated device has four. After the log-in the mask
    // is cut to 0x0F, and the automatic links on channels 5 and 6 (0x30) disappear completely.
    rec.Channel1x32 = 0xFF;
    rec.ChAutoLink1x32 = 0x30;
    TIPD_Abstract* dev = nullptr;
    std::string model, serial, video;
    bool hidden5 = false, shown4 = false, setupTab = false;
    uint32_t used = 0, al = 0;
    const int r = Edit(rec, dev, [&](TDlgIpSetup* e) {
        Fill(e, "Gate", kAddr);
        e->sePort->setValue(kPort);
        // The whole test runs inside this click, including its message box, so the results can be
        // read on the next line.
        e->btnLinkTest->click();
        serial = e->lblDInfoSN->text().toStdString();
        video = e->lblDInfoVideoCh->text().toStdString();
        // isHidden asks whether the box itself was hidden. isVisible would also be false for boxes
        // on a channel page that is not in front.
        hidden5 = e->Box(TChannelPage::Used, 5)->isHidden() && e->Box(TChannelPage::PTZ, 32)->isHidden();
        shown4 = !e->Box(TChannelPage::Used, 4)->isHidden();
        used = e->fRecord.Channel1x32;
        al = e->fRecord.ChAutoLink1x32;
        setupTab = e->pcIPDevSetup->isTabVisible(e->pcIPDevSetup->indexOf(e->tsBHSetup));
        // The class is locked while a device is logged in, as the live device belongs to that
        // class.
        EXPECT_FALSE(e->cbDevClass->isEnabled());
        EXPECT_EQ(1, e->lvIPDiskInfo->topLevelItemCount());
        e->btnOk->click();
    });
    EXPECT_TRUE(Shown("The device is connected"));
    EXPECT_EQ(mrOk, r);
    EXPECT_NE(std::string::npos, serial.find("BH0042")) << serial;
    EXPECT_EQ("4", video);
    EXPECT_TRUE(hidden5);
    EXPECT_TRUE(shown4);
    EXPECT_TRUE(setupTab);
    EXPECT_EQ(0x0Fu, used);
    EXPECT_EQ(0x0u, al);
    EXPECT_EQ(0x0Fu, rec.Channel1x32.load());
    // the device the test made stays with the device table, handed back
    ASSERT_NE(nullptr, dev);
    // The table owns the device; dev is only a pointer to it.
    EXPECT_EQ(dev, sys->IPDevices()->Device(0));
}

TEST_F(IPSetup, CloseChecksTheStreamChoices) {
    Start(false);
    Open();
    struct TCase {
        const char* firmware;
        int stream;
        uint32_t smd;
        bool smdMain;
        bool closes;
        const char* message;
    };
    // The first two cases differ only in the firmware, the older of which offers just the main
    // stream. The other three show that software motion detection needs both the main stream and
    // its own flag: either one alone is refused.
    const TCase cases[] = {
        {"V2.6.0", IPSTREAM_SECOND, 0, false, false, "main stream only"},
        {"V2.700.0", IPSTREAM_SECOND, 0, false, true, nullptr},
        {"V2.700.0", IPSTREAM_SECOND, 1, true, false, "Software motion detection needs"},
        {"V2.700.0", IPSTREAM_MAIN, 1, false, false, "Software motion detection needs"},
        {"V2.700.0", IPSTREAM_MAIN, 1, true, true, nullptr},
    };
    for (const TCase& c : cases) {
        netlib::TSimNetDeviceConfig cfg;
        cfg.Address = kAddr;
        cfg.Port = kPort;
        cfg.Firmware = c.firmware;
        cfg.Accounts = {{"admin", kSecret}};
        Farm().Configure(cfg);
        // Messages of an earlier case would otherwise satisfy the check of a later one.
        shown.clear();
        TIPDeviceRecord rec;
        rec.Channel1x32 = 0x1;
        rec.ChCtrlSMD1x32 = c.smd;
        rec.EnSMDMain = c.smdMain;
        TIPD_Abstract* dev = nullptr;
        bool stillOpen = false;
        int streamAfter = -1;
        const int r = Edit(rec, dev, [&](TDlgIpSetup* e) {
            Fill(e, "Gate", kAddr);
            e->sePort->setValue(kPort);
            e->btnLinkTest->click();
            e->cbStream->setCurrentIndex(c.stream);
            e->btnOk->click();
            // A refused OK leaves the dialog open. Edit then cancels it, which is why such a case
            // returns mrCancel.
            stillOpen = e->isVisible();
            streamAfter = e->cbStream->currentIndex();
        });
        EXPECT_EQ(!c.closes, stillOpen) << c.firmware << " " << c.stream;
        EXPECT_EQ(c.closes ? mrOk : mrCancel, r);
        if (c.message) {
            EXPECT_TRUE(Shown(c.message)) << c.message;
        }
        if (c.firmware == std::string("V2.6.0")) {
            EXPECT_EQ(IPSTREAM_MAIN, streamAfter);
        }
        // After OK the tested device stays in the table. It is disconnected here, before the next
        // case configures the same address with other firmware.
        if (dev) sys->IPDevices()->DisconnectDevices(dev);
    }
}

TEST_F(IPSetup, ARefusedLogInShowsTheStatusAndFreesTheTestDeviceOnce) {
    Start(false);
    Open();
    TIPDeviceRecord rec;
    TIPD_Abstract* dev = nullptr;
    bool classEnabled = false;
    Edit(rec, dev, [&](TDlgIpSetup* e) {
        // Everything except the password is right, so the log-in itself is what fails.
        Fill(e, "Gate", kAddr, "wrong-Pw9");
        e->sePort->setValue(kPort);
        e->btnLinkTest->click();
        classEnabled = e->cbDevClass->isEnabled();
        // The failed device is already released while the editor is still open, which also unlocks
        // the class for another try.
        EXPECT_EQ(nullptr, e->fDevice);
    });
    EXPECT_TRUE(Shown("The device cannot be connected"));
    EXPECT_TRUE(classEnabled);
    EXPECT_EQ(nullptr, dev);
    for (const auto& s : shown) EXPECT_EQ(std::string::npos, s.find("wrong-Pw9")) << s;
    // The farm records the library calls it receives, and the password must not be readable in
    // that record either.
    for (const auto& s : Farm().Calls(TSimNetFamily::Brimholt)) EXPECT_EQ(std::string::npos, s.find("wrong-Pw9"));
}

TEST_F(IPSetup, CancelAfterATestFreesTheDeviceOnceAndHandsBackNone) {
    Start(false);
    AddRecord("Office", kAddr);
    TDlgSysSetup* d = Open();
    // New, test, Cancel: the page frees nothing again
    WhenModal<TDlgIpSetup>([&](TDlgIpSetup* e) {
        Fill(e, "Gate", kAddr);
        e->sePort->setValue(kPort);
        e->btnLinkTest->click();
        // Proves that the test really logged in; without it the zero after the dialog would say
        // nothing.
        EXPECT_EQ(1, Farm().LoginCount(TSimNetFamily::Brimholt));
        e->btnCancel->click();
    });
    d->bbtnIPDevOperClick(d->bbtnIPDevNew);
    // Cancel has to log the device out and take it from the table, and the page must not free it a
    // second time.
    EXPECT_EQ(0, Farm().LoginCount(TSimNetFamily::Brimholt));
    EXPECT_EQ(0, sys->IPDevices()->DeviceCount());
    EXPECT_EQ(1, sys->IPDevices()->RecordCount());
    // Edit, test, Cancel: the test's device is logged out and freed too
    WhenModal<TDlgIpSetup>([&](TDlgIpSetup* e) {
        // No Fill is needed: the record added at the start already holds address, port, user and
        // password.
        e->btnLinkTest->click();
        EXPECT_EQ(1, Farm().LoginCount(TSimNetFamily::Brimholt));
        e->btnCancel->click();
    });
    d->lvIPDevice->setCurrentItem(Row(d->lvIPDevice, "Office"));
    d->bbtnIPDevOperClick(d->bbtnIPDevEdit);
    EXPECT_EQ(0, Farm().LoginCount(TSimNetFamily::Brimholt));
    EXPECT_EQ(0, sys->IPDevices()->DeviceCount());
    // a caller's device is never freed by the editor
    std::unique_ptr<TIPD_Abstract> own = CreateIPDevice(3, sys->IPDevices());
    // The table takes over ownership, and mine stays valid as long as the table keeps the device.
    TIPD_Abstract* mine = sys->IPDevices()->AddDevice(std::move(own));
    TIPDeviceRecord rec = sys->IPDevices()->GetRecord(0);
    TIPD_Abstract* dev = mine;
    Edit(
        rec, dev,
        [&](TDlgIpSetup* e) {
            e->btnLinkTest->click();
            e->btnCancel->click();
        },
        true, 0);
    // The editor tested the device it was given instead of making one, so Cancel leaves that
    // device in the table and logged in.
    EXPECT_EQ(mine, dev);
    EXPECT_EQ(1, sys->IPDevices()->DeviceCount());
    EXPECT_TRUE(mine->IsLoggedIn());
}

TEST_F(IPSetup, ConfigurationCallbacksAnswerIgnoredCommandsWithoutTheLibrary) {
    Start(false);
    Open();
    TIPDeviceRecord rec;
    TIPD_Abstract* dev = nullptr;
    Edit(rec, dev, [&](TDlgIpSetup* e) {
        Fill(e, "Gate", kAddr);
        e->sePort->setValue(kPort);
        e->btnLinkTest->click();
        // Drops the calls of the log-in, so that the list shows only what the callbacks themselves
        // send.
        Farm().ClearCalls();
        std::vector<uint8_t> buf(64);
        int32_t got = -1;
        // These commands are answered with 0 straight away, and the empty call list below shows
        // that the library was not reached. The callbacks take no device argument, so they need
        // the editor's logged-in device.
        EXPECT_EQ(0, GetConfigCallback(35, 0, buf.data(), 64, 0, &got));
        EXPECT_EQ(0, SetConfigCallback(46, 0, buf.data(), 64, 0));
        EXPECT_EQ(0, SetConfigCallback(47, 0, buf.data(), 64, 0));
        EXPECT_TRUE(Farm().Calls(TSimNetFamily::Brimholt).empty());
        // a read and a write go to the device; a refused write answers the library's error
        std::vector<uint8_t> titles(configmodule::kTitlesSize);
        // The return values differ in meaning: a read answers non-zero on success, a write answers
        // 0. The titles read here are written back unchanged in the next step.
        EXPECT_NE(0, GetConfigCallback(configmodule::kCmdTitles, -1, titles.data(), int32_t(titles.size()), 0, &got));
        EXPECT_EQ(0, SetConfigCallback(configmodule::kCmdTitles, -1, titles.data(), int32_t(titles.size()), 0));
        // Makes the library's write fail with a timeout; the callback must hand on that very code
        // instead of a general failure.
        Farm().FailCall({TSimNetFamily::Brimholt, "H264_DVR_SetDevConfig", H264_DVR_SDK_TIMEOUT, 1});
        EXPECT_EQ(H264_DVR_SDK_TIMEOUT,
                  SetConfigCallback(configmodule::kCmdTitles, -1, titles.data(), int32_t(titles.size()), 0));
    });
    if (dev) sys->IPDevices()->DisconnectDevices(dev);
}

TEST_F(IPSetup, SetupPageHostsTheConfigurationPagesInsideItself) {
    Start(false);
    Open();
    TIPDeviceRecord rec;
    TIPD_Abstract* dev = nullptr;
    QRect pages, page;
    std::string title;
    bool insideAfterPaint = false;
    Edit(rec, dev, [&](TDlgIpSetup* e) {
        Fill(e, "Gate", kAddr);
        e->sePort->setValue(kPort);
        e->btnLinkTest->click();
        e->pcIPDevSetup->setCurrentWidget(e->tsBHSetup);
        auto* w = e->tsBHSetup->findChild<QTabWidget*>("ConfigPages");
        // A failed ASSERT leaves only this handler, not the test; Edit then cancels the dialog and
        // the checks after it still run.
        ASSERT_NE(nullptr, w);
        pages = w->geometry();
        page = e->tsBHSetup->rect();
        // a repaint hands the form's rectangle: the pages stay inside the page
        e->repaint();
        insideAfterPaint = e->tsBHSetup->rect().contains(w->geometry());
        auto* edit = w->findChild<QLineEdit*>("cfg_0_0");
        ASSERT_NE(nullptr, edit);
        title = edit->text().toStdString();
        edit->setText("Porch");
        // setText does not send editingFinished, so it is sent by hand. It is the signal that
        // writes the field to the device.
        emit edit->editingFinished();
    });
    EXPECT_TRUE(page.contains(pages)) << pages.width() << "x" << pages.height();
    EXPECT_FALSE(pages.isEmpty());
    EXPECT_TRUE(insideAfterPaint);
    const std::vector<uint8_t> block = Farm().DeviceBlock(kAddr, kPort, configmodule::kCmdTitles);
    // "Porch" and its closing zero take 6 bytes, so the string comparison below stays inside the
    // block.
    ASSERT_GE(block.size(), 6u);
    EXPECT_STREQ("Porch", reinterpret_cast<const char*>(block.data()));
    EXPECT_EQ("ok", configmodule::Pages()[0].Fields[0].State);
    EXPECT_EQ(nullptr, dev);
}

// A firmware of version 2.800 for the farm's model in the program folder's "BIOS".
void DescribeFirmware(const TTempProgramFolder& folder) {
    const std::string bytes(3000, 'f');
    // Checksum written as FileCRC. Each byte is added to the sum, and the result is combined by
    // XOR with the byte's place in its block of 1024, counted from 1. For the letter f (102) the
    // first step gives 1 ^ 102 = 103, the second 2 ^ (102 + 103) = 207. The 3000 bytes span three
    // blocks, so the restart of the count is covered too.
    uint32_t sum = 0;
    for (size_t k = 0; k < bytes.size(); ++k)
        sum = uint32_t(k % 1024 + 1) ^ (uint32_t(static_cast<uint8_t>(bytes[k])) + sum);
    folder.WriteFile("BIOS/ipc.bin", bytes);
    // Checksum and size are computed from the bytes just written, so description and file agree.
    // The date is packed into one number: 2014 * 65536 + 3 * 256 + 1 = 131990273.
    folder.WriteFile("BIOS/bios.inf", rtl::Format("[MAIN]\nCount=1\n[BIOS001]\nDVRType=\"GENERAL\"\nSoftwareVerHi=2\n"
                                                  "SoftwareVerLo=800\nSoftwareDate=%d\nFileName=ipc.bin\nFileSize=%d\n"
                                                  "FileCRC=%u\n",
                                                  2014 * 65536 + 3 * 256 + 1, int64_t(bytes.size()), sum));
}

TEST_F(IPSetup, FirmwareUpdateRunsToItsEndAndHoldsTheEditorMeanwhile) {
    Start(false);
    Open();
    DescribeFirmware(folder);
    struct TCase {
        int stallAfter;
        const char* message;
        int completed;
    };
    // -1 lets the update run through; 1 makes it stall after the first step, so it can only end by
    // its time limit.
    const TCase cases[] = {{-1, "The device software was updated", 1}, {1, "could not be updated", 0}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.message);
        netlib::TSimUpgradePlan plan;
        plan.Firmware = "V2.800.0";
        plan.StallAfter = c.stallAfter;
        plan.Steps = 20;
        plan.StepMs = 5;
        netlib::SimNetUpgrade().SetPlan(kAddr, kPort, plan);
        // The time limit is measured on this clock, which moves only when told to, so the stall
        // needs no real waiting.
        auto clock = std::make_shared<TManualClock>(rtl::EncodeDate(2024, 5, 1), 1000);
        SetClockSource(clock);
        shown.clear();
        TIPDeviceRecord rec;
        TIPD_Abstract* dev = nullptr;
        std::string available;
        int maxBar = 0, ticks = 0;
        // The flags start as true and are combined with every tick, so one breach at any moment
        // stays visible at the end.
        bool heldOpen = true, heldPage = true, lockedOk = true, enabledAfter = false;
        Edit(rec, dev, [&](TDlgIpSetup* e) {
            Fill(e, "Gate", kAddr);
            e->sePort->setValue(kPort);
            e->btnLinkTest->click();
            available = e->lblAvailSoftVerInfo->text().toStdString();
            e->pcIPDevSetup->setCurrentWidget(e->tsAboutDev);
            // meanwhile: the bar, a close, a page change; a stall's ten minutes pass at once
            QTimer watch;
            watch.setInterval(1);
            QObject::connect(&watch, &QTimer::timeout, [&] {
                // The timer also fires outside the update, when closing and changing pages are
                // allowed and must not be tried.
                if (!e->fFirmwareRunning) return;
                ++ticks;
                maxBar = std::max(maxBar, e->pbUpdate->value());
                lockedOk = lockedOk && !e->btnOk->isEnabled() && !e->btnCancel->isEnabled();
                // Three ways out are tried on each tick: closing the window, the Escape key and a
                // click on the first tab. None may have an effect while the update runs.
                e->close();
                QTest::keyClick(e, Qt::Key_Escape);
                heldOpen = heldOpen && e->isVisible();
                QTabBar* bar = e->pcIPDevSetup->tabBar();
                QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(0).center());
                heldPage = heldPage && e->pcIPDevSetup->currentWidget() == e->tsAboutDev;
                // Eleven minutes per tick is more than the ten the update waits for progress, so
                // the stalled case ends at the first chance.
                if (c.stallAfter >= 0) clock->Advance(11 * 60 * 1000);
            });
            watch.start();
            // The click returns only when the update has ended; events are processed meanwhile,
            // which lets the watch timer fire.
            if (e->btnUpdateSoftware->isEnabled()) e->btnUpdateSoftware->click();
            watch.stop();
            enabledAfter = e->btnOk->isEnabled() && !e->fFirmwareRunning;
        });
        // Puts the normal clock back before the checks, so that the next case and later tests do
        // not run on this one.
        SetClockSource(nullptr);
        EXPECT_EQ("2.800", available);
        EXPECT_TRUE(Shown("Update the device software"));
        EXPECT_TRUE(Shown(c.message));
        // Without a single tick the flags below would still be true and prove nothing.
        EXPECT_GT(ticks, 0);
        EXPECT_TRUE(heldOpen);
        EXPECT_TRUE(heldPage);
        EXPECT_TRUE(lockedOk);
        EXPECT_TRUE(enabledAfter);
        // A stalled update may end before the bar has moved, so progress is required only of the
        // completed one.
        if (c.completed) {
            EXPECT_GT(maxBar, 0);
        }
        EXPECT_EQ(c.completed, netlib::SimNetUpgrade().Completed(kAddr, kPort));
        // The update state is global, so it must be idle and without a device again, or the next
        // update could not start afresh.
        EXPECT_EQ(BIOS_STATE_NONE, gBiosUpdate.State.load());
        EXPECT_EQ(nullptr, gBiosUpdate.Device.load());
        netlib::SimNetUpgrade().ResetAll();
    }
}

TEST_F(IPSetup, ControlPageShowsTheClocksAndSetsTheDeviceTime) {
    Start(false);
    Open();
    netlib::TSimNetDeviceConfig cfg;
    cfg.Address = kAddr;
    cfg.Port = kPort;
    // The device clock starts an hour behind, far outside the tolerance of the final check, so
    // that check passes only if the time was really set.
    cfg.ClockOffset = -3600;
    cfg.Accounts = {{"admin", kSecret}};
    Farm().Configure(cfg);
    TIPDeviceRecord rec;
    TIPD_Abstract* dev = nullptr;
    bool running = false, stoppedElsewhere = false, canSet = false;
    std::string deviceTime;
    int32_t autoSync = -1;
    Edit(rec, dev, [&](TDlgIpSetup* e) {
        Fill(e, "Gate", kAddr);
        e->sePort->setValue(kPort);
        e->btnLinkTest->click();
        e->pcIPDevSetup->setCurrentWidget(e->tsControl);
        // The timer that refreshes the clocks runs only while this page is in front; it is
        // expected to start with the page and to stop when the page is left.
        running = e->tmrDevice->isActive();
        deviceTime = e->lblDevDTime->text().toStdString();
        canSet = e->btnSetDevTime->isEnabled();
        e->seDTOffset->setValue(30);
        e->btnSetDevTime->click();
        // click switches the box and sends its clicked signal, so the page's handler runs without
        // being called by hand.
        e->cbDevTimeAutoSync->click();
        autoSync = e->fRecord.DTimeAutoSync;
        e->pcIPDevSetup->setCurrentWidget(e->tsConnection);
        stoppedElsewhere = !e->tmrDevice->isActive();
        e->btnOk->click();
    });
    EXPECT_TRUE(running);
    EXPECT_FALSE(deviceTime.empty());
    EXPECT_TRUE(canSet);
    EXPECT_TRUE(stoppedElsewhere);
    EXPECT_EQ(3, autoSync);
    EXPECT_EQ(3, rec.DTimeAutoSync);
    netlib::TSimNetDeviceConfig now;
    ASSERT_TRUE(Farm().DeviceConfig(kAddr, kPort, now));
    // The device should now run 30 seconds ahead, as entered. Two seconds are allowed for the time
    // that passes during the calls.
    EXPECT_NEAR(30, now.ClockOffset, 2);
    // The editor form still exists after it was closed, so its timer could go on ticking unseen;
    // it has to be stopped.
    ASSERT_NE(nullptr, DlgIpSetup());
    EXPECT_FALSE(DlgIpSetup()->tmrDevice->isActive());
}

}  // namespace

TEST_F(IPSetup, EveryTextOfTheEditorStandsOutFromItsPageInTheStandardSkin) {
    Start(false);
    Open();
    TSkinManager skin;
    skin.SetSkinControlHandler(&TSkinFace::SkinControl);
    skin.SetSkinFile(std::string(TERVO_RESOURCES_DIR) + "/Skins/standard.qss");
    TIPDeviceRecord rec;
    TIPD_Abstract* dev = nullptr;
    std::vector<std::string> pages, faint;
    Edit(rec, dev, [&](TDlgIpSetup* e) {
        Fill(e, "Gate", kAddr);
        e->sePort->setValue(kPort);
        // The log-in comes before the walk through the pages, because it decides which tabs are
        // visible.
        e->btnLinkTest->click();
        skin.AddForm(e);
        skin.SetActive(true);
        // every page the logged-in device offers, the channel pages each on the connection page
        for (QTabWidget* tabs : {e->pcIPDevSetup, e->pcChannels})
            for (int i = 0; i < tabs->count(); ++i) {
                if (!tabs->isTabVisible(i)) continue;
                // The channel pages lie inside the connection page. With another page in front
                // their texts would not be visible, and FaintTexts would skip them.
                if (tabs == e->pcChannels) e->pcIPDevSetup->setCurrentWidget(e->tsConnection);
                tabs->setCurrentIndex(i);
                pages.push_back(tabs->widget(i)->objectName().toStdString());
                for (const std::string& f : FaintTexts(e)) faint.push_back(pages.back() + ": " + f);
            }
        // The form lives on after the dialog closes while the skin manager ends with this test, so
        // the skin is taken off first.
        skin.SetActive(false);
        e->btnCancel->click();
    });
    // Guards against an empty success: with few or no pages visited the list of faint texts would
    // be empty as well.
    EXPECT_GE(pages.size(), 7u);
    EXPECT_TRUE(faint.empty()) << ::testing::PrintToString(faint);
}
