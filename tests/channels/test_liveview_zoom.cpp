// Live view switch and placement, digital zoom, snapshot and dump names, sound state.
#include <filesystem>

#include "ChannelTestSupport.h"
#include "core/TSystemTimer.h"

namespace {

// A channel whose view hook measures a 704 x 576 picture with the whole picture visible.
class TZoomChannel : public TTestChannel {
public:
    // A refusal by the base class is passed on before any state is touched. The Prepare call
    // supplies the picture size and, only while zoom and right edge are both 0, the whole picture
    // as the region, so a region already zoomed or panned is kept. The other call just counts in
    // shown.
    bool UpdateZoom(int32_t Kind, bool Prepare) override {
        if (!TTestChannel::UpdateZoom(Kind, Prepare)) return false;
        TZoomState& z = Kind == VIEW_LIVE ? fLiveZoom : fPlayZoom;
        if (Prepare) {
            z.PictureWidth = 704;
            z.PictureHeight = 576;
            if (z.Zoom == 0 && z.Right == 0) {
                z.Left = z.Top = 0;
                z.Right = 704;
                z.Bottom = 576;
            }
        } else {
            ++shown;
        }
        return true;
    }
    int shown = 0;
};

// Stores what the channel sets, so a test can read it back. The test owns the panel and clears
// fPanel before it goes away.
class TPanel : public TChannelPanel {
public:
    TWindowHandle WindowHandle() const override { return 9; }
    bool HasParent() const override { return true; }
    void SetVisible(bool v) override { visible = v; }
    void SetBounds(const TRect& r) override { bounds = r; }
    void SetCursor(TCursorKind c) override { cursor = c; }
    bool visible = false;
    TRect bounds;
    TCursorKind cursor = crDefault;
};

using TLiveViewTest = TChannelFixture;

// View and picture have the same size, 704 x 576, and the mouse rests in the middle at (352, 288),
// so zooming in trims opposite sides of the region evenly.
std::unique_ptr<TZoomChannel> ZoomChannel() {
    auto c = TVAC_Abstract::Create<TZoomChannel>();
    c->fZoomKinds = VIEW_LIVE | VIEW_PLAYBACK;
    c->fZoomMax = 700;
    c->fLiveZoom.ViewWidth = 704;
    c->fLiveZoom.ViewHeight = 576;
    c->fLiveZoom.MouseX = 352;
    c->fLiveZoom.MouseY = 288;
    return c;
}

}  // namespace

TEST_F(TLiveViewTest, ZoomInAtTheCentreAndFactorSteps) {
    auto c = ZoomChannel();
    TPanel panel;
    c->fPanel = &panel;
    ASSERT_TRUE(c->ZoomPreview(VIEW_LIVE, ZOOM_IN));
    const TZoomState& z = c->fLiveZoom;
    EXPECT_EQ(z.Zoom, 3);
    EXPECT_EQ(z.AppliedZoom, 3);
    // 704 / 1.03 is about 683.5 and 576 / 1.03 about 559.2. The region becomes 684 x 560, with
    // margins of 10 at the left and right and 8 at the top and bottom.
    EXPECT_EQ((std::array<int, 4>{z.Left, z.Right, z.Top, z.Bottom}), (std::array<int, 4>{10, 694, 8, 568}));
    EXPECT_EQ(panel.cursor, TChannelPanel::crSizeAll);
    c->fLiveZoom.Zoom = 100;
    ASSERT_TRUE(c->ZoomPreview(VIEW_LIVE, ZOOM_IN));
    // The step grows with the zoom: 0 goes to 3, 85 to 100 (next test) and 100 to 118.
    EXPECT_EQ(c->fLiveZoom.Zoom, 118);
    ASSERT_TRUE(c->ZoomPreview(VIEW_LIVE, ZOOM_RESET));
    EXPECT_EQ(c->fLiveZoom.Zoom, 0);
    EXPECT_EQ(panel.cursor, TChannelPanel::crDefault);
    EXPECT_FALSE(c->ZoomPreview(VIEW_LIVE, 7));
    // A refused action must leave Busy at 0 as well.
    EXPECT_EQ(c->fLiveZoom.Busy, 0);
    EXPECT_FALSE(c->ZoomPreview(VIEW_LIVE | VIEW_PLAYBACK, ZOOM_IN));  // not a picture kind
    c->fZoomKinds = VIEW_PLAYBACK;
    EXPECT_FALSE(c->ZoomPreview(VIEW_LIVE, ZOOM_IN));
    // Locals are destroyed in reverse order, so the panel goes before the channel; the pointer is
    // cleared while both still exist.
    c->fPanel = nullptr;
}

