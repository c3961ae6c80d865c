/*
 * Holds the constant table that makes one generic board core behave like four different driver
 * libraries. The core looks up a family's row through SimFamilyTraits and takes from it the packet
 * types, error codes, value ranges, motion grid and delivery style. Two entries in each row are
 * functions: one maps a board type to picture sizes, the other builds the configuration used where
 * the scenario gives no values. The board type in that default configuration therefore also
 * decides the default picture sizes.
 */
#include "platform/boards/TSimFamilyTraits.h"

namespace boards {

namespace {

// Every type has a second stream of 176 x 144; only the main size varies, and unlisted types fall
// back to 352 x 288.
TSimPictureSizes HighEasySizes(uint32_t type) {
    if (type == 2) return {704, 288, 176, 144};
    if (type == 5 || type == 133) return {704, 576, 176, 144};
    if (type == 13) return {528, 384, 176, 144};
    return {352, 288, 176, 144};
}

// The type is ignored, but the parameter must stay because the table stores all size functions
// under one pointer type.
TSimPictureSizes JinpengSizes(uint32_t) { return {704, 576, 0, 0}; }

TSimPictureSizes HawellSizes(uint32_t) { return {352, 288, 0, 0}; }

// Here the type also decides whether a second stream exists: types 2, 3 and 4 have one, the others
// return 0 x 0 for it.
TSimPictureSizes HikvisionSizes(uint32_t type) {
    if (type == 2 || type == 3 || type == 4) return {704, 576, 352, 288};
    return {352, 288, 0, 0};
}

// One board of four channels; a board's capability record stays the default unless given.
TSimFamilyConfig OneBoard(uint32_t version, std::array<uint32_t, DSP_VERSION_WORDS> versionInfo, uint32_t type,
                          const char* serial,
                          std::array<uint8_t, DSP_CAPABILITY_BYTES> capability = TSimBoardConfig{}.Capability) {
    // Installed is not set here, so it keeps the default of TSimFamilyConfig.
    TSimFamilyConfig c;
    c.Version = version;
    c.VersionInfo = versionInfo;
    TSimBoardConfig b;
    b.Channels = 4;
    b.Type = type;
    b.Serial = serial;
    b.Capability = capability;
    c.Boards.push_back(b);
    return c;
}

// Type 5 gives 704 x 576 with a 176 x 144 second stream by default.
TSimFamilyConfig HighEasyConfig() { return OneBoard(20060606, {20060606, 1, 0, 0, 0, 0}, 5, "HE0001"); }
TSimFamilyConfig JinpengConfig() { return OneBoard(0x022C4001, {0x022C4001, 0, 0, 0, 0, 0}, 1, "1001", {1, 0, 0, 0}); }
TSimFamilyConfig HawellConfig() { return OneBoard(0x07D50519, {0x07D50519, 0, 0, 0, 0, 0}, 0x4004, "HW0001"); }
// Type 2 selects the 704 x 576 main and 352 x 288 second pair. Version is 0 here, so the version
// details are found only in the word list.
TSimFamilyConfig HikvisionConfig() { return OneBoard(0, {0x422, 0, 0x200, 0, 0x422, 0}, 2, "HK0001", {1, 1, 1, 0}); }

// Packet types: Header, SecondHeader, MainKey, MainPicture, SecondKey, SecondPicture, Audio, Motion.
// Codes: NotInitialised, BadHandle, BadArgument, BufferTooSmall.
const TSimFamilyTraits kTraits[kSimFamilyCount] = {
    {.Section = "HighEasy",
     .HandleBase = 0x1000,
     .Pulls = true,
     .DrawsOnPreview = false,
     .Types = {128, 0, 1, 2, 16, 64, 8, 4096},
     .Codes = {0xC0000200u, 0xC0000103u, 0xC0000105u, 0xC0000204u},
     .Ranges = {{0, 255, 127}, {0, 127, 63}, {0, 127, 63}, {0, 255, 127}},
     .MotionColumns = 44,
     .MotionRows = 36,
     .MotionPacketSize = 3184u,
     .PictureSizes = HighEasySizes,
     .DefaultConfig = HighEasyConfig},
    // Jinpeng: live view only, no stream.
    {.Section = "Jinpeng",
     .HandleBase = 0x4000,
     .Pulls = true,
     .DrawsOnPreview = false,
     .Types = {0, 0, 0, 0, 0, 0, 0, 0},
     .Codes = {31, 4, 27, 15},
     .Ranges = {{0, 255, 128}, {0, 255, 235}, {0, 127, 64}, {0, 255, 0}},
     .MotionColumns = 0,
     .MotionRows = 0,
     .MotionPacketSize = 0u,
     .PictureSizes = JinpengSizes,
     .DefaultConfig = JinpengConfig},
    {.Section = "Hawell",
     .HandleBase = 0x2000,
     .Pulls = false,
     .DrawsOnPreview = false,
     .Types = {128, 8192, 1, 2, 1024, 2048, 8, 16},
     .Codes = {0xC000000Bu, 0xC0000002u, 0xC0000003u, 0xC0000012u},
     .Ranges = {{-128, 127, 0}, {0, 255, 127}, {0, 255, 127}, {-128, 255, 0}},
     .MotionColumns = 22,
     .MotionRows = 18,
     .MotionPacketSize = 72u,
     .PictureSizes = HawellSizes,
     .DefaultConfig = HawellConfig},
    {.Section = "Hikvision",
     .HandleBase = 0x3000,
     .Pulls = false,
     .DrawsOnPreview = true,
     .Types = {128, 8192, 1, 2, 1024, 2048, 8, 16},
     .Codes = {0xC000001Au, 0xC0000002u, 0xC0000003u, 0xC0000012u},
     .Ranges = {{0, 255, 128}, {0, 127, 64}, {0, 127, 64}, {0, 255, 0}},
     .MotionColumns = 22,
     .MotionRows = 18,
     .MotionPacketSize = 72u,
     .PictureSizes = HikvisionSizes,
     .DefaultConfig = HikvisionConfig},
};

}  // namespace

// The enum value is the row index, so the rows must stay in the order of TSimFamily and f must be
// below kSimFamilyCount. The reference stays valid for the whole run.
const TSimFamilyTraits& SimFamilyTraits(TSimFamily f) { return kTraits[f]; }

}  // namespace boards
