// The IP devices page of the setup dialog as far as the frame uses it: the "IP Settings"
// group, the device list, the device tree stored under "\DeviceTree", the name check, and
// the "IP device check" sub-page.
#include <QCheckBox>
#include <QHeaderView>
#include <QPushButton>
#include <QGroupBox>
#include <QLabel>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>

#include <algorithm>

#include "core/TInterface.h"
#include "core/TTerMemRegistry.h"
#include "engine/TSystem.h"
#include "ipdevices/TIPDevice_List.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"
#include "ui/DM.h"
#include "ui/DlgSetup.h"
#include "ui/DlgSetupCommon.h"
#include "ui/DlgIPDevSetup.h"

using namespace setupui;

namespace {

// Each node is one value here, named by its place in the tree's order ("Node 0000", "Node 0001")
// and holding "level#kind#name", for example "1#D#Gate" for a device one level below a root.
constexpr const char* kTreeSection = "\\DeviceTree";
// Keeps the image number as item data because a QIcon can't be turned back into its number. It is
// one above Qt::UserRole, which the device list's rows use for the record index.
constexpr int kImageRole = Qt::UserRole + 1;
constexpr int kAutoCheckImage = 46;

// Compares as QString so that letters outside ASCII also match regardless of case; a byte-wise
// comparison of the UTF-8 text would not do that.
bool SameName(const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// Counts the parents above the node, so a root is 0. It needs no tree widget, which lets the
// loader use it on nodes that are still detached.
int Level(const QTreeWidgetItem* node) {
    int level = 0;
    for (const QTreeWidgetItem* p = node->parent(); p; p = p->parent()) ++level;
    return level;
}

// Puts a parent ahead of its children. Storing depends on this order: a list of levels alone is
// enough to rebuild the tree only if each node follows its parent.
void Walk(QTreeWidgetItem* node, std::vector<QTreeWidgetItem*>& out) {
    out.push_back(node);
    for (int i = 0; i < node->childCount(); ++i) Walk(node->child(i), out);
}

}  // namespace

// Answers -1 for a null node and for one whose image was never set, since an empty QVariant fails
// the conversion. Callers can therefore compare the result with the two node images without a null
// check.
int TreeNodeImage(const QTreeWidgetItem* node) {
    bool ok = false;
    int v = node ? node->data(0, kImageRole).toInt(&ok) : -1;
    return ok ? v : -1;
}

// The image number is what makes a node a group or a device throughout this page, so it also
// decides whether the text can be edited. On a node already in a tree these setters emit
// itemChanged, which is wired to tvDevTreeEdited.
void SetTreeNodeImage(QTreeWidgetItem* node, int image) {
    node->setData(0, kImageRole, image);
    // only a group's text is edited in place
    node->setFlags(image == kTreeGroupImage ? node->flags() | Qt::ItemIsEditable : node->flags() & ~Qt::ItemIsEditable);
    // Without the data module the node merely has no icon; its kind is still known from the stored
    // number.
    if (TDM* dm = DataModule()) node->setIcon(0, QIcon(dm->imgLstAct.Image(image)));
}

// A node's position in this result is its number for storing, for NodeIndex and for the nodeToSkip
// argument of IsIPDevNameUnique, so the three must keep using the same order.
std::vector<QTreeWidgetItem*> TreeNodes(QTreeWidget* tree) {
    std::vector<QTreeWidgetItem*> out;
    if (!tree) return out;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) Walk(tree->topLevelItem(i), out);
    return out;
}

