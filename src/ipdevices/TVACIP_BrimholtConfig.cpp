// The third family's channel: ring size by device model, identity, names and picture values
// through the device's configuration blocks, the title bitmap of a one-channel camera, the
// motion grid, pan-tilt-zoom, snapshots, stream dumps, sound and volume.
#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/TSystemTimer.h"
#include "ipdevices/TVACIP_Brimholt.h"
#include "platform/netlib/NetRecords.h"
#include "platform/os/ProgramFolder.h"
#include "platform/player/h264play.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Stands for no player port; SetVolume takes port numbers from 0 up as usable.
constexpr int32_t kNoPort = -1;
constexpr int kTitleHeight = 24;
// The text must stay narrower than this. At most 215 pixels plus the 40 added in TitleBitmap round
// up to a 256-pixel bitmap, 32 bytes a line.
constexpr int kTitleMaxWidth = 216;
constexpr size_t kTitleBuffer = 6144;
constexpr int kLogoWidth = 28;
constexpr int kLogoHeight = 20;
const char* const kLogoFile = "Skins\\ZozuIP.png";

// Holds the configuration lock for a scope, so that an early return or an exception cannot leave
// it locked.
struct TBhSdkScope {
    TBhSdkScope() { TVACIP_Abstract::LockBhSdk(true); }
    ~TBhSdkScope() { TVACIP_Abstract::LockBhSdk(false); }
    TBhSdkScope(const TBhSdkScope&) = delete;
    TBhSdkScope& operator=(const TBhSdkScope&) = delete;
};

// A colour block's value k of period p.
uint32_t ColourValue(const uint8_t* Block, int Period, int K) {
    // A period is 15 little-endian 32-bit words: value 7 of period 1 is word 22, at byte 88. Words
    // 1 to 6 hold the begin and end times, 7 to 13 the picture values, 14 the enable word.
    return netlib::GetLE32(Block, static_cast<size_t>(Period * 15 + K) * 4);
}

// Period 1 when it is enabled, its begin and end form times and the time of day lies within.
uint8_t ColourPeriodNow(const uint8_t* Block, rtl::TDateTime Now) {
    // Word 29 is period 1's word 14. Zero there, or a time that does not encode, selects period 0.
    if (netlib::GetLE32(Block, 29 * 4) == 0) return 0;
    rtl::TDateTime b = 0, e = 0;
    if (!rtl::TryEncodeTime(int(ColourValue(Block, 1, 1)), int(ColourValue(Block, 1, 2)), int(ColourValue(Block, 1, 3)),
                            0, b) ||
        !rtl::TryEncodeTime(int(ColourValue(Block, 1, 4)), int(ColourValue(Block, 1, 5)), int(ColourValue(Block, 1, 6)),
                            0, e))
        return 0;
    const int64_t t = rtl::DateTimeToMs(rtl::TimeOf(Now));
    const int64_t bm = rtl::DateTimeToMs(b), em = rtl::DateTimeToMs(e);
    // Both ends are inclusive. A begin after the end spans midnight: with 22:00 to 06:00, 23:00
    // passes the first test, 05:00 the second and 12:00 neither. Equal times cover the whole day.
    const bool within = bm < em ? (t >= bm && t <= em) : (t >= bm || t <= em);
    return within ? 1 : 0;
}

QFont TitleFont(int32_t HeightValue) {
    QFont font(QStringLiteral("Arial"));
    // A negative height value is the character height in pixels, a positive one the cell
    // height; 0 is the font's own size.
    if (HeightValue != 0) font.setPixelSize(std::abs(HeightValue));
    return font;
}

}  // namespace

// --- ring size and identity -----------------------------------------------------------------------

int32_t TVACIP_Brimholt::EstimateStreamBytes(int32_t Width, int32_t Height) {
    const long double w = Width, h = Height;
    // The rate grows more slowly than the picture area: doubling both sides multiplies it by about
    // 2.2, not 4. 704 x 576 gives about 240,000 bytes a second.
    const long double v = std::sqrt(std::pow(w + h, 1.25L)) * 870.4L * std::pow(w * h, 0.25L) / 8.0L;
    return static_cast<int32_t>(std::trunc(v));
}

