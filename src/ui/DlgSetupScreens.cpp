// The screens editor of the setup dialog's display page: screen layouts created, copied,
// renamed, edited (cells drawn on a grid) and deleted, and channels placed into the cells
// of user layouts by carrying a channel's picture onto them.
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QTabBar>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "channels/TDSP_List.h"
#include "channels/TVAC_Abstract.h"
#include "channels/TVAC_Overlay.h"
#include "core/TInterface.h"
#include "core/TSkinFace.h"
#include "core/TUser.h"
#include "engine/TScreenDevision.h"
#include "engine/TSystem.h"
#include "ipdevices/SysIPDevice.h"
#include "ipdevices/TIPDevice_List.h"
#include "ipdevices/TVACIP_Abstract.h"
#include "platform/os/ProgramFolder.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"
#include "platform/video/TVideoSurface.h"
#include "ui/DM.h"
#include "ui/DlgInputStrName.h"
#include "ui/DlgSetup.h"
#include "ui/DlgSetupCommon.h"
#include "ui/FrmMain.h"
#include "ui/LayoutWidgets.h"
#include "ui/LocalizedForm.h"

using namespace setupui;

namespace {

// Cell edges are stored as uint8_t and a right or bottom edge can equal the grid size, so the size
// has to fit into a byte.
constexpr int kMaxGridSize = 254;
constexpr int kPreviewSecondStream = 64;
constexpr int kMarkerSize = 16;
constexpr int kMarkerImage = 3;

// Null when there is no gSystem. A non-null result here or from ChannelList also proves that
// gSystem is set, which later code uses without another test.
TScreenDevision* Layouts() { return gSystem ? gSystem->ScreenDevision() : nullptr; }
TDSP_List* ChannelList() { return gSystem ? gSystem->Channels() : nullptr; }

// A move-image label that reports its mouse moves and clicks to the editor.
class TMoveImage : public QLabel {
public:
    using QLabel::QLabel;
    // Receives coordinates relative to the label. The lambda set in BuildScreensEditor adds the
    // label's position to turn them into coordinates of the user tab.
    std::function<void(int x, int y)> OnMove;
    std::function<void()> OnClick;

protected:
    void mouseMoveEvent(QMouseEvent* e) override {
        if (OnMove) OnMove(e->position().toPoint().x(), e->position().toPoint().y());
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && OnClick) OnClick();
    }
};

// Right and bottom edges are exclusive, so cells that merely touch do not overlap: for 0..2 and
// 2..4 the test is 2 < 2. An empty selection of all zeros overlaps nothing.
bool Overlaps(const TLayoutCell& c, const TRect& s) {
    return std::max<int>(c.Left, s.Left) < std::min<int>(c.Right, s.Right) &&
           std::max<int>(c.Top, s.Top) < std::min<int>(c.Bottom, s.Bottom);
}

// Looks at the used cells, with Count clamped to the array size. Empty cells hold -1, so callers
// rule out negative numbers before they ask.
bool InLayout(const TScreenLayout& l, int32_t number) {
    for (int i = 0; i < std::clamp(l.Count, 0, kLayoutMaxCount); ++i)
        if (l.Channels[static_cast<size_t>(i)] == number) return true;
    return false;
}

}  // namespace