TEST_F(TLiveViewTest, PanPastTheRightEdgeStopsAtThePictureWidth) {
    auto c = ZoomChannel();
    c->fLiveZoom.Zoom = 85;  // next step: 100 %
    ASSERT_TRUE(c->ZoomPreview(VIEW_LIVE, ZOOM_IN));
    const TZoomState& z = c->fLiveZoom;
    ASSERT_EQ(z.Zoom, 100);
    // At 100 % the region is half the picture wide: 704 / 2 = 352.
    ASSERT_EQ(z.Right - z.Left, 352);
    c->fLiveZoom.AnchorX = 352;
    c->fLiveZoom.MouseX = 352 - 2000;  // drag far to the left: the region moves right
    ASSERT_TRUE(c->ZoomPreview(VIEW_LIVE, ZOOM_FOLLOW));
    // The drag of 2000 is far more than the room left, so the region stops at the picture's edge.
    // It keeps its width of 352, which puts the left side at 704 - 352.
    EXPECT_EQ(z.Right, 704);
    EXPECT_EQ(z.Left, 352);
    // The anchor catches up with the mouse, so the next follow step measures only new movement.
    EXPECT_EQ(z.AnchorX, z.MouseX);
}

TEST_F(TLiveViewTest, ZoomWithoutViewSizeIsRefusedAndStateKept) {
    auto c = ZoomChannel();
    ASSERT_TRUE(c->ZoomPreview(VIEW_LIVE, ZOOM_IN));
    c->fLiveZoom.PanX = 704;  // the pending pan would leave no view width
    const TZoomState before = c->fLiveZoom;
    EXPECT_FALSE(c->ZoomPreview(VIEW_LIVE, ZOOM_IN));
    const TZoomState& z = c->fLiveZoom;
    EXPECT_EQ(z.Zoom, before.Zoom);
    // The refused zoom does not use up the pending pan.
    EXPECT_EQ(z.PanX, 704);
    EXPECT_EQ(z.ViewWidth, 704);
    EXPECT_EQ(z.Busy, 0);
    c->fLiveZoom = TZoomState{};
    EXPECT_FALSE(c->ZoomPreview(VIEW_LIVE, ZOOM_OUT));  // a view never measured
    // Clearing needs no view size, so it works even on an empty state.
    EXPECT_TRUE(c->ZoomPreview(VIEW_LIVE, ZOOM_CLEAR));
}

TEST_F(TLiveViewTest, SetPreviewRunsOnChangeOrForcedAndNeedsPlaceWindowAndRate) {
    auto c = TVAC_Abstract::Create<TTestChannel>();
    c->SetPreview(PREVIEW_ON);  // no rectangle, window or rate
    EXPECT_TRUE(c->previewCalls.empty());
    c->fWindow = 3;
    c->fPreviewRate = 25;
    c->SetPreviewRect({0, 0, 320, 240});
    c->SetPreview(PREVIEW_ON);
    EXPECT_EQ(c->fPreviewMode, PREVIEW_ON);
    EXPECT_EQ(c->fNoDataTicks.load(), 0);
    const size_t n = c->previewCalls.size();
    c->SetPreview(PREVIEW_ON);
    // The mode is already on, so the driver is not called a second time.
    EXPECT_EQ(c->previewCalls.size(), n);
    // This bit forces one more driver call for an unchanged mode, and that call clears it again.
    c->fPreviewFlags |= 0x10000000u;
    c->SetPreview(PREVIEW_ON);
    EXPECT_EQ(c->previewCalls.size(), n + 1);
    EXPECT_EQ(c->fPreviewFlags.load() & 0x10000000u, 0u);
    // An own panel: mode 8 hides it without the driver.
    TPanel panel;
    c->fPanel = &panel;
    c->SetPreview(PREVIEW_OFF_HIDDEN);
    EXPECT_EQ(c->fPreviewMode, PREVIEW_OFF_HIDDEN);
    // The count is still the one from the forced call: hiding the panel added none.
    EXPECT_EQ(c->previewCalls.size(), n + 1);
    EXPECT_FALSE(panel.visible);
    c->SetPreview(PREVIEW_ON);
    EXPECT_TRUE(panel.visible);
    c->SetPreviewRect({10, 10, 110, 90});
    EXPECT_EQ(panel.bounds, (TRect{10, 10, 110, 90}));
    c->SetPreviewRect({5, 5, 5, 50});  // empty: ignored
    EXPECT_EQ(c->fPreviewRect, (TRect{10, 10, 110, 90}));
    c->fPanel = nullptr;
}

