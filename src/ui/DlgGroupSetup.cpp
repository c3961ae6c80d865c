/*
 * Edits a user group: its name and description, the commands it may use, the layouts bound to its
 * screen commands, its rights per channel and its first screen after login. EditUserGroup hands in
 * a copy, FormActivate spreads it over the controls on the first showing, and btnOKClick collects
 * the controls into fGroup again before done checks the login screen. Layout bindings are the
 * exception: they go into fGroup.Layouts at the moment they are chosen. Tree nodes refer to rows
 * of UserCommands, and channel rows are identified by their position in the list.
 */
#include "ui/DlgGroupSetup.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>

#include "channels/TDSP_List.h"
#include "channels/TVAC_Abstract.h"
#include "core/TInterface.h"
#include "core/UserCommands.h"
#include "engine/TScreenDevision.h"
#include "engine/TSystem.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/MainThread.h"
#include "platform/rtl/SysUtils.h"
#include "ui/DM.h"
#include "ui/DlgInputStrName.h"
#include "ui/DlgSetupCommon.h"
#include "ui/LayoutWidgets.h"
#include "ui/LocalizedForm.h"

using namespace setupui;

namespace {

QPointer<TDlgGrSetup> gDlg;

// kRowRole holds a node's index in UserCommands, kStateRole its permission, and kRightRole the
// permission in one column of a channel row.
constexpr int kRowRole = Qt::UserRole;
constexpr int kStateRole = Qt::UserRole + 1;
constexpr int kRightRole = Qt::UserRole + 2;
// Both values differ from 0, which NodeState returns for a missing node.
constexpr int kAllowed = 1;
constexpr int kRefused = 2;
constexpr uint32_t kScrDevisionBit = 0x08;
constexpr uint32_t kScrDevisionUsrBit = 0x10;
// The layout slots form one array: those of the standard screen commands start at 0, those of the
// user screen commands at 32.
constexpr int kUserSlotBase = 32;
constexpr int kRightColumns = 4;
constexpr int kChannelRights = 256;

TScreenDevision* Layouts() { return gSystem ? gSystem->ScreenDevision() : nullptr; }

QIcon CommandIcon(int image) {
    TDM* dm = DataModule();
    return dm && dm->imgLstAct.Valid(image) ? QIcon(dm->imgLstAct.Image(image)) : QIcon();
}

// The cases follow the column order of lvChannels, with column 4 as the default. Reordering the
// columns without changing this would store rights in the wrong set.
TChannelSet* SetOf(TUserGroupRecord& g, int column) {
    switch (column) {
        case 1: return &g.ViewSet;
        case 2: return &g.SoundSet;
        case 3: return &g.SearchSet;
        default: return &g.SoundSearchSet;
    }
}

}  // namespace

