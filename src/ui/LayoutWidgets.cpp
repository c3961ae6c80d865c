/*
 * Gives layout code a picture to draw on and a combo box to fill. At each paint the preview box
 * sizes its picture, lets OnPaint draw into it and copies the result to the screen.
 */
#include "ui/LayoutWidgets.h"

#include <QMouseEvent>
#include <QPainter>

#include "ui/DM.h"

TPreviewBox::TPreviewBox(QWidget* parent) : QWidget(parent) { setMouseTracking(true); }

QPaintDevice* TPreviewBox::Canvas() {
    // A new picture has undefined contents until OnPaint fills it, and is at least 1x1 because a
    // null image cannot be painted on.
    if (fPicture.size() != size()) fPicture = QImage(size().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    return &fPicture;
}

void TPreviewBox::paintEvent(QPaintEvent*) {
    Canvas();
    if (OnPaint) OnPaint();
    QPainter g(this);
    g.drawImage(0, 0, fPicture);
}

void TPreviewBox::mousePressEvent(QMouseEvent* e) {
    if (OnMouseDown) OnMouseDown(e->button(), e->position().toPoint().x(), e->position().toPoint().y());
}

void TPreviewBox::mouseMoveEvent(QMouseEvent* e) {
    if (OnMouseMove) OnMouseMove(e->buttons(), e->position().toPoint().x(), e->position().toPoint().y());
}

void TPreviewBox::mouseReleaseEvent(QMouseEvent* e) {
    // Releasing the button outside the box cancels the click.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && OnClick) OnClick();
}

void TLayoutComboBox::SetItem(int index, const std::string& caption, int image) {
    if (index < 0 || index >= fCombo->count()) return;
    fCombo->setItemText(index, QString::fromStdString(caption));
    fCombo->setItemData(index, image, Qt::UserRole);
    TDM* dm = DataModule();
    // An invalid image index clears the icon a reused item may still carry.
    fCombo->setItemIcon(index, dm && dm->imgLstAct.Valid(image) ? QIcon(dm->imgLstAct.Image(image)) : QIcon());
}

int LayoutComboImage(const QComboBox* combo, int index) {
    if (!combo || index < 0 || index >= combo->count()) return -1;
    bool ok = false;
    int v = combo->itemData(index, Qt::UserRole).toInt(&ok);
    return ok ? v : -1;
}