// Sizes the frame ring from the device model: the type picks a resolution for each stream, the
// resolutions give byte rates and frame limits, and the stream setting decides which of them
// count. Both results of the base call are overwritten at the end.
void TVACIP_Brimholt::CalcBufferSize(int32_t& RingSize, int32_t& MaxFrameSize, int32_t SecondsFactor) {
    TVACIP_Abstract::CalcBufferSize(RingSize, MaxFrameSize, SecondsFactor);
    // The type is 0 until the device has logged in with valid information. No branch below matches
    // 0, so a call before that ends in the exception.
    const uint32_t type = GetBoardType();
    const TIPD_Brimholt* d = Device();
    const int32_t analog = d ? d->fVideoCount : 0;
    // These are indexes into Resolutions; a second of 0 means that no second stream is counted.
    // The divisor turns a picture's pixel count into its largest frame in bytes.
    uint8_t main = 0, second = 0;
    int32_t divisor = 7;
    auto in = [type](std::initializer_list<uint32_t> codes) {
        return std::find(codes.begin(), codes.end(), type) != codes.end();
    };
    auto between = [type](uint32_t a, uint32_t b) { return type >= a && type <= b; };
    if (type == 1 || between(96, 101) || in({113, 116, 118, 119})) {
        main = 24, second = 7;
    } else if (type == 8 && fChannelNo > 2) {
        // This test must stay ahead of the general one for type 8, which would otherwise take
        // channels 3 and up as well.
        main = 2, second = 1, divisor = 6;
    } else if (type == 8 || in({4, 5, 20, 24, 31, 40, 41, 47, 63, 72, 79}) || between(34, 37)) {
        main = 7, second = 2, divisor = 6;
    } else if (in({85, 87, 94, 95}) && fChannelNo >= analog) {
        // For these four types, channels numbered from the analog count up have no second stream.
        // Their lower channels fall through to the next branch.
        main = 19, second = 0;
    } else if (in({85, 87, 94, 95, 84, 88})) {
        main = 9, second = 2;
    } else if (in({104, 105})) {
        main = 19, second = 7;
    } else if (in({106, 107})) {
        main = 26, second = 7;
    } else if (type == 109) {
        main = 29, second = 7;
    } else if (in({110, 111})) {
        main = 30, second = 7;
    } else if (type == 112 || between(122, 124)) {
        main = 30, second = 19;
    } else if (between(132, 136) || in({140, 141})) {
        main = 19, second = 2;
    } else if (between(144, 147) || type == 149 || between(151, 155) || between(160, 165)) {
        main = 24, second = 2;
    } else {
        // An unknown type leaves here before the resolution fields are changed.
        throw rtl::Exception("Устройство не поддерживается");
    }
    fMainResolution = main;
    fSubResolution = second;
    const TResolutionInfo& m = Resolutions[main];
    const TResolutionInfo& s = Resolutions[second];
    // The products are formed in 64 bits, so that large pictures and long ring times cannot
    // overflow before the limits at the end.
    int64_t rm = EstimateStreamBytes(m.Width, m.Height), fm = int64_t{m.Width} * m.Height / divisor;
    int64_t rs = second ? EstimateStreamBytes(s.Width, s.Height) : 0;
    int64_t fs = second ? int64_t{s.Width} * s.Height / divisor : 0;
    const uint8_t stream = d ? d->fRecord.Stream : IPSTREAM_MAIN;
    // A stream that is not recorded adds nothing. With both streams running, their figures are
    // summed below.
    switch (stream) {
        case IPSTREAM_MAIN:
            rs = fs = 0;
            break;
        case IPSTREAM_SECOND:
            rm = fm = 0;
            break;
        case IPSTREAM_AUTO_ONE:
            // Either stream may be the one running, but not both at once, so the ring is sized for
            // the larger rate and the larger frame.
            rm = std::max(rm, rs);
            fm = std::max(fm, fs);
            rs = fs = 0;
            break;
        default:
            break;
    }
    const int64_t largest = std::max(fm, fs);
    // Room for one largest frame of each counted stream plus SecondsFactor seconds of data. The
    // sum is cut to a multiple of 1024 and 1024 is added: 1,000,000 becomes 1,000,448, and an
    // exact 2048 becomes 3072.
    const int64_t total = (fm + fs + int64_t{SecondsFactor} * (rm + rs)) / 1024 * 1024 + 1024;
    MaxFrameSize = static_cast<int32_t>(std::min<int64_t>(largest, INT32_MAX));
    // The upper limit is itself cut to a multiple of 1024, 2,147,482,624, so a capped ring size
    // keeps the same granularity.
    RingSize = static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX / 1024 * 1024));
}

