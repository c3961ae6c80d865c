// The source choice of the archive window: for each chosen channel whether the station's
// own archive ("Local") or the device's archive ("Remote") is played. A source cell holds
// the column's caption and an image: 1 the chosen source, 2 an offered one not chosen,
// none (-1) a source not offered. The floating check box over the cell under the mouse
// changes the choice of its row.
#pragma once

#include <QDialog>
#include <QPointer>

#include "core/TUser.h"

class QCheckBox;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;

class TDlgPlaybackFileSrc : public QDialog {
    Q_OBJECT
public:
    static constexpr int kColumnLocal = 1;
    static constexpr int kColumnRemote = 2;

    TDlgPlaybackFileSrc();

    // Rebuilds the rows for the channels of Set; Marks holds "+" at the places with local
    // records. Returns whether some row offers two sources.
    bool BuildRows(const TChannelSet& Set, const std::string& Marks);
    // The channel place and the image of a source cell (column kColumnLocal or kColumnRemote).
    int RowPlace(int Row) const;
    int CellImage(int Row, int Column) const;
    int RowCount() const;
    // The chosen source of a row (0 local, 1 remote, -1 none): its first cell with image 1.
    int ChosenSource(int Row) const;

    // The mouse over the list at a point of its viewport: shows the box over a source cell.
    void MouseOverList(QPoint Pos);
    void HideControl();
    void cbControlClick();
    // Chooses the local (kColumnLocal) or remote (kColumnRemote) source in every row.
    void ChooseAll(int Column);

    QTreeWidget* lvFileSrcSelect;
    QCheckBox* cbControl;
    QRadioButton *rbSelectOnlyOne, *rbSelectWithPriority;
    QPushButton *btnLocal, *btnRemote, *btnOK, *btnCancel;
    // The cell under the mouse (-1 none).
    int fRow = -1, fColumn = -1;

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void SetCellImage(QTreeWidgetItem* it, int Column, int Image);
    int fTopRow = 0;
};

// Chooses the source of every channel of Set; removes from Set every channel that ends
// without one. Without any device object each channel takes the local archive when it has
// local records the user may view, and 1 is returned. Otherwise the dialog's modal result,
// or 1 when no row offered two sources.
int SelectPlaybackSources(TChannelSet& Set);
TDlgPlaybackFileSrc* DlgPlaybackFileSrc();
// Takes a control out of the skin of the main window's skin manager (when there is one).
void UnskinArchiveControl(QWidget* Control);