TDlgGrSetup::TDlgGrSetup() : QDialog(nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName("DlgGrSetup");
    setWindowTitle("User group");
    setFixedSize(792, 566);
    pcSetup = Make<QTabWidget>(this, "pcSetup", {}, 8, 8, 776, 506);
    tsInfo = Page(pcSetup, "tsInfo", "Information");
    tsCommands = Page(pcSetup, "tsCommands", "Commands");
    tsChannels = Page(pcSetup, "tsChannels", "Channel");
    tsScreens = Page(pcSetup, "tsScreens", "Screens");
    Make<QLabel>(tsInfo, "lblGrName", "Group Name:", 16, 16, 200, 20);
    edGrName = Make<QLineEdit>(tsInfo, "edGrName", {}, 16, 38, 360, 24);
    edGrName->setMaxLength(33);
    lblGrNameError = Make<QLabel>(tsInfo, "lblGrNameError", "Same User Group name already registred in system", 16, 66, 600, 20);
    lblGrNameError->setStyleSheet("color: red; font-weight: bold;");
    lblGrNameError->hide();
    Make<QLabel>(tsInfo, "lblGrInfo", "Group description:", 16, 96, 200, 20);
    memGrInfo = Make<QPlainTextEdit>(tsInfo, "memGrInfo", {}, 16, 118, 740, 200);
    tvCommands = Make<QTreeWidget>(tsCommands, "tvCommands", {}, 8, 8, 360, 460);
    tvCommands->setHeaderHidden(true);
    tvCommands->setEditTriggers(QAbstractItemView::NoEditTriggers);
    gbComOption = Make<QGroupBox>(tsCommands, "gbComOption", "Command options", 376, 8, 384, 460);
    lblComDesk = Make<QLabel>(gbComOption, "lblComDesk", {}, 10, 22, 364, 60);
    lblComDesk->setWordWrap(true);
    pnlDevSelect = Make<QWidget>(gbComOption, "pnlDevSelect", {}, 10, 90, 364, 360);
    Make<QLabel>(pnlDevSelect, "lblDevSelect", "View of selected devision:", 0, 0, 364, 20);
    cbeDevSelect = Make<QComboBox>(pnlDevSelect, "cbeDevSelect", {}, 0, 24, 364, 26);
    pbDevSelect = Make<TPreviewBox>(pnlDevSelect, "pbDevSelect", {}, 0, 58, 364, 273);
    pnlDevSelect->hide();
    lvChannels = List(tsChannels, "lvChannels", {"Name", "View", "Sound", "Search", "Sound Search"}, 8, 8, 752, 420);
    lvChannels->setSelectionMode(QAbstractItemView::ExtendedSelection);
    auto* help = Make<QLabel>(tsChannels, "lblChannelsHelp",
                              "Double click on the Name will change all flags in selected row, click on the columns name "
                              "will change flags in all selected row.",
                              8, 432, 752, 40);
    help->setWordWrap(true);
    help->setEnabled(false);
    Make<QLabel>(tsScreens, "lblLoginScreen", "First interface screen on group login:", 16, 16, 400, 20);
    cbeLoginScreen = Make<QComboBox>(tsScreens, "cbeLoginScreen", {}, 16, 40, 360, 26);
    bbtnOSK = Make<QToolButton>(this, "bbtnOSK", "⌨", 8, 526, 40, 32);
    // The button takes no focus, so the field being edited keeps it while the keypad is opened.
    bbtnOSK->setFocusPolicy(Qt::NoFocus);
    btnOK = Make<QPushButton>(this, "btnOK", "OK", 598, 526, 88, 32);
    btnOK->setDefault(true);
    btnCancel = Make<QPushButton>(this, "btnCancel", "Cancel", 696, 526, 88, 32);

    // The group is collected before done, since the caller copies fGroup once exec returns with
    // Accepted.
    connect(btnOK, &QPushButton::clicked, this, [this] {
        btnOKClick();
        done(QDialog::Accepted);
    });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
    connect(bbtnOSK, &QToolButton::clicked, this, [] { ShowKeypad(true); });
    connect(edGrName, &QLineEdit::textChanged, this, [this] { edGrNameChange(); });
    // Both signals are needed: keyboard moves change only the current item, while a click on the
    // item that is already current does not report a change.
    connect(tvCommands, &QTreeWidget::itemClicked, this, [this] { tvCommandsClick(); });
    connect(tvCommands, &QTreeWidget::currentItemChanged, this, [this] { tvCommandsClick(); });
    connect(tvCommands, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* it) { tvCommandsDblClick(it); });
    connect(cbeDevSelect, &QComboBox::activated, this, [this] { cbeDevSelectSelect(); });
    // Painting goes through OnPaint, so a click merely asks for a repaint instead of drawing
    // directly.
    pbDevSelect->OnPaint = [this] { pbDevSelectClick(); };
    pbDevSelect->OnClick = [this] { pbDevSelect->update(); };
    connect(lvChannels, &QTreeWidget::itemDoubleClicked, this, [this] { lvChannelsDblClick(); });
    connect(lvChannels->header(), &QHeaderView::sectionClicked, this, [this](int c) { lvChannelsColumnClick(c); });
    FormCreate();
}