// Loading replaces the view's content only if the section exists; otherwise the view stays as it
// was and the answer reflects what it already holds. Both directions keep the registry lock for
// the whole pass, because the section is opened first and then read or rewritten value by value.
bool LoadSaveDeviceTree(bool load, QTreeWidget* tree) {
    if (!tree || !gMemRegistry) return false;
    TTerMemRegistry& reg = *gMemRegistry;
    if (load) {
        std::lock_guard lock(reg.Lock());
        if (reg.OpenKey(kTreeSection)) {
            tree->clear();
            const std::string section = reg.CurrentPath();
            std::vector<std::string> names;
            // The names only supply the count. The values are read by number below, because the
            // order of the nodes carries the structure and the order of this list is not relied
            // on.
            reg.GetValueNames(names);
            // the nodes are joined apart from the tree and handed to it at once: the tree's model
            // and view see one insertion, not one per node
            QList<QTreeWidgetItem*> roots;
            QTreeWidgetItem* prev = nullptr;
            for (size_t n = 0; n < names.size(); ++n) {
                const std::string valueName = rtl::Format("Node %.4d", static_cast<int>(n));
                // a missing node is skipped: it never becomes a nameless root
                if (!reg.ValueExists(section, valueName)) continue;
                std::string text = reg.ReadString(section, valueName, "");
                size_t h1 = text.find('#');
                int level = 0;
                std::string kind, name;
                if (h1 != std::string::npos) {
                    // For "1#D#Gate" h1 is 1, so the level is 1, the kind is the single character
                    // at 2 and the name starts at 4. The length check on the name keeps substr
                    // from throwing on a cut-off text such as "1#". An unreadable level counts as
                    // 0.
                    level = static_cast<int>(rtl::StrToIntDef(text.substr(0, h1), 0));
                    kind = rtl::UpperCase(text.substr(h1 + 1, 1));
                    name = h1 + 3 <= text.size() ? text.substr(h1 + 3) : std::string();
                    size_t h3 = name.find('#');
                    if (h3 != std::string::npos) name = name.substr(0, h3);
                } else {
                    // Text without any '#' is taken whole as a name; with level 0 and no kind it
                    // becomes a group among the roots.
                    name = text;
                }
                auto* node = new QTreeWidgetItem();
                node->setText(0, QString::fromStdString(name));
                SetTreeNodeImage(node, kind == "D" ? kTreeDeviceImage : kTreeGroupImage);
                if (!prev) {
                    roots.push_back(node);
                } else {
                    QTreeWidgetItem* ref = prev;
                    // Going back up, the search climbs from the previous node to the nearest
                    // ancestor that is not deeper than the wanted level. With levels 0, 1, 2, 1
                    // the last node climbs from the level 2 node to its level 1 parent and becomes
                    // that node's sibling. A negative level climbs past the root, and the last
                    // root then stands in.
                    if (level < Level(prev)) {
                        while (ref && Level(ref) > level) ref = ref->parent();
                        if (!ref) ref = roots.back();
                    }
                    // Same level or higher means a sibling of ref, deeper means its child. A jump
                    // in the levels is closed up: a stored level 5 after a level 1 node ends up as
                    // that node's child, on level 2.
                    if (level <= Level(ref)) {
                        if (ref->parent()) ref->parent()->addChild(node);
                        else roots.push_back(node);
                    } else {
                        ref->addChild(node);
                    }
                }
                prev = node;
            }
            tree->addTopLevelItems(roots);
            tree->expandAll();
        }
        return tree->topLevelItemCount() > 0;
    }
    std::lock_guard lock(reg.Lock());
    if (reg.OpenKey(kTreeSection)) {
        const std::string section = reg.CurrentPath();
        std::vector<std::string> names;
        reg.GetValueNames(names);
        // The old values go first. If the tree has shrunk, the leftover higher numbers would
        // otherwise be read back as nodes that no longer exist.
        for (const auto& n : names) reg.DeleteKey(section, n);
    } else {
        reg.CreateKey(kTreeSection);
    }
    const std::string section = reg.CurrentPath();
    std::vector<QTreeWidgetItem*> nodes = TreeNodes(tree);
    for (size_t i = 0; i < nodes.size(); ++i) {
        // Only the two known images have a letter in the stored form; a node with another image is
        // not written.
        int image = TreeNodeImage(nodes[i]);
        const char* kind = image == kTreeGroupImage ? "N" : image == kTreeDeviceImage ? "D" : nullptr;
        if (!kind) continue;
        reg.WriteString(section, rtl::Format("Node %.4d", static_cast<int>(i)),
                        rtl::Format("%d#%s#%s", Level(nodes[i]), kind, nodes[i]->text(0).toStdString()));
    }
    // Called once after all values are written, not once per node.
    reg.UpdateFile();
    return !nodes.empty();
}

// recordToSkip is a record index and nodeToSkip a position in TreeNodes; -1 skips nothing, and -2
// leaves out the list or the tree altogether. A clash also moves the selection: the row or node
// found becomes the current one, even in quiet mode, where only the message about a node is
// suppressed. Callers that need another node current must set it again.
bool IsIPDevNameUnique(const std::string& name, int recordToSkip, bool quiet, int nodeToSkip, QTreeWidget* list,
                       QTreeWidget* tree) {
    if (recordToSkip >= -1 && list) {
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            QTreeWidgetItem* row = list->topLevelItem(i);
            // Compares the record index stored in the row, not the row's position, because the
            // list may be sorted or filtered.
            if (row->data(0, Qt::UserRole).toInt() == recordToSkip) continue;
            if (!SameName(row->text(0).toStdString(), name)) continue;
            list->setCurrentItem(row);
            if (gInterface)
                gInterface->ShowMessageKeyFmt("DlgSysSetIPDNameUnique", name, TMsgDlgType::mtWarning, mbOK, 0, 0);
            return false;
        }
    }
    if (nodeToSkip <= -2) return true;
    std::vector<QTreeWidgetItem*> nodes = TreeNodes(tree);
    for (int i = 0; i < static_cast<int>(nodes.size()); ++i) {
        if (i == nodeToSkip) continue;
        QTreeWidgetItem* node = nodes[static_cast<size_t>(i)];
        // Without quiet the device nodes are passed over: they carry the names of devices, which
        // the list rows above already cover. A quiet call asks whether a name stands in the tree
        // at all, so there they count.
        if (TreeNodeImage(node) == kTreeDeviceImage && !quiet) continue;
        if (!SameName(node->text(0).toStdString(), name)) continue;
        tree->setCurrentItem(node);
        if (quiet) return false;
        if (gInterface)
            gInterface->ShowMessageKeyFmt("DlgSysSetIPDNodeNameUnique", node->text(0).toStdString(),
                                          TMsgDlgType::mtWarning, mbOK, 0, 0);
        return false;
    }
    return true;
}

