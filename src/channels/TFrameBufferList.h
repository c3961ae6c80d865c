// TFrameBufferList: an indexed list of up to 128 frame rings through which the archive
// engine reaches the rings it reads (recording list, mode 1) or fills (mode 0).
//
// Mode 1 (kReferRings, the default): the list only refers to rings owned elsewhere (each
// channel owns its ring). Mode 0 (kOwnRings): GetBuffer creates rings on demand; the list
// owns them (fOwned) and frees them.
// The list registers itself as a client of every ring it holds (mask $FFFF), so the engine
// reads every ring through one client identity: the list's address.
//
// Locking: the lock "TFrameBufferList.fLock" guards the entries against the main thread
// (registration: AddBuffer, RemoveBuffer, SetClientMask, Configure) and the archive engine
// thread (GetBuffer, IndexOf). GetBuffer and IsValidIndex of a valid index take no lock.
// Lock order: the list's lock before a ring's lock; never call into the list while holding
// a ring's read lock from SeekToKeyFrame.
//
// Registering a channel: AddBuffer(ring); only when the index equals the channel's place in
// the channel list, SetClientMask(index, 63). Removing a channel: remove the channel and
// the list as clients of the ring (ring.SetClient(&list, 0)), then RemoveBuffer on each list.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "channels/TFrameBuffer.h"
#include "core/TMyCriticalSection.h"

class TFrameBufferList {
public:
    static constexpr int kMaxBuffers = 128;
    // The modes, with their stored numbers.
    static constexpr uint8_t kOwnRings = 0;
    static constexpr uint8_t kReferRings = 1;

    TFrameBufferList() = default;
    // Frees the rings the list owns and removes the list as a client of the others (those
    // must still exist: remove a ring from the list before freeing it elsewhere).
    ~TFrameBufferList();
    TFrameBufferList(const TFrameBufferList&) = delete;
    TFrameBufferList& operator=(const TFrameBufferList&) = delete;

    // Stores Mode, Size and MaxFrame, and rebuilds (emptying it) every ring whose block or
    // largest-frame size is below them, with the larger of each pair. False (with message
    // $10F1; the change is made all the same) when the mode changes on a non-empty list.
    bool Configure(uint8_t Mode, int32_t Size, int32_t MaxFrame);

    bool IsValidIndex(int Index) const { return Index >= 0 && Index < fCount.load(std::memory_order_acquire); }
    // The ring at a valid index (no lock). Otherwise in mode 0 and for Index <= 127: a new
    // ring with the default sizes, appended at the end of the list whatever Index was;
    // nullptr when that fails, in mode 1, or for Index > 127.
    TFrameBuffer* GetBuffer(int Index);
    // Index of Ring, searching from the last entry; -1 for nullptr or an absent ring.
    int IndexOf(const TFrameBuffer* Ring);
    // Appends Ring and registers the list as its client (mask $FFFF); a ring already held
    // gives its index; -1 for nullptr or a full list.
    int AddBuffer(TFrameBuffer* Ring);
    // Removes Ring (later entries move down one place). False when absent. A ring the list
    // owns is freed: it must have no client but the list, else rtl::Exception "Can't remove
    // Frame buffer with assigned clients" is raised and nothing changes.
    bool RemoveBuffer(TFrameBuffer* Ring);
    // Sets the list's client mask on the ring at Index (ignored for Mask 0 or a bad index).
    void SetClientMask(int Index, int32_t Mask);

    int Count() const { return fCount.load(std::memory_order_acquire); }
    uint8_t Mode() const { return fMode; }
    int32_t DefaultSize() const { return fDefaultSize; }
    int32_t DefaultMaxFrame() const { return fDefaultMaxFrame; }

private:
    // The rings the list made (under fLock); each also sits in fBuffers, which the engine
    // reads without the lock and which owns nothing.
    std::vector<std::unique_ptr<TFrameBuffer>> fOwned;
    std::array<std::atomic<TFrameBuffer*>, kMaxBuffers> fBuffers{};
    std::atomic<int> fCount{0};
    uint8_t fMode = kReferRings;
    int32_t fDefaultSize = 0;
    int32_t fDefaultMaxFrame = 0;
    TMyCriticalSection fLock{"TFrameBufferList.fLock"};
};
