// The software motion detector's settings of one channel, as its settings section stores
// them, and how they are applied to a detector.
#pragma once

#include <cstdint>
#include <string>

class TMotionDetector;

// The detector settings of one channel as stored in its settings section.
struct TVAC_ParamMDSoft {
    uint16_t Mode = 0;
    int32_t ObjSize = 12;
    int32_t MaxF = 7;
    int32_t LimF = 6;
    int32_t MaxS = 3;
    int32_t LimS = 2;
    std::string UserMask;
    int32_t ZoneCount = 0;
    std::string Zones;  // zone texts joined by "#"
};

// Applies a channel's stored settings to a detector before its first data.
void ApplyParamMDSoft(TMotionDetector& d, const TVAC_ParamMDSoft& p);
