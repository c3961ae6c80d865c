// The configuration pages over a fake device behind the two callbacks: what they read, what
// they write, and how they show whether the device took an edit.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/configmodule/ConfigModule.h"

namespace {

// Drives the configuration pages through their two device callbacks, with an in-memory map of
// blocks standing behind them. The fixture fills the map and installs a window factory; each test
// then connects, shows, refreshes or edits, and compares the call log, the page fields and the
// stored blocks. The callbacks are plain functions, so they reach the fixture's device only
// through gFake, which must point at it for as long as the module may call them.
struct TFakeDevice {
    std::map<std::pair<int32_t, int32_t>, std::vector<uint8_t>> blocks;
    std::vector<std::string> log;
    // Any value but 0 is returned by FakeSet as it stands, and the write is not stored.
    int32_t setResult = 0;
    // The write is answered with success but dropped, so only reading the block back shows the
    // difference.
    bool ignoreWrites = false;
};
TFakeDevice* gFake = nullptr;

int32_t FakeGet(int32_t command, int32_t channel, uint8_t* buffer, int32_t size, intptr_t, int32_t* returned) {
    // Logged before the lookup, so a read of a block that does not exist shows up too.
    gFake->log.push_back("Get " + std::to_string(command) + " " + std::to_string(channel));
    auto it = gFake->blocks.find({command, channel});
    // Success is 1 for a read but 0 for a write; a failed read leaves buffer and *returned
    // untouched.
    if (it == gFake->blocks.end()) return 0;
    // Never copies more than the caller's buffer holds; a longer block is cut.
    const size_t n = std::min(it->second.size(), size_t(size));
    std::memcpy(buffer, it->second.data(), n);
    *returned = int32_t(n);
    return 1;
}

int32_t FakeSet(int32_t command, int32_t channel, const uint8_t* buffer, int32_t size, intptr_t) {
    gFake->log.push_back("Set " + std::to_string(command) + " " + std::to_string(channel));
    if (gFake->setResult != 0) return gFake->setResult;
    if (!gFake->ignoreWrites) gFake->blocks[{command, channel}].assign(buffer, buffer + size);
    return 0;
}

struct TFakeWindow : configmodule::TConfigPagesWindow {
    // Owned by the fixture, so the rectangles outlast the window, which is handed over as a
    // unique_ptr.
    std::vector<TConfigRect>* shownAt;
    explicit TFakeWindow(std::vector<TConfigRect>* s) : shownAt(s) {}
    bool Show(const TConfigRect& rect, const std::vector<configmodule::TConfigPage>&) override {
        shownAt->push_back(rect);
        placed = rect;
        return true;
    }
    void Hide() override { placed = TConfigRect{0, 0, 0, 0}; }
    TConfigRect Placed() const override { return placed; }
    TConfigRect placed{0, 0, 0, 0};
};

class ConfigModule : public ::testing::Test {
protected:
    void SetUp() override {
        gFake = &device;
        std::vector<uint8_t> sys(configmodule::kSysInfoSize, 0);
        // Two video channels; this is why the tests expect motion reads for channels 0 and 1 and
        // two title fields.
        sys[configmodule::kSysInfoOfsVideo] = 2;
        device.blocks[{configmodule::kCmdSysInfo, 0}] = sys;
        std::vector<uint8_t> titles(configmodule::kTitlesSize, 0);
        std::strcpy(reinterpret_cast<char*>(titles.data()), "Door");
        // Blocks covering all channels are keyed with channel -1, the number the module passes
        // when it asks for them.
        device.blocks[{configmodule::kCmdTitles, -1}] = titles;
        std::vector<uint8_t> colours(configmodule::kColoursSize, 0);
        // Values are four bytes wide, so the index is scaled by 4; with the other bytes zero the
        // field reads 50.
        colours[configmodule::kColourFirstValue * 4] = 50;
        device.blocks[{configmodule::kCmdColours, -1}] = colours;
        for (int c = 0; c < 2; ++c) device.blocks[{configmodule::kCmdMotion, c}].assign(configmodule::kMotionSize, 0);
        configmodule::SetConfigWindowFactory([this] { return std::make_unique<TFakeWindow>(&shownAt); });
    }
    void TearDown() override {
        configmodule::Reset();
        configmodule::SetConfigWindowFactory(nullptr);
        // Cleared last, because both callbacks dereference it without a check.
        gFake = nullptr;
    }
    void Connect() {
        ASSERT_EQ(1, Config_languageInit("Page.Titles=Названия\r\nField.Title=Название\r\n"));
        ASSERT_EQ(1, Config_Init(&context));
        // The callbacks must come with the same cell that Config_Init was given, so the order of
        // these calls matters.
        ASSERT_EQ(1, Config_SetCallback(FakeGet, FakeSet, &context));
    }
    TFakeDevice device;
    int32_t context = 0;
    std::vector<TConfigRect> shownAt;
};

TEST_F(ConfigModule, NothingShowsWithoutCallbacksOfTheInitialisedCell) {
    int32_t other = 0;
    EXPECT_EQ(0, Config_MoveWindow(TConfigRect{0, 0, 100, 100}, CONFIG_SHOW));
    ASSERT_EQ(1, Config_Init(&context));
    // Cells are told apart by address: other holds 0 just as context does, yet it is refused.
    EXPECT_EQ(0, Config_SetCallback(FakeGet, FakeSet, &other));
    EXPECT_EQ(0, Config_SetCallback(nullptr, FakeSet, &context));
    EXPECT_EQ(0, Config_Refush());
    EXPECT_TRUE(device.log.empty());
    EXPECT_TRUE(shownAt.empty());
}

TEST_F(ConfigModule, ShowingReadsTheBlocksOnceAndLaysFieldsOutPerChannel) {
    Connect();
    ASSERT_EQ(1, Config_MoveWindow(TConfigRect{0, 0, 300, 200}, CONFIG_SHOW));
    // A second show with another rectangle moves the window but adds no reads to the log.
    ASSERT_EQ(1, Config_MoveWindow(TConfigRect{0, 0, 310, 210}, CONFIG_SHOW));
    // The two motion reads at the end follow from the channel count in the first block.
    const std::vector<std::string> reads = {"Get 17 0", "Get 31 -1", "Get 84 -1", "Get 24 0", "Get 24 1"};
    EXPECT_EQ(reads, device.log);
    ASSERT_EQ(2u, shownAt.size());
    EXPECT_EQ(310, shownAt[1].Right);
    const auto& pages = configmodule::Pages();
    ASSERT_EQ(3u, pages.size());
    EXPECT_EQ("Названия", pages[0].Caption);
    ASSERT_EQ(2u, pages[0].Fields.size());
    // The name is the language text followed by the channel number counted from 1.
    EXPECT_EQ("Название 1", pages[0].Fields[0].Name);
    EXPECT_EQ("Door", pages[0].Fields[0].Value);
    EXPECT_EQ("50", pages[1].Fields[0].Value);
    EXPECT_EQ(2u * configmodule::kMotionRows, pages[2].Fields.size());
    // refresh reads again
    device.log.clear();
    EXPECT_EQ(1, Config_Refush());
    EXPECT_EQ(reads, device.log);
}

TEST_F(ConfigModule, EditsAreWrittenAndReadBackToShowWhetherTheDeviceTookThem) {
    Connect();
    ASSERT_EQ(1, Config_MoveWindow(TConfigRect{0, 0, 300, 200}, CONFIG_SHOW));
    struct TCase {
        int32_t setResult;
        bool ignore;
        bool answer;
        const char* state;
        const char* value;
    };
    // The answer tells whether the write was accepted, not whether it took effect: the second case
    // answers true, yet the read-back still gives "Door".
    const TCase cases[] = {{0, false, true, "ok", "Gate"},
                           {0, true, true, "not taken", "Door"},
                           {-10005, false, false, "refused", "Door"}};
    for (const TCase& c : cases) {
        // The first case leaves "Gate" in the block, so each case starts again from "Door" and
        // refreshes the pages before editing.
        device.blocks[{configmodule::kCmdTitles, -1}].assign(configmodule::kTitlesSize, 0);
        std::strcpy(reinterpret_cast<char*>(device.blocks[{configmodule::kCmdTitles, -1}].data()), "Door");
        ASSERT_EQ(1, Config_Refush());
        device.setResult = c.setResult;
        device.ignoreWrites = c.ignore;
        device.log.clear();
        EXPECT_EQ(c.answer, configmodule::EditField(0, 0, "Gate"));
        EXPECT_EQ(c.state, configmodule::Pages()[0].Fields[0].State);
        EXPECT_EQ(c.value, configmodule::Pages()[0].Fields[0].Value) << c.state;
        ASSERT_FALSE(device.log.empty());
        EXPECT_EQ("Set 31 -1", device.log[0]);
        // A read-back is expected only after an accepted write.
        if (c.answer) {
            EXPECT_EQ("Get 31 -1", device.log.back());
        }
    }
    // the second channel's title stays as it was: the whole block is written back
    device.setResult = 0;
    device.ignoreWrites = false;
    ASSERT_TRUE(configmodule::EditField(0, 1, "Yard"));
    const auto& block = device.blocks[{configmodule::kCmdTitles, -1}];
    EXPECT_STREQ("Door", reinterpret_cast<const char*>(block.data()));
    // The second title starts one slot after the first.
    EXPECT_STREQ("Yard", reinterpret_cast<const char*>(block.data()) + configmodule::kTitleSlot);
}

}  // namespace
