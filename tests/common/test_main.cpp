#include <QApplication>
#include <gtest/gtest.h>

#include "platform/rtl/MainThread.h"

int main(int argc, char** argv) {
    // Tests run without a display unless a run asks for the one it was given (Xvfb).
    if (!qEnvironmentVariableIsSet("TERVO_TEST_ON_DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    rtl::InitMainThread();
    return RUN_ALL_TESTS();
}