uint32_t TVACIP_Brimholt::GetBoardType() {
    const TIPD_Brimholt* d = Device();
    // The type is kept once it is known and then stays available after a log-out. While it is 0,
    // each call asks the device object again.
    if (fBoardType == 0 && d && d->IsLoggedIn()) fBoardType = d->fInfoValid ? static_cast<uint32_t>(d->fDevType) : 0;
    return fBoardType;
}

// Gives an identity while the device is logged in, has no bit set in its lost mask and has
// reported a serial. Otherwise Id is emptied, so no old value remains. Serial "ABC" and channel 3
// give "PLWDABC.3".
void TVACIP_Brimholt::GetHardwareID(std::string& Id) {
    const TIPD_Brimholt* d = Device();
    if (d && d->IsLoggedIn() && d->fLostMask.load() == 0 && !d->fSerial.empty())
        Id = rtl::Format("PLWD%s.%d", d->fSerial, fChannelNo);
    else Id.clear();
}

// --- picture values and names ---------------------------------------------------------------------

bool TVACIP_Brimholt::InitVideoParamRanges() {
    // The start value v fills both the third and the fourth field of the entry.
    auto set = [this](int i, int32_t mn, int32_t mx, int32_t v) { fVideoParams[size_t(i)] = {mn, mx, v, v, 1}; };
    set(vpBrightness, 0, 100, 50);
    set(vpContrast, 0, 100, 50);
    set(vpSaturation, 0, 100, 50);
    set(vpHue, 0, 100, 50);
    set(vpGain, 0, 128, 128);
    set(vpWhiteBalance, 128, 130, 129);
    set(vpSharpHorizontal, 0, 15, 9);
    set(vpSharpVertical, 0, 15, 9);
    return true;
}

