/*
 * Runs one reused modal dialog that shows the stored check protocols of IP devices and lets the
 * user start a check, clear results or erase protocols. The checker works on one loaded device at
 * a time: LoadDevice comes first, and the reading, clearing or saving after it applies to that
 * device. PrepareCheckDevice resets the tab and sort and starts a timer, showing the dialog fills
 * both lists, and ShowCheckDevice stops the timer after the modal loop. The timer polls the
 * checker, which is how the end of a check is noticed. Row colours and counter sorting are read
 * back from the cell texts of the status list, so the format of those cells matters.
 */
#include "ui/DlgChkDev.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <vector>

#include "core/TInterface.h"
#include "engine/TSystem.h"
#include "ipdevices/TIPDevice_List.h"
#include "ipdevices/TZozuIPDevCheck.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"
#include "ui/ButtonDialog.h"
#include "ui/ControlMaker.h"
#include "ui/DM.h"
#include "ui/LocalizedForm.h"
#include "ui/PaneTabWidget.h"

namespace {

// A QPointer turns null by itself when the dialog is destroyed, so DlgCheckDevice() cannot hand
// out a dangling pointer.
QPointer<TDlgCheckDevice> gDlg;

// Data of a status row: its protocol section, its place in the order of the file and its
// date-time.
constexpr int kSectionRole = Qt::UserRole;
// Counts the rows made, not the sections: if section 1 of 0..2 fails to load, the rows hold orders
// 0 and 1 but sections 0 and 2.
constexpr int kOrderRole = Qt::UserRole + 1;
constexpr int kDateRole = Qt::UserRole + 2;
// Data of an operation row: its result code.
constexpr int kCodeRole = Qt::UserRole;

constexpr int kMaxColumnNeed = 150;
// The most localized info lists the dialog keeps.
constexpr size_t kMaxInfoTexts = 4096;
// Both prefixes must stay equally long, because StripPrefix removes the length of this one for
// either.
const QString kPrefixDown = QStringLiteral("[>] ");
const QString kPrefixUp = QStringLiteral("[<] ");

using uiform::Make;

QTreeWidget* List(QWidget* parent, const char* name, const QStringList& columns, int x, int y, int w, int h) {
    auto* t = Make<QTreeWidget>(parent, name, {}, x, y, w, h);
    t->setColumnCount(static_cast<int>(columns.size()));
    t->setHeaderLabels(columns);
    t->setRootIsDecorated(false);
    // SortStatusLog orders the rows itself; the built-in sort would compare counters as text and
    // put "10" before "9".
    t->setSortingEnabled(false);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    // Rows of one height: hundreds of protocols are laid out without measuring each row.
    t->setUniformRowHeights(true);
    return t;
}

// The initial "-" is also what the timer shows while nothing is being checked, so the first idle
// tick sees no change and does not refill the lists.
QLabel* Value(QWidget* parent, const char* name, int y, const QColor& colour) {
    auto* l = Make<QLabel>(parent, name, "-", 220, y, 200, 20);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, colour);
    l->setPalette(p);
    return l;
}

// The lowest byte is red and the third is blue: 0xFF8040 gives red 0x40, green 0x80 and blue 0xFF.
// The top byte is ignored.
QColor DelphiColour(uint32_t c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

QString Q(const std::string& s) { return QString::fromStdString(s); }

QString StripPrefix(QString s) {
    if (s.startsWith(kPrefixDown) || s.startsWith(kPrefixUp)) s.remove(0, kPrefixDown.size());
    return s;
}

// The number before the first blank ("-" counts 0).
long long CounterValue(const QString& cell) {
    // Works on the cells made by CounterCell: "12 : text" gives 12, while "-" and "- : text" both
    // fail to parse and give 0.
    const QString head = cell.section(' ', 0, 0);
    bool ok = false;
    const long long v = head.toLongLong(&ok);
    return ok ? v : 0;
}

// A counter cell: the number or "-", then " : " and the localized info list when it is not empty.
QString CounterCell(int32_t count, const std::string& info, const QString& localized) {
    // A zero count with an info list becomes "- : text", which is not equal to "-", so
    // StatusRowColour still treats that column as set.
    const QString number = count == 0 ? QStringLiteral("-") : QString::number(count);
    return info.empty() ? number : number + QStringLiteral(" : ") + localized;
}

}  // namespace

