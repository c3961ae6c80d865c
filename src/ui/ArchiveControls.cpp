/*
 * Shows an image that its owner paints and passes mouse and size events on to optional callbacks;
 * the list adapter turns captions into tree rows and measures text in the list's own font.
 */
#include "ui/ArchiveControls.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>


// --- TTimelineImage ----------------------------------------------------------------------------

TTimelineImage::TTimelineImage(QWidget* Parent) : QWidget(Parent), Image(1, 1, QImage::Format_RGB32) {
    setObjectName("imgRecTime");
    // Without tracking, Qt reports moves only while a button is held.
    setMouseTracking(true);
    Image.fill(Qt::black);
}

void TTimelineImage::paintEvent(QPaintEvent*) {
    QPainter g(this);
    g.drawImage(0, 0, Image);
}

void TTimelineImage::mousePressEvent(QMouseEvent* e) {
    if (OnMouseDown) OnMouseDown(e, false);
}

void TTimelineImage::mouseDoubleClickEvent(QMouseEvent* e) {
    // Qt delivers a normal press first, so a double click reaches OnMouseDown twice: with false,
    // then with true.
    if (OnMouseDown) OnMouseDown(e, true);
}

void TTimelineImage::mouseMoveEvent(QMouseEvent* e) {
    if (OnMouseMove) OnMouseMove(e);
}

void TTimelineImage::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    if (width() > 0 && height() > 0 && Image.size() != size()) {
        // The old drawing is dropped, not scaled; OnResize comes after this so that its handler
        // finds Image at the new size.
        Image = QImage(size(), QImage::Format_RGB32);
        Image.fill(palette().color(QPalette::Window));
    }
    if (OnResize) OnResize();
}

// --- TQtRecordListView -------------------------------------------------------------------------

int TQtRecordListView::TextWidth(const std::string& Text) const {
    return QFontMetrics(fList->font()).horizontalAdvance(QString::fromStdString(Text));
}

void TQtRecordListView::AddItem(const std::string& Caption, const std::vector<std::string>& SubItems) {
    auto* it = new QTreeWidgetItem(fList);
    it->setText(0, QString::fromStdString(Caption));
    for (size_t i = 0; i < SubItems.size(); ++i) it->setText(static_cast<int>(i) + 1, QString::fromStdString(SubItems[i]));
}