// Refreshes two caches that age separately, the names with the video blocks and the colours, and
// takes this channel's values from them. The result speaks for the first cache alone: a failed
// colour read does not change it.
bool TVACIP_Brimholt::ReadVideoParams() {
    TIPD_Brimholt* d = Device();
    if (!DeviceReady()) return false;
    TBhSdkScope lock;
    const int32_t wait = d->fConnectTimeout;
    int32_t got = 0;
    bool ok = true;
    if (TIPD_Abstract::IsCacheStale(d->fCommonConfigTime)) {
        // The blocks and their time are cleared before the reads, so a failure leaves no old data
        // that could pass for fresh.
        d->fTitles.fill(0);
        d->fVideoConfig.fill(0);
        d->fTitleShow.fill(0);
        d->fCommonConfigTime = 0;
        // The reads are chained: after one fails, the later ones are not sent. The time is set
        // when all three have succeeded.
        ok = CheckSDKResult(H264_DVR_GetDevConfig(d->fLoginHandle, BH_CFG_TITLES, -1, d->fTitles.data(), BH_TITLES_SIZE,
                                                  &got, wait)) &&
             CheckSDKResult(H264_DVR_GetDevConfig(d->fLoginHandle, BH_CFG_VIDEO, -1, d->fVideoConfig.data(),
                                                  BH_VIDEO_SIZE, &got, wait)) &&
             CheckSDKResult(H264_DVR_GetDevConfig(d->fLoginHandle, BH_CFG_TITLE_SHOW, -1, d->fTitleShow.data(),
                                                  BH_TITLE_SHOW_SIZE, &got, wait));
        if (ok) d->fCommonConfigTime = rtl::SystemNow();
    }
    // The caches have room for BH_CONFIG_CHANNELS channels. A channel outside keeps its name and
    // video standard instead of reading past the blocks.
    const bool inRange = fChannelNo >= 0 && fChannelNo < BH_CONFIG_CHANNELS;
    if (ok && inRange) {
        uint8_t* slot = d->fTitles.data() + size_t(fChannelNo) * BH_TITLE_SLOT;
        // At most the slot size less one byte is read, then the converted text is cut to 32 bytes
        // of UTF-8, which is 16 Cyrillic letters.
        fName = rtl::Utf8Truncate(rtl::Cp1251ToUtf8(netlib::GetText(slot, 0, BH_TITLE_SLOT - 1)), 32);
        uint8_t* video = d->fVideoConfig.data() + size_t(fChannelNo) * BH_VIDEO_BLOCK;
        // The video block carries its own copy of the title. The title slot wins, and only bytes
        // that differ are written.
        for (size_t i = 0; i < BH_TITLE_SLOT; ++i)
            if (video[BH_VIDEO_OFS_TITLE + i] != slot[i]) video[BH_VIDEO_OFS_TITLE + i] = slot[i];
        switch (netlib::GetLE32(video, BH_VIDEO_OFS_STANDARD)) {
            case BH_VIDEO_PAL:
                fVideoStandard = VSTD_PAL;
                break;
            case BH_VIDEO_NTSC:
                fVideoStandard = VSTD_NTSC;
                break;
            case BH_VIDEO_SECAM:
                fVideoStandard = VSTD_SECAM;
                break;
            default:
                fVideoStandard = VSTD_NONE;
                break;
        }
    }
    bool applied = false;
    if (TIPD_Abstract::IsCacheStale(d->fColourConfigTime)) {
        d->fColourConfig.fill(0);
        d->fColourConfigTime = 0;
        // With IP channels present, numbers from the analog count up are digital channels; the
        // colour block is not requested for them.
        const bool digital = d->fIPChannelCount > 0 && fChannelNo >= d->fVideoCount;
        if (!digital && CheckSDKResult(H264_DVR_GetDevConfig(d->fLoginHandle, BH_CFG_COLOURS, -1,
                                                             d->fColourConfig.data(), BH_COLOURS_SIZE, &got, wait))) {
            d->fColourConfigTime = rtl::SystemNow();
            if (inRange) {
                const uint8_t* block = d->fColourConfig.data() + size_t(fChannelNo) * BH_COLOUR_BLOCK;
                // The chosen period is remembered, because ApplyVideoParams writes the values back
                // to the same one.
                fColourPeriod = ColourPeriodNow(block, GetNow());
                for (int k = 0; k < 6; ++k)
                    fVideoParams[size_t(k)].Value = static_cast<int32_t>(ColourValue(block, fColourPeriod, 7 + k));
                // One word packs both sharpness values, horizontal in the lowest byte and vertical
                // in the next: 0x0509 is horizontal 9 and vertical 5.
                const uint32_t sharp = ColourValue(block, fColourPeriod, 13);
                fVideoParams[vpSharpHorizontal].Value = static_cast<int32_t>(sharp & 0xFF);
                fVideoParams[vpSharpVertical].Value = static_cast<int32_t>(sharp >> 8 & 0xFF);
                applied = true;
            }
        }
    }
    // Picture values are saved when this call has just read them from the device; otherwise the
    // names alone are.
    if (fIniIndex >= 0) SaveIniParams(applied ? INI_PICTURE | INI_NAMES : INI_NAMES);
    return ok;
}

// Patches this channel's values into the colour cache and sends the complete block. The other
// channels' parts go out as they stand in the cache.
bool TVACIP_Brimholt::ApplyVideoParams() {
    TIPD_Brimholt* d = Device();
    if (!DeviceReady() || fChannelNo < 0 || fChannelNo >= BH_CONFIG_CHANNELS) return false;
    bool ok;
    {
        // The lock covers both the patch and the write, so no other holder can change the cache in
        // between. It is released before the settings are saved.
        TBhSdkScope lock;
        uint8_t* block = d->fColourConfig.data() + size_t(fChannelNo) * BH_COLOUR_BLOCK;
        const size_t base = size_t(fColourPeriod) * 15;
        for (size_t k = 0; k < 6; ++k)
            netlib::PutLE32(block, (base + 7 + k) * 4, static_cast<uint32_t>(fVideoParams[k].Value));
        // The upper half of the word is not ours and is kept: 0x00010000 with horizontal 9 and
        // vertical 5 becomes 0x00010509.
        uint32_t sharp = netlib::GetLE32(block, (base + 13) * 4) & 0xFFFF0000u;
        sharp |= static_cast<uint32_t>(fVideoParams[vpSharpHorizontal].Value & 0xFF) |
                 static_cast<uint32_t>(fVideoParams[vpSharpVertical].Value & 0xFF) << 8;
        netlib::PutLE32(block, (base + 13) * 4, sharp);
        ok = CheckSDKResult(H264_DVR_SetDevConfig(d->fLoginHandle, BH_CFG_COLOURS, -1, d->fColourConfig.data(),
                                                  BH_COLOURS_SIZE, d->fConnectTimeout));
    }
    if (ok) SaveIniParams(INI_PICTURE | INI_NAMES | INI_SCHEDULE);
    return ok;
}

