// The overlay of a third-family camera through the main window's own paint: the recorder's
// real stream, the channel's player port on its panel, the panel adopted and painted by the
// camera area. The overlay text and the state icons lie over the cell where the channel's
// cell is, at the cell's own scale.
#include <QApplication>

#include "FrmMainTestSupport.h"
#include "core/TSchedule.h"
#include "ipdevices/BrimholtTestSupport.h"
#include "ipdevices/TIPChannelPanel.h"
#include "platform/player/h264play.h"

namespace {

constexpr const char* kAddr = "127.0.0.2";
constexpr int kPort = 34567;
// Skin colours chosen so that no picture of the recorder's test pattern holds them.
constexpr int32_t kTextColor = 0x0080FF;    // orange ($00BBGGRR)
constexpr int32_t kShadowColor = 0x400000;  // dark blue
const QColor kScheduleIcon(0, 160, 0);      // the schedule icons' face

// The main window's system object over one third-family camera.
class TBhWindowSystem : public TFakeSystem {
public:
    TBhWindowSystem(TfrmMain& owner, TVAC_Abstract* camera, bool showIcons) : TFakeSystem(owner, 0), fCamera(camera) {
        skin->CamWindowPColor = kTextColor;
        skin->CamWindowBAColor = kShadowColor;
        MutableParams().ShowChIcon = showIcons;
    }
    int ChannelCount() const override { return 1; }
    TVAC_Abstract* Channel(int place) const override { return place == 0 ? fCamera : nullptr; }

private:
    TVAC_Abstract* fCamera;
};

class FrmMainIPOverlay : public TMainWindowFixture {
protected:
    void SetUp() override {
        TMainWindowFixture::SetUp();
        netlib::SimNet().Reset();
        player::Reset();
        player::SetStepMode(true);
        SetIPSystem(&fIPSystem);
        fTable = std::make_unique<TIPDevice_List>();
        fIPSystem.table = fTable.get();
        netlib::TSimNetDeviceConfig c;
        c.Family = netlib::TSimNetFamily::Brimholt;
        c.Address = kAddr;
        c.Port = kPort;
        c.Channels = 1;
        c.Serial = "BH0001";
        c.Accounts = {{"admin", "pw"}};
        c.Main = {352, 288, {}};
        c.Sub = {176, 144, {}};
        netlib::SimNet().Configure(c);
        auto d = std::make_unique<TIPD_Brimholt>(fTable.get(), BrimholtChannels());
        SetOfficeRecord(*d, kAddr, kPort);
        d->fRecord.Stream = IPSTREAM_MAIN;
        d->fRecord.Channel1x32 = 0x1;
        d->Login(true);
        ASSERT_TRUE(d->IsLoggedIn());
        auto* dev = static_cast<TIPD_Brimholt*>(fTable->AddDevice(std::move(d)));
        fCamera = static_cast<TVACIP_Brimholt*>(dev->AddChannel(0));
        fCamera->fIndex = 0;
        fSchedule.ID = 1;
        for (auto& day : fSchedule.TimeAxis) day.fill(2);
        fCamera->SetScheduleInForce(0, &fSchedule);
        ASSERT_TRUE(fCamera->Open(0));
        SetMainSystemFactory([this](TfrmMain& f) { return std::make_shared<TBhWindowSystem>(f, fCamera, fShowIcons); });
    }
    void TearDown() override {
        frm.reset();
        fTable.reset();
        SetIPSystem(nullptr);
        netlib::SimNet().Reset();
        player::Reset();
        TMainWindowFixture::TearDown();
    }
    // The camera area as the window paints it, after the recorder sent a group of pictures
    // and the player showed them.
    QImage ShowPictures() {
        const int32_t port = fCamera->fLivePort.load();
        EXPECT_GE(port, 0);
        netlib::SimNet().Step(netlib::TSimNetFamily::Brimholt, 30);
        EXPECT_GT(player::StepPictures(port, 30), 0);
        for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);
        return frm->pbCamWin->grab().toImage();
    }
    // Pixels of area (in the camera area) within 12 of colour on every channel.
    static int PixelsOf(const QImage& img, const QRect& area, const QColor& colour) {
        int n = 0;
        const QRect a = area.intersected(img.rect());
        for (int y = a.top(); y <= a.bottom(); ++y)
            for (int x = a.left(); x <= a.right(); ++x) {
                const QColor c = img.pixelColor(x, y);
                n += std::abs(c.red() - colour.red()) <= 12 && std::abs(c.green() - colour.green()) <= 12 &&
                     std::abs(c.blue() - colour.blue()) <= 12;
            }
        return n;
    }
    QRect Cell() const {
        const TRect r = fCamera->fPreviewRect;
        return QRect(QPoint(r.Left, r.Top), QPoint(r.Right - 1, r.Bottom - 1)).translated(-frm->pbCamWin->pos());
    }