// Builds a tree of two levels in table order. A row that has a parent is put under the latest
// top-level row, so a group's row must come before its commands in UserCommands.
void TDlgGrSetup::FormCreate() {
    QTreeWidgetItem* head = nullptr;
    for (int row = 0; row < kUserCommandCount; ++row) {
        const TUserCommand& c = UserCommands[static_cast<size_t>(row)];
        // A row with neither a group bit nor a mask grants nothing and gets no node. Node
        // positions and table rows can therefore differ, which is why the row number is stored in
        // the node.
        if (c.GroupBit == 0 && c.Mask == 0) continue;
        auto* node = new QTreeWidgetItem();
        node->setText(0, QString::fromStdString(c.Caption));
        node->setIcon(0, CommandIcon(c.ImageIndex));
        node->setData(0, kRowRole, row);
        if (c.ParentTag < 0 || !head) {
            tvCommands->addTopLevelItem(node);
            head = node;
        } else {
            head->addChild(node);
        }
        SetNodeState(node, kAllowed);
    }
    tvCommands->expandAll();
}

int TDlgGrSetup::NodeRow(const QTreeWidgetItem* node) { return node ? node->data(0, kRowRole).toInt() : -1; }
int TDlgGrSetup::NodeState(const QTreeWidgetItem* node) { return node ? node->data(0, kStateRole).toInt() : 0; }

// The role holds the state the dialog works with; the check mark displays it.
void TDlgGrSetup::SetNodeState(QTreeWidgetItem* node, int state) {
    node->setData(0, kStateRole, state);
    node->setCheckState(0, state == kAllowed ? Qt::Checked : Qt::Unchecked);
}

// Gives the index into fGroup.Layouts for a screen command, or -1 for other nodes. A null node is
// accepted: its row is -1, and this is tested before its parent is read.
int TDlgGrSetup::ScreenSlot(const QTreeWidgetItem* node) {
    int row = NodeRow(node);
    if (row < 0 || !node->parent()) return -1;
    const TUserCommand& c = UserCommands[static_cast<size_t>(row)];
    if (c.Mask == 0 || (c.GroupBit != kScrDevisionBit && c.GroupBit != kScrDevisionUsrBit)) return -1;
    // The slot is the node's position under its parent: the third user screen command gets 2 + 32
    // = 34. Adding or reordering such commands in the table shifts the slots that stored groups
    // refer to.
    int slot = node->parent()->indexOfChild(const_cast<QTreeWidgetItem*>(node));
    if (c.GroupBit == kScrDevisionUsrBit) slot += kUserSlotBase;
    return slot < TUserGroupRecord::kLayoutSlots ? slot : -1;
}

QTreeWidgetItem* TDlgGrSetup::NodeOfRow(int row) const {
    for (QTreeWidgetItemIterator it(tvCommands); *it; ++it)
        if (NodeRow(*it) == row) return *it;
    return nullptr;
}

int TDlgGrSetup::RightImage(const QTreeWidgetItem* row, int column) { return row->data(column, kRightRole).toInt(); }

void TDlgGrSetup::SetRightImage(QTreeWidgetItem* row, int column, int image) {
    row->setData(column, kRightRole, image);
    row->setCheckState(column, image == kAllowed ? Qt::Checked : Qt::Unchecked);
}

void TDlgGrSetup::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Only the showing that opens the editor sets it up: the close check's warning returns
    // to the operator's choices.
    if (fSetupPending) {
        fSetupPending = false;
        FormActivate();
    }
}

// An allowed screen command bound to a layout shows that layout's image. Refused nodes, empty
// slots and layouts that cannot be found show the command's own image.
void TDlgGrSetup::UpdateNodeImage(QTreeWidgetItem* node) {
    int row = NodeRow(node);
    int image = UserCommands[static_cast<size_t>(row)].ImageIndex;
    int slot = ScreenSlot(node);
    if (NodeState(node) == kAllowed && slot >= 0) {
        int layout = fGroup.Layouts[static_cast<size_t>(slot)];
        if (TScreenDevision* sd = Layouts(); sd && layout >= 0)
            if (TScreenLayout* l = sd->GetLayout(layout)) image = l->Image;
    }
    node->setIcon(0, CommandIcon(image));
}