// Renames the channel here first and then on the device. Without a device, or with a channel
// number outside the caches, the new name stays local.
void TVACIP_Brimholt::SetCaption(const std::string& Caption) {
    if (Caption == fName) return;
    const std::string old = fName;
    fName = rtl::Utf8Truncate(Caption, 32);
    TIPD_Brimholt* d = Device();
    if (!d || fChannelNo < 0 || fChannelNo >= BH_CONFIG_CHANNELS) return;
    TBhSdkScope lock;
    // Code page 1251 uses one byte a character, so this cut cannot split one. It leaves a byte of
    // the slot for the end of the text.
    const std::string title = rtl::Utf8ToCp1251(fName).substr(0, BH_TITLE_SLOT - 1);
    netlib::PutText(d->fTitles.data(), size_t(fChannelNo) * BH_TITLE_SLOT, BH_TITLE_SLOT, title);
    netlib::PutText(d->fVideoConfig.data(), size_t(fChannelNo) * BH_VIDEO_BLOCK + BH_VIDEO_OFS_TITLE, BH_TITLE_SLOT,
                    title);
    d->fTitleShow[BH_TITLE_SHOW_OFS] = fName.empty() ? 0 : 0xFF;
    if (!CheckSDKResult(H264_DVR_SetDevConfig(d->fLoginHandle, BH_CFG_TITLES, -1, d->fTitles.data(), BH_TITLES_SIZE,
                                              d->fConnectTimeout))) {
        // The caches already hold the refused title. The old name comes back, and the zero time
        // marks the caches as not validly read, as in ReadVideoParams.
        fName = old;
        d->fCommonConfigTime = 0;
        return;
    }
    // A device with a single channel also gets the title as a picture. The result of that write is
    // not looked at, so the caption stands even if it fails.
    if (d->fVideoCount + d->fIPChannelCount == 1) {
        const std::vector<uint8_t> bytes = TitleBitmapBytes(TitleBitmap(fName));
        H264_DVR_SetDevConfig(d->fLoginHandle, BH_CFG_TITLE_BITMAP, 0, bytes.data(), static_cast<int32_t>(bytes.size()),
                              d->fConnectTimeout);
    }
    d->fCommonConfigTime = rtl::SystemNow();
}