TEST_F(TLiveViewTest, SnapshotNamesStayInsideTheFolder) {
    SetClockSource(std::make_shared<TManualClock>(rtl::EncodeDateTime(2024, 3, 5, 6, 7, 8, 9)));
    auto c = TVAC_Abstract::Create<TTestChannel>();
    c->SetCaption("../x/y");
    const std::string folder = fFolder.File("Snap");
    std::filesystem::create_directories(folder);
    std::string name = "keep";
    EXPECT_FALSE(c->CapturePicture(VIEW_LIVE, folder, name, "jpg"));  // live view off
    EXPECT_EQ(name, "keep");
    c->fPreviewMode = PREVIEW_ON;
    name.clear();
    ASSERT_TRUE(c->CapturePicture(VIEW_LIVE, folder, name, "jpg"));
    EXPECT_EQ(std::filesystem::path(name).parent_path(), std::filesystem::path(folder));
    // Each dot and slash of the caption becomes an underscore: "../x/y" turns into "___x_y", so it
    // can't lead out of the folder. Snapshot names go down to milliseconds (009), while dump names
    // stop at seconds.
    EXPECT_EQ(std::filesystem::path(name).filename().string(), "___x_y 2024-03-05 06-07-08-009.jpg");
    name.clear();
    // The folder must exist already; it is not created for the snapshot.
    EXPECT_FALSE(c->CapturePicture(VIEW_LIVE, folder + "/missing", name, "jpg"));
    EXPECT_FALSE(c->CapturePicture(VIEW_PLAYBACK, folder, name, "jpg"));  // no playback
    SetClockSource(nullptr);
}

TEST_F(TLiveViewTest, DumpStartsOnceAndStopsOnce) {
    SetClockSource(std::make_shared<TManualClock>(rtl::EncodeDateTime(2024, 3, 5, 6, 7, 8, 9)));
    auto c = TVAC_Abstract::Create<TTestChannel>();
    c->SetCaption("cam:1");
    const std::string folder = fFolder.File("Dump");
    std::filesystem::create_directories(folder);
    std::string name;
    ASSERT_TRUE(c->DumpStream(VIEW_LIVE, folder, name, "264"));
    // The colon of the caption is replaced by an underscore, as in snapshot names.
    EXPECT_EQ(std::filesystem::path(name).filename().string(), "cam_1 2024-03-05-06-07-08.264");
    EXPECT_TRUE(std::filesystem::exists(name));
    EXPECT_FALSE(c->DumpStream(VIEW_LIVE, folder, name, "264"));  // already running
    std::string none;
    // An empty folder means stop. It succeeds once, closes the file, and fails when nothing is
    // running.
    EXPECT_TRUE(c->DumpStream(VIEW_LIVE, "", none, ""));
    EXPECT_EQ(c->fDumpLiveFile.get(), nullptr);
    EXPECT_FALSE(c->DumpStream(VIEW_LIVE, "", none, ""));
    EXPECT_FALSE(c->DumpStream(VIEW_PLAYBACK, "", none, ""));  // playback dump never started
    SetClockSource(nullptr);
}

TEST_F(TLiveViewTest, SoundStateAndVolumeRange) {
    auto c = TVAC_Abstract::Create<TTestChannel>();
    c->fAudioPort = 4;
    EXPECT_FALSE(c->SetSound(VIEW_NONE));  // volume not supported
    // The port is reset to 0 even though the call reports failure.
    EXPECT_EQ(c->fAudioPort, 0);
    c->fVolume.Supported = 1;
    EXPECT_TRUE(c->SetSound(VIEW_NONE));
    EXPECT_FALSE(c->SetSound(VIEW_LIVE));  // live view off
    c->fPreviewMode = PREVIEW_ON;
    EXPECT_TRUE(c->SetSound(VIEW_LIVE));
    EXPECT_FALSE(c->InitVolumeRange());  // no port open
    // A failed range query also withdraws volume support, so the flag set by hand above is gone.
    EXPECT_EQ(c->fVolume.Supported, 0);
    c->fAudioPort = 4;
    EXPECT_TRUE(c->InitVolumeRange());
    c->fVolume.Max = 100;
    c->SetVolume(60);
    EXPECT_EQ(c->fVolume.Value, 60);
    c->SetVolume(101);
    // A value above Max is ignored, not clamped: 60 stays and does not become 100.
    EXPECT_EQ(c->fVolume.Value, 60);
}
