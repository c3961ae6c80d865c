// What the dialog benchmarks share: the baseline of showing an empty dialog of the measured
// dialog's size, and the main of a benchmark that needs widgets.
#pragma once

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QDialog>
#include <functional>

#include "platform/rtl/MainThread.h"

// Shows and hides an empty dialog of the given size once per iteration.
inline void ShowEmptyDialog(benchmark::State& state, int width, int height) {
    QDialog d;
    d.resize(width, height);
    for (auto _ : state) {
        d.show();
        QApplication::processEvents();
        d.hide();
    }
}

// Runs the benchmarks under a (windowless) QApplication; atEnd frees what they kept while the
// application still exists.
inline int RunWidgetBenchmarks(int argc, char** argv, const std::function<void()>& atEnd = {}) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    rtl::InitMainThread();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (atEnd) atEnd();
    return 0;
}
