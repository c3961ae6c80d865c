// The whole road of a download: two channels record real H.264 into the archive, the
// archive view finds their records, the download dialog exports them over the running
// engine and the conversion queue converts them with the real converter into MP4 files
// that ffprobe reads as one H.264 stream of the recorded size and the record's length.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <filesystem>

#include "archive/EngineTestSupport.h"
#include "common/CoreObjectGuards.h"
#include "core/TInterface.h"
#include "engine/RecordsViewTestSupport.h"
#include "engine/TH264FilePocessor.h"
#include "platform/os/ChildProcess.h"
#include "platform/rtl/MainThread.h"
#include "platform/video/TH264TestPattern.h"
#include "ui/DlgConvertStatus.h"
#include "ui/DlgDownLoad.h"

namespace fs = std::filesystem;

namespace {

// Feeds Seconds seconds of a real H.264 loop (a key frame every 25 pictures) into the ring,
// then the next key frame, so every second is a closed group of pictures.
void FeedH264(TFakeRecordChannel& ch, const video::TH264PacketList& pk, int seconds, size_t& next) {
    auto write = [&](const video::TH264Packet& p) {
        TFrameRecordHead h;
        h.Kind = p.key ? FK_MAIN_KEY : FK_MAIN_PICTURE;
        h.Size = static_cast<int32_t>(p.data.size());
        h.Time = ch.fNext;
        ch.fRing.WriteFrame(p.data.data(), h);
        ch.fFrameTime = ch.fNext;
    };
    for (int k = 0; k < seconds * 25; ++k) {
        write(pk[next++ % pk.size()]);
        ch.fNext = rtl::IncMilliSecond(ch.fNext, 40);
    }
    write(pk[next % pk.size()]);
}

// ffprobe's view of a file: "codec,width,height" of each video stream and the duration.
std::string Probe(const std::string& file, double& duration) {
    const std::string cmd = "ffprobe -v error -select_streams v -show_entries stream=codec_name,width,height "
                            "-show_entries format=duration -of csv=p=0 '" + file + "'";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[256];
        while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        ::pclose(p);
    }
    const size_t nl = out.find('\n');
    std::string streams = out.substr(0, nl);
    duration = nl == std::string::npos ? -1 : std::atof(out.c_str() + nl + 1);
    return streams;
}

// A recording channel at a place of the channel list (the searches look channels up by it).
class TPlacedChannel : public TFakeRecordChannel {
public:
    TPlacedChannel(int32_t number, int32_t place) : TFakeRecordChannel(number), fPlace(place) {}
    int32_t Place() override { return fPlace; }
    int32_t fPlace;
};

class DownloadPath : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        fs::copy(std::string(TERVO_RESOURCES_DIR) + "/Skins", fFolder.Path() + "Skins", fs::copy_options::recursive);
        fs::copy(std::string(TERVO_RESOURCES_DIR) + "/ffmpeg", fFolder.Path() + "ffmpeg", fs::copy_options::recursive);
        fLangGuard.Install("ENG");
        SysHardwareInitialization();
    }
    void TearDown() override {
        SetChannelArchive(nullptr);
        SetDownloadSources({});
        if (TDlgConvertStatus* d = ConvertStatusForm()) d->hide();
        UninstallConvertStatusWindow();
        if (fQueue) fQueue->CancelAll(30000);
        fQueue.reset();
        gFileConverter = nullptr;
        fView.reset();
        fSys.channels.clear();
        fEngine.reset();
        SysHardwareFinalization();
        fLangGuard.Free();
        EngineTest::TearDown();
    }

    TInterfaceGuard fLangGuard;
    TPlacedChannel fCh1{1, 0}, fCh2{2, 1};  // the engine's channels: they outlive it
    std::unique_ptr<TFileStreamSwitch> fEngine;
    rvtest::TFakeSystem fSys;
    rvtest::TFakePanelFactory fPanels;
    std::unique_ptr<TRecordsView> fView;
    std::unique_ptr<TH264FilePocessor> fQueue;
    int64_t fWall = 0;
};

