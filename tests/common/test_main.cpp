#ifdef TERVO_TEST_WIDGETS
#include <QApplication>
#else
#include <QGuiApplication>
#endif
#include <gtest/gtest.h>

#include "platform/rtl/MainThread.h"

// The forms' tests run under a QApplication; every layer below them needs only a
// QGuiApplication (pictures, fonts, screens).
int main(int argc, char** argv) {
    // Tests run without a display unless a run asks for the one it was given (Xvfb).
    if (!qEnvironmentVariableIsSet("TERVO_TEST_ON_DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
#ifdef TERVO_TEST_WIDGETS
    QApplication app(argc, argv);
#else
    QGuiApplication app(argc, argv);
#endif
    rtl::InitMainThread();
    return RUN_ALL_TESTS();
}
