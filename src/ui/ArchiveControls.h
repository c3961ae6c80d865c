// The controls of the archive window that the archive view and the searches use:
// the time-line image, and the progress bar, caption and report list that searches and
// the record list fill. (The video panels and their host box are in RecordsPanels.h.)
#pragma once

#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QTreeWidget>
#include <QWidget>

#include <functional>

#include "channels/TChannelArchive.h"
#include "engine/TRecordsView.h"

// The time-line image: the view paints into Image, the widget shows it.
class TTimelineImage : public QWidget {
    Q_OBJECT
public:
    explicit TTimelineImage(QWidget* Parent);
    QImage Image;
    std::function<void(QMouseEvent*, bool DoubleClick)> OnMouseDown;
    std::function<void(QMouseEvent*)> OnMouseMove;
    std::function<void()> OnResize;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
};

// A progress bar as searches and exports see it; Tag is what a Break button sets.
class TQtProgressBar : public TProgressBarControl {
public:
    explicit TQtProgressBar(QProgressBar* Bar) : fBar(Bar) {}
    int32_t Min() const override { return fBar ? fBar->minimum() : 0; }
    int32_t Max() const override { return fBar ? fBar->maximum() : 0; }
    int32_t Position() const override { return fBar ? fBar->value() : 0; }
    void SetMin(int32_t Value) override {
        if (fBar) fBar->setMinimum(Value);
    }
    void SetMax(int32_t Value) override {
        if (fBar) fBar->setMaximum(Value);
    }
    void SetPosition(int32_t Value) override {
        if (fBar) fBar->setValue(Value);
    }
    int32_t Tag() const override { return fTag; }
    int32_t fTag = 0;

private:
    QPointer<QProgressBar> fBar;
};

// A label whose text shows progress.
class TQtTextControl : public TTextControl {
public:
    explicit TQtTextControl(QLabel* Label) : fLabel(Label) {}
    std::string Text() const override { return fLabel ? fLabel->text().toStdString() : std::string(); }
    void SetText(const std::string& Text) override {
        if (fLabel) {
            fLabel->setText(QString::fromStdString(Text));
            fLabel->repaint();
        }
    }

private:
    QPointer<QLabel> fLabel;
};

// A report list as the record list fills it.
class TQtRecordListView : public IRecordListView {
public:
    explicit TQtRecordListView(QTreeWidget* List) : fList(List) {}
    void Clear() override { fList->clear(); }
    int Width() const override { return fList->width(); }
    int ColumnCount() const override { return fList->columnCount(); }
    std::string ColumnCaption(int Column) const override { return fList->headerItem()->text(Column).toStdString(); }
    void SetColumnWidth(int Column, int Width) override { fList->setColumnWidth(Column, Width); }
    int TextWidth(const std::string& Text) const override;
    void AddItem(const std::string& Caption, const std::vector<std::string>& SubItems) override;

private:
    QTreeWidget* fList;
};