TEST_F(DownloadPath, TwoChannelsDownloadedAsMp4TheConverterReads) {
    const std::string ffmpeg = os::FindProgram("ffmpeg");
    if (ffmpeg.empty() || os::FindProgram("ffprobe").empty()) GTEST_SKIP() << "ffmpeg is not installed";
    fs::create_symlink(ffmpeg, fFolder.Path() + "ffmpeg/ffmpeg");

    // Two channels record 4 s of pictures of their own size.
    struct TSize {
        int w, h;
    } sizes[] = {{320, 240}, {352, 288}};
    TFakeRecordChannel* rec[] = {&fCh1, &fCh2};
    fEngine = MakeEngine("E", 4);
    for (int i = 0; i < 2; ++i) {
        Attach(*fEngine, *rec[i]);
        video::TH264PatternOptions o;
        o.width = sizes[i].w;
        o.height = sizes[i].h;
        o.channel = i + 1;
        size_t next = 0;
        FeedH264(*rec[i], video::TH264TestPattern::Encode(o), 4, next);
    }
    Pass(*fEngine);
    ASSERT_TRUE(fEngine->Activate(true));
    SetChannelArchive(fEngine.get());

    // The archive view finds their records.
    for (int i = 0; i < 2; ++i) {
        auto c = TVAC_Abstract::Create<rvtest::TStubChannel>(&fWall, i);
        c->fIniIndex = i + 1;
        c->fSource = SOURCE_LOCAL;
        fSys.channels.push_back(std::move(c));
    }
    TRecordsViewArgs a;
    a.System = &fSys;
    a.Panels = &fPanels;
    fView = std::make_unique<TRecordsView>(a);
    const rtl::TDateTime day = rtl::DateOf(fNow);
    ASSERT_TRUE(fView->SetPeriod(day - 15.0 / 1440, day + 1 + 15.0 / 1440));
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(fSys.Channel(i)->SearchRecords(fView.get(), nullptr, nullptr)) << fEngine->StatusText();
        ASSERT_EQ(fView->GetRecordCount(i), 1) << i;
    }
    const TRecordEntry r1 = fView->Slot(0)->Entries[0];
    fView->StartSelection(rtl::IncSecond(r1.Begin, -1));
    fView->ExtendSelection(rtl::IncSecond(r1.End, 1));

    fQueue = std::make_unique<TH264FilePocessor>();
    fQueue->SetPauseMs(1);
    gFileConverter = fQueue.get();
    InstallConvertStatusWindow();
    SetDownloadSources({[this] { return fView.get(); }, [this](int32_t p) { return fSys.Channel(p); }});
    const std::string out = fFolder.Path() + "download";
    fs::create_directories(out);

    QTimer::singleShot(0, [&] {
        TDlgDownLoadFiles* d = DownloadForm();
        ASSERT_TRUE(d);
        d->edSelectSavePath->setText(QString::fromStdString(out));
        d->cbMakeFileConvertion->setChecked(true);
        d->cbMakeFileConvertionClick();
        d->cbxFormatFile->setCurrentIndex(0);  // MP4 (H.264)
        d->cbxFormatResolution->setCurrentIndex(0);  // the recording's size
        d->btnRunDownload->click();
        d->done(1);
    });
    EXPECT_EQ(ShowDownloadFiles(), 1);
    // The status window shows the queue, then its end.
    TDlgConvertStatus* status = ConvertStatusForm();
    ASSERT_TRUE(status);
    bool sawRunning = status->pnlAction->isVisibleTo(status) || fQueue->GetQueueState() == TQueueState::Running;
    for (int i = 0; i < 12000 && fQueue->GetQueueState() != TQueueState::Finished; ++i) {
        sawRunning = sawRunning || status->pnlAction->isVisibleTo(status);
        rtl::ProcessMessages();
        rtl::SleepServing(5);
    }
    ASSERT_EQ(fQueue->GetQueueState(), TQueueState::Finished);
    rtl::ProcessMessages();
    status->RefreshConvertStatus();
    EXPECT_TRUE(sawRunning);
    EXPECT_TRUE(status->lblStatusFinished->isVisibleTo(status));
    EXPECT_EQ(status->lblStatusFinished->text().toStdString(), "Last file convertor process is finished");

    int y, m, dd;
    rtl::DecodeDate(r1.Begin, y, m, dd);
    const std::string dayFolder = out + rtl::Format("/%.4d-%.2d-%.2d/", y, m, dd);
    for (int i = 0; i < 2; ++i) {
        const TRecordEntry r = fView->Slot(i)->Entries[0];
        int h0, n0, s0, ms0, h1, n1, s1, ms1;
        rtl::DecodeTime(r.Begin, h0, n0, s0, ms0);
        rtl::DecodeTime(r.End, h1, n1, s1, ms1);
        const std::string caption = fView->GetRecordsPanel(i)->Text();
        const std::string mp4 = dayFolder + TDlgDownLoadFiles::ChannelFolderName(caption, i) +
                                rtl::Format("/%.2d-%.2d-%.2d_%.2d-%.2d-%.2d_SH.mp4", h0, n0, s0, h1, n1, s1);
        ASSERT_TRUE(fs::exists(mp4)) << mp4;
        double duration = 0;
        EXPECT_EQ(Probe(mp4, duration), rtl::Format("h264,%d,%d", sizes[i].w, sizes[i].h)) << mp4;
        const double length = rtl::MilliSecondsBetween(r.End, r.Begin) / 1000.0;
        EXPECT_NEAR(duration, length, 1.0) << mp4;
        // only the converted file remains of the copy
        EXPECT_FALSE(fs::exists(mp4.substr(0, mp4.size() - 4) + ".o264")) << mp4;
    }
}

}  // namespace
