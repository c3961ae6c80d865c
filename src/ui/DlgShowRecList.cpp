#include "ui/DlgShowRecList.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTreeWidget>

#include "ui/LocalizedForm.h"

namespace {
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