// Builds both tabs. The format, name, image, info and preview widgets exist once; they start on
// the design tab and pgScreenChange moves them to the tab being shown.
void TDlgSysSetup::BuildScreensEditor(QWidget* parent) {
    pgScreen = Make<QTabWidget>(parent, "pgScreen", {}, 8, 20, 748, 316);
    tsScreenDiv = Page(pgScreen, "tsScreenDiv", "Screen devision design");
    tsScreenUser = Page(pgScreen, "tsScreenUser", "Camera on screen manager");
    QWidget* t = tsScreenDiv;
    lblScrDivFormat = Make<QLabel>(t, "lblScrDivFormat", "Format", 8, 8, 120, 20);
    cbScrDivFormat = Make<QComboBox>(t, "cbScrDivFormat", {}, 8, 28, 180, 24);
    lblScrDivName = Make<QLabel>(t, "lblScrDivName", "Screen", 8, 58, 120, 20);
    cbScrDivName = Make<QComboBox>(t, "cbScrDivName", {}, 8, 78, 180, 24);
    // The Tag property carries the selected layout's index for SelectedLayout, with -1 for none.
    cbScrDivName->setProperty("Tag", -1);
    lblScrImage = Make<QLabel>(t, "lblScrImage", "Image", 8, 108, 120, 20);
    cbScrImage = Make<QComboBox>(t, "cbScrImage", {}, 8, 128, 180, 28);
    stxtDivInfo = Make<QLabel>(t, "stxtDivInfo",
                               "Windows:\r\n Cell X=%d\r\n Cell Y=%d\r\n Cell Total=%d\r\n Window scale X/Y=%f/3\r\n Window count=%d",
                               8, 160, 180, 120);
    stxtDivInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblScrPreview = Make<QLabel>(t, "lblScrPreview", "Preview", 200, 8, 120, 20);
    bvlScrDiv = Make<QFrame>(t, "bvlScrDiv", {}, 200, 28, 340, 250);
    bvlScrDiv->setFrameShape(QFrame::Box);
    pbScrPreview = Make<TPreviewBox>(t, "pbScrPreview", {}, 202, 30, 336, 246);
    pnlMonDiv = Make<QWidget>(t, "pnlMonDiv", {}, 368, 28, 4, 250);
    pnlMonDiv->setStyleSheet("background: red;");
    pnlMonDiv->hide();
    gbScrDivControl = Make<QGroupBox>(t, "gbScrDivControl", "Edit control", 548, 4, 188, 276);
    bbtnScrDivIncX = Make<QToolButton>(gbScrDivControl, "bbtnScrDivIncX", "X+", 8, 22, 80, 26);
    bbtnScrDivDecX = Make<QToolButton>(gbScrDivControl, "bbtnScrDivDecX", "X-", 96, 22, 80, 26);
    bbtnScrDivIncY = Make<QToolButton>(gbScrDivControl, "bbtnScrDivIncY", "Y+", 8, 52, 80, 26);
    bbtnScrDivDecY = Make<QToolButton>(gbScrDivControl, "bbtnScrDivDecY", "Y-", 96, 52, 80, 26);
    bbtnScrDivAddWin = Make<QToolButton>(gbScrDivControl, "bbtnScrDivAddWin", "Create", 8, 90, 168, 26);
    bbtnScrDivDelWin = Make<QToolButton>(gbScrDivControl, "bbtnScrDivDelWin", "Delete", 8, 120, 168, 26);
    bbtnScrDivFillWin = Make<QToolButton>(gbScrDivControl, "bbtnScrDivFillWin", "Clone selected window", 8, 150, 168, 26);
    gbScrUserControl = Make<QGroupBox>(tsScreenUser, "gbScrUserControl", "Edit control", 548, 4, 188, 276);
    cbScrDivDevice = Make<QComboBox>(gbScrUserControl, "cbScrDivDevice", {}, 8, 22, 172, 24);
    lbxScrDivChannels = Make<QListWidget>(gbScrUserControl, "lbxScrDivChannels", {}, 8, 50, 172, 186);
    lbxScrDivChannels->setProperty("Tag", -1);
    bbtnScrDivCopyAll = Make<QToolButton>(gbScrUserControl, "bbtnScrDivCopyAll", "Copy all channels", 8, 242, 172, 26);
    // A child of the user tab, so its geometry uses the same coordinates as the preview box once
    // that has been moved there.
    auto* move = new TMoveImage(tsScreenUser);
    move->setObjectName("imgScrMoveWin");
    move->hide();
    // Without tracking, Qt reports moves only while a button is down, but the picture has to
    // follow a free mouse.
    move->setMouseTracking(true);
    imgScrMoveWin = move;
    bbtnScrNew = Make<QToolButton>(parent, "bbtnScrNew", "New", 8, 342, 100, 28);
    bbtnScrCopy = Make<QToolButton>(parent, "bbtnScrCopy", "Copy", 112, 342, 100, 28);
    bbtnScrEdit = Make<QToolButton>(parent, "bbtnScrEdit", "Edit", 216, 342, 100, 28);
    bbtnScrDelete = Make<QToolButton>(parent, "bbtnScrDelete", "Delete", 320, 342, 100, 28);
    bbtnScrSave = Make<QToolButton>(parent, "bbtnScrSave", "Finish and save", 528, 342, 120, 28);
    bbtnScrCancel = Make<QToolButton>(parent, "bbtnScrCancel", "Cancel", 652, 342, 100, 28);

    pgScreen->tabBar()->installEventFilter(this);
    connect(pgScreen, &QTabWidget::currentChanged, this, [this] { pgScreenChange(); });
    // activated is sent for user choices and not for setCurrentIndex. Code that changes an index
    // therefore has to call the handler itself.
    connect(cbScrDivFormat, &QComboBox::activated, this, [this] { cbScrDivFormatChange(); });
    connect(cbScrDivName, &QComboBox::activated, this, [this] { cbScrDivNameChange(); });
    connect(cbScrImage, &QComboBox::activated, this, [this] { cbScrImageChange(); });
    for (QToolButton* b : {bbtnScrDivIncX, bbtnScrDivDecX, bbtnScrDivIncY, bbtnScrDivDecY})
        connect(b, &QToolButton::clicked, this, [this, b] { bbtnScrDivIncXClick(b); });
    connect(bbtnScrDivAddWin, &QToolButton::clicked, this, [this] { bbtnScrDivAddWinClick(); });
    connect(bbtnScrDivDelWin, &QToolButton::clicked, this, [this] { bbtnScrDivDelWinClick(true); });
    connect(bbtnScrDivFillWin, &QToolButton::clicked, this, [this] { bbtnScrDivFillWinClick(); });
    for (QToolButton* b : {bbtnScrNew, bbtnScrCopy, bbtnScrEdit})
        connect(b, &QToolButton::clicked, this, [this, b] { bbtnScrDevAllClick(b); });
    connect(bbtnScrDelete, &QToolButton::clicked, this, [this] { bbtnScrDeleteClick(); });
    for (QToolButton* b : {bbtnScrSave, bbtnScrCancel})
        connect(b, &QToolButton::clicked, this, [this, b] { bbtnScrDivStopEidtClick(b); });
    connect(cbScrDivDevice, &QComboBox::activated, this, [this] { cbScrDivDeviceSelect(); });
    connect(lbxScrDivChannels, &QListWidget::itemDoubleClicked, this, [this] { lbxScrDivChannelsDblClick(); });
    connect(bbtnScrDivCopyAll, &QToolButton::clicked, this, [this] { bbtnScrDivCopyAllClick(); });
    pbScrPreview->OnPaint = [this] { pbScrPreviewPaint(); };
    pbScrPreview->OnMouseDown = [this](Qt::MouseButton, int x, int y) { pbScrPreviewMouseDown(x, y); };
    pbScrPreview->OnMouseMove = [this](Qt::MouseButtons b, int x, int y) { pbScrPreviewMouseMove(b, x, y); };
    move->OnMove = [this, move](int x, int y) { imgScrMoveWinMouseMove(move->x() + x, move->y() + y); };
    move->OnClick = [this] { imgScrMoveWinClick(); };
    // Writes the tag into the main window's camera box: 3 while a channel is carried, -1 once it
    // has been given back. With no main window nothing happens.
    SetPaintGuard = [](int tag) {
        if (TfrmMain* f = MainForm(); f && f->pbCamWin) f->pbCamWin->Tag = tag;
    };
}

// Refills the list with signals blocked and does not restore the choice. Callers set an index and
// then run cbScrDivFormatChange.
void TDlgSysSetup::RefreshScreenFormats() {
    QSignalBlocker b(cbScrDivFormat);
    cbScrDivFormat->clear();
    if (TScreenDevision* sd = Layouts())
        for (int i = 0; i < sd->FormatCount(); ++i) cbScrDivFormat->addItem(QString::fromStdString(sd->FormatName(i)));
}

int TDlgSysSetup::SelectedLayout() const { return cbScrDivName->property("Tag").toInt(); }

// Outside an edit, fEditedLayout follows the selection, so a non-null result does not mean that
// editing is on. Handlers that change the layout test fScreenEdit as well.
TScreenLayout* TDlgSysSetup::EditedLayout() const {
    TScreenDevision* sd = Layouts();
    return sd && fEditedLayout >= 0 ? sd->GetLayout(fEditedLayout) : nullptr;
}

