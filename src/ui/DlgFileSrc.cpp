/*
 * Lets the operator pick, channel by channel, which archive is played, and applies the picks to
 * the channels. SelectPlaybackSources drives it: it has the local records marked, fills the rows
 * through BuildRows and runs the dialog only when some row has two sources to choose from. While
 * the dialog is open, MouseOverList lays a shared check box over the cell under the mouse, and
 * cbControlClick and ChooseAll change the images held in the row items. Those images are the
 * record of the choice, read back through ChosenSource after the dialog ends.
 */
#include "ui/DlgFileSrc.h"

#include <QCheckBox>
#include <QEvent>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "channels/TVAC_Abstract.h"
#include "ui/ArchiveStation.h"
#include "ui/FrmMain.h"
#include "ui/LocalizedForm.h"
#include "ui/TSkinManager.h"

namespace {
QPointer<TDlgPlaybackFileSrc> gDlg;
constexpr int kImageRole = Qt::UserRole;
// The place is stored with the row because skipped channels make row numbers and places differ:
// with only channels 0 and 3 in the set, row 1 holds place 3.
constexpr int kPlaceRole = Qt::UserRole + 1;

// Image 1: the chosen source; image 2: offered, not chosen.
QIcon SourceIcon(int image) {
    QPixmap p(14, 14);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(QColor(40, 40, 40), 1.2));
    g.setBrush(image == 1 ? QColor(40, 160, 60) : QColor(Qt::white));
    g.drawEllipse(QRectF(1.5, 1.5, 11, 11));
    return QIcon(p);
}
}  // namespace

void UnskinArchiveControl(QWidget* Control) {
    if (TfrmMain* f = MainForm(); f && f->ipSkinManager) f->ipSkinManager->UnskinControl(Control);
}

TDlgPlaybackFileSrc::TDlgPlaybackFileSrc() {
    setObjectName("DlgPlaybackFileSrc");
    setWindowTitle("Playback source files select");
    setModal(true);
    auto* lay = new QVBoxLayout(this);
    lvFileSrcSelect = new QTreeWidget(this);
    lvFileSrcSelect->setObjectName("lvFileSrcSelect");
    lvFileSrcSelect->setColumnCount(3);
    lvFileSrcSelect->setHeaderLabels({"Channel name", "Local", "Remote"});
    lvFileSrcSelect->setRootIsDecorated(false);
    lvFileSrcSelect->setMouseTracking(true);
    // Without tracking, Qt sends mouse moves only while a button is held, and the box would not
    // follow the pointer.
    lvFileSrcSelect->viewport()->setMouseTracking(true);
    lvFileSrcSelect->viewport()->installEventFilter(this);
    lvFileSrcSelect->installEventFilter(this);
    lay->addWidget(lvFileSrcSelect);
    // The box is a child of the viewport, so item rectangles and column positions, which are
    // viewport coordinates, place it without conversion.
    cbControl = new QCheckBox("Change", lvFileSrcSelect->viewport());
    cbControl->setObjectName("cbControl");
    cbControl->setAutoFillBackground(true);
    cbControl->hide();
    connect(cbControl, &QCheckBox::clicked, this, [this] { cbControlClick(); });
    // The box does not scroll along with the rows, so it is hidden as soon as the scroll position
    // changes; otherwise it would lie over another row than fRow.
    connect(lvFileSrcSelect->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
        if (v != fTopRow) HideControl();
        fTopRow = v;
    });
    auto* quick = new QHBoxLayout();
    rbSelectOnlyOne = new QRadioButton("Only one source", this);
    rbSelectOnlyOne->setObjectName("rbSelectOnlyOne");
    rbSelectWithPriority = new QRadioButton("with one source priority", this);
    rbSelectWithPriority->setObjectName("rbSelectWithPriority");
    btnLocal = new QPushButton("Local", this);
    btnLocal->setObjectName("btnLocal");
    btnRemote = new QPushButton("Remote", this);
    btnRemote->setObjectName("btnRemote");
    quick->addWidget(rbSelectOnlyOne);
    quick->addWidget(rbSelectWithPriority);
    quick->addWidget(btnLocal);
    quick->addWidget(btnRemote);
    lay->addLayout(quick);
    auto* buttons = new QHBoxLayout();
    btnOK = new QPushButton("OK", this);
    btnOK->setObjectName("btnOK");
    btnOK->setDefault(true);
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    lay->addLayout(buttons);
    connect(btnLocal, &QPushButton::clicked, this, [this] { ChooseAll(kColumnLocal); });
    connect(btnRemote, &QPushButton::clicked, this, [this] { ChooseAll(kColumnRemote); });
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    resize(460, 360);
}

