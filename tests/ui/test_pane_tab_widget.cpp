// The tab widget with a kept pane picture paints what a plain tab widget paints, and paints the
// picture anew only when what it shows changes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPalette>
#include <QTabWidget>
#include <QWidget>

#include <memory>

#include "ui/PaneTabWidget.h"

namespace {

// A plain and a kept-pane tab widget side by side on one window, laid out alike.
struct TPair {
    QWidget window;
    QTabWidget* plain;
    TPaneTabWidget* kept;
    TPair() {
        window.resize(1500, 600);
        plain = new QTabWidget(&window);
        kept = new TPaneTabWidget(&window);
        for (QTabWidget* t : {plain, static_cast<QTabWidget*>(kept)}) {
            t->addTab(new QWidget(), "Connection");
            t->addTab(new QWidget(), "About");
            t->addTab(new QWidget(), "Setup");
        }
        Place(QSize(724, 500));
    }
    void Place(QSize size) {
        plain->setGeometry(QRect(QPoint(8, 8), size));
        kept->setGeometry(QRect(QPoint(750, 8), size));
    }
    static QImage Picture(QWidget* w) { return w->grab().toImage().convertToFormat(QImage::Format_ARGB32); }
    void ExpectSamePictures(const char* what) {
        const QImage a = Picture(plain), b = Picture(kept);
        ASSERT_EQ(a.size(), b.size()) << what;
        EXPECT_TRUE(a == b) << what;
    }
};

TEST(PaneTabWidget, PaintsWhatAPlainTabWidgetPaintsAndKeepsItsPanePicture) {
    TPair pair;
    pair.window.show();
    QApplication::processEvents();
    pair.ExpectSamePictures("first paint");
    const int painted = pair.kept->PanePaints();
    EXPECT_GE(painted, 1);
    pair.ExpectSamePictures("painted again");
    EXPECT_EQ(painted, pair.kept->PanePaints());

    // each change that alters the pane paints it anew, and both still agree
    pair.Place(QSize(352, 324));
    pair.ExpectSamePictures("resized");
    EXPECT_EQ(painted + 1, pair.kept->PanePaints());

    QPalette p = pair.plain->palette();
    p.setColor(QPalette::Window, QColor(90, 140, 200));
    p.setColor(QPalette::Button, QColor(200, 120, 60));
    pair.plain->setPalette(p);
    pair.kept->setPalette(p);
    pair.ExpectSamePictures("new palette");
    EXPECT_EQ(painted + 2, pair.kept->PanePaints());

    pair.plain->setTabPosition(QTabWidget::South);
    pair.kept->setTabPosition(QTabWidget::South);
    pair.plain->setCurrentIndex(2);
    pair.kept->setCurrentIndex(2);
    pair.ExpectSamePictures("tabs below, another page");
    EXPECT_EQ(painted + 3, pair.kept->PanePaints());

    pair.plain->setEnabled(false);
    pair.kept->setEnabled(false);
    pair.ExpectSamePictures("disabled");
}

TEST(PaneTabWidget, UnderAStyleSheetItPaintsAsAPlainTabWidget) {
    TPair pair;
    pair.window.setStyleSheet("QTabWidget::pane { border: 3px solid rgb(200, 0, 0); background: rgb(0, 90, 0); }");
    pair.window.show();
    QApplication::processEvents();
    pair.ExpectSamePictures("style sheet");
    EXPECT_EQ(0, pair.kept->PanePaints());
}

}  // namespace