// Builds both sub-pages, giving the two connection spin boxes their starting values before the
// signals are connected, so that this setting does not reach fParams through the change handlers.
void TDlgSysSetup::BuildIPPage() {
    QWidget* p = tsIPDevice;
    gbIPSettings = Make<QGroupBox>(p, "gbIPSettings", "IP Settings", 8, 8, 764, 64);
    cbIPEnableReconect = Make<QCheckBox>(gbIPSettings, "cbIPEnableReconect", "Automaticly reconnect after fall", 10, 26, 250, 22);
    lblIPReconnectTime = Make<QLabel>(gbIPSettings, "lblIPReconnectTime", "Reconnection time (seconds)", 262, 28, 180, 20);
    seIPReconnectTime = Spin(gbIPSettings, "seIPReconnectTime", 444, 24, 5, 240, 5);
    seIPReconnectTime->setValue(5);
    seIPReconnectTime->setReadOnly(false);
    // With keyboard tracking off, typing 120 reports one change when the entry is finished instead
    // of one for each valid number on the way.
    seIPReconnectTime->setKeyboardTracking(false);
    lblIPConnectTimeOut = Make<QLabel>(gbIPSettings, "lblIPConnectTimeOut", "Connect timeout (msec)", 536, 28, 140, 20);
    seIPConnectTimeOut = Spin(gbIPSettings, "seIPConnectTimeOut", 676, 24, 0, 65535, 100);
    seIPConnectTimeOut->setValue(3000);
    seIPConnectTimeOut->setToolTip("Sometime for WAN this time\nneed bigger value (5000 ms)");
    pcIPDevice = Make<QTabWidget>(p, "pcIPDevice", {}, 8, 78, 764, 428);
    tsIPDeviceList = Page(pcIPDevice, "tsIPDeviceList", "IP devices list");
    tsIPDeviceCheck = Page(pcIPDevice, "tsIPDeviceCheck", "IP device check");
    cbIPShowNonTreeDevices = Make<QCheckBox>(tsIPDeviceList, "cbIPShowNonTreeDevices", "Non included to tree devices showes only", 8, 6, 400, 22);
    lvIPDevice = List(tsIPDeviceList, "lvIPDevice",
                      {"Name", "Type", "IP address", "IP port", "Used channels (Count, Num)", "Enable DNS"}, 8, 32, 470, 318);
    // QHeaderView emits sectionClicked only for clickable sections, and sorting the list depends
    // on that signal.
    lvIPDevice->header()->setSectionsClickable(true);
    lvIPDevice->setSelectionMode(QAbstractItemView::SingleSelection);
    bbtnIPDevNew = Make<QPushButton>(tsIPDeviceList, "bbtnIPDevNew", "New", 8, 358, 84, 30);
    bbtnIPDevCopy = Make<QPushButton>(tsIPDeviceList, "bbtnIPDevCopy", "Copy", 96, 358, 84, 30);
    bbtnIPDevEdit = Make<QPushButton>(tsIPDeviceList, "bbtnIPDevEdit", "Edit", 184, 358, 84, 30);
    bbtnIPDevDelete = Make<QPushButton>(tsIPDeviceList, "bbtnIPDevDelete", "Delete", 272, 358, 84, 30);
    bbtnIPDevAddDTree = Make<QPushButton>(tsIPDeviceList, "bbtnIPDevAddDTree", "Add to >>", 394, 358, 84, 30);
    gbIPDeviceTree = Make<QGroupBox>(tsIPDeviceList, "gbIPDeviceTree", "IP device tree", 486, 26, 266, 366);
    tvDevTree = Make<QTreeWidget>(gbIPDeviceTree, "tvDevTree", {}, 8, 22, 250, 262);
    tvDevTree->setHeaderHidden(true);
    tvDevTree->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    bbtnIPDevAddNTree = Make<QPushButton>(gbIPDeviceTree, "bbtnIPDevAddNTree", "Add Node", 8, 290, 120, 30);
    bbtnIPDevAddSNTree = Make<QPushButton>(gbIPDeviceTree, "bbtnIPDevAddSNTree", "Add Subnode", 138, 290, 120, 30);
    bbtnIPDevDelNTree = Make<QPushButton>(gbIPDeviceTree, "bbtnIPDevDelNTree", "Delete Node", 8, 326, 120, 30);
    bbtnIPDevUpTree = Make<QPushButton>(gbIPDeviceTree, "bbtnIPDevUpTree", "Up", 138, 326, 58, 30);
    bbtnIPDevDownTree = Make<QPushButton>(gbIPDeviceTree, "bbtnIPDevDownTree", "Down", 200, 326, 58, 30);
    connect(lvIPDevice->header(), &QHeaderView::sectionClicked, this, [this](int c) { lvIPDeviceColumnClick(c); });
    connect(lvIPDevice, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateIPDeviceButtons(); });
    connect(lvIPDevice, &QTreeWidget::itemDoubleClicked, this, [this] { lvIPDeviceDblClick(); });
    // The four buttons share one handler that tells them apart by the sender, so each lambda must
    // capture its own b by value; the loop variable is gone when the click comes.
    for (QPushButton* b : {bbtnIPDevNew, bbtnIPDevCopy, bbtnIPDevEdit, bbtnIPDevDelete})
        connect(b, &QPushButton::clicked, this, [this, b] { bbtnIPDevOperClick(b); });
    connect(bbtnIPDevAddDTree, &QPushButton::clicked, this, [this] { bbtnIPDevAddDTreeClick(); });
    connect(bbtnIPDevAddNTree, &QPushButton::clicked, this, [this] { bbtnIPDevAddNTreeClick(false); });
    connect(bbtnIPDevAddSNTree, &QPushButton::clicked, this, [this] { bbtnIPDevAddNTreeClick(true); });
    connect(bbtnIPDevDelNTree, &QPushButton::clicked, this, [this] { bbtnIPDevDelNTreeClick(); });
    connect(bbtnIPDevUpTree, &QPushButton::clicked, this, [this] { bbtnIPDevUpDownTreeClick(true); });
    connect(bbtnIPDevDownTree, &QPushButton::clicked, this, [this] { bbtnIPDevUpDownTreeClick(false); });
    // Both the list and the tree refresh the buttons, because "Add to >>" needs a selection in
    // each of them.
    connect(tvDevTree, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateIPDeviceButtons(); });
    // itemChanged comes for changes of data, icon and flags made by code as well as for the user's
    // edits, so code that alters nodes standing in the tree blocks the tree's signals meanwhile.
    connect(tvDevTree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* n) { tvDevTreeEdited(n); });
    connect(tvDevTree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* n) { tvDevTreeClick(n); });
    // clicked comes from the user only, not from setChecked, so setting this box in code does not
    // run the handler and leaves the spin box's enabled state to the caller.
    connect(cbIPEnableReconect, &QCheckBox::clicked, this, [this] { cbIPEnableReconectClick(); });
    connect(seIPReconnectTime, &QSpinBox::valueChanged, this, [this] { seIPReconnectTimeChange(); });
    connect(seIPConnectTimeOut, &QSpinBox::valueChanged, this, [this] { seIPConnectTimeOutChange(); });
    connect(cbIPShowNonTreeDevices, &QCheckBox::clicked, this, [this] { FillIPDeviceList(); });

    QWidget* c = tsIPDeviceCheck;
    cbIPDCEnable = Make<QCheckBox>(c, "cbIPDCEnable", "Enable IP device check", 8, 8, 400, 22);
    pnlIPDevChk = Make<QWidget>(c, "pnlIPDevChk", {}, 8, 34, 740, 360);
    Make<QLabel>(pnlIPDevChk, "lblIPDCDelay", "Check period (hours)", 0, 4, 200, 20);
    rxseIPDCDelay = Spin(pnlIPDevChk, "rxseIPDCDelay", 210, 0, 1, 240);
    cbIPDCConEnable = Make<QCheckBox>(pnlIPDevChk, "cbIPDCConEnable", "Check connection", 0, 32, 400, 22);
    gbIPDCTime = Make<QGroupBox>(pnlIPDevChk, "gbIPDCTime", "Time", 0, 60, 740, 84);
    cbIPDCTimeEnable = Make<QCheckBox>(gbIPDCTime, "cbIPDCTimeEnable", "Check device time", 10, 22, 400, 22);
    cbIPDCTimeChange = Make<QCheckBox>(gbIPDCTime, "cbIPDCTimeChange", "Warn when the difference is above (min)", 10, 50, 300, 22);
    rxseIPDCTimeVal = Spin(gbIPDCTime, "rxseIPDCTimeVal", 330, 48, 1, 60);
    gbIPDCHDD = Make<QGroupBox>(pnlIPDevChk, "gbIPDCHDD", "HDD", 0, 150, 740, 56);
    cbIPDCHDDEnable = Make<QCheckBox>(gbIPDCHDD, "cbIPDCHDDEnable", "Check device disks", 10, 22, 400, 22);
    gbIPDCArch = Make<QGroupBox>(pnlIPDevChk, "gbIPDCArch", "Records in archive", 0, 212, 740, 84);
    cbIPDCArchEnable = Make<QCheckBox>(gbIPDCArch, "cbIPDCArchEnable", "Check records in archive", 10, 22, 400, 22);
    cbIPDCArchNum = Make<QCheckBox>(gbIPDCArch, "cbIPDCArchNum", "Warn when fewer records than", 10, 50, 300, 22);
    rxseIPDCArchVal = Spin(gbIPDCArch, "rxseIPDCArchVal", 330, 48, 5, 300, 5);
    // toggled, unlike the clicked used on the list page, also fires when code changes the state
    // with setChecked, so filling these boxes runs the handler too.
    for (QCheckBox* b : {cbIPDCEnable, cbIPDCConEnable, cbIPDCTimeEnable, cbIPDCTimeChange, cbIPDCHDDEnable,
                         cbIPDCArchEnable, cbIPDCArchNum})
        connect(b, &QCheckBox::toggled, this, [this] { cbIPDCCheckClick(); });
    for (QSpinBox* s : {rxseIPDCDelay, rxseIPDCTimeVal, rxseIPDCArchVal})
        connect(s, &QSpinBox::valueChanged, this, [this] { rxseIPDCValChange(); });
}