// Null while there is no system object, so callers test the result before using it.
TZozuIPDevCheck* TDlgCheckDevice::Check() { return gSystem ? gSystem->IPDevCheck() : nullptr; }

// Builds the controls at fixed coordinates, then connects the signals. No data is loaded here;
// that happens at each showing, through showEvent.
TDlgCheckDevice::TDlgCheckDevice() : QDialog(nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName("DlgCheckDevice");
    setWindowTitle("Check device state");
    setFixedSize(640, 540);
    imgRecSelect = Make<QLabel>(this, "imgRecSelect", {}, 8, 8, 32, 32);
    // The icon is optional: without the data module, the action or a valid image index the label
    // stays empty.
    if (TDM* dm = DataModule(); dm && dm->actCheckDevice && dm->imgLstAct.Valid(dm->actCheckDevice->ImageIndex))
        imgRecSelect->setPixmap(dm->imgLstAct.Image(dm->actCheckDevice->ImageIndex));
    lblInfo = Make<QLabel>(this, "lblInfo",
                           "The station checks the IP devices marked for the check one at a time and keeps a protocol "
                           "of each.",
                           48, 8, 584, 36);
    lblInfo->setWordWrap(true);
    gbCheckStatistic = Make<QGroupBox>(this, "gbCheckStatistic", "Check statistic", 8, 48, 624, 112);
    lblChkDevNum = Make<QLabel>(gbCheckStatistic, "lblChkDevNum", "Number of checking devices", 10, 20, 200, 20);
    lblChkDevWrn = Make<QLabel>(gbCheckStatistic, "lblChkDevWrn", "Number of warining", 10, 42, 200, 20);
    lblChkDevErr = Make<QLabel>(gbCheckStatistic, "lblChkDevErr", "Number of errors:", 10, 64, 200, 20);
    lblDevNowCheck = Make<QLabel>(gbCheckStatistic, "lblDevNowCheck", "Now checking device:", 10, 86, 200, 20);
    lblValDevNum = Value(gbCheckStatistic, "lblValDevNum", 20, palette().color(QPalette::WindowText));
    lblValDevWrn = Value(gbCheckStatistic, "lblValDevWrn", 42, QColor(0x80, 0, 0));
    lblValDevErr = Value(gbCheckStatistic, "lblValDevErr", 64, QColor(0xFF, 0, 0));
    lblValDevNowCheck = Value(gbCheckStatistic, "lblValDevNowCheck", 86, QColor(0, 0x80, 0));
    pcCheckPages = Make<TPaneTabWidget>(this, "pcCheckPages", {}, 8, 166, 624, 330);

    tsStatus = new QWidget();
    tsStatus->setObjectName("tsStatus");
    pcCheckPages->addTab(tsStatus, "Status log");
    lvDevStatus = List(tsStatus, "lvDevStatus", {"Device", "DateTime", "OK", "Errors", "Warinigs"}, 8, 8, 604, 250);
    lvDevStatus->setToolTip("Double click on line switch to device protocol detail");
    // The header reports sectionClicked only for clickable sections, and sorting hangs on that
    // signal.
    lvDevStatus->header()->setSectionsClickable(true);
    bbtnDevClear = Make<QPushButton>(tsStatus, "bbtnDevClear", "Clear", 8, 266, 120, 26);
    bbtnDevClearAll = Make<QPushButton>(tsStatus, "bbtnDevClearAll", "Clear All", 136, 266, 120, 26);
    bbtnStatusErase = Make<QPushButton>(tsStatus, "bbtnStatusErase", "Status erase", 492, 266, 120, 26);

    tsCheck = new QWidget();
    tsCheck->setObjectName("tsCheck");
    pcCheckPages->addTab(tsCheck, "Check device");
    lblDevSelect = Make<QLabel>(tsCheck, "lblDevSelect", "Device to control", 8, 10, 150, 22);
    cbDevList = Make<QComboBox>(tsCheck, "cbDevList", {}, 160, 8, 320, 26);
    bbtnDevCheck = Make<QPushButton>(tsCheck, "bbtnDevCheck", "Check", 492, 8, 120, 26);
    lblDevCheckInfo = Make<QLabel>(tsCheck, "lblDevCheckInfo", "Device check status information", 8, 42, 604, 20);
    lvDevCheck = List(tsCheck, "lvDevCheck", {"Operation", "Check result", "Action", "Comments"}, 8, 64, 604, 228);

    btnClose = Make<QPushButton>(this, "btnClose", "Close", 552, 504, 80, 28);
    // Only created here. PrepareCheckDevice starts it, and it then ticks four times a second.
    tmrUpdate = new QTimer(this);
    tmrUpdate->setObjectName("tmrUpdate");
    tmrUpdate->setInterval(250);

    connect(btnClose, &QPushButton::clicked, this, [this] { done(mrOk); });
    // The activated signal comes from a user's choice only. Code that calls setCurrentIndex must
    // therefore call cbDevListSelect itself, as FormActivate and lvDevStatusDblClick do.
    connect(cbDevList, &QComboBox::activated, this, [this](int) { cbDevListSelect(); });
    connect(lvDevStatus, &QTreeWidget::itemSelectionChanged, this, [this] { lvDevStatusSelectItem(); });
    connect(lvDevStatus->header(), &QHeaderView::sectionClicked, this, [this](int c) { lvDevStatusColumnClick(c); });
    connect(lvDevStatus, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* it, int) { lvDevStatusDblClick(it); });
    // The shade of a row depends on whether it is the current one, so moving the current item
    // needs a repaint.
    connect(lvDevCheck, &QTreeWidget::currentItemChanged, this, [this] { PaintRows(lvDevCheck); });
    connect(bbtnDevClear, &QPushButton::clicked, this, [this] { bbtnDevClearClick(bbtnDevClear); });
    connect(bbtnDevClearAll, &QPushButton::clicked, this, [this] { bbtnDevClearClick(bbtnDevClearAll); });
    connect(bbtnStatusErase, &QPushButton::clicked, this, [this] { bbtnStatusEraseClick(); });
    connect(bbtnDevCheck, &QPushButton::clicked, this, [this] { bbtnDevCheckClick(); });
    connect(tmrUpdate, &QTimer::timeout, this, [this] { tmrUpdateTimer(); });
}

