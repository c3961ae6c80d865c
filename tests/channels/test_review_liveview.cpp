// Dumps never truncate an existing file; the overlay text may change while a library
// thread paints it.
#include <filesystem>
#include <thread>

#include "ChannelTestSupport.h"
#include "channels/TVAC_Overlay.h"
#include "core/TSystemTimer.h"

namespace {

// A file that cannot be opened gives an empty text, so a comparison with the expected content
// fails.
std::string ReadAll(const std::string& file) {
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return {};
    std::string s;
    char b[64];
    for (size_t n; (n = std::fread(b, 1, sizeof b, f)) > 0;) s.append(b, n);
    std::fclose(f);
    return s;
}

// Draws nothing and only counts characters. The counter is atomic because the painter thread adds
// to it.
class TTextCanvas : public TOSDCanvas {
public:
    bool Bind(void*) override { return true; }
    void Release() override {}
    void DrawIcon(const TStateImageList&, int, int, int) override {}
    void FillRect(const TRect&, QColor) override {}
    void FrameRect(const TRect&, QColor) override {}
    void SetFont(const QFont&, int) override {}
    int CharWidth(const QString&) override { return 5; }
    void TextOut(int, int, const QString& ch, QColor) override { chars += ch.size(); }
    std::atomic<long> chars{0};
};

}  // namespace

using TReviewLiveView = TChannelFixture;

TEST_F(TReviewLiveView, ADumpRestartedWithinItsSecondKeepsTheFirstFile) {
    // The clock stands still, so both dumps get the same second in their names and would collide.
    SetClockSource(std::make_shared<TManualClock>(rtl::EncodeDateTime(2024, 3, 5, 6, 7, 8, 9)));
    auto c = TVAC_Abstract::Create<TTestChannel>();
    c->SetCaption("cam");
    const std::string folder = fFolder.File("Dump");
    std::filesystem::create_directories(folder);
    std::string first, second, third;
    ASSERT_TRUE(c->DumpStream(1, folder, first, "264"));
    std::fputs("first", c->fDumpLiveFile);
    std::string none;
    // Ends the first dump, so what was written through its file can be read below.
    ASSERT_TRUE(c->DumpStream(1, "", none, ""));
    ASSERT_TRUE(c->DumpStream(1, folder, second, "264"));
    EXPECT_NE(second, first);
    // The name for this second is taken, so the new file gets -2 before its extension.
    EXPECT_EQ(std::filesystem::path(second).filename().string(), "cam 2024-03-05-06-07-08-2.264");
    EXPECT_EQ(ReadAll(first), "first");
    ASSERT_TRUE(c->DumpStream(1, "", none, ""));
    // A given name that exists is refused, and the file is left as it was.
    third = "cam 2024-03-05-06-07-08";
    EXPECT_FALSE(c->DumpStream(1, folder, third, "264"));
    // The refusal must leave the dump switched off, not half started.
    EXPECT_EQ(c->fDumpLive, 0);
    EXPECT_EQ(ReadAll(first), "first");
    SetClockSource(nullptr);
}

TEST_F(TReviewLiveView, OverlayTextChangesWhileALibraryThreadPaintsIt) {
    auto c = TVAC_Abstract::Create<TTestChannel>();
    c->fPreviewMode = 16;
    c->fPreviewRect = {0, 0, 640, 480};
    c->fOSDOptions = 0;
    auto canvas = std::make_unique<TTextCanvas>();
    TTextCanvas* cv = canvas.get();
    SetOverlayCanvas(std::move(canvas));
    // Atomic because this thread sets it while the painter thread reads it.
    std::atomic<bool> stop{false};
    std::thread painter([&] {
        while (!stop.load()) PaintChannelOSD(c.get(), nullptr, false);
    });
    // Texts longer than the short-string buffer, so each change frees the old text.
    for (int i = 0; i < 3000; ++i)
        c->SetOSDText(i % 2 ? "a first rather long overlay text\nline two" : "another long overlay text of a channel");
    stop.store(true);
    // The painter uses the channel and the canvas, so it has to finish before either goes away.
    painter.join();
    // Shows that the thread really painted text; otherwise the test would pass without having
    // tried anything.
    EXPECT_GT(cv->chars.load(), 0);
    SetOverlayCanvas(nullptr);
}
