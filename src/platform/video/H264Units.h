// H.264 network abstraction layer units as the stand-ins and the station read and write them:
// the unit type in the low five bits of a unit's first byte, and the first bytes the test
// pattern and the devices' streams carry.
#pragma once

#include <cstdint>

namespace video {

constexpr uint8_t kNalTypeMask = 0x1F;
constexpr uint8_t kNalSlice = 1;     // a picture other than a key frame
constexpr uint8_t kNalIdrSlice = 5;  // a key frame
constexpr uint8_t kNalSei = 6;       // supplemental information (the player's time stamp)
constexpr uint8_t kNalSps = 7;       // sequence parameter set
constexpr uint8_t kNalPps = 8;       // picture parameter set

constexpr uint8_t kNalHeaderSlice = 0x41;
constexpr uint8_t kNalHeaderIdr = 0x65;
constexpr uint8_t kNalHeaderSps = 0x67;
constexpr uint8_t kNalHeaderPps = 0x68;

// The type of a supplemental-information message that carries user data under a 16-byte id.
constexpr uint8_t kSeiUserData = 5;

constexpr uint8_t NalType(uint8_t Header) { return Header & kNalTypeMask; }

}  // namespace video
