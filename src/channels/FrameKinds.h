// Frame kinds: the 16-bit code stored with every frame, in rings and in archive files.
#pragma once

#include <cstdint>

using TFrameKind = uint16_t;

constexpr TFrameKind FK_NONE = 0x0000;         // no kind; never stored
constexpr TFrameKind FK_MAIN_KEY = 0x0011;     // main stream key frame
constexpr TFrameKind FK_MAIN_PICTURE = 0x0012; // main stream other pictures ($12..$18)
constexpr TFrameKind FK_AUDIO = 0x0021;
constexpr TFrameKind FK_SECOND_KEY = 0x0041;   // second stream key frame
constexpr TFrameKind FK_SECOND_PICTURE = 0x0042;
constexpr TFrameKind FK_MAIN_HEADER = 0x0081;
constexpr TFrameKind FK_SECOND_HEADER = 0x0082;
constexpr TFrameKind FK_DATA_MOTION = 0x0104;  // board motion packet
constexpr TFrameKind FK_KEY_MARKER = 0x8001;   // key-frame marker (ring only)

// Classes: the bits of the low byte, and $100 for data.
constexpr TFrameKind FKC_MAIN = 0x10;
constexpr TFrameKind FKC_AUDIO = 0x20;
constexpr TFrameKind FKC_SECOND = 0x40;
constexpr TFrameKind FKC_HEADER = 0x80;
constexpr TFrameKind FKC_DATA = 0x100;

constexpr bool IsMainVideo(TFrameKind k) { return k < 0x100 && (k & FKC_MAIN) != 0; }
constexpr bool IsAudio(TFrameKind k) { return k < 0x100 && (k & FKC_AUDIO) != 0; }
constexpr bool IsSecondVideo(TFrameKind k) { return k < 0x100 && (k & FKC_SECOND) != 0; }
constexpr bool IsKeyFrame(TFrameKind k) { return k == FK_MAIN_KEY || k == FK_SECOND_KEY; }