QImage TVACIP_Brimholt::TitleBitmap(const std::string& Text, int32_t* FontHeight) {
    QString text = QString::fromStdString(Text);
    int32_t height = -20;
    int textWidth = QFontMetrics(TitleFont(height)).horizontalAdvance(text);
    // The font gives way before the text: the height value steps from -20 up to 5, and after that
    // characters are dropped from the end until the text fits or is empty.
    while (textWidth >= kTitleMaxWidth && !text.isEmpty()) {
        if (height > 4) text.chop(1);
        else ++height;
        textWidth = QFontMetrics(TitleFont(height)).horizontalAdvance(text);
    }
    if (FontHeight) *FontHeight = height;
    // 40 pixels are added for logo and margins, then the width is rounded up to a multiple of 8 so
    // that a line fills whole bytes: text of 100 gives 144, empty text 32.
    const int width = ((textWidth < 1 ? 30 : textWidth + 40) + 7) / 8 * 8;
    QImage canvas(width, kTitleHeight, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    {
        QPainter p(&canvas);
        p.setFont(TitleFont(height));
        p.setPen(Qt::white);
        // Both corners belong to the rectangle, so the text leaves a one-pixel black border.
        p.setClipRect(QRect(QPoint(1, 1), QPoint(width - 2, 22)));
        // The first term is zero, so the text starts at pixel 36, to the right of the logo's
        // columns 1 to 28.
        const int x = (width - width) / 2 + 36;
        const int y = (height + 21) / 2;
        p.drawText(QRect(x, y, width - 2 - x, kTitleHeight - y), Qt::AlignLeft | Qt::AlignTop, text);
        p.setClipping(false);
        // Without a readable logo file its place stays black and the text does not move.
        const QImage logo(QString::fromStdString(os::ProgramPath(kLogoFile)));
        if (!logo.isNull())
            p.drawImage(QRect(1, 2, kLogoWidth, kLogoHeight), logo, QRect(0, 0, kLogoWidth, kLogoHeight));
    }
    // One bit a pixel, 1 white.
    QImage mono(width, kTitleHeight, QImage::Format_Mono);
    mono.setColor(0, qRgb(0, 0, 0));
    mono.setColor(1, qRgb(255, 255, 255));
    // Smoothed text edges and logo colours are forced to black or white: a grey of 128 turns
    // white, 127 black.
    for (int y = 0; y < kTitleHeight; ++y)
        for (int x = 0; x < width; ++x) mono.setPixel(x, y, qGray(canvas.pixel(x, y)) > 127 ? 1 : 0);
    return mono;
}

// Packs the bitmap without the padding QImage puts after each line: at width 144 a line is 18
// bytes here but 20 in the image, giving 432 bytes. The width must be a multiple of 8, or the last
// pixels are lost.
std::vector<uint8_t> TVACIP_Brimholt::TitleBitmapBytes(const QImage& Bitmap) {
    std::vector<uint8_t> buffer(kTitleBuffer, 0xFF);
    const size_t line = static_cast<size_t>(Bitmap.width() / 8);
    const size_t lines = static_cast<size_t>(std::min(Bitmap.height(), kTitleHeight));
    // Must come before the copy, which would otherwise run past the buffer. The limit is 256 bytes
    // a line, a width of 2048 pixels; a wider bitmap gives an empty result.
    if (line * kTitleHeight > kTitleBuffer) return {};
    for (size_t y = 0; y < lines; ++y) std::memcpy(buffer.data() + y * line, Bitmap.constScanLine(int(y)), line);
    buffer.resize(line * kTitleHeight);
    return buffer;
}

// --- motion grid ------------------------------------------------------------------------------------

void TVACIP_Brimholt::InitMotionParams() {
    // A grid that already has a cell width is left alone.
    if (!fMotion || fMotion->fCellWidth != 0) return;
    TIPD_Brimholt* d = Device();
    if (!DeviceReady()) return;
    std::vector<uint8_t> config(BH_MOTION_SIZE, 0);
    int32_t got = 0;
    if (!CheckSDKResult(H264_DVR_GetDevConfig(d->fLoginHandle, BH_CFG_MOTION, fChannelNo, config.data(), BH_MOTION_SIZE,
                                              &got, d->fConnectTimeout)))
        return;
    // The grid size comes from the device's channel block, the masks from the block just read. A
    // count too large for a signed value turns negative and is refused below.
    const auto rows = static_cast<int32_t>(netlib::GetLE32(d->fChannelBlock.data(), 0));
    const auto columns = static_cast<int32_t>(netlib::GetLE32(d->fChannelBlock.data(), 4));
    // The row masks hold 64 rows of at most 32 columns; another grid size leaves the grid unset.
    if (columns < 0 || columns > kBhMaxMotionColumns || rows < 0 || rows > kBhMaxMotionRows) return;
    fMotion->fColumns = columns;
    fMotion->fRows = rows;
    // Clearing first leaves no old bits in rows beyond the new grid; each row inside it then takes
    // one 32-bit word.
    fMotion->fAreaMask.fill(0);
    for (int32_t r = 0; r < rows; ++r) fMotion->fAreaMask[size_t(r)] = netlib::GetLE32(config.data(), size_t(r) * 4);
}

// --- pan-tilt-zoom ------------------------------------------------------------------------------------

bool TVACIP_Brimholt::PTZControl(int32_t Command, bool Flag, int32_t Param1, int32_t Param2, int32_t Value) {
    // The question whether the channel can move goes to the base class, ahead of the log-in and
    // permission tests.
    if (Command == PTZCMD_CAN_MOVE) return TVACIP_Abstract::PTZControl(Command, Flag, Param1, Param2, Value);
    const TIPD_Brimholt* d = Device();
    // The device record holds one permission bit per channel for pan-tilt-zoom.
    if (!d || !d->IsLoggedIn() || (d->fRecord.ChCtrlPTZ1x32 & ChannelBit()) == 0) return false;
    bool stop = Flag;
    int32_t r = 0;
    // The library numbers its commands from PTZCMD_UP on.
    if (Command >= PTZCMD_UP && Command <= PTZCMD_LAST_MOVE) {
        // Maps 0 to 100 percent onto speeds 1 to 8: 0 gives 1, 30 gives 3, 100 gives 8.
        const auto speed = static_cast<int32_t>(rtl::Round(Value * 7 / 100.0) + 1);
        r = H264_DVR_PTZControl(d->fLoginHandle, fChannelNo, Command - PTZCMD_UP, stop ? 1 : 0, speed);
    } else if (Command >= PTZCMD_SET_PRESET && Command <= PTZCMD_GOTO_PRESET) {
        r = H264_DVR_PTZControlEx(d->fLoginHandle, fChannelNo, Command - PTZCMD_UP, Value, 2, 3, stop ? 1 : 0);
    } else {
        // Other commands send nothing and return false, but they still clear the moving state
        // below.
        stop = true;
    }
    // The moving state follows the request, not the library's answer, so it changes even when the
    // command fails.
    if (stop) SetEventBit(CHST_CLEAR | CHST_PTZ_MOVING);
    else SetEventBit(CHST_PTZ_MOVING);
    return r != 0;
}

// --- snapshots, dumps, sound --------------------------------------------------------------------------

bool TVACIP_Brimholt::CapturePicture(int32_t Kind, const std::string& Folder, std::string& FileName,
                                     const std::string&) {
    // The base class must accept the request first. The caller's extension is ignored, as the
    // picture is stored as BMP.
    if (!TVACIP_Abstract::CapturePicture(Kind, Folder, FileName, "BMP")) return false;
    // Playback has two ports: the local archive's own and the one used for remote playback.
    const int32_t port =
        Kind == VIEW_LIVE ? fLivePort.load() : (fSource == SOURCE_LOCAL ? fPlayPort : fPlaybackPort.load());
    return H264_PLAY_CatchPic(port, FileName.c_str(), 0) != 0;
}

bool TVACIP_Brimholt::DumpStream(int32_t Kind, const std::string& Folder, std::string& FileName, const std::string&) {
    // The live view is switched off while a live dump to a folder is set up, and on again
    // afterwards whatever the outcome.
    const bool live = Kind == VIEW_LIVE && !Folder.empty() && fPreviewMode >= PREVIEW_ON;
    if (live) SetPreview(PREVIEW_OFF);
    bool ok;
    {
        // The library's thread writes the dump, so the file is changed under this lock. The flag
        // is set from the resulting state, and the lock is released before the view restarts.
        std::lock_guard<std::mutex> l(fDumpLock);
        ok = TVACIP_Abstract::DumpStream(Kind, Folder, FileName, "h264");
        fDumpOn.store(fDumpLive != 0 && fDumpLiveFile != nullptr);
    }
    if (live) SetPreview(PREVIEW_ON);
    return ok;
}

bool TVACIP_Brimholt::InitVolumeRange() {
    const TIPD_Brimholt* d = Device();
    if (!d || !d->IsLoggedIn()) return false;
    // Channels numbered from the audio count up get an empty range. That is still a success.
    if (fChannelNo < d->fAudioCount) fVolume = TVideoParam{0, 65535, 32767, 32767, 1};
    else fVolume = TVideoParam{};
    return true;
}

// Moves the sound to the port of the given view or turns it off. Each failure leaves fAudioPort at
// no port, so that SetVolume does not address a port without sound.
bool TVACIP_Brimholt::SetSound(int32_t Kind) {
    if (!TVACIP_Abstract::SetSound(Kind)) {
        fAudioPort = kNoPort;
        return false;
    }
    if (Kind == VIEW_NONE) {
        H264_PLAY_StopSound();
        fAudioPort = kNoPort;
        return true;
    }
    const int32_t port = Kind == VIEW_LIVE ? fLivePort.load() : fPlaybackPort.load();
    fAudioPort = port;
    if (port < 0 || H264_PLAY_PlaySound(port) == 0) {
        fAudioPort = kNoPort;
        return false;
    }
    // SetVolume reaches the player through fAudioPort, so the port must be stored before this
    // call. It brings in a volume chosen while the sound was off.
    SetVolume(fVolume.Value);
    H264_PLAY_AdjustWaveAudio(port, -2);
    return true;
}

void TVACIP_Brimholt::SetVolume(int32_t Value) {
    const int32_t old = fVolume.Value;
    TVACIP_Abstract::SetVolume(Value);
    // If the base class did not store exactly this value, the old one is restored and the player
    // is not touched.
    if (fVolume.Value != Value) {
        fVolume.Value = old;
        return;
    }
    // Without a sound port the value is just kept, and SetSound applies it when it next opens one.
    if (fAudioPort >= 0) H264_PLAY_SetVolume(fAudioPort, Value);
}
