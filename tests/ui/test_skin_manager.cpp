/*
 * Checks which controls a skin's style rules reach. One test compares the rewritten rule text; the
 * other renders widgets and reads a pixel from each. A button, a tree and a marked paint box share
 * one red QWidget rule, then the skin is taken off the button and at last off the whole form.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWidget>

#include "common/TestHelpers.h"
#include "ui/TSkinManager.h"

namespace {
QRgb CentreColour(QWidget* w) {
    QImage img(w->size(), QImage::Format_ARGB32);
    // The fill gives a spot that nobody paints a known colour instead of leftover memory.
    img.fill(Qt::black);
    w->render(&img);
    return img.pixel(8, img.height() / 2);  // off the caption
}
}  // namespace

// The mark goes on the last element of a selector, before its pseudo-state: QFrame > QLabel is
// marked on QLabel alone.
TEST(SkinManager, ScopesRulesToSkinnedControls) {
    EXPECT_EQ("QPushButton[skin=\"on\"]:hover, QFrame > QLabel[skin=\"on\"] { color: red; }\n",
              TSkinManager::ScopeStyleSheet("/* c */ QPushButton:hover, QFrame > QLabel { color: red; }").toStdString());
}

TEST(SkinManager, ExcludedControlsAreNotPainted) {
    TTempProgramFolder folder;
    folder.WriteFile("Skins/red.qss", "QWidget { background-color: #ff0000; border: none; }");
    TSkinManager mgr;
    mgr.SetSkinControlHandler(&TSkinFace::SkinControl);
    QWidget form;
    auto* layout = new QVBoxLayout(&form);
    auto* button = new QPushButton("x");
    auto* tree = new QTreeView;
    auto* box = new QWidget;
    TSkinManager::MarkPaintBox(box);
    // A plain QWidget paints its palette colour only with auto-fill on; blue then proves the box
    // kept its own look.
    box->setAutoFillBackground(true);
    QPalette pal = box->palette();
    pal.setColor(QPalette::Window, Qt::blue);
    box->setPalette(pal);
    for (QWidget* w : {static_cast<QWidget*>(button), static_cast<QWidget*>(tree), box}) {
        w->setMinimumSize(60, 40);
        layout->addWidget(w);
    }
    form.resize(100, 200);
    mgr.AddForm(&form);
    mgr.SetSkinFile(folder.File("Skins/red.qss"));
    mgr.SetActive(true);
    form.show();
    EXPECT_EQ(qRgb(255, 0, 0), CentreColour(button));
    EXPECT_NE(qRgb(255, 0, 0), CentreColour(tree));
    EXPECT_EQ(qRgb(0, 0, 255), CentreColour(box));
    mgr.UnskinControl(button);
    EXPECT_NE(qRgb(255, 0, 0), CentreColour(button));
    mgr.SetActive(false);
    EXPECT_TRUE(form.styleSheet().isEmpty());
}
