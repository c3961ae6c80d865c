// The record list of one channel of the archive view: the channel's name, the shown range
// and its records (file name, kind, begin, end, size). The file-name column is not drawn.
#pragma once

#include <QDialog>
#include <QPointer>

#include <string>

class QLabel;
class QPushButton;
class QTreeWidget;

class TDlgRecordList : public QDialog {
    Q_OBJECT
public:
    TDlgRecordList();

    QLabel *lblChannelName, *lblChannelNameVal, *lblInterval, *lblIntervalVal;
    QTreeWidget* lvRecList;
    QPushButton* btnClose;
    // The translated caption of lblIntervalVal, a pattern for the range's begin and end.
    std::string fIntervalPattern;
};

// Lists the records of the channel at Place; 0 when its list cannot be filled, else the
// modal result.
int ShowChannelRecordList(int Place);
TDlgRecordList* DlgRecordList();