void TDlgCheckDevice::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    PlaceAtOwnButton();
    FormActivate();
}

// The flag makes FormActivate return at once if it is reached while the dialog is being moved;
// showEvent calls it again afterwards with the flag down.
void TDlgCheckDevice::PlaceAtOwnButton() {
    fPlacing = true;
    PlaceAtButton(this, fButton);
    fPlacing = false;
}

// Rebuilds the device choice and both lists from the current data, leaving no device chosen.
void TDlgCheckDevice::FormActivate() {
    if (fPlacing) return;
    cbDevList->clear();
    if (TIPDevice_List* t = gSystem ? gSystem->IPDevices() : nullptr) {
        for (int32_t i = 0; i < t->RecordCount(); ++i) {
            const TIPDeviceRecord r = t->GetRecord(i);
            // The item data keeps the index in the device list, which differs from the combo row:
            // if only devices 0 and 2 are marked, rows 0 and 1 carry 0 and 2.
            if (r.DevAutoCheck) cbDevList->addItem(Q(r.Name), i);
        }
    }
    // A combo box selects its first item by itself when it is filled, so the choice is taken back
    // here. The next call then disables Check and empties the operation list.
    cbDevList->setCurrentIndex(-1);
    cbDevListSelect();
    FillStatusLog();
    // The box opens once the dialog is on screen, not from inside its showing.
    if (cbDevList->count() == 0 && gInterface)
        QMetaObject::invokeMethod(
            this,
            [] {
                // Tested again because this runs later, from the event loop.
                if (gInterface)
                    gInterface->ShowMessageKey("DlgIPDevChkNoRegistredDevice", TMsgDlgType::mtWarning, mbOK);
            },
            Qt::QueuedConnection);
}

// Needs a checker that is idle and a valid chosen device. It has to be called again whenever one
// of these changes.
void TDlgCheckDevice::UpdateCheckButton() {
    TZozuIPDevCheck* c = Check();
    bbtnDevCheck->setEnabled(c && !c->Checking() && fDevPlace >= 0);
}