// A reconnect time of 0 stands for "off"; the spin box itself can't go below 5. It keeps its
// number while disabled, so switching the box back on restores the earlier time.
void TDlgSysSetup::cbIPEnableReconectClick() {
    const bool on = cbIPEnableReconect->isChecked();
    seIPReconnectTime->setEnabled(on);
    lblIPReconnectTime->setEnabled(on);
    fParams.ReConntectTime = on ? seIPReconnectTime->value() : 0;
}

// Ignored while reconnecting is off, because a change of the spin box would otherwise replace the
// stored 0 and switch it on again.
void TDlgSysSetup::seIPReconnectTimeChange() {
    if (cbIPEnableReconect->isChecked()) fParams.ReConntectTime = seIPReconnectTime->value();
}

void TDlgSysSetup::seIPConnectTimeOutChange() { fParams.ConntectTimeout = seIPConnectTimeOut->value(); }

// Collects runs of set bits, with channel numbers one above the bit numbers. For the mask 0x37,
// bits 0 to 2 give "1-3," and bits 4 and 5 give "5,6,", five channels in all, so the result is "5:
// [1-3,5,6]". A pair is written out; only three or more become a range.
std::string IPDevChannelText(uint32_t mask) {
    std::string text;
    int used = 0;
    for (int c = 0; c < 32;) {
        if (!((mask >> c) & 1)) {
            ++c;
            continue;
        }
        // The bound of 32 is tested before the shift, since shifting a 32-bit value by 32 is
        // undefined. A full mask ends with last at 31 and gives "32: [1-32]".
        int last = c;
        while (last + 1 < 32 && ((mask >> (last + 1)) & 1)) ++last;
        const int run = last - c + 1;
        used += run;
        if (run == 1) text = rtl::Format("%s%d,", text, c + 1);
        else if (run == 2) text = rtl::Format("%s%d,%d,", text, c + 1, last + 1);
        else text = rtl::Format("%s%d-%d,", text, c + 1, last + 1);
        c = last + 1;
    }
    if (used == 0) return "0";
    // Drops the comma after the last run; the text can't be empty here because at least one
    // channel was counted.
    text.pop_back();
    return rtl::Format("%d: [%s]", used, text);
}