void TDlgGrSetup::FormActivate() {
    // 1. a new group starts with every slot empty (-1), so no group is bound to layout 0
    if (!fEditMode) {
        fGroup = TUserGroupRecord();
        fGroup.Flags = USERFLAG_DELETABLE | USERFLAG_EDITABLE | USERFLAG_ENABLED;
        fGroup.Layouts.fill(-1);
    }
    // 2.
    edGrName->setText(QString::fromStdString(fGroup.Name));
    // Called directly because textChanged is not emitted when the new text equals the old one, for
    // example when both are empty, and OK would keep its previous state.
    edGrNameChange();
    memGrInfo->setPlainText(QString::fromStdString(fGroup.Info));
    pcSetup->setCurrentIndex(0);
    edGrName->setFocus();
    // 3.
    {
        // With signals blocked, clearing the current item below does not run tvCommandsClick
        // halfway through; it is called once after this block.
        QSignalBlocker b(tvCommands);
        for (QTreeWidgetItemIterator it(tvCommands); *it; ++it) SetNodeState(*it, kRefused);
        for (QTreeWidgetItemIterator it(tvCommands); *it; ++it) {
            QTreeWidgetItem* node = *it;
            const TUserCommand& c = UserCommands[static_cast<size_t>(NodeRow(node))];
            // A row without a mask stands for a whole group and is tested in CmdGroups. Others are
            // tested in the Rights word of their group: with GroupIndex 2, Mask 0x04 and Rights[2]
            // = 0x06 the command is allowed.
            bool allowed = c.Mask == 0 ? (fGroup.CmdGroups & c.GroupBit) != 0
                                       : c.GroupIndex >= 0 && c.GroupIndex < 32 &&
                                             (fGroup.Rights[static_cast<size_t>(c.GroupIndex)] & c.Mask) != 0;
            if (allowed) {
                SetNodeState(node, kAllowed);
                // A group with an allowed command shows as allowed even if its own bit was not
                // stored.
                if (node->parent()) SetNodeState(node->parent(), kAllowed);
            }
        }
        // The images depend on the final states, so they follow in a pass of their own.
        for (QTreeWidgetItemIterator it(tvCommands); *it; ++it) UpdateNodeImage(*it);
        // 4.
        tvCommands->setCurrentItem(nullptr);
        tvCommands->clearSelection();
    }
    tvCommandsClick();
    // 5.
    lvChannels->clear();
    TDSP_List* list = gSystem ? gSystem->Channels() : nullptr;
    const int count = list ? list->GetCount() : 0;
    const std::string pattern = gInterface ? gInterface->ReadMessageTextDef("ObjChannelNS", "%d. %s") : "%d. %s";
    // Every place gets a row, even one without a channel object, because the row position serves
    // as the channel place here and in btnOKClick.
    for (int p = 0; p < count; ++p) {
        std::string name;
        if (TVAC_Abstract* ch = list->GetChannel(p)) ch->GetSysName(name);
        std::string caption;
        try {
            // The pattern can come from the interface texts and may not fit the arguments. If
            // formatting throws, the caption is built by hand: place 0 with the name "Gate"
            // becomes "1. Gate".
            caption = rtl::Format(rtl::RuntimeFormat(pattern), p + 1, name);
        } catch (const std::exception&) {
            caption = std::to_string(p + 1) + ". " + name;
        }
        auto* row = new QTreeWidgetItem(lvChannels);
        row->setText(0, QString::fromStdString(caption));
        for (int c = 1; c <= kRightColumns; ++c) SetRightImage(row, c, kAllowed);
    }
    QFontMetrics fm(lvChannels->font());
    int rest = lvChannels->viewport()->width() - 20;
    for (int c = 1; c <= kRightColumns; ++c) {
        int w = fm.horizontalAdvance(lvChannels->headerItem()->text(c) + "      ") + 2;
        lvChannels->setColumnWidth(c, w);
        // The rights columns take the width of their captions, and the name column gets what is
        // left, but at least 30 pixels.
        rest = std::max(30, rest - w);
    }
    lvChannels->setColumnWidth(0, rest);
    // 6.
    lvChannels->clearSelection();
    for (int p = 0; p < lvChannels->topLevelItemCount(); ++p) {
        QTreeWidgetItem* row = lvChannels->topLevelItem(p);
        // The sets are read for places 0 to 255 only; rows beyond that show every right as
        // refused.
        for (int c = 1; c <= kRightColumns; ++c)
            SetRightImage(row, c, p < kChannelRights && SetOf(fGroup, c)->Has(p) ? kAllowed : kRefused);
    }
    // 7.
    if (TScreenDevision* sd = Layouts()) {
        cbeDevSelect->clear();
        cbeLoginScreen->clear();
        TLayoutComboBox a(cbeDevSelect), b(cbeLoginScreen);
        sd->FillLayoutCombo(&a);
        sd->FillLayoutCombo(&b);
    }
    // The login screen is stored as text and looked up without regard to case. If no entry carries
    // that name any longer, nothing is selected.
    int login = -1;
    for (int i = 0; i < cbeLoginScreen->count(); ++i)
        if (cbeLoginScreen->itemText(i).compare(QString::fromStdString(fGroup.LoginScreen), Qt::CaseInsensitive) == 0) {
            login = i;
            break;
        }
    if (fGroup.LoginScreen.empty()) login = -1;
    cbeLoginScreen->setCurrentIndex(login);
}

