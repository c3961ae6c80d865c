#include "channels/TFrameBufferList.h"

#include <algorithm>
#include <mutex>

#include "core/SysGlobal.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

namespace {
constexpr int32_t kListClientMask = 0xFFFF;
}

TFrameBufferList::~TFrameBufferList() {
    std::lock_guard<TMyCriticalSection> guard(fLock);
    const int count = fCount.load();
    for (int i = 0; i < count; ++i) {
        TFrameBuffer* ring = fBuffers[i].exchange(nullptr);
        if (ring) ring->SetClient(this, 0);
    }
    fCount.store(0);
    fOwned.clear();  // a ring that still has clients reports it as it goes
}

bool TFrameBufferList::Configure(uint8_t Mode, int32_t Size, int32_t MaxFrame) {
    bool result;
    {
        std::lock_guard<TMyCriticalSection> guard(fLock);
        result = Mode == fMode || fCount.load() == 0;
        fMode = Mode;
        fDefaultSize = Size;
        fDefaultMaxFrame = MaxFrame;
        const int count = fCount.load();
        for (int i = 0; i < count; ++i) {
            TFrameBuffer* ring = fBuffers[i].load();
            if (ring && (ring->Size() < Size || ring->MaxFrameSize() < MaxFrame))
                ring->SetSize(std::max(ring->Size(), Size), std::max(ring->MaxFrameSize(), MaxFrame));
        }
    }
    if (!result) ShowHardwareError(0x10F1, rtl::Format("TFrameBufferList.Configure(%d)", int(Mode)));
    return result;
}

TFrameBuffer* TFrameBufferList::GetBuffer(int Index) {
    if (IsValidIndex(Index)) return fBuffers[Index].load(std::memory_order_acquire);
    std::lock_guard<TMyCriticalSection> guard(fLock);
    if (Index < 0 || Index >= kMaxBuffers || fMode != kOwnRings) return nullptr;
    auto ring = std::make_unique<TFrameBuffer>(this);
    // A ring that does not size or does not fit is registered nowhere yet and goes at once.
    if (!ring->SetSize(fDefaultSize, fDefaultMaxFrame) || AddBuffer(ring.get()) < 0) return nullptr;
    fOwned.push_back(std::move(ring));
    return fOwned.back().get();
}

int TFrameBufferList::IndexOf(const TFrameBuffer* Ring) {
    if (!Ring) return -1;
    std::lock_guard<TMyCriticalSection> guard(fLock);
    for (int i = fCount.load() - 1; i >= 0; --i)
        if (fBuffers[i].load() == Ring) return i;
    return -1;
}

int TFrameBufferList::AddBuffer(TFrameBuffer* Ring) {
    if (!Ring) return -1;
    std::lock_guard<TMyCriticalSection> guard(fLock);
    const int found = IndexOf(Ring);
    if (found >= 0) return found;
    const int count = fCount.load();
    if (count >= kMaxBuffers) return -1;
    fBuffers[count].store(Ring, std::memory_order_release);
    fCount.store(count + 1, std::memory_order_release);
    Ring->SetClient(this, kListClientMask);
    return count;
}

bool TFrameBufferList::RemoveBuffer(TFrameBuffer* Ring) {
    std::unique_ptr<TFrameBuffer> owned;
    {
        std::lock_guard<TMyCriticalSection> guard(fLock);
        const int index = IndexOf(Ring);
        if (index < 0) return false;
        const bool selfClient = Ring->ClientPosition(this) >= 0;
        const auto own = std::find_if(fOwned.begin(), fOwned.end(), [&](const auto& r) { return r.get() == Ring; });
        if (own != fOwned.end()) {
            // A ring the list created is freed here; another reader must not lose it.
            if (Ring->ClientCount() - (selfClient ? 1 : 0) > 0)
                throw rtl::Exception("Can't remove Frame buffer with assigned clients");
            owned = std::move(*own);
            fOwned.erase(own);
        }
        if (selfClient) Ring->SetClient(this, 0);
        const int count = fCount.load();
        for (int i = index; i + 1 < count; ++i) fBuffers[i].store(fBuffers[i + 1].load(), std::memory_order_release);
        fBuffers[count - 1].store(nullptr, std::memory_order_release);
        fCount.store(count - 1, std::memory_order_release);
    }
    owned.reset();  // outside the list's lock
    return true;
}

void TFrameBufferList::SetClientMask(int Index, int32_t Mask) {
    std::lock_guard<TMyCriticalSection> guard(fLock);
    if (Mask != 0 && IsValidIndex(Index)) {
        if (TFrameBuffer* ring = fBuffers[Index].load()) ring->SetClient(this, Mask);
    }
}