void TDlgSysSetup::cbScrDivFormatChange() {
    // 1.
    cbScrDivName->clear();
    cbScrDivName->setProperty("Tag", -1);
    TScreenDevision* sd = Layouts();
    const std::string name = cbScrDivFormat->currentText().toStdString();
    // 2.
    if (sd && sd->FindFormat(name, fCurFormat)) {
        bvlScrDiv->setGeometry(fBevelBounds);
        const QRect b = fBevelBounds;
        int w = b.width();
        // The monitors stand side by side, so the width counts MonitorX times. For a 340 x 250
        // frame and one 4:3 monitor, h = 340 * 3 / 4 = 255, which is too tall, so w becomes 250 *
        // 340 / 255 = 333 and h 250.
        const int div = fCurFormat.MonitorX * fCurFormat.SizeX;
        int h = div != 0 ? w * fCurFormat.SizeY / div : b.height();
        if (h >= b.height() && h > 0) {
            w = b.height() * b.width() / h;
            h = b.height();
        }
        // Centres the fitted area in the frame and leaves 2 pixels on each side for the border.
        // The size is kept at 1 or more so that the preview never becomes empty.
        pbScrPreview->setGeometry(b.left() + (b.width() - w) / 2 + 2, b.top() + (b.height() - h) / 2 + 2,
                                  std::max(1, w - 4), std::max(1, h - 4));
        bvlScrDiv->setGeometry(pbScrPreview->geometry().adjusted(-2, -2, 2, 2));
        const QRect nb = bvlScrDiv->geometry();
        // A 4 pixel bar down the middle of the frame, shown when the format spans more than one
        // monitor.
        pnlMonDiv->setGeometry(nb.left() + nb.width() / 2 - 2, nb.top(), 4, nb.height());
        pnlMonDiv->setVisible(fCurFormat.MonitorX > 1);
        // 3.
        for (int i = 0; i < sd->LayoutCount(); ++i)
            if (sd->GetLayout(i)->Format == name) cbScrDivName->addItem(QString::fromStdString(sd->DisplayName(i)), i);
    } else {
        // An unknown format leaves an empty record, so no values of the previous format stay in
        // use.
        fCurFormat = TScreenFormat();
    }
    // 4.
    cbScrDivName->setCurrentIndex(cbScrDivName->count() > 0 ? 0 : -1);
    UpdateScreenEdit();
    cbScrDivNameChange();
}

void TDlgSysSetup::cbScrDivNameChange() {
    const int item = cbScrDivName->currentIndex();
    const int index = item >= 0 ? cbScrDivName->itemData(item).toInt() : -1;
    cbScrDivName->setProperty("Tag", index);
    // While editing, the edited layout stays fixed whatever the list shows.
    if (fScreenEdit == TScreenEdit::None) fEditedLayout = index;
    TScreenLayout* l = EditedLayout();
    int image = -1;
    for (int i = 0; l && i < cbScrImage->count(); ++i)
        if (cbScrImage->itemData(i).toInt() == l->Image) image = i;
    cbScrImage->setCurrentIndex(image);
    UpdateScreenEdit();
    pbScrPreview->update();
}

// False refuses a change of tab while a layout is being edited. The edit belongs to the tab it was
// started on.
bool TDlgSysSetup::pgScreenChanging() { return fScreenEdit == TScreenEdit::None; }

void TDlgSysSetup::pgScreenChange() {
    QWidget* tab = pgScreen->currentWidget();
    for (QWidget* w : std::initializer_list<QWidget*>{lblScrDivFormat, cbScrDivFormat, lblScrDivName, cbScrDivName,
                                                      lblScrPreview, bvlScrDiv, pnlMonDiv, cbScrImage, lblScrImage,
                                                      stxtDivInfo, pbScrPreview}) {
        // setParent hides a widget, so its state is noted first and restored after. isHidden is
        // asked because isVisible would also be false for a widget whose tab is not on screen.
        const bool visible = !w->isHidden();
        w->setParent(tab);
        w->setVisible(visible);
    }
    pbScrPreview->raise();
    // Must come after the preview is raised, or the preview would cover the moving picture.
    imgScrMoveWin->raise();
    cbScrDivNameChange();
    // With no channel given, this puts the marker picture on the moving label.
    if (tab == tsScreenUser) AttachPreviewChannel(nullptr);
}

// Derives the enabled state of the editor's controls from the edit mode, the current tab and the
// selected layout. It has to run after a change to one of these or to the cells of the layout.
void TDlgSysSetup::UpdateScreenEdit() {
    const bool E = fScreenEdit != TScreenEdit::None;
    const bool design = pgScreen->currentWidget() == tsScreenDiv;
    const int sel = SelectedLayout();
    TScreenDevision* sd = Layouts();
    TScreenLayout* l = sd && sel >= 0 ? sd->GetLayout(sel) : nullptr;
    const bool formatChosen = cbScrDivFormat->currentIndex() >= 0;
    // On the design tab a new layout starts from nothing. On the user tab it takes its cells from
    // the selected layout, so there must be one.
    const bool canNew = formatChosen && !E && (design || l);
    bbtnScrNew->setEnabled(canNew);
    const bool base = canNew && l;
    bbtnScrCopy->setEnabled(base);
    // Built-in layouts can be copied but neither edited nor deleted. The test of base comes first
    // because it guarantees that l is not null.
    bbtnScrEdit->setEnabled(base && !(l->Flags & LAYOUT_BUILTIN));
    bbtnScrDelete->setEnabled(base && !(l->Flags & LAYOUT_BUILTIN));
    cbScrDivFormat->setEnabled(!E);
    cbScrDivName->setEnabled(!E);
    // The dialog cannot be closed with OK or Cancel until the edit has been saved or cancelled.
    btnOK->setEnabled(!E);
    btnCancel->setEnabled(!E);
    gbScrDivControl->setEnabled(E);
    cbScrImage->setEnabled(E);
    // Switched on with the edit; the next paint narrows the three window buttons to the case where
    // grid cells are selected.
    for (QToolButton* b : {bbtnScrDivIncX, bbtnScrDivIncY, bbtnScrDivAddWin, bbtnScrDivDelWin, bbtnScrDivFillWin}) b->setEnabled(E);
    TScreenLayout* e = EditedLayout();
    // The grid may shrink only while its last column or row is free. With cells reaching column
    // edge 3, a width of 4 can drop to 3 and then no further. Starting at 1 keeps an empty grid at
    // one column and row.
    int right = 1, bottom = 1;
    for (int i = 0; e && i < std::clamp(e->Count, 0, kLayoutMaxCount); ++i) {
        right = std::max<int>(right, e->Rects[static_cast<size_t>(i)].Right);
        bottom = std::max<int>(bottom, e->Rects[static_cast<size_t>(i)].Bottom);
    }
    bbtnScrDivDecX->setEnabled(E && e && right < e->SizeX);
    bbtnScrDivDecY->setEnabled(E && e && bottom < e->SizeY);
    bbtnScrSave->setEnabled(E && e && e->Count > 0);
    bbtnScrCancel->setEnabled(E);
    // Read before the combo box is enabled below. The device list is filled once per edit; filling
    // it on every call would reset the chosen device and drop a carried channel.
    const bool wasEnabled = cbScrDivDevice->isEnabled() && fDeviceComboFilled;
    gbScrUserControl->setEnabled(E);
    bbtnScrDivCopyAll->setEnabled(E);
    cbScrDivDevice->setEnabled(E);
    lbxScrDivChannels->setEnabled(E);
    if (E && !wasEnabled) {
        fDeviceComboFilled = true;
        cbScrDivDevice->clear();
        cbScrDivDevice->addItem(QString::fromStdString(gInterface ? gInterface->ReadMessageTextDef("ObjDeviceAll", "All devices")
                                                                  : "All devices"));
        // Devices follow the "all" entry, so item k stands for position k - 1 of the table, as
        // FillScrChannelList expects.
        if (TIPDevice_List* table = gSystem ? gSystem->IPDevices() : nullptr)
            for (int i = 0; i < table->RecordCount(); ++i)
                cbScrDivDevice->addItem(QString::fromStdString(table->GetRecord(i).Name));
        cbScrDivDevice->setCurrentIndex(0);
        cbScrDivDeviceSelect();
    }
    if (!E) fDeviceComboFilled = false;
}