// Rebuilds every row from the device table, so a selection in the list does not survive. The
// list's signals are blocked during the work, which is why the buttons are refreshed explicitly at
// the end.
void TDlgSysSetup::FillIPDeviceList() {
    QSignalBlocker b(lvIPDevice);
    lvIPDevice->clear();
    TIPDevice_List* table = gSystem ? gSystem->IPDevices() : nullptr;
    std::vector<QTreeWidgetItem*> rows;
    for (int i = 0; table && i < table->RecordCount(); ++i) {
        const TIPDeviceRecord r = table->GetRecord(i);
        // The filter keeps only devices whose name is not yet in the tree. -2 leaves the list out
        // of the check and quiet makes the device nodes count. A group with the same name hides
        // the device as well.
        if (cbIPShowNonTreeDevices->isChecked() && !IsIPDevNameUnique(r.Name, -2, true, -1, nullptr, tvDevTree)) continue;
        auto* row = new QTreeWidgetItem();
        row->setText(0, QString::fromStdString(r.Name));
        // The record index travels with the row, since sorting and filtering separate the row's
        // position from the record's. Edit, Copy and Delete find their record through it.
        row->setData(0, Qt::UserRole, i);
        if (r.DevAutoCheck) {
            if (TDM* dm = DataModule()) row->setIcon(0, QIcon(dm->imgLstAct.Image(kAutoCheckImage)));
        }
        row->setText(1, QString::fromStdString(TIPDevice_List::GetTypeName(r.Type)));
        row->setText(2, QString::fromStdString(r.IPAddr));
        row->setText(3, QString::number(r.IPPort));
        row->setText(4, QString::fromStdString(IPDevChannelText(r.Channel1x32)));
        row->setText(5, QString::fromStdString(r.DnsIP));
        rows.push_back(row);
    }
    // sorted by the list's sort column (0 the caption, -1 none), ignoring case, ascending
    const int column = lvIPDevice->property("Tag").toInt();
    if (column >= 0)
        std::stable_sort(rows.begin(), rows.end(), [column](QTreeWidgetItem* a, QTreeWidgetItem* b) {
            return a->text(column).compare(b->text(column), Qt::CaseInsensitive) < 0;
        });
    for (QTreeWidgetItem* r : rows) lvIPDevice->addTopLevelItem(r);
    int total = 0;
    for (int c = 0; c < lvIPDevice->columnCount(); ++c) total += lvIPDevice->columnWidth(c);
    const int last = lvIPDevice->columnCount() - 1;
    if (total > lvIPDevice->width() - 2)
        lvIPDevice->setColumnWidth(last, std::max(16, total + lvIPDevice->columnWidth(last) - lvIPDevice->width() - 2));
    UpdateIPDeviceButtons();
}


// ---------------------------------------------------------------------------------------
// Device list and tree

namespace {

// Without an interface the answer is mrOk, not mrYes, so a yes/no question such as the one before
// a deletion counts as not confirmed.
int ShowFmt(const char* key, const std::string& arg, TMsgDlgType type, TMsgDlgButtons buttons) {
    return gInterface ? gInterface->ShowMessageKeyFmt(key, arg, type, buttons, 0, 0) : mrOk;
}

TIPDevice_List* Table() { return gSystem ? gSystem->IPDevices() : nullptr; }

std::string MsgText(const char* key, const char* def) {
    return gInterface ? gInterface->ReadMessageTextDef(key, def) : std::string(def);
}

// Gives the position in the order of TreeNodes, which IsIPDevNameUnique expects as nodeToSkip; -1
// for a node that is not in the tree, which there skips nothing.
int NodeIndex(QTreeWidget* tree, const QTreeWidgetItem* node) {
    std::vector<QTreeWidgetItem*> nodes = TreeNodes(tree);
    const auto it = std::find(nodes.begin(), nodes.end(), node);
    return it == nodes.end() ? -1 : static_cast<int>(it - nodes.begin());
}

// The children list a node stands in: its parent's, or the tree's roots.
void TakeNode(QTreeWidget* tree, QTreeWidgetItem* node) {
    // Taking a node detaches it with its children and does not delete it; the caller then owns it
    // and must insert it again or delete it.
    if (QTreeWidgetItem* p = node->parent()) p->takeChild(p->indexOfChild(node));
    else tree->takeTopLevelItem(tree->indexOfTopLevelItem(node));
}

void InsertNode(QTreeWidget* tree, QTreeWidgetItem* parent, int index, QTreeWidgetItem* node) {
    if (parent) parent->insertChild(index, node);
    else tree->insertTopLevelItem(index, node);
}

// Asks for the position among the siblings at this moment. Taking a sibling out shifts the later
// ones, so callers ask only after TakeNode.
int IndexInParent(QTreeWidget* tree, QTreeWidgetItem* node) {
    return node->parent() ? node->parent()->indexOfChild(node) : tree->indexOfTopLevelItem(node);
}

}  // namespace