    TTestIPSystem fIPSystem;
    std::unique_ptr<TIPDevice_List> fTable;
    TScheduleRecord fSchedule;
    TVACIP_Brimholt* fCamera = nullptr;
    bool fShowIcons = true;  // the system setting "ShowChIcon"
};

TEST_F(FrmMainIPOverlay, TheCellShowsTheOverlayTextAndTheScheduleIconAtItsOwnScale) {
    LoginWithGroup(AllRights(), "viewer");
    MakeWindow();
    frm->show();
    frm->Layouts()->SelectLayout(1);  // one cell over the camera area
    frm->pbCamWinPaint(frm.get());
    ASSERT_EQ(fCamera->OwnPanel()->Host(), frm.get());
    ASSERT_GE(fCamera->fPreviewMode, PREVIEW_ON);
    fCamera->SetOSDText("ZZZZ WWWW\rMMMM");
    const QImage shown = ShowPictures();
    const QRect cell = Cell();
    // The cell is wider than the recorder's 352 x 288 picture.
    ASSERT_GT(cell.width(), 352 + 24);
    const int w = cell.width() + 1 <= 512 ? 16 : 24;  // the icons by the cell's width
    const int step = cell.height() / 25;
    const QColor text = DelphiColor(kTextColor);
    // The recorder's picture fills the cell.
    EXPECT_GT(PixelsOf(shown, cell, QColor(Qt::cyan)), cell.width() * cell.height() / 50);
    // Two lines of text from x = 4 at the cell's top left, a line step apart.
    const QRect line1(cell.left(), cell.top(), cell.width() / 2, step);
    const QRect line2 = line1.translated(0, step);
    EXPECT_GT(PixelsOf(shown, line1, text), 20);
    EXPECT_GT(PixelsOf(shown, line2, text), 20);
    // Nothing of the text below the second line.
    EXPECT_EQ(PixelsOf(shown, QRect(cell.left(), cell.top() + 3 * step, cell.width(), cell.height() - 3 * step), text),
              0);
    // The schedule icon at the cell's right edge, 2 pixels in.
    const QRect icon(cell.right() - 2 - w, cell.top(), w + 2, w + 2);
    EXPECT_GT(PixelsOf(shown, icon, kScheduleIcon), w * w / 3);
}

TEST_F(FrmMainIPOverlay, ShowChIconOffLeavesThePictureBare) {
    fShowIcons = false;
    LoginWithGroup(AllRights(), "viewer");
    MakeWindow();
    frm->show();
    frm->pbCamWinPaint(frm.get());
    ASSERT_GE(fCamera->fPreviewMode, PREVIEW_ON);
    fCamera->SetOSDText("ZZZZ WWWW");
    const QImage shown = ShowPictures();
    EXPECT_EQ(PixelsOf(shown, Cell(), DelphiColor(kTextColor)), 0);
    EXPECT_EQ(PixelsOf(shown, Cell(), kScheduleIcon), 0);
}

}  // namespace