// Starts an edit by one of three ways. New and Copy prepare a record and add it at once, while
// Edit works directly on the stored layout and keeps a copy for Cancel.
void TDlgSysSetup::bbtnScrDevAllClick(QObject* sender) {
    TScreenDevision* sd = Layouts();
    if (!sd || fScreenEdit != TScreenEdit::None) return;
    const bool design = pgScreen->currentWidget() == tsScreenDiv;
    const uint8_t mode = design ? NAME_INPUT_LAYOUT : NAME_INPUT_USER_LAYOUT;
    const int sel = SelectedLayout();
    TScreenLayout* cur = sel >= 0 ? sd->GetLayout(sel) : nullptr;
    TScreenLayout record;
    TScreenEdit edit = TScreenEdit::None;
    if (sender == bbtnScrNew) {
        if (design) {
            record.SizeX = 1;
            record.SizeY = 1;
            record.Format = cbScrDivFormat->currentText().toStdString();
            record.Image = -1;
            record.Flags = 0;
            record.Channels.fill(-1);
            cbScrImage->setCurrentIndex(-1);
        } else {
            if (!cur) return;
            // A new user layout takes the grid and cells of the selected one, with all channel
            // places emptied.
            record = *cur;
            record.Flags = LAYOUT_USER;
            record.Channels.fill(-1);
        }
        if (InputNameString(mode, "") != 1) return;
        edit = TScreenEdit::New;
    } else if (sender == bbtnScrCopy) {
        if (!cur) return;
        record = *cur;
        // The flags are replaced, so a copy of a built-in layout is no longer built-in and can be
        // edited. Its channels are kept.
        record.Flags = design ? 0 : LAYOUT_USER;
        if (InputNameString(mode, "") != 1) return;
        edit = TScreenEdit::Copy;
    } else if (sender == bbtnScrEdit) {
        if (!cur || (cur->Flags & LAYOUT_BUILTIN)) return;
        // Saved before the name is changed, so Cancel brings back the old name too. The shown text
        // is saved separately because the list is filled with DisplayName, not with the Name
        // field.
        fSavedLayout = *cur;
        fSavedLayoutName = cbScrDivName->currentText().toStdString();
        if (InputNameString(mode, cur->Name) != 1) return;
        edit = TScreenEdit::Edit;
        const std::string name = rtl::Utf8Truncate(InputNameText(), 32);
        cur->Name = name;
        cbScrDivName->setItemText(cbScrDivName->currentIndex(), QString::fromStdString(name));
        fEditedLayout = sel;
    }
    if (edit == TScreenEdit::None) return;
    if (edit == TScreenEdit::New || edit == TScreenEdit::Copy) {
        record.Name = rtl::Utf8Truncate(InputNameText(), 32);
        // The layout is in the table from here on, so cancelling has to delete it again. A
        // negative index means it was not added, and no edit begins.
        const int index = sd->AddUserLayout(record);
        if (index < 0) return;
        cbScrDivName->addItem(QString::fromStdString(record.Name), index);
        cbScrDivName->setCurrentIndex(cbScrDivName->count() - 1);
        // setCurrentIndex does not send activated, so the tag and the edited index are set by
        // hand.
        cbScrDivName->setProperty("Tag", index);
        fEditedLayout = index;
    }
    fScreenEdit = edit;
    // Drops the rectangle of an earlier drag, so the edit does not begin with an old selection.
    fMouseRect = TRect{0, 0, 0, 0};
    UpdateScreenEdit();
    pbScrPreview->update();
}

// Moves one side of the grid by one step and keeps it within 1 to kMaxGridSize. Cells are not
// touched: UpdateScreenEdit disables a minus button once a cell reaches the last column or row.
void TDlgSysSetup::bbtnScrDivIncXClick(QObject* sender) {
    TScreenLayout* l = EditedLayout();
    if (!l || fScreenEdit == TScreenEdit::None) return;
    if (sender == bbtnScrDivIncX) l->SizeX = std::min(kMaxGridSize, l->SizeX + 1);
    else if (sender == bbtnScrDivIncY) l->SizeY = std::min(kMaxGridSize, l->SizeY + 1);
    else if (sender == bbtnScrDivDecX) l->SizeX = std::max(1, l->SizeX - 1);
    else if (sender == bbtnScrDivDecY) l->SizeY = std::max(1, l->SizeY - 1);
    UpdateScreenEdit();
    pbScrPreview->update();
}

