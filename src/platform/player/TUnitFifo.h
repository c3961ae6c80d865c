// The stream buffer of a player port: the units handed to H264_PLAY_InputData, oldest
// first, in one byte ring and one ring of unit lengths. Both rings grow (doubling) only when
// the queued units need more room than they ever did, and never beyond the port's capacity,
// so a port fed at a steady rate takes and frees no memory per unit. The caller holds the
// port's lock.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace player {

class TUnitFifo {
public:
    // Empties the buffer and sets how many bytes it may hold; the storage is kept.
    void Open(size_t Capacity) {
        Clear();
        fCapacity = Capacity;
    }
    // Empties the buffer and gives its storage back.
    void Release() {
        Clear();
        fCapacity = 0;
        fBytes.reset();
        fByteSize = 0;
        fLengths.reset();
        fLengthSize = 0;
    }
    void Clear() {
        fByteHead = fQueued = 0;
        fLengthHead = fCount = 0;
    }

    size_t Capacity() const { return fCapacity; }
    size_t Queued() const { return fQueued; }  // bytes
    size_t Count() const { return fCount; }    // units
    bool Empty() const { return fCount == 0; }
    size_t Room() const { return fCapacity - fQueued; }

    // Appends one unit; false (nothing taken) when it is empty or does not fit the room left.
    bool Push(const uint8_t* Data, size_t Size) {
        if (Size == 0 || Size > Room() || Size > UINT32_MAX) return false;
        if (fByteSize - fQueued < Size) GrowBytes(fQueued + Size);
        if (fCount == fLengthSize) GrowLengths();
        const size_t tail = (fByteHead + fQueued) % fByteSize;
        const size_t first = std::min(Size, fByteSize - tail);
        std::memcpy(fBytes.get() + tail, Data, first);
        if (first < Size) std::memcpy(fBytes.get(), Data + first, Size - first);
        fLengths[(fLengthHead + fCount) % fLengthSize] = static_cast<uint32_t>(Size);
        ++fCount;
        fQueued += Size;
        return true;
    }

    // Takes the oldest unit into Unit (its capacity is reused); false when there is none.
    bool Pop(std::vector<uint8_t>& Unit) {
        if (fCount == 0) return false;
        const size_t size = fLengths[fLengthHead];
        Unit.resize(size);
        const size_t first = std::min(size, fByteSize - fByteHead);
        std::memcpy(Unit.data(), fBytes.get() + fByteHead, first);
        if (first < size) std::memcpy(Unit.data() + first, fBytes.get(), size - first);
        fByteHead = (fByteHead + size) % fByteSize;
        fLengthHead = (fLengthHead + 1) % fLengthSize;
        --fCount;
        fQueued -= size;
        if (fCount == 0) fByteHead = 0;
        return true;
    }

private:
    static constexpr size_t kFirstBytes = 64 * 1024;
    static constexpr size_t kFirstLengths = 64;

    // Room for Need bytes: the queued bytes are moved to the start of a larger ring.
    void GrowBytes(size_t Need) {
        size_t size = std::max(kFirstBytes, fByteSize * 2);
        while (size < Need) size *= 2;
        size = std::min(size, std::max(fCapacity, Need));
        auto bytes = std::make_unique_for_overwrite<uint8_t[]>(size);
        const size_t first = std::min(fQueued, fByteSize - fByteHead);
        if (fQueued > 0) {
            std::memcpy(bytes.get(), fBytes.get() + fByteHead, first);
            std::memcpy(bytes.get() + first, fBytes.get(), fQueued - first);
        }
        fBytes = std::move(bytes);
        fByteSize = size;
        fByteHead = 0;
    }
    void GrowLengths() {
        const size_t size = std::max(kFirstLengths, fLengthSize * 2);
        auto lengths = std::make_unique_for_overwrite<uint32_t[]>(size);
        for (size_t k = 0; k < fCount; ++k) lengths[k] = fLengths[(fLengthHead + k) % fLengthSize];
        fLengths = std::move(lengths);
        fLengthSize = size;
        fLengthHead = 0;
    }

    size_t fCapacity = 0;
    std::unique_ptr<uint8_t[]> fBytes;
    size_t fByteSize = 0, fByteHead = 0, fQueued = 0;
    std::unique_ptr<uint32_t[]> fLengths;
    size_t fLengthSize = 0, fLengthHead = 0, fCount = 0;
};

}  // namespace player
