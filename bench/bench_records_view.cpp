// The archive view's record lists and time line.
//
// Load: 16 channels x 8,000 records through AddRecordInfo (duplicate check by the index),
// against copying the same entries into store of the same size without any check.
// Paint: PaintTimeline of 16 x 8,000 records on a 1920 x 400 image against 16 x 100 records
// on the same image.
#include <memory>
#include <vector>

#include "BenchMain.h"
#include "core/TSkinFace.h"
#include "core/TTerMemRegistry.h"
#include "engine/RecordsViewTime.h"
#include "engine/TRecordsView.h"

namespace {

using recview::Dt;
using recview::Ms;

struct TInput {
    uint16_t Kind;
    rtl::TDateTime Begin, End;
    std::string Name;
    uint32_t Size;
};

// A fixed day instead of the current date, so the periods and record times are the same in each
// run.
const rtl::TDateTime kDay = rtl::EncodeDate(2026, 12, 26);

// perChannel records of every channel, end to end over the day, 40 ms apart.
std::vector<TInput> Records(int perChannel) {
    std::vector<TInput> v;
    // The integer division gives each record an equal share of the day's 86,400,000 ms: 10,800 ms
    // for 8,000 records, 864,000 ms for 100.
    const int64_t day = Ms(kDay), len = 86400000 / perChannel;
    for (int i = 0; i < perChannel; ++i) {
        const int64_t b = day + i * len;
        // The end is 40 ms before the next begin, so neighbours never touch or overlap. The name
        // holds i, which makes it unique within a channel: i = 250 gives D00000001-2-250.
        v.push_back({rkContinuous, Dt(b), Dt(b + len - 40), "D00000001-" + std::to_string(i / 100) + "-" + std::to_string(i), 250000});
    }
    return v;
}

// The view keeps a raw pointer to the skin, and the skin is built on the registry. Members are
// destroyed in reverse order, so the order reg, skin, view must stay.
struct TBenchView {
    TBenchView() {
        reg = std::make_unique<TTerMemRegistry>(std::string(), false);
        skin = std::make_unique<TSkinFace>(*reg, nullptr);
        skin->CamWindowPColor = 0x101010;
        skin->PlayClrEvenLine = 0x202020;
        skin->PlayClrOddLine = 0x303030;
        skin->PlayClrRecCont = 0xFF0000;
        skin->PlayClrText = 0xC0C0C0;
        TRecordsViewArgs a;
        a.Skin = skin.get();
        view = std::make_unique<TRecordsView>(a);
    }
    void Period(int k) {
        // The period reaches 15 minutes beyond the day on both sides. k moves its begin by 1e-6
        // day, about 86 ms, so k = 0 and k = 1 give different periods that both hold all the
        // records.
        view->SetPeriod(kDay - 15.0 / 1440 + k * 1e-6, kDay + 1 + 15.0 / 1440);
        for (int c = 0; c < 16; ++c) view->AddChannel(c, "Camera " + std::to_string(c + 1));
    }
    std::unique_ptr<TTerMemRegistry> reg;
    std::unique_ptr<TSkinFace> skin;
    std::unique_ptr<TRecordsView> view;
};

void BM_LoadAddRecordInfo(benchmark::State& state) {
    TBenchView b;
    const auto recs = Records(8000);
    int k = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // k alternates 1, 0, 1, so no iteration asks for the period the one before it used. The
        // refill happens with the timer stopped.
        b.Period(++k & 1);
        state.ResumeTiming();
        TRecordEntry e;
        for (int c = 0; c < 16; ++c)
            for (const TInput& r : recs) b.view->AddRecordInfo(c, r.Kind, r.Begin, r.End, r.Name, r.Size, e);
        benchmark::DoNotOptimize(e);
    }
    // Looks at the last channel after the last iteration. A count other than 8,000 means entries
    // were refused or left over, and the timing would not be comparable.
    if (b.view->GetRecordCount(15) != 8000) state.SkipWithError("records lost");
    state.SetItemsProcessed(state.iterations() * 16 * 8000);
}

void BM_LoadCopyBaseline(benchmark::State& state) {
    const auto recs = Records(8000);
    // On the heap, as 16 full channels of entries are too much for a stack. The copy loop doesn't
    // check its index, so kDayRecEntries must be at least 8,000.
    auto store = std::make_unique<std::array<std::array<TRecordEntry, kDayRecEntries>, 16>>();
    for (auto _ : state) {
        // The slots start empty, as the view's do after a new period.
        state.PauseTiming();
        for (auto& slot : *store) slot.fill(TRecordEntry{});
        state.ResumeTiming();
        for (int c = 0; c < 16; ++c) {
            auto& slot = (*store)[static_cast<size_t>(c)];
            int n = 0;
            for (const TInput& r : recs) {
                TRecordEntry& e = slot[static_cast<size_t>(n++)];
                e.Kind = r.Kind;
                e.Begin = r.Begin;
                e.End = r.End;
                e.Size = r.Size;
                e.Name = r.Name;
            }
        }
        benchmark::DoNotOptimize(store->data());
        // Together with DoNotOptimize this forces the copies to be really written, although
        // nothing reads them afterwards.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 16 * 8000);
}

void Paint(benchmark::State& state, int perChannel) {
    TBenchView b;
    b.Period(0);
    TRecordEntry e;
    for (int c = 0; c < 16; ++c)
        for (const TInput& r : Records(perChannel)) b.view->AddRecordInfo(c, r.Kind, r.Begin, r.End, r.Name, r.Size, e);
    // Declared after b, so it is destroyed before the view. That is why the view is detached from
    // it at the end.
    QImage image(1920, 400, QImage::Format_RGB32);
    b.view->SetTimelineImage(&image);
    b.view->PaintTimeline();  // sorts once
    for (auto _ : state) {
        b.view->PaintTimeline();
        benchmark::DoNotOptimize(image.constBits());
    }
    // Without this the view would still point to the image while the image is being destroyed.
    b.view->SetTimelineImage(nullptr);
}

void BM_Paint8000(benchmark::State& state) { Paint(state, 8000); }
void BM_Paint100(benchmark::State& state) { Paint(state, 100); }

}  // namespace

BENCHMARK(BM_LoadAddRecordInfo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadCopyBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Paint8000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Paint100)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return RunGuiBenchmarks(argc, argv); }
