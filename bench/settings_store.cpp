// Section look-up of the settings store: OpenKey of one of 2048 channel sections, against
// a bare hash-map look-up of the same names (the baseline), and with 256 vs 2048 sections
// (a look-up that scanned would grow eightfold).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/TTerMemRegistry.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

namespace {

std::vector<std::string> Names(int n) {
    std::vector<std::string> r;
    for (int i = 0; i < n; ++i) r.push_back(rtl::Format("Channel %.4d", i));
    return r;
}

void BM_OpenKey(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    TTerMemRegistry reg("/nonexistent/setup.ini", false);
    auto names = Names(n);
    for (const auto& s : names) reg.WriteInteger(s, "Number", 1);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(reg.OpenKey(names[i]));
        i = (i + 97) % names.size();
    }
}
BENCHMARK(BM_OpenKey)->Arg(256)->Arg(2048);

void BM_BaselineHashLookup(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    auto names = Names(n);
    std::unordered_map<std::string, int> map;
    for (const auto& s : names) map.emplace(rtl::LowerCase(s), 1);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.find(rtl::LowerCase(names[i])) != map.end());
        i = (i + 97) % names.size();
    }
}
BENCHMARK(BM_BaselineHashLookup)->Arg(2048);

}  // namespace

BENCHMARK_MAIN();