int TDlgPlaybackFileSrc::RowCount() const { return lvFileSrcSelect->topLevelItemCount(); }

int TDlgPlaybackFileSrc::RowPlace(int Row) const {
    QTreeWidgetItem* it = lvFileSrcSelect->topLevelItem(Row);
    return it ? it->data(0, kPlaceRole).toInt() : -1;
}

int TDlgPlaybackFileSrc::CellImage(int Row, int Column) const {
    QTreeWidgetItem* it = lvFileSrcSelect->topLevelItem(Row);
    if (!it || (Column != kColumnLocal && Column != kColumnRemote)) return -1;
    QVariant v = it->data(Column, kImageRole);
    // An invalid QVariant would convert to 0, so the validity test is what makes a source that is
    // not offered read as -1.
    return v.isValid() ? v.toInt() : -1;
}

int TDlgPlaybackFileSrc::ChosenSource(int Row) const {
    if (CellImage(Row, kColumnLocal) == 1) return SOURCE_LOCAL;
    if (CellImage(Row, kColumnRemote) == 1) return SOURCE_DEVICE;
    return -1;
}

// Role and icon are set together, so the picture in the cell matches the value that CellImage
// returns.
void TDlgPlaybackFileSrc::SetCellImage(QTreeWidgetItem* it, int Column, int Image) {
    it->setData(Column, kImageRole, Image);
    it->setIcon(Column, Image < 0 ? QIcon() : SourceIcon(Image));
}

bool TDlgPlaybackFileSrc::BuildRows(const TChannelSet& Set, const std::string& Marks) {
    IArchiveStation* st = ArchiveStation();
    // The box goes before the rows do, since fRow would otherwise keep an index into the old list.
    HideControl();
    lvFileSrcSelect->clear();
    const QString captions[2] = {lvFileSrcSelect->headerItem()->text(kColumnLocal),
                                 lvFileSrcSelect->headerItem()->text(kColumnRemote)};
    bool two = false;
    for (int i = 0; i < st->ChannelCount() && i < 256; ++i) {
        TVAC_Abstract* ch = st->Channel(i);
        if (!ch || !Set.Has(i)) continue;
        std::string name;
        ch->GetSysName(name);
        auto* it = new QTreeWidgetItem(lvFileSrcSelect);
        it->setText(0, QString::fromStdString(name));
        it->setData(0, kPlaceRole, i);
        const uint16_t mask = ch->GetSourceMask();
        // Bit 1 of the mask stands for the local source and bit 2 for the device. The local one
        // also needs a "+" in Marks, and a place beyond the end of Marks counts as having no
        // records.
        const bool offered[2] = {
            (mask & 1) && static_cast<size_t>(i) < Marks.size() && Marks[static_cast<size_t>(i)] == '+' &&
                ArchiveSourceAllowed(SOURCE_LOCAL),
            (mask & 2) && ArchiveSourceAllowed(SOURCE_DEVICE)};
        int n = 0;
        for (int s = 0; s < 2; ++s) {
            const int col = s == 0 ? kColumnLocal : kColumnRemote;
            if (offered[s]) {
                it->setText(col, captions[s]);
                // The first offered source becomes the chosen one. With both offered, Local gets
                // image 1 and Remote 2; with only the device offered, Remote gets 1 and the row
                // needs no decision.
                SetCellImage(it, col, ++n == 1 ? 1 : 2);
            } else {
                it->setData(col, kImageRole, QVariant());
            }
        }
        if (n == 2) two = true;
    }
    fTopRow = lvFileSrcSelect->verticalScrollBar()->value();
    return two;
}

