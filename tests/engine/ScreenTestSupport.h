// Test support for the screen layouts: a settings store with formats and layouts, a small
// channel list and a skin face.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/SettingsStoreGuard.h"
#include "channels/SysHardware.h"
#include "channels/TVAC_Abstract.h"
#include "common/TestHelpers.h"
#include "core/TSkinFace.h"
#include "core/TTerMemRegistry.h"
#include "engine/TScreenDevision.h"
#include "platform/rtl/Format.h"

// Fakes and text builders that let a TScreenDevision be built from a settings file written by the
// test. The builders produce INI sections, Settings writes them to Ini/setup.ini and opens the
// store over that file, and Open then constructs the screen over the fake channels, the skin and a
// paint box. SetUp must have run before Settings, and Settings before Open, because the skin is
// created in Settings. The fakes record preview modes and panel calls in order, so a test can
// check what the screen asked for.
class TGridChannel : public TVAC_Abstract {
public:
    explicit TGridChannel(int iniIndex) : TVAC_Abstract(nullptr, 0) { fIniIndex = iniIndex; }
    // Close runs here, while virtual calls still reach this class's overrides; from the base
    // destructor they would not.
    ~TGridChannel() override { Close(); }
    bool CheckSDKResult(int32_t c) override { return c == 0; }
    uint8_t DoPreview(uint8_t mode) override {
        calls.push_back(mode);
        return mode;
    }
    bool DoMotionDetection(bool) override { return false; }
    void InitMotionParams() override {}
    void GetHardwareID(std::string& id) override { id = "G" + std::to_string(fIniIndex); }
    void SetVideoStandard(uint8_t) override {}
    bool ReadStream() override { return true; }
    std::vector<uint8_t> calls;
};

class TGridChannels : public IScreenChannels {
public:
    // Appends, so a second call adds more channels; pass a new firstIni then to keep the ini
    // indexes distinct.
    void Make(int n, int firstIni = 0) {
        for (int i = 0; i < n; ++i) list.push_back(TVAC_Abstract::Create<TGridChannel>(firstIni + i));
    }
    int ChannelCount() const override { return static_cast<int>(list.size()); }
    // The place is not checked: it must lie between 0 and ChannelCount() - 1.
    TVAC_Abstract* Channel(int place) const override { return list[static_cast<size_t>(place)].get(); }
    void HideChannelPanel(int place) override { hidden.push_back(place); }
    void BringChannelPanelToFront(int place) override { front.push_back(place); }
    std::vector<std::unique_ptr<TGridChannel>> list;
    std::vector<int> hidden, front;
};

// "\ScreenFormats" and "\Screens" text helpers.
inline std::string FormatSection(const std::string& name, int monitors, int sx = 4, int sy = 3) {
    return rtl::Format("[ScreenFormats\\%s]\r\nMonitorX=%d\r\nSizeX=%d\r\nSizeY=%d\r\n", name, monitors, sx, sy);
}

// Eight hex digits per cell with no separator: a 2 x 1 grid gives "0000010101000201".
inline std::string HexCells(const std::vector<TLayoutCell>& cells) {
    std::string s;
    for (auto& c : cells) s += rtl::Format("%.2X%.2X%.2X%.2X", c.Left, c.Top, c.Right, c.Bottom);
    return s;
}

// A uniform grid of cols x rows cells, in row order.
inline std::vector<TLayoutCell> GridCells(int cols, int rows) {
    // Right and bottom are one past the cell: in a 3 x 2 grid, index 4 is {1, 1, 2, 2}.
    std::vector<TLayoutCell> v;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            v.push_back(TLayoutCell{uint8_t(c), uint8_t(r), uint8_t(c + 1), uint8_t(r + 1)});
    return v;
}

// A negative count means the real number of cells; another value is written as given, while Rects
// still lists the whole grid, so the two can be made to disagree.
inline std::string LayoutSection(const std::string& section, const std::string& format, int cols, int rows,
                                 int flags = 1, int count = -1, const std::string& channels = "") {
    auto cells = GridCells(cols, rows);
    if (count < 0) count = static_cast<int>(cells.size());
    std::string s = rtl::Format("[Screens\\%s]\r\nName=%s\r\nCount=%d\r\nSizeX=%d\r\nSizeY=%d\r\nFlags=%d\r\nFormat=%s\r\n",
                                section, section, count, cols, rows, flags, format);
    s += "Rects=" + HexCells(cells) + "\r\n";
    if (!channels.empty()) s += "Channels=" + channels + "\r\n";
    return s;
}

class TScreenFixture : public ::testing::Test {
protected:
    void SetUp() override {
        SysHardwareInitialization();
        fStore.emplace();
    }
    void TearDown() override {
        // The screen goes before the store and the hardware layer, the reverse of the order in
        // which they came up.
        fScreens.reset();
        fStore.reset();
        SysHardwareFinalization();
    }
    // Writes the settings file and opens the store over it.
    void Settings(const std::string& text) {
        fFolder.WriteFile("Ini/setup.ini", "[ScreenFormats]\r\n[Screens]\r\n" + text);
        fStore->Open(fFolder.File("Ini/setup.ini"));
        fSkin = std::make_unique<TSkinFace>(*gMemRegistry, nullptr);
        fSkin->CamWindowPColor = 0x404040;
        fSkin->CamWindowBColor = 0x000080;
        fSkin->CamWindowBAColor = 0x00FFFF;
    }
    TScreenDevision& Open(int w = 800, int h = 600) {
        fBox = std::make_unique<TImagePaintBox>(w, h);
        // The screen gets plain pointers; the fixture keeps ownership of channels, skin and box.
        fScreens = std::make_unique<TScreenDevision>(&fChannels, fSkin.get(), fBox.get());
        return *fScreens;
    }

    TTempProgramFolder fFolder;
    std::optional<TSettingsStoreGuard> fStore;
    std::unique_ptr<TSkinFace> fSkin;
    TGridChannels fChannels;
    std::unique_ptr<TImagePaintBox> fBox;
    std::unique_ptr<TScreenDevision> fScreens;
};
