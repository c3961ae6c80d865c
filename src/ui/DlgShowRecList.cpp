/*
 * Shows the records of one archive channel in a modal dialog. ShowChannelRecordList creates or
 * re-translates the one dialog held in gDlg, writes the channel name and the visible time range
 * into its labels, lets the records view fill the tree through an adapter and then runs the
 * dialog. The interval label serves first as a pattern and then as the result, so the pattern is
 * kept apart in fIntervalPattern.
 */
#include "ui/DlgShowRecList.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTreeWidget>

#include "channels/TVAC_Abstract.h"
#include "core/TInterface.h"
#include "engine/TRecordsView.h"
#include "platform/rtl/Format.h"
#include "ui/ArchiveControls.h"
#include "ui/ArchiveStation.h"
#include "ui/LocalizedForm.h"

namespace {
// A QPointer becomes null by itself when the dialog is destroyed, so the next call creates a new
// one.
QPointer<TDlgRecordList> gDlg;

// Draws nothing: the record's file name stays in the list but is not shown.
class THiddenColumnDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter*, const QStyleOptionViewItem&, const QModelIndex&) const override {}
};
}  // namespace

TDlgRecordList::TDlgRecordList() {
    setObjectName("DlgRecordList");
    setWindowTitle("Channel record list");
    setModal(true);
    auto* lay = new QGridLayout(this);
    auto label = [this](const char* name, const char* text) {
        auto* l = new QLabel(text, this);
        l->setObjectName(name);
        return l;
    };
    lblChannelName = label("lblChannelName", "Channel:");
    lblChannelNameVal = label("lblChannelNameVal", "");
    lblInterval = label("lblInterval", "Interval:");
    lblIntervalVal = label("lblIntervalVal", "%s - %s");
    lvRecList = new QTreeWidget(this);
    lvRecList->setObjectName("lvRecList");
    lvRecList->setColumnCount(5);
    lvRecList->setHeaderLabels({"FileName", "RecType", "Begin", "End", "Size"});
    lvRecList->setRootIsDecorated(false);
    // The tree does not take ownership of a delegate; the parent passed here is what frees it.
    lvRecList->setItemDelegateForColumn(0, new THiddenColumnDelegate(lvRecList));
    btnClose = new QPushButton("Close", this);
    btnClose->setObjectName("btnClose");
    lay->addWidget(lblChannelName, 0, 0);
    lay->addWidget(lblChannelNameVal, 0, 1);
    lay->addWidget(lblInterval, 1, 0);
    lay->addWidget(lblIntervalVal, 1, 1);
    lay->addWidget(lvRecList, 2, 0, 1, 2);
    lay->addWidget(btnClose, 3, 1, Qt::AlignRight);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
    resize(560, 420);
}

TDlgRecordList* DlgRecordList() { return gDlg.data(); }

int ShowChannelRecordList(int Place) {
    IArchiveStation* st = ArchiveStation();
    TRecordsView* view = st->RecordsView();
    if (!view) return 0;
    const uint32_t before = gDlg ? gDlg->property(kLangGenerationProperty).toUInt() : 0;
    const bool created = !gDlg;
    CreateLocalizedForm(gDlg);
    TDlgRecordList* dlg = gDlg.data();
    // The label holds a pattern only right after its texts were set. On later calls it holds a
    // finished range without placeholders, so the pattern is read only for a new form or a changed
    // language generation.
    if (created || dlg->property(kLangGenerationProperty).toUInt() != before)
        dlg->fIntervalPattern = dlg->lblIntervalVal->text().toStdString();
    std::string name;
    // Without a channel at this place the name stays empty.
    if (TVAC_Abstract* ch = st->Channel(Place)) ch->GetSysName(name);
    dlg->lblChannelNameVal->setText(QString::fromStdString(name));
    std::string from, to;
    TRecordsView::FormatTime(-4, false, from, view->ViewStart());
    TRecordsView::FormatTime(-4, false, to, view->ViewEnd());
    std::string interval;
    try {
        interval = rtl::Format(rtl::RuntimeFormat(dlg->fIntervalPattern), from, to);
    } catch (const std::exception&) {
        // a translated pattern that does not take two texts shows the range plainly
        interval = from + " - " + to;
    }
    dlg->lblIntervalVal->setText(QString::fromStdString(interval));
    TQtRecordListView list(dlg->lvRecList);
    // The list is filled before the dialog runs; a failure returns 0 without showing it.
    if (!view->FillRecordList(Place, &list)) return 0;
    return dlg->exec() == QDialog::Accepted ? mrOk : mrCancel;
}
