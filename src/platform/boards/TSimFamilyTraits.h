// One row per board family: what the simulated library of that family looks like to its driver.
#pragma once

#include <cstdint>

#include "platform/boards/TSimBoardCore.h"

namespace boards {

// A picture value range the driver accepts and the value a channel starts with.
struct TSimRange {
    int Min, Max, Default;
};

// Main and second picture sizes of a channel (no second stream: 0 x 0).
struct TSimPictureSizes {
    int MainWidth, MainHeight, SecondWidth, SecondHeight;
};

struct TSimFamilyTraits {
    const char* Section;  // the family's section of the scenario file
    int HandleBase;       // the handle of channel 0
    // true: packets wait in the channel's queue, the read callback announces them and the driver
    // reads them; false: the direct callback hands each packet over.
    bool Pulls;
    bool DrawsOnPreview;  // the draw callback paints over each preview picture
    TSimPacketTypes Types;
    TSimFamilyCodes Codes;
    TSimRange Ranges[4];            // brightness, contrast, saturation, hue
    int MotionColumns, MotionRows;  // the motion grid the packets carry
    uint32_t MotionPacketSize;      // 0: the family sends none
    TSimPictureSizes (*PictureSizes)(uint32_t boardType);
    TSimFamilyConfig (*DefaultConfig)();
};

const TSimFamilyTraits& SimFamilyTraits(TSimFamily f);

}  // namespace boards
