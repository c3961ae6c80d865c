/*
 * Temporary connections are made and dropped here by device name: the text of a tree node is the
 * key handed to the device table's ConnectDevice and DisconnectDevice. PrepareConnectDevice fills
 * the dialog through LoadTrees, which reloads both trees and then lets UpdateConnectionInfo take
 * the connected devices out of the device tree, set the counters and enable the buttons. A
 * successful connect and a disconnect both end in LoadTrees, so the display is rebuilt from the
 * stored tree and the table, not patched. Tree signals also lead to UpdateConnectionInfo, and
 * fUpdating keeps them from entering it while the trees are being changed.
 */
#include "ui/DlgConnect.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "channels/TDSP_List.h"
#include "core/TInterface.h"
#include "core/TTrace.h"
#include "core/TUser.h"
#include "engine/TScreenDevision.h"
#include "engine/TSystem.h"
#include "ipdevices/TIPDevice_List.h"
#include "platform/rtl/Format.h"
#include "ui/ButtonDialog.h"
#include "ui/ControlMaker.h"
#include "ui/DM.h"
#include "ui/DlgSetup.h"
#include "ui/LocalizedForm.h"
#include "ui/PaneTabWidget.h"

namespace {

// The one dialog, reused by later openings. A QPointer turns null by itself when the dialog is
// destroyed, so DlgConnectDevice never answers a dangling pointer.
QPointer<TDlgConnectDevice> gDlg;

using uiform::Make;

QTreeWidget* Tree(QWidget* parent, const char* name) {
    auto* t = Make<QTreeWidget>(parent, name, {}, 8, 8, 328, 250);
    t->setColumnCount(1);
    t->setHeaderHidden(true);
    // Rows of one height: a tree of hundreds of devices is laid out without measuring each.
    t->setUniformRowHeights(true);
    return t;
}

// The connect window's tree of temporary connections as the device table fills it.
class TOnlineTree : public IIPDeviceTree {
public:
    // Keeps only a pointer to the widget, so the tree must outlive this object; LoadTrees makes
    // one on the stack for a single filling.
    explicit TOnlineTree(QTreeWidget* t) : fTree(t) {}
    void Clear() override {
        fTree->clear();
        // The tree has just deleted its items, so the stored pointers must go too, and the
        // numbering of nodes starts again at 0.
        fNodes.clear();
    }
    // Answers the node's index in fNodes, which the caller passes back as Parent for its children:
    // the first node gets 0, and a child added with Parent 0 hangs below it. A Parent outside the
    // known range, such as -1, makes a top-level node.
    int AddNode(int Parent, const std::string& Text, int Image) override {
        auto* n = new QTreeWidgetItem();
        n->setText(0, QString::fromStdString(Text));
        // the node's picture (kept with it) and its icon
        SetTreeNodeImage(n, Image);
        if (Parent >= 0 && Parent < int(fNodes.size())) fNodes[size_t(Parent)]->addChild(n);
        else fTree->addTopLevelItem(n);
        fNodes.push_back(n);
        return int(fNodes.size()) - 1;
    }

private:
    QTreeWidget* fTree;
    std::vector<QTreeWidgetItem*> fNodes;
};

// Only a top-level node with the device picture counts; a null pointer, a child row or a node with
// another picture answers false. The disconnect button and the pruning of the device tree both
// rely on this test.
bool IsOnlineDevice(const QTreeWidgetItem* n) { return n && !n->parent() && TreeNodeImage(n) == IPTREE_IMAGE_DEVICE; }

// The node after n on the same level, or null after the last. A top-level item has no parent item,
// so its place has to be asked of the tree widget. With three children, the one at index 2 gives 2
// + 1 < 3, which is false, and so null.
QTreeWidgetItem* NextSibling(QTreeWidgetItem* n) {
    if (QTreeWidgetItem* p = n->parent()) {
        const int i = p->indexOfChild(n);
        return i + 1 < p->childCount() ? p->child(i + 1) : nullptr;
    }
    QTreeWidget* t = n->treeWidget();
    const int i = t ? t->indexOfTopLevelItem(n) : -1;
    return t && i >= 0 && i + 1 < t->topLevelItemCount() ? t->topLevelItem(i + 1) : nullptr;
}

}  // namespace

int TDlgConnectDevice::FreeChannels(int ChannelCount) { return std::max(0, MaxChannelListCount - ChannelCount); }

