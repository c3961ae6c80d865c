// The main of a benchmark that needs a (windowless) Qt application and the main thread.
#pragma once

#include <QGuiApplication>
#include <benchmark/benchmark.h>

#include "platform/rtl/MainThread.h"

inline int RunGuiBenchmarks(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    rtl::InitMainThread();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