void TDlgGrSetup::edGrNameChange() {
    std::vector<std::string> names = gUser ? gUser->GetGroupNames() : std::vector<std::string>();
    const std::string typed = edGrName->text().toStdString();
    // A new group has no name yet, so a match with any existing group counts. An existing group
    // may keep its own name, which is left out of the comparison.
    const bool taken = fGroup.Name.empty() ? TUser::NameListContains(names, typed)
                                           : TUser::NameListContainsOther(names, typed, fGroup.Name);
    lblGrNameError->setVisible(taken);
    // At least five characters are needed: "abcd" leaves OK disabled, "abcde" enables it if the
    // name is free.
    btnOK->setEnabled(!taken && edGrName->text().size() > 4);
}

void TDlgGrSetup::tvCommandsClick() {
    QTreeWidgetItem* node = tvCommands->currentItem();
    int row = NodeRow(node);
    lblComDesk->setText(node && row >= 0 ? QString::fromStdString(UserCommands[static_cast<size_t>(row)].Hint) : QString());
    const bool on = node && NodeState(node) == kAllowed;
    gbComOption->setEnabled(on);
    lblComDesk->setEnabled(on);
    // Only an allowed node can have a slot here, so a refused screen command does not show the
    // layout choice.
    const int slot = on ? ScreenSlot(node) : -1;
    pnlDevSelect->setVisible(slot >= 0);
    if (slot < 0) return;
    rtl::ProcessMessages();
    int layout = fGroup.Layouts[static_cast<size_t>(slot)];
    // An empty slot preselects the first layout. As the call below stores the selection, selecting
    // an allowed screen command whose slot is -1 binds it to layout 0 if that layout exists.
    cbeDevSelect->setCurrentIndex(layout < 0 ? (cbeDevSelect->count() > 0 ? 0 : -1) : layout);
    // The activated signal comes only from the operator's own choice, so the handler is called
    // here to refresh preview and slot.
    cbeDevSelectSelect();
}

