// Widgets the screen layouts paint into and fill: a preview paint box over its own picture
// and a layout combo box with the command images.
#pragma once

#include <QComboBox>
#include <QImage>
#include <QWidget>

#include <functional>

#include "engine/TScreenDevision.h"

// A paint box: its picture is repainted by its owner's handler (OnPaint) at each paint.
class TPreviewBox : public QWidget, public ICamPaintBox {
    Q_OBJECT
public:
    explicit TPreviewBox(QWidget* parent = nullptr);
    int ClientWidth() const override { return width(); }
    int ClientHeight() const override { return height(); }
    bool AlignedToParentClient() const override { return false; }
    TRect BoundsRect() const override { return {x(), y(), x() + width(), y() + height()}; }
    QFont ParentFont() const override { return font(); }
    QPaintDevice* Canvas() override;
    const QImage& Picture() const { return fPicture; }

    std::function<void()> OnPaint;
    std::function<void(Qt::MouseButton, int x, int y)> OnMouseDown;
    std::function<void(Qt::MouseButtons, int x, int y)> OnMouseMove;
    std::function<void()> OnClick;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    QImage fPicture;
};

// The layouts' combo box: items captioned with the layouts' names and their images.
class TLayoutComboBox : public ILayoutCombo {
public:
    explicit TLayoutComboBox(QComboBox* combo) : fCombo(combo) {}
    int ItemCount() const override { return fCombo->count(); }
    void AddItem() override { fCombo->addItem(QString()); }
    void SetItem(int index, const std::string& caption, int image) override;

private:
    QComboBox* fCombo;
};

// The image index a layout combo item shows (-1 none).
int LayoutComboImage(const QComboBox* combo, int index);
