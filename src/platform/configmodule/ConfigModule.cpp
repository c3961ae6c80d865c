/*
 * Reads a device's configuration blocks through host callbacks, turns them into pages of text
 * fields and writes edits back. The host calls Config_Init, then Config_SetCallback with the same
 * context cell, then Config_MoveWindow, which reads the blocks on the first showing. ReadAll fills
 * the block cache and builds the pages from it, and a window made by the registered factory
 * displays them. EditField changes a copy of a cached block, sends it and rereads it. All of this
 * shares one static state without locking.
 */
#include "platform/configmodule/ConfigModule.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>

#include "platform/rtl/CodePage.h"
#include "platform/rtl/SysUtils.h"

namespace configmodule {
namespace {

struct TState {
    std::map<std::string, std::string> Language;
    // Kept only to be compared in Config_SetCallback; the cell itself is not read or written here.
    int32_t* Context = nullptr;
    TConfigGetCallback Get = nullptr;
    TConfigSetCallback Set = nullptr;
    TConfigWindowFactory Factory;
    std::unique_ptr<TConfigPagesWindow> Window;
    std::vector<TConfigPage> Pages;
    // the blocks as last read, by command and channel
    std::map<std::pair<int32_t, int32_t>, std::vector<uint8_t>> Blocks;
    // Set once ReadAll has run, even if some blocks failed, so moving a visible window does not
    // query the device again. Hiding, Config_Init and Reset clear it.
    bool Read = false;
};

TState& State() {
    // Built on first use, so a window system can register its factory during static
    // initialisation.
    static TState s;
    return s;
}

// Reads a little-endian value, so bytes 2C 01 00 00 give 300. An offset without four bytes left in
// the block gives 0.
uint32_t Get32(const std::vector<uint8_t>& b, int ofs) {
    if (ofs < 0 || size_t(ofs) + 4 > b.size()) return 0;
    return uint32_t(b[size_t(ofs)]) | uint32_t(b[size_t(ofs) + 1]) << 8 | uint32_t(b[size_t(ofs) + 2]) << 16 |
           uint32_t(b[size_t(ofs) + 3]) << 24;
}

// The counterpart of Get32: 300 is stored as 2C 01 00 00, and an offset that does not fit changes
// nothing.
void Put32(std::vector<uint8_t>& b, int ofs, uint32_t v) {
    if (ofs < 0 || size_t(ofs) + 4 > b.size()) return;
    for (int i = 0; i < 4; ++i) b[size_t(ofs + i)] = uint8_t(v >> (8 * i));
}

int BlockSize(int32_t command) {
    switch (command) {
        case kCmdSysInfo:
            return kSysInfoSize;
        case kCmdTitles:
            return kTitlesSize;
        case kCmdColours:
            return kColoursSize;
        case kCmdMotion:
            return kMotionSize;
        default:
            // Size 0 makes ReadBlock treat an unknown command as failed without calling the host.
            return 0;
    }
}

// Reads a block through the Get callback; false (and an empty block) when it fails.
bool ReadBlock(int32_t command, int32_t channel) {
    TState& s = State();
    std::vector<uint8_t> block(size_t(BlockSize(command)), 0);
    int32_t got = 0;
    const bool ok =
        s.Get && !block.empty() && s.Get(command, channel, block.data(), int32_t(block.size()), 0, &got) != 0;
    if (!ok) block.clear();
    // A failure is cached too, as an empty block, so stale data is not shown: FieldValue gives
    // empty text for it and EditField refuses to write.
    s.Blocks[{command, channel}] = block;
    return ok;
}

std::string FieldValue(const TConfigField& f) {
    const auto it = State().Blocks.find({f.Command, f.Channel});
    if (it == State().Blocks.end() || it->second.empty()) return {};
    const std::vector<uint8_t>& b = it->second;
    if (f.Text) {
        const char* at = reinterpret_cast<const char*>(b.data()) + f.Offset;
        // The length is capped at the 64-byte slot, so a title that fills it without a terminator
        // does not run into the next channel's title.
        return rtl::Cp1251ToUtf8(std::string(at, strnlen(at, kTitleSlot)));
    }
    // Shown as signed, so FF FF FF FF appears as -1.
    return std::to_string(static_cast<int32_t>(Get32(b, f.Offset)));
}

void StoreValue(std::vector<uint8_t>& b, const TConfigField& f, const std::string& value) {
    if (f.Text) {
        // Cut to 63 bytes after the conversion, which leaves a terminating zero. Code page 1251
        // has one byte per character, so the cut cannot split one.
        std::string text = rtl::Utf8ToCp1251(value).substr(0, kTitleSlot - 1);
        // Clears the whole slot first, otherwise the tail of a longer old title would remain
        // behind a shorter one.
        std::fill(b.begin() + f.Offset, b.begin() + f.Offset + kTitleSlot, uint8_t(0));
        std::copy(text.begin(), text.end(), b.begin() + f.Offset);
    } else {
        Put32(b, f.Offset, uint32_t(rtl::LeadingIntDef(value, 0)));
    }
}

TConfigField Field(const std::string& key, const std::string& name, int32_t command, int32_t channel, int offset,
                   bool text) {
    TConfigField f;
    f.Key = key;
    f.Name = name;
    f.Command = command;
    f.Channel = channel;
    f.Offset = offset;
    f.Text = text;
    return f;
}

// Reads every block and lays the pages out for the device's channels.
void ReadAll() {
    TState& s = State();
    s.Blocks.clear();
    // One channel is assumed if the system block cannot be read. The upper limit of 32 keeps the
    // offsets below inside their blocks: 32 titles of 64 bytes are 2048 bytes, and 32 colour
    // records of 120 bytes are 3840.
    int channels = 1;
    if (ReadBlock(kCmdSysInfo, 0))
        channels = std::clamp<int>(int(Get32(s.Blocks[{kCmdSysInfo, 0}], kSysInfoOfsVideo)), 1, 32);
    // Titles and colours come as one block covering the channels, hence channel -1, while motion
    // has a block per channel.
    ReadBlock(kCmdTitles, -1);
    ReadBlock(kCmdColours, -1);
    for (int c = 0; c < channels; ++c) ReadBlock(kCmdMotion, c);
    s.Pages.clear();
    const char* colourKeys[kColourValues] = {"Brightness", "Contrast", "Saturation", "Hue", "Gain", "Whitebalance"};
    TConfigPage titles{Text("Page.Titles", "Titles"), {}};
    TConfigPage colours{Text("Page.Colours", "Colours"), {}};
    TConfigPage motion{Text("Page.Motion", "Motion"), {}};
    for (int c = 0; c < channels; ++c) {
        const std::string ch = " " + std::to_string(c + 1);
        titles.Fields.push_back(
            Field("Title", Text("Field.Title", "Title") + ch, kCmdTitles, -1, c * kTitleSlot, true));
        // The offset is the channel's record plus the value's place in it. For the second
        // channel's hue, c is 1 and v is 3, giving 120 + (7 + 3) * 4 = 160.
        for (int v = 0; v < kColourValues; ++v)
            colours.Fields.push_back(Field(colourKeys[v],
                                           Text(std::string("Field.") + colourKeys[v], colourKeys[v]) + ch, kCmdColours,
                                           -1, c * kColourBlock + (kColourFirstValue + v) * 4, false));
        for (int r = 0; r < kMotionRows; ++r)
            motion.Fields.push_back(Field("Row", Text("Field.Row", "Zone row") + ch + "." + std::to_string(r + 1),
                                          kCmdMotion, c, r * 4, false));
    }
    // This order fixes the page numbers EditField takes: 0 titles, 1 colours, 2 motion.
    for (TConfigPage* p : {&titles, &colours, &motion}) {
        for (TConfigField& f : p->Fields) f.Value = FieldValue(f);
        s.Pages.push_back(std::move(*p));
    }
    s.Read = true;
}

bool ShowWindow(const TConfigRect& rect) {
    TState& s = State();
    if (!s.Window && s.Factory) s.Window = s.Factory();
    if (!s.Window) return false;
    if (s.Window->Show(rect, s.Pages)) return true;
    // the host went: the next placing finds it again
    s.Window.reset();
    return false;
}

}  // namespace

void SetConfigWindowFactory(TConfigWindowFactory factory) {
    // The old window is dropped as well, so the next showing uses the new factory.
    State().Factory = std::move(factory);
    State().Window.reset();
}

const std::vector<TConfigPage>& Pages() { return State().Pages; }

std::string Text(const std::string& key, const std::string& Default) {
    const auto it = State().Language.find(key);
    // An empty translation counts as missing, so a line "Field.Hue=" still shows the default name.
    return it == State().Language.end() || it->second.empty() ? Default : it->second;
}

bool EditField(int page, int field, const std::string& value) {
    TState& s = State();
    if (page < 0 || page >= int(s.Pages.size()) || field < 0 || field >= int(s.Pages[size_t(page)].Fields.size()) ||
        !s.Set)
        return false;
    // This refers into s.Pages, so the pages must not be rebuilt before the function returns.
    TConfigField& f = s.Pages[size_t(page)].Fields[size_t(field)];
    // Works on a copy, so the cache still holds the device's last known data if the write is
    // refused.
    std::vector<uint8_t> block = s.Blocks[{f.Command, f.Channel}];
    if (block.empty()) {
        f.State = "refused";
        return false;
    }
    StoreValue(block, f, value);
    // Finds how the edit will look when read back, by placing the edited block in the cache for a
    // moment and formatting it with FieldValue. A 70-character title is thus compared in its
    // stored 63-character form and not reported as different merely because it was cut.
    const std::string wanted = [&] {
        TConfigField probe = f;
        auto saved = s.Blocks[{f.Command, f.Channel}];
        s.Blocks[{f.Command, f.Channel}] = block;
        std::string v = FieldValue(probe);
        s.Blocks[{f.Command, f.Channel}] = saved;
        return v;
    }();
    if (s.Set(f.Command, f.Channel, block.data(), int32_t(block.size()), 0) != 0) {
        f.State = "refused";
        return false;
    }
    // read back: the device shows whether it took the value
    ReadBlock(f.Command, f.Channel);
    // The whole block was reread, so other fields that share it are refreshed too, such as the
    // titles of the other channels.
    for (TConfigPage& p : s.Pages)
        for (TConfigField& g : p.Fields)
            if (g.Command == f.Command && g.Channel == f.Channel) g.Value = FieldValue(g);
    // The function still returns true for "not taken"; the result covers the write, and State
    // covers the value.
    f.State = f.Value == wanted ? "ok" : "not taken";
    if (s.Window) s.Window->Show(s.Window->Placed(), s.Pages);
    return true;
}

// Language and Factory are kept, but the host must go through Config_Init and Config_SetCallback
// again before pages can be shown.
void Reset() {
    TState& s = State();
    s.Window.reset();
    s.Pages.clear();
    s.Blocks.clear();
    s.Get = nullptr;
    s.Set = nullptr;
    s.Context = nullptr;
    s.Read = false;
}

}  // namespace configmodule