void TDlgGrSetup::tvCommandsDblClick(QTreeWidgetItem* node) {
    // A group node cannot be switched by itself; its state follows from its commands.
    if (!node || node->childCount() > 0) return;
    if (NodeState(node) == kAllowed) {
        SetNodeState(node, kRefused);
        int slot = ScreenSlot(node);
        // The binding is released before UpdateNodeImage, and FormCloseQuery then no longer finds
        // the layout in this slot.
        if (slot >= 0) fGroup.Layouts[static_cast<size_t>(slot)] = -1;
        UpdateNodeImage(node);
    } else {
        SetNodeState(node, kAllowed);
    }
    if (QTreeWidgetItem* parent = node->parent()) {
        // The group stays allowed as long as one of its commands is: refusing the last one refuses
        // the group, allowing the first one allows it.
        bool any = false;
        for (int i = 0; i < parent->childCount(); ++i) any = any || NodeState(parent->child(i)) == kAllowed;
        SetNodeState(parent, any ? kAllowed : kRefused);
    }
    tvCommands->setCurrentItem(node);
    // Called even though setCurrentItem may have triggered it, because a node that was already
    // current reports no change while its state has just been switched.
    tvCommandsClick();
}

void TDlgGrSetup::cbeDevSelectSelect() {
    TScreenDevision* sd = Layouts();
    const int index = cbeDevSelect->currentIndex();
    TScreenLayout* l = sd && index >= 0 ? sd->GetLayout(index) : nullptr;
    TScreenFormat f;
    // Without a usable format the preview is 4:3, so a width of 364 gives a height of 273.
    int h = pbDevSelect->width() * 3 / 4;
    // The width is divided over all monitors side by side. For a 16 by 9 format, one monitor gives
    // 364 * 9 / 16 = 204 and two give 364 * 9 / 32 = 102. The test above keeps a zero size out of
    // the division.
    if (l && sd->FindFormat(l->Format, f) && f.MonitorX * f.SizeX != 0)
        h = pbDevSelect->width() * f.SizeY / (f.MonitorX * f.SizeX);
    pbDevSelect->resize(pbDevSelect->width(), std::max(1, h));
    pbDevSelectClick();
    if (l) {
        QTreeWidgetItem* node = tvCommands->currentItem();
        int slot = ScreenSlot(node);
        // Only an existing layout is stored, and only while the current node is a screen command.
        // The icon follows at once, so UpdateNodeImage is not needed.
        if (slot >= 0) {
            fGroup.Layouts[static_cast<size_t>(slot)] = index;
            node->setIcon(0, cbeDevSelect->itemIcon(index));
        }
    }
    pbDevSelect->update();
    rtl::ProcessMessages();
}

void TDlgGrSetup::pbDevSelectClick() {
    TScreenDevision* sd = Layouts();
    if (!sd) return;
    TRect sel;
    sd->PaintLayoutPreview(cbeDevSelect->currentIndex(), pbDevSelect, sel, nullptr);
}

void TDlgGrSetup::lvChannelsDblClick() {
    QTreeWidgetItem* row = lvChannels->currentItem();
    if (!row) return;
    // The View column decides for the whole row, which makes mixed rows uniform: View refused and
    // Sound allowed turns into everything allowed.
    const int image = RightImage(row, 1) == kAllowed ? kRefused : kAllowed;
    for (int c = 1; c <= kRightColumns; ++c) SetRightImage(row, c, image);
}

void TDlgGrSetup::lvChannelsColumnClick(int column) {
    if (column < 1 || column > kRightColumns) return;
    QList<QTreeWidgetItem*> rows = lvChannels->selectedItems();
    if (rows.isEmpty()) return;
    // selectedItems does not promise the order of the list, so the rows are sorted to make the
    // topmost one decide.
    std::sort(rows.begin(), rows.end(), [this](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        return lvChannels->indexOfTopLevelItem(a) < lvChannels->indexOfTopLevelItem(b);
    });
    // The selected rows all get the opposite of the topmost row's right instead of each being
    // switched on its own.
    const int image = RightImage(rows.front(), column) == kRefused ? kAllowed : kRefused;
    for (QTreeWidgetItem* r : rows) SetRightImage(r, column, image);
}

