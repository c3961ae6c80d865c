// Dumps never truncate an existing file.
#include <filesystem>

#include "ChannelTestSupport.h"
#include "core/TSystemTimer.h"

namespace {

// Reads in pieces of 64 bytes until fread returns 0. A file that can't be opened gives an empty
// string, just as an empty file does, so a lost or truncated dump fails the comparison with
// "first".
std::string ReadAll(const std::string& file) {
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return {};
    std::string s;
    char b[64];
    for (size_t n; (n = std::fread(b, 1, sizeof b, f)) > 0;) s.append(b, n);
    std::fclose(f);
    return s;
}

}  // namespace

using TLiveViewDumps = TChannelFixture;

TEST_F(TLiveViewDumps, ADumpRestartedWithinItsSecondKeepsTheFirstFile) {
    SetClockSource(std::make_shared<TManualClock>(rtl::EncodeDateTime(2024, 3, 5, 6, 7, 8, 9)));
    auto c = TVAC_Abstract::Create<TTestChannel>();
    c->SetCaption("cam");
    const std::string folder = fFolder.File("Dump");
    std::filesystem::create_directories(folder);
    std::string first, second, third;
    ASSERT_TRUE(c->DumpStream(VIEW_LIVE, folder, first, "264"));
    std::fputs("first", c->fDumpLiveFile.get());
    std::string none;
    ASSERT_TRUE(c->DumpStream(VIEW_LIVE, "", none, ""));
    ASSERT_TRUE(c->DumpStream(VIEW_LIVE, folder, second, "264"));
    EXPECT_NE(second, first);
    // The clock stands still at 06:07:08, so both starts build the same name; the second one gets
    // "-2" in front of the extension.
    EXPECT_EQ(std::filesystem::path(second).filename().string(), "cam 2024-03-05-06-07-08-2.264");
    EXPECT_EQ(ReadAll(first), "first");
    ASSERT_TRUE(c->DumpStream(VIEW_LIVE, "", none, ""));
    // A given name that exists is refused, and the file is left as it was.
    third = "cam 2024-03-05-06-07-08";
    EXPECT_FALSE(c->DumpStream(VIEW_LIVE, folder, third, "264"));
    // The refused start leaves no dump marked as running.
    EXPECT_EQ(c->fDumpLive, 0);
    EXPECT_EQ(ReadAll(first), "first");
    // Drops the manual clock, which would otherwise stay in force for later tests.
    SetClockSource(nullptr);
}