// Turns the combo choice into fDevPlace, or -1 when nothing valid is chosen, then refreshes the
// button and the operations. The place only gates the Check button here; the check and the
// protocol lookup go by the device name.
void TDlgCheckDevice::cbDevListSelect() {
    fDevPlace = -1;
    TIPDevice_List* t = gSystem ? gSystem->IPDevices() : nullptr;
    const int i = cbDevList->currentIndex();
    if (i >= 0 && t) {
        const int32_t place = cbDevList->itemData(i).toInt();
        // The index was stored when the combo was filled, so it is validated against the list as
        // it is now.
        if (t->IsValidIndex(place)) fDevPlace = place;
    }
    UpdateCheckButton();
    FillCheckProtocol();
}

// Reads every stored section through the checker, which leaves the last one loaded. Code that
// needs a certain device afterwards has to load it again, as FillCheckProtocol does.
void TDlgCheckDevice::FillStatusLog() {
    lvDevStatus->clear();
    // The rows are made apart and handed to the list at once.
    QList<QTreeWidgetItem*> rows;
    if (TZozuIPDevCheck* c = Check()) {
        const int32_t count = c->Count();
        rows.reserve(std::max<int32_t>(count, 0));
        int order = 0;
        for (int32_t n = 0; n < count; ++n) {
            // A section that cannot be loaded gets no row, so a row's position must not be used as
            // its section number.
            if (!c->LoadDevice(n)) continue;
            const TIPDevProtocol p = c->Protocol();
            auto* it = new QTreeWidgetItem();
            it->setText(0, Q(p.Name));
            it->setText(1, p.DateTime == 0 ? QStringLiteral("-") : Q(rtl::DateTimeToIsoText(p.DateTime)));
            it->setText(2, p.CountOk == 0 ? QStringLiteral("-") : QString::number(p.CountOk));
            it->setText(3, CounterCell(p.CountErr, p.InfoErr, InfoText(p.InfoErr)));
            it->setText(4, CounterCell(p.CountWar, p.InfoWar, InfoText(p.InfoWar)));
            it->setData(0, kSectionRole, n);
            it->setData(0, kOrderRole, order++);
            it->setData(0, kDateRole, p.DateTime);
            // Must follow the setText calls: the colour is derived from the texts, and the item
            // has only as many columns as have been set.
            SetRowColour(it, StatusRowColour(it, false));
            rows.push_back(it);
        }
    }
    lvDevStatus->addTopLevelItems(rows);
    SortStatusLog();
    FitColumns(lvDevStatus);
    UpdateButtons();
}

// Localizes an info list once and keeps the result until the interface generation changes or the
// cache grows past its limit. The returned reference points into the cache, and a later call may
// empty it, so use or copy it at once.
const QString& TDlgCheckDevice::InfoText(const std::string& Info) {
    const uint32_t generation = gInterface ? gInterface->Generation() : 0;
    // The clearing comes before the lookup, so the entry returned below is still alive.
    if (generation != fInfoTextsGeneration || fInfoTexts.size() > kMaxInfoTexts) {
        fInfoTexts.clear();
        fInfoTextsGeneration = generation;
    }
    auto it = fInfoTexts.find(Info);
    if (it == fInfoTexts.end()) it = fInfoTexts.emplace(Info, Q(TZozuIPDevCheck::LocalizeMarkers(Info))).first;
    return it->second;
}

void TDlgCheckDevice::UpdateButtons() {
    const bool rows = lvDevStatus->topLevelItemCount() > 0;
    bbtnDevClearAll->setEnabled(rows);
    bbtnStatusErase->setEnabled(rows);
    bbtnDevClear->setEnabled(rows && !lvDevStatus->selectedItems().isEmpty());
}

void TDlgCheckDevice::lvDevStatusSelectItem() {
    UpdateButtons();
    PaintRows(lvDevStatus);
}

// The worst result wins: errors, then warnings, then OK. A row with cells "5", "-" and "2 : text"
// for OK, errors and warnings is yellow. A row with three "-" cells gets 0, meaning no colour.
uint32_t TDlgCheckDevice::StatusRowColour(const QTreeWidgetItem* Item, bool Focused) {
    const uint32_t base = Focused ? kCheckRowFocusedBase : kCheckRowBase;
    if (!Item) return 0;
    if (Item->text(3) != "-") return base | kCheckRowRed;
    if (Item->text(4) != "-") return base | kCheckRowYellow;
    if (Item->text(2) != "-") return base | kCheckRowGreen;
    return 0;
}