void TDlgSysSetup::pbScrPreviewMouseDown(int x, int y) {
    fMouseRect = TRect{0, 0, 0, 0};
    // (0, 0) means that no drag has begun. The move handler wants both coordinates above 0, so
    // moves after a press outside a design edit draw nothing.
    fDragStart = QPoint(0, 0);
    pbScrPreview->setToolTip({});
    if (pgScreen->currentWidget() == tsScreenDiv && fScreenEdit != TScreenEdit::None) fDragStart = QPoint(x, y);
}

void TDlgSysSetup::pbScrPreviewMouseMove(Qt::MouseButtons buttons, int x, int y) {
    if (pgScreen->currentWidget() == tsScreenDiv) {
        if ((buttons & Qt::LeftButton) && fDragStart.x() > 0 && fDragStart.y() > 0) {
            // Sorted, so a drag to the left or upwards also gives a rectangle with left <= right
            // and top <= bottom.
            fMouseRect = TRect{std::min(fDragStart.x(), x), std::min(fDragStart.y(), y), std::max(fDragStart.x(), x),
                               std::max(fDragStart.y(), y)};
            pbScrPreview->update();
        }
        return;
    }
    if (fScreenEdit == TScreenEdit::None) return;
    // over the bare preview the moving image is a small box at the mouse
    fCellUnderImage = -1;
    // The mouse position is turned into coordinates of the user tab, in which the label is placed.
    // mapTo needs a parent of the preview, and on this tab pgScreenChange has made tsScreenUser
    // one.
    const QPoint p = pbScrPreview->mapTo(tsScreenUser, QPoint(x, y));
    // A carried channel's picture is not shrunk here; it keeps its cell size until
    // imgScrMoveWinMouseMove snaps it to another cell.
    if (!fCarried.Channel) {
        imgScrMoveWin->setGeometry(p.x() - kMarkerSize / 2, p.y() - kMarkerSize / 2, kMarkerSize, kMarkerSize);
        imgScrMoveWin->setVisible(pbScrPreview->geometry().intersects(imgScrMoveWin->geometry()));
        imgScrMoveWin->raise();
    }
    imgScrMoveWinMouseMove(p.x(), p.y());
}

// Paints the background and the layout, then refreshes what depends on the grid selection:
// tooltip, window buttons and info text.
void TDlgSysSetup::pbScrPreviewPaint() {
    TScreenDevision* sd = Layouts();
    QPaintDevice* dev = pbScrPreview->Canvas();
    {
        // The block ends this painter before PaintLayoutPreview is given the box, because a paint
        // device can have just one active painter.
        QPainter g(dev);
        g.fillRect(QRect(QPoint(0, 0), pbScrPreview->size()),
                   DelphiColor(sd && gSystem->SkinFace() ? gSystem->SkinFace()->CamWindowPColor : 0));
    }
    const int sel = fScreenEdit != TScreenEdit::None ? fEditedLayout : SelectedLayout();
    stxtDivInfo->setVisible(sel >= 0);
    if (!sd || sel < 0) return;
    const bool editing = fScreenEdit != TScreenEdit::None;
    // The mouse rectangle is in preview pixels, while fGridSel counts grid cells. Outside an edit
    // a null pointer is passed, so an old drag has no effect.
    sd->PaintLayoutPreview(sel, pbScrPreview, fGridSel, editing ? &fMouseRect : nullptr);
    const bool any = fGridSel.Right > fGridSel.Left && fGridSel.Bottom > fGridSel.Top;
    pbScrPreview->setToolTip(any ? QString::fromStdString(rtl::Format("%d x %d", fGridSel.Right - fGridSel.Left,
                                                                      fGridSel.Bottom - fGridSel.Top))
                                 : QString());
    for (QToolButton* b : {bbtnScrDivAddWin, bbtnScrDivDelWin, bbtnScrDivFillWin}) b->setEnabled(editing && any);
    TScreenLayout* l = sd->GetLayout(sel);
    if (!l || l->SizeX <= 0 || l->SizeY <= 0) return;
    // Width to height of one grid cell, scaled for the "/3" in the text. A single 4:3 monitor with
    // a 2 x 2 grid gives (4 * 3 / 2) / (3 / 2) = 4, shown as 4/3.
    const double aspect = fCurFormat.SizeY != 0 ? (double(fCurFormat.SizeX) * fCurFormat.MonitorX * 3 / l->SizeX) /
                                                      (double(fCurFormat.SizeY) / l->SizeY)
                                                : 0;
    std::string pattern = fDivInfoPattern.empty() ? stxtDivInfo->text().toStdString() : fDivInfoPattern;
    try {
        stxtDivInfo->setText(LangToQt(rtl::Format(rtl::RuntimeFormat(LangLineBreaks(pattern)), l->SizeX, l->SizeY, l->SizeX * l->SizeY, aspect,
                                                  l->Count)));
    } catch (const std::exception&) {
        // a translated pattern that does not fit the values keeps the last text
    }
}

// Deletes the windows that the selection touches, even partly. Add and clone pass false because
// they refresh the page themselves after inserting.
void TDlgSysSetup::bbtnScrDivDelWinClick(bool repaint) {
    TScreenLayout* l = EditedLayout();
    if (!l || fScreenEdit == TScreenEdit::None) return;
    // Goes from the last window down, so a removal cannot shift the ones still to be tested.
    for (int i = std::clamp(l->Count, 0, kLayoutMaxCount) - 1; i >= 0; --i)
        if (Overlaps(l->Rects[static_cast<size_t>(i)], fGridSel)) TScreenDevision::DeleteRect(i, *l);
    if (!repaint) return;
    UpdateScreenEdit();
    pbScrPreview->update();
}

void TDlgSysSetup::bbtnScrDivAddWinClick() {
    TScreenLayout* l = EditedLayout();
    if (!l || fScreenEdit == TScreenEdit::None) return;
    // Room is made first, so the new window does not overlap an existing one.
    bbtnScrDivDelWinClick(false);
    TScreenDevision::InsertRect(TLayoutCell{static_cast<uint8_t>(fGridSel.Left), static_cast<uint8_t>(fGridSel.Top),
                                            static_cast<uint8_t>(fGridSel.Right), static_cast<uint8_t>(fGridSel.Bottom)},
                                *l);
    UpdateScreenEdit();
    // The selection has been used up. An empty rectangle keeps the next paint from selecting the
    // same cells again.
    fMouseRect = TRect{0, 0, 0, 0};
    pbScrPreview->update();
}