TDlgConnectDevice::TDlgConnectDevice() : QDialog(nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName("DlgConnectDevice");
    setWindowTitle("Conecting to device");
    setFixedSize(368, 472);
    gbStatistic = Make<QGroupBox>(this, "gbStatistic", "Connection statistic", 8, 4, 352, 92);
    lblAvCh = Make<QLabel>(gbStatistic, "lblAvCh", "Free channels:", 10, 20, 220, 20);
    lblTmpCh = Make<QLabel>(gbStatistic, "lblTmpCh", "Temporary channels:", 10, 42, 220, 20);
    lblTmpDev = Make<QLabel>(gbStatistic, "lblTmpDev", "Temporary devices:", 10, 64, 220, 20);
    lblNAvCh = Make<QLabel>(gbStatistic, "lblNAvCh", "-", 236, 20, 106, 20);
    lblNTmpCh = Make<QLabel>(gbStatistic, "lblNTmpCh", "-", 236, 42, 106, 20);
    lblNTmpDev = Make<QLabel>(gbStatistic, "lblNTmpDev", "-", 236, 64, 106, 20);
    pcConnectionList = Make<TPaneTabWidget>(this, "pcConnectionList", {}, 8, 102, 352, 324);

    tsOnLineDevice = new QWidget();
    tsOnLineDevice->setObjectName("tsOnLineDevice");
    pcConnectionList->addTab(tsOnLineDevice, "Online");
    tvOnLineList = Tree(tsOnLineDevice, "tvOnLineList");
    btnDisconectAll = Make<QPushButton>(tsOnLineDevice, "btnDisconectAll", "Disconect All", 8, 264, 160, 26);
    btnDisconectDev = Make<QPushButton>(tsOnLineDevice, "btnDisconectDev", "Disconect device", 176, 264, 160, 26);

    tsDeviceList = new QWidget();
    tsDeviceList->setObjectName("tsDeviceList");
    pcConnectionList->addTab(tsDeviceList, "Device list");
    tvDeviceList = Tree(tsDeviceList, "tvDeviceList");
    btnConnect = Make<QPushButton>(tsDeviceList, "btnConnect", "Connect", 176, 264, 160, 26);

    tsUserScreen = new QWidget();
    tsUserScreen->setObjectName("tsUserScreen");
    pcConnectionList->addTab(tsUserScreen, "User screen");
    clbUserScreen = Make<QListWidget>(tsUserScreen, "clbUserScreen", {}, 8, 8, 328, 250);
    btnConnectScreen = Make<QPushButton>(tsUserScreen, "btnConnectScreen", "Connect screen", 176, 264, 160, 26);

    btnClose = Make<QPushButton>(this, "btnClose", "Close", 280, 436, 80, 28);

    connect(btnClose, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(btnConnect, &QPushButton::clicked, this, [this] { btnConnectClick(); });
    connect(btnConnectScreen, &QPushButton::clicked, this, [this] { btnConnectClick(); });
    // Both disconnect buttons share one handler, which tells them apart by the pointer passed
    // here.
    connect(btnDisconectAll, &QPushButton::clicked, this, [this] { btnDisconectAllClick(btnDisconectAll); });
    connect(btnDisconectDev, &QPushButton::clicked, this, [this] { btnDisconectAllClick(btnDisconectDev); });
    connect(tvDeviceList, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateConnectionInfo(); });
    connect(tvOnLineList, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateConnectionInfo(); });
}

void TDlgConnectDevice::LoadTrees() {
    // The earlier value is put back at the end, not plain false. A call made while an update is
    // already running therefore leaves the guard up, and the closing UpdateConnectionInfo returns
    // at once.
    const bool was = fUpdating;
    fUpdating = true;
    tvDeviceList->clear();
    // the loaded nodes carry their pictures' icons
    LoadSaveDeviceTree(true, tvDeviceList);
    TOnlineTree online(tvOnLineList);
    // Without a device table the list is emptied, so no connections of an earlier opening stay on
    // show.
    if (TIPDevice_List* t = gSystem ? gSystem->IPDevices() : nullptr) t->FillTreeView(online);
    else online.Clear();
    tvOnLineList->expandAll();
    fUpdating = was;
    UpdateConnectionInfo();
}