uint32_t TDlgCheckDevice::OperationRowColour(int32_t Code, bool Focused) {
    const uint32_t base = Focused ? kCheckRowFocusedBase : kCheckRowBase;
    switch (Code) {
        case IPCHK_RES_OK:
            return base | kCheckRowGreen;
        case IPCHK_RES_WARNING:
            return base | kCheckRowYellow;
        case IPCHK_RES_ERROR:
            return base | kCheckRowRed;
        default:
            return 0;
    }
}

// Colour 0 stands for the default background, not for black.
void TDlgCheckDevice::SetRowColour(QTreeWidgetItem* Item, uint32_t Colour) {
    const QBrush brush = Colour == 0 ? QBrush() : QBrush(DelphiColour(Colour));
    // Column 0 speaks for the whole row because the columns are always coloured together; an
    // unchanged row is left alone and causes no repaint.
    if (Item->background(0) == brush) return;
    for (int col = 0; col < Item->columnCount(); ++col) Item->setBackground(col, brush);
}

// Recolours all rows, since both the old and the new current row change shade. The status list is
// judged by its texts, the operation list by the stored result code.
void TDlgCheckDevice::PaintRows(QTreeWidget* List) {
    for (int i = 0; i < List->topLevelItemCount(); ++i) {
        QTreeWidgetItem* it = List->topLevelItem(i);
        const bool focused = List->currentItem() == it;
        SetRowColour(it, List == lvDevStatus ? StatusRowColour(it, focused)
                                             : OperationRowColour(it->data(0, kCodeRole).toInt(), focused));
    }
}

// Shares the list's width among the columns in proportion to their widest text, each capped at
// kMaxColumnNeed. With five columns needing 100 each in a list 604 wide, total is 500 + 5 + 15 =
// 520 and each column gets 100 * 604 / 520 = 116.
void TDlgCheckDevice::FitColumns(QTreeWidget* List) {
    // Text widths are kept per font: the lists show the same texts again at every refresh.
    static QHash<QString, int> widths;
    static QString fontKey;
    const QFontMetrics fm(List->font());
    // The cache serves both lists, so a change of font empties it; the size limit keeps it from
    // growing without end.
    if (fontKey != List->font().key() || widths.size() > 20000) {
        widths.clear();
        fontKey = List->font().key();
    }
    auto width = [&](const QString& text) {
        auto it = widths.constFind(text);
        if (it != widths.constEnd()) return *it;
        const int w = fm.horizontalAdvance(text);
        widths.insert(text, w);
        return w;
    };
    const int n = List->columnCount();
    std::vector<int> need(size_t(n), 0);
    long long sum = 0;
    for (int c = 0; c < n; ++c) {
        int w = width(List->headerItem()->text(c));
        // Stops measuring once the cap is reached, as longer texts could not change the result.
        for (int i = 0; i < List->topLevelItemCount() && w < kMaxColumnNeed; ++i)
            w = std::max(w, width(List->topLevelItem(i)->text(c)));
        need[size_t(c)] = std::min(w, kMaxColumnNeed);
        sum += need[size_t(c)];
    }
    const long long total = sum + n + 15;
    for (int c = 0; c < n; ++c) List->setColumnWidth(c, int(need[size_t(c)] * List->width() / total));
}

// Repeated clicks on one column go through 1, -1 and 0, that is largest first, smallest first and
// the order of the file. Another column starts at 1 again.
void TDlgCheckDevice::lvDevStatusColumnClick(int Column) {
    if (Column == fSortColumn) {
        fSortDirection = fSortDirection == 0 ? 1 : fSortDirection == 1 ? -1 : 0;
    } else {
        fSortColumn = Column;
        fSortDirection = 1;
    }
    lvDevStatus->setProperty("Tag", fSortDirection);
    SortStatusLog();
    FitColumns(lvDevStatus);
}