void TDlgPlaybackFileSrc::HideControl() {
    cbControl->hide();
    fRow = fColumn = -1;
}

void TDlgPlaybackFileSrc::MouseOverList(QPoint Pos) {
    QTreeWidgetItem* it = lvFileSrcSelect->itemAt(Pos);
    int col = lvFileSrcSelect->columnAt(Pos.x());
    // columnAt gives -1 to the right of the last column and 0 is the channel name, so both fall
    // under the one comparison and hide the box.
    if (!it || col < kColumnLocal || Pos.y() < 0) {
        HideControl();
        return;
    }
    const int row = lvFileSrcSelect->indexOfTopLevelItem(it);
    QRect r = lvFileSrcSelect->visualItemRect(it);
    int h = r.height();
    if (h <= 0) {
        int visible = std::max(1, lvFileSrcSelect->viewport()->height() / std::max(1, r.height()));
        h = lvFileSrcSelect->viewport()->height() / visible;
    }
    cbControl->setGeometry(lvFileSrcSelect->columnViewportPosition(col), r.top() + 1, lvFileSrcSelect->columnWidth(col),
                           h + 1);
    // cbControlClick acts on these two fields, so they must name the cell the box now covers.
    fRow = row;
    fColumn = col;
    const int image = CellImage(row, col);
    {
        const QSignalBlocker b(cbControl);
        cbControl->setText(it->text(col));
        cbControl->setChecked(image == 1);
        // Over a source that is not offered the box still appears, but disabled and without text,
        // so it cannot be clicked.
        cbControl->setEnabled(image >= 1);
    }
    QPalette p = cbControl->palette();
    p.setColor(QPalette::Window, p.color(QPalette::Highlight));
    cbControl->setPalette(p);
    lvFileSrcSelect->setCurrentItem(it);
    lvFileSrcSelect->setFocus();
    cbControl->show();
    cbControl->raise();
}

void TDlgPlaybackFileSrc::cbControlClick() {
    QTreeWidgetItem* it = lvFileSrcSelect->topLevelItem(fRow);
    if (!it || (fColumn != kColumnLocal && fColumn != kColumnRemote)) return;
    if (cbControl->isChecked()) {
        // Checking one source takes the mark from the other, so a row has at most one image 1.
        // Cells that are not offered are left alone.
        for (int col : {kColumnLocal, kColumnRemote})
            if (CellImage(fRow, col) >= 1) SetCellImage(it, col, col == fColumn ? 1 : 2);
    } else if (CellImage(fRow, fColumn) >= 1) {
        // Unchecking does not pass the choice to the other source. The row may end with none
        // chosen; ChosenSource then returns -1 and the channel leaves the set.
        SetCellImage(it, fColumn, 2);
    }
}

// Rows that offer the wanted source take it, whichever radio button is set; the button decides
// only for rows that lack it.
void TDlgPlaybackFileSrc::ChooseAll(int Column) {
    const int other = Column == kColumnLocal ? kColumnRemote : kColumnLocal;
    const bool priority = rbSelectWithPriority->isChecked();
    for (int row = 0; row < RowCount(); ++row) {
        QTreeWidgetItem* it = lvFileSrcSelect->topLevelItem(row);
        const bool has = CellImage(row, Column) >= 1, hasOther = CellImage(row, other) >= 1;
        if (has) {
            SetCellImage(it, Column, 1);
            if (hasOther) SetCellImage(it, other, 2);
        } else if (hasOther) {
            // For btnRemote and a row with only a local source, priority mode falls back to Local
            // (image 1), while "Only one source" leaves it at 2 and so drops the channel from
            // playback.
            SetCellImage(it, other, priority ? 1 : 2);
        }
    }
    // The box may still show the state its cell had before, so it is hidden until the next mouse
    // move.
    HideControl();
}

