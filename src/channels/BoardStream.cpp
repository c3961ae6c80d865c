#include "channels/BoardStream.h"

#include <algorithm>
#include <cstring>

#include "channels/TVAC_Abstract.h"
#include "core/SysGlobal.h"
#include "platform/rtl/Format.h"

bool HEPacketKind(uint32_t PacketType, TFrameKind& Kind) {
    switch (PacketType) {
        case 0: Kind = FK_NONE; return true;
        case 1: Kind = 0x11; return true;
        case 2: Kind = 0x12; return true;
        case 4: Kind = 0x15; return true;
        case 8: Kind = 0x21; return true;
        case 16: Kind = 0x41; return true;
        case 32: Kind = 0x14; return true;
        case 64: Kind = 0x42; return true;
        case 128: Kind = 0x81; return true;
        case 256: Kind = 0x102; return true;
        case 512: Kind = 0x101; return true;
        case 1024: Kind = 0x105; return true;
        case 2048: Kind = 0x103; return true;
        case 4096: Kind = FK_DATA_MOTION; return true;
        default: Kind = FK_NONE; return false;
    }
}

bool HWPacketKind(uint32_t PacketType, TFrameKind& Kind) {
    switch (PacketType) {
        case 0: Kind = FK_NONE; return true;
        case 1: Kind = 0x11; return true;
        case 2: Kind = 0x12; return true;
        case 4: Kind = 0x15; return true;
        case 8: Kind = 0x21; return true;
        case 16: Kind = FK_DATA_MOTION; return true;
        case 32: Kind = 0x102; return true;
        case 64: Kind = 0x103; return true;
        case 128: Kind = 0x81; return true;
        case 256: Kind = 0x14; return true;
        case 512: Kind = 0x101; return true;
        case 1024: Kind = 0x41; return true;
        case 2048: Kind = 0x42; return true;
        case 4096: Kind = 0x44; return true;
        case 8192: Kind = 0x82; return true;
        default: Kind = FK_NONE; return false;
    }
}

void ProcessBoardMotion(TVAC_Abstract& Channel, uint8_t Mode, const uint8_t* Data, int32_t Size,
                        rtl::TDateTime Time) {
    const int32_t expected = Mode == 1 ? HEMotionPacketSize : HWMotionPacketSize;
    if (Size != expected) ShowHardwareError(0x100A, rtl::Format("DSP channel %d", Channel.fIndex));
    if (!Data || Size < 0) Size = 0;
    TEventMotion& ev = *Channel.fMotion;
    TMotionGrid grid = ev.fMotionGrid;
    grid.Mode = Mode;
    const int32_t columns = std::clamp(ev.fColumns, 0, 64);
    const int32_t rows = std::clamp(ev.fRows, 0, 64);
    grid.Columns = columns;
    grid.Rows = rows;
    bool motion = false;
    if (Mode == 1) {
        int32_t pos = 16;  // the packet's own head
        for (int32_t r = 0; r < rows; ++r) {
            uint64_t mask = 0;
            for (int32_t c = 0; c < columns; ++c, pos += 2) {
                uint16_t v = 0;
                if (pos + 2 <= Size) std::memcpy(&v, Data + pos, 2);
                if (v < 255) {
                    mask |= uint64_t{1} << c;
                    if (v != 0) motion = true;
                }
            }
            grid.RowMask[static_cast<size_t>(r)] = mask;
        }
    } else {
        for (int32_t r = 0; r < rows; ++r) {
            uint32_t word = 0;
            if (4 * r + 4 <= Size) std::memcpy(&word, Data + 4 * r, 4);
            uint64_t mask = 0;
            for (int32_t c = 0; c < columns; ++c)
                if ((word >> ((columns - c) & 31)) & 1u) {
                    mask |= uint64_t{1} << c;
                    motion = true;
                }
            grid.RowMask[static_cast<size_t>(r)] = mask;
        }
    }
    for (size_t r = static_cast<size_t>(rows); r < grid.RowMask.size(); ++r) grid.RowMask[r] = 0;
    ev.fMotionGrid = grid;
    if (motion)
        ev.BeginEvent(Time);
    else
        ev.EndEvent(Time);
}

int32_t ResolutionFrameBytes(uint8_t Code) {
    if (Code >= Resolutions.size()) return 0;
    const TResolutionInfo& r = Resolutions[Code];
    return r.Width * r.Height * 2;
}

void BoardRingSize(int32_t M, int32_t S, int32_t Seconds, int32_t& Size, int32_t& MaxFrame) {
    const int64_t size = int64_t{Seconds * 25 / 100} * (int64_t{M} + S) + 2 * int64_t{M} + 2 * int64_t{S};
    Size = static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
    MaxFrame = std::max(M, S);
}

std::string BoardSerialText(const std::array<uint8_t, 16>& Info) {
    std::string s;
    for (uint8_t b : Info) {
        if (b == 0) break;
        s += static_cast<char>(b);
    }
    return s;
}

std::string BoardHardwareID(const char* FamilyCode, const std::string& Serial, int32_t SDKChannel) {
    std::string safe;
    for (char c : Serial) {
        if (c == 0) break;
        const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
                        c == '_';
        safe += ok ? c : '_';
    }
    if (safe.empty() || SDKChannel < 0) return {};
    return rtl::Format("DSP-%s:%s.%d", FamilyCode, safe, SDKChannel);
}
