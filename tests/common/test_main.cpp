#include <QApplication>
#include <gtest/gtest.h>

#include "platform/rtl/MainThread.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    rtl::InitMainThread();
    return RUN_ALL_TESTS();
}