bool TDlgPlaybackFileSrc::eventFilter(QObject* o, QEvent* e) {
    if (o == lvFileSrcSelect->viewport()) {
        if (e->type() == QEvent::MouseMove) {
            auto* m = static_cast<QMouseEvent*>(e);
            QPoint pos = m->position().toPoint();
            MouseOverList(pos);
        } else if (e->type() == QEvent::Leave) {
            // the box itself lies over the viewport: leaving into it is not leaving the list
            if (!cbControl->isVisible() || !cbControl->underMouse()) HideControl();
        }
    } else if (o == lvFileSrcSelect && e->type() == QEvent::Leave) {
        HideControl();
    }
    // The events are only observed here; the base class decides whether they go on to the list.
    return QDialog::eventFilter(o, e);
}

TDlgPlaybackFileSrc* DlgPlaybackFileSrc() { return gDlg.data(); }

int SelectPlaybackSources(TChannelSet& Set) {
    IArchiveStation* st = ArchiveStation();
    const int count = std::min(st->ChannelCount(), 256);
    // Places at or above the channel count have no channel behind them. They are cleared before
    // anything else, and so also when the dialog is cancelled later.
    for (int i = count; i < 256; ++i) Set.Set(i, false);
    std::string marks(static_cast<size_t>(count), ' ');
    for (int i = 0; i < count; ++i)
        if (Set.Has(i)) marks[static_cast<size_t>(i)] = '?';
    // A "?" asks whether the channel at that place has local records, and "+" is the answer the
    // code below looks for. Nothing is asked when no channel is in the set.
    if (marks.find('?') != std::string::npos) st->MarkChannelsWithRecords(marks);
    if (st->DeviceCount() == 0) {
        // A station without IP devices plays every channel from its own archive.
        for (int i = 0; i < count; ++i) {
            if (!Set.Has(i)) continue;
            TVAC_Abstract* ch = st->Channel(i);
            // The tests run from left to right, so SelectSource is called only for a channel that
            // has records and whose local source is allowed.
            bool ok = ch && marks[static_cast<size_t>(i)] == '+' && ArchiveSourceAllowed(SOURCE_LOCAL) &&
                      ch->SelectSource(SOURCE_LOCAL);
            if (!ok) Set.Set(i, false);
        }
        return 1;
    }
    CreateLocalizedForm(gDlg);
    TDlgPlaybackFileSrc* dlg = gDlg.data();
    UnskinArchiveControl(dlg->cbControl);
    // ChooseAll reads these buttons, so one of them is checked by default; a choice already
    // present is kept.
    if (!dlg->rbSelectOnlyOne->isChecked() && !dlg->rbSelectWithPriority->isChecked())
        dlg->rbSelectOnlyOne->setChecked(true);
    int r = 1;
    // When no row has two sources the dialog is not shown and r stays 1, but the rows have been
    // built and their single sources are applied below.
    if (dlg->BuildRows(Set, marks)) r = dlg->exec() == QDialog::Accepted ? 1 : 2;
    if (r != 1) return r;
    // Places that got no row, for example because the station returned no channel object, are
    // collected here so that the last loop can remove them.
    std::vector<bool> rowed(256, false);
    for (int row = 0; row < dlg->RowCount(); ++row) {
        const int place = dlg->RowPlace(row);
        if (place < 0 || place >= 256) continue;
        rowed[static_cast<size_t>(place)] = true;
        const int source = dlg->ChosenSource(row);
        TVAC_Abstract* ch = st->Channel(place);
        // A refused SelectSource counts like a missing choice: the channel is removed, so what
        // stays in Set has accepted its source.
        if (source < 0 || !ch || !ch->SelectSource(source)) Set.Set(place, false);
    }
    for (int i = 0; i < 256; ++i)
        if (!rowed[static_cast<size_t>(i)]) Set.Set(i, false);
    return r;
}
