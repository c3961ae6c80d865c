// Picture parameters of a channel and the resolution table shared by channels, dialogs and
// IP devices.
#pragma once

#include <array>
#include <cstdint>
#include <string>

// One picture parameter (brightness, contrast, ...) or the volume: its range, value, default
// and whether the channel supports it at all.
struct TVideoParam {
    int32_t Min = 0;
    int32_t Max = 0;
    int32_t Value = 0;
    int32_t Default = 0;
    uint8_t Supported = 0;
};

// Indexes of a channel's eight picture parameters (TVAC_Abstract::fVideoParams).
enum TVideoParamIndex : int {
    vpBrightness = 0,
    vpContrast = 1,
    vpSaturation = 2,
    vpHue = 3,
    vpGain = 4,
    vpWhiteBalance = 5,
    vpSharpHorizontal = 6,
    vpSharpVertical = 7,
    vpCount = 8
};

// The settings key of each picture parameter, in the order of TVideoParamIndex.
extern const std::array<const char*, vpCount> VideoParamKeys;

// One resolution code: name and frame size (PAL or native; NTSC size for the analog codes).
struct TResolutionInfo {
    uint8_t Code;
    char Name[11];  // up to 10 characters
    int32_t Width;
    int32_t Height;
    int32_t Analog;  // 1 for the analog formats
    int32_t NTSCWidth;
    int32_t NTSCHeight;
};

constexpr int ResolutionCount = 31;

// Indexed by Code. A resolution code n is offered for a stream when bit n of the channel's
// fMainFormats / fSubFormats is set.
extern const std::array<TResolutionInfo, ResolutionCount> Resolutions;