// A click on the column already sorted by turns sorting off (-1), which shows the records in table
// order; a click on another column moves the sorting there. The sort column lives in the list's
// "Tag" property, where FillIPDeviceList reads it.
void TDlgSysSetup::lvIPDeviceColumnClick(int column) {
    const int tag = lvIPDevice->property("Tag").toInt();
    const int sort = tag == column ? -1 : column;
    lvIPDevice->setProperty("Tag", sort);
    QTreeWidgetItem* head = lvIPDevice->headerItem();
    for (int c = 0; c < lvIPDevice->columnCount(); ++c) {
        QString caption = head->text(c);
        // Removes the two characters of the "* " mark before it is set anew, so marks don't pile
        // up and only the sort column has one.
        if (caption.startsWith('*')) caption = caption.mid(2);
        if (c == sort) caption = "* " + caption;
        head->setText(c, caption);
    }
    FillIPDeviceList();
}

// Recomputes all the buttons from the current selections. The order matters: Copy reads the state
// just given to New, and "Add to >>" that of Edit. An item can be current without being selected,
// so both are checked.
void TDlgSysSetup::UpdateIPDeviceButtons() {
    QTreeWidgetItem* row = lvIPDevice->currentItem();
    const bool selected = row && row->isSelected();
    TIPDevice_List* table = Table();
    bbtnIPDevEdit->setEnabled(selected);
    bbtnIPDevDelete->setEnabled(selected);
    bbtnIPDevNew->setEnabled(table && table->CanAddRecord());
    bbtnIPDevCopy->setEnabled(bbtnIPDevNew->isEnabled() && selected);
    QTreeWidgetItem* node = tvDevTree->currentItem();
    const bool nodeSelected = node && node->isSelected();
    bbtnIPDevAddDTree->setEnabled(bbtnIPDevEdit->isEnabled() && nodeSelected);
    QTreeWidgetItem *prev = nullptr, *next = nullptr, *after = nullptr;
    // Up and Down depend on a neighbour under the same parent, so the first and the last sibling
    // can't be moved out of their branch.
    GetSameLevelNeighbours(prev, next, after);
    bbtnIPDevUpTree->setEnabled(prev != nullptr);
    bbtnIPDevDownTree->setEnabled(next != nullptr);
    bbtnIPDevAddSNTree->setEnabled(nodeSelected);
    bbtnIPDevDelNTree->setEnabled(nodeSelected);
}

// Goes by the Edit button's state, so a double click does nothing where the button itself could
// not be used.
void TDlgSysSetup::lvIPDeviceDblClick() {
    if (bbtnIPDevEdit->isEnabled()) bbtnIPDevOperClick(bbtnIPDevEdit);
}