void TDlgSysSetup::bbtnScrDivFillWinClick() {
    TScreenLayout* l = EditedLayout();
    if (!l || fScreenEdit == TScreenEdit::None) return;
    const TRect S = fGridSel;
    // The pattern is the window whose top left corner is also that of the selection. If there is
    // none, the size stays 1 x 1 and the selection is filled with single cells.
    int a = 1, b = 1;
    for (int i = 0; i < std::clamp(l->Count, 0, kLayoutMaxCount); ++i) {
        const TLayoutCell& c = l->Rects[static_cast<size_t>(i)];
        if (c.Left == S.Left && c.Top == S.Top) {
            a = std::max(1, c.Right - c.Left);
            b = std::max(1, c.Bottom - c.Top);
            break;
        }
    }
    // Must follow the search above, since it also deletes the pattern window.
    bbtnScrDivDelWinClick(false);
    // Places whole windows only. A selection from 0 to 5 and a window 2 wide gives x = 0 and 2,
    // and the last column stays empty.
    for (int y = S.Top; y <= S.Bottom - b; y += b)
        for (int x = S.Left; x <= S.Right - a; x += a)
            TScreenDevision::InsertRect(TLayoutCell{static_cast<uint8_t>(x), static_cast<uint8_t>(y),
                                                    static_cast<uint8_t>(x + a), static_cast<uint8_t>(y + b)},
                                        *l);
    UpdateScreenEdit();
    fMouseRect = TRect{0, 0, 0, 0};
    pbScrPreview->update();
}

void TDlgSysSetup::cbScrImageChange() {
    TScreenLayout* l = EditedLayout();
    if (!l || fScreenEdit == TScreenEdit::None || cbScrImage->currentIndex() < 0) return;
    // Written straight into the layout; Cancel takes it back together with the other changes.
    l->Image = cbScrImage->currentData().toInt();
}

// Ends an edit. Save stores the layout; Cancel restores the saved copy after Edit, or deletes the
// layout that New or Copy had added.
void TDlgSysSetup::bbtnScrDivStopEidtClick(QObject* sender) {
    TScreenDevision* sd = Layouts();
    if (!sd || fScreenEdit == TScreenEdit::None) return;
    // A channel still being carried gets its window and preview back before the edit is closed.
    AttachPreviewChannel(nullptr);
    const TScreenEdit edit = fScreenEdit;
    const int index = fEditedLayout;
    bool refreshFormats = false;
    if (sender == bbtnScrSave) {
        sd->SaveLayout(index, true);
    } else if (edit == TScreenEdit::Edit) {
        if (TScreenLayout* l = sd->GetLayout(index)) *l = fSavedLayout;
        if (cbScrDivName->currentIndex() >= 0)
            cbScrDivName->setItemText(cbScrDivName->currentIndex(), QString::fromStdString(fSavedLayoutName));
    } else {
        // The name list still has an item for the deleted layout, so the lists are rebuilt below.
        sd->DeleteLayout(index);
        refreshFormats = true;
    }
    // Has to come before the lists are rebuilt, because cbScrDivNameChange moves fEditedLayout
    // only when no edit is running.
    fScreenEdit = TScreenEdit::None;
    if (refreshFormats) {
        const int format = cbScrDivFormat->currentIndex();
        RefreshScreenFormats();
        // The same format is chosen again if its position still exists, otherwise the first one.
        cbScrDivFormat->setCurrentIndex(format < cbScrDivFormat->count() ? format : 0);
        cbScrDivFormatChange();
    } else {
        fEditedLayout = SelectedLayout();
    }
    UpdateScreenEdit();
    pbScrPreview->update();
}

// Deletes the selected layout after three tests: it is not built-in, no readable user group lists
// it, and the user says yes.
void TDlgSysSetup::bbtnScrDeleteClick() {
    TScreenDevision* sd = Layouts();
    const int sel = SelectedLayout();
    TScreenLayout* l = sd && sel >= 0 ? sd->GetLayout(sel) : nullptr;
    if (!l || !gInterface) return;
    if (l->Flags & LAYOUT_BUILTIN) {
        gInterface->ShowMessageKey("DlgSysSetMon_OnDivSysDel", TMsgDlgType::mtWarning, mbOK);
        return;
    }
    if (gUser) {
        std::vector<std::string> groups = gUser->GetGroupNames();
        for (const auto& name : groups) {
            std::string key;
            TUserGroupRecord g;
            gUser->FindRecordKey("GR", name, key);
            // A group with no key or one that cannot be read is skipped, so it does not block the
            // deletion.
            if (key.empty() || gUser->ReadGroup(key, g) != urOk) continue;
            // Groups refer to a layout by its index. The first group found is named in the
            // warning.
            if (std::find(g.Layouts.begin(), g.Layouts.end(), sel) != g.Layouts.end()) {
                gInterface->ShowMessageKeyFmt("DlgSysSetMon_OnDivUseDel", g.Name, TMsgDlgType::mtWarning, mbOK, 0, 0);
                return;
            }
        }
    }
    if (gInterface->ShowMessageKeyFmt("DlgSysSetMon_OnDivDelete", l->Name, TMsgDlgType::mtConfirmation, mbYesNo, 0, 0) !=
        mrYes)
        return;
    sd->DeleteLayout(sel);
    const int format = cbScrDivFormat->currentIndex();
    RefreshScreenFormats();
    cbScrDivFormat->setCurrentIndex(format < cbScrDivFormat->count() ? format : 0);
    cbScrDivFormatChange();
}

// ---------------------------------------------------------------------------------------
// Placing channels