void TDlgCheckDevice::SortStatusLog() {
    QTreeWidgetItem* header = lvDevStatus->headerItem();
    for (int c = 0; c < lvDevStatus->columnCount(); ++c) {
        // The old mark is taken off first; otherwise each sort would add another prefix to the
        // caption.
        QString caption = StripPrefix(header->text(c));
        if (c == fSortColumn && fSortDirection == 1) caption = kPrefixDown + caption;
        else if (c == fSortColumn && fSortDirection == -1) caption = kPrefixUp + caption;
        header->setText(c, caption);
    }
    // Rows are filled in the order of the file: without a sort nothing moves.
    if (fSortColumn < 0) return;
    QTreeWidgetItem* current = lvDevStatus->currentItem();
    // Detaches the rows without deleting them. The view loses its current item by this, which is
    // why it was saved above and is set again after the rows are back.
    QList<QTreeWidgetItem*> rows = lvDevStatus->invisibleRootItem()->takeChildren();
    const int col = fSortColumn, dir = fSortDirection;
    // A negative answer puts a first.
    auto compare = [col](const QTreeWidgetItem* a, const QTreeWidgetItem* b) -> int {
        if (col == 0) return a->text(0).compare(b->text(0), Qt::CaseInsensitive);
        if (col == 1) {
            // Compares the stored number instead of the text, so a row showing "-" sorts as 0.
            const double x = a->data(0, kDateRole).toDouble(), y = b->data(0, kDateRole).toDouble();
            return x < y ? -1 : x > y ? 1 : 0;
        }
        const long long x = CounterValue(a->text(col)), y = CounterValue(b->text(col));
        return x < y ? -1 : x > y ? 1 : 0;
    };
    // Equal rows keep the order they had before this sort, which may come from a column sorted
    // earlier. Only direction 0 goes back to the stored order.
    std::stable_sort(rows.begin(), rows.end(), [&](const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
        if (dir == 0 || col < 0) return a->data(0, kOrderRole).toInt() < b->data(0, kOrderRole).toInt();
        const int r = compare(a, b);
        // Both tests are strict, so equal rows answer false either way, as stable_sort requires.
        return dir == 1 ? r > 0 : r < 0;
    });
    lvDevStatus->addTopLevelItems(rows);
    if (current) lvDevStatus->setCurrentItem(current);
    PaintRows(lvDevStatus);
}

// Looks the device up by name in the combo and opens its operations. A name that is not offered
// there leaves the earlier choice in place, though the tab still changes.
void TDlgCheckDevice::lvDevStatusDblClick(QTreeWidgetItem* Item) {
    if (!Item) return;
    const int i = cbDevList->findText(Item->text(0));
    if (i >= 0) cbDevList->setCurrentIndex(i);
    pcCheckPages->setCurrentWidget(tsCheck);
    cbDevListSelect();
}

// Shows the stored operations of the device chosen in the combo; with no choice or no protocol the
// list stays empty.
void TDlgCheckDevice::FillCheckProtocol() {
    lvDevCheck->clear();
    TZozuIPDevCheck* c = Check();
    if (c && cbDevList->currentIndex() >= 0) {
        const int32_t n = c->FindDevice(cbDevList->currentText().toStdString());
        // The result of FindDevice is passed on untested, so it is LoadDevice's answer that
        // decides whether there is anything to show.
        if (c->LoadDevice(n)) {
            const int32_t count = c->Protocol().OperCount;
            for (int32_t i = 0; i < count; ++i) {
                TIPDevOperation op;
                if (!c->GetOperation(i, op)) continue;
                auto* it = new QTreeWidgetItem(lvDevCheck);
                it->setText(0, Q(op.Type));
                it->setText(1, Q(op.Result));
                it->setText(2, Q(op.Action));
                it->setText(3, Q(op.Comment));
                // PaintRows colours the row from this code, not from the result text.
                it->setData(0, kCodeRole, op.Code);
            }
        }
    }
    PaintRows(lvDevCheck);
    FitColumns(lvDevCheck);
}

// Serves both clear buttons: the sender decides between the selected row and all rows. Clearing
// empties the results and saves the section again, whereas bbtnStatusEraseClick deletes it.
void TDlgCheckDevice::bbtnDevClearClick(QObject* Sender) {
    TZozuIPDevCheck* c = Check();
    if (!c) return;
    std::vector<int32_t> sections;
    if (Sender == bbtnDevClear) {
        for (QTreeWidgetItem* it : lvDevStatus->selectedItems()) sections.push_back(it->data(0, kSectionRole).toInt());
    } else {
        for (int i = 0; i < lvDevStatus->topLevelItemCount(); ++i)
            sections.push_back(lvDevStatus->topLevelItem(i)->data(0, kSectionRole).toInt());
    }
    for (int32_t n : sections) {
        // Skipping here keeps the clear and save below from acting on anything but section n.
        if (!c->LoadDevice(n)) continue;
        c->ClearDeviceResult();
        c->SaveDevice();
    }
    FillStatusLog();
    FillCheckProtocol();
}

