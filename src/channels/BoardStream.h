// Pieces shared by the capture-board channel classes (TVAC_Higheasy, TVAC_Hawell,
// TVAC_Hikvision, TVAC_Jinpeng): packet-type mapping, motion packet decoding, the ring
// size formula and the hardware identifier.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "channels/FrameKinds.h"
#include "platform/rtl/TDateTime.h"

class TVAC_Abstract;

// Frame kind of a HighEasy packet type; false for a type the driver must not send.
bool HEPacketKind(uint32_t PacketType, TFrameKind& Kind);
// Frame kind of a Hawell or Hikvision packet type; false for an unknown type.
bool HWPacketKind(uint32_t PacketType, TFrameKind& Kind);

// Size of the motion packet of each kind of board.
constexpr int32_t HEMotionPacketSize = 3184;
constexpr int32_t HWMotionPacketSize = 72;

// Reads a motion packet into the channel's motion grid and begins (motion seen) or ends
// the channel's motion event at Time. Mode 1: HighEasy (16 bytes, then a 16-bit value per
// cell row by row; a value below 255 puts the cell in the area, 1..254 is motion); mode 2:
// Hawell / Hikvision (one 32-bit word per row, column c is bit (columns - c) mod 32). A
// packet of the wrong size is reported (message $100A) and read only as far as its bytes
// go: the missing cells count as 0.
void ProcessBoardMotion(TVAC_Abstract& Channel, uint8_t Mode, const uint8_t* Data, int32_t Size,
                        rtl::TDateTime Time);

// Ring size for main / second frames of M and S bytes at a seconds factor:
// (Seconds x 25 div 100) x (M + S) + 2M + 2S; the largest frame is max(M, S).
void BoardRingSize(int32_t M, int32_t S, int32_t Seconds, int32_t& Size, int32_t& MaxFrame);
// Width x Height x 2 of a resolution code (0 for an unknown code).
int32_t ResolutionFrameBytes(uint8_t Code);

// "DSP-<family>:<serial>.<driver channel>"; the serial text is cut at its first NUL and
// keeps only letters, digits, '-' and '_'. Empty when the serial is empty.
std::string BoardHardwareID(const char* FamilyCode, const std::string& Serial, int32_t SDKChannel);
// The serial text of a 16-byte board information record.
std::string BoardSerialText(const std::array<uint8_t, 16>& Info);