void TDlgSysSetup::FillScrChannelList() {
    lbxScrDivChannels->clear();
    lbxScrDivChannels->setProperty("Tag", -1);
    imgScrMoveWin->hide();
    TDSP_List* list = ChannelList();
    if (!list) return;
    // Item 0 lists the whole channel list; item k the channels of the connected device at
    // position k - 1 of the device table.
    const int item = cbScrDivDevice->currentIndex();
    // Used without a test of gSystem, because a non-null channel list has already shown that it
    // exists.
    TIPDevice_List* table = gSystem->IPDevices();
    TIPD_Abstract* device = item > 0 && table && item - 1 < table->DeviceCount() ? table->Device(item - 1) : nullptr;
    // A chosen item without a device at its position leaves the list empty instead of showing all
    // channels.
    if (item != 0 && !device) return;
    TScreenLayout* l = EditedLayout();
    for (int p = 0; p < list->GetCount(); ++p) {
        TVAC_Abstract* ch = list->GetChannel(p);
        if (!ch) continue;
        if (device && !device->HasComponent(dynamic_cast<TVACIP_Abstract*>(ch))) continue;
        // During an edit, channels without an index and those already placed in the layout are
        // left out, so the list shows what can still be placed.
        if (fScreenEdit != TScreenEdit::None && l && (ch->fIniIndex < 0 || InLayout(*l, ch->fIniIndex))) continue;
        std::string name;
        ch->GetSysName(name);
        auto* it = new QListWidgetItem(QString::fromStdString(name), lbxScrDivChannels);
        // Stores the position in the channel list. The layout stores fIniIndex, which is a
        // different number.
        it->setData(Qt::UserRole, p);
    }
}

void TDlgSysSetup::cbScrDivDeviceSelect() {
    // A carried channel is given back first, since the new list may not contain it.
    AttachPreviewChannel(nullptr);
    FillScrChannelList();
}