void TDlgGrSetup::btnOKClick() {
    fGroup.Name = rtl::Utf8Truncate(edGrName->text().toStdString(), TUserGroupRecord::kNameMax);
    fGroup.Info = rtl::Utf8Truncate(memGrInfo->toPlainText().toStdString(), TUserGroupRecord::kInfoMax);
    // The rights are rebuilt from zero, so refused commands disappear, and so do stored bits that
    // no tree node stands for.
    fGroup.CmdGroups = 0;
    fGroup.Rights.fill(0);
    for (QTreeWidgetItemIterator it(tvCommands); *it; ++it) {
        if (NodeState(*it) == kRefused) continue;
        const TUserCommand& c = UserCommands[static_cast<size_t>(NodeRow(*it))];
        if (c.GroupBit == 0) continue;
        if (c.Mask != 0) {
            // Commands of one group share a word: allowed masks 0x01 and 0x04 with GroupIndex 2
            // give Rights[2] = 0x05.
            if (c.GroupIndex >= 0 && c.GroupIndex < 32) fGroup.Rights[static_cast<size_t>(c.GroupIndex)] |= c.Mask;
        } else {
            fGroup.CmdGroups |= c.GroupBit;
        }
    }
    // Clearing the sets first also removes the rights of places for which the list has no row.
    for (int c = 1; c <= kRightColumns; ++c) SetOf(fGroup, c)->SetAll(false);
    for (int p = 0; p < std::min(kChannelRights, lvChannels->topLevelItemCount()); ++p)
        for (int c = 1; c <= kRightColumns; ++c)
            if (RightImage(lvChannels->topLevelItem(p), c) == kAllowed) SetOf(fGroup, c)->Set(p);
    const int login = cbeLoginScreen->currentIndex();
    fGroup.LoginScreen =
        login >= 0 ? rtl::Utf8Truncate(cbeLoginScreen->itemText(login).toStdString(), TUserGroupRecord::kLoginScreenMax) : "";
}

// The chosen login screen must be one of the layouts bound in fGroup.Layouts: index 5 passes if
// some slot holds 5. Having no login screen is accepted.
bool TDlgGrSetup::FormCloseQuery() {
    const int login = cbeLoginScreen->currentIndex();
    if (login < 0) return true;
    if (std::find(fGroup.Layouts.begin(), fGroup.Layouts.end(), login) != fGroup.Layouts.end()) return true;
    pcSetup->setCurrentWidget(tsScreens);
    if (gInterface)
        gInterface->ShowMessageKeyFmt("DlgUser_OnDefScrSelect", cbeLoginScreen->itemText(login).toStdString(),
                                      TMsgDlgType::mtWarning, mbOK, 0, 0);
    // After the warning the Commands page is opened, because that is where a layout gets bound to
    // a screen command.
    pcSetup->setCurrentWidget(tsCommands);
    return false;
}

void TDlgGrSetup::done(int r) {
    // Returning without the base call keeps exec running and the dialog open. The check applies to
    // each result that arrives here, Cancel included.
    if (!FormCloseQuery()) return;
    ShowKeypad(false);
    QDialog::done(r);
}

int EditUserGroup(bool edit, TUserGroupRecord& group) {
    CreateLocalizedForm(gDlg);
    TDlgGrSetup* d = gDlg.data();
    d->fEditMode = edit;
    d->fGroup = group;
    // Set before exec so that the first show event runs FormActivate; for a new group that call
    // replaces the copy made above with an empty record.
    d->fSetupPending = true;
    int r = d->exec() == QDialog::Accepted ? mrOk : mrCancel;
    d->fSetupPending = false;
    // The caller's record is written only on OK, so layouts bound before a Cancel remain in the
    // dialog's copy.
    if (r == mrOk) group = d->fGroup;
    return r;
}

TDlgGrSetup* DlgGrSetup() { return gDlg.data(); }