// One handler for four buttons, told apart by the sender. Copy calls it again as Edit after
// appending the new record. The list is refilled at the end only if the branch asks for it.
void TDlgSysSetup::bbtnIPDevOperClick(QObject* sender) {
    TIPDevice_List* table = Table();
    if (!table) return;
    QTreeWidgetItem* row = lvIPDevice->currentItem();
    // Without a selected row the index is -1, which the branches that need a record pass through
    // IsValidIndex before using it.
    int index = row && row->isSelected() ? row->data(0, Qt::UserRole).toInt() : -1;
    bool refill = false;
    if (sender == bbtnIPDevNew) {
        if (!table->CanAddRecord()) return;
        TIPDeviceRecord rec;
        rec.Type = 0;
        TIPD_Abstract* device = nullptr;
        if (EditIPDevice(false, rec, device, -1) == mrOk) {
            // The record is added only after the dialog was accepted, and filled only if the table
            // really gave it an index.
            const int added = table->AddRecord();
            if (added >= 0) table->SetRecord(added, rec);
            refill = added >= 0;
            if (refill) AskAddChannelsToGroups();
        } else if (device) {
            table->DisconnectDevices(device);
        }
    } else if (sender == bbtnIPDevCopy) {
        if (!table->IsValidIndex(index) || !table->CanAddRecord()) return;
        TIPDeviceRecord rec = table->GetRecord(index);
        const std::string pattern = MsgText("IPDevCopy", "Copy of %s");
        std::string name;
        // The pattern is a message text and may not suit the formatter; a failure falls back to
        // the fixed English wording instead of stopping the copy.
        try {
            name = rtl::Format(rtl::RuntimeFormat(pattern), rec.Name);
        } catch (const std::exception&) {
            name = "Copy of " + rec.Name;
        }
        rec.Name = rtl::Utf8Truncate(name, 32);
        while (!rec.IPAddr.empty() && rec.IPAddr.back() != '.') rec.IPAddr.pop_back();
        const int added = table->AddRecord();
        if (added < 0) return;
        table->SetRecord(added, rec);
        // The new record needs a row before it can be edited, because the Edit branch takes its
        // index from the selected row.
        FillIPDeviceList();
        for (int i = 0; i < lvIPDevice->topLevelItemCount(); ++i)
            if (lvIPDevice->topLevelItem(i)->data(0, Qt::UserRole).toInt() == added)
                lvIPDevice->setCurrentItem(lvIPDevice->topLevelItem(i));
        // Tells the nested Edit that this record is new, so it asks about adding the channels to
        // groups. The record is already in the table; cancelling the edit leaves it there.
        fCopyPending = true;
        bbtnIPDevOperClick(bbtnIPDevEdit);
        return;
    } else if (sender == bbtnIPDevEdit) {
        const bool copy = fCopyPending;
        // Cleared before the index check can return, so the mark can't carry over to a later,
        // ordinary Edit.
        fCopyPending = false;
        if (!table->IsValidIndex(index)) return;
        TIPDeviceRecord rec = table->GetRecord(index);
        const std::string oldName = rec.Name;
        TIPD_Abstract* device = nullptr;
        table->FindDevice(rec.IPAddr.c_str(), rec.User.c_str(), device, rec.Type, rec.Password.c_str());
        if (EditIPDevice(true, rec, device, index) == mrOk) {
            // Tree nodes refer to a device by its name alone, so a rename must follow in every
            // node with the old name or the link is lost. The changed tree is stored at once, not
            // with the dialog's other settings.
            if (rec.Name != oldName) {
                bool renamed = false;
                for (QTreeWidgetItem* node : TreeNodes(tvDevTree))
                    if (node->text(0).toStdString() == oldName) {
                        QSignalBlocker b(tvDevTree);
                        node->setText(0, QString::fromStdString(rec.Name));
                        renamed = true;
                    }
                if (renamed) LoadSaveDeviceTree(false, tvDevTree);
            }
            table->SetRecord(index, rec);
            if (copy) AskAddChannelsToGroups();
        }
        refill = true;
    } else if (sender == bbtnIPDevDelete) {
        if (!table->IsValidIndex(index)) return;
        const TIPDeviceRecord rec = table->GetRecord(index);
        if (ShowFmt("DlsSysSetIPDConfirmDelete", rec.Name, TMsgDlgType::mtConfirmation, mbYesNo) != mrYes) return;
        // A device still named in the tree is not deleted, since its node would be left without a
        // record; the user has to take the node out first.
        if (!IsIPDevNameUnique(rec.Name, -2, true, -1, nullptr, tvDevTree)) {
            ShowFmt("DlgSysSetIPDDeleteError", rec.Name, TMsgDlgType::mtWarning, mbOK);
            return;
        }
        // The device is looked up by the record's address, user, type and password and
        // disconnected while the record still exists.
        TIPD_Abstract* device = nullptr;
        if (table->FindDevice(rec.IPAddr.c_str(), rec.User.c_str(), device, rec.Type, rec.Password.c_str()) && device)
            table->DisconnectDevices(device);
        refill = table->DeleteRecord(index);
    }
    if (refill) FillIPDeviceList();
}

// Puts the selected list device under the current tree node as its last child. The name may stand
// in the tree only once, and a group of the same name also prevents the addition.
void TDlgSysSetup::bbtnIPDevAddDTreeClick() {
    QTreeWidgetItem* row = lvIPDevice->currentItem();
    QTreeWidgetItem* parent = tvDevTree->currentItem();
    if (!row || !parent) return;
    const std::string name = row->text(0).toStdString();
    if (!IsIPDevNameUnique(name, -2, true, -1, nullptr, tvDevTree)) {
        ShowFmt("DlgSysSetIPDCantCopyToTree", name, TMsgDlgType::mtWarning, mbOK);
    } else {
        QSignalBlocker b(tvDevTree);
        auto* node = new QTreeWidgetItem();
        node->setText(0, QString::fromStdString(name));
        SetTreeNodeImage(node, kTreeDeviceImage);
        parent->addChild(node);
        parent->setExpanded(true);
    }
    // A failed name check has made the clashing node current; this returns to the node the user
    // had chosen.
    tvDevTree->setCurrentItem(parent);
    // With the "non included" filter on, a device just added to the tree has to leave the list.
    FillIPDeviceList();
}

// "Add Subnode" appends below the selected node. "Add Node" appends at the end of the selected
// node's own level, or among the roots when a root or nothing is selected.
void TDlgSysSetup::bbtnIPDevAddNTreeClick(bool subnode) {
    QTreeWidgetItem* selected = tvDevTree->currentItem();
    if (subnode && !selected) return;
    auto* node = new QTreeWidgetItem();
    {
        QSignalBlocker b(tvDevTree);
        node->setText(0, QString::fromStdString(MsgText("DlgsysSetIPDNewTreeGroup", "New group")));
        SetTreeNodeImage(node, kTreeGroupImage);
        if (subnode) {
            selected->addChild(node);
            selected->setExpanded(true);
        } else if (selected && selected->parent()) {
            selected->parent()->addChild(node);
        } else {
            tvDevTree->addTopLevelItem(node);
        }
    }
    // Made current after the signal block has ended, so the tree reports the new selection
    // normally.
    tvDevTree->setCurrentItem(node);
    UpdateIPDeviceButtons();
}

void TDlgSysSetup::bbtnIPDevDelNTreeClick() {
    QTreeWidgetItem* node = tvDevTree->currentItem();
    if (!node) return;
    {
        QSignalBlocker b(tvDevTree);
        // Detached first, then deleted; the deletion takes the whole branch below the node with
        // it.
        TakeNode(tvDevTree, node);
        delete node;
    }
    // Devices that stood in the deleted branch may now pass the "non included" filter. The refill
    // also refreshes the buttons.
    FillIPDeviceList();
}