void TDlgCheckDevice::bbtnStatusEraseClick() {
    TZozuIPDevCheck* c = Check();
    if (!c || !gInterface) return;
    // Any answer other than Yes leaves the protocols untouched.
    if (gInterface->ShowMessageKey("DldIPDevChkEraseProtocol", TMsgDlgType::mtConfirmation, mbYesNo) != mrYes) return;
    std::vector<int32_t> sections;
    for (int i = 0; i < lvDevStatus->topLevelItemCount(); ++i)
        sections.push_back(lvDevStatus->topLevelItem(i)->data(0, kSectionRole).toInt());
    for (int32_t n : sections) c->DeleteDevice(n);
    // The labels with the totals are not written here; they follow at the next timer tick.
    c->ResetTotals();
    FillStatusLog();
    FillCheckProtocol();
}

// Copies the totals to the labels and follows the checking by the name of the device in work. When
// "A" appears, the text changes from "-" to "A" and only the button is updated; further ticks with
// "A" do nothing more; when the name becomes empty again, both lists are refilled.
void TDlgCheckDevice::tmrUpdateTimer() {
    TZozuIPDevCheck* c = Check();
    if (!c) return;
    lblValDevNum->setText(QString::number(c->ResChk()));
    lblValDevWrn->setText(QString::number(c->ResWar()));
    lblValDevErr->setText(QString::number(c->ResErr()));
    const std::string name = c->CheckingName();
    const QString shown = name.empty() ? QStringLiteral("-") : Q(name);
    const bool changed = shown != lblValDevNowCheck->text();
    lblValDevNowCheck->setText(shown);
    // Remembers that a check was seen, so the first tick with an empty name refreshes the lists
    // and then drops the flag.
    if (!name.empty()) fAwaitCheck = true;
    // A check that has just ended (also one too short to be seen running) refreshes the lists.
    if ((changed || fAwaitCheck) && name.empty()) {
        fAwaitCheck = false;
        FillStatusLog();
        // Reloads the chosen device's operations and also enables Check again if the checker is
        // idle.
        cbDevListSelect();
    } else if (changed) {
        UpdateCheckButton();
    }
}

void TDlgCheckDevice::bbtnDevCheckClick() {
    TZozuIPDevCheck* c = Check();
    if (!c || cbDevList->currentIndex() < 0) return;
    // The old operations go and the button is disabled before the check starts, so neither stays
    // usable while it runs.
    lvDevCheck->clear();
    bbtnDevCheck->setEnabled(false);
    try {
        c->CheckDevice(cbDevList->currentText().toStdString());
        // Set only when CheckDevice returns normally. A check that starts and ends between two
        // ticks never changes the name label, and this flag is then what triggers the refresh.
        fAwaitCheck = true;
    } catch (const std::exception& e) {
        ShowPlainMessage(e.what());
        // No check is awaited after a failure, so no later tick would enable the button; it is
        // done here.
        UpdateCheckButton();
    }
}

TDlgCheckDevice* DlgCheckDevice() { return gDlg.data(); }

// Has to run before the dialog is shown: showing it fills and sorts the status list with the
// values reset here, which also removes old sort marks from the captions. The timer keeps running
// until ShowCheckDevice stops it.
TDlgCheckDevice* PrepareCheckDevice(QWidget* MainWindow, QWidget* Button) {
    TDlgCheckDevice* d = PrepareButtonDialog(gDlg, MainWindow, Button);
    d->pcCheckPages->setCurrentIndex(0);
    d->fSortColumn = -1;
    d->fSortDirection = 0;
    d->lvDevStatus->setProperty("Tag", 0);
    d->tmrUpdate->start();
    return d;
}

int ShowCheckDevice(QWidget* MainWindow, QWidget* Button) {
    // A dialog already on screen is left as it is, without a reset or a second modal loop.
    if (gDlg && gDlg->isVisible()) return mrNone;
    TDlgCheckDevice* d = PrepareCheckDevice(MainWindow, Button);
    const int r = d->exec();
    d->tmrUpdate->stop();
    // The Close button ends with mrOk; any other way of ending the dialog is reported as mrCancel.
    return r == mrOk ? mrOk : mrCancel;
}