using namespace configmodule;

extern "C" {

int32_t Config_languageInit(const char* text) {
    TState& s = State();
    // Replaces the previous text entirely, and null clears it. Captions are looked up while
    // ReadAll builds the pages, so existing pages keep their old names until the next read.
    s.Language.clear();
    std::istringstream in(text ? text : "");
    std::string line;
    while (std::getline(in, line)) {
        // getline leaves the carriage return of Windows line ends, which would otherwise become
        // part of the value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t eq = line.find('=');
        if (eq == std::string::npos || line.empty() || line[0] == ';' || line[0] == '[') continue;
        // Splits at the first equals sign, so "a=b=c" stores "b=c" under "a". A repeated key keeps
        // its last value.
        s.Language[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return 1;
}

int32_t Config_Init(int32_t* context) {
    if (!context) return 0;
    TState& s = State();
    s.Context = context;
    // Callbacks belong to the context they were given with, so a new context needs
    // Config_SetCallback again.
    s.Get = nullptr;
    s.Set = nullptr;
    s.Read = false;
    s.Pages.clear();
    return 1;
}

int32_t Config_SetCallback(TConfigGetCallback get, TConfigSetCallback set, int32_t* context) {
    TState& s = State();
    if (!get || !set || !context || context != s.Context) return 0;
    s.Get = get;
    s.Set = set;
    return 1;
}

int32_t Config_MoveWindow(TConfigRect rect, int32_t mode) {
    TState& s = State();
    // Hiding comes before the callback check, so it succeeds even when no callbacks are set.
    if (mode != CONFIG_SHOW) {
        if (s.Window) s.Window->Hide();
        // the next showing reads the (possibly other) device's blocks again
        s.Read = false;
        return 1;
    }
    if (!s.Get || !s.Set) return 0;
    if (!s.Read) ReadAll();
    return ShowWindow(rect) ? 1 : 0;
}

int32_t Config_Refush() {
    TState& s = State();
    if (!s.Get || !s.Set) return 0;
    // Rereads regardless of the Read flag, and updates the pages even when there is no window to
    // show them.
    ReadAll();
    if (s.Window) s.Window->Show(s.Window->Placed(), s.Pages);
    return 1;
}
}
