#ifdef TERVO_TEST_WIDGETS
#include <QApplication>
#else
#include <QGuiApplication>
#endif
#include <gtest/gtest.h>

#include "platform/rtl/MainThread.h"

// Sanitizer options of every test executable. They are compiled in rather than passed through
// the tests' environment, so that every run of a test executable (ctest, by hand, a debugger)
// reads the same suppression lists; an option given in the environment still wins.
#ifndef __has_feature
#define __has_feature(x) 0
#endif
#if defined(__SANITIZE_THREAD__) || __has_feature(thread_sanitizer)
extern "C" const char* __tsan_default_options() {
    return "halt_on_error=1:second_deadlock_stack=1:suppressions=" TERVO_TEST_SUPPORT_DIR "/tsan.supp";
}
#endif
#if defined(__SANITIZE_ADDRESS__) || __has_feature(address_sanitizer)
extern "C" const char* __asan_default_options() { return "detect_leaks=1:abort_on_error=0"; }
extern "C" const char* __lsan_default_options() { return "suppressions=" TERVO_TEST_SUPPORT_DIR "/lsan.supp"; }
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1"; }
#endif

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