// Runs on every itemChanged of the tree, but only group names are handled; changes to device nodes
// are left alone.
void TDlgSysSetup::tvDevTreeEdited(QTreeWidgetItem* node) {
    if (!node || TreeNodeImage(node) != kTreeGroupImage) return;
    QString text = node->text(0);
    // '#' separates the fields of a stored node, and the loader cuts the name at the next one:
    // "Gate#2" would come back as "Gate". Here it becomes "Gate2".
    text.remove('#');
    {
        // Writing the text back would emit itemChanged and enter this handler again.
        QSignalBlocker b(tvDevTree);
        node->setText(0, text);
    }
    // Checks against all list rows and the other groups, leaving out this node. The answer isn't
    // used: a clash is reported and the text stays. As the check moves the selection to the clash,
    // the edited node is made current again afterwards.
    IsIPDevNameUnique(text.toStdString(), -1, false, NodeIndex(tvDevTree, node), lvIPDevice, tvDevTree);
    tvDevTree->setCurrentItem(node);
}

// A click on a node without children selects the device row with exactly the same name, if the
// list shows one. Nodes with children leave the list's selection as it is.
void TDlgSysSetup::tvDevTreeClick(QTreeWidgetItem* node) {
    if (node && node->childCount() == 0)
        for (int i = 0; i < lvIPDevice->topLevelItemCount(); ++i)
            if (lvIPDevice->topLevelItem(i)->text(0) == node->text(0)) {
                lvIPDevice->setCurrentItem(lvIPDevice->topLevelItem(i));
                lvIPDevice->scrollToItem(lvIPDevice->topLevelItem(i));
                break;
            }
    UpdateIPDeviceButtons();
}

void TDlgSysSetup::GetSameLevelNeighbours(QTreeWidgetItem*& previous, QTreeWidgetItem*& next,
                                          QTreeWidgetItem*& afterNext) {
    // All three are cleared first, so a caller gets nulls when no node is selected.
    previous = next = afterNext = nullptr;
    QTreeWidgetItem* node = tvDevTree->currentItem();
    if (!node || !node->isSelected()) return;
    std::vector<QTreeWidgetItem*> nodes = TreeNodes(tvDevTree);
    const int at = NodeIndex(tvDevTree, node);
    const int level = Level(node);
    // the nearest nodes of the same level in the tree's order, kept only under the same parent
    for (int i = at - 1; i >= 0 && !previous; --i)
        if (Level(nodes[size_t(i)]) == level) previous = nodes[size_t(i)];
    // n runs on from the first loop into the second, so afterNext is looked for behind next. With
    // the roots A, B, C and A selected, next is B and afterNext C, whatever children stand between
    // them.
    int n = at + 1;
    for (; n < static_cast<int>(nodes.size()) && !next; ++n)
        if (Level(nodes[size_t(n)]) == level) next = nodes[size_t(n)];
    for (; next && n < static_cast<int>(nodes.size()) && !afterNext; ++n)
        if (Level(nodes[size_t(n)]) == level) afterNext = nodes[size_t(n)];
    // Comparing parents afterwards is enough: a sibling would have been met before any node of
    // that level in another branch. For the last child of A, the next node on its level may be B's
    // first child, which is dropped here.
    if (previous && previous->parent() != node->parent()) previous = nullptr;
    if (next && next->parent() != node->parent()) next = nullptr;
    if (afterNext && afterNext->parent() != node->parent()) afterNext = nullptr;
}

// Moves the node one place among its siblings, branch included. With no neighbour in that
// direction, or no node selected, nothing changes.
void TDlgSysSetup::bbtnIPDevUpDownTreeClick(bool up) {
    QTreeWidgetItem* node = tvDevTree->currentItem();
    QTreeWidgetItem *prev = nullptr, *next = nullptr, *after = nullptr;
    GetSameLevelNeighbours(prev, next, after);
    QTreeWidgetItem* parent = node ? node->parent() : nullptr;
    QSignalBlocker b(tvDevTree);
    if (up && prev) {
        TakeNode(tvDevTree, node);
        // The index is asked for after the node is out. For P, N the list is then P alone at 0,
        // and inserting there gives N, P.
        InsertNode(tvDevTree, parent, IndexInParent(tvDevTree, prev), node);
    } else if (!up && after) {
        TakeNode(tvDevTree, node);
        // Moving down means standing before the node after next. From N, X, A the removal leaves
        // X, A with A at 1, and inserting there gives X, N, A.
        InsertNode(tvDevTree, parent, IndexInParent(tvDevTree, after), node);
    } else if (!up && next) {
        // With no node after next there is nothing to insert before, so the neighbour is moved up
        // instead: from N, X, taking X and inserting it at N's index 0 gives X, N.
        TakeNode(tvDevTree, next);
        InsertNode(tvDevTree, parent, IndexInParent(tvDevTree, node), next);
    } else {
        return;
    }
    // Taking an item out of the tree loses its expanded state. Either of the two may have been the
    // one moved, so both are expanded again.
    node->setExpanded(true);
    if (next) next->setExpanded(true);
    tvDevTree->setCurrentItem(node);
    node->setSelected(true);
    // The selection signals were held back until here, so the buttons are refreshed by hand; Up
    // and Down depend on the new position.
    b.unblock();
    UpdateIPDeviceButtons();
}
