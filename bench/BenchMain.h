// The main of a benchmark that needs a (windowless) Qt application and the main thread, and
// the run length a long benchmark takes from its environment.
#pragma once

#include <QGuiApplication>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>

#include "platform/rtl/MainThread.h"
#include "platform/rtl/SysUtils.h"

// The seconds the environment variable gives (1 to a day), or def.
inline int EnvSeconds(const char* name, int def) {
    const char* s = std::getenv(name);
    const int64_t n = s ? rtl::LeadingIntDef(s, 0) : 0;
    return n > 0 && n <= 86400 ? static_cast<int>(n) : def;
}

inline int RunGuiBenchmarks(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    rtl::InitMainThread();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