// Runs after every reload and on each selection change in either tree. It also removes nodes, and
// that can change the selection and raise the same signal again; fUpdating stops the nested call.
void TDlgConnectDevice::UpdateConnectionInfo() {
    if (fUpdating) return;
    fUpdating = true;
    TDSP_List* list = gSystem ? gSystem->Channels() : nullptr;
    TIPDevice_List* table = gSystem ? gSystem->IPDevices() : nullptr;
    const int count = list ? list->GetCount() : 0;
    const int free = FreeChannels(count);
    const int firstCh = table ? table->FirstTempChannel() : -1;
    const int firstDev = table ? table->FirstTempDevice() : -1;
    const int devices = table ? table->DeviceCount() : 0;
    // Temporary channels lie at the end of the list, from firstCh on. With 40 channels and firstCh
    // 32 the label reads "8 / 40"; a negative firstCh means there are none and gives "0 / 40".
    // Devices are counted the same way.
    const int tmpCh = firstCh >= 0 ? std::max(0, count - firstCh) : 0;
    const int tmpDev = firstDev >= 0 ? std::max(0, devices - firstDev) : 0;
    lblNAvCh->setText(QString::number(free));
    lblNTmpCh->setText(QString::fromStdString(rtl::Format("%d / %d", tmpCh, count)));
    lblNTmpDev->setText(QString::fromStdString(rtl::Format("%d / %d", tmpDev, devices)));
    // A device connected temporarily is not offered again.
    std::set<QString> online;
    for (int i = 0; i < tvOnLineList->topLevelItemCount(); ++i)
        if (IsOnlineDevice(tvOnLineList->topLevelItem(i))) online.insert(tvOnLineList->topLevelItem(i)->text(0));
    // The nodes are gathered first and deleted afterwards, so the walk over the tree never meets a
    // deleted item. Groups stay, even when all their devices have gone.
    std::vector<QTreeWidgetItem*> gone;
    for (QTreeWidgetItem* n : TreeNodes(tvDeviceList))
        if (TreeNodeImage(n) == kTreeDeviceImage && online.count(n->text(0))) gone.push_back(n);
    for (auto it = gone.rbegin(); it != gone.rend(); ++it) delete *it;
    // Must follow the deletion, which may have taken away the current item. The current item alone
    // is not enough, as Qt can keep one that is not selected. A free channel is needed as well.
    btnConnect->setEnabled(tvDeviceList->currentItem() && tvDeviceList->currentItem()->isSelected() && free > 0);
    btnConnectScreen->setEnabled(btnConnect->isEnabled());
    btnDisconectAll->setEnabled(tvOnLineList->topLevelItemCount() > 0);
    QTreeWidgetItem* sel = tvOnLineList->currentItem();
    btnDisconectDev->setEnabled(sel && sel->isSelected() && IsOnlineDevice(sel));
    fUpdating = false;
}

// Answers false without a device table, when the table answers false and when it throws.
// Exceptions end here because the callers run inside a Qt slot, and Qt does not support exceptions
// passing through its event loop.
bool TDlgConnectDevice::ConnectOne(const std::string& Name) {
    TIPDevice_List* table = gSystem ? gSystem->IPDevices() : nullptr;
    if (!table) return false;
    try {
        return table->ConnectDevice(Name.c_str());
    } catch (const std::exception& e) {
        // A device that cannot be made is not connected; the operator is told why.
        TraceFmt(0, "Connect %s: %s", Name, std::string(e.what()));
        ShowPlainMessage(rtl::Format("%s\\n%s", Name, std::string(e.what())));
        return false;
    }
}

// Walks depth first and stops at the first device that is not connected; those connected before it
// stay connected. For a group G holding A, B and a subgroup S with C, the call at depth 0 enters
// G, depth 1 connects A and B and enters S, and depth 2 connects C. An empty group counts as
// success.
bool TDlgConnectDevice::ConnectTreeNodes(QTreeWidgetItem* Node, int Depth) {
    for (QTreeWidgetItem* n = Node; n;) {
        if (TreeNodeImage(n) == kTreeDeviceImage) {
            if (!ConnectOne(n->text(0).toStdString())) return false;
        } else if (n->childCount() > 0) {
            if (!ConnectTreeNodes(n->child(0), Depth + 1)) return false;
        }
        // Without this stop the walk would go on to the groups and devices that follow the chosen
        // node.
        if (Depth == 0) break;
        n = NextSibling(n);
    }
    return true;
}

