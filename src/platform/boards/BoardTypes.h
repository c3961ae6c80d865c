// Types shared by the four simulated capture-board driver libraries (he_dsp, hw_dsp, hk_dsp,
// jp_Dfrm_dsp): window handles, rectangles, callbacks and the sizes of the records the
// libraries fill. Records are plain arrays of 32-bit words or bytes, so no caller depends on
// struct packing.
#pragma once

#include <cstdint>

// A window handle handed to a library: the id of the video surface the preview paints into.
using DSP_HWND = uintptr_t;

// A preview rectangle in window pixels (right and bottom exclusive).
struct DSP_RECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

// The null channel handle every family's open call returns on failure.
constexpr int DSP_NULL_HANDLE = -1;

// Version record filled by every family's version call: six 32-bit words.
constexpr int DSP_VERSION_WORDS = 6;
// Capability record: four bytes (flags 0, 1 and 2 are used, byte 3 is reserved).
constexpr int DSP_CAPABILITY_BYTES = 4;
// Board information record of the HighEasy, Hawell and Hikvision families: 16 bytes, the
// board's serial as text, zero-padded.
constexpr int DSP_BOARD_INFO_BYTES = 16;
// Jinpeng board serial record: four 32-bit words; words 0 and 1 hold the serial number,
// word 2 xor word 3 is the board type.
constexpr int DSP_JP_SERIAL_WORDS = 4;

// Read-notify callback of the pulling families (HighEasy, Jinpeng): a packet of the driver
// channel is ready to be read with the family's read call. Context is the value handed to
// the registration. The result is the caller's status (0 handled).
using DSP_STREAM_READ_CALLBACK = int (*)(int channel, void* context);

// Direct-read callback of the pushing families (Hawell, Hikvision): one packet of the driver
// channel, valid only during the call. Context is the value handed to the registration.
using DSP_STREAM_DIRECT_READ_CALLBACK = int (*)(int channel, void* data, uint32_t length, uint32_t packetType,
                                                void* context);

// Draw callback of the Hikvision family: called after each picture painted for a driver
// channel with the drawing context of that picture and the registered user value.
using DSP_DRAW_CALLBACK = void (*)(int channel, void* dc, void* user);
