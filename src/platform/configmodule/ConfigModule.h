// The device configuration pages of the third family (ConfigModule): pages that read a
// device's configuration blocks through the host's Get callback, show their fields, write
// edits through the Set callback and read each block back to show whether the device took
// it. The host hands the language text, a context cell, its two callbacks and the rectangle
// the pages take; the pages find their host window themselves (a window system registers how,
// ConfigPagesWindow below) and go when it goes.
//
// Every entry point runs on the main thread; the callbacks are called there too.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

extern "C" {

struct TConfigRect {
    int32_t Left, Top, Right, Bottom;
};

// Get: command, channel (-1 every channel), buffer, its size, a value the pages pass as 0,
// the size returned; non-zero answers a success. Set: the same without the returned size;
// 0 answers a success, otherwise the library's error code.
typedef int32_t (*TConfigGetCallback)(int32_t command, int32_t channel, uint8_t* buffer, int32_t size,
                                      intptr_t reserved, int32_t* returned);
typedef int32_t (*TConfigSetCallback)(int32_t command, int32_t channel, const uint8_t* buffer, int32_t size,
                                      intptr_t reserved);

// The language text ("key=value" lines) of the page captions and field names; 1.
int32_t Config_languageInit(const char* text);
// The host's context cell; 1 (0 for a null cell).
int32_t Config_Init(int32_t* context);
// The callbacks and the context cell they belong to; 0 when the cell is not the one of
// Config_Init or a callback is missing.
int32_t Config_SetCallback(TConfigGetCallback get, TConfigSetCallback set, int32_t* context);
// Places the pages into the rectangle (client coordinates of the host); Mode CONFIG_SHOW shows
// them (reading the blocks the first time), CONFIG_HIDE (or any other) hides them. 0 without
// callbacks.
constexpr int32_t CONFIG_SHOW = -1;
constexpr int32_t CONFIG_HIDE = 0;
int32_t Config_MoveWindow(TConfigRect rect, int32_t mode);
// Reads every block again and shows it; 0 without callbacks.
int32_t Config_Refush();
}

namespace configmodule {

// Configuration blocks the pages use (the third family's command numbers).
constexpr int32_t kCmdSysInfo = 17;
constexpr int32_t kCmdTitles = 31;
constexpr int32_t kCmdColours = 84;
constexpr int32_t kCmdMotion = 24;
constexpr int kSysInfoSize = 400;
constexpr int kSysInfoOfsVideo = 288;
constexpr int kTitlesSize = 2048;
constexpr int kTitleSlot = 64;
constexpr int kColoursSize = 3840;
constexpr int kColourBlock = 120;  // 30 values of 32 bits per channel
constexpr int kColourFirstValue = 7;
constexpr int kColourValues = 6;
constexpr int kMotionSize = 1688;
constexpr int kMotionRows = 18;

// One field of a page: a channel title, a picture value, a motion row mask.
struct TConfigField {
    std::string Name;  // shown name (language key "Field.<Key>")
    std::string Key;
    int32_t Command = 0;
    int32_t Channel = -1;  // channel of the block (-1: the block of every channel)
    int Offset = 0;        // byte offset in the block
    bool Text = false;     // a 64-byte title; else a 32-bit value
    std::string Value;     // as shown
    // "" after a read; "ok" when the read back holds the written value, "refused" when the
    // write failed, "not taken" when the read back differs.
    std::string State;
};

struct TConfigPage {
    std::string Caption;
    std::vector<TConfigField> Fields;
};

// The pages as the window shows them; the window system renders them.
class TConfigPagesWindow {
public:
    virtual ~TConfigPagesWindow() = default;
    // Shows the pages (or their new values and states) in the rectangle; false when the host
    // is gone.
    virtual bool Show(const TConfigRect& rect, const std::vector<TConfigPage>& pages) = 0;
    virtual void Hide() = 0;
    // Where the pages lie now (host client coordinates); empty when hidden.
    virtual TConfigRect Placed() const = 0;
};

// How a window system makes the pages' window: it finds the host itself (null: none found).
using TConfigWindowFactory = std::function<std::unique_ptr<TConfigPagesWindow>()>;
void SetConfigWindowFactory(TConfigWindowFactory factory);

// The pages' state (tests and the window system).
const std::vector<TConfigPage>& Pages();
// Stores a field's edited value, writes its block through the Set callback and reads it back;
// false for an unknown field or a failed write.
bool EditField(int page, int field, const std::string& value);
// The text of a language key, Default when the language text lacks it.
std::string Text(const std::string& key, const std::string& Default);
// Forgets the callbacks, the pages and the window (as when the library is unloaded).
void Reset();

}  // namespace configmodule