// Picks up the double-clicked channel: its preview is moved to the user tab and started over the
// preview box, ready to be carried to a cell.
void TDlgSysSetup::lbxScrDivChannelsDblClick() {
    imgScrMoveWin->hide();
    QListWidgetItem* it = lbxScrDivChannels->currentItem();
    TDSP_List* list = ChannelList();
    if (!it || !list) return;
    const int place = it->data(Qt::UserRole).toInt();
    TVAC_Abstract* ch = list->GetChannel(place);
    if (!ch) return;
    lbxScrDivChannels->setProperty("Tag", ch->fIniIndex);
    if (ch->fIniIndex < 0) return;
    // Must come before the preview rectangle and mode are changed, because it saves the old values
    // for the way back.
    AttachPreviewChannel(ch);
    QRect r = pbScrPreview->geometry();
    // With several monitors the picture starts out covering the first one, for example 168 of 336
    // pixels for two.
    if (fCurFormat.MonitorX > 1) r.setWidth(r.width() / fCurFormat.MonitorX);
    // QRect::right() is the last pixel inside while the TRect edge is one past it. Left 202 and
    // width 336 give right() = 537 and an edge of 538.
    ch->fPreviewRect = TRect{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
    // The view right is looked up by position in the channel list, not by fIniIndex. Without it,
    // mode 0 is passed.
    const bool view = gUser && gUser->CurGroup().ViewSet.Has(place);
    ch->SetPreview(view ? kPreviewSecondStream : 0);
    imgScrMoveWin->setGeometry(r);
    imgScrMoveWin->show();
    imgScrMoveWin->raise();
    if (SetPaintGuard) SetPaintGuard(3);
}

// Takes coordinates of the user tab from both the preview and the moving label. It finds the cell
// under the mouse, notes it for the click, and moves the picture there.
void TDlgSysSetup::imgScrMoveWinMouseMove(int x, int y) {
    if (pgScreen->currentWidget() != tsScreenUser || fScreenEdit == TScreenEdit::None) return;
    // Cleared first, so a click outside the cells changes no place.
    fCellUnderImage = -1;
    const QRect pv = pbScrPreview->geometry();
    if (!pv.contains(x, y)) {
        // The marker disappears outside the preview, while a carried picture stays at its last
        // cell.
        if (!fCarried.Channel) imgScrMoveWin->hide();
        return;
    }
    imgScrMoveWin->show();
    TScreenLayout* l = EditedLayout();
    if (!l || l->SizeX <= 0 || l->SizeY <= 0) return;
    const double kx = double(pv.width()) / l->SizeX, ky = double(pv.height()) / l->SizeY;
    const int mx = x - pv.left(), my = y - pv.top();
    for (int i = 0; i < std::clamp(l->Count, 0, kLayoutMaxCount); ++i) {
        const TLayoutCell& c = l->Rects[static_cast<size_t>(i)];
        // Both edges are rounded from grid lines, so neighbours meet without gap or overlap. For 3
        // columns on 100 pixels the lines are at 0, 33 and 67, and the first cell covers pixels 0
        // to 32.
        const QRect cell(QPoint(static_cast<int>(std::lround(c.Left * kx)), static_cast<int>(std::lround(c.Top * ky))),
                         QPoint(static_cast<int>(std::lround(c.Right * kx)) - 1, static_cast<int>(std::lround(c.Bottom * ky)) - 1));
        if (!cell.contains(mx, my)) continue;
        if (fCarried.Channel) {
            imgScrMoveWin->setGeometry(cell.translated(pv.topLeft()));
            const QRect g = imgScrMoveWin->geometry();
            fCarried.Channel->fPreviewRect = TRect{g.left(), g.top(), g.right() + 1, g.bottom() + 1};
            // The channel's own panel has to follow the picture, since it was moved to this tab as
            // well.
            if (auto* panel = dynamic_cast<QWidget*>(fCarried.Channel->fPanel)) panel->setGeometry(g);
        } else {
            imgScrMoveWin->setGeometry(x - kMarkerSize / 2, y - kMarkerSize / 2, kMarkerSize, kMarkerSize);
        }
        fCellUnderImage = i;
        break;
    }
}

// With a channel in hand the click puts it into the cell; with the bare marker it empties the
// cell. In both cases, and also outside the cells, the carried channel is then given back.
void TDlgSysSetup::imgScrMoveWinClick() {
    TScreenLayout* l = EditedLayout();
    if (l && fCellUnderImage >= 0 && fCellUnderImage < kLayoutCells) {
        if (fCarried.Channel) {
            l->Channels[static_cast<size_t>(fCellUnderImage)] = static_cast<int16_t>(fCarried.Channel->fIniIndex);
        } else {
            l->Channels[static_cast<size_t>(fCellUnderImage)] = -1;
            FillScrChannelList();
            pbScrPreview->update();
        }
    }
    AttachPreviewChannel(nullptr);
    lbxScrDivChannels->clearSelection();
    lbxScrDivChannels->setProperty("Tag", -1);
    // Filled again because a placed channel leaves the list and a freed one returns to it.
    FillScrChannelList();
    pbScrPreview->update();
}

// Fills the empty cells in order with the listed channels, so the device filter applies. Occupied
// cells stay: places 7, -1, -1 and a list of 3 and 5 give 7, 3, 5.
void TDlgSysSetup::bbtnScrDivCopyAllClick() {
    AttachPreviewChannel(nullptr);
    TScreenLayout* l = EditedLayout();
    TDSP_List* list = ChannelList();
    if (l && list && lbxScrDivChannels->count() > 0) {
        int next = 0;
        for (int i = 0; i < std::clamp(l->Count, 0, kLayoutMaxCount) && next < lbxScrDivChannels->count(); ++i) {
            if (l->Channels[static_cast<size_t>(i)] != -1) continue;
            while (next < lbxScrDivChannels->count()) {
                // next moves on even when a channel is passed over and is not reset between cells,
                // so each list entry is tried once.
                TVAC_Abstract* ch = list->GetChannel(lbxScrDivChannels->item(next++)->data(Qt::UserRole).toInt());
                if (ch && ch->fIniIndex >= 0 && !InLayout(*l, ch->fIniIndex)) {
                    l->Channels[static_cast<size_t>(i)] = static_cast<int16_t>(ch->fIniIndex);
                    break;
                }
            }
        }
    }
    FillScrChannelList();
    pbScrPreview->update();
}

// The one place where a channel changes hands. fCarried keeps the window, panel parent, preview
// rectangle and mode it had before, and a call with null or another channel restores them.
void TDlgSysSetup::AttachPreviewChannel(TVAC_Abstract* channel) {
    // 1. give the carried channel back
    if (fCarried.Channel && fCarried.Channel != channel) {
        TVAC_Abstract* c = fCarried.Channel;
        // The preview is stopped before its panel and window change, and started again in its old
        // mode once both are back.
        c->SetPreview(PREVIEW_OFF);
        if (auto* panel = dynamic_cast<QWidget*>(c->fPanel)) {
            panel->setWindowTitle({});
            // setParent hides the panel, so it has to be shown again afterwards.
            panel->setParent(fCarried.PanelParent.data());
            panel->setEnabled(true);
            panel->show();
            panel->raise();
        }
        c->SetWindowHandle(fCarried.Window);
        c->fPreviewRect = fCarried.PreviewRect;
        c->SetPreview(fCarried.PreviewMode);
        fCarried = TCarried();
        if (SetPaintGuard) SetPaintGuard(-1);
    }
    if (!imgScrMoveWin) return;
    // 2. no channel: the marker
    if (!channel) {
        QPixmap marker(TCommandImageList::kSize, TCommandImageList::kSize);
        marker.fill(Qt::white);
        if (TDM* dm = DataModule()) {
            QPainter g(&marker);
            g.drawPixmap(0, 0, dm->imgLstAct.Image(kMarkerImage));
        }
        // The colour of the top left pixel is taken as background and made transparent.
        marker.setMask(marker.createMaskFromColor(marker.toImage().pixelColor(0, 0)));
        imgScrMoveWin->setPixmap(marker);
        imgScrMoveWin->setScaledContents(true);
        imgScrMoveWin->setCursor(Qt::PointingHandCursor);
        return;
    }
    // The channel is already being carried. Going on would overwrite the saved state with the
    // temporary one, and the original could not be restored.
    if (fCarried.Channel == channel) return;
    // 3. carry the channel
    fCarried.Channel = channel;
    // Read before SetPreview(PREVIEW_OFF), which could change the values to be restored.
    fCarried.Window = channel->fWindow;
    fCarried.PreviewRect = channel->fPreviewRect;
    fCarried.PreviewMode = channel->fPreviewMode;
    channel->SetPreview(PREVIEW_OFF);
    if (auto* panel = dynamic_cast<QWidget*>(channel->fPanel)) {
        fCarried.PanelParent = panel->parentWidget();
        panel->setWindowTitle(QString::fromStdString(
            gInterface ? gInterface->ReadMessageTextDef("DlgSysSetMon_WaitConnect", "Connecting...") : "Connecting..."));
        panel->setParent(tsScreenUser);
        panel->show();
        panel->raise();
        // A disabled panel takes no mouse input of its own while it lies over the preview.
        panel->setEnabled(false);
    }
    // Created at the first use and then kept for later channels. The preview itself is not started
    // here; lbxScrDivChannelsDblClick does that after setting the rectangle.
    if (!fSurface) fSurface = video::TVideoSurface::Create(pbScrPreview->width(), pbScrPreview->height());
    channel->SetWindowHandle(fSurface);
    channel->SetPreviewRate(25);
    imgScrMoveWin->setCursor(Qt::SizeAllCursor);
    // The picture on the moving label is the channel's name over the skin's bitmap, or over plain
    // black when the file is missing or cannot be loaded.
    QImage picture(pbScrPreview->size(), QImage::Format_RGB32);
    picture.fill(Qt::black);
    const std::string file = os::ProgramPath("Skins\\BackPicture.bmp");
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) {
        QImage loaded(QString::fromStdString(file));
        if (!loaded.isNull()) picture = loaded.convertToFormat(QImage::Format_RGB32);
    }
    std::string name;
    channel->GetSysName(name);
    QPainter g(&picture);
    QFont font("Times New Roman", 32);
    g.setFont(font);
    const QString text = QString::fromStdString(name);
    // Shrinks the font until the name fits half the picture's width, for example 168 of 336
    // pixels. The lower limit of 1 ends the loop for a very long name.
    while (g.fontMetrics().horizontalAdvance(text) > picture.width() / 2 && font.pointSize() > 1) {
        font.setPointSize(font.pointSize() - 1);
        g.setFont(font);
    }
    g.setPen(DelphiColor(gSystem && gSystem->SkinFace() ? gSystem->SkinFace()->CamWindowBAColor : 0xFFFFFF));
    const int tw = g.fontMetrics().horizontalAdvance(text);
    g.drawText((picture.width() - tw) / 2, (picture.height() + g.fontMetrics().height()) / 2, text);
    g.end();
    imgScrMoveWin->setPixmap(QPixmap::fromImage(picture));
    imgScrMoveWin->setScaledContents(true);
    imgScrMoveWin->show();
}