// A device is connected at once, a group only after the operator agrees to the wait. The trees are
// reloaded only when everything asked for was connected.
void TDlgConnectDevice::btnConnectClick() {
    QTreeWidgetItem* node = tvDeviceList->currentItem();
    if (!node || !node->isSelected()) return;
    bool done = false;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (TreeNodeImage(node) == kTreeDeviceImage) {
        done = ConnectOne(node->text(0).toStdString());
    } else {
        // Override cursors are stacked, so each set needs its own restore. The wait cursor is
        // taken off for the question and set again after it, which leaves exactly one for the
        // restore at the end of either branch.
        QApplication::restoreOverrideCursor();
        const int answer =
            gInterface ? gInterface->ShowMessageKeyFmt("DlgIPDevConnectGroupNeedTime", node->text(0).toStdString(),
                                                       TMsgDlgType::mtWarning, mbYesNo, mrNone, 0)
                       : mrNo;
        // Set whatever the answer is, since the restore below runs for "no" too. Without an
        // interface object the answer is mrNo and nothing is connected.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // The walk may remove the node from the tree: it is walked before anything is reloaded.
        if (answer == mrYes) done = ConnectTreeNodes(node, 0);
    }
    QApplication::restoreOverrideCursor();
    if (done) LoadTrees();
}

// Any sender other than btnDisconectDev means all temporary connections, which the table is told
// by a null name.
void TDlgConnectDevice::btnDisconectAllClick(QObject* Sender) {
    TIPDevice_List* table = gSystem ? gSystem->IPDevices() : nullptr;
    if (!table) return;
    if (Sender == btnDisconectDev) {
        QTreeWidgetItem* sel = tvOnLineList->currentItem();
        if (!IsOnlineDevice(sel)) return;
        // Copied out of the node, which LoadTrees deletes when it refills the tree.
        const std::string name = sel->text(0).toStdString();
        table->DisconnectDevice(name.c_str());
    } else {
        table->DisconnectDevice(nullptr);
    }
    LoadTrees();
}

void TDlgConnectDevice::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    PlaceAtOwnButton();
}

void TDlgConnectDevice::PlaceAtOwnButton() { PlaceAtButton(this, fButton); }

TDlgConnectDevice* DlgConnectDevice() { return gDlg.data(); }

// Runs at each opening, also for a dialog that already exists, so every list is emptied before it
// is filled.
TDlgConnectDevice* PrepareConnectDevice(QWidget* MainWindow, QWidget* Button) {
    // 1. and 2. (placed again once its frame is known: showEvent)
    TDlgConnectDevice* d = PrepareButtonDialog(gDlg, MainWindow, Button);
    // 3. the user's screen layouts (the page stays hidden)
    d->clbUserScreen->clear();
    TScreenDevision* sd = gSystem ? gSystem->ScreenDevision() : nullptr;
    if (gUser && sd) {
        // Negative entries are skipped as holding no layout. The layout number is kept in the
        // item's user data, because the visible text is only its display name.
        for (int32_t layout : gUser->CurGroup().Layouts) {
            if (layout < 0) continue;
            auto* it = new QListWidgetItem(QString::fromStdString(sd->DisplayName(layout)), d->clbUserScreen);
            it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
            it->setCheckState(Qt::Unchecked);
            it->setData(Qt::UserRole, layout);
        }
    }
    d->pcConnectionList->setTabVisible(d->pcConnectionList->indexOf(d->tsUserScreen), false);
    // 4.
    d->LoadTrees();
    // Opens on the temporary connections if there are some, otherwise on the devices to choose
    // from. The test reads the online tree, so LoadTrees has to come first.
    d->pcConnectionList->setCurrentWidget(d->tvOnLineList->topLevelItemCount() > 0 ? d->tsOnLineDevice
                                                                                   : d->tsDeviceList);
    return d;
}

// A dialog already on screen is left alone and mrNone answered, so exec is never entered a second
// time for it. Any way of closing other than the Close button, such as Esc, answers mrCancel.
int ShowConnectDevice(QWidget* MainWindow, QWidget* Button) {
    if (gDlg && gDlg->isVisible()) return mrNone;
    TDlgConnectDevice* d = PrepareConnectDevice(MainWindow, Button);
    const int r = d->exec();
    return r == mrOk ? mrOk : mrCancel;
}
