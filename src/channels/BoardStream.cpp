/*
 * Turns raw board data into the forms the channels use: driver packet types into frame kinds,
 * motion packets into a grid of row masks, and board details into ring sizes and identifiers. The
 * functions keep no state of their own. ProcessBoardMotion is the one that changes a channel: it
 * fills a copy of the grid, stores it in the motion event and only then reports motion, so the
 * report follows the new grid.
 */
#include "channels/BoardStream.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "channels/TVAC_Abstract.h"
#include "core/SysGlobal.h"
#include "platform/rtl/Format.h"

namespace {

// Frame kinds of the packet types 1, 2, 4, ... (one bit each) of a family.
constexpr TFrameKind kHEKinds[] = {0x11, 0x12,  0x15,  0x21,  0x41,  0x14,          0x42,
                                   0x81, 0x102, 0x101, 0x105, 0x103, FK_DATA_MOTION};
// The place in the table is the bit number of the packet type, so the order matters: type 0x10 is
// bit 4 and gives FK_DATA_MOTION here, while the HighEasy table has that kind at bit 12, type
// 0x1000.
constexpr TFrameKind kHWKinds[] = {0x11,  0x12, 0x15,  0x21, FK_DATA_MOTION, 0x102, 0x103,
                                   0x81,  0x14, 0x101, 0x41, 0x42,           0x44,  0x82};

// Type 0 is accepted with no kind; a single bit within the table has its kind; anything
// else is not accepted.
template <size_t N>
bool KindOfBit(const TFrameKind (&Kinds)[N], uint32_t PacketType, TFrameKind& Kind) {
    Kind = FK_NONE;
    if (PacketType == 0) return true;
    // Combined bits are refused: type 3 has two bits set, so the result is false and Kind stays
    // FK_NONE.
    if (!std::has_single_bit(PacketType)) return false;
    const auto bit = static_cast<size_t>(std::countr_zero(PacketType));
    if (bit >= N) return false;
    Kind = Kinds[bit];
    return true;
}

}  // namespace

bool HEPacketKind(uint32_t PacketType, TFrameKind& Kind) { return KindOfBit(kHEKinds, PacketType, Kind); }

bool HWPacketKind(uint32_t PacketType, TFrameKind& Kind) { return KindOfBit(kHWKinds, PacketType, Kind); }

void ProcessBoardMotion(TVAC_Abstract& Channel, uint8_t Mode, const uint8_t* Data, int32_t Size,
                        rtl::TDateTime Time) {
    const int32_t expected = Mode == MOTION_PACKET_HE ? HEMotionPacketSize : HWMotionPacketSize;
    if (Size != expected) ShowHardwareError(0x100A, rtl::Format("DSP channel %d", Channel.fIndex));
    // With Size 0 the bounds tests below skip each memcpy, so a null Data is not read.
    if (!Data || Size < 0) Size = 0;
    TEventMotion& ev = *Channel.fMotion;
    TMotionGrid grid = ev.fMotionGrid;
    grid.Mode = Mode;
    // A row is a 64-bit mask with one bit per column, so more than 64 columns would shift past its
    // width.
    const int32_t columns = std::clamp(ev.fColumns, 0, 64);
    const int32_t rows = std::clamp(ev.fRows, 0, 64);
    grid.Columns = columns;
    grid.Rows = rows;
    bool motion = false;
    if (Mode == MOTION_PACKET_HE) {
        int32_t pos = 16;  // the packet's own head
        for (int32_t r = 0; r < rows; ++r) {
            uint64_t mask = 0;
            for (int32_t c = 0; c < columns; ++c, pos += 2) {
                uint16_t v = 0;
                // Cell (r, c) lies at 16 + 2 * (r * columns + c). A cell past the end keeps 0,
                // which puts it in the area without counting as motion.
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
            // With 22 columns, column 0 reads bit 22 and column 21 reads bit 1. A set bit marks
            // both the area and motion here.
            for (int32_t c = 0; c < columns; ++c)
                if ((word >> ((columns - c) & 31)) & 1u) {
                    mask |= uint64_t{1} << c;
                    motion = true;
                }
            grid.RowMask[static_cast<size_t>(r)] = mask;
        }
    }
    // Rows below the current grid are cleared, or masks of an earlier, taller grid would remain.
    for (size_t r = static_cast<size_t>(rows); r < grid.RowMask.size(); ++r) grid.RowMask[r] = 0;
    ev.fMotionGrid = grid;
    ev.ReportMotion(motion, Time);
}

int32_t ResolutionFrameBytes(uint8_t Code) {
    if (Code >= Resolutions.size()) return 0;
    const TResolutionInfo& r = Resolutions[Code];
    return r.Width * r.Height * 2;
}

void BoardRingSize(int32_t M, int32_t S, int32_t Seconds, int32_t& Size, int32_t& MaxFrame) {
    // The integer division drops fractions: 10 seconds give 250 / 100 = 2, so M = 100000 and S =
    // 20000 need 2 * 120000 + 240000 = 480000 bytes. Below 4 seconds only the 2M + 2S part is
    // left.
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
    // Other characters were replaced by '_', not dropped: serial "AB 12" on channel 0 ends in
    // "AB_12.0". A negative channel gives an empty identifier, as an empty serial does.
    if (safe.empty() || SDKChannel < 0) return {};
    return rtl::Format("DSP-%s:%s.%d", FamilyCode, safe, SDKChannel);
}
